/*
 * Splits source text into tokens that own copies of their text, and offers the reader that moves
 * over them. Tokenize calls Next until it returns the End token; Next skips blanks and comments,
 * notes the position and lets Scan choose by the first character. Text is consumed through
 * Lexer::Take, which keeps line and column in step with what is left. TokenReader depends on the
 * End token, as it has no other stop.
 */
#include "host/expression/vb/lexer.h"

#include <charconv>

namespace kessaline::vb {
namespace {

constexpr StringView c_keywords[] = {
    "and",  "as",   "byref",  "byval", "case",     "const", "dim",  "do",    "each", "else",  "elseif", "empty", "end",
    "eqv",  "exit", "false",  "for",   "function", "if",    "imp",  "in",    "is",   "loop",  "mod",    "next",  "not",
    "null", "or",   "select", "step",  "then",     "to",    "true", "until", "wend", "while", "xor"};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsLetter(char c) {
    // Bytes from 0x80 on count as letters, so a UTF-8 character stays within one word instead of
    // being cut up.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsWordCharacter(char c) {
    return IsLetter(c) || IsDigit(c);
}

class Lexer {
public:
    Lexer(StringView source, bool isCodeBlock) : m_rest(source), m_position{.inCodeBlock = isCodeBlock} {}

    Token Next() {
        SkipBlanksAndComments();
        const Position position = m_position;
        try {
            Token token = Scan();
            token.position = position;
            return token;
        } catch (const Fault& fault) {
            throw Fault{fault.text, position};
        }
    }

private:
    using Kind = Token::Kind;

    // Gives '\0' beyond the end and for npos, which stops EndOfRun and spares callers a test of
    // what a find returned.
    char Peek(size_t at = 0) const { return at < m_rest.size() ? m_rest[at] : '\0'; }

    size_t EndOfRun(size_t from, bool (*belongs)(char)) const {
        while (belongs(Peek(from)))
            ++from;
        return from;
    }

    // A length of npos takes the rest. The newline is looked for at the end alone, so a taken
    // piece must not go past one.
    String Take(size_t length) {
        const StringView taken = m_rest.substr(0, length);
        m_rest.remove_prefix(taken.size());
        m_position.column += static_cast<int>(CharacterCount(taken));
        if (taken.ends_with('\n'))
            m_position = {m_position.line + 1, 1, m_position.inCodeBlock};
        return String(taken);
    }

    void SkipBlanksAndComments() {
        for (;;) {
            Take(m_rest.find_first_not_of(" \t\r"));
            // A line is continued by an underscore with nothing but blanks before the newline.
            // This has to be seen before Scan, for which an underscore begins a word; in "a_" it
            // belongs to the name.
            const size_t afterUnderscore = Peek() == '_' ? m_rest.find_first_not_of(" \t\r", 1) : StringView::npos;
            if (Peek(afterUnderscore) != '\n')
                break;
            Take(afterUnderscore + 1);
        }
        // Taking 'text' for a comment would leave the user with a baffling fault, or with half an expression.
        if (!m_position.inCodeBlock && Peek() == '\'' && m_rest.find('\'', 1) != StringView::npos)
            throw Fault{"a text stands in double quotes in VB", m_position};
        // The whole word is compared, so "remainder" is no comment. The newline is left, since it
        // still has to give an EndOfLine token.
        if (Peek() == '\'' || EqualsNoCase(m_rest.substr(0, EndOfRun(0, IsWordCharacter)), "rem"))
            Take(m_rest.find('\n'));
    }

    Token Scan() {
        const char first = Peek();
        if (m_rest.empty())
            return {};
        if (first == '\n')
            return {Kind::EndOfLine, Take(1)};
        if (IsDigit(first) || (first == '.' && IsDigit(Peek(1))))
            return Number();
        if (IsLetter(first))
            return Word();
        if (first == '"')
            return Text();
        if (first == '[')
            return {Kind::Field, Enclosed(']', "field name")};
        if (first == '#') {
            const String date = Enclosed('#', "date");
            return {Kind::Literal, date, {}, Value(date).ToDate()};
        }
        if (const auto number = Hexadecimal())
            return *number;
        return Symbol();
    }

