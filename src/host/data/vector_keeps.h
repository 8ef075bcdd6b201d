#pragma once

#include "host/data/workspace.h"

namespace kessaline {

/// How finely a store keeps the time of a date.
enum class DatePrecision { Days, Seconds, Milliseconds, Microseconds };

/// What a store of tables allows in the names of fields and tables, how many columns a table of it may have, and what
/// it keeps of the values and shapes: the one table that the writers' checks and the accounts of what a copy leaves
/// behind read.
struct VectorStoreKeeps {
    /// As messages name the store: "a .dbf".
    StringView name;
    /// Those of `NamingRulesOf`.
    NamingRules naming;
    /// The most columns that a table may have, its own id and shape among them where `idAndShapeAreColumns`; 0 where
    /// the store sets no limit.
    size_t mostColumns = 0;
    bool idAndShapeAreColumns = true;
    /// Whether a new column's name is kept in lower case, as a database keeps a name that is not quoted.
    bool lowersNames = false;
    /// What sets that limit, as a clause of a message, where "{}" stands for the limit: "SQLite takes {} columns".
    StringView columnsLimitedBy;
    /// Of the dates of a new field; a field of days alone keeps days in every store.
    DatePrecision dates = DatePrecision::Milliseconds;
    /// Whether its dates keep every moment: the years before 1 and after 9999, and the ends of time, infinity and
    /// -infinity. Where not, they keep the years 1 to 9999.
    bool keepsEveryMoment = false;
    /// Whether a shape keeps its arcs and Bézier curves, rather than straight segments along them.
    bool keepsCurves = true;
    /// Whether a text keeps a NUL character and what follows it; where not, its readers end the text there, or it
    /// refuses it.
    bool keepsNulInTexts = false;
    /// Whether a field keeps an alias, a default, and a rule that it holds no nulls.
    bool aliases = true, defaults = true, notNull = true;
    /// Whether a field keeps what its values stand for, as `ValueMeaning` says: that its whole numbers are booleans,
    /// that its texts are JSON, or times of day.
    bool booleans = true, json = true, timesOfDay = true;
    /// Whether a new field of dates keeps days alone, without a time of day, where it is asked to.
    bool daysAlone = true;
    /// Whether a field keeps a title beside its alias, and a table a description of itself.
    bool titles = true, descriptions = true;
    /// Whether the features keep texts beside their shapes, as the labels of a drawing's or a .tab's texts are.
    bool labelTexts = false;
};

/// Whether a store keeps what values of `meaning` stand for.
bool KeepsMeaning(const VectorStoreKeeps& keeps, ValueMeaning meaning);

const VectorStoreKeeps& KeepsOf(DataFormat format);

/// The name that a new column of `format` has for a field of the name `name`.
String NameAsKept(DataFormat format, StringView name);

/// Says that `features` shapes written into `table`, whose store keeps no arcs or curves, have straight segments along
/// theirs there; nothing where they are none.
void SayCurvesStraightened(StringView table, int64_t features);

/// Why a new table of `format` cannot have `attributes` columns beside its id and shape, naming the limit of each store
/// that has one, and the stores that have none; none where it can have them.
std::optional<String> TooManyFields(DataFormat format, size_t attributes, bool withShapes);

}  // namespace kessaline
