#include "host/data/cad/cad_workspace.h"

#include <cmath>
#include <numbers>

#include "host/data/cad/cad_import.h"
#include "host/data/cad/dgn_document.h"
#include "host/data/cad/dxf.h"
#include "host/data/files/file.h"
#include "host/data/gdal_formats.h"
#include "host/data/held_rows_cursor.h"
#include "host/data/open_objects.h"
#include "platform/directories.h"
#include "platform/messages.h"

namespace kessaline::cad {
namespace {

namespace fs = std::filesystem;

enum ClassIndex { PointClass, PolylineClass, PolygonClass, AnnotationClass, MultiPatchClass, ClassCount };

enum FieldIndex {
    OidField,
    ShapeField,
    EntityField,
    HandleField,
    LayerField,
    ColorField,
    LinetypeField,
    LineWtField,
    ElevationField,
    ThicknessField,
    RefNameField,
    DocNameField,
    DocPathField,
    DocTypeField,
    DocVerField,
    TxtValueField,
    TxtHtField,
    TxtRotateField,
    TxtFontField,
    TxtStyleField,
    TxtJustField,
    VertAlignField,
    TxtAttachField,
};

constexpr GeometryType c_classTypes[] = {GeometryType::Point, GeometryType::Polyline, GeometryType::Polygon,
                                         GeometryType::Point, GeometryType::Multipatch};

/// What the drawing says of one entity, in every class that holds one of its shapes.
struct EntityValues {
    String entity, handle, layer, linetype, refName;
    int16_t color = 0, lineWeight = 0;
    double elevation = 0, thickness = 0;
};

struct Document {
    String name, path, type, version;
};

struct Contents {
    FileStamp stamp;
    SpatialReference reference;
    std::array<std::vector<Row>, ClassCount> rows;
    std::array<TableSchema, ClassCount> schemas;
};

Row MakeRow(const Document& document, const EntityValues& entity, bool annotation) {
    Row row;
    row.values.resize(annotation ? TxtAttachField + 1 : DocVerField + 1);
    row.values[EntityField] = Left(entity.entity, 32);
    row.values[HandleField] = Left(entity.handle, 16);
    row.values[LayerField] = Left(entity.layer, 255);
    row.values[ColorField] = entity.color;
    row.values[LinetypeField] = Left(entity.linetype, 255);
    row.values[LineWtField] = entity.lineWeight;
    row.values[ElevationField] = entity.elevation;
    row.values[ThicknessField] = entity.thickness;
    row.values[RefNameField] = Left(entity.refName, 255);
    row.values[DocNameField] = Left(document.name, 255);
    row.values[DocPathField] = Left(document.path, 1025);
    row.values[DocTypeField] = document.type;
    row.values[DocVerField] = Left(document.version, 16);
    return row;
}

void Add(Contents& contents, ClassIndex index, Row row, Geometry shape) {
    std::vector<Row>& rows = contents.rows[index];
    row.oid = std::ssize(rows) + 1;
    row.values[OidField] = row.oid;
    row.shape = std::move(shape);
    rows.push_back(std::move(row));
}

/// A text value as the field holds it: a number's own text, else the text cut to the field's length.
Variant TextOf(const Variant& value, size_t length) {
    return value.IsNull() ? Variant(String()) : Variant(Left(value.ToText(), length));
}

void AddAnnotation(Contents& contents, const Document& document, const EntityValues& values, CadEntity& entity,
                   Geometry anchor) {
    CadFeatureValues text;
    entity.GetTextValues(text);
    Row row = MakeRow(document, values, true);
    const Variant& single = text[CadFeatureValues::TxtValue];
    row.values[TxtValueField] =
        TextOf(single.IsNull() || single.ToText().empty() ? text[CadFeatureValues::TxtMemo] : single, 255);
    row.values[TxtHtField] = text[CadFeatureValues::TxtHt].IsNull() ? Variant() : text[CadFeatureValues::TxtHt];
    row.values[TxtRotateField] =
        text[CadFeatureValues::TxtRotate].IsNull() ? Variant() : text[CadFeatureValues::TxtRotate];
    row.values[TxtFontField] = TextOf(text[CadFeatureValues::TxtFont], 255);
    row.values[TxtStyleField] = TextOf(text[CadFeatureValues::TxtStyle], 255);
    row.values[TxtJustField] = TextOf(text[CadFeatureValues::TxtJust], 32);
    row.values[VertAlignField] = TextOf(text[CadFeatureValues::VertAlign], 32);
    // Where a multi-line text hangs from its point, 1 to 9; none for other texts.
    if (const std::optional<int64_t> attach = text[CadFeatureValues::TxtAttach].ToInteger())
        row.values[TxtAttachField] = static_cast<int16_t>(*attach);
    Add(contents, AnnotationClass, std::move(row), std::move(anchor));
}

/// A 3D face or mesh as a multipatch of the rings that its outline gives.
Geometry AsMultiPatch(const Geometry& area) {
    Geometry patch(GeometryType::Multipatch, true);
    for (size_t path = 0; path < area.PathCount(); ++path) {
        patch.BeginPatch(path == 0 ? PatchKind::OuterRing : PatchKind::InnerRing);
        for (size_t i = area.Path(path).begin; i < area.Path(path).end; ++i)
            patch.AddVertex(area.VertexAt(i));
    }
    return patch;
}

void ReadEntities(Contents& contents, const Document& document, CadDoc& drawing) {
    std::unique_ptr<CadEntity> entity;
    for (bool more = drawing.FirstEntity(entity); more; more = drawing.NextEntity(entity)) {
        if (entity->IsIgnored())
            continue;
        EntityValues values{.entity = entity->GetTypeName(),
                            .handle = entity->GetHandle(),
                            .layer = entity->GetLayerName(),
                            .linetype = entity->GetLinetype(),
                            .refName = entity->GetRefName(),
                            .color = entity->GetColor(),
                            .lineWeight = entity->GetLineWeight(),
                            .thickness = entity->GetThickness()};
        const int type = entity->GetCadType();
        Geometry point, line, area;
        const bool hasPoint = entity->GetGeometry(GeometryKind::Point, point, nullptr);
        const bool hasLine = entity->GetGeometry(GeometryKind::Line, line, nullptr);
        const bool hasArea = entity->GetGeometry(GeometryKind::Area, area, nullptr);
        values.elevation = entity->GetElevation();
        if (CadFeatureValues text; entity->GetTextValues(text)) {
            if (hasPoint)
                AddAnnotation(contents, document, values, *entity, std::move(point));
            continue;
        }
        if (type == c_face) {
            if (hasArea)
                Add(contents, MultiPatchClass, MakeRow(document, values, false), AsMultiPatch(area));
            continue;
        }
        if (hasPoint)
            Add(contents, PointClass, MakeRow(document, values, false), std::move(point));
        if (hasLine) {
            std::optional<Geometry> closed = hasArea ? std::nullopt : CloseCadPolyline(line);
            Add(contents, PolylineClass, MakeRow(document, values, false), std::move(line));
            if (closed)
                Add(contents, PolygonClass, MakeRow(document, values, false), std::move(*closed));
        }
        if (hasArea)
            Add(contents, PolygonClass, MakeRow(document, values, false), std::move(area));
    }
}

/// The drawing's own "KAVO_PRJ", else the .prj of its name, else "KAVO_CAD.prj" beside it.
SpatialReference ReferenceOf(const fs::path& path, const Drawing* drawing) {
    if (drawing)
        if (const Object* entry = drawing->Entry(drawing->namedObjects, "KAVO_PRJ"))
            if (const auto* record = std::get_if<Xrecord>(&entry->data))
                for (const TaggedValue& value : record->values)
                    if (const auto* text = std::get_if<String>(&value.value); text && value.code == 1)
                        return SpatialReference::Parse(*text);
    for (const fs::path& prj : {fs::path(path).replace_extension(".prj"), fs::path(path).replace_extension(".PRJ"),
                                path.parent_path() / "KAVO_CAD.prj", path.parent_path() / "KAVO_CAD.PRJ"})
        if (IsRegularFile(prj))
            return SpatialReference::Parse(ReadFile(prj));
    return {};
}

std::shared_ptr<Contents> ReadDrawing(const String& path) {
    auto contents = std::make_shared<Contents>();
    contents->stamp = FileStamp::Of(path.c_str());
    Document document{.name = fs::path(path).filename().string(), .path = path};
    const String extension = ToLower(fs::path(path).extension().string());
    if (extension == ".dgn") {
        CadDocDGN design;
        if (!design.Open(path.c_str(), true))
            throw Error(msg::DatasetNotFound(path));
        contents->reference = ReferenceOf(path.c_str(), nullptr);
        document.type = "DGN";
        document.version = "V7";
        ReadEntities(*contents, document, design);
    } else {
        CadDocDWG drawing;
        if (!drawing.Open(path.c_str(), true))
            throw Error(msg::DatasetNotFound(path));
        contents->reference = ReferenceOf(path.c_str(), drawing.GetDrawing());
        document.type = extension == ".dxf" ? "DXF" : "DWG";
        document.version = drawing.GetVersion();
        ReadEntities(*contents, document, drawing);
    }
    for (int index = 0; index < ClassCount; ++index) {
        TableSchema& schema = contents->schemas[index];
        schema.fields = {Field{.name = "FID", .type = FieldType::Oid, .nullable = false, .editable = false},
                         Field{.name = "Shape", .type = FieldType::Geometry}};
        for (Field& field : CadClassFields(index == AnnotationClass))
            schema.fields.push_back(std::move(field));
        schema.geometry = {.type = c_classTypes[index], .hasZ = true, .spatialReference = contents->reference};
        // The texts of a drawing are annotation of their own kind, which Import CAD Annotation takes.
        if (index == AnnotationClass)
            schema.featureType = FeatureType::CoverageAnnotation;
    }
    return contents;
}

}  // namespace

namespace {

enum class Kept { None, Found, Unclear };

/// The text of the "KAVO_PRJ" record of a DXF, found by going through its groups without keeping them: the entry
/// of that name in the named-object dictionary, which is the first object of the OBJECTS section, then the record
/// of its handle and that record's first group 1. Unclear where it is not so plain (an entry named twice, a record
/// before its entry, a text beyond ASCII that the drawing's code page would have to decode), so that the caller
/// reads the whole drawing.
Kept KavoProjectionText(const fs::path& path, String& text) {
    enum class Stage { Sections, FirstObject, NamedObjects, Records } stage = Stage::Sections;
    bool sectionStart = false, named = false, inRecord = false;
    int entries = 0;
    String handle;
    Kept kept = Kept::None;
    ForEachDxfGroup(path, [&](int code, StringView raw) {
        const StringView value = Trim(raw);
        switch (stage) {
            case Stage::Sections:
                if (code == 2 && sectionStart && value == "OBJECTS")
                    stage = Stage::FirstObject;
                sectionStart = code == 0 && value == "SECTION";
                return true;
            case Stage::FirstObject:
                if (code == 999)
                    return true;
                kept = code == 0 && value == "DICTIONARY" ? Kept::None : Kept::Unclear;
                stage = Stage::NamedObjects;
                return kept == Kept::None;
            case Stage::NamedObjects:
                if (code == 3) {
                    named = value == "KAVO_PRJ";
                    entries += named;
                } else if (code == 350 && named) {
                    handle = String(value);
                    named = false;
                } else if (code == 0) {
                    kept = entries == 0 ? Kept::None : Kept::Unclear;
                    stage = Stage::Records;
                    return entries == 1 && !handle.empty();
                }
                return true;
            case Stage::Records:
                if (code == 0) {
                    inRecord = false;
                } else if (code == 5) {
                    inRecord = EqualsNoCase(value, handle);
                } else if (code == 1 && inRecord) {
                    if (std::ranges::all_of(value, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
                        text = String(value);
                        kept = Kept::Found;
                    }
                    return false;
                }
                return true;
        }
        return false;
    });
    return kept;
}

}  // namespace

SpatialReference DrawingReference(const fs::path& path) {
    const String extension = ToLower(path.extension().string());
    // A drawing that keeps a system of its own names the record that holds it; one that does not is not read.
    if (extension == ".dxf") {
        String text;
        const Kept kept = KavoProjectionText(path, text);
        if (kept == Kept::Found)
            return SpatialReference::Parse(text);
        if (kept == Kept::Unclear) {
            CadDocDWG drawing;
            if (drawing.Open(path, true))
                return ReferenceOf(path, drawing.GetDrawing());
        }
    }
    return ReferenceOf(path, nullptr);
}

namespace {

class CadWorkspace;

class CadTable final : public Table {
public:
    CadTable(std::shared_ptr<CadWorkspace> workspace, int index);

