/*
 * Turns the text of a where clause into a tree of terms that can be evaluated on a row, and into a
 * filter text for SQLite. `WhereClause` runs the parser once: `Clause` descends from OR through
 * AND, NOT, comparisons and arithmetic to fields, literals and function calls, one position moving
 * through the tokens, and notes the fields met. The SQL that the root carries has marks in place
 * of its fields, which `FilterIn` replaces with the names of a dialect. `Matches` decides by the
 * tree. An unreadable clause ends in an error, which `CheckWhereClause` returns as a message.
 */
#include <chrono>
#include <set>

#include "host/data/sql/terms.h"
#include "host/data/sql/tokens.h"
#include "platform/error.h"

namespace kessaline {
namespace {

using sql::Term;
using sql::Terms;
using Kind = SqlToken::Kind;

/// Whether `name` is `tail`, or `tail` with further qualifiers before it.
bool EndsInName(StringView name, StringView tail) {
    // The dot makes the match begin at a whole part of the name, so `subtotal` does not end in
    // `total`.
    return EqualsNoCase(name, tail) || EndsWithNoCase(name, Format(".{}", tail));
}

// Tries three readings in turn: the exact name, a name qualified by this table, then the tail of a
// longer field name. With the table `main.roads`, `roads.width` is read as its field `width`. A
// bare `width` finds a sole `roads.width`, but is rejected as ambiguous if there is a
// `rivers.width` too.
int ResolveField(const String& name, const Fields& fields, StringView tableName) {
    if (const auto exact = fields.Find(name))
        return *exact;
    if (const size_t dot = name.rfind('.'); dot != String::npos && !tableName.empty()) {
        const String qualifier = name.substr(0, dot);
        const auto own = fields.Find(name.substr(dot + 1));
        if (own && (EndsInName(qualifier, tableName) || EndsInName(tableName, qualifier)))
            return *own;
    }
    std::optional<int> found;
    for (int i = 0; i < fields.Count(); ++i) {
        if (!EndsInName(fields[i].name, name))
            continue;
        if (found)
            RejectClause(Format("{} may be {} or {}.", name, fields[*found].name, fields[i].name));
        found = i;
    }
    if (found)
        return *found;
    const auto suggestion = ClosestMatch(name, fields.Names());
    RejectClause(Format("there is no field {}. {}", name,
                        suggestion ? "Did you mean " + *suggestion + "?" : "A text goes in single quotes."));
}

/// The time on the wall clock, as dates in tables have no zone.
DateTime LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The zone's offset is added to the seconds before the conversion: two hours east, 7200
    // seconds are added.
    return DateTime::FromMilliseconds((now + local.tm_gmtoff) * 1000);
}

/// Recursive descent, with one function for each level of precedence.
class Parser {
public:
    Parser(StringView text, const Fields& fields, StringView tableName)
        : m_tokens(TokenizeSql(text)), m_fields(fields), m_tableName(tableName) {}

    /// Null for a blank clause.
    Term Clause() {
        if (m_tokens.empty())
            return nullptr;
        const Term clause = Disjunction();
        if (m_at < m_tokens.size())
            Unexpected("the end");
        return sql::AsCondition(clause);
    }

    // Complete only after `Clause` has run. The set makes the list ascending and free of
    // duplicates, so a field compared with itself counts once.
    std::vector<int> FieldsUsed() const { return {m_fieldsUsed.begin(), m_fieldsUsed.end()}; }

private:
    bool Accept(StringView text) {
        const bool found = TokenIs(m_tokens, m_at, text);
        m_at += found;
        return found;
    }

    // `find_if` stops at the first text that `Accept` takes, so at most one token is consumed. The
    // view returned is of the caller's text, not of the token.
    std::optional<StringView> AcceptOneOf(std::initializer_list<StringView> texts) {
        const auto found = std::ranges::find_if(texts, [&](StringView text) { return Accept(text); });
        return found == texts.end() ? std::nullopt : std::optional(*found);
    }

    void Expect(StringView text) {
        if (!Accept(text))
            Unexpected(Format("\"{}\"", text));
    }

