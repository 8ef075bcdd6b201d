#include "host/data/cad/cad_workspace.h"

#include <cmath>
#include <mutex>
#include <numbers>

#include "host/data/cad/cad_import.h"
#include "host/data/cad/dgn_document.h"
#include "host/data/cad/dxf.h"
#include "host/data/cad/messages.h"
#include "host/data/cad/shown_text.h"
#include "host/data/files/file.h"
#include "host/data/gdal_formats.h"
#include "host/data/open_objects.h"
#include "host/data/read_ahead_cursor.h"
#include "host/data/read_notices.h"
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
    TxtMemoField,
    SpaceFactField,
    TxtGenTypeField,
    TxtBoxWdField,
    TxtWidthField,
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

/// What a drawing's classes are, known without reading its entities; how many rows each holds, once counted.
struct Contents {
    using Counts = std::array<int64_t, ClassCount>;

    FileStamp stamp;
    std::array<TableSchema, ClassCount> schemas;

    /// How many rows each class holds, once a walk has counted them: the first walk's count stands. A walk that
    /// reads ahead gives them on a thread of its own.
    std::optional<Counts> Counted() const {
        const std::lock_guard lock(m_mutex);
        return m_counts;
    }
    /// What the classes leave out of the drawing, known once a walk has gone through it: said by every read of a class
    /// that comes after, whichever run, thread or validation made that walk.
    std::optional<std::vector<Message>> LeftOut() const {
        const std::lock_guard lock(m_mutex);
        return m_counts ? std::optional(m_leftOut) : std::nullopt;
    }
    void Count(const Counts& counts, std::vector<Message> leftOut) {
        const std::lock_guard lock(m_mutex);
        if (!m_counts) {
            m_counts = counts;
            m_leftOut = std::move(leftOut);
        }
    }
    /// Posts what the classes leave out, where it is known.
    void PostLeftOut(ReadNotices* notices) const {
        if (const std::optional<std::vector<Message>> leftOut = LeftOut(); leftOut && notices)
            for (const Message& message : *leftOut)
                notices->Post(message);
    }

private:
    mutable std::mutex m_mutex;
    std::optional<Counts> m_counts;
    std::vector<Message> m_leftOut;
};

/// A row of a class, with its shape.
struct ClassRow {
    ClassIndex index;
    Row row;
};