    String Name() const override { return String(c_cadClassNames[m_index]); }
    String Path() const override;
    WorkspacePtr GetWorkspace() const override;
    const TableSchema& Schema() const override;
    DataFormat Format() const override { return DataFormat::Cad; }
    Message NotEditableMessage() const override { return msg::NotEditable(Path()); }

private:
    CursorPtr Scan(const ScanRequest& request) const override;
    std::optional<int64_t> StoredRowCount() const override;

    std::shared_ptr<CadWorkspace> m_workspace;
    int m_index;
};

class CadWorkspace final : public Workspace {
public:
    /// The drawing is read when a class is first opened, so that naming it costs nothing.
    explicit CadWorkspace(const String& path) : m_path(path) {}

    String Path() const override { return m_path; }
    DataFormat Format() const override { return DataFormat::Cad; }
    bool IsWritable() const override { return false; }

    std::vector<DatasetEntry> List() override {
        std::vector<DatasetEntry> entries;
        for (const StringView name : c_cadClassNames)
            entries.push_back({String(name), &DatasetKind::FeatureClass});
        return entries;
    }

    std::optional<DatasetEntry> Find(StringView name) override {
        const int index = IndexOf(name);
        return index < 0 ? std::nullopt
                         : std::optional(DatasetEntry{String(c_cadClassNames[index]), &DatasetKind::FeatureClass});
    }