    bool NextIs(Kind kind) const { return m_at < m_tokens.size() && m_tokens[m_at].kind == kind; }

    const String& Take(Kind kind, StringView description) {
        if (!NextIs(kind))
            Unexpected(description);
        return m_tokens[m_at++].text;
    }

    [[noreturn]] void Unexpected(StringView wanted) const {
        if (m_at == m_tokens.size())
            RejectClause(Format("it ends where {} should follow.", wanted));
        RejectClause(Format("\"{}\" stands where {} should.", m_tokens[m_at].text, wanted));
    }

    /// Every recursion passes through here.
    Term Nested(Term (Parser::*rule)()) {
        // The limit turns a clause with very many parentheses, signs or NOTs into an error before
        // the recursion can exhaust the stack. The count is not restored on an error, as parsing
        // ends there.
        if (++m_depth > sql::c_maxDepth)
            RejectClause("it is nested too deeply.");
        Term term = (this->*rule)();
        --m_depth;
        return term;
    }

    Term Expression() { return Nested(&Parser::Disjunction); }

    Terms Series(Term (Parser::*rule)(), std::initializer_list<StringView> separators) {
        Terms terms;
        do {
            terms.push_back((this->*rule)());
        } while (AcceptOneOf(separators));
        return terms;
    }

    // Groups from the left: `10 - 4 - 3` first becomes the call for `10 - 4`, which is then the
    // left side of `- 3`, so the result is 3 and not 9.
    Term Chain(Term (Parser::*rule)(), std::initializer_list<StringView> operators) {
        Term term = (this->*rule)();
        while (const auto symbol = AcceptOneOf(operators))
            term = sql::Call(*symbol, {term, (this->*rule)()});
        return term;
    }

    Term Disjunction() { return sql::AnyOf(Series(&Parser::Conjunction, {"OR"})); }
    Term Conjunction() { return sql::AllOf(Series(&Parser::Negation, {"AND"})); }
    // NOT takes a whole predicate and stops before AND, so `NOT a = 1 AND b = 2` negates the first
    // comparison alone.
    Term Negation() { return Accept("NOT") ? sql::Not(Nested(&Parser::Negation)) : Predicate(); }
    Term Sum() { return Chain(&Parser::Product, {"+", "-", "||"}); }
    Term Product() { return Chain(&Parser::Signed, {"*", "/", "%"}); }

    Term Signed() {
        // A sign becomes a calculation with zero, `-x` being `0 - x`. It binds more tightly than
        // `*`, and a second sign recurses through `Nested`.
        if (const auto sign = AcceptOneOf({"+", "-"}))
            return sql::Call(*sign, {sql::Constant(0), Nested(&Parser::Signed)});
        return Primary();
    }

    // Comparisons do not chain: in `a = b = c` the second `=` is left over and rejected by the
    // caller. Where nothing follows the value, it is returned as it is, which lets `(a + 1) * 2`
    // pass through here on its way from the parenthesis back to the product.
    Term Predicate() {
        const Term left = Sum();
        if (const auto symbol = AcceptOneOf({"=", "<>", "!=", "<", "<=", ">", ">="}))
            return sql::Comparison(*symbol, left, Sum());
        // The order of the two matters, as one `negated` serves both `IS NOT NULL` and `NOT IN`,
        // `NOT BETWEEN` or `NOT LIKE`.
        const bool testsNull = Accept("IS"), negated = Accept("NOT");
        if (testsNull)
            Expect("NULL");
        const Term test = testsNull ? sql::IsNull(left) : Membership(left);
        if (!test && negated)
            Unexpected("IN, BETWEEN or LIKE");
        return negated ? sql::Not(test) : test ? test : left;
    }