    Token Number() {
        size_t end = EndOfRun(0, IsDigit);
        if (Peek(end) == '.')
            end = EndOfRun(end + 1, IsDigit);
        // An exponent counts when a digit follows it. In 2e+5 the sign moves `exponent` to 3,
        // where the 5 stands; in 2e the number is 2 and e becomes a word.
        const size_t exponent = end + 1 + (Peek(end + 1) == '+' || Peek(end + 1) == '-');
        if ((Peek(end) == 'e' || Peek(end) == 'E') && IsDigit(Peek(exponent)))
            end = EndOfRun(exponent, IsDigit);
        const String text = Take(end);
        const auto whole = ParseInteger(text);
        return {Kind::Literal, text, {}, whole ? Value(*whole) : Value(Value(text).ToNumber())};
    }

    std::optional<Token> Hexadecimal() {
        if (!m_rest.starts_with("&H") && !m_rest.starts_with("&h"))
            return std::nullopt;
        const size_t end = EndOfRun(2, IsWordCharacter);
        int64_t number = 0;
        const auto [stop, error] = std::from_chars(m_rest.data() + 2, m_rest.data() + end, number, 16);
        // & is also an operator, so the whole word must be hexadecimal: &HFF is 255, but in x
        // &Height the i stops the reading and & becomes a symbol. Nothing has been taken by then.
        if (error != std::errc{} || stop != m_rest.data() + end)
            return std::nullopt;
        return Token{Kind::Literal, Take(end), {}, number};
    }

    Token Word() {
        const String text = Take(EndOfRun(0, IsWordCharacter));
        if (Peek() == '$')  // "Left$" is the old spelling of "Left"
            Take(1);
        return {Kind::Word, text, FoldCase(text)};
    }

    Token Text() {
        String text = Enclosed('"', "text");
        while (Peek() == '"')
            text += '"' + Enclosed('"', "text");
        return {Kind::Literal, '"' + text + '"', {}, text};
    }

    Token Symbol() {
        const bool isPair = m_rest.starts_with("<>") || m_rest.starts_with("<=") || m_rest.starts_with(">=");
        const String text = Take(isPair ? 2 : 1);
        if (text == "!")
            throw Fault{"a field is written [name] in VB; for !name!, choose the expression type PYTHON"};
        if (text.find_first_of("+-*/\\^&=<>(),:") != 0)
            throw Fault{Format("the character \"{}\" has no meaning here", text)};
        return {Kind::Symbol, text, text};
    }

    String Enclosed(char closing, StringView what) {
        // Stops at the newline too, so a missing closing mark is noticed on its own line. For
        // [ab], `end` is 3, four characters are taken and the two inside are returned.
        const size_t end = m_rest.find_first_of(String{closing, '\n'}, 1);
        if (Peek(end) != closing)
            throw Fault{Format("the {} lacks its closing {}", what, String(1, closing))};
        return Take(end + 1).substr(1, end - 1);
    }

    StringView m_rest;
    Position m_position;
};

}  // namespace

std::vector<Token> Tokenize(StringView source, bool isCodeBlock) {
    Lexer lexer(source, isCodeBlock);
    std::vector<Token> tokens;
    do {
        tokens.push_back(lexer.Next());
    } while (tokens.back().kind != Token::Kind::End);
    return tokens;
}

bool IsName(const Token& token) {
    return token.kind == Token::Kind::Word && std::ranges::count(c_keywords, token.key) == 0;
}

const Token& TokenReader::Take() {
    // The last token is never dropped, so Peek still has one to return. The reference points at
    // the token itself and not into the reader, so it holds after the reader has moved on.
    const Token& token = Peek();
    if (m_rest.size() > 1)
        m_rest = m_rest.subspan(1);
    return token;
}

bool TokenReader::Accept(StringView key) {
    const bool found = At(key);
    if (found)
        Take();
    return found;
}

void TokenReader::Expect(StringView spelling) {
    // Words are taken one by one, so when "End" is followed by something other than "If", the
    // fault points at that token but names the whole spelling.
    for (const String& key : Split(ToLower(spelling), ' ')) {
        if (!Accept(key))
            Expected(Format("\"{}\"", spelling));
    }
}

const Token& TokenReader::ExpectName() {
    if (!IsName(Peek()))
        Expected("a name");
    return Take();
}

void TokenReader::Expected(StringView what) const {
    const String found = AtEndOfLine() ? "nothing follows" : Format("{} follows", Peek().text);
    throw Fault{Format("{} was expected, but {}", what, found), Peek().position};
}

}  // namespace kessaline::vb
