#include "host/data/gpkg/row_binder.h"

#include "host/data/gpkg/columns.h"
#include "host/data/gpkg/shape_blob.h"
#include "host/data/where_clause.h"
#include "platform/error.h"
#include "platform/messages.h"

namespace kessaline::gpkg {

WKSEnvelope RowBinder::Bind(Statement& statement, int at, const TableDefinition& table, const Row& row,
                            std::span<const int> fields) {
    WKSEnvelope envelope;
    m_dates.resize(table.columns.size());
    for (int field : fields) {
        if (table.schema.fields[field].type == FieldType::Geometry) {
            if (!row.shape.IsEmpty()) {
                envelope = EncodeShape(row.shape, table.shapeColumnType, table.srsId, m_shape);
                if (const int64_t limit = statement.LengthLimit(); std::ssize(m_shape) > limit)
                    throw Error(msg::ShapeTooLarge(m_shape.size(), limit, ".gpkg"));
            }
            row.shape.IsEmpty() ? statement.BindNull(at) : statement.BindBytes(at, m_shape);
        } else if (row[field].GetKind() == Variant::Kind::Date) {
            FormatDate(row[field].Date(), !table.columns[field].dateOnly, m_dates[field]);
            statement.BindText(at, m_dates[field]);
        } else {
            statement.Bind(at, row[field]);
        }
        ++at;
    }
    return envelope;
}

std::vector<int> InsertedFields(const TableDefinition& table) {
    std::vector<int> fields;
    for (int field = 0; field < table.schema.fields.Count(); ++field) {
        if (!table.columns[field].generated)
            fields.push_back(field);
    }
    return fields;
}

String InsertHead(const TableDefinition& table, std::span<const int> fields, StringView onConflict) {
    StringArray names;
    for (int field : fields) {
        const Field& definition = table.schema.fields[field];
        names.push_back(definition.type == FieldType::Oid ? table.id : QuoteIdentifier(definition.name));
    }
    return Format("INSERT OR {} INTO main.{} ({})", onConflict, table.source, Join(names, ", "));
}

}  // namespace kessaline::gpkg
