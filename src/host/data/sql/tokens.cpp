/*
 * Cuts the text of a where clause into tokens and rewrites clauses by those tokens, so that a
 * parenthesis or a name inside a quoted text is not taken for syntax. Each token carries its
 * unquoted text and its begin and end in the source. Renaming uses these offsets to copy what lies
 * between the names as it was written, and joining clauses counts their parentheses. Whatever
 * cannot be read goes through RejectClause, which throws. The quoting functions go the other way,
 * from names and values to SQL.
 */
#include "host/data/sql/tokens.h"

#include <algorithm>

#include "platform/error.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

using Kind = SqlToken::Kind;

// None of these names a field unless it is quoted. Functions and units of time are not listed, as
// IsFieldName tells them by the tokens around them.
constexpr StringView c_keywords[] = {"AND",    "BETWEEN", "CURRENT_DATE", "CURRENT_TIMESTAMP",
                                     "ESCAPE", "FALSE",   "FOR",          "FROM",
                                     "IN",     "IS",      "LIKE",         "NOT",
                                     "NULL",   "OR",      "SELECT",       "TRUE"};
/// Longer symbols come before those that they start with.
constexpr StringView c_symbols[] = {"<=", ">=", "<>", "!=", "||", "=", "<", ">",
                                    "+",  "-",  "*",  "/",  "%",  "(", ")", ","};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Bytes from 0x80 up count as letters, so a name beyond ASCII stays one token. The cast matters
// because a signed char would never reach 0x80.
bool StartsWord(char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
}

bool StartsName(char c) {
    return StartsWord(c) || c == '"' || c == '[';
}

class Tokenizer {
public:
    explicit Tokenizer(StringView text) : m_text(text) {}

    std::vector<SqlToken> Run() {
        std::vector<SqlToken> tokens;
        // Next must move m_at forward or throw, or this loop would not end.
        while ((m_at = m_text.find_first_not_of(" \t\r\n", m_at)) != StringView::npos) {
            const size_t begin = m_at;
            SqlToken& token = tokens.emplace_back(Next());
            token.begin = begin;
            token.end = m_at;
        }
        return tokens;
    }

private:
    // Past the end this gives a null character, which is neither digit nor letter, so scanning
    // loops stop there without testing the length.
    char Peek(size_t ahead = 0) const { return m_at + ahead < m_text.size() ? m_text[m_at + ahead] : '\0'; }

    SqlToken Next() {
        if (Peek() == '\'')
            return {Kind::Text, Quoted('\'')};
        if (IsDigit(Peek()) || (Peek() == '.' && IsDigit(Peek(1))))
            return {Kind::Number, Number()};
        if (StartsName(Peek()))
            return Name();
        // Must come before the symbols, which would read "--" as two minus signs.
        const StringView rest = m_text.substr(m_at);
        if (rest.starts_with("--") || rest.starts_with("/*"))
            RejectClause("it holds a comment.");
        for (StringView symbol : c_symbols) {
            if (rest.starts_with(symbol)) {
                m_at += symbol.size();
                return {Kind::Symbol, String(symbol)};
            }
        }
        RejectClause(Format("the character \"{}\" has no meaning in it.", Left(rest, 1)));
    }

    /// A doubled closing character stands for itself.
    String Quoted(char closing) {
        String text;
        for (++m_at; m_at < m_text.size(); ++m_at) {
            if (Peek() == closing) {
                ++m_at;
                // In 'it''s' the second of the doubled quotes falls through to be appended, giving
                // it's; any other character after a quote ends the text.
                if (Peek() != closing)
                    return text;
            }
            text += Peek();
        }
        RejectClause(Format("a closing {} is missing.", String(1, closing)));
    }

    String Number() {
        const size_t begin = m_at;
        while (IsDigit(Peek()) || Peek() == '.')
            ++m_at;
        // The exponent is taken only if a digit follows it: "2e-3" is one number, while "2em" is
        // the number 2 and the word em.
        const size_t sign = Peek(1) == '+' || Peek(1) == '-';
        if ((Peek() == 'e' || Peek() == 'E') && IsDigit(Peek(1 + sign))) {
            for (m_at += 1 + sign; IsDigit(Peek());)
                ++m_at;
        }
        return String(m_text.substr(begin, m_at - begin));
    }

