#include "host/data/gdal/gdb_layer.h"

#include "host/data/feature_dataset.h"
#include "host/data/field_checker.h"
#include "host/data/files/id_walk.h"
#include "host/data/files/xml_decoding.h"
#include "host/data/gdal/gdb_files.h"
#include "host/data/gdal/gdb_rules.h"
#include "host/data/messages.h"
#include "host/data/read_notices.h"
#include "host/data/vector_keeps.h"
#include "host/data/where_clause.h"
#include "host/data/workspace_factory.h"
#include "host/geometry/circular_arc.h"
#include "host/geometry/resolution_grid.h"
#include "platform/parallel.h"

namespace kessaline {
namespace {

/// The format library keeps a field's alias in the table's definition, as XML, and drops what XML cannot hold without
/// a word: such an alias is refused before anything changes.
void RequireAliasWritable(const Field& field, StringView table) {
    RequireWritableInXml(field.alias, Format("The definition of the table {}", table),
                         Format("the alias of the field {}", field.name), "Take it out, and run again.");
}

namespace fs = std::filesystem;

constexpr size_t c_maxIndexNameLength = 16;
constexpr int c_guidLength = 38;

/// The field as GDAL can write it; our notes tell the rest.
Field AsStored(Field field) {
    if (field.type == FieldType::BigInteger)
        field.type = FieldType::Double;
    else if (field.type == FieldType::Raster)
        field.type = FieldType::Blob;
    else if (field.type == FieldType::Guid || field.type == FieldType::GlobalId || field.type == FieldType::Xml)
        std::tie(field.type, field.length) =
            std::pair(FieldType::Text, field.type == FieldType::Xml ? 0 : c_guidLength);
    return field;
}

/// GDAL reads GUIDs as texts; only the definition tells them apart. The definition lists the fields once each, mostly
/// in the order in which GDAL gives them, so each is looked for first where the one before it ended: a table of
/// thousands of fields would otherwise have its definition read once a field.
class FieldDefinitions {
public:
    explicit FieldDefinitions(const GdbItem& item)
        : m_definition(item.definition),
          m_lengthField(item.Property("LengthFieldName")),
          m_areaField(item.Property("AreaFieldName")),
          m_listed(m_definition.find("<GPFieldInfoExs")),
          m_listEnd(m_definition.find("</GPFieldInfoExs>", m_listed)),
          m_next(m_listed) {}

    void Apply(Field& field) {
        const StringView own = Of(field.name);
        const auto says = [&](StringView text) { return own.find(text) != own.npos; };
        if (says("GUID</FieldType>") || says("GlobalID</FieldType>")) {
            field.type = says("GUID</FieldType>") ? FieldType::Guid : FieldType::GlobalId;
            field.length = 0;
        }
        field.editable = field.type != FieldType::GlobalId && field.name != m_lengthField && field.name != m_areaField;
        field.required = !field.editable || says("<Required>true");
    }

private:
    StringView Of(StringView name) {
        const String tag = Format("<Name>{}</Name>", name);
        // Within the list a name stands once, so the first found after the one before is the first of the list.
        const StringView list = m_definition.substr(0, m_listEnd);
        size_t start = m_next == StringView::npos ? StringView::npos : list.find(tag, m_next);
        if (start == StringView::npos)
            start = list.find(tag, m_listed);
        if (start == StringView::npos)
            start = m_definition.find(tag, m_listed);
        if (start == StringView::npos)
            return "";
        const size_t end = m_definition.find("</GPFieldInfoEx>", start);
        m_next = end;
        return m_definition.substr(start, end - start);
    }

