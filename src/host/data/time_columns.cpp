/*
 * Answers how one field of a table keeps its times and dates. Tables that decide this column by
 * column are recognised by dynamic_cast and asked directly; the others are judged by their format.
 */
#include "host/data/time_columns.h"

#include "host/data/gpkg/gpkg_table.h"
#include "host/data/postgres/postgres_table.h"
#include "host/data/vector_keeps.h"

namespace kessaline {

bool MarksTimesAsUtc(const Table& table, int field) {
    if (const auto* relation = dynamic_cast<const RelationTable*>(&table))
        return relation->KeepsInstants(field);
    return MarksTimesAsUtc(table.Format());
}

bool KeepsDaysOnly(const Table& table, int field) {
    // Fields of other types are settled here, before the table's class matters.
    if (table.GetFields()[field].type != FieldType::Date)
        return false;
    if (const auto* relation = dynamic_cast<const RelationTable*>(&table))
        return relation->KeepsDaysOnly(field);
    if (const auto* file = dynamic_cast<const gpkg::GpkgTable*>(&table))
        return file->KeepsDaysOnly(field);
    return KeepsOf(table.Format()).dates == DatePrecision::Days;
}

}  // namespace kessaline