Row MakeRow(const Document& document, const EntityValues& entity, bool annotation) {
    Row row;
    row.values.resize(annotation ? TxtWidthField + 1 : DocVerField + 1);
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

void Add(std::vector<ClassRow>& rows, ClassIndex index, Row row, Geometry shape) {
    row.shape = std::move(shape);
    rows.push_back({index, std::move(row)});
}

/// A text value as the field holds it: a number's own text, else the text cut to the field's length.
Variant TextOf(const Variant& value, size_t length) {
    return value.IsNull() ? Variant(String()) : Variant(Left(value.ToText(), length));
}

void AddAnnotation(std::vector<ClassRow>& rows, const Document& document, const EntityValues& values,
                   const CadFeatureValues& text, Geometry anchor) {
    Row row = MakeRow(document, values, true);
    // A text is given as it shows, as other readers give it: without the codes of its symbols, and of a multi-line
    // text's breaks, fonts and colours, which the drawing stores it with.
    const bool coded = !text[CadFeatureValues::TxtMemo].IsNull();
    const Variant whole =
        coded ? Variant(ShownEntityText(text[CadFeatureValues::TxtMemo].ToText(), values.entity, document.type))
              : text[CadFeatureValues::TxtMemo];
    const Variant single = coded ? Variant(String(Left(whole.Text(), 254))) : text[CadFeatureValues::TxtValue];
    row.values[TxtValueField] = TextOf(single.IsNull() || single.ToText().empty() ? whole : single, 255);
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
    // The whole text, which TxtValue holds the first 254 characters of.
    row.values[TxtMemoField] =
        whole.IsNull() || whole.ToText().empty() ? row.values[TxtValueField] : TextOf(whole, String::npos);
    // Of a multi-line text: its lines lie 5/3 of its height apart, times this.
    if (const std::optional<double> spacing = text[CadFeatureValues::SpaceFact].ToDouble(); spacing && *spacing > 0)
        row.values[SpaceFactField] = *spacing;
    // Of a single-line text, whether it reads backwards or upside down, as it lies seen from above; of one that runs
    // between two points, how far they lie apart.
    row.values[TxtGenTypeField] = TextOf(text[CadFeatureValues::TxtGenType], 32);
    if (const std::optional<int> horizontal = TextHorizontalMode(text[CadFeatureValues::TxtJust]);
        horizontal == 3 || horizontal == 5)
        if (const std::optional<double> width = text[CadFeatureValues::TxtBoxWd].ToDouble(); width && *width > 0)
            row.values[TxtBoxWdField] = *width;
    // Of a single-line text, how wide its letters are drawn, times their own width.
    if (const std::optional<double> factor = text[CadFeatureValues::TxtWidth].ToDouble();
        factor && *factor > 0 && !EqualsNoCase(values.entity, "MText") && !EqualsNoCase(document.type, "DGN"))
        row.values[TxtWidthField] = *factor;
    Add(rows, AnnotationClass, std::move(row), std::move(anchor));
}

/// A 3D face or mesh as a multipatch of its faces, a ring each.
Geometry AsMultiPatch(const Geometry& area) {
    Geometry patch(GeometryType::Multipatch, true);
    for (size_t path = 0; path < area.PathCount(); ++path) {
        patch.BeginPatch(PatchKind::OuterRing);
        for (size_t i = area.Path(path).begin; i < area.Path(path).end; ++i)
            patch.AddVertex(area.VertexAt(i));
    }
    return patch;
}

/// The rows that an entity gives, in the classes that hold its shapes. Only those of `wanted` are made whole; of the
/// other classes, rows without values stand for them.
void RowsOf(const Document& document, CadEntity& entity, std::optional<ClassIndex> wanted, std::vector<ClassRow>& rows,
            bool& withoutArea) {
    rows.clear();
    withoutArea = false;
    if (entity.IsIgnored())
        return;
    {
        EntityValues values{.entity = entity.GetTypeName(),
                            .handle = entity.GetHandle(),
                            .layer = entity.GetLayerName(),
                            .linetype = entity.GetLinetype(),
                            .refName = entity.GetRefName(),
                            .color = entity.GetColor(),
                            .lineWeight = entity.GetLineWeight(),
                            .thickness = entity.GetThickness()};
        Geometry point, line, area;
        const bool hasPoint = entity.GetGeometry(GeometryKind::Point, point, nullptr);
        // A line of no length is in no class, as Import CAD leaves it out of Line.
        const bool hasLine = entity.GetGeometry(GeometryKind::Line, line, nullptr) && !CadLineHasNoShape(line);
        const bool hasArea = entity.GetGeometry(GeometryKind::Area, area, nullptr);
        values.elevation = entity.GetElevation();
        const auto make = [&](ClassIndex index) {
            return !wanted || *wanted == index ? MakeRow(document, values, false) : Row();
        };
        if (CadFeatureValues text; entity.GetTextValues(text)) {
            if (hasPoint) {
                if (!wanted || *wanted == AnnotationClass)
                    AddAnnotation(rows, document, values, text, std::move(point));
                else
                    rows.push_back({AnnotationClass, Row()});
            }
            return;
        }
        if (entity.IsSurface()) {
            if (hasArea)
                Add(rows, MultiPatchClass, make(MultiPatchClass), AsMultiPatch(area));
            return;
        }
        // A reference of rows and columns is a point in each cell, as it places its block in each.
        if (std::vector<Geometry> cells = hasPoint ? entity.GetCellPoints() : std::vector<Geometry>{}; !cells.empty())
            for (Geometry& cell : cells)
                Add(rows, PointClass, make(PointClass), std::move(cell));
        else if (hasPoint)
            Add(rows, PointClass, make(PointClass), std::move(point));
        if (hasLine) {
            std::optional<Geometry> closed = hasArea ? std::nullopt : CloseCadPolyline(line, &withoutArea);
            Add(rows, PolylineClass, make(PolylineClass), std::move(line));
            if (closed)
                Add(rows, PolygonClass, make(PolygonClass), std::move(*closed));
        }
        if (hasArea)
            Add(rows, PolygonClass, make(PolygonClass), std::move(area));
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

/// The entities of a drawing as the rows of its classes, read one entity at a time.
class DrawingWalk {
public:
    explicit DrawingWalk(const String& path) : m_document{.name = fs::path(path).filename().string(), .path = path} {
        const String extension = ToLower(fs::path(path).extension().string());
        bool opened = false;
        if (extension == ".dgn") {
            m_drawing = std::make_unique<CadDocDGN>();
            m_document.type = "DGN";
            m_document.version = "V7";
            opened = m_drawing->Open(path.c_str(), true);
        } else {
            auto drawing = std::make_unique<CadDocDWG>();
            m_document.type = extension == ".dxf" ? "DXF" : "DWG";
            opened = drawing->OpenToRead(path.c_str());
            m_drawing = std::move(drawing);
        }
        if (!opened)
            throw Error(msg::DatasetNotFound(path));
        if (m_document.type != "DGN")
            m_document.version = m_drawing->GetVersion();
    }

    /// The rows of the next entity that gives any, of `wanted` whole; false at the end.
    bool Next(std::optional<ClassIndex> wanted, std::vector<ClassRow>& rows) {
        do {
            if (!(m_started ? m_drawing->NextEntity(m_entity) : m_drawing->FirstEntity(m_entity)))
                return false;
            m_started = true;
            bool withoutArea = false;
            RowsOf(m_document, *m_entity, wanted, rows, withoutArea);
            if (rows.empty() && !m_entity->IsIgnored() && !m_entity->IsTextNode())
                ++m_shapeless[m_entity->GetTypeName()];
            if (withoutArea)
                ++m_withoutArea[m_entity->GetTypeName()];
            // What a block holds is no row of any class; only its reference is, as a point.
            if (std::unique_ptr<CadEntity> content;
                m_entity->IsBlockReference() && m_entity->GetFirstBlockEntity(content, nullptr))
                ++m_blockReferences;
            m_dimensions.Note(*m_entity, !rows.empty());
        } while (rows.empty());
        return true;
    }

    /// Once the walk has ended: which entities of the drawing no class holds, those of kinds that are not read and
    /// those that give no shape, as Import CAD says of them; the closed lines that give no polygon; and how many block
    /// references and dimensions stand as points for what no class holds.
    std::vector<Message> LeftOut() const {
        std::vector<Message> leftOut;
        if (const auto [count, kinds] = CountedKinds(m_drawing->UnreadEntities()); !kinds.empty())
            leftOut.push_back(msg::CadEntitiesNotRead(count, m_document.path, kinds));
        if (const auto [count, kinds] = CountedKinds(m_drawing->PaperSpaceEntities()); !kinds.empty())
            leftOut.push_back(msg::CadPaperSpaceNotRead(count, m_document.path, kinds));
        if (const auto [count, kinds] = CountedKinds(m_shapeless); !kinds.empty())
            leftOut.push_back(msg::CadEntitiesInNoClass(count, m_document.path, kinds));
        if (const auto [count, kinds] = CountedKinds(m_withoutArea); !kinds.empty())
            leftOut.push_back(msg::CadClosedLinesWithoutArea(count, m_document.path, kinds));
        if (m_blockReferences > 0)
            leftOut.push_back(msg::CadBlockContentsInNoClass(m_blockReferences, m_document.path));
        for (Message& said : m_dimensions.Said(m_document.path))
            leftOut.push_back(std::move(said));
        return leftOut;
    }

private:
    Document m_document;
    std::unique_ptr<CadDoc> m_drawing;
    std::unique_ptr<CadEntity> m_entity;
    bool m_started = false;
    std::map<String, size_t> m_shapeless, m_withoutArea;
    size_t m_blockReferences = 0;
    DimensionPoints m_dimensions;
};

/// The schemas of a drawing's classes, in its coordinate system.
std::shared_ptr<Contents> DescribeDrawing(const String& path) {
    if (!fs::exists(path.c_str()))
        throw Error(msg::DatasetNotFound(path));
    if (const String extension = ToLower(fs::path(path).extension().string());
        extension == ".dwg" || extension == ".dwt")
        throw Error(msg::DwgNotRead(path));
    auto contents = std::make_shared<Contents>();
    contents->stamp = FileStamp::Of(path.c_str());
    const SpatialReference reference = DrawingReference(path.c_str());
    for (int index = 0; index < ClassCount; ++index) {
        TableSchema& schema = contents->schemas[index];
        schema.fields = {Field{.name = "FID", .type = FieldType::Oid, .nullable = false, .editable = false},
                         Field{.name = "Shape", .type = FieldType::Geometry}};
        for (Field& field : CadClassFields(index == AnnotationClass))
            schema.fields.push_back(std::move(field));
        schema.geometry = {.type = c_classTypes[index], .hasZ = true, .spatialReference = reference};
        // The texts of a drawing are annotation of their own kind, which Import CAD Annotation takes.
        if (index == AnnotationClass)
            schema.featureType = FeatureType::CoverageAnnotation;
    }
    return contents;
}

/// The rows of one class of a drawing, numbered from 1 in the order of their entities, read as they are asked for.
class DrawingCursor final : public Cursor {
public:
    DrawingCursor(const String& path, ClassIndex index, const ScanRequest& request, std::shared_ptr<Contents> contents)
        : m_walk(path),
          m_index(index),
          m_request(request),
          m_contents(std::move(contents)),
          m_notices(ReadNotices::Current()) {}
    /// A read that stops before the drawing's end says what the classes leave out all the same, where an earlier walk
    /// has found it: what the rest of the drawing holds is not read only to tell it.
    ~DrawingCursor() override {
        if (!m_ended)
            m_contents->PostLeftOut(m_notices.get());
    }

    bool Next(Row& row) override {
        while (true) {
            while (m_next < m_rows.size()) {
                ClassRow& found = m_rows[m_next++];
                if (found.index != m_index)
                    continue;
                const int64_t oid = ++m_oid;
                if (m_request.ids && !m_request.ids->Contains(oid))
                    continue;
                row = std::move(found.row);
                row.oid = oid;
                row.values[OidField] = oid;
                if (!m_request.withShapes)
                    row.shape = Geometry();
                return true;
            }
            m_next = 0;
            if (!m_walk.Next(m_index, m_rows)) {
                // Every entity has gone by: how many rows each class holds is known without a walk of its own.
                if (!m_ended) {
                    m_contents->Count(m_counts, m_walk.LeftOut());
                    m_contents->PostLeftOut(m_notices.get());
                    m_ended = true;
                }
                return false;
            }
            for (const ClassRow& found : m_rows)
                ++m_counts[found.index];
        }
    }

private:
    DrawingWalk m_walk;
    ClassIndex m_index;
    const ScanRequest& m_request;
    std::shared_ptr<Contents> m_contents;
    /// Those of the run that reads the class, which hear what the drawing's classes leave out.
    std::shared_ptr<ReadNotices> m_notices;
    std::array<int64_t, ClassCount> m_counts{};
    std::vector<ClassRow> m_rows;
    size_t m_next = 0;
    int64_t m_oid = 0;
    bool m_ended = false;
};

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
    // The OBJECTS section comes last: its groups are gone through from where the file's bytes show that it begins.
    ForEachDxfGroup(
        path,
        [&](int code, StringView raw) {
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
        },
        true);
    return kept;
}

/// The coordinate system of a drawing, read from it or beside it.
SpatialReference FindDrawingReference(const fs::path& path) {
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

}  // namespace

SpatialReference DrawingReference(const fs::path& path) {
    // Asked for again and again while a tool is validated and run: found once for each state of the file.
    static FileSurveyCache<SpatialReference> found;
    return found.Get(FileStamp::Of(path), [&] { return FindDrawingReference(path); });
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

    /// The drawing as it is now: described again when another program has changed it.
    std::shared_ptr<Contents> Current() {
        if (!m_contents || FileStamp::Of(m_path.c_str()) != m_contents->stamp)
            m_contents = DescribeDrawing(m_path);
        return m_contents;
    }

    /// How many rows each class holds, counted in one walk through the drawing.
    Contents::Counts Counts() {
        const std::shared_ptr<Contents> contents = Current();
        if (!contents->Counted()) {
            Contents::Counts counts{};
            DrawingWalk walk(m_path);
            std::vector<ClassRow> rows;
            // No class is wanted whole: only their number is.
            while (walk.Next(ClassCount, rows))
                for (const ClassRow& row : rows)
                    ++counts[row.index];
            contents->Count(counts, walk.LeftOut());
        }
        // A count known from an earlier walk is a read of the drawing too.
        contents->PostLeftOut(ReadNotices::Current().get());
        return *contents->Counted();
    }

private:
    static int IndexOf(StringView name) {
        for (int index = 0; index < ClassCount; ++index)
            if (EqualsNoCase(c_cadClassNames[index], name))
                return index;
        return -1;
    }

    String m_path;
    std::shared_ptr<Contents> m_contents;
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
    // The drawing is read and its rows made on a thread of their own, while the caller takes the rows before.
    return std::make_unique<ReadAheadCursor>(std::make_unique<DrawingCursor>(
        m_workspace->Path(), static_cast<ClassIndex>(m_index), request, m_workspace->Current()));
}

std::optional<int64_t> CadTable::StoredRowCount() const {
    return m_workspace->Counts()[m_index];
}

bool IsDrawing(const String& path, StringView extension) {
    if (extension != "dxf" && extension != "dwg" && extension != "dgn")
        return false;
    std::error_code ignored;
    return !fs::is_directory(path, ignored);
}

}  // namespace

std::optional<size_t> FirstClassWithRows(const String& path) {
    DrawingWalk walk(path);
    std::vector<ClassRow> rows;
    if (!walk.Next(ClassCount, rows))
        return std::nullopt;
    return static_cast<size_t>(rows.front().index);
}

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
              Field{.name = "VertAlign", .type = Text, .length = 32}, Field{.name = "TxtAttach", .type = SmallInteger},
              Field{.name = "TxtMemo", .type = Text}, Field{.name = "SpaceFact", .type = Double},
              Field{.name = "TxtGenType", .type = Text, .length = 32}, Field{.name = "TxtBoxWd", .type = Double},
              Field{.name = "TxtWidth", .type = Double}})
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
