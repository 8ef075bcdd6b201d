#pragma once

#include <functional>
#include <memory>

#include "host/data/row.h"
#include "host/data/schema.h"
#include "platform/message.h"

namespace kessaline {

/// How the SQL of a store reads the fields of a table, for a filter that the store runs.
struct SqlDialect {
    /// The value of the field as the store computes with it, which is what we read; empty where it has none.
    std::function<String(int field)> value;
    /// The value of a text field, compared byte by byte.
    std::function<String(int field)> text;
    /// A condition that holds where the field holds a value that the store computes with otherwise than we compute
    /// with what we read of it, as a value of another storage class, which the store must rank above every number;
    /// empty where it holds none.
    std::function<String(int field)> otherValue;
};

/// One read-only SQL expression, which we evaluate ourselves so that it means the same in every format.
///
/// It has comparisons, AND, OR, NOT, IN, BETWEEN, LIKE with ESCAPE, IS NULL, + - * / %, ||, numbers, 'texts',
/// DATE '2024-03-01', TIMESTAMP '...', CURRENT_DATE, CURRENT_TIMESTAMP, EXTRACT(YEAR FROM d) and the functions UPPER,
/// LOWER, TRIM, CHAR_LENGTH, SUBSTRING, ABS, ROUND, FLOOR, CEILING, MOD, POWER and COALESCE. Logic has three values,
/// so a comparison with null admits no row. Case matters in texts, also for LIKE, but not in names or keywords.
/// Division of two whole numbers is whole, towards zero, as in SQLite and PostgreSQL, and by zero gives null. CAST is
/// not offered. A name may be bare, "quoted" or [bracketed], and qualified by its
/// table. Comparing a text with a number is an error, unless it is a constant that reads as one.
class WhereClause {
public:
    /// Throws `msg::InvalidExpression` when the text is anything else, or names a field that is not there.
    /// `tableName` may qualify the fields. A field named "table.field" is also found as "field" if no other is.
    WhereClause(StringView text, const Fields& fields, StringView tableName = {});

    /// A blank clause admits every row. Any thread may call this.
    bool Matches(const Row& row) const;
    /// The positions of the fields that it reads, in ascending order.
    const std::vector<int>& FieldsUsed() const { return m_fieldsUsed; }
    /// A condition in SQLite's dialect on the columns of a table named `t`, which admits every row that the clause
    /// admits and, where SQLite computes the clause as we do, no other; empty where it would admit all. A store of
    /// SQLite runs it so that the rows that fail it are never read, and the clause still decides on those that pass.
    const String& SqliteFilter() const { return m_sqliteFilter; }
    /// The same filter in the dialect of another store; empty where it would admit all, or the store cannot read a
    /// field that it needs.
    String FilterIn(const SqlDialect& dialect) const;

    struct Node;

private:
    std::shared_ptr<const Node> m_root;
    std::vector<int> m_fieldsUsed;
    /// The filter with the fields marked, for each dialect to name.
    String m_markedFilter;
    String m_sqliteFilter;
};

/// What is wrong with a clause, as a message to the user; none when it is valid.
std::optional<Message> CheckWhereClause(StringView text, const Fields& fields, StringView tableName = {});

struct SqlToken {
    enum class Kind { Word, QuotedName, Number, Text, Symbol };

    Kind kind = Kind::Symbol;
    /// Without quotes. The parts of a qualified name form one token, joined by dots.
    String text;
    /// Where it stands in the clause, quotes included.
    size_t begin = 0, end = 0;
};

/// Throws `msg::InvalidExpression` on a quote that is not closed, a comment, or a character that SQL does not have.
std::vector<SqlToken> TokenizeSql(StringView text);

/// The clause with each field name for which `rename` gives a new one replaced by that, in quotes. Keywords,
/// functions and texts are left alone.
String RenameFieldsInClause(StringView text, const std::function<std::optional<String>(const String&)>& rename);

/// The clause that admits what both admit. Throws when either leaves a parenthesis or a quote open.
String Conjunction(StringView first, StringView second);

/// The name in double quotes, and the value as a constant, so that neither can change what an SQL text does.
String QuoteIdentifier(StringView name);
String QuoteLiteral(const Variant& value);

}  // namespace kessaline
