/*
 * Turns the contents of CAD drawings into rows of eleven staging tables and writes those tables as
 * one feature dataset with plain tables beside it. CadSessionContext opens a drawing, walks its
 * entities and adds rows for their attributes, texts, linkages and extended data, and shapes for
 * areas, lines and points, all joined by the entity's number in EntID. The rows collect in memory;
 * while StageInto runs, Pass hands them on to table writers, so that most of them need not stay.
 * OpenCadImportTables comes first, as it empties what the last import staged.
 * WriteCadExtendedProperties needs the XData rows still in memory, which is why those are held
 * back.
 */
#include "host/data/cad/cad_import.h"

#include <cmath>

#include <pugixml.hpp>

#include "host/data/cad/dgn_document.h"
#include "host/data/cad/messages.h"
#include "host/data/cad/xdata_text.h"
#include "host/data/feature_dataset.h"
#include "host/data/joined_commits.h"
#include "host/data/table_writer.h"
#include "host/geometry/densify.h"
#include "host/geometry/set_operators.h"
#include "host/geometry/shape_check.h"

namespace kessaline::cad {

namespace {

constexpr FieldType c_id = FieldType::Oid, c_long = FieldType::Integer, c_short = FieldType::SmallInteger,
                    c_double = FieldType::Double, c_string = FieldType::Text, c_geometryField = FieldType::Geometry;

constexpr double c_degreesPerRadian = 57.2957795131;

}  // namespace

// An entry's place in such a list is the field number that Set takes: FillCadEntityRow writes
// "FillColor" as 29 because it is entry 29, counted from 0. An entry put in the middle shifts all
// numbers after it, so the calls that write the table must change with the list.
const std::array<CadFieldDescriptor, 31> c_cadEntityFields = {{
    {"ObjectID", 4, c_id},       {"EntID", 4, c_long},        {"DocID", 4, c_long},       {"OwnerID", 4, c_long},
    {"CadType", 32, c_string},   {"Level", 4, c_long},        {"Color", 2, c_short},      {"LineWt", 2, c_short},
    {"Layer", 255, c_string},    {"Handle", 16, c_string},    {"RefName", 255, c_string}, {"Class", 255, c_string},
    {"Linetype", 255, c_string}, {"LTScale", 8, c_double},    {"Width", 8, c_double},     {"Thickness", 8, c_double},
    {"CadAngle", 8, c_double},   {"CadModel", 255, c_string}, {"ExtX", 8, c_double},      {"ExtY", 8, c_double},
    {"ExtZ", 8, c_double},       {"ScaleX", 8, c_double},     {"ScaleY", 8, c_double},    {"ScaleZ", 8, c_double},
    {"QrotW", 8, c_double},      {"QrotX", 8, c_double},      {"QrotY", 8, c_double},     {"QrotZ", 8, c_double},
    {"Elevation", 8, c_double},  {"FillColor", 2, c_short},   {"GGroup", 2, c_short},
}};
const std::array<CadFieldDescriptor, 14> c_cadLayerFields = {{
    {"ObjectID", 4, c_id},
    {"DocID", 4, c_long},
    {"LyrName", 255, c_string},
    {"LyrNum", 4, c_long},
    {"LvlDesc", 255, c_string},
    {"LyrColor", 2, c_short},
    {"LyrLineWt", 2, c_short},
    {"LyrLnType", 255, c_string},
    {"LyrFrzn", 2, c_short},
    {"LyrLock", 2, c_short},
    {"LyrOn", 2, c_short},
    {"LyrVPFrzn", 2, c_short},
    {"LvlPlot", 2, c_short},
    {"LyrHandle", 16, c_string},
}};
const std::array<CadFieldDescriptor, 11> c_cadAttribFields = {{
    {"ObjectID", 4, c_id},
    {"EntID", 4, c_long},
    {"OwnerID", 4, c_long},
    {"AttrFlag", 4, c_long},
    {"SetName", 255, c_string},
    {"AttrTag", 64, c_string},
    {"AttrHndl", 17, c_string},
    {"AttrType", 4, c_long},
    {"AttrStr", 255, c_string},
    {"AttrLong", 4, c_long},
    {"AttrDbl", 8, c_double},
}};
// XDList holds the extended data of an entity as one XML text, which WriteCadExtendedProperties
// later takes apart into columns.
const std::array<CadFieldDescriptor, 3> c_cadXDataFields = {
    {{"ObjectID", 4, c_id}, {"EntID", 4, c_long}, {"XDList", 2049, c_string}}};
const std::array<CadFieldDescriptor, 8> c_cadMSLinkFields = {{
    {"ObjectID", 4, c_id},
    {"EntID", 4, c_long},
    {"Linktype", 4, c_long},
    {"DBType", 128, c_string},
    {"MSCatID", 4, c_long},
    {"MSLink", 4, c_long},
    {"MSLink2", 4, c_long},
    {"MSValue", 255, c_string},
}};
const std::array<CadFieldDescriptor, 20> c_cadTxtPropFields = {{
    {"ObjectID", 4, c_id},        {"EntID", 4, c_long},       {"TxtValue", 255, c_string}, {"TxtMemo", 2049, c_string},
    {"TxtHt", 8, c_double},       {"TxtRotate", 8, c_double}, {"TxtWidth", 8, c_double},   {"TxtOblique", 8, c_double},
    {"TxtGenType", 32, c_string}, {"TxtJust", 32, c_string},  {"VertAlign", 32, c_string}, {"TxtStyle", 255, c_string},
    {"TxtFont", 255, c_string},   {"TxtBoxHt", 8, c_double},  {"TxtBoxWd", 8, c_double},   {"TxtRefWd", 8, c_double},
    {"TxtAttach", 4, c_long},     {"TxtDir", 4, c_long},      {"LnSpace", 4, c_long},      {"SpaceFact", 8, c_double},
}};
// "Shape" is entry 1 and, like the id, gets no value of its own: a row carries its shape apart
// from its values. So "DocName", entry 2, is the first value of a row.
const std::array<CadFieldDescriptor, 6> c_cadDocFields = {{
    {"ObjectID", 4, c_id},
    {"Shape", 0, c_geometryField},
    {"DocName", 255, c_string},
    {"DocPath", 1025, c_string},
    {"DocType", 255, c_string},
    {"DocVer", 16, c_string},
}};
const std::array<CadFieldDescriptor, 3> c_cadGeometryFields = {
    {{"ObjectID", 4, c_id}, {"Shape", 0, c_geometryField}, {"EntID", 4, c_long}}};
// Just the start of the table: WriteCadExtendedProperties adds a text column for each new name it
// meets in the extended data.
const std::array<CadFieldDescriptor, 2> c_cadXtrPropFields = {{{"ObjectID", 4, c_id}, {"EntID", 4, c_long}}};

// Leaves out the id and the shape, so the result is shorter than the list: the 31 entity entries
// give 30 fields, the 6 document entries give 4. Set makes up for the difference.
Fields CadFieldsOf(std::span<const CadFieldDescriptor> list) {
    Fields fields;
    // The lengths of numeric fields in the lists are not passed on: such a field gets length 0,
    // and a text field its own.
    for (const CadFieldDescriptor& descriptor : list)
        if (descriptor.type != c_id && descriptor.type != c_geometryField)
            fields.push_back({.name = String(descriptor.name),
                              .type = descriptor.type,
                              .length = descriptor.type == c_string ? descriptor.length : 0});
    return fields;
}

StringView StagingTableName(StagingTable table) {
    // The order must be that of StagingTable, as its value is the index. StageInto relies on the
    // same order: the first four have shapes, and XtrProp is last.
    static constexpr StringView c_names[] = {"CadDoc", "Area",  "Line",   "Point",   "Entity", "CadLayer",
                                             "Attrib", "XData", "MSLink", "TxtProp", "XtrProp"};
    return c_names[static_cast<size_t>(table)];
}

// Tells a line that is a mere dot from one that goes straight up. With a length of 0, a line from
// z 0 to z 5 still counts as a shape, while one whose ends share their z does not.
bool CadLineHasNoShape(const Geometry& line) {
    if (line.Length() > 0)
        return false;
    if (line.VertexCount() == 0)
        return true;
    const Vertex first = line.VertexAt(0), last = line.VertexAt(line.VertexCount() - 1);
    // NaN is unequal to itself, so two ends without a z need the second test to count as equal. If
    // just one end has a z, the line is kept.
    return first.z == last.z || (std::isnan(first.z) && std::isnan(last.z));
}

// Makes a polygon of a polyline whose first and last vertices meet, each path becoming a ring.
// `withoutArea` is set only when the polyline was closed but nothing was left after the repair, so
// that a caller can tell this from a polyline that is simply open.
std::optional<Geometry> CloseCadPolyline(const Geometry& polyline, bool* withoutArea) {
    if (withoutArea)
        *withoutArea = false;
    // Written as a negation so that a length of NaN is refused as well as 0.
    if (polyline.PathCount() == 0 || !(polyline.Length() > 0))
        return std::nullopt;
    const Vertex first = polyline.VertexAt(0), last = polyline.VertexAt(polyline.VertexCount() - 1);
    if (!SamePoint(&first, &last))
        return std::nullopt;
    Geometry polygon = polyline.EmptyLike(GeometryType::Polygon);
    // Each ring is built and closed in a geometry of its own, where it is path 0, and then added
    // to the polygon.
    for (size_t path = 0; path < polyline.PathCount(); ++path) {
        Geometry ring = polyline.EmptyLike(GeometryType::Polygon);
        ring.AddPath(polyline, path);
        CloseCadRing(ring, 0);
        polygon.AddPath(ring, 0);
    }
    // The rings are mended as the overlay tools mend theirs. What then encloses nothing, as a ring of two vertices or
    // one that runs back along itself, is no polygon's: other readers refuse it.
    RepairShape(polygon, SpatialReference());
    if (polygon.IsEmpty()) {
        if (withoutArea)
            *withoutArea = true;
        return std::nullopt;
    }
    return polygon;
}

// Sets the fields of each table from its list. Those of XtrProp grow later, so m_fields and not
// the list tells how wide a row is.
CadSessionContext::CadSessionContext() {
    const auto put = [this](StagingTable table, std::span<const CadFieldDescriptor> list) {
        m_fields[static_cast<size_t>(table)] = CadFieldsOf(list);
    };
    put(StagingTable::CadDoc, c_cadDocFields);
    for (const StagingTable table : {StagingTable::Area, StagingTable::Line, StagingTable::Point})
        put(table, c_cadGeometryFields);
    put(StagingTable::Entity, c_cadEntityFields);
    put(StagingTable::CadLayer, c_cadLayerFields);
    put(StagingTable::Attrib, c_cadAttribFields);
    put(StagingTable::XData, c_cadXDataFields);
    put(StagingTable::MSLink, c_cadMSLinkFields);
    put(StagingTable::TxtProp, c_cadTxtPropFields);
    put(StagingTable::XtrProp, c_cadXtrPropFields);
}

// Picks the reader by the extension, whatever its case; a name with any other extension is tried
// as a design file. Null means that the path is a directory or the document did not open.
// `asStated` has an effect only together with `readOnly`, and then the walk through the drawing is
// left out.
std::unique_ptr<CadDoc> CadSessionContext::OpenCadDocument(const std::filesystem::path& path, bool readOnly,
                                                           bool asStated) {
    const String extension = ToUpper(path.extension().string());
    if (extension != ".DWG" && extension != ".DWT" && extension != ".DXF") {
        auto design = std::make_unique<CadDocDGN>();
        if (std::filesystem::is_directory(path) || !design->Open(path, readOnly))
            return nullptr;
        return design;
    }
    auto document = std::make_unique<CadDocDWG>();
    if (std::filesystem::is_directory(path))
        return nullptr;
    if (readOnly && asStated)
        return document->OpenToReadAsStated(path) ? std::move(document) : nullptr;
    // Read as it is walked, but through once first, so that a drawing that cannot be read is refused here.
    if (!(readOnly ? document->OpenToRead(path) : document->Open(path, false)))
        return nullptr;
    // The extent is asked for because finding it goes through the drawing; the value itself is
    // dropped.
    if (readOnly) {
        WKSEnvelopeZ extent;
        document->GetExtent(extent);
    }
    return document;
}

// Gives null for "DGN-V8", as only the drawing class is used to create documents.
std::unique_ptr<CadDoc> CadSessionContext::CreateCadDocument(const std::filesystem::path& path, StringView type,
                                                             StringView version) {
    if (type == "DGN-V8")
        return nullptr;
    auto document = std::make_unique<CadDocDWG>(path, type, version);
    // An open document is not enough: its file must also be on disk by now.
    if (!document->IsOpen() || !std::filesystem::is_regular_file(path))
        return nullptr;
    return document;
}

// Starts an import with empty tables. m_xdataDone counts rows of XData, so it has to return to 0
// together with them; otherwise the first rows of the new import would be passed over.
void CadSessionContext::OpenCadImportTables(const SpatialReference& reference) {
    m_reference = reference;
    for (auto& rows : m_rows)
        rows.clear();
    m_entityFilled = false;
    m_xdataDone = 0;
    m_documents = 0;
}

// Adds an empty row as wide as the table's field list. The reference holds until the next row of
// the same table, because that call may write out and clear the rows or move them in memory. Fill
// a row completely before asking for another.
Row& CadSessionContext::NewRow(StagingTable table) {
    // The rows before are whole: they may go.
    if (table != StagingTable::XData && table != StagingTable::XtrProp)
        Pass(table);
    Row& row = m_rows[static_cast<size_t>(table)].emplace_back();
    row.values.resize(m_fields[static_cast<size_t>(table)].size());
    return row;
}

// Takes the number of the entry in the descriptor list and finds the value's place in the row.
// "Handle" is entry 9 of the entities and goes to value 8; "DocName" is entry 2 of the documents
// and goes to value 0, since the shape is left out there too.
void CadSessionContext::Set(Row& row, StagingTable table, int field, Variant value) {
    // Positions count the fields of the list, whose first is the id.
    const auto& list = m_fields[static_cast<size_t>(table)];
    const int at = table == StagingTable::CadDoc || table == StagingTable::Area || table == StagingTable::Line ||
                           table == StagingTable::Point
                       ? field - 2
                       : field - 1;
    // A number outside the row is dropped without a word, so a wrong field number shows up as a
    // missing value, not as an error.
    if (at >= 0 && at < static_cast<int>(list.size()))
        row.values[at] = std::move(value);
}

// Returns the document's number for the DocID of its layers and entities: the count since
// OpenCadImportTables, so the first is 1.
int CadSessionContext::WriteCadDocRow(CadDoc& document) {
    Row& row = NewRow(StagingTable::CadDoc);
    Geometry extent;
    if (document.GetExtentShape(extent)) {
        Geometry area(GeometryType::Polygon, true);
        area.AddPath(extent, 0);
        // A ring of negative area is turned round, so the outline is stored with a positive one.
        if (area.RingArea(0) < 0)
            area.ReversePath(0);
        row.shape = area;
    }
    const std::filesystem::path path = document.GetPath();
    Set(row, StagingTable::CadDoc, 2, path.filename().string());
    Set(row, StagingTable::CadDoc, 3, path.string());
    Set(row, StagingTable::CadDoc, 4, document.GetDocType());
    Set(row, StagingTable::CadDoc, 5, document.GetVersion());
    return ++m_documents;
}

void CadSessionContext::WriteCadLayerRow(const CadLyr& layer, int documentId) {
    Row& row = NewRow(StagingTable::CadLayer);
    constexpr StagingTable t = StagingTable::CadLayer;
    Set(row, t, 1, documentId);
    Set(row, t, 13, layer.GetHandle());
    Set(row, t, 2, layer.GetName());
    // A negative number leaves LyrNum null.
    if (layer.GetNumber() >= 0)
        Set(row, t, 3, layer.GetNumber());
    Set(row, t, 4, layer.GetDescription());
    Set(row, t, 5, layer.GetColor());
    Set(row, t, 6, layer.GetLineWeight());
    Set(row, t, 7, layer.GetLinetype());
    const CadLyr::States states = layer.GetStates();
    Set(row, t, 8, states.frozen ? 1 : 0);
    Set(row, t, 9, states.locked ? 1 : 0);
    Set(row, t, 10, states.on ? 1 : 0);
    Set(row, t, 11, states.frozenInNewViewports ? 1 : 0);
    Set(row, t, 12, states.plotted ? 1 : 0);
}

// Fills the one entity row kept in m_entity without adding it to the table; InsertCadEntityRow
// does that. A second call before then replaces the first entity's values, so each entity must be
// inserted before the next is filled.
void CadSessionContext::FillCadEntityRow(const CadEntity& entity, int documentId, int ownerId, int entityId) {
    constexpr StagingTable t = StagingTable::Entity;
    m_entity = Row{};
    m_entity.values.resize(m_fields[static_cast<size_t>(t)].size());
    m_entityFilled = true;
    Set(m_entity, t, 1, entityId);
    Set(m_entity, t, 2, documentId);
    Set(m_entity, t, 3, ownerId);
    Set(m_entity, t, 4, entity.GetTypeName());
    Set(m_entity, t, 5, entity.GetLevelNumber());
    Set(m_entity, t, 6, entity.GetColor());
    Set(m_entity, t, 29, entity.GetFillColor());
    Set(m_entity, t, 7, entity.GetLineWeight());
    // The texts are cut one character short of their columns: 254 for 255 here, 15 for 16 in the
    // handle.
    Set(m_entity, t, 8, Left(entity.GetLayerName(), 254));
    Set(m_entity, t, 9, Left(entity.GetHandle(), 15));
    Set(m_entity, t, 30, entity.GetGraphicGroup());
    Set(m_entity, t, 10, Left(entity.GetRefName(), 254));
    Set(m_entity, t, 11, Left(entity.GetClassName(), 254));
    Set(m_entity, t, 12, Left(entity.GetLinetype(), 254));
    Set(m_entity, t, 13, entity.GetLinetypeScale());
    Set(m_entity, t, 14, entity.GetWidth());
    Set(m_entity, t, 15, entity.GetThickness());
    Set(m_entity, t, 28, entity.GetElevation());
    // Radians become degrees: 0.5 is stored as about 28.65.
    Set(m_entity, t, 16, entity.GetAngle() * c_degreesPerRadian);
    Set(m_entity, t, 17, entity.GetModelName());
    Set(m_entity, t, 18, entity.GetExtrusionX());
    Set(m_entity, t, 19, entity.GetExtrusionY());
    Set(m_entity, t, 20, entity.GetExtrusionZ());
    Set(m_entity, t, 21, entity.GetScaleX());
    Set(m_entity, t, 22, entity.GetScaleY());
    Set(m_entity, t, 23, entity.GetScaleZ());
    const auto rotation = entity.GetRotation();
    // The four parts go to entries 24 to 27, QrotW to QrotZ.
    for (int axis = 0; axis < 4; ++axis)
        Set(m_entity, t, 24 + axis, rotation[axis]);
}

// Moves the row of FillCadEntityRow into the table, once: with nothing filled since the last
// insert it does nothing.
void CadSessionContext::InsertCadEntityRow(const CadEntity& entity) {
    if (!m_entityFilled)
        return;
    // ConvertCadEntities converts the geometry after filling the row, so the elevation is asked
    // for again here. A 0 does not replace what was filled.
    if (entity.GetElevation() != 0)
        Set(m_entity, StagingTable::Entity, 28, entity.GetElevation());
    // The rows before go to the writer first, as in NewRow, which this row does not pass through.
    Pass(StagingTable::Entity);
    m_rows[static_cast<size_t>(StagingTable::Entity)].push_back(std::move(m_entity));
    m_entityFilled = false;
}

// Adds a row only if the entity has an attribute tag, and tells whether it did.
bool CadSessionContext::WriteCadAttribRow(const CadEntity& entity, int entityId, int ownerId) {
    AttributeRecord record;
    if (!entity.GetAttributeTag(record))
        return false;
    constexpr StagingTable t = StagingTable::Attrib;
    Row& row = NewRow(t);
    Set(row, t, 1, entityId);
    Set(row, t, 2, ownerId);
    // Keeps the low 16 bits: 0x10002 is stored as 2.
    Set(row, t, 3, record.flags & 0xFFFF);
    Set(row, t, 4, Left(record.setName, 254));
    Set(row, t, 5, Left(record.tag, 64));
    Set(row, t, 6, Left(record.handle, 17));
    Set(row, t, 7, record.valueType);
    // The value is kept as text in AttrStr, whatever its type; the two number columns get zeros
    // instead of nulls.
    Set(row, t, 10, 0.0);
    Set(row, t, 9, 0);
    Set(row, t, 8, Left(record.value, 254));
    return true;
}

bool CadSessionContext::WriteCadTxtPropRow(const CadEntity& entity, int entityId) {
    CadFeatureValues values;
    if (!entity.GetTextValues(values))
        return false;
    constexpr StagingTable t = StagingTable::TxtProp;
    Row& row = NewRow(t);
    Set(row, t, 1, entityId);
    // TxtValue is cut to 254 characters, while TxtMemo below is passed on at the length the entity
    // gives.
    Set(row, t, 2, Left(values[CadFeatureValues::TxtValue].ToText(), 254));
    using S = CadFeatureValues::Slot;
    // Pairs of field number and slot for the rest of the list, from TxtMemo at 3 to SpaceFact at
    // 19. The numbers must follow c_cadTxtPropFields.
    const std::pair<int, S> slots[] = {{3, S::TxtMemo},    {4, S::TxtHt},      {5, S::TxtRotate}, {6, S::TxtWidth},
                                       {7, S::TxtOblique}, {8, S::TxtGenType}, {9, S::TxtJust},   {10, S::VertAlign},
                                       {11, S::TxtStyle},  {12, S::TxtFont},   {13, S::TxtBoxHt}, {14, S::TxtBoxWd},
                                       {15, S::TxtRefWd},  {16, S::TxtAttach}, {17, S::TxtDir},   {18, S::LnSpace},
                                       {19, S::SpaceFact}};
    for (const auto& [field, slot] : slots) {
        Variant value = values[slot];
        // The import's justification texts: a whole number is written "5".
        if (m_fields[static_cast<size_t>(t)][field - 1].type == FieldType::Text && !value.IsNull())
            value = value.ToText();
        Set(row, t, field, std::move(value));
    }
    return true;
}

// Writes one row for each linkage, so an entity may have several or none. The entity keeps the
// place of the walk between the two calls, which is why it is not const.
void CadSessionContext::WriteCadMsLinkRows(CadEntity& entity, int entityId) {
    constexpr StagingTable t = StagingTable::MSLink;
    LinkageRecord link;
    for (bool more = entity.GetFirstLinkage(link); more; more = entity.GetNextLinkage(link)) {
        Row& row = NewRow(t);
        Set(row, t, 1, entityId);
        Set(row, t, 4, link.entity);
        // An empty kind is stored as null, but an empty description further down as "1".
        Set(row, t, 3, link.kind.empty() ? Variant() : Variant(link.kind));
        Set(row, t, 2, link.linkType);
        Set(row, t, 5, link.link);
        Set(row, t, 6, link.second);
        Set(row, t, 7, link.description.empty() ? String("1") : link.description);
    }
}

// Adds no row for an entity without extended data. WriteCadExtendedProperties finds the two values
// set here by position: the number at 0, the text at 1.
bool CadSessionContext::WriteCadXDataRow(const CadEntity& entity, int entityId) {
    if (entity.GetXDataList().empty())
        return false;
    constexpr StagingTable t = StagingTable::XData;
    Row& row = NewRow(t);
    Set(row, t, 1, entityId);
    Set(row, t, 2, entity.GetXDataList());
    return true;
}

// Gives a message for each count that is above 0. The counts come from the conversion, where
// ConvertCadGeometry notes its entities.
std::vector<Message> DimensionPoints::Said(StringView path) const {
    std::vector<Message> said;
    if (m_count > 0)
        said.push_back(msg::CadDimensionsAsPoints(m_count, path));
    if (m_unbounded > 0)
        said.push_back(msg::CadUnboundedLinesAsUnits(m_unbounded, path));
    return said;
}

// Writes an entity's shapes and returns 0 if it had one, 1 if its line is a mere dot and -1 if it
// had none. With `areas` false, neither its own area nor a closed line gives a polygon. The flags
// tell what the entity had, not what was written: one that lies wholly outside `clip` gets no
// shape row, yet returns 0 and is not counted as shapeless.
int CadSessionContext::ConvertCadGeometry(CadEntity& entity, int entityId, const Point3* origin, bool areas,
                                          const Geometry* clip) {
    bool area = false, line = false, point = false;
    const auto insert = [&](StagingTable table, Geometry shape) {
        if (clip) {
            const GeometryType type = shape.Type();
            // Curves become short segments within 0.001 of the curve before the cut. The result is
            // asked for in the shape's own type, so a polygon that merely touches the clip does
            // not come back as a line.
            shape = Intersect(shape.HasCurves() ? Densify(shape, {.deviation = 0.001}) : shape, *clip, type);
            if (shape.IsEmpty())
                return;
        }
        Row& row = NewRow(table);
        row.shape = std::move(shape);
        Set(row, table, 2, entityId);
    };
    Geometry shape;
    if (areas && entity.GetGeometry(GeometryKind::Area, shape, origin)) {
        insert(StagingTable::Area, shape);
        area = true;
    }
    if (entity.GetGeometry(GeometryKind::Line, shape, origin)) {
        // Returns before points are tried and before the dimensions are noted. An area written
        // above stays, and then the entity is not counted as shapeless.
        if (CadLineHasNoShape(shape)) {
            if (!area)
                ++m_shapeless[entity.GetTypeName()];
            return 1;
        }
        insert(StagingTable::Line, shape);
        line = true;
        // The polygon is made from the uncut line and clipped by itself in `insert`. The cut line
        // may have lost the ends that must meet. An entity with an area of its own gets no second
        // one.
        if (!area && areas) {
            bool withoutArea = false;
            if (auto polygon = CloseCadPolyline(shape, &withoutArea)) {
                insert(StagingTable::Area, std::move(*polygon));
                area = true;
            }
            if (withoutArea)
                ++m_withoutArea[entity.GetTypeName()];
        }
    }
    if (entity.GetGeometry(GeometryKind::Point, shape, origin)) {
        insert(StagingTable::Point, shape);
        point = true;
    }
    m_dimensions.Note(entity, point || line);
    if (point || line || area)
        return 0;
    ++m_shapeless[entity.GetTypeName()];
    return -1;
}

// Walks the entities of a block and, through block references, those nested in them. `counter` is
// shared by all levels and gives the EntIDs: if a reference gets 10 and holds two plain entities,
// these get 11 and 12 with OwnerID 10, and the reference's next sibling gets 13.
void CadSessionContext::ConvertCadEntities(CadEntity& parent, int documentId, int ownerId, int& counter,
                                           const Point3* origin, const Geometry* clip) {
    const Point3 zero;
    // Without an origin, zero is used; the same offset goes down to nested blocks.
    const Point3* offset = origin ? origin : &zero;
    std::unique_ptr<CadEntity> child;
    for (bool more = parent.GetFirstBlockEntity(child, offset); more; more = parent.GetNextBlockEntity(child)) {
        // An ignored entity uses up no number, and its contents are not walked.
        if (child->IsIgnored())
            continue;
        const int id = counter;
        FillCadEntityRow(*child, documentId, ownerId, id);
        ConvertCadGeometry(*child, id, offset, true, clip);
        WriteCadXDataRow(*child, id);
        WriteCadAttribRow(*child, id, ownerId);
        WriteCadTxtPropRow(*child, id);
        WriteCadMsLinkRows(*child, id);
        // Must come before the recursion: the nested entities fill the same m_entity and would
        // overwrite this row.
        InsertCadEntityRow(*child);
        ++counter;
        if (child->IsBlockReference())
            ConvertCadEntities(*child, documentId, id, counter, offset, clip);
    }
}

// Writes the parts of an entity as entities of their own and returns how many there were. With
// `counter` at 7 and holders -1, 0 and 0, the parts get 7, 8 and 9; the first belongs to
// `ownerId`, the other two to 7.
int CadSessionContext::ConvertCadComponents(CadEntity& parent, int documentId, int ownerId, int& counter,
                                            const Point3* origin) {
    std::vector<CadEntity::Component> components = parent.GetComponents();
    Geometry area;
    // The parent's area is fetched only to learn whether there is one. If so, the parts give no
    // areas, which would cover the same ground again.
    const bool inArea = !components.empty() && parent.GetGeometry(GeometryKind::Area, area, origin);
    std::vector<int> ids(components.size());
    for (size_t at = 0; at < components.size(); ++at) {
        CadEntity& component = *components[at].entity;
        const int id = ids[at] = counter++;
        // A holder is an index into the same list and has to stand before its parts, since its
        // number is looked up in what was given out so far.
        const int owner = components[at].holder < 0 ? ownerId : ids[static_cast<size_t>(components[at].holder)];
        // A text node gets no shape but still its rows, so that the parts it holds have an owner
        // to point to.
        if (!component.IsTextNode())
            ConvertCadGeometry(component, id, origin, !inArea);
        FillCadEntityRow(component, documentId, owner, id);
        WriteCadXDataRow(component, id);
        WriteCadAttribRow(component, id, owner);
        WriteCadTxtPropRow(component, id);
        WriteCadMsLinkRows(component, id);
        InsertCadEntityRow(component);
        // Frees each part once its rows are written, not all of them at the end.
        components[at].entity.reset();
    }
    return static_cast<int>(components.size());
}

// Spreads the XML of the XData rows over columns, one XtrProp row for each XData row. It first
// reads all new texts to learn the columns and only then makes the rows, so that they are wide
// enough. Rows handled by an earlier call are skipped by m_xdataDone, so it may be called after
// each drawing.
void CadSessionContext::WriteCadExtendedProperties() {
    const std::vector<Row>& xdata = Rows(StagingTable::XData);
    Fields& columns = m_fields[static_cast<size_t>(StagingTable::XtrProp)];
    std::vector<std::vector<std::pair<String, String>>> values;
    for (size_t at = m_xdataDone; at < xdata.size(); ++at) {
        // Added before the text is parsed, so that `values` stays in step with the XData rows. A
        // text that is empty or does not parse gives a row with nothing but its EntID.
        std::vector<std::pair<String, String>>& row = values.emplace_back();
        const String text = xdata[at].values[1].ToText();
        pugi::xml_document document;
        if (text.empty() || !document.load_buffer(text.data(), text.size(), pugi::parse_default & ~pugi::parse_doctype))
            continue;
        for (const pugi::xml_node group : document.document_element().children()) {
            String column;
            for (const pugi::xml_node item : group.children()) {
                const StringView name = item.name();
                // The name has to come before its value within a group: ColName "A" followed by
                // Value "x" puts "x" into column A. A Value with no name before it is dropped.
                if (name == "ColName") {
                    column = item.text().get();
                    if (!column.empty() && !columns.Contains(column))
                        columns.push_back({.name = column, .type = FieldType::Text, .length = 254});
                } else if (name == "Value" && !column.empty()) {
                    row.emplace_back(column, CaretUnescaped(item.text().get()));
                }
            }
        }
    }
    // Rows of earlier calls get nulls for the columns found just now.
    for (std::vector<Row>& rows = m_rows[static_cast<size_t>(StagingTable::XtrProp)]; Row & row : rows)
        row.values.resize(columns.size());
    for (size_t at = 0; at < values.size(); ++at) {
        Row& row = NewRow(StagingTable::XtrProp);
        row.values[0] = xdata[m_xdataDone + at].values[0];
        // If a text names a column twice, the later value stays.
        for (const auto& [column, value] : values[at])
            if (const auto position = columns.Find(column))
                row.values[*position] = value;
    }
    m_xdataDone = xdata.size();
}

// Writes out the staged rows of a table and clears them. Without a writer, as outside StageInto,
// the rows stay in memory until one is attached.
void CadSessionContext::Pass(StagingTable table) {
    const size_t index = static_cast<size_t>(table);
    TableWriter* writer = m_writers[index];
    if (!writer)
        return;
    for (Row& staged : m_rows[index]) {
        Row row = writer->NewRow();
        // The writer may order its columns differently, so each value is placed by the writer's
        // own position; a field it has no place for is left out.
        for (size_t field = 0; field < staged.values.size(); ++field)
            if (const auto position = writer->PositionOf(static_cast<int>(field)))
                row.values[*position] = std::move(staged.values[field]);
        row.shape = std::move(staged.shape);
        writer->Insert(std::move(row));
    }
    m_rows[index].clear();
}

// Writes what is already in memory: the same path as StageInto, with an import that adds nothing.
void CadSessionContext::CommitStaging(StringView path) {
    StageInto(path, [] {});
}

// Runs `import` with writers attached, so that its rows go to disk as they come, and makes the
// result visible at the end. The four classes with shapes go into the feature dataset at `path`,
// the other tables beside it in the workspace: for "a/b/c" that is "a/b".
void CadSessionContext::StageInto(StringView path, const std::function<void()>& import) {
    const String datasetPath(path);
    const size_t slash = datasetPath.find_last_of('/');
    const String workspace = slash == String::npos ? String(".") : datasetPath.substr(0, slash);
    std::vector<TableWriter> writers;
    // m_writers points into this vector. Without the room reserved, adding the last writer could
    // move the others away from under those pointers.
    writers.reserve(m_rows.size());
    const auto open = [&](StagingTable table, const String& target) {
        const size_t index = static_cast<size_t>(table);
        TableSchema schema{.fields = m_fields[index]};
        static constexpr GeometryType c_types[] = {GeometryType::Polygon, GeometryType::Polygon, GeometryType::Polyline,
                                                   GeometryType::Point};
        // The first four tables have shapes, and c_types follows their order: the document's
        // outline and areas are polygons, then come lines and points.
        if (index < 4)
            schema.geometry = {.type = c_types[index], .hasZ = true, .spatialReference = m_reference};
        // The rows of an entity are found by its EntID.
        std::vector<TableIndex> indexes;
        if (schema.fields.Find("EntID"))
            indexes.push_back({.name = "EntID", .fields = {"EntID"}});
        writers.emplace_back(target, schema, std::move(indexes));
    };
    // In the order of StagingTable, because the place of a path is turned back into the table
    // below.
    const StringArray classes = {"CadDoc", "Area", "Line", "Point"};
    BuildFeatureDatasetAtOnce(
        path, m_reference, classes,
        [&](const StringArray&, const StringArray& paths) {
            for (size_t at = 0; at < paths.size(); ++at)
                open(static_cast<StagingTable>(at), paths[at]);
            // XtrProp gains its columns as the drawings are read: its writer is made at the end.
            for (size_t table = 4; table + 1 < m_rows.size(); ++table)
                open(static_cast<StagingTable>(table),
                     workspace + "/" + String(StagingTableName(static_cast<StagingTable>(table))));
            // Takes the writers off m_writers however this step ends, also by an exception, so
            // that no later row goes to a writer that is finished or gone. The writers themselves
            // live on for the second step, which commits the tables.
            struct Detach {
                std::array<TableWriter*, 11>& writers;
                ~Detach() { writers.fill(nullptr); }
            } detach{m_writers};
            for (size_t table = 0; table < writers.size(); ++table)
                m_writers[table] = &writers[table];
            // Rows staged before this call go out now. Those of XData wait until after the import,
            // as WriteCadExtendedProperties reads them by index.
            for (size_t table = 0; table < writers.size(); ++table)
                if (static_cast<StagingTable>(table) != StagingTable::XData)
                    Pass(static_cast<StagingTable>(table));
            import();
            // By now the field list of XtrProp has all its columns, and the writer's schema is
            // copied from it.
            const size_t last = m_rows.size() - 1;
            open(static_cast<StagingTable>(last),
                 workspace + "/" + String(StagingTableName(static_cast<StagingTable>(last))));
            for (size_t table = 0; table < writers.size(); ++table)
                m_writers[table] = &writers[table];
            // Writes what is left, among it all of XData and XtrProp. The swap gives the memory
            // back, which clear() alone would not, before the writers finish.
            for (size_t table = 0; table < m_rows.size(); ++table) {
                Pass(static_cast<StagingTable>(table));
                std::vector<Row>().swap(m_rows[table]);
            }
            // All writers are finished before the first commit, so a failure here comes while none
            // of the tables has been committed.
            TableWriter::FinishAll(writers);
            JoinedCommits joined(OpenWorkspace(workspace).get());
            for (size_t table = 0; table < classes.size(); ++table)
                writers[table].Commit();
            joined.Publish();
        },
        [&](const StringArray&) {
            // The tables take effect together with the classes, in the change that makes the feature dataset whole
            // where the workspace joins commits.
            JoinedCommits joined(OpenWorkspace(workspace).get());
            for (size_t table = classes.size(); table < writers.size(); ++table)
                writers[table].Commit();
            joined.Publish();
        });
}

}  // namespace kessaline::cad
