#include "host/data/time_columns.h"

#include "host/data/postgres/postgres_table.h"

namespace kessaline {

bool MarksTimesAsUtc(const Table& table, int field) {
    if (const auto* relation = dynamic_cast<const RelationTable*>(&table))
        return relation->KeepsInstants(field);
    return MarksTimesAsUtc(table.Format());
}

}  // namespace kessaline
