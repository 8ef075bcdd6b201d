/*
 * Opens DXF drawings, whole in memory or as a stream that is walked entity by entity, and creates
 * and saves drawings as DXF; a .dwg or .dwt is refused with an error. Whether m_stream is set
 * decides the mode: a streamed document can be walked and measured but not saved. A walk is
 * FirstEntity, then NextEntity until it returns false. A new drawing goes from CreateNew through
 * CreateEntity to SaveAs, and WriteAsItGoes in between sends finished entities to the file early.
 * Extents come from the shapes or, for a stream opened as stated, from the header.
 */
#include "host/data/cad/cad_document.h"

#include <cmath>

#include "host/data/cad/dxf.h"
#include "host/data/cad/messages.h"
#include "host/data/files/file.h"
#include "platform/error.h"
#include "platform/results_ahead.h"

namespace kessaline::cad {

namespace {

// Red, green and blue by colour index. ColorOfIndex checks the range before it reads a row, and
// AddLayer searches rows 1 to 255 for the nearest colour, so the place of a row is its meaning and
// rows must not be sorted or dropped.
constexpr uint8_t c_palette[256][3] = {
    {0, 0, 0},       {255, 0, 0},     {255, 255, 0},   {0, 255, 0},     {0, 255, 255}, {0, 0, 255},
    {255, 0, 255},   {0, 0, 0},       {117, 117, 102}, {186, 186, 179}, {255, 0, 0},   {255, 127, 127},
    {255, 127, 127}, {166, 81, 76},   {127, 0, 0},     {127, 63, 51},   {74, 0, 0},    {74, 35, 25},
    {35, 0, 0},      {35, 17, 0},     {255, 63, 0},    {255, 158, 127}, {166, 40, 0},  {166, 102, 76},
    {127, 30, 0},    {127, 79, 51},   {74, 17, 0},     {74, 46, 25},    {35, 7, 0},    {35, 23, 0},
    {255, 127, 0},   {255, 191, 127}, {166, 81, 0},    {166, 122, 76},  {127, 63, 0},  {127, 94, 51},
    {74, 35, 0},     {74, 56, 25},    {35, 17, 0},     {35, 28, 0},     {255, 191, 0}, {255, 222, 127},
    {166, 122, 0},   {166, 143, 76},  {127, 94, 0},    {151, 110, 51},  {74, 56, 0},   {74, 66, 25},
    {35, 28, 0},     {35, 33, 0},     {255, 255, 0},   {255, 255, 127}, {166, 166, 0}, {166, 166, 76},
    {127, 127, 0},   {127, 127, 51},  {74, 74, 0},     {74, 74, 25},    {35, 35, 0},   {35, 35, 0},
    {191, 255, 0},   {222, 255, 127}, {122, 166, 0},   {143, 166, 76},  {94, 127, 0},  {112, 127, 51},
    {56, 74, 0},     {66, 74, 25},    {28, 35, 0},     {33, 35, 0},     {127, 255, 0}, {191, 255, 127},
    {81, 166, 0},    {122, 166, 76},  {63, 127, 0},    {94, 127, 51},   {35, 74, 0},   {56, 74, 25},
    {17, 35, 0},     {28, 35, 0},     {63, 255, 0},    {158, 255, 127}, {40, 166, 0},  {102, 166, 76},
    {30, 127, 0},    {79, 127, 51},   {17, 74, 0},     {46, 74, 25},    {7, 35, 0},    {23, 35, 0},
    {0, 255, 0},     {127, 255, 127}, {0, 166, 0},     {81, 166, 76},   {0, 127, 0},   {63, 127, 51},
    {0, 74, 0},      {35, 74, 25},    {0, 35, 0},      {17, 35, 0},     {0, 255, 51},  {127, 255, 153},
    {0, 166, 25},    {81, 166, 102},  {0, 127, 25},    {63, 127, 76},   {0, 74, 0},    {35, 74, 25},
    {0, 35, 0},      {17, 35, 0},     {0, 255, 127},   {127, 255, 179}, {0, 166, 76},  {81, 166, 102},
    {0, 127, 51},    {63, 127, 76},   {0, 74, 25},     {35, 74, 51},    {0, 35, 0},    {17, 35, 25},
    {0, 255, 179},   {127, 255, 204}, {0, 166, 102},   {81, 166, 127},  {0, 127, 76},  {63, 127, 102},
    {0, 74, 51},     {35, 74, 51},    {0, 35, 25},     {17, 35, 25},    {0, 255, 255}, {127, 255, 255},
    {0, 166, 153},   {81, 166, 153},  {0, 127, 127},   {63, 127, 127},  {0, 74, 51},   {35, 74, 51},
    {0, 35, 25},     {17, 35, 25},    {0, 191, 255},   {127, 222, 255}, {0, 122, 153}, {81, 143, 153},
    {0, 94, 127},    {63, 110, 127},  {0, 56, 51},     {35, 66, 51},    {0, 28, 25},   {17, 33, 25},
    {0, 127, 255},   {127, 191, 255}, {0, 81, 153},    {81, 122, 153},  {0, 63, 127},  {63, 94, 127},
    {0, 35, 51},     {35, 56, 51},    {0, 17, 25},     {17, 28, 25},    {0, 63, 255},  {127, 158, 255},
    {0, 40, 153},    {81, 102, 153},  {0, 30, 127},    {63, 79, 127},   {0, 17, 51},   {35, 46, 51},
    {0, 7, 25},      {17, 23, 25},    {0, 0, 255},     {127, 127, 255}, {0, 0, 153},   {81, 81, 153},
    {0, 0, 127},     {63, 63, 127},   {0, 0, 51},      {35, 35, 51},    {0, 0, 25},    {17, 17, 25},
    {63, 0, 255},    {158, 127, 255}, {40, 0, 153},    {102, 81, 153},  {30, 0, 127},  {79, 63, 127},
    {17, 0, 51},     {46, 35, 51},    {7, 0, 25},      {23, 17, 25},    {127, 0, 255}, {191, 127, 255},
    {81, 0, 153},    {122, 81, 153},  {63, 0, 127},    {94, 63, 127},   {35, 0, 51},   {56, 35, 51},
    {17, 0, 25},     {28, 17, 25},    {191, 0, 255},   {222, 127, 255}, {122, 0, 153}, {143, 81, 153},
    {94, 0, 127},    {110, 63, 127},  {56, 0, 51},     {66, 35, 51},    {28, 0, 25},   {33, 17, 25},
    {255, 0, 255},   {255, 127, 255}, {166, 0, 153},   {166, 81, 153},  {127, 0, 127}, {127, 63, 127},
    {74, 0, 51},     {74, 35, 51},    {35, 0, 25},     {35, 17, 25},    {255, 0, 179}, {255, 127, 204},
    {166, 0, 102},   {166, 81, 127},  {127, 0, 76},    {127, 63, 102},  {74, 0, 51},   {74, 35, 51},
    {35, 0, 25},     {35, 17, 25},    {255, 0, 127},   {255, 127, 179}, {166, 0, 76},  {166, 81, 102},
    {127, 0, 51},    {127, 63, 76},   {74, 0, 25},     {74, 35, 51},    {35, 0, 0},    {35, 17, 25},
    {255, 0, 51},    {255, 127, 153}, {166, 0, 25},    {166, 81, 102},  {127, 0, 25},  {127, 63, 76},
    {74, 0, 0},      {74, 35, 25},    {35, 0, 0},      {35, 17, 0},     {84, 84, 76},  {117, 117, 102},
    {151, 151, 127}, {186, 186, 179}, {220, 220, 204}, {255, 255, 255},
};

struct Release {
    StringView version, name;
    int number;
};
// Searched by version code. The numbers rise with the releases, which CreateEntity relies on when
// it compares one with 26: AC1018 at 25 is below, AC1021 at 27 above.
constexpr Release c_releases[] = {{"AC1009", "R12", 16},  {"AC1012", "R13", 19},  {"AC1014", "R14", 21},
                                  {"AC1015", "2000", 23}, {"AC1018", "2004", 25}, {"AC1021", "2007", 27},
                                  {"AC1024", "2010", 29}, {"AC1027", "2013", 31}, {"AC1032", "2018", 33}};

/// Refuses what drawings are not written as.
void RefuseDwg(const std::filesystem::path& path, StringView version) {
    const String extension = ToLower(path.extension().string());
    if (extension != ".dwg" && extension != ".dwt")
        return;
    // A version outside the table is named 2013, the release of the AC1027 that SaveAs falls back
    // on for versions it cannot write. AC1015 gives DXF_R2000 in the message.
    const auto release = std::ranges::find(c_releases, version, &Release::version);
    const StringView name = release != std::end(c_releases) ? release->name : StringView("2013");
    throw Error(msg::DwgNotWritten(Format("DXF_R{}", name), path.string(), name));
}

}  // namespace

int DwgVersionNumber(StringView version) {
    const auto release = std::ranges::find(c_releases, version, &Release::version);
    // An unknown version gets a number above all those of the table, so the check in CreateEntity
    // treats it as a recent release.
    return release != std::end(c_releases) ? release->number : 32766;
}

std::optional<uint32_t> ColorOfIndex(int index) {
    if (index < 0 || index > 255)
        return std::nullopt;
    const uint8_t* rgb = c_palette[index];
    // Red is in the lowest byte: 255, 127, 0 gives 255 + 127 * 256 = 32767, or 0x007FFF. True
    // colours in a drawing have red and blue the other way round, so AddLayer swaps them.
    return rgb[0] | rgb[1] << 8 | rgb[2] << 16;
}

// Layers.

CadLyrDWG::CadLyrDWG(const Layer* record) {
    // A null record is allowed and leaves the layer at its defaults.
    if (record)
        FillFromLayerRecord(*record);
}

// Takes the drawing's layer 0 as the pattern for a new layer. The colour is then set to -1,
// outside the 1 to 255 that AddLayer takes as a chosen index, so a layer whose colour nobody sets
// gets the document's colour or 7. Without a layer 0 the defaults stay.
CadLyrDWG::CadLyrDWG(const Drawing& drawing) {
    for (const Layer& layer : drawing.layers)
        if (layer.name == "0") {
            FillFromLayerRecord(layer);
            m_color = -1;
        }
}

void CadLyrDWG::FillFromLayerRecord(const Layer& record) {
    SetColor(record.color);
    // The record says off where the layer says on, so the flag is turned round here and turned
    // back in AddLayer.
    SetStates({.frozen = record.frozen,
               .locked = record.locked,
               .on = !record.off,
               .frozenInNewViewports = record.frozenInNewViewports,
               .plotted = record.plottable});
    SetHandle(HandleText(record.handle));
    SetName(record.name);
    SetDescription(Format("Color_{}", record.color));
    SetLinetype(record.linetype);
    SetLineWeight(record.lineWeight);
}

// The document.

CadDocDWG::CadDocDWG(const std::filesystem::path& path, StringView type, StringView version) : CadDocDWG() {
    // Set before CreateNew, because the SaveAs inside it already picks the file's version from
    // m_version.
    m_version = String(version);
    m_docType = String(type);
    CreateNew(path);
}

bool CadDocDWG::CreateNew(const std::filesystem::path& path) {
    m_drawing = std::make_shared<Drawing>();
    m_path = path;
    m_open = true;
    m_open = SaveAs(path);
    // SaveAs closes model space, so it is opened after it; otherwise CreateEntity would refuse the
    // first entity of the new drawing.
    m_modelOpen = m_open;
    return m_open;
}

// A stream has one position in its file, so a streamed document is opened anew and the copy starts
// at the first entity. OpenToRead keeps no stated extent, so GetExtent of the copy goes by the
// shapes.
std::unique_ptr<CadDoc> CadDocDWG::Clone() const {
    if (!m_stream)
        return std::make_unique<CadDocDWG>(*this);
    auto copy = std::make_unique<CadDocDWG>();
    copy->OpenToRead(m_path);
    return copy;
}

// A missing file gives false, while a .dwg or .dwt throws. The whole drawing is loaded, so it can
// be walked, added to and saved; the unnamed flag has no effect.
bool CadDocDWG::Open(const std::filesystem::path& path, bool) {
    if (!std::filesystem::exists(path))
        return false;
    const String extension = ToLower(path.extension().string());
    if (extension == ".dwg" || extension == ".dwt")
        throw Error(msg::DwgNotRead(path.string()));
    // Without a stream the other methods turn to the drawing in memory; SaveAs and WriteAsItGoes
    // refuse while one is set.
    m_stream.reset();
    m_ahead.reset();
    m_drawing = std::make_shared<Drawing>(LoadDxf(path));
    m_path = path;
    m_docType = "DXF";
    m_version = m_drawing->version;
    m_open = m_modelOpen = true;
    m_nextEntity = m_nextAttribute = m_nextLayer = 0;
    m_reference = nullptr;
    return true;
}

// Opens the drawing as a stream, on which CreateEntity and SaveAs refuse. It clears the stated
// extent and the measure of an earlier walk, which is why FirstEntity and OpenToReadAsStated set
// theirs after calling it.
bool CadDocDWG::OpenToRead(const std::filesystem::path& path) {
    if (!std::filesystem::exists(path))
        return false;
    const String extension = ToLower(path.extension().string());
    if (extension == ".dwg" || extension == ".dwt")
        throw Error(msg::DwgNotRead(path.string()));
    m_stream = std::make_shared<DxfEntityStream>(path);
    // Found as it opens rather than when its walk reaches the cut, after some of its entities have been taken.
    if (!EndsWithEof(path))
        throw Error(msg::DxfNoEnd(path.string()));
    // Tasks in m_ahead use the drawing through a bare pointer, so they are dropped before
    // m_drawing lets the old drawing go.
    m_ahead.reset();
    m_walked = false;
    m_stated.reset();
    m_walkedMeasure.reset();
    m_walkEnded = false;
    // The aliasing constructor: m_drawing points into the stream and shares its ownership, so the
    // drawing lives as long as a holder of either pointer.
    m_drawing = std::shared_ptr<Drawing>(m_stream, &m_stream->GetDrawing());
    m_path = path;
    m_docType = "DXF";
    m_version = m_drawing->version;
    m_open = true;
    m_modelOpen = false;
    m_nextEntity = m_nextAttribute = m_nextLayer = 0;
    m_reference = nullptr;
    return true;
}

namespace {

/// The extent of the entities of model space, and how many there are.
struct Measure {
    // X and Y count for nothing until `any` is set, and a Z of NaN means that no height has come
    // yet.
    WKSEnvelopeZ extent;
    bool any = false;
    int entities = 0;

