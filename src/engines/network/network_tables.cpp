/*
 * Converts between a network's elements and build errors and the rows of its tables. ElementField
 * and c_elementFields together define the columns, and the functions here reach each element value
 * through that shared index. ReadElements loads the table into memory, WriteElements stages a
 * whole new table, and FillElementRow fills one row for a table that already exists. A junction's
 * row leaves the edge columns null, and ReadElements turns those nulls back into defaults.
 */
#include "engines/network/network_tables.h"

#include "host/data/catalog.h"

namespace kessaline::network {
namespace {

// The enumerators index c_elementFields, so both lists must keep the same order. WriteElements
// also compares them: the fields from FromField on are nullable, so a field that junctions must
// fill belongs before it.
enum ElementField {
    EidField,
    TypeField,
    ClassField,
    OidField,
    SubField,
    FromField,
    ToField,
    FromPosField,
    ToPosField,
    FlowField
};
constexpr StringView c_elementFields[] = {"EID",     "ElementType", "ClassID", "OID",   "SubID",
                                          "FromEID", "ToEID",       "FromPos", "ToPos", "Flow"};

}  // namespace

// Ids are appended to `rowIds` without clearing it, so it has to come in empty for its positions
// to match those of the result.
std::vector<Element> ReadElements(StringView path, std::vector<ObjectId>* rowIds) {
    const TablePtr table = OpenTable(path);
    // Field positions are looked up by name once, which lets the stored table have its columns in
    // another order than the enum.
    int fields[std::size(c_elementFields)];
    for (size_t i = 0; i < std::size(c_elementFields); ++i)
        fields[i] = table->FieldIndex(c_elementFields[i]);
    std::vector<Element> elements;
    elements.reserve(table->Count());
    CursorPtr rows = table->Search();
    // A value that gives no integer reads as 0, so a junction's null ends become eid 0.
    const auto integer = [](const Variant& value) { return value.ToInteger().value_or(0); };
    for (Row row; rows->Next(row);) {
        elements.push_back({.eid = integer(row[fields[EidField]]),
                            .type = static_cast<ElementType>(integer(row[fields[TypeField]])),
                            .classId = static_cast<int>(integer(row[fields[ClassField]])),
                            .oid = integer(row[fields[OidField]]),
                            .subId = static_cast<int>(integer(row[fields[SubField]])),
                            .fromEid = integer(row[fields[FromField]]),
                            .toEid = integer(row[fields[ToField]]),
                            .fromPosition = row[fields[FromPosField]].ToDouble().value_or(0),
                            .toPosition = row[fields[ToPosField]].ToDouble().value_or(1),
                            .flow = static_cast<Flow>(integer(row[fields[FlowField]]))});
        // Elements stored without a shape, as edges are, keep an empty `point`.
        if (!row.shape.IsEmpty())
            elements.back().point = row.shape.XY()[0];
        if (rowIds)
            rowIds->push_back(row.oid);
    }
    return elements;
}

// The row is reset to nulls for all fields of `table`, so columns that are not set below stay null
// and nothing from an earlier use of `row` remains.
void FillElementRow(const Element& element, Row& row, const Table& table) {
    row.values.assign(table.GetFields().Count(), Variant());
    row[table.FieldIndex(c_elementFields[EidField])] = element.eid;
    row[table.FieldIndex(c_elementFields[TypeField])] = static_cast<int>(element.type);
    row[table.FieldIndex(c_elementFields[ClassField])] = element.classId;
    row[table.FieldIndex(c_elementFields[OidField])] = element.oid;
    row[table.FieldIndex(c_elementFields[SubField])] = element.subId;
    // For a junction these five columns stay null, which the schema in WriteElements allows.
    if (element.type == ElementType::Edge) {
        row[table.FieldIndex(c_elementFields[FromField])] = element.fromEid;
        row[table.FieldIndex(c_elementFields[ToField])] = element.toEid;
        row[table.FieldIndex(c_elementFields[FromPosField])] = element.fromPosition;
        row[table.FieldIndex(c_elementFields[ToPosField])] = element.toPosition;
        row[table.FieldIndex(c_elementFields[FlowField])] = static_cast<int>(element.flow);
    }
    // Assigned in both cases, so a reused row cannot keep the shape of another element.
    row.shape = element.point ? Geometry::Point(*element.point) : Geometry();
}

TableWriter WriteElements(StringView path, std::span<const Element> elements, const SpatialReference& reference) {
    // A feature dataset holds only feature classes: junctions are at their places, edges have no shape.
    TableSchema schema{.geometry = {.type = GeometryType::Point, .spatialReference = reference}};
    for (size_t i = 0; i < std::size(c_elementFields); ++i) {
        // For example, ToPosField is 8, which gives a nullable Double, while OidField is 3, which
        // gives an Integer that must be filled.
        const FieldType type = i == TypeField || i == FlowField       ? FieldType::SmallInteger
                               : i == FromPosField || i == ToPosField ? FieldType::Double
                                                                      : FieldType::Integer;
        schema.fields.push_back({.name = String(c_elementFields[i]), .type = type, .nullable = i >= FromField});
    }
    TableWriter writer(path, schema);
    // A field's index in the schema need not be its place in a row, so the writer is asked once
    // per field, ahead of the loop.
    int positions[std::size(c_elementFields)];
    for (size_t i = 0; i < std::size(c_elementFields); ++i)
        positions[i] = *writer.PositionOf(static_cast<int>(i));
    for (const Element& element : elements) {
        Row row = writer.NewRow();
        row[positions[EidField]] = element.eid;
        row[positions[TypeField]] = static_cast<int>(element.type);
        row[positions[ClassField]] = element.classId;
        row[positions[OidField]] = element.oid;
        row[positions[SubField]] = element.subId;
        if (element.type == ElementType::Edge) {
            row[positions[FromField]] = element.fromEid;
            row[positions[ToField]] = element.toEid;
            row[positions[FromPosField]] = element.fromPosition;
            row[positions[ToPosField]] = element.toPosition;
            row[positions[FlowField]] = static_cast<int>(element.flow);
        }
        if (element.point)
            row.shape = Geometry::Point(*element.point);
        writer.Insert(std::move(row));
    }
    writer.Finish();
    return writer;
}

// StageRejoin finds these columns by their names, so a renamed column must be changed there too.
// Rows are inserted without a shape.
TableWriter WriteBuildErrors(StringView path, std::span<const BuildError> errors, const SpatialReference& reference) {
    TableSchema schema{.fields = {{.name = "ClassName", .type = FieldType::Text, .length = 160},
                                  {.name = "OID", .type = FieldType::Integer},
                                  {.name = "Problem", .type = FieldType::Text, .length = 255}},
                       .geometry = {.type = GeometryType::Point, .spatialReference = reference}};
    TableWriter writer(path, schema);
    for (const BuildError& error : errors) {
        Row row = writer.NewRow();
        // The numbers 0, 1 and 2 follow the order of `schema.fields` above.
        row[*writer.PositionOf(0)] = error.className;
        row[*writer.PositionOf(1)] = error.oid;
        row[*writer.PositionOf(2)] = error.problem;
        writer.Insert(std::move(row));
    }
    // Also reached when `errors` is empty, which stages a table without rows.
    writer.Finish();
    return writer;
}

}  // namespace kessaline::network
