/*
 * Tells how a field looks once stored as text or in a .dbf column; other formats, and fields
 * without such a column, keep it unchanged.
 */
#include "host/data/stored_field.h"

#include "host/data/folder/csv_types.h"
#include "host/data/folder/dbf_column.h"

namespace kessaline {

Field AsStoredIn(DataFormat format, const Field& field) {
    if (format == DataFormat::Text) {
        const std::optional<Field> held = AsCsvField(field);
        // Sizes are left at their defaults.
        return {.name = field.name, .type = held ? held->type : field.type};
    }
    const auto column = format == DataFormat::Shp ? DbfColumn::For(field) : std::nullopt;
    return column ? column->AsField() : field;
}

}  // namespace kessaline
