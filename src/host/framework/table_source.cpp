#include "host/framework/table_source.h"

#include <cmath>

#include "host/data/catalog.h"
#include "host/data/where_clause.h"
#include "host/framework/dataset_types.h"
#include "host/framework/messages.h"
#include "platform/error.h"

namespace kessaline {

TableSource::TableSource(TablePtr whole) : table(std::move(whole)), text(table->Path()) {}

TableSource::TableSource(const DatasetValue& dataset) : table(dataset.table), layer(dataset.layer), text(dataset.path) {
    // A raster's attribute table, and the table of a relationship class that has one.
    if (!table && dataset.element &&
        (dataset.element->Is(DatasetKind::RasterDataset) || dataset.element->Is(DatasetKind::RelationshipClass)))
        try {
            table = OpenTable(text);
        } catch (const Error& error) {
            if (error.IsCancellation() || error.GetMessage().id == msg::CannotOpen.id)
                throw;
            throw Error(msg::CannotOpen(text).With(error.what()), error.Status());
        }
    if (!table) {
        const StringView cause = dataset.element ? "It is not a table or a feature class." : "It does not exist.";
        throw Error(dataset.failure.empty()
                        ? msg::CannotOpen(text).With(cause)
                        : Message{dataset.failureId ? dataset.failureId : msg::CannotOpen.id, dataset.failure});
    }
    if (layer) {
        filter = layer->Filter();
        fieldInfo = layer->fieldInfo;
        // A field that the layer hides is not read: it may be of a kind that cannot be.
        const Fields& fields = GetFields();
        std::vector<int> shown;
        for (int field = 0; field < fields.Count(); ++field) {
            if (!fields[field].IsAttribute() || fieldInfo.Of(fields[field].name).visible)
                shown.push_back(field);
        }
        if (!filter.subFields && std::ssize(shown) < fields.Count())
            filter.subFields = std::move(shown);
    }
}

std::optional<int> TableSource::FindField(StringView name) const {
    for (const FieldInfo::Entry& entry : fieldInfo.entries) {
        if (entry.visible && EqualsNoCase(entry.newName, name))
            return GetFields().Find(entry.field);
    }
    const auto position = kessaline::FindField(GetFields(), name);
    const bool hidden =
        position && GetFields()[*position].IsAttribute() && !fieldInfo.Of(GetFields()[*position].name).visible;
    return hidden ? std::nullopt : position;
}

int TableSource::FieldIndex(StringView name) const {
    if (const auto position = FindField(name))
        return *position;
    throw Error(MissingField(name, GetFields(), text));
}

std::vector<int> TableSource::FieldIndexes(std::span<const String> names) const {
    std::vector<int> positions;
    for (const String& name : names)
        positions.push_back(FieldIndex(name));
    return positions;
}

String TableSource::TableClause(StringView clause) const {
    Fields shown = GetFields();
    for (Field& field : shown) {
        const FieldInfo::Entry entry = fieldInfo.Of(field.name);
        field.name = entry.visible ? entry.newName : "";
    }
    const String renamed = RenameFieldsInClause(Trim(clause), [&](const String& name) -> std::optional<String> {
        auto position = kessaline::FindField(shown, name);
        if (const String qualifier = table->Name() + '.'; !position && StartsWithNoCase(name, qualifier))
            position = shown.Find(name.substr(qualifier.size()));
        const bool isRenamed = position && shown[*position].name != GetFields()[*position].name;
        return isRenamed ? std::optional(GetFields()[*position].name) : std::nullopt;
    });
    if (const auto fault = CheckWhereClause(renamed, GetFields(), table->Name()))
        throw Error(*fault, E_INVALIDARG);
    return renamed;
}

TableSource TableSource::Where(StringView clause) const {
    TableSource narrowed = *this;
    narrowed.filter.And(TableClause(clause));
    return narrowed;
}

TableSource TableSource::Only(std::vector<int> fields, bool withShapes) const {
    TableSource narrowed = *this;
    narrowed.filter.subFields = std::move(fields);
    narrowed.filter.withShapes = withShapes;
    return narrowed;
}

TableSource TableSource::ProjectedTo(const SpatialReference& reference) const {
    TableSource projected = *this;
    projected.filter.outputReference = reference;
    if (m_area)
        return projected.Within(*m_area, m_areaShifts);
    if (filter.extent)
        projected.filter.extent =
            Extent{*filter.extent, filter.outputReference.value_or(GetSpatialReference())}.In(reference);
    return projected;
}

TableSource TableSource::Within(const Extent& area, StringArray transformations) const {
    TableSource narrowed = *this;
    narrowed.m_area = area;
    narrowed.m_areaShifts = std::move(transformations);
    if (area.reference.IsUnknown())
        narrowed.m_area->reference = GetSpatialReference();
    narrowed.filter.extent =
        narrowed.m_area->In(filter.outputReference.value_or(GetSpatialReference()), narrowed.m_areaShifts);
    return narrowed;
}

TableSource TableSource::Everywhere() const {
    TableSource widened = *this;
    widened.m_area.reset();
    widened.m_areaShifts.clear();
    widened.filter.extent.reset();
    return widened;
}

namespace {

/// The vertices of a row as the first ones have them on average, at least one. Rows of many vertices are sampled
/// fewer: the first of a table of detailed boundaries tell as much, and decoding them all took as long as reading
/// them for the work.
double VerticesPerRow(const TableSource& source) {
    constexpr int c_sampled = 256;
    constexpr double c_verticesSampled = 100'000;
    if (source.ShapeType() == GeometryType::Point)
        return 1;
    // Where the shapes' stored sizes tell it, none is decoded: the first of a coast's may take longer than the work.
    if (const std::optional<double> stored = source.table->StoredVerticesPerRow(source.filter, c_sampled))
        return std::max(*stored, 1.0);
    const CursorPtr rows = source.OnlyShapes().Search();
    Row row;
    double vertices = 0;
    int sampled = 0;
    for (; sampled < c_sampled && vertices < c_verticesSampled && rows->Next(row); ++sampled)
        vertices += static_cast<double>(std::max<size_t>(row.shape.VertexCount(), 1));
    return sampled ? vertices / sampled : 1;
}

}  // namespace

bool TableSource::HoldsLessThan(const TableSource& other) const {
    // A held shape costs about as much again as this many vertices of its own, in its envelope, its place in the
    // index and the header of its prepared form: 100,000 cells of seven vertices take more than one coast of a
    // million.
    constexpr double c_verticesOfARow = 6;
    const double held = static_cast<double>(Count()) * (VerticesPerRow(*this) + c_verticesOfARow),
                 perOther = VerticesPerRow(other) + c_verticesOfARow;
    const int64_t enough = static_cast<int64_t>(std::min(std::floor(held / perOther), 9e18)) + 1;
    return static_cast<double>(other.table->CountUpTo(other.filter, enough)) * perOther > held;
}

}  // namespace kessaline