    SqlToken Name() {
        SqlToken token{Kind::Word};
        // Parts joined by dots make one token: [a b].c gives the text "a b.c". One quoted part
        // makes the whole a QuotedName, which is never taken for a keyword.
        for (;; ++m_at, token.text += '.') {
            if (Peek() == '"' || Peek() == '[') {
                token.kind = Kind::QuotedName;
                token.text += Quoted(Peek() == '"' ? '"' : ']');
            } else {
                for (; StartsWord(Peek()) || IsDigit(Peek()); ++m_at)
                    token.text += Peek();
            }
            if (Peek() != '.' || !StartsName(Peek(1)))
                return token;
        }
    }

    StringView m_text;
    size_t m_at = 0;
};

String Enclosed(StringView text, StringView quote) {
    return Format("{}{}{}", quote, ReplaceAll(text, quote, String(2, quote[0])), quote);
}

/// In parentheses that the clause cannot break out of.
String Parenthesized(StringView clause) {
    int depth = 0;
    for (const SqlToken& token : TokenizeSql(clause)) {
        // Stops as soon as a parenthesis closes that was not opened, so "a) OR (b" is rejected
        // although its counts agree.
        if (token.kind == Kind::Symbol && (depth += (token.text == "(") - (token.text == ")")) < 0)
            break;
    }
    if (depth != 0)
        RejectClause("its parentheses do not match.");
    return Format("({})", clause);
}

}  // namespace

void RejectClause(const String& reason) {
    throw Error(msg::InvalidExpression(reason), E_INVALIDARG);
}

bool TokenIs(std::span<const SqlToken> tokens, size_t at, StringView text) {
    return at < tokens.size() && (tokens[at].kind == Kind::Word || tokens[at].kind == Kind::Symbol) &&
           EqualsNoCase(tokens[at].text, text);
}

// `at` must be within the tokens; the neighbours may lie beyond them.
bool IsFieldName(std::span<const SqlToken> tokens, size_t at) {
    if (tokens[at].kind != Kind::Word)
        return tokens[at].kind == Kind::QuotedName;
    const bool isKeyword = std::ranges::any_of(c_keywords, [&](StringView word) { return TokenIs(tokens, at, word); });
    // As DATE in DATE '2020-01-01'.
    const bool typesConstant = at + 1 < tokens.size() && tokens[at + 1].kind == Kind::Text;
    const bool isTimeUnit = at >= 2 && TokenIs(tokens, at - 2, "EXTRACT") && TokenIs(tokens, at - 1, "(");
    return !isKeyword && !typesConstant && !isTimeUnit && !TokenIs(tokens, at + 1, "(");
}

std::vector<SqlToken> TokenizeSql(StringView text) {
    return Tokenizer(text).Run();
}

String RenameFieldsInClause(StringView text, const std::function<std::optional<String>(const String&)>& rename) {
    const std::vector<SqlToken> tokens = TokenizeSql(text);
    String result;
    size_t copied = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (const auto name = IsFieldName(tokens, i) ? rename(tokens[i].text) : std::nullopt) {
            // Copies the text since the last renamed field, then the new name, always quoted.
            // Names for which `rename` gives nothing stay as they were spelled.
            result.append(text, copied, tokens[i].begin - copied).append(QuoteIdentifier(*name));
            copied = tokens[i].end;
        }
    }
    return result.append(text, copied);
}

// Without the parentheses, "a OR b" joined with "c" would mean a OR (b AND c).
String Conjunction(StringView first, StringView second) {
    return Parenthesized(first) + " AND " + Parenthesized(second);
}

String QuoteIdentifier(StringView name) {
    return Enclosed(name, "\"");
}

String QuoteLiteral(const Variant& value) {
    switch (value.GetKind()) {
        case Variant::Kind::Null: return "NULL";
        case Variant::Kind::Integer: return value.ToText();
        // Infinities and NaN have no literal, so they become NULL.
        case Variant::Kind::Real: return std::isfinite(value.Real()) ? value.ToText() : "NULL";
        case Variant::Kind::Text: return Enclosed(value.Text(), "'");
        case Variant::Kind::Date: return "TIMESTAMP " + Enclosed(value.ToText(), "'");
        case Variant::Kind::Bytes: break;
    }
    return "X" + Enclosed(value.ToText(), "'");
}

}  // namespace kessaline
