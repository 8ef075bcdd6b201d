#pragma once

#include "host/framework/value.h"

namespace kessaline {

/// The rows that an input stands for: a table, seen through a layer's definition query, selection and field info.
/// Field positions are always those of the table, and so of the rows that are read.
struct TableSource {
    TableSource() = default;
    /// All of a table.
    TableSource(TablePtr whole);
    /// Throws when the value names nothing that has rows.
    explicit TableSource(const DatasetValue& dataset);

    TablePtr table;
    QueryFilter filter;
    FieldInfo fieldInfo;
    /// Null when the input is a dataset.
    LayerPtr layer;
    /// As the user named it, for messages.
    String text;

    /// The layer's name, else the table's.
    String Name() const { return layer ? layer->name : table->Name(); }
    const Fields& GetFields() const { return table->GetFields(); }
    const GeometryDef& GetGeometryDef() const { return table->Schema().geometry; }
    GeometryType ShapeType() const { return table->ShapeType(); }
    FeatureType GetFeatureType() const { return table->Schema().featureType; }
    const SpatialReference& GetSpatialReference() const { return table->GetSpatialReference(); }

    /// A visible field, by the name that the layer gives it or by its own. `FieldIndex` throws when there is none.
    std::optional<int> FindField(StringView name) const;
    int FieldIndex(StringView name) const;
    std::vector<int> FieldIndexes(std::span<const String> names) const;
    /// A user's where clause, which may call fields as the layer does, in the names of the table. Throws when it is
    /// not valid.
    String TableClause(StringView clause) const;

    /// Only the rows that also pass a user's where clause.
    TableSource Where(StringView clause) const;
    /// The same rows with only some of their content, which is faster to read.
    TableSource Only(std::vector<int> fields, bool withShapes = false) const;
    TableSource OnlyShapes() const { return Only({}, true); }
    /// The same rows, of which a shape with a vertex that no computation can use (see `RequireUsableVertices`) is
    /// refused as `Execution` reads it, naming its feature. Tools that compute from shapes read them so; copies read
    /// such a vertex as it is stored.
    TableSource Usable() const {
        TableSource usable = *this;
        usable.filter.usableOf = text.empty() ? Name() : text;
        return usable;
    }
    /// The same rows with their shapes in another reference.
    TableSource ProjectedTo(const SpatialReference& reference) const;
    /// Only the rows that also meet an extent; or the rows without that test.
    /// The area is taken into the reference of the shapes as read with those of `transformations` that lead there.
    TableSource Within(const Extent& area, StringArray transformations = {}) const;
    /// The extent of `Within`, in its own reference.
    const std::optional<Extent>& Area() const { return m_area; }
    TableSource Everywhere() const;

    CursorPtr Search() const { return table->Search(filter); }
    int64_t Count() const { return table->Count(filter); }
    /// Whether holding the shapes of the rows that pass takes less than holding those of `other`: the rows times the
    /// vertices that a row has, one of a point and as many as the first rows have of other shapes, and a few more for
    /// what holding a row costs beside its vertices, so that 100,000 points are held rather than 11,700 polygons of a
    /// thousand vertices each, and one coast of a million vertices rather than 100,000 cells of seven. It counts no
    /// more of `other` than tells.
    bool HoldsLessThan(const TableSource& other) const;
    bool IsEmpty() const { return table->IsEmpty(filter); }

private:
    std::optional<Extent> m_area;
    StringArray m_areaShifts;
};

/// A source whose table has shapes.
using FeatureSource = TableSource;

}  // namespace kessaline