    /// Null when no IN, BETWEEN or LIKE follows.
    Term Membership(const Term& left) {
        if (Accept("IN"))
            return sql::In(left, Arguments({","}));
        if (Accept("BETWEEN")) {
            // BETWEEN becomes two comparisons that include both bounds. The bounds are read by
            // `Sum`, which does not touch AND, so the AND between them is still there for
            // `Expect`.
            const Term lower = sql::Comparison(">=", left, Sum());
            Expect("AND");
            return sql::AllOf({lower, sql::Comparison("<=", left, Sum())});
        }
        if (!Accept("LIKE"))
            return nullptr;
        const Term pattern = Sum();
        if (!Accept("ESCAPE"))
            return sql::Like(left, pattern, "");
        const String& escape = Take(Kind::Text, "a character in quotes");
        if (CharacterCount(escape) != 1)
            RejectClause("ESCAPE takes one character.");
        return sql::Like(left, pattern, escape);
    }

    Terms Arguments(std::initializer_list<StringView> separators) {
        Expect("(");
        Terms arguments = Series(&Parser::Expression, separators);
        Expect(")");
        return arguments;
    }

    Term Primary() {
        if (Accept("(")) {
            const Term inner = Expression();
            Expect(")");
            return inner;
        }
        // Fields come first, then literals, and a function last, which is a word with a
        // parenthesis right after it. The order keeps a field from being reported as an unknown
        // value.
        if (m_at < m_tokens.size() && IsFieldName(m_tokens, m_at)) {
            const int field = ResolveField(m_tokens[m_at++].text, m_fields, m_tableName);
            m_fieldsUsed.insert(field);
            return sql::FieldValue(m_fields, field);
        }
        if (const Term constant = Literal())
            return constant;
        if (TokenIs(m_tokens, m_at, "SELECT"))
            RejectClause("it holds a query of its own.");
        if (!TokenIs(m_tokens, m_at + 1, "("))
            Unexpected("a field or a value");
        return FunctionCall(ToUpper(Take(Kind::Word, "a field or a value")));
    }

    Term FunctionCall(const String& name) {
        if (name == "CAST" || name == "CONVERT")
            RejectClause(Format("{} is not offered: each field is compared as its type holds it, and a whole number "
                                "divided by one stays whole. Compare with a value of the field's type, or make a "
                                "whole number with FLOOR, CEILING or ROUND, or a real with * 1.0.",
                                name));
        // The words count as commas here: `SUBSTRING(name FROM 2 FOR 3)` gives the same three
        // arguments as `SUBSTRING(name, 2, 3)`. EXTRACT below becomes a call named after its unit,
        // such as YEAR, with the date as its argument.
        if (name == "SUBSTRING")
            return sql::Call(name, Arguments({",", "FROM", "FOR"}));
        if (name != "EXTRACT")
            return sql::Call(name, Arguments({","}));
        Expect("(");
        const auto unit = AcceptOneOf({"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"});
        if (!unit)
            Unexpected("a unit of time");
        Expect("FROM");
        const Term date = Expression();
        Expect(")");
        return sql::Call(*unit, {date});
    }

    /// Null when none follows.
    Term Literal() {
        if (NextIs(Kind::Text))
            return sql::Constant(m_tokens[m_at++].text);
        if (NextIs(Kind::Number))
            return NumberLiteral(m_tokens[m_at++].text);
        if (Accept("NULL"))
            return sql::Constant({});
        if (const auto truth = AcceptOneOf({"TRUE", "FALSE"}))
            return sql::Truth(*truth == "TRUE");
        if (AcceptOneOf({"DATE", "TIMESTAMP"}))
            return DateLiteral(Take(Kind::Text, "a date in quotes"));
        const auto clock = AcceptOneOf({"CURRENT_DATE", "CURRENT_TIMESTAMP"});
        if (!clock)
            return nullptr;
        // The clock is read while parsing and held as a constant, so the rows tested by one clause
        // are compared with the same moment, however long it is kept. For `CURRENT_DATE` the time
        // of day is cut off.
        DateTime now = LocalNow();
        if (*clock == "CURRENT_DATE")
            now = *DateTime::FromCivil({now.Civil().year, now.Civil().month, now.Civil().day});
        return sql::Constant(now);
    }