    StringView m_definition;
    String m_lengthField, m_areaField;
    size_t m_listed, m_listEnd, m_next;
};

/// GUIDs and Global IDs are stored as such. The driver would replace every Global ID that it is given by a new one,
/// so such a field is made as one of GUIDs and becomes a field of Global IDs when the table is closed
/// (`RevealGlobalId`). The driver knows the type by the token that its definitions give it.
String GuidColumnTypes(const Fields& fields, const StringArray& indexed) {
    StringArray names;
    for (const Field& field : fields) {
        if (field.type == FieldType::GlobalId || (field.type == FieldType::Guid && !FindNoCase(indexed, field.name)))
            names.push_back(field.name);
    }
    if (names.empty())
        return {};
    const String type = GdalTokenPrefix() + "FieldTypeGUID";
    for (String& name : names)
        name += '=' + type;
    return Join(names, ",");
}

CPLStringList GridOptions(const SpatialReference& reference) {
    const ResolutionGrid grid = ResolutionGrid::Of(reference);
    const auto scale = [](double resolution) { return resolution < 1 ? std::round(1 / resolution) : 1 / resolution; };
    const std::pair<const char*, double> numbers[] = {
        {"XORIGIN", grid.origin.x},
        {"YORIGIN", grid.origin.y},
        {"XYSCALE", grid.scale},
        {"XYTOLERANCE", reference.XY().tolerance},
        {"ZORIGIN", std::floor(reference.ZDomain().min)},
        {"ZSCALE", scale(reference.Z().resolution)},
        {"ZTOLERANCE", reference.Z().tolerance},
        {"MORIGIN", std::floor(reference.MDomain().min)},
        {"MSCALE", scale(reference.M().resolution)},
        {"MTOLERANCE", reference.M().tolerance},
    };
    CPLStringList options;
    for (const auto& [name, number] : numbers)
        options.SetNameValue(name, NumberText(number).c_str());
    return options;
}

/// The value of a field, if that is a time before 1970.
std::optional<DateTime> EarlyDateOf(OGRFeature& feature, int field) {
    if (feature.GetFieldDefnRef(field)->GetType() != OFTDateTime || !feature.IsFieldSetAndNotNullUnsafe(field))
        return std::nullopt;
    const Variant value = DateOf(*feature.GetRawFieldRef(field));
    return !value.IsNull() && value.Date() < DateTime{} ? std::optional(value.Date()) : std::nullopt;
}

/// Whether a field holds 1970-01-01 00:00:00 as the library reads it.
bool ReadsTheEpoch(OGRFeature& feature, int field) {
    if (feature.GetFieldDefnRef(field)->GetType() != OFTDateTime || !feature.IsFieldSetAndNotNullUnsafe(field))
        return false;
    const Variant value = DateOf(*feature.GetRawFieldRef(field));
    return !value.IsNull() && value.Date() == DateTime{};
}

/// A .gdb keeps times to the nearest second, which takes one in the last second of the year 9999 past the last date
/// that anyone reads: it keeps that second.
void KeepWithinLastDate(const Variant& value, OGRFeature& feature, int index) {
    static const DateTime last = *DateTime::FromCivil({9999, 12, 31, 23, 59, 59});
    if (value.GetKind() == Variant::Kind::Date && last < value.Date())
        SetDate(feature, index, last);
}

}  // namespace

OGRLayer& CreateGdbLayer(GDALDataset& dataset, const String& group, const String& name, const TableSchema& schema,
                         const StringArray& indexed) {
    const GeometryDef& shapes = schema.geometry;
    const Fields fields = WithSystemFields(schema, DataFormat::Gdb).fields;
    CPLStringList options = GridOptions(shapes.spatialReference);
    options.SetNameValue("FID", fields[0].name.c_str());
    if (schema.HasShapes())
        options.SetNameValue("GEOMETRY_NAME", fields[1].name.c_str());
    options.SetNameValue("TIME_IN_UTC", "NO");
    if (!schema.configKeyword.empty())
        options.SetNameValue("CONFIGURATION_KEYWORD", schema.configKeyword.c_str());
    if (!group.empty())
        options.SetNameValue("FEATURE_DATASET", group.c_str());
    if (const String types = GuidColumnTypes(schema.fields, indexed); !types.empty())
        options.SetNameValue("COLUMN_TYPES", types.c_str());
    const GdalWatch watch("create the table", name);
    OGRLayer& layer = *watch.Require(dataset.CreateLayer(name.c_str(), OgrSystemOf(shapes.spatialReference).get(),
                                                         OgrTypeOf(shapes), options.List()));
    if (name != layer.GetName())
        throw Error(Format("A .gdb does not allow the name {}. Use one such as {}.", name, layer.GetName()),
                    E_INVALIDARG);
    return layer;
}

SpatialReference GdbReferenceOf(const GdbItem& item, const TableNotes& notes) {
    const String system = item.Property("WKT");
    if (const std::optional<SpatialReference> noted = notes.ReferenceFor(system))
        return *noted;
    SpatialReference reference = SpatialReference::Parse(system);
    for (const auto& [axis, precision] :
         {std::pair{"XY", &reference.XY()}, {"Z", &reference.Z()}, {"M", &reference.M()}}) {
        if (const double scale = ParseDouble(item.Property(Format("{}Scale", axis))).value_or(0); scale > 0)
            precision->resolution = 1 / scale;
        if (const double tolerance = ParseDouble(item.Property(Format("{}Tolerance", axis))).value_or(0); tolerance > 0)
            precision->tolerance = tolerance;
    }
    return reference;
}

GdbLayer::GdbLayer(fs::path gdb, StringView name, OgrAccess access, String shownPath)
    : m_gdb(std::move(gdb)), m_shownPath(std::move(shownPath)), m_item{.name = String(name)} {
    Open(OgrAccess::Read, access == OgrAccess::Read);
    const auto reading = Reading();
    ReadSchema(m_item.ReadNotes(m_gdb, false, &m_damaged, m_shownPath));
    if (access == OgrAccess::Update)
        Open(access);
}

GdbLayer::GdbLayer(fs::path gdb, const String& group, const String& name, const TableSchema& schema, String shownPath,
                   const StringArray& indexed)
    : m_gdb(std::move(gdb)), m_shownPath(std::move(shownPath)), m_item{.name = name} {
    for (const Field& field : schema.fields)
        RequireAliasWritable(field, name);
    m_dataset = CreateGdbDataset(m_gdb);
    OGRLayer& layer = CreateGdbLayer(*m_dataset, group, name, schema, indexed);
    for (const Field& field : schema.fields) {
        if (!field.IsAttribute() && field.type != FieldType::GlobalId)
            continue;
        OGRFieldDefn definition("", OFTString);
        DefineOgrField(AsStored(field), definition);
        const GdalWatch watch = Watch("add a field to");
        watch.Check(layer.CreateField(&definition, false));
    }
    CloseOgr(m_dataset, m_shownPath);
    Open(OgrAccess::Update);
    ReadSchema({schema.fields, schema.geometry.spatialReference, m_item.Property("WKT")});
    // A system that the definition cannot hold, as one whose pole is rotated, is kept in our notes alone.
    if (const SpatialReference& given = schema.geometry.spatialReference;
        schema.HasShapes() && !given.IsUnknown() && SpatialReference::Parse(m_item.Property("WKT")).IsUnknown())
        ReadNotices::PostToRun(msg::NotKept(
            ShownPath(m_shownPath),
            Format("the coordinate system: {} kept only in this program's own notes beside the table, which other "
                   "programs do not read",
                   given.Name()),
            " Write to a .gpkg to keep it for them."));
    // The new files know no domains yet: the definition gets them when the table takes its place.
    for (Field& field : m_schema.fields) {
        if (const std::optional<int> given = schema.fields.Find(field.name))
            field.domain = schema.fields[*given].domain;
    }
    m_schema.subtypes = schema.subtypes;
    m_schema.tracking = schema.tracking;
    if (m_schema.HasShapes()) {
        m_schema.featureType = schema.featureType;
        m_schema.annotation = schema.annotation;
    }
}

void GdbLayer::Open(OgrAccess access, bool shared) {
    if (const std::optional<String> field = m_schema.fields.NameOf(FieldType::GlobalId))
        (access == OgrAccess::Update ? DisguiseGlobalId : RevealGlobalId)(RowsFile(), *field);
    m_layer = nullptr;
    m_storedDates.reset();
    m_served = shared ? ServedGdbTable::Serve(m_gdb, m_item.name) : ServedGdbTable();
    GDALDatasetUniquePtr own = m_served ? nullptr : OpenGdbDataset(m_gdb, access);
    m_dataset = std::move(own);
    const auto reading = Reading();
    GDALDataset& dataset = m_served ? m_served.Shared().Dataset() : *m_dataset;
    m_item = m_served ? m_served.Item() : RequireGdbItem(dataset, m_item.name);
    m_endId = CheckGdbTableFiles(RowsFile()) + 1;

    const GdalWatch watch = Watch("read");
    m_layer = watch.Require(dataset.GetLayerByName(m_item.name.c_str()));
    // This opens the table's files, which are thus held before another process can replace them.
    watch.Check(m_layer->TestCapability(OLCRandomRead) != 0);
    m_writer = OgrFeatureWriter(*m_layer);

    const auto number = [&](StringView tag) { return ParseDouble(m_item.Property(tag)).value_or(0); };
    m_x = {number("XOrigin"), number("XYScale")};
    m_y = {number("YOrigin"), number("XYScale")};
    m_z = {number("ZOrigin"), number("ZScale")};
    m_m = {number("MOrigin"), number("MScale")};
}

void GdbLayer::ReadSchema(const TableNotes& notes) {
    TableSchema schema;
    if (const OGRwkbGeometryType type = m_layer->GetGeomType(); type != wkbNone) {
        const bool patches = m_item.Property("ShapeType").ends_with("MultiPatch");
        schema.geometry = {patches ? GeometryType::Multipatch : ShapeTypeOf(type), patches || OGR_GT_HasZ(type),
                           OGR_GT_HasM(type) != 0, GdbReferenceOf(m_item, notes)};
    }
    schema = WithSystemFields(schema, DataFormat::Gdb);
    for (Field& own : schema.fields) {
        own.name = own.type == FieldType::Oid ? m_layer->GetFIDColumn() : m_layer->GetGeometryColumn();
        if (const Field* noted = notes.Of(own.name))
            own.alias = noted->alias;
    }
    FieldDefinitions definitions(m_item);
    int likelyNote = 0;
    schema.fields.reserve(schema.fields.size() + m_layer->GetLayerDefn()->GetFieldCount());
    for (int i = 0; i < m_layer->GetLayerDefn()->GetFieldCount(); ++i) {
        Field field = FieldOf(*m_layer->GetLayerDefn()->GetFieldDefn(i));
        const std::optional<int> note = notes.fields.Find(field.name, likelyNote);
        const Field* noted = note ? &notes.fields[*note] : nullptr;
        likelyNote = note ? *note + 1 : likelyNote;
        // The definition, which other programs change too, says which domain a field has.
        if (noted && AsStored(*noted).type == field.type) {
            String domain = std::move(field.domain);
            field = *noted;
            field.domain = std::move(domain);
            // Global IDs are the workspace's to give, also where a replica's writer kept its own.
            field.editable &= field.type != FieldType::GlobalId;
        } else {
            definitions.Apply(field);
        }
        field.wholeSeconds = field.type == FieldType::Date && KeepsOf(DataFormat::Gdb).dates == DatePrecision::Seconds;
        schema.fields.push_back(std::move(field));
    }
    if (const String cause = ReadTableRules(m_item.definition, m_item.name, schema); !cause.empty()) {
        ReadNotices::PostToRun({0, Format("{} It is read as if it had none; a tool that would change its definition "
                                          "is refused, so that what the text holds is not written over.",
                                          cause)});
        m_rulesDamaged = true;
        if (m_damaged.empty())
            m_damaged = Format("{} cannot be changed. {} Mend the definition with the program that wrote it, or copy "
                               "the table, whose rows and fields are read, and change the copy.",
                               ShownPath(m_shownPath), cause);
    }
    // Another program's keyword that GDAL cannot write leaves the table to be rewritten in the default way.
    const String keyword = m_item.Property("ConfigurationKeyword");
    if (std::ranges::find(c_gdbConfigKeywords, keyword) != std::end(c_gdbConfigKeywords))
        schema.configKeyword = keyword;
    m_schema = std::move(schema);
    m_spatialGrid = notes.spatialGrid;
    ReadIndexes();
}

void GdbLayer::ReadIndexes() {
    m_indexes = ReadGdbIndexList(m_gdb / m_item.File(".gdbindexes"));
    std::erase_if(m_indexes, [&](TableIndex& index) {
        const std::optional<int> field = index.fields.empty() ? std::nullopt : m_schema.fields.Find(index.fields[0]);
        index.spatial = field && m_schema.fields[*field].type == FieldType::Geometry;
        return !field || m_schema.fields[*field].type == FieldType::Oid;
    });
    for (TableIndex& index : m_indexes)
        index.grid = index.spatial ? m_spatialGrid : SpatialGrid{};
}

TableNotes GdbLayer::Notes() const {
    TableNotes notes{m_schema.fields, m_schema.geometry.spatialReference, m_item.Property("WKT")};
    // What a composite dataset keeps here outlives changes of the table.
    const TableNotes stored = m_item.ReadNotes(m_gdb, true, nullptr, m_shownPath);
    notes.compositeName = stored.compositeName;
    notes.composite = stored.composite;
    notes.spatialGrid = m_spatialGrid;
    return notes;
}

String GdbLayer::Definition() const {
    return WithGlobalIdField(m_rulesDamaged ? m_item.definition : WithTableRules(m_item.definition, m_schema),
                             m_schema);
}

WKSEnvelope GdbLayer::Extent() const {
    const auto reading = Reading();
    OGREnvelope box;
    if (!m_schema.HasShapes() || RowCount() == 0 || m_layer->GetExtent(&box) != OGRERR_NONE)
        return {};
    // Shapes are read with their coordinates cleaned of the noise of decoding, which may move a vertex at the edge of
    // the stored extent by a last digit out of it: the extent takes both.
    const auto cleaned = [&](WKSPoint corner) {
        Geometry point = Geometry::Point(corner);
        CleanCoordinates(point);
        return point.XY()[0];
    };
    const WKSPoint low = cleaned({box.MinX, box.MinY}), high = cleaned({box.MaxX, box.MaxY});
    return {std::min(box.MinX, low.x), std::min(box.MinY, low.y), std::max(box.MaxX, high.x),
            std::max(box.MaxY, high.y)};
}

int64_t GdbLayer::RowCount() const {
    const auto reading = Reading();
    return m_layer->GetFeatureCount();
}

OGRFeatureUniquePtr GdbLayer::Fetch(ObjectId oid) {
    OGRFeatureUniquePtr feature(m_layer->GetFeature(oid));
    // GDAL 3.6 rounds towards 1970, and so reads every earlier time a second late, and the last second before 1970 as
    // 1970 itself: those are read from the stored table's file. Where that cannot be, an earlier time is taken a
    // second back, and the epoch is said to be uncertain.
    for (int i : feature ? DateFields(*feature->GetDefnRef()) : std::span<const int>()) {
        const auto early = EarlyDateOf(*feature, i);
        const bool epoch = !early && ReadsTheEpoch(*feature, i);
        if (!early && !epoch)
            continue;
        // What the file holds lies within the second that the driver rounded away, or it was not read right.
        const DateTime read = early.value_or(DateTime{});
        const auto stored = StoredDate(oid, feature->GetFieldDefnRef(i)->GetNameRef());
        if (stored && std::abs(stored->Microseconds() - read.Microseconds()) <= 1'000'000)
            SetDate(*feature, i, *stored);
        else if (early)
            SetDate(*feature, i, early->Plus(-1'000'000));
        else if (m_saidAtEpoch.insert(i).second)
            ReadNotices::PostToRun(Message{
                0, Format("The field {} of {} reads 1970-01-01 00:00:00 in row {}, as the format library reads a "
                          ".gdb's time of 1969-12-31 23:59:59 too: the time there may be that second before. Check it "
                          "with the program that wrote it, or keep such times in a .gpkg or a database.",
                          feature->GetFieldDefnRef(i)->GetNameRef(), m_shownPath, oid)});
    }
    return feature;
}

std::span<const int> GdbLayer::DateFields(const OGRFeatureDefn& definition) {
    if (m_dateFieldsOf != &definition || m_dateFieldCount != definition.GetFieldCount()) {
        m_dateFields.clear();
        for (int i = 0; i < definition.GetFieldCount(); ++i) {
            if (definition.GetFieldDefn(i)->GetType() == OFTDateTime)
                m_dateFields.push_back(i);
        }
        m_dateFieldsOf = &definition;
        m_dateFieldCount = definition.GetFieldCount();
    }
    return m_dateFields;
}

std::optional<DateTime> GdbLayer::StoredDate(ObjectId oid, StringView field) {
    // While the driver edits the table, what it has written may not be in the files yet: a row that it has not
    // written is in the table that the edit began from.
    if (!m_served && (m_editedFrom.empty() || IsRewritten(oid)))
        return std::nullopt;
    if (!m_storedDates)
        m_storedDates.emplace(GdbStoredDates::Of(m_served ? RowsFile() : m_editedFrom));
    return *m_storedDates ? (*m_storedDates)->Read(oid, field) : std::nullopt;
}

bool GdbLayer::IsRewritten(ObjectId oid) const {
    return oid < 0 || (static_cast<uint64_t>(oid) < m_rewritten.size() && m_rewritten[static_cast<size_t>(oid)]);
}

void GdbLayer::NoteRewritten(ObjectId oid, const OGRFeature& feature) {
    // Only the times of rows are read from the table that the edit began from.
    if (m_editedFrom.empty() || oid < 0 || DateFields(*feature.GetDefnRef()).empty())
        return;
    if (static_cast<uint64_t>(oid) >= m_rewritten.size())
        m_rewritten.resize(static_cast<size_t>(oid) + 1);
    m_rewritten[static_cast<size_t>(oid)] = true;
}

void GdbLayer::EditedFrom(const fs::path& rowsFile) {
    m_editedFrom = rowsFile;
    m_storedDates.reset();
}

bool GdbLayer::Read(ObjectId oid, const ScanRequest& request, Row& row) {
    const auto reading = Reading();
    const GdalWatch watch = Watch("read");
    m_layer->GetLayerDefn()->SetGeometryIgnored(!request.withShapes);
    const OGRFeatureUniquePtr feature = Fetch(oid);
    m_layer->GetLayerDefn()->SetGeometryIgnored(false);
    watch.Check();
    if (!feature)
        return false;
    m_converter.Read(*feature, oid, request, row);
    CleanCoordinates(row.shape);
    return true;
}

/// Decoding leaves noise in the last digits, so that 0.1 would come back as 0.0999999046.
void GdbLayer::CleanCoordinates(Geometry& shape) const {
    const auto clean = [](double& value, Grid grid) {
        if (const double steps = grid.origin * grid.scale; grid.scale >= 1 && steps == std::round(steps))
            value = std::round(value * grid.scale) / grid.scale + 0.0;
    };
    for (WKSPoint& point : shape.XY()) {
        clean(point.x, m_x);
        clean(point.y, m_y);
    }
    for (double& z : shape.Z())
        clean(z, m_z);
    for (double& m : shape.M()) {
        clean(m, m_m);
        m = m <= m_m.origin ? c_nan : m;
    }
}

/// An arc whose ends lie within a thousand steps of the grid, as one of 359.99999 degrees from a drawing does, as two
/// arcs of half its sweep each: its circle, which the three points give, would else move far as the grid moves its
/// ends, up to the radius itself. A whole circle, whose ends are one, keeps its form.
Geometry GdbLayer::SplitNearlyClosedArcs(const Geometry& shape) const {
    const double near = m_x.scale > 0 ? 1000 / m_x.scale : 0;
    const auto splits = [&](const Curve& curve) {
        const WKSPoint start = shape.XY()[curve.start], end = shape.XY()[curve.start + 1];
        const double chord = std::hypot(end.x - start.x, end.y - start.y);
        return chord > 0 && chord < near;
    };
    if (shape.Type() == GeometryType::Multipatch || !std::ranges::any_of(shape.Curves(), splits))
        return shape;
    Geometry split(shape.Type(), shape.HasZ(), shape.HasM());
    for (size_t path = 0; path < shape.PathCount(); ++path) {
        const PathRange range = shape.Path(path);
        split.BeginPath();
        split.AddVertex(shape.VertexAt(range.begin));
        for (size_t at = range.begin + 1; at < range.end; ++at) {
            const Vertex from = shape.VertexAt(at - 1), to = shape.VertexAt(at);
            const Curve* curve = shape.CurveAt(at - 1);
            if (!curve) {
                split.AddVertex(to);
                continue;
            }
            const std::optional<CircularArc> arc =
                splits(*curve) ? CircularArc::Through(from.XY(), curve->through, to.XY()) : std::nullopt;
            if (!arc) {
                split.AddArc(curve->through, to);
                continue;
            }
            const WKSPoint middle = arc->PointAt(0.5);
            split.AddArc(arc->PointAt(0.25), {middle.x, middle.y, (from.z + to.z) / 2, (from.m + to.m) / 2});
            split.AddArc(arc->PointAt(0.75), to);
        }
    }
    return split;
}

namespace {

/// A piece of a ring: from its vertex to the next piece's, through a point where it is an arc.
struct RingPiece {
    Vertex from;
    std::optional<WKSPoint> through;
};

std::vector<RingPiece> PiecesOf(const Geometry& shape, size_t path) {
    const PathRange range = shape.Path(path);
    std::vector<RingPiece> pieces;
    for (size_t at = range.begin; at + 1 < range.end; ++at) {
        const Curve* curve = shape.CurveAt(at);
        pieces.push_back({shape.VertexAt(at), curve ? std::optional(curve->through) : std::nullopt});
    }
    return pieces;
}

enum class Judged { Rightly, Wrongly, AtStart };

/// How GDAL's writing judges which way a ring of a polygon with arcs runs, which it turns by that judgement: by the
/// turn of its points (its vertices and the points that its arcs pass through) at the lowest of them, the rightmost
/// of such. Where that point begins the ring, it may judge wrongly.
Judged JudgeTurn(const std::vector<RingPiece>& pieces, bool clockwise) {
    std::vector<WKSPoint> points;
    for (const RingPiece& piece : pieces) {
        points.push_back(piece.from.XY());
        if (piece.through)
            points.push_back(*piece.through);
    }
    size_t lowest = 0;
    for (size_t i = 1; i < points.size(); ++i) {
        if (points[i].y < points[lowest].y || (points[i].y == points[lowest].y && points[i].x > points[lowest].x))
            lowest = i;
    }
    if (lowest == 0)
        return Judged::AtStart;
    const WKSPoint before = points[lowest - 1], at = points[lowest], after = points[(lowest + 1) % points.size()];
    const double turn = (at.x - before.x) * (after.y - at.y) - (at.y - before.y) * (after.x - at.x);
    return turn != 0 && (turn < 0) == clockwise ? Judged::Rightly : Judged::Wrongly;
}

}  // namespace

/// The rings of a polygon with arcs as GDAL's writing judges rightly which way they run, so that it keeps each hole
/// a hole: a ring that begins at its lowest point begins at its next vertex instead, and one whose points turn
/// otherwise there than the ring runs has its arcs halved until they turn with it.
Geometry GdbLayer::TurnableRings(const Geometry& shape) const {
    constexpr int c_halvings = 6;
    if (shape.Type() != GeometryType::Polygon || !shape.HasCurves())
        return shape;
    Geometry formed(shape.Type(), shape.HasZ(), shape.HasM());
    bool changed = false;
    for (size_t path = 0; path < shape.PathCount(); ++path) {
        std::vector<RingPiece> pieces = PiecesOf(shape, path);
        const double area = shape.RingArea(path);
        size_t turns = 0;
        bool formedAnew = false;
        for (int halvings = 0; !pieces.empty() && area != 0 && halvings < c_halvings;) {
            const Judged judged = JudgeTurn(pieces, area > 0);
            if (judged == Judged::Rightly)
                break;
            if (judged == Judged::AtStart && pieces.size() > 1 && turns++ < pieces.size()) {
                std::ranges::rotate(pieces, pieces.begin() + 1);
                formedAnew = true;
                continue;
            }
            if (std::ranges::none_of(pieces, [](const RingPiece& piece) { return piece.through.has_value(); }))
                break;
            std::vector<RingPiece> halved;
            for (size_t i = 0; i < pieces.size(); ++i) {
                const RingPiece& piece = pieces[i];
                const Vertex to = pieces[(i + 1) % pieces.size()].from;
                const std::optional<CircularArc> arc =
                    piece.through ? CircularArc::Through(piece.from.XY(), *piece.through, to.XY()) : std::nullopt;
                if (!arc) {
                    halved.push_back(piece);
                    continue;
                }
                const WKSPoint middle = OnGrid(arc->PointAt(0.5));
                halved.push_back({piece.from, OnGrid(arc->PointAt(0.25))});
                halved.push_back({{middle.x, middle.y, (piece.from.z + to.z) / 2, (piece.from.m + to.m) / 2},
                                  OnGrid(arc->PointAt(0.75))});
            }
            pieces = std::move(halved);
            formedAnew = true;
            ++halvings;
        }
        if (!formedAnew) {
            formed.AddPath(shape, path);
            continue;
        }
        changed = true;
        formed.BeginPath();
        formed.AddVertex(pieces.front().from);
        for (size_t i = 0; i < pieces.size(); ++i) {
            const Vertex to = pieces[(i + 1) % pieces.size()].from;
            if (pieces[i].through)
                formed.AddArc(*pieces[i].through, to);
            else
                formed.AddVertex(to);
        }
    }
    return changed ? formed : shape;
}

WKSPoint GdbLayer::OnGrid(WKSPoint point) const {
    // A value too far out to have a step of the grid stays as it is, to be refused by its own digits.
    const auto onGrid = [](double value, Grid grid) {
        const double steps = grid.scale > 0 ? std::round((value - grid.origin) * grid.scale) : c_nan;
        return std::isfinite(steps) ? steps / grid.scale + grid.origin : value;
    };
    return {onGrid(point.x, m_x), onGrid(point.y, m_y)};
}

/// The file's header keeps the extent of the shapes as they are handed over, so x and y are handed over as they are
/// stored, on the file's grid; every reader then finds each shape within that extent. GDAL refuses NaN, so an unknown M
/// is stored as the origin of its grid, and an unknown Z as 0.
/// The file keeps each coordinate as a whole number of steps from the origin of its axis, of 63 bits: below the origin,
/// or that far above it, there is none. Said in our words, with the row and what to do, before the driver refuses it.
void GdbLayer::CheckWithinGrid(const Geometry& stored, ObjectId oid) const {
    constexpr double c_steps = 9.0e18;
    const auto check = [&](std::span<const double> values, const Grid& grid, StringView axis) {
        // A coordinate that is no finite number has no place on any grid.
        const auto outside = std::ranges::find_if(values, [&](double value) {
            const double steps = (value - grid.origin) * grid.scale;
            return !std::isfinite(value) || (grid.scale > 0 && !(steps >= -0.5 && steps < c_steps));
        });
        if (outside == values.end())
            return;
        const String row = oid > 0 ? Format("The row {} of {}", oid, m_shownPath) : "A row added to " + m_shownPath;
        if (!std::isfinite(*outside) || grid.scale <= 0)
            throw Error(Format("{} has {} {}, which the file cannot keep, as it keeps each coordinate on a grid. "
                               "Repair or delete the shape of that row, or write it "
                               "to a .gpkg, which keeps any coordinate.",
                               row, axis, NumberText(*outside)));
        throw Error(Format("{} has {} {}, outside the grid on which the file keeps its coordinates, "
                           "which holds {} from {} to {}. Give the input the coordinate system that its coordinates "
                           "are in (Define Projection); or write the output into a feature dataset, or with an output "
                           "coordinate system, whose domain holds it; or write it to a .gpkg, which keeps any "
                           "coordinate.",
                           row, axis, NumberText(*outside), axis, NumberText(grid.origin),
                           NumberText(grid.origin + c_steps / grid.scale)));
    };
    std::vector<double> xs, ys;
    xs.reserve(stored.XY().size() + stored.Curves().size());
    ys.reserve(xs.capacity());
    for (const WKSPoint& point : stored.XY())
        xs.push_back(point.x), ys.push_back(point.y);
    for (const Curve& curve : stored.Curves())
        xs.push_back(curve.through.x), ys.push_back(curve.through.y);
    check(xs, m_x, "x");
    check(ys, m_y, "y");
    check(stored.Z(), m_z, "z");
    check(stored.M(), m_m, "m");
}

void GdbLayer::SetShape(const Geometry& shape, ObjectId oid, OGRFeature& feature, std::vector<uint8_t>& wkb) const {
    Geometry stored = SplitNearlyClosedArcs(shape);
    for (WKSPoint& point : stored.XY())
        point = OnGrid(point);
    for (Curve& curve : stored.Curves())
        curve.through = OnGrid(curve.through);
    stored = TurnableRings(stored);
    const auto isUnknown = [](double value) { return std::isnan(value); };
    std::ranges::replace_if(stored.Z(), isUnknown, 0.0);
    std::ranges::replace_if(stored.M(), isUnknown, m_m.origin);
    CheckWithinGrid(stored, oid);
    OgrRowConverter::WriteShape(stored, feature, wkb);
}

IdSet GdbLayer::IdsNear(const WKSEnvelope& extent) {
    const auto reading = Reading();
    const GdalWatch watch = Watch("read");
    const WKSEnvelope box = extent.Expanded(m_schema.geometry.spatialReference.XYTolerance());
    std::vector<ObjectId> ids;
    m_layer->SetSpatialFilterRect(box.xMin, box.yMin, box.xMax, box.yMax);
    for (const OGRFeatureUniquePtr& feature : *m_layer)
        ids.push_back(feature->GetFID());
    m_layer->SetSpatialFilter(nullptr);
    watch.Check();
    return IdSet(std::move(ids));
}

void GdbLayer::Fill(const Row& row, OGRFeature& feature, std::vector<uint8_t>& wkb) const {
    for (int field = 0; field < m_schema.fields.Count(); ++field) {
        if (OgrIndexOf(field) >= 0 && (m_schema.fields[field].editable || !row[field].IsNull())) {
            m_converter.WriteValue(row, field, feature);
            KeepWithinLastDate(row[field], feature, field - (m_schema.fields.Count() - feature.GetFieldCount()));
        }
    }
    if (m_schema.HasShapes())
        SetShape(row.shape, row.oid, feature, wkb);
}

ObjectId GdbLayer::Create(OGRFeature& feature, ObjectId oid) {
    feature.SetFID(oid);
    const GdalWatch watch = Watch("write to");
    watch.Check(m_writer.Create(feature));
    m_endId = std::max<ObjectId>(m_endId, feature.GetFID() + 1);
    return feature.GetFID();
}

ObjectId GdbLayer::Insert(const Row& row, bool keepId) {
    OGRFeature feature(m_layer->GetLayerDefn());
    std::vector<uint8_t> wkb;
    Fill(row, feature, wkb);
    return Create(feature, keepId ? row.oid : OGRNullFID);
}

std::vector<std::unique_ptr<OGRFeature>> GdbLayer::Fill(std::span<const Row> rows) const {
    constexpr size_t piece = 256;
    std::vector<std::unique_ptr<OGRFeature>> features(rows.size());
    // Every feature made or let go of counts itself in its definition, which the writing thread reads for every
    // feature that it writes; a definition of the batch's own, the same as the table's, keeps the threads that make
    // and let go of features from holding the writing thread up.
    const std::unique_ptr<OGRFeatureDefn, decltype([](OGRFeatureDefn* held) { held->Release(); })> definition(
        m_layer->GetLayerDefn()->Clone());
    definition->Reference();
    ParallelFor((rows.size() + piece - 1) / piece, [&](size_t i) {
        std::vector<uint8_t> wkb;
        for (size_t at = i * piece; at < std::min(rows.size(), (i + 1) * piece); ++at) {
            features[at] = std::make_unique<OGRFeature>(definition.get());
            Fill(rows[at], *features[at], wkb);
        }
    });
    return features;
}

void GdbLayer::InsertAll(std::span<const std::unique_ptr<OGRFeature>> features) {
    // The features were filled on other threads, and the driver reads each of their parts once, where each waited for
    // its bytes to come over. They are fetched ahead into this thread's cache: a feature, then the values that it
    // holds, then the texts and the shape that those point to.
    constexpr size_t featureAhead = 8, valuesAhead = 4, pointedAhead = 2;
    std::vector<int> texts;
    const OGRFeatureDefn& definition = *m_layer->GetLayerDefn();
    for (int field = 0; field < definition.GetFieldCount(); ++field) {
        if (definition.GetFieldDefn(field)->GetType() == OFTString)
            texts.push_back(field);
    }
    for (size_t at = 0; at < features.size(); ++at) {
        if (at + featureAhead < features.size()) {
            const char* const feature = reinterpret_cast<const char*>(features[at + featureAhead].get());
            __builtin_prefetch(feature);
            __builtin_prefetch(feature + 64);
        }
        if (at + valuesAhead < features.size())
            __builtin_prefetch(features[at + valuesAhead]->GetRawFieldRef(0));
        if (at + pointedAhead < features.size()) {
            OGRFeature& feature = *features[at + pointedAhead];
            for (const int field : texts) {
                const OGRField& value = *feature.GetRawFieldRef(field);
                if (!OGR_RawField_IsUnset(&value) && !OGR_RawField_IsNull(&value))
                    __builtin_prefetch(value.String);
            }
            __builtin_prefetch(feature.GetGeometryRef());
        }
        Create(*features[at], OGRNullFID);
    }
}

void GdbLayer::Update(const Row& row, std::span<const int> fields, bool withShape) {
    const GdalWatch watch = Watch("write to");
    const OGRFeatureUniquePtr feature = Fetch(row.oid);
    watch.Check();
    if (!feature)
        throw Error(Format("{} has no row with the id {}.", m_shownPath, row.oid));
    for (const int field : fields) {
        m_converter.WriteValue(row, field, *feature);
        KeepWithinLastDate(row[field], *feature, field - (m_schema.fields.Count() - feature->GetFieldCount()));
    }
    if (withShape) {
        std::vector<uint8_t> wkb;
        SetShape(row.shape, row.oid, *feature, wkb);
    }
    NoteRewritten(row.oid, *feature);
    watch.Check(m_layer->SetFeature(feature.get()));
}

int64_t GdbLayer::UpdateEach(const IdSet* ids, std::span<const int> reads, std::span<const int> writes,
                             const std::function<bool(Row&)>& compute, std::span<const std::pair<int, Variant>> same,
                             const std::function<void(const Row&)>& written) {
    ScanRequest request{.wantedFields = std::vector<bool>(m_schema.fields.size()), .withShapes = false};
    for (const int field : reads)
        request.wantedFields.at(static_cast<size_t>(field)) = true;
    std::vector<int> changedFields(writes.begin(), writes.end());
    for (const auto& [field, value] : same)
        changedFields.push_back(field);
    int64_t changed = 0;
    Row row;
    for (IdWalk walk(1, m_endId, ids); const std::optional<ObjectId> oid = walk.Next();) {
        // The whole feature, shape and all, as the driver writes it back whole.
        const GdalWatch watch = Watch("write to");
        const OGRFeatureUniquePtr feature = Fetch(*oid);
        watch.Check();
        if (!feature)
            continue;
        m_converter.Read(*feature, *oid, request, row);
        if (!compute(row))
            continue;
        for (const auto& [field, value] : same)
            row[field] = value;
        written(row);
        for (const int field : changedFields) {
            m_converter.WriteValue(row, field, *feature);
            KeepWithinLastDate(row[field], *feature, field - (m_schema.fields.Count() - feature->GetFieldCount()));
        }
        NoteRewritten(*oid, *feature);
        watch.Check(m_layer->SetFeature(feature.get()));
        ++changed;
    }
    return changed;
}

bool GdbLayer::Delete(ObjectId oid) {
    const GdalWatch watch = Watch("delete from");
    const OGRErr status = m_layer->DeleteFeature(oid);
    watch.Check(status == OGRERR_NONE || status == OGRERR_NON_EXISTING_FEATURE);
    return status == OGRERR_NONE;
}

/// When the driver rewrites a table it deletes the index files and leaves them listed, although ids and values stay.
void GdbLayer::KeepingIndexFiles(const std::function<void()>& rewrite) {
    const GdalWatch watch = Watch("write");
    watch.Check(m_layer->SyncToDisk());
    StringArray files = GdbTableFiles(m_gdb, m_item.number);
    std::erase_if(files, [](const String& file) { return !file.ends_with(".spx") && !file.ends_with(".atx"); });
    for (const String& file : files)
        LinkFile(m_gdb / file, m_gdb / ("kept-" + file));
    rewrite();
    for (const String& file : files) {
        if (!IsRegularFile(m_gdb / file))
            MoveFile(m_gdb / ("kept-" + file), m_gdb / file);
        RemoveFile(m_gdb / ("kept-" + file));
    }
}

void GdbLayer::AddField(const Field& field) {
    RequireAliasWritable(field, m_item.name);
    // The driver adds only nullable fields to a table that has rows; the notes keep the ban.
    const bool hasRows = m_endId > 1;
    OGRFieldDefn definition("", OFTString);
    DefineOgrField(AsStored(field), definition);
    definition.SetNullable(field.nullable || hasRows);
    KeepingIndexFiles([&] { Watch("add a field to").Check(m_layer->CreateField(&definition, false)); });
    m_schema.fields.push_back(field);

    Row row{.values = std::vector<Variant>(m_schema.fields.size())};
    const int added = m_schema.fields.Count() - 1;
    row[added] = field.EmptyValue();
    for (row.oid = 1; row.oid < m_endId && !row[added].IsNull(); ++row.oid) {
        if (Fetch(row.oid))
            Update(row, {&added, 1}, false);
    }
}

bool GdbLayer::AlterField(int field, const Field& definition) {
    RequireAliasWritable(definition, m_item.name);
    // The driver changes a field's definition in place.
    m_dateFieldsOf = nullptr;
    if (OgrIndexOf(field) >= 0) {
        const Field old = AsStored(m_schema.fields[field]), wanted = AsStored(definition);
        OGRFieldDefn stored(m_layer->GetLayerDefn()->GetFieldDefn(OgrIndexOf(field)));
        const bool isIndexed = std::ranges::any_of(
            m_indexes, [&](const TableIndex& i) { return FindNoCase(i.fields, old.name).has_value(); });
        if (old.type != wanted.type || old.length != wanted.length || (wanted.nullable && !stored.IsNullable()) ||
            (isIndexed && old.name != wanted.name))
            return false;
        stored.SetName(definition.name.c_str());
        stored.SetAlternativeName(definition.alias.c_str());
        const GdalWatch watch = Watch("change a field of");
        watch.Check(m_layer->AlterFieldDefn(OgrIndexOf(field), &stored, ALTER_NAME_FLAG));
    }
    m_schema.fields[field] = definition;
    return true;
}

std::vector<GdbLayer::DateCell> GdbLayer::DatesBefore1970() {
    std::vector<DateCell> cells;
    const GdalWatch watch = Watch("read");
    const bool hasDates = m_schema.fields.Find(FieldType::Date).has_value();
    for (ObjectId oid = 1; hasDates && oid < m_endId; ++oid) {
        const OGRFeatureUniquePtr feature = Fetch(oid);
        for (int i = 0; feature && i < feature->GetFieldCount(); ++i) {
            if (const auto date = EarlyDateOf(*feature, i))
                cells.push_back({oid, i, *date});
        }
    }
    watch.Check();
    return cells;
}

void GdbLayer::DeleteField(int field) {
    // The driver writes every row again as it has read it, which moves these dates by a second.
    const std::vector<DateCell> earlyDates = DatesBefore1970();
    const int deleted = OgrIndexOf(field);
    KeepingIndexFiles([&] { Watch("delete a field of").Check(m_layer->DeleteField(deleted)); });
    m_schema.fields.erase(m_schema.fields.begin() + field);
    // The driver's second deletion in a session, after the first was written out, can leave the other fields of a
    // table of one row empty or shifted, or the row unreadable: each deletion ends its session.
    Finish();
    Open(OgrAccess::Update);

    const GdalWatch watch = Watch("write to");
    for (const auto& [oid, index, date] : earlyDates) {
        if (index == deleted)
            continue;
        const OGRFeatureUniquePtr feature = Fetch(oid);
        watch.Check(feature != nullptr);
        SetDate(*feature, index - (index > deleted), date);
        watch.Check(m_layer->SetFeature(feature.get()));
    }
}

bool GdbLayer::CanHold(const TableIndex& index) const {
    if (index.unique || index.fields.size() != 1)
        return false;
    const auto isOnSameField = [&](const TableIndex& other) { return other.fields == index.fields; };
    const Field field = AsStored(m_schema.fields[*m_schema.fields.Find(index.fields[0])]);
    return field.IsAttribute() && field.type != FieldType::Blob && std::ranges::none_of(m_indexes, isOnSameField) &&
           index.name.size() <= c_maxIndexNameLength && IsAscii(index.name) && !index.name.empty() &&
           FieldChecker(DataFormat::Gdb).ValidFieldName(index.name) == index.name;
}

void GdbLayer::AddIndex(const TableIndex& index) {
    // The driver indexes the shapes of a table that it makes, and keeps the index up to date by itself.
    if (index.spatial) {
        m_spatialGrid = index.grid;
        for (TableIndex& own : m_indexes)
            own.grid = own.spatial ? m_spatialGrid : SpatialGrid{};
        return;
    }
    if (!CanHold(index))
        throw Error(
            Format("{} cannot have this index. In a .gdb it must be on one field that has none yet, must not be "
                   "unique, and needs a name of at most {} letters, digits and underscores. A .gpkg takes any index.",
                   m_shownPath, c_maxIndexNameLength),
            E_INVALIDARG);
    // The driver forgets the indexes that it has not yet looked at; planning a query makes it look.
    m_layer->SetAttributeFilter((QuoteIdentifier(index.fields[0]) + " IS NULL").c_str());
    m_layer->SetAttributeFilter(nullptr);
    RunOgrCommand(*m_dataset, Format("CREATE INDEX {} ON {}({})", index.name, m_item.name, index.fields[0]),
                  Watch("index"));
    m_indexes.push_back({.name = index.name, .fields = index.fields});
}

/// The spatial index is the table's .spx; the others are .atx files named after them.
void GdbLayer::DeleteIndex(StringView name) {
    const bool spatial = std::ranges::find(m_indexes, name, &TableIndex::name)->spatial;
    if (spatial)
        m_spatialGrid = {};
    Finish();
    RemoveFromGdbIndexList(m_gdb / m_item.File(".gdbindexes"), name);
    for (const String& file : GdbTableFiles(m_gdb, m_item.number)) {
        if (file == m_item.File(spatial ? String(".spx") : Format(".{}.atx", name)))
            RemoveFile(m_gdb / file);
    }
    Open(OgrAccess::Update);
    ReadIndexes();
}

void GdbLayer::SetSpatialReference(const SpatialReference& reference) {
    OGRGeomFieldDefn definition(m_layer->GetLayerDefn()->GetGeomFieldDefn(0));
    definition.SetSpatialRef(OgrSystemOf(reference).get());
    const GdalWatch watch = Watch("set the coordinate system of");
    watch.Check(m_layer->AlterGeomFieldDefn(0, &definition, ALTER_GEOM_FIELD_DEFN_SRS_FLAG));
    m_schema.geometry.spatialReference = reference;
}

void GdbLayer::RecalculateExtent() {
    RunOgrCommand(*m_dataset, "RECOMPUTE EXTENT ON " + m_item.name, Watch("measure"));
}

void GdbLayer::Compact() {
    KeepingIndexFiles([&] { RunOgrCommand(*m_dataset, "REPACK " + m_item.name, Watch("compact")); });
}

void GdbLayer::Finish() {
    const GdalWatch watch = Watch("write");
    watch.Check(m_layer->SyncToDisk());
    const int64_t rowCount = RowCount();
    m_layer = nullptr;
    CloseOgr(m_dataset, m_shownPath);
    // GDAL does not notice every failure to write, such as a disk that fills up at the very end.
    Open(OgrAccess::Read);
    watch.Check(RowCount() == rowCount);
}

}  // namespace kessaline