    TablePtr OpenTable(StringView name) override {
        const int index = IndexOf(name);
        if (index < 0)
            throw Error(msg::DatasetNotFound(kessaline::Format("{}/{}", m_path, name)));
        return m_tables.Get(String(c_cadClassNames[index]), [&] {
            return std::make_shared<CadTable>(std::static_pointer_cast<CadWorkspace>(shared_from_this()), index);
        });
    }

    std::unique_ptr<StagedTable> Stage(StringView, const TableSchema&, std::span<const TableIndex>) override {
        throw Error(msg::NotEditable(m_path));
    }
    void Delete(StringView) override { throw Error(msg::NotEditable(m_path)); }
    void Rename(StringView, StringView) override { throw Error(msg::NotEditable(m_path)); }

    /// The drawing as it is now: read again when another program has changed it.
    std::shared_ptr<const Contents> Current() {
        if (!m_contents || FileStamp::Of(m_path.c_str()) != m_contents->stamp)
            m_contents = ReadDrawing(m_path);
        return m_contents;
    }

private:
    static int IndexOf(StringView name) {
        for (int index = 0; index < ClassCount; ++index)
            if (EqualsNoCase(c_cadClassNames[index], name))
                return index;
        return -1;
    }

    String m_path;
    std::shared_ptr<const Contents> m_contents;
    OpenObjects<CadTable> m_tables;
};

CadTable::CadTable(std::shared_ptr<CadWorkspace> workspace, int index)
    : m_workspace(std::move(workspace)), m_index(index) {}

String CadTable::Path() const {
    return m_workspace->Path() + '/' + Name();
}

WorkspacePtr CadTable::GetWorkspace() const {
    return m_workspace;
}

const TableSchema& CadTable::Schema() const {
    return m_workspace->Current()->schemas[m_index];
}

CursorPtr CadTable::Scan(const ScanRequest& request) const {
    std::shared_ptr<const Contents> contents = m_workspace->Current();
    const std::vector<Row>& rows = contents->rows[m_index];
    return std::make_unique<HeldRowsCursor>(std::move(contents), rows, request);
}

std::optional<int64_t> CadTable::StoredRowCount() const {
    return std::ssize(m_workspace->Current()->rows[m_index]);
}

bool IsDrawing(const String& path, StringView extension) {
    if (extension != "dxf" && extension != "dwg" && extension != "dgn")
        return false;
    std::error_code ignored;
    return !fs::is_directory(path, ignored);
}

}  // namespace

Fields CadClassFields(bool annotation) {
    using enum FieldType;
    Fields fields = {
        Field{.name = "Entity", .type = Text, .length = 32},
        Field{.name = "Handle", .type = Text, .length = 16},
        Field{.name = "Layer", .type = Text, .length = 255},
        Field{.name = "Color", .type = SmallInteger},
        Field{.name = "Linetype", .type = Text, .length = 255},
        Field{.name = "LineWt", .type = SmallInteger},
        Field{.name = "Elevation", .type = Double},
        Field{.name = "Thickness", .type = Double},
        Field{.name = "RefName", .type = Text, .length = 255},
        Field{.name = "DocName", .type = Text, .length = 255},
        Field{.name = "DocPath", .type = Text, .length = 1025},
        Field{.name = "DocType", .type = Text, .length = 255},
        Field{.name = "DocVer", .type = Text, .length = 16},
    };
    if (annotation) {
        for (Field field :
             {Field{.name = "TxtValue", .type = Text, .length = 255}, Field{.name = "TxtHt", .type = Double},
              Field{.name = "TxtRotate", .type = Double}, Field{.name = "TxtFont", .type = Text, .length = 255},
              Field{.name = "TxtStyle", .type = Text, .length = 255},
              Field{.name = "TxtJust", .type = Text, .length = 32},
              Field{.name = "VertAlign", .type = Text, .length = 32}, Field{.name = "TxtAttach", .type = SmallInteger}})
            fields.push_back(std::move(field));
    }
    return fields;
}

}  // namespace kessaline::cad

namespace kessaline {

WorkspaceFactory CadWorkspaceFactory() {
    return {.format = DataFormat::Cad, .isContainer = cad::IsDrawing, .open = [](const String& path) -> WorkspacePtr {
                return OnFailure(msg::CannotOpen(path), [&] { return std::make_shared<cad::CadWorkspace>(path); });
            }};
}

}  // namespace kessaline