    static Term NumberLiteral(const String& text) {
        // Whole numbers are tried first, so that `5` stays whole, which decides how a division by
        // it comes out.
        if (const auto whole = ParseInteger(text))
            return sql::Constant(*whole);
        if (const auto real = ParseDouble(text))
            return sql::Constant(*real);
        RejectClause(Format("{} is not a number.", text));
    }

    static Term DateLiteral(const String& text) {
        if (const auto date = DateTime::Parse(text))
            return sql::Constant(*date);
        RejectClause(Format("'{}' is not a date such as '2024-03-01 13:05:00'.", text));
    }

    const std::vector<SqlToken> m_tokens;
    const Fields& m_fields;
    StringView m_tableName;
    size_t m_at = 0;
    int m_depth = 0;
    std::set<int> m_fieldsUsed;
};

/// The text of the clause, or of those of its conditions that SQLite computes as we do, with a way through, where
/// SQLite would decide otherwise, for each row that holds in a field that it reads a value of another storage class
/// than its type's, which our reading of the row converts first.
String SqliteFilterOf(const WhereClause::Node* root) {
    // A blank or constant clause yields an empty filter.
    return root && !root->IsConstant() ? root->sqlIfTrue : String();
}

}  // namespace

WhereClause::WhereClause(StringView text, const Fields& fields, StringView tableName) {
    Parser parser(text, fields, tableName);
    m_root = parser.Clause();
    m_fieldsUsed = parser.FieldsUsed();
    m_markedFilter = SqliteFilterOf(m_root.get());
    // The columns are named through the alias `t`, which the statement that takes this filter has
    // to give the table.
    const auto column = [&fields](int field) { return "t." + QuoteIdentifier(fields[field].name); };
    m_sqliteFilter = FilterIn({.value = column,
                               .text = [&](int field) { return "(" + column(field) + " COLLATE BINARY)"; },
                               .otherValue = [&](int field) { return sql::OtherStorageSql(fields[field]); }});
}

// A mark is a control character, the number of a field and the same character again. For field 4,
// the three pieces are replaced together by what the dialect calls that field, and the text
// between marks is copied unchanged.
String WhereClause::FilterIn(const SqlDialect& dialect) const {
    String filter;
    for (size_t at = 0; at < m_markedFilter.size();) {
        const size_t mark = m_markedFilter.find_first_of(StringView("\x01\x02\x03", 3), at);
        filter.append(m_markedFilter, at, mark == String::npos ? String::npos : mark - at);
        if (mark == String::npos)
            break;
        const size_t end = m_markedFilter.find(m_markedFilter[mark], mark + 1);
        const int field = *ParseInteger(StringView(m_markedFilter).substr(mark + 1, end - mark - 1));
        const char kind = m_markedFilter[mark];
        const String named = kind == sql::c_valueMark  ? dialect.value(field)
                             : kind == sql::c_textMark ? dialect.text(field)
                                                       : dialect.otherValue(field);
        // A dialect that has no name for a field makes the whole filter empty, rather than leave a
        // gap in it. For the mark of other storage an empty answer is legitimate and becomes a
        // condition that is false.
        if (named.empty() && kind != sql::c_otherStorageMark)
            return {};
        filter += kind != sql::c_otherStorageMark ? named : named.empty() ? "(1 = 0)" : "(" + named + ")";
        at = end + 1;
    }
    return filter;
}

bool WhereClause::Matches(const Row& row) const {
    if (!m_root)
        return true;
    // Room for a value that `Evaluate` computes; it has to live as long as `truth`, which may
    // refer to it.
    Variant scratch;
    const Variant& truth = m_root->Evaluate(row, scratch);
    // A condition that comes out as null, as a comparison with a null does in SQL, does not let
    // the row through.
    return !truth.IsNull() && truth.Integer() != 0;
}

// Builds the complete clause and discards it, so it accepts exactly what the constructor accepts.
// Exceptions other than `Error` pass through to the caller.
std::optional<Message> CheckWhereClause(StringView text, const Fields& fields, StringView tableName) {
    try {
        const WhereClause clause(text, fields, tableName);
        return std::nullopt;
    } catch (const Error& error) {
        return error.GetMessage();
    }
}

}  // namespace kessaline
