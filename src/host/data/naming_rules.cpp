/*
 * Gives each data format its limits for the names of fields and tables, its object ID field's name
 * and the words it refuses. The rules are built anew on each call from constants, and a format
 * states only what differs: a member not named in its initializer keeps the default that
 * NamingRules declares.
 */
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

}  // namespace

NamingRules NamingRulesOf(DataFormat format) {
    switch (format) {
        case DataFormat::Shp:
            // Lengths count bytes, not letters: of letters that take two bytes each, five fill the
            // 10 of a field name. No reserved words are set here.
            return {.maxFieldNameLength = 10,
                    .maxTableNameLength = 240,
                    .lengthsInBytes = true,
                    .oidFieldName = "FID",
                    .supportsNulls = false,
                    .widestText = 254};
        case DataFormat::Text:
        case DataFormat::Other:
            return {.maxFieldNameLength = 255,
                    .maxTableNameLength = 240,
                    .lengthsInBytes = true,
                    .identifiersOnly = false,
                    .oidFieldName = "OID"};
        case DataFormat::Database:
            // Takes the shorter word list, so DATE, AS, ASC and DESC are refused for a .gdb but
            // not here.
            return {.maxFieldNameLength = 63,
                    .maxTableNameLength = 63,
                    .lengthsInBytes = true,
                    .reservedWords = c_sqlWords};
        case DataFormat::Gdb: return {.reservedWords = c_gdbWords};
        // Formats without a case of their own, such as Gpkg and Memory, come here, and so would
        // one newly added to the enum.
        default: return {.reservedWords = c_sqlWords};
    }
}

}  // namespace kessaline