    void Add(const Entity& entity, const Drawing& drawing) {
        Add(*CadEntityDWG::Wrap(entity, drawing));
        AddAttributes(entity, drawing);
    }

    /// The attributes of a block reference, which are staged as entities of their own where their texts stand, but
    /// are not counted among the drawing's entities.
    void AddAttributes(const Entity& entity, const Drawing& drawing) {
        if (const auto* insert = std::get_if<Insert>(&entity.data))
            for (const InsertAttribute& attribute : insert->attributes) {
                DWG_Attrib wrapper;
                wrapper.AttachAttribute(&attribute, &entity, &drawing);
                Add(wrapper);
                // Add has counted the attribute, so this takes it back: a reference with 3
                // attributes counts 1 + 3 - 3 = 1.
                --entities;
            }
    }

    /// The shape of an entity that a measure takes: its area, else its line, else its point. It is kept for the
    /// entity's first caller that asks for it, and so are those built before it.
    static const Geometry* ShapeOf(CadEntity& wrapper) {
        for (const GeometryKind kind : {GeometryKind::Area, GeometryKind::Line, GeometryKind::Point})
            if (const Geometry* kept = wrapper.KeepGeometry(kind))
                return kept;
        return nullptr;
    }

    void Add(CadEntity& wrapper) {
        // Counted before the shape is asked for, so an entity without a shape is in the count but
        // does not widen the extent.
        ++entities;
        if (const Geometry* kept = ShapeOf(wrapper)) {
            const Geometry& shape = *kept;
            const WKSEnvelope box = shape.Envelope();
            // The first box is taken as it is; comparing it with the starting values could draw in
            // a place where no entity lies.
            extent.xMin = any ? std::min(extent.xMin, box.xMin) : box.xMin;
            extent.yMin = any ? std::min(extent.yMin, box.yMin) : box.yMin;
            extent.xMax = any ? std::max(extent.xMax, box.xMax) : box.xMax;
            extent.yMax = any ? std::max(extent.yMax, box.yMax) : box.yMax;
            // Vertices without a height hold NaN and are passed over, so heights 2, NaN and 5 give
            // 2 to 5.
            for (const double z : shape.Z())
                if (!std::isnan(z)) {
                    extent.zMin = std::isnan(extent.zMin) ? z : std::min(extent.zMin, z);
                    extent.zMax = std::isnan(extent.zMax) ? z : std::max(extent.zMax, z);
                }
            any = true;
        }
    }
};

// One cache for the process, made at first use. MeasureFile fills it by reading the file, and
// NextEntity with what a complete walk has measured, so a later GetExtent of the same state of the
// file need not read it again.
FileSurveyCache<Measure>& MeasuredFiles() {
    static FileSurveyCache<Measure> measured;
    return measured;
}

/// Of a drawing read from its file: a walk of its own, once for each state of the file in a process. A drawing that
/// cannot be read throws, as opening it whole would.
Measure MeasureFile(const std::filesystem::path& path) {
    return MeasuredFiles().Get(FileStamp::Of(path), [&] {
        Measure measure;
        DxfEntityStream stream(path);
        // One Entity is read over each time, so this loop itself holds a single one however long
        // the drawing is.
        for (Entity entity; stream.Next(entity);)
            measure.Add(entity, stream.GetDrawing());
        return measure;
    });
}

/// The extent as drawings give it: one of no width or height is widened by 1e-7 each way, and a Z of nearly 0 is 0.
/// False for no entities.
bool ExtentOf(const Measure& measure, WKSEnvelopeZ& extent) {
    // Assigned before the check, so the caller's extent is overwritten even where the result is
    // false.
    extent = measure.extent;
    if (!measure.any)
        return false;
    // A lone point at x = 5 becomes 4.9999999 to 5.0000001.
    if (extent.xMin == extent.xMax) {
        extent.xMin -= 1e-7;
        extent.xMax += 1e-7;
    }
    if (extent.yMin == extent.yMax) {
        extent.yMin -= 1e-7;
        extent.yMax += 1e-7;
    }
    // NaN fails the comparison, so an extent without heights stays without them.
    for (double* z : {&extent.zMin, &extent.zMax})
        if (std::abs(*z) < 1e-10)
            *z = 0;
    return true;
}

/// What a header states, where it states a box of numbers; a Z flat at 0 stands for none, as of a flat drawing.
std::optional<Measure> StatedMeasure(const Drawing& drawing) {
    const Point3 low = drawing.extentMin, high = drawing.extentMax;
    for (const double number : {low.x, low.y, low.z, high.x, high.y, high.z})
        if (!std::isfinite(number))
            return std::nullopt;
    // The corners have to be in order: a minimum of 1e20 with a maximum of -1e20 states nothing.
    // Equal corners pass, and ExtentOf widens them later.
    if (low.x > high.x || low.y > high.y || low.z > high.z)
        return std::nullopt;
    // The count of entities stays 0, as the extent is all that is taken from the header.
    Measure stated{.any = true};
    stated.extent.xMin = low.x;
    stated.extent.yMin = low.y;
    stated.extent.xMax = high.x;
    stated.extent.yMax = high.y;
    if (low.z != 0 || high.z != 0) {
        stated.extent.zMin = low.z;
        stated.extent.zMax = high.z;
    }
    return stated;
}

/// Whether two extents are the same to the bit, a Z of none the same as one flat at 0.
bool SameExtent(const WKSEnvelopeZ& one, const WKSEnvelopeZ& other) {
    // NaN is unequal even to itself, so two missing heights compared directly would differ; each
    // becomes 0 to 0 first.
    const auto z = [](const WKSEnvelopeZ& extent) {
        return extent.ValidZ() ? std::pair{extent.zMin, extent.zMax} : std::pair{0.0, 0.0};
    };
    return one.xMin == other.xMin && one.yMin == other.yMin && one.xMax == other.xMax && one.yMax == other.yMax &&
           z(one) == z(other);
}

}  // namespace

// These let the class name and hold a measure while Measure itself stays local to this code.
// Written covers the entities that have gone to the file, Walked those that a streamed walk has
// passed.
struct CadDocDWG::Written : Measure {};
struct CadDocDWG::Walked : Measure {};

// What a streamed walk holds between calls of NextEntity: the current batch and those behind it.
// `next` is the place in the current batch; once it equals the number of entities, ReadAhead has
// to supply more.
struct CadDocDWG::Ahead {
    /// Entities taken from the file and their wrappers; null where the walk wraps the entity itself.
    struct Batch {
        // wrappers[i] belongs to entities[i] and is made over it in place, so the list of entities
        // must not grow once wrapping has begun. Moving a whole batch is fine, because a moved
        // vector keeps the addresses of its elements.
        std::vector<Entity> entities;
        std::vector<std::unique_ptr<CadEntityDWG>> wrappers;
    };
    Batch current;
    size_t next = 0;
    /// The batches after it, being wrapped on other threads, and how many; what taking the entity after them threw.
    ResultsAhead<std::shared_ptr<Batch>> wrapping{2};
    size_t underWay = 0;
    // Kept rather than thrown at once, so the entities read before the failure are still walked;
    // ReadAhead throws it once when the batches are used up.
    std::exception_ptr failure;
};

namespace {

/// Entities of a batch wrapped ahead of the walk, and batches under way at most.
constexpr size_t c_batchEntities = 64, c_batchesUnderWay = 8;

/// Whether building the shapes of an entity reads nothing but the entity, so that it can be built on any thread.
bool ShapedAlone(const Entity& entity) {
    // Kinds that are not listed are wrapped ahead too, but their shapes are built by the walk
    // itself when it measures them.
    return std::holds_alternative<LwPolyline>(entity.data) || std::holds_alternative<Line>(entity.data) ||
           std::holds_alternative<Polyline2d>(entity.data) || std::holds_alternative<Polyline3d>(entity.data) ||
           std::holds_alternative<Arc>(entity.data) || std::holds_alternative<Circle>(entity.data) ||
           std::holds_alternative<PointEntity>(entity.data);
}

/// Wraps the entities of a batch, with the shapes that a walk measures where `measuring` and the entity alone makes
/// them. One that fails to be wrapped or shaped is left to the walk, which then fails in its place.
void WrapBatch(CadDocDWG::Ahead::Batch& batch, const Drawing& drawing, bool measuring) {
    batch.wrappers.resize(batch.entities.size());
    for (size_t at = 0; at < batch.entities.size(); ++at) {
        try {
            const Entity& entity = batch.entities[at];
            std::unique_ptr<CadEntityDWG> wrapper = CadEntityDWG::Wrap(entity, drawing);
            if (measuring && ShapedAlone(entity))
                Measure::ShapeOf(*wrapper);
            batch.wrappers[at] = std::move(wrapper);
        } catch (...) {
            batch.wrappers[at].reset();
        }
    }
}

}  // namespace

// On true, `current` holds at least one entity and `next` is at its start; false is the end of the
// file. With batches under way it takes the next of them, with none it reads a single entity,
// which NextEntity then wraps.
bool CadDocDWG::ReadAhead() {
    Ahead& ahead = *m_ahead;
    ahead.next = 0;
    // Reading on in the file is left to this branch, when no other thread is still wrapping
    // against the same drawing.
    if (ahead.underWay == 0) {
        if (ahead.failure)
            std::rethrow_exception(std::exchange(ahead.failure, nullptr));
        // Only what is taken here may read on in the file: the entities before it have all been walked. The entity
        // before is read over, as are the storage of the batch's lists.
        ahead.current.entities.resize(1);
        ahead.current.wrappers.clear();
        if (!m_stream->Next(ahead.current.entities.front())) {
            ahead.current.entities.clear();
            return false;
        }
        ahead.current.wrappers.resize(1);
        WrapAhead();
        return true;
    }
    // More batches are started before one is taken, so the other threads have work should this one
    // have to wait. With 8 under way none is added.
    WrapAhead();
    --ahead.underWay;
    ahead.current = std::move(**ahead.wrapping.Take());
    return true;
}

void CadDocDWG::WrapAhead() {
    // Where the walk measures the shapes, the entities that the file gives without reading on are wrapped and shaped
    // on other threads while those before are walked.
    Ahead& ahead = *m_ahead;
    // Without a measure to take, as after a plain OpenToRead or on a second walk after a complete
    // one, no batches are started and ReadAhead supplies one entity at a time.
    const bool measuring = m_walkedMeasure && !m_walkEnded;
    // At most 8 batches of 64, so 512 entities, are held beside the current one. A failure ends
    // the reading ahead, as nothing after it may be taken before it has been thrown.
    while (measuring && !ahead.failure && ahead.underWay < c_batchesUnderWay && m_stream->Ready() > 0) {
        auto batch = std::make_shared<Ahead::Batch>();
        batch->entities.reserve(c_batchEntities);
        try {
            while (batch->entities.size() < c_batchEntities && m_stream->Ready() > 0)
                m_stream->Next(batch->entities.emplace_back());
        } catch (...) {
            // The entity that Next failed on is incomplete and is dropped; those before it still
            // go out as a shorter batch.
            batch->entities.pop_back();
            ahead.failure = std::current_exception();
        }
        if (batch->entities.empty())
            break;
        // The task shares the batch, which therefore outlives this loop, but has only a bare
        // pointer to the drawing, which must outlive the task.
        ahead.wrapping.Start([batch, drawing = m_drawing.get(), measuring] {
            WrapBatch(*batch, *drawing, measuring);
            return batch;
        });
        ++ahead.underWay;
    }
}

// Like OpenToRead, but GetExtent can then answer from the header before the entities are read. The
// walk measures the shapes as it passes them, and ExtentHeld and ExtentExceeded compare the two.
bool CadDocDWG::OpenToReadAsStated(const std::filesystem::path& path) {
    if (!OpenToRead(path))
        return false;
    const std::optional<Measure> stated = m_stream->StatesExtent() ? StatedMeasure(*m_drawing) : std::nullopt;
    WKSEnvelopeZ extent;
    // The stated extent goes through ExtentOf as the walked one does later, so both are widened
    // alike and a drawing of no width can still match.
    if (stated && ExtentOf(*stated, extent))
        m_stated = extent;
    // Made even where the header states nothing, since a complete walk then still supplies
    // GetExtent and the cache.
    m_walkedMeasure = std::make_shared<Walked>();
    return true;
}

// True where nothing was stated. Otherwise the walk must have reached its end, as part of a
// drawing proves nothing, and the extents must be equal: x stated as 0 to 100 but walked as 0 to
// 99 gives false, although ExtentExceeded is false too.
bool CadDocDWG::ExtentHeld() const {
    if (!m_stated)
        return true;
    WKSEnvelopeZ walked;
    return m_walkEnded && ExtentOf(*m_walkedMeasure, walked) && SameExtent(walked, *m_stated);
}

std::map<String, size_t> CadDocDWG::PaperSpaceEntities() const {
    std::map<String, size_t> kinds;
    if (m_drawing)
        for (const Block& block : m_drawing->blocks)
            if (StartsWithNoCase(block.name, "*Paper_Space"))
                for (const Entity& entity : block.entities)
                    // A sheet's viewports are its windows onto the drawing, which the classes hold.
                    if (DxfName(entity.data) != "VIEWPORT")
                        ++kinds[String(DxfName(entity.data))];
    return kinds;
}

// Can be asked in the middle of a walk, since one shape outside the stated box settles it: with x
// stated as 0 to 100, a line that reaches 120 gives true.
bool CadDocDWG::ExtentExceeded() const {
    WKSEnvelopeZ walked;
    if (!m_stated || !m_walkedMeasure || !ExtentOf(*m_walkedMeasure, walked))
        return false;
    const WKSEnvelopeZ& stated = *m_stated;
    // A Z of none is that of a flat drawing, at 0.
    const double low = stated.ValidZ() ? stated.zMin : 0, high = stated.ValidZ() ? stated.zMax : 0;
    const bool outsideZ = walked.ValidZ() && (walked.zMin < low || walked.zMax > high);
    return walked.xMin < stated.xMin || walked.yMin < stated.yMin || walked.xMax > stated.xMax ||
           walked.yMax > stated.yMax || outsideZ;
}

// From here on PassEntities moves entities out of memory into the target, and SaveAs to that same
// path finishes it. Without a drawing, or with a streamed one, nothing happens. A .dwg target
// throws before the writer is made.
void CadDocDWG::WriteAsItGoes(const std::filesystem::path& target) {
    if (!m_drawing || m_stream)
        return;
    RefuseDwg(target, m_version);
    m_writer = std::make_shared<DxfEntityWriter>(
        target, IsWrittenDxfVersion(m_version) ? StringView(m_version) : StringView("AC1027"), *m_drawing);
    // PassEntities empties model space, so GetExtent needs this measure of what has gone.
    m_written = std::make_shared<Written>();
}

// Runs when the next entity is created or the drawing is saved, so the latest entity stays in
// memory and can still be filled in until then. Each is measured before the list is cleared, for
// afterwards it is out of reach.
void CadDocDWG::PassEntities() {
    if (!m_writer)
        return;
    std::vector<Entity>& entities = m_drawing->ModelSpace().entities;
    for (const Entity& entity : entities) {
        m_written->Add(entity, *m_drawing);
        m_writer->Write(entity);
    }
    entities.clear();
}

// False without a drawing, for a streamed one, and for a path other than the one WriteAsItGoes
// began; a .dwg target throws. After a save model space is closed, and CreateEntity refuses.
bool CadDocDWG::SaveAs(const std::filesystem::path& path) {
    if (!m_drawing || m_stream)
        return false;
    RefuseDwg(path, m_version);
    // What went to the file as it came can go nowhere else.
    if (m_writer && m_writer->Target() != path)
        return false;
    // The last entity created is still in memory and has to reach the writer before Finish.
    PassEntities();
    Drawing& drawing = *m_drawing;
    // Added where it is missing, so saving twice leaves one entry.
    if (!m_projection.empty() && !drawing.Entry(drawing.namedObjects, "KAVO_PRJ"))
        drawing.AddObject(drawing.namedObjects, "KAVO_PRJ", Xrecord{{{1, m_projection}}});
    WKSEnvelopeZ extent;
    // An empty drawing has no extent, and its header and view stay as they were.
    if (GetExtent(extent)) {
        drawing.extentMin = {extent.xMin, extent.yMin, extent.ValidZ() ? extent.zMin : 0};
        drawing.extentMax = {extent.xMax, extent.yMax, extent.ValidZ() ? extent.zMax : 0};
        for (Viewport& viewport : drawing.viewports)
            if (EqualsNoCase(viewport.name, "*Active")) {
                viewport.center = {(extent.xMin + extent.xMax) / 2, (extent.yMin + extent.yMax) / 2, 0};
                // The view has to hold both directions: for 300 by 100 at an aspect of 1.5 the
                // height is max(100, 300 / 1.5) = 200, which shows a width of 300.
                viewport.height = std::max(extent.yMax - extent.yMin, (extent.xMax - extent.xMin) / viewport.aspect);
            }
    }
    if (m_writer && m_writer->Target() == path) {
        m_writer->Finish();
        m_writer.reset();
    } else {
        SaveDxf(drawing, IsWrittenDxfVersion(m_version) ? StringView(m_version) : StringView("AC1027"), path);
    }
    m_modelOpen = false;
    m_open = true;
    return true;
}

// The source is loaded whole, as SaveAs refuses a streamed document. A missing source gives false;
// a .dwg on either side throws.
bool CadDocDWG::ConvertFile(const std::filesystem::path& target, const std::filesystem::path& source) {
    CadDocDWG copy;
    if (!copy.Open(source, true))
        return false;
    // The target's extension says what is written; the source's version how.
    return copy.SaveAs(target);
}

// The caller owns the writer it gets. The previous one is released before PassEntities clears the
// list that it may refer to. Some numbers from 1 to 44 have no case; they give false and a null
// entity.
bool CadDocDWG::CreateEntity(int type, std::unique_ptr<CadEntity>& entity) {
    entity.reset();
    PassEntities();
    if (!m_drawing || !m_modelOpen || type < 1 || type > 44)
        return false;
    std::unique_ptr<CadEntityDWG> writer;
    switch (type) {
        case c_line: writer = std::make_unique<DWG_Line>(); break;
        case c_point: writer = std::make_unique<DWG_Point>(); break;
        case c_circle: writer = std::make_unique<DWG_Circle>(); break;
        case c_ellipse: writer = std::make_unique<DWG_Ellipse>(); break;
        case c_spline: writer = std::make_unique<DWG_Spline>(); break;
        case c_text: writer = std::make_unique<DWG_Text>(); break;
        case c_arc: writer = std::make_unique<DWG_Arc>(); break;
        case c_insert: writer = std::make_unique<DWG_Insert>(); break;
        case c_polyline3d: writer = std::make_unique<DWG_3dPolyline>(); break;
        case c_face: writer = std::make_unique<DWG_Face>(); break;
        case c_mtext: writer = std::make_unique<DWG_MText>(); break;
        case c_mline: writer = std::make_unique<DWG_MLine>(); break;
        case c_lwPolyline: writer = std::make_unique<DWG_Polyline>(); break;
        case c_hatch: writer = std::make_unique<DWG_Hatch>(); break;
        case c_polyline2d: writer = std::make_unique<DWG_2dPolyline>(); break;
        case c_group: writer = std::make_unique<DWG_Group>(); break;
        default: return false;
    }
    writer->BindToDrawing(m_drawing.get(), 0);
    // Attribute records are a part of drawings from AC1021 on.
    if (DwgVersionNumber(m_version) < 26)
        writer->SetWriteAttributes(false);
    writer->SetDocument(this);
    entity = std::move(writer);
    return true;
}

// The layer is not part of the drawing until it is given to AddLayer. Without a drawing the
// caller's layer is left alone, and the result tells whether there is one.
bool CadDocDWG::NewLayer(std::unique_ptr<CadLyr>& layer) {
    if (!m_drawing)
        return layer != nullptr;
    layer = std::make_unique<CadLyrDWG>(*m_drawing);
    return true;
}

bool CadDocDWG::FirstEntity(std::unique_ptr<CadEntity>& entity) {
    if (!m_drawing)
        return false;
    // A drawing read from its file walks it again from the start.
    if (m_stream && m_walked) {
        // Released before reopening replaces the drawing that it came from.
        entity.reset();
        // A walk that was broken off has measured only some entities, so its measure starts
        // afresh; carried on, it would count those entities twice.
        if (m_walkedMeasure && !m_walkEnded) {
            OpenToReadAsStated(m_path);
        } else {
            // What a walk to the end measured stands.
            auto measured = std::tuple(m_stated, m_walkedMeasure, m_walkEnded);
            OpenToRead(m_path);
            std::tie(m_stated, m_walkedMeasure, m_walkEnded) = std::move(measured);
        }
    }
    // Set after the reopening, which clears it.
    m_walked = true;
    m_nextEntity = 0;
    m_reference = nullptr;
    return NextEntity(entity);
}

// Gives the attributes of a block reference straight after it: a reference with 2 attributes and
// then a line come out as reference, attribute, attribute, line. At the end it returns false and
// the entity is null.
bool CadDocDWG::NextEntity(std::unique_ptr<CadEntity>& entity) {
    entity.reset();
    if (!m_drawing)
        return false;
    if (const auto* insert = m_reference ? std::get_if<Insert>(&m_reference->data) : nullptr;
        insert && m_nextAttribute < insert->attributes.size()) {
        auto attribute = std::make_unique<DWG_Attrib>();
        attribute->AttachAttribute(&insert->attributes[m_nextAttribute++], m_reference, m_drawing.get());
        attribute->SetDocument(this);
        entity = std::move(attribute);
        return true;
    }
    const Entity* read = nullptr;
    std::unique_ptr<CadEntityDWG> wrapper;
    if (m_stream) {
        // Cleared before ReadAhead may read over the entity that it points to.
        m_reference = nullptr;
        if (!m_ahead)
            m_ahead = std::make_shared<Ahead>();
        if (m_ahead->next == m_ahead->current.entities.size() && !ReadAhead()) {
            if (m_walkedMeasure && !m_walkEnded) {
                m_walkEnded = true;
                // The finished measure goes into the cache for other documents on the same file.
                // The return type is spelled out because the cache holds a Measure, not a Walked.
                MeasuredFiles().Get(FileStamp::Of(m_path), [&]() -> Measure { return *m_walkedMeasure; });
            }
            return false;
        }
        read = &m_ahead->current.entities[m_ahead->next];
        wrapper = std::move(m_ahead->current.wrappers[m_ahead->next++]);
    } else {
        const std::vector<Entity>& entities = m_drawing->ModelSpace().entities;
        if (m_nextEntity >= entities.size())
            return false;
        read = &entities[m_nextEntity++];
    }
    const Entity& next = *read;
    if (std::holds_alternative<Insert>(next.data)) {
        // A pointer, not a copy: a streamed entity stays in its batch until its attributes are
        // through, because ReadAhead is reached only after them.
        m_reference = &next;
        m_nextAttribute = 0;
    }
    if (!wrapper)
        wrapper = CadEntityDWG::Wrap(next, *m_drawing);
    wrapper->SetDocument(this);
    // Measured before the wrapper passes to the caller. The attributes are measured here with
    // their reference and not as they are given out above, so each goes in once.
    if (m_stream && m_walkedMeasure && !m_walkEnded) {
        m_walkedMeasure->Add(*wrapper);
        m_walkedMeasure->AddAttributes(next, *m_drawing);
    }
    entity = std::move(wrapper);
    return true;
}

bool CadDocDWG::FirstLayer(std::unique_ptr<CadLyr>& layer) {
    m_nextLayer = 0;
    return NextLayer(layer);
}

// At the end the caller's layer is left as it was, unlike the entity in NextEntity, so a loop has
// to go by the result.
bool CadDocDWG::NextLayer(std::unique_ptr<CadLyr>& layer) {
    if (!m_drawing || m_nextLayer >= m_drawing->layers.size())
        return false;
    layer = std::make_unique<CadLyrDWG>(&m_drawing->layers[m_nextLayer++]);
    return true;
}

// A streamed document takes the measure of a complete walk first, then the header's extent, and
// else reads the file through the cache. A stated extent leaves the entity count at 0, as nothing
// was counted. A drawing in memory is measured again at each call.
bool CadDocDWG::GetExtent(WKSEnvelopeZ& extent) {
    m_entityCount = 0;
    if (!m_drawing)
        return false;
    Measure measure;
    if (m_stream && m_walkEnded) {
        measure = *m_walkedMeasure;
    } else if (m_stream && m_stated) {
        extent = *m_stated;
        return true;
    } else if (m_stream) {
        measure = MeasureFile(m_path);
    } else {
        // A copy of m_written is the start, and the entities still in memory are added to it, so
        // repeated calls do not count them twice.
        if (m_written)
            measure = *m_written;
        for (const Entity& entity : m_drawing->ModelSpace().entities)
            measure.Add(entity, *m_drawing);
    }
    m_entityCount = measure.entities;
    return ExtentOf(measure, extent);
}

// A closed line at one height: the first corner comes again as the fifth vertex, and all take the
// lowest Z, or 0 where there is none.
bool CadDocDWG::GetExtentShape(Geometry& shape) {
    WKSEnvelopeZ extent;
    if (!GetExtent(extent))
        return false;
    const double z = extent.ValidZ() ? extent.zMin : 0;
    shape = Geometry(GeometryType::Polyline, true);
    shape.BeginPath();
    for (const WKSPoint corner :
         {WKSPoint{extent.xMin, extent.yMin}, WKSPoint{extent.xMax, extent.yMin}, WKSPoint{extent.xMax, extent.yMax},
          WKSPoint{extent.xMin, extent.yMax}, WKSPoint{extent.xMin, extent.yMin}})
        shape.AddVertex({corner.x, corner.y, z});
    return true;
}

bool CadDocDWG::SetColorFromIndex(uint32_t& rgb, int index) const {
    const auto color = ColorOfIndex(index);
    if (!color)
        return false;
    rgb = *color;
    return true;
}

// True means that a layer was added. A known name has its layer updated and still gives false.
// Layer 0, which an empty name also stands for, is left unchanged and gives false, and a forbidden
// name throws.
bool CadDocDWG::AddLayer(const CadLyr& layer) {
    if (!m_drawing)
        return false;
    const String name = layer.GetName().empty() ? String("0") : layer.GetName();
    if (name == "0")
        return false;
    if (!IsAllowedCadName(name))
        throw Error(msg::CadForbiddenName(name, "layer"));
    const CadLyr::States states = layer.GetStates();
    // A linetype that the drawing lacks is passed over, and the layer record keeps the one it has.
    const bool linetypeKnown = !layer.GetLinetype().empty() && m_drawing->FindLinetype(layer.GetLinetype());
    if (Layer* known = m_drawing->FindLayer(name)) {
        if (layer.GetColor() >= 1 && layer.GetColor() <= 256)
            known->color = layer.GetColor();
        if (layer.GetLineWeight() > 0)
            known->lineWeight = layer.GetLineWeight();
        known->frozen = states.frozen;
        known->locked = states.locked;
        known->off = !states.on;
        known->frozenInNewViewports = states.frozenInNewViewports;
        known->plottable = states.plotted;
        if (linetypeKnown)
            known->linetype = m_drawing->FindLinetype(layer.GetLinetype())->name;
        return false;
    }
    Layer& added = m_drawing->AddLayer(name);
    if (layer.GetColor() >= 1 && layer.GetColor() <= 255) {
        added.color = layer.GetColor();
    } else if (m_layerColor) {
        // The index of a colour for the readers that know no others: the nearest of the palette.
        int best = 7;
        // Above any real distance, which is at most 3 * 255 * 255 = 195075, so index 1 already
        // replaces the 7. The strict comparison below keeps the lowest of equally near indexes.
        double distance = 1e300;
        for (int index = 1; index <= 255; ++index) {
            const uint32_t rgb = *ColorOfIndex(index);
            const auto channel = [](uint32_t value, int shift) { return static_cast<double>((value >> shift) & 255); };
            double d = 0;
            for (int shift : {0, 8, 16})
                d += std::pow(channel(rgb, shift) - channel(*m_layerColor, shift), 2);
            if (d < distance) {
                distance = d;
                best = index;
            }
        }
        // The index is only the nearest colour; the exact one goes beside it with red and blue
        // swapped, so 0x0000FF becomes 0xFF0000.
        added.color = static_cast<int16_t>(best);
        // Drawings hold true colours as 0xRRGGBB.
        added.trueColor = ((*m_layerColor & 255) << 16) | (*m_layerColor & 0xFF00) | ((*m_layerColor >> 16) & 255);
    } else {
        added.color = 7;
    }
    added.frozen = states.frozen;
    added.locked = states.locked;
    added.off = !states.on;
    added.frozenInNewViewports = states.frozenInNewViewports;
    added.plottable = states.plotted;
    if (linetypeKnown)
        added.linetype = m_drawing->FindLinetype(layer.GetLinetype())->name;
    // The layer's own weight comes first; where it is negative, a document width above 0 gives it
    // instead, so a width of 2 makes 60.
    if (layer.GetLineWeight() >= 0)
        added.lineWeight = layer.GetLineWeight();
    else if (m_lineWidth > 0)
        added.lineWeight = static_cast<int16_t>(m_lineWidth * 30);
    return true;
}

// The result is a type for CreateEntity, which refuses the 0 given for other shapes.
int CadDocDWG::EntityTypeFromShape(const Geometry& shape) const {
    switch (shape.Type()) {
        case GeometryType::Point:
        case GeometryType::Multipoint: return c_point;
        case GeometryType::Polyline:
        case GeometryType::Polygon: {
            // One path of two vertices is a line or, with a curve between them, an arc; where the
            // curve ends at its start it is a circle.
            if (shape.PathCount() == 1 && shape.Path(0).Size() == 2) {
                if (const Curve* curve = shape.CurveAt(0)) {
                    (void)curve;
                    const Vertex a = shape.VertexAt(0), b = shape.VertexAt(1);
                    return SamePoint(&a, &b) ? c_circle : c_arc;
                }
                return c_line;
            }
            // A single vertex without a height makes the shape a flat one: heights 1, 2 and NaN
            // choose c_lwPolyline. AreaTypeFor then settles the type from that choice and the
            // shape.
            bool simpleZ = shape.HasZ();
            for (const double z : shape.Z())
                simpleZ = simpleZ && !std::isnan(z);
            return AreaTypeFor(simpleZ ? c_polyline3d : c_lwPolyline, shape);
        }
        case GeometryType::Multipatch: return c_face;
        default: return 0;
    }
}

}  // namespace kessaline::cad
