/*
 * Turns the rows of a source table into points while they are read. `Scan` asks the source for the
 * wanted fields and the coordinate fields, and the `EventRows` cursor that it returns makes each
 * shape from those values. `Schema` follows the source's fields, so both must agree on the
 * positions.
 */
#include "host/data/xy_event_table.h"

#include "host/data/field_checker.h"

namespace kessaline {
namespace {

class EventRows final : public Cursor {
public:
    bool Next(Row& row) override {
        if (!source->Next(row))
            return false;
        // Makes room for the shape field that `Schema` adds at the end when the source has none.
        row.values.resize(width);
        row.shape.Reset();
        if (coordinates.empty())
            return true;
        const auto number = [&](size_t axis) {
            return axis < coordinates.size() ? row[coordinates[axis]].ToDouble().value_or(c_nan) : c_nan;
        };
        // Only x and y decide whether there is a point: with x 5, y 7 and an unreadable z, the row
        // gets a point whose z is NaN.
        if (const Vertex point{number(0), number(1), number(2)}; IsFinite(point.XY())) {
            row.shape.Reset(GeometryType::Point, coordinates.size() > 2);
            row.shape.AddVertex(point);
        }
        return true;
    }

    CursorPtr source;
    size_t width = 0;
    /// Empty when no shapes are wanted.
    std::vector<int> coordinates;
};

}  // namespace

XYEventTable::XYEventTable(TablePtr source, XYEventFields fields, SpatialReference reference)
    : m_source(std::move(source)), m_fields(std::move(fields)) {
    m_schema.geometry = {.type = GeometryType::Point,
                         .hasZ = CoordinatePositions().size() > 2,
                         .spatialReference = std::move(reference)};
}

const TableSchema& XYEventTable::Schema() const {
    if (m_sourceFields != m_source->GetFields()) {
        // `m_sourceFields` is copied before the shape field is added: 3 source fields without a
        // shape stay 3 there and become 4 in the schema, so the next comparison still matches.
        Fields& fields = m_schema.fields = m_sourceFields = m_source->GetFields();
        if (!fields.Find(FieldType::Geometry)) {
            fields.push_back({.name = FieldChecker(DataFormat::Memory).UniqueFieldName("Shape", fields),
                              .type = FieldType::Geometry,
                              .required = true});
        }
    }
    return m_schema;
}

std::vector<int> XYEventTable::CoordinatePositions() const {
    std::vector<int> positions{m_source->FieldIndex(m_fields.x), m_source->FieldIndex(m_fields.y)};
    if (!m_fields.z.empty())
        positions.push_back(m_source->FieldIndex(m_fields.z));
    return positions;
}

CursorPtr XYEventTable::Scan(const ScanRequest& request) const {
    auto rows = std::make_unique<EventRows>();
    rows->width = GetFields().size();
    if (request.withShapes)
        rows->coordinates = CoordinatePositions();
    // Coordinates are read even if the caller did not ask for them: coordinates {2, 3} and wanted
    // fields 0 and 2 give {2, 3, 0, 2}.
    QueryFilter filter{.subFields = rows->coordinates, .withShapes = false};
    for (int field = 0; field < m_sourceFields.Count(); ++field) {
        if (request.wantedFields[field])
            filter.subFields->push_back(field);
    }
    if (request.ids)
        filter.ids = *request.ids;
    rows->source = m_source->Search(filter);
    return rows;
}

}  // namespace kessaline
