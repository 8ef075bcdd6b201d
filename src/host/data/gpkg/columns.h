#pragma once

#include "host/data/gpkg/sqlite.h"
#include "host/data/schema.h"

namespace kessaline::gpkg {

/// The standard's name for the type of an attribute field: "MEDIUMINT", "TEXT(20)".
String DeclaredType(const Field& field);
/// Sets the type and length that a declared type stands for, whoever declared it. False when it says nothing.
bool ApplyDeclaredType(StringView declared, Field& field);

/// What follows the type in a column's definition: " NOT NULL DEFAULT 7".
String ColumnConstraints(const Field& field);
/// A value as a constant of SQLite's.
String StoredLiteral(const Variant& value);
/// Overwrites `text` with a date as the standard stores it.
void FormatDate(DateTime date, bool withTime, String& text);

/// Makes `value` the result of a function of SQL's, as a column stores it: a date as text, with its time of day unless
/// `dateOnly`, in `date`. Texts and bytes are not copied, so they must last until the statement has taken them.
void GiveResult(sqlite3_context* context, const Variant& value, bool dateOnly, String& date);

/// SQLite lets any column hold any value. This brings one to the kind of its field where nothing is lost by that,
/// and else leaves it, so that it can still be seen and mended.
void ConformValue(FieldType type, Variant& value);

/// Changes what ALTER TABLE cannot: the declared type of a column and, if given, its NOT NULL and DEFAULT. Other
/// constraints stay. The values must suit the new definition as they are.
void RedeclareColumn(Database& database, StringView table, StringView column, StringView type,
                     std::optional<String> constraints = {});

}  // namespace kessaline::gpkg
