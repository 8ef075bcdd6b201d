#pragma once

#include "host/data/where_clause.h"

namespace kessaline {

/// A typed part of a where clause: a constant, a field, or something computed from other parts.
struct WhereClause::Node {
    /// A condition's value is 1, 0 or null. `Null` is the type of the constant NULL, which goes with every other.
    enum class Type { Null, Condition, Number, Text, Guid, Date, Opaque };

    Type type = Type::Null;
    Variant constant;
    std::optional<int> field;
    std::function<Variant(const Row&)> compute;
    int depth = 0;
    /// How many nodes one evaluation may visit. BETWEEN and IN use their operand several times, so nesting multiplies
    /// it.
    int64_t steps = 1;
    /// The same value in SQLite's dialect, over the columns of a table named `t`, where every field that it reads holds
    /// a value of the storage class that its type is stored as; empty where SQLite would compute it otherwise.
    String sql;
    /// Of a condition: texts in SQLite's dialect that admit every row for which it is true, and every row for which
    /// it is false, also where a field holds a value of another storage class; empty where one would admit all.
    /// Each tests for such values only where SQLite could decide otherwise than we do, so that a row of the usual
    /// storage costs SQLite little more than the clause itself.
    String sqlIfTrue, sqlIfFalse;
    /// The tests, of `OtherStorageSql`, of the fields that it reads.
    std::vector<String> otherStorage;
    /// Of a field: whether SQLite ranks every value of another storage class that its column holds above every number.
    bool othersRankAboveNumbers = false;

    bool IsConstant() const { return !field && !compute; }

    /// Stored values are not copied; `scratch` holds a computed one.
    const Variant& Evaluate(const Row& row, Variant& scratch) const {
        return compute ? scratch = compute(row) : field ? row[*field] : constant;
    }
};

/// What the parser builds a clause from. Each checks the types of its operands, and rejects the clause if they are
/// wrong. Keywords and names are in upper case.
namespace sql {

/// Limits both parsing and evaluating, which recurse.
inline constexpr int c_maxDepth = 200;

using Term = std::shared_ptr<const WhereClause::Node>;
using Terms = std::vector<Term>;

/// In the SQL of a node, a field stands between two of these marks, by its position, until a dialect names it: as its
/// value, as its text compared byte by byte, or as the condition that it holds a value of another storage class.
inline constexpr char c_valueMark = '\x01', c_textMark = '\x02', c_otherStorageMark = '\x03';
String FieldMark(char mark, int field);

Term Constant(Variant value);
Term Truth(bool value);
Term FieldValue(const Fields& fields, int field);
/// A condition in SQLite's dialect that is true where the field's column in `t` holds a value of another storage
/// class than its type's own (a text in a number field, a number or a blob in a text field), which SQLite would
/// compare otherwise than we compare what we read of it; empty where no store computes with the field for us.
String OtherStorageSql(const Field& field);

/// Rejects a term that is not true or false.
Term AsCondition(Term term);
Term AnyOf(Terms conditions);
Term AllOf(Terms conditions);
Term Not(Term condition);

Term Comparison(StringView symbol, Term left, Term right);
Term IsNull(Term operand);
Term In(Term operand, Terms members);
Term Like(Term operand, Term pattern, String escape);

/// A function, an operator such as "+" or "||", or a unit of time, which extracts that part of a date.
Term Call(StringView name, Terms arguments);

}  // namespace sql
}  // namespace kessaline
