#pragma once

// What an import makes of drawings: the staging feature dataset "CadStaging" with the feature classes CadDoc, Area,
// Line and Point and the tables Entity, CadLayer, Attrib, XData, MSLink, TxtProp and XtrProp.
//
// Guarantees (each has a test of its name):
// - StagingWholeOrNothing: the staging classes and tables appear together at `CommitStaging`, or none does.
// - StagedAsTheyCome: inside `StageInto` each row goes to its table once the next of its table is begun, and a
//   failure of the import passes as it is and leaves no table.
// - OneEntIdPerImport: entities are numbered from 1 over the whole import; contents of a block reference name it as
//   their owner, top-level entities -1.
// - ClosedLinesAreAreas: a line that closes (each coordinate within 1e-9, signs included) is also an area, unless
//   its entity gave one; a line of no length whose ends are level gives nothing.
// - XDataRowsOnce: every XData row gives one XtrProp row, whatever the number of drawings, and each column of its
//   text a column of XtrProp.

#include <functional>
#include <map>
#include <utility>

#include "host/data/cad/cad_document.h"
#include "host/geometry/spatial_reference.h"
#include "platform/message.h"

namespace kessaline {
class TableWriter;
}

namespace kessaline::cad {

struct CadFieldDescriptor {
    StringView name;
    /// Of a text, in characters; 2, 4 or 8 for numbers.
    int length = 0;
    FieldType type = FieldType::Integer;
};

extern const std::array<CadFieldDescriptor, 31> c_cadEntityFields;
extern const std::array<CadFieldDescriptor, 14> c_cadLayerFields;
extern const std::array<CadFieldDescriptor, 11> c_cadAttribFields;
extern const std::array<CadFieldDescriptor, 3> c_cadXDataFields;
extern const std::array<CadFieldDescriptor, 8> c_cadMSLinkFields;
extern const std::array<CadFieldDescriptor, 20> c_cadTxtPropFields;
extern const std::array<CadFieldDescriptor, 6> c_cadDocFields;
extern const std::array<CadFieldDescriptor, 3> c_cadGeometryFields;
extern const std::array<CadFieldDescriptor, 2> c_cadXtrPropFields;

/// The fields of a list, without the id and the shape, which a table writer adds itself.
Fields CadFieldsOf(std::span<const CadFieldDescriptor> list);

/// The tables of the staging dataset, in the order in which they are written.
enum class StagingTable { CadDoc, Area, Line, Point, Entity, CadLayer, Attrib, XData, MSLink, TxtProp, XtrProp };
StringView StagingTableName(StagingTable table);

/// The dimensions that a read of a drawing gives as points, where their texts stand: the lines, arrows and texts that
/// they draw through their blocks are read by no tool, and every read says so once it has ended, in the same words.
class DimensionPoints {
public:
    /// Counts `entity` where it is a dimension that gave a point, or a ray or construction line that gave its line.
    void Note(const CadEntity& entity, bool gaveShape) {
        if (gaveShape && entity.GetEntityType() == c_dimension)
            ++m_count;
        if (gaveShape && (entity.GetEntityType() == c_ray || entity.GetEntityType() == c_xline))
            ++m_unbounded;
    }
    /// What is said of them in the drawing at `path`: nothing where there were none.
    std::vector<Message> Said(StringView path) const;

private:
    size_t m_count = 0, m_unbounded = 0;
};

/// One conversion run: the documents it opens and, for an import, the staging rows until they are committed.
class CadSessionContext {
public:
    CadSessionContext();

    /// None when the file cannot be opened; a DXF file (.dxf) or, of other extensions, a DGN file. A DXF file opened
    /// to be read is walked through first, so that one that cannot be read is refused here, unless `asStated`, which
    /// opens it as its header states its extent (see `CadDocDWG::OpenToReadAsStated`).
    std::unique_ptr<CadDoc> OpenCadDocument(const std::filesystem::path& path, bool readOnly, bool asStated = false);
    /// None when it could not be written.
    std::unique_ptr<CadDoc> CreateCadDocument(const std::filesystem::path& path, StringView type, StringView version);

    /// Readies the staging rows; the classes take their shapes in `reference`.
    void OpenCadImportTables(const SpatialReference& reference);

