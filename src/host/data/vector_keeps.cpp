/*
 * Holds a record for each kind of store of what it can keep, and answers from it how names are
 * spelled, whether a value's meaning survives and whether a new table has room for its fields.
 * KeepsOf picks the record by format, and the naming and column checks go through it, while
 * KeepsMeaning is handed a record by its caller. A change to a record therefore reaches both the
 * checks and the wording of TooManyFields, which also compares the stores with each other.
 */
#include "host/data/vector_keeps.h"

#include "host/data/feature_dataset.h"
#include "host/data/read_notices.h"
#include "host/data/workspace.h"

namespace kessaline {
namespace {

/// The words that other programs' SQL does not take for a field's name.
constexpr StringView c_sqlWords[] = {"ADD",    "ALTER",  "AND",    "BETWEEN", "BY",     "COLUMN", "CREATE",
                                     "DELETE", "DROP",   "EXISTS", "FOR",     "FROM",   "GROUP",  "IN",
                                     "INSERT", "INTO",   "IS",     "LIKE",    "NOT",    "NULL",   "OR",
                                     "ORDER",  "SELECT", "SET",    "TABLE",   "UPDATE", "VALUES", "WHERE"};
/// Those and the few more that a .gdb refuses for a field.
constexpr StringView c_gdbWords[] = {"ADD",    "ALTER", "AND",    "AS",   "ASC",   "BETWEEN", "BY",     "COLUMN",
                                     "CREATE", "DATE",  "DELETE", "DESC", "DROP",  "EXISTS",  "FOR",    "FROM",
                                     "GROUP",  "IN",    "INSERT", "INTO", "IS",    "LIKE",    "NOT",    "NULL",
                                     "OR",     "ORDER", "SELECT", "SET",  "TABLE", "UPDATE",  "VALUES", "WHERE"};

/// Those, the words that PostgreSQL reserves for itself, which a column of that name would need quotes for in every
/// query, and the names of the system columns that every table has, which no column may take.
// clang-format off
constexpr StringView c_postgresWords[] = {
    "ADD", "ALL", "ALTER", "ANALYSE", "ANALYZE", "AND", "ANY", "ARRAY", "AS", "ASC", "ASYMMETRIC", "BETWEEN", "BOTH",
    "BY", "CASE", "CAST", "CHECK", "CMAX", "CMIN", "COLLATE", "COLUMN", "CONSTRAINT", "CREATE", "CTID",
    "CURRENT_CATALOG", "CURRENT_DATE", "CURRENT_ROLE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER",
    "DEFAULT", "DEFERRABLE", "DELETE", "DESC", "DISTINCT", "DO", "DROP", "ELSE", "END", "EXCEPT", "EXISTS", "FALSE",
    "FETCH", "FOR", "FOREIGN", "FROM", "GRANT", "GROUP", "HAVING", "IN", "INITIALLY", "INSERT", "INTERSECT", "INTO",
    "IS", "LATERAL", "LEADING", "LIKE", "LIMIT", "LOCALTIME", "LOCALTIMESTAMP", "NOT", "NULL", "OFFSET", "ON",
    "ONLY", "OR", "ORDER", "PLACING", "PRIMARY", "REFERENCES", "RETURNING", "SELECT", "SESSION_USER", "SET", "SOME",
    "SYMMETRIC", "TABLE", "TABLEOID", "THEN", "TO", "TRAILING", "TRUE", "UNION", "UNIQUE", "UPDATE", "USER", "USING",
    "VALUES", "VARIADIC", "WHEN", "WHERE", "WINDOW", "WITH", "XMAX", "XMIN"};
// clang-format on

/// The columns of a new table of `format` for `attributes` of the user's, with its id and shape.
size_t ColumnsOf(DataFormat format, size_t attributes, bool withShapes) {
    // Where the id and shape take up columns, 10 attributes count as 12 with shapes and 11
    // without; elsewhere they stay 10.
    return KeepsOf(format).idAndShapeAreColumns ? attributes + 1 + (withShapes ? 1 : 0) : attributes;
}

}  // namespace

// Returns a reference to a constant built on first use and kept until the program ends, so callers
// may hold on to it. A member that a record doesn't name takes the default of its type. The .dbf's
// 2046 columns follow from its header: 32 bytes of its own, 32 for each column and a closing byte
// make 65,505, and one more column would make 65,537, past the 65,535 allowed.
const VectorStoreKeeps& KeepsOf(DataFormat format) {
    // A .dbf's header has a block of 32 bytes for each column in its 65,535.
    static const VectorStoreKeeps c_shp{.name = "a .dbf",
                                        .naming = {.maxFieldNameLength = 10,
                                                   .maxTableNameLength = 240,
                                                   .lengthsInBytes = true,
                                                   .oidFieldName = "FID",
                                                   .supportsNulls = false,
                                                   .widestText = 254},
                                        .mostColumns = 2046,
                                        .idAndShapeAreColumns = false,
                                        .columnsLimitedBy = "its header has room for {} columns",
                                        .dates = DatePrecision::Days,
                                        .keepsCurves = false,
                                        .aliases = false,
                                        .defaults = false,
                                        .notNull = false,
                                        .json = false,
                                        .timesOfDay = false,
                                        .titles = false,
                                        .descriptions = false};
    // A .csv keeps a date as the text that reads back as it.
    static const VectorStoreKeeps c_text{.name = "a .csv",
                                         .naming = {.maxFieldNameLength = 255,
                                                    .maxTableNameLength = 240,
                                                    .lengthsInBytes = true,
                                                    .identifiersOnly = false,
                                                    .oidFieldName = "OID"},
                                         .dates = DatePrecision::Microseconds,
                                         .keepsEveryMoment = true,
                                         .aliases = false,
                                         .defaults = false,
                                         .notNull = false,
                                         .json = false,
                                         .titles = false,
                                         .descriptions = false};
    // TooManyFields doesn't name this store among the alternatives that it suggests.
    static const VectorStoreKeeps c_other{.name = "a file of another program's",
                                          .naming = {.maxFieldNameLength = 255,
                                                     .maxTableNameLength = 240,
                                                     .lengthsInBytes = true,
                                                     .identifiersOnly = false,
                                                     .oidFieldName = "OID"},
                                          .aliases = false,
                                          .defaults = false,
                                          .notNull = false,
                                          .titles = false,
                                          .descriptions = false};
    // PostgreSQL cuts a longer identifier at 63 bytes, so the length counts bytes: a letter that
    // takes two in UTF-8 uses up two of them. NameAsKept reads lowersNames to tell what a name
    // will look like once stored.
    static const VectorStoreKeeps c_database{.name = "a PostgreSQL table",
                                             .naming = {.maxFieldNameLength = 63,
                                                        .maxTableNameLength = 63,
                                                        .lengthsInBytes = true,
                                                        .reservedWords = c_postgresWords,
                                                        .schemaInTableNames = true},
                                             .mostColumns = 1600,
                                             .lowersNames = true,
                                             .columnsLimitedBy = "PostgreSQL takes {} columns",
                                             .dates = DatePrecision::Microseconds,
                                             .keepsEveryMoment = true};
    static const VectorStoreKeeps c_gpkg{.name = "a .gpkg table",
                                         .naming = {.reservedWords = c_sqlWords},
                                         .mostColumns = 2000,
                                         .columnsLimitedBy = "SQLite takes {} columns",
                                         .keepsNulInTexts = true,
                                         .timesOfDay = false};
    // With booleans, json and timesOfDay all off, KeepsMeaning answers false here for each meaning
    // that it tests.
    static const VectorStoreKeeps c_gdb{
        .name = "a .gdb",
        .naming = {.reservedWords = c_gdbWords, .oidNameKept = true, .reservedTableNames = true},
        .dates = DatePrecision::Seconds,
        .booleans = false,
        .json = false,
        .timesOfDay = false,
        .daysAlone = false,
        .titles = false,
        .descriptions = false};
    static const VectorStoreKeeps c_memory{.name = "the memory workspace",
                                           .naming = {.reservedWords = c_sqlWords},
                                           .dates = DatePrecision::Microseconds,
                                           .keepsEveryMoment = true,
                                           .keepsNulInTexts = true};
    // Serves the formats without a case in the switch below, so a new format gets these rules,
    // without an error, until it has a case of its own.
    static const VectorStoreKeeps c_unknown{.name = "this store", .naming = {.reservedWords = c_sqlWords}};
    switch (format) {
        case DataFormat::Shp: return c_shp;
        case DataFormat::Text: return c_text;
        case DataFormat::Other: return c_other;
        case DataFormat::Database: return c_database;
        case DataFormat::Gpkg: return c_gpkg;
        case DataFormat::Gdb: return c_gdb;
        case DataFormat::Memory: return c_memory;
        default: return c_unknown;
    }
}

// Meanings without a flag of their own count as kept, so a new one that some store loses needs
// both a flag and a case here.
bool KeepsMeaning(const VectorStoreKeeps& keeps, ValueMeaning meaning) {
    switch (meaning) {
        case ValueMeaning::Boolean: return keeps.booleans;
        case ValueMeaning::Json: return keeps.json;
        case ValueMeaning::TimeOfDay: return keeps.timesOfDay;
        default: return true;
    }
}

NamingRules NamingRulesOf(DataFormat format) {
    return KeepsOf(format).naming;
}

// Posts one notice for the whole table, with the number of features affected, and nothing when the
// count is zero.
void SayCurvesStraightened(StringView table, int64_t features) {
    if (features > 0)
        ReadNotices::PostToRun({0, Format("{} keeps no arcs or curves, so {} of its features have straight segments "
                                          "along those that they had.",
                                          ShownPath(table), features)});
}

String NameAsKept(DataFormat format, StringView name) {
    String kept(name);
    if (KeepsOf(format).lowersNames) {
        // Lowers only A to Z, whatever the locale, and leaves the bytes of other letters alone:
        // "ROAD_ID" becomes "road_id", while "ÄREA" becomes "Ärea".
        for (char& c : kept)
            c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return kept;
}

// Gives nothing when the fields fit, otherwise a message for the user that names the store's limit
// and the stores that hold more or fewer.
std::optional<String> TooManyFields(DataFormat format, size_t attributes, bool withShapes) {
    const VectorStoreKeeps& keeps = KeepsOf(format);
    // A mostColumns of 0 means no limit, so it is tested first; compared as a number it would
    // refuse every table.
    if (keeps.mostColumns == 0 || ColumnsOf(format, attributes, withShapes) <= keeps.mostColumns)
        return std::nullopt;
    // States the limit in the user's own fields, since the message counts those: of 2000 columns
    // that include the id and shape, 1998 are left with shapes and 1999 without.
    const auto limitOf = [&](const VectorStoreKeeps& store) {
        if (!store.idAndShapeAreColumns)
            return Format("{}", store.mostColumns);
        return Format("{} beside its id{}", store.mostColumns - 1 - (withShapes ? 1 : 0),
                      withShapes ? " and shape" : "");
    };
    StringArray unlimited, others;
    // The order here is the order in the message.
    for (DataFormat other : {DataFormat::Gdb, DataFormat::Text, DataFormat::Memory, DataFormat::Shp, DataFormat::Gpkg,
                             DataFormat::Database}) {
        const VectorStoreKeeps& store = KeepsOf(other);
        // The refused store can't land in the first list, as its limit isn't 0, and is kept out of
        // the second because the message opens with it. Only the first entry of the second list
        // carries the verb, as in "a .gpkg table holds 1998 beside its id and shape, a PostgreSQL
        // table 1598 beside its id and shape".
        if (store.mostColumns == 0)
            unlimited.push_back(String(store.name));
        else if (other != format)
            others.push_back(Format(others.empty() ? "{} holds {}" : "{} {}", store.name, limitOf(store)));
    }
    // The last name is taken off to stand after "and", and the first is capitalised to open the
    // sentence. This needs at least two stores without a limit in the list above, since front()
    // must still find one after the removal.
    const String last = unlimited.back();
    unlimited.pop_back();
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    unlimited.front()[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(unlimited.front()[0])));
    // The columnsLimitedBy text is itself a format string filled with mostColumns, so a record
    // that sets a limit has to supply that text as well.
    return Format("{} fields are more than {} holds: {}, for {}. {} and {} hold any number; {}.", attributes,
                  keeps.name, limitOf(keeps), Format(keeps.columnsLimitedBy, keeps.mostColumns), Join(unlimited, ", "),
                  last, Join(others, ", "));
}

}  // namespace kessaline