    /// The id of the drawing's CadDoc row.
    int WriteCadDocRow(CadDoc& document);
    void WriteCadLayerRow(const CadLyr& layer, int documentId);
    void FillCadEntityRow(const CadEntity& entity, int documentId, int ownerId, int entityId);
    void InsertCadEntityRow(const CadEntity& entity);
    bool WriteCadAttribRow(const CadEntity& entity, int entityId, int ownerId);
    bool WriteCadTxtPropRow(const CadEntity& entity, int entityId);
    /// A row for each link of the entity to a database row.
    void WriteCadMsLinkRows(CadEntity& entity, int entityId);
    bool WriteCadXDataRow(const CadEntity& entity, int entityId);

    /// 0 when a feature was written, 1 for a line of no length whose ends are level, -1 for none. An entity within an
    /// area that holds it (`areas` false) is staged as its line and point alone.
    /// Stages only what lies within `clip` where one is given: the clip boundary of the reference whose contents
    /// the entity is, in world coordinates.
    int ConvertCadGeometry(CadEntity& entity, int entityId, const Point3* origin, bool areas = true,
                           const Geometry* clip = nullptr);
    /// How many entities of each type gave no shape since it was last asked, by their type's name.
    std::map<String, int> TakeShapeless() { return std::exchange(m_shapeless, {}); }
    /// The closed lines, by kind, that enclose no area and are staged as lines alone.
    std::map<String, int> TakeWithoutArea() { return std::exchange(m_withoutArea, {}); }
    /// What is said of the dimensions staged as points since it was last asked, of the drawing at `path`.
    std::vector<Message> TakeDimensions(StringView path) { return std::exchange(m_dimensions, {}).Said(path); }
    /// Writes the rows of the contents of a block reference, and of theirs.
    void ConvertCadEntities(CadEntity& parent, int documentId, int ownerId, int& counter, const Point3* origin,
                            const Geometry* clip = nullptr);
    /// Writes the rows of each element that a complex DGN element holds, after the element's own (whose EntID is
    /// `ownerId`), with the one that holds it as its owner. How many were written. The elements of one that is an
    /// area, as the rings of a cell of a polygon with holes are, are in its area and give none of their own.
    int ConvertCadComponents(CadEntity& parent, int documentId, int ownerId, int& counter, const Point3* origin);
    /// Adds a column to XtrProp for each column name of the XData rows, and a row for each XData row not yet
    /// turned into one.
    void WriteCadExtendedProperties();

    /// Writes the staging classes into the feature dataset at `path` and the tables beside it, all or none. The staged
    /// rows go to the tables: the session holds none afterwards.
    void CommitStaging(StringView path);
    /// `CommitStaging` around `import`, whose rows go to their tables as they come, so that the session holds only
    /// the XData rows, which XtrProp is made of, and XtrProp's, whose columns are known at the end. A failure of
    /// `import` passes as it is, and leaves nothing.
    void StageInto(StringView path, const std::function<void()>& import);

    /// The rows written so far, in the order of their table's fields.
    const std::vector<Row>& Rows(StagingTable table) const { return m_rows[static_cast<size_t>(table)]; }
    const Fields& FieldsOf(StagingTable table) const { return m_fields[static_cast<size_t>(table)]; }

private:
    Row& NewRow(StagingTable table);
    /// Hands the rows of `table` to its writer, where there is one.
    void Pass(StagingTable table);
    void Set(Row& row, StagingTable table, int field, Variant value);

    SpatialReference m_reference;
    std::array<Fields, 11> m_fields;
    std::array<std::vector<Row>, 11> m_rows;
    /// Where the rows go as they come, while `StageInto` runs.
    std::array<TableWriter*, 11> m_writers{};
    int m_documents = 0;
    Row m_entity;
    bool m_entityFilled = false;
    /// How many XData rows XtrProp has rows for.
    size_t m_xdataDone = 0;
    std::map<String, int> m_shapeless, m_withoutArea;
    DimensionPoints m_dimensions;
};

/// Whether a line closes; the polygon that it closes, when it does and encloses any area. `withoutArea`, where given,
/// tells a line that closes around no area, which gives no polygon.
std::optional<Geometry> CloseCadPolyline(const Geometry& polyline, bool* withoutArea = nullptr);

/// Whether a line of no length ends where it starts, height too: it gives no shape, and is told with the entities that
/// give none.
bool CadLineHasNoShape(const Geometry& line);

/// How many entities a count by kind holds, and the count as "2 Arc, 1 Circle"; empty for none.
template <class Count>
std::pair<int64_t, String> CountedKinds(const std::map<String, Count>& counts) {
    StringArray kinds;
    int64_t total = 0;
    for (const auto& [kind, count] : counts) {
        kinds.push_back(Format("{} {}", count, kind));
        total += static_cast<int64_t>(count);
    }
    return {total, Join(kinds, ", ")};
}

}  // namespace kessaline::cad
