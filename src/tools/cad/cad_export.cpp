#include "tools/cad/cad_export.h"

#include <charconv>
#include <cmath>

#include <unistd.h>

#include "host/data/annotation/annotation_class.h"
#include "host/data/annotation/text_extent.h"
#include "host/data/cad/cad_feature_class.h"
#include "host/data/cad/cad_workspace.h"
#include "host/data/cad/dxf.h"
#include "host/data/cad/messages.h"
#include "host/data/cad/shown_text.h"
#include "host/data/catalog.h"
#include "host/data/dataset_location.h"
#include "host/data/files/file_stage.h"
#include "host/data/gdal_formats.h"
#include "host/data/run_outputs.h"
#include "host/geometry/densify.h"
#include "host/geometry/multipatch.h"
#include "host/geometry/system_differences.h"
#include "platform/directories.h"
#include "platform/messages.h"
#include "platform/parallel.h"
#include "tools/cad/messages.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;
using cad::CadFeatureValues;

/// What a drawing does not keep of its system, as its .prj or the drawing itself gives it back.
void WarnOfShiftLeftOut(Execution& run, StringView file, const SpatialReference& reference, StringView written) {
    if (const String lost = SystemLeftOutOf(file, reference, written, {}); !lost.empty())
        run.Warn(lost);
}

constexpr double c_degreesPerRadian = 57.2957795131;
/// The most vertices that a line string or shape of a design file holds.
constexpr size_t c_dgnMostVertices = 101;

/// The fields that carry CAD properties, and never go into a drawing as attributes.
constexpr StringView c_reservedFieldNames[] = {
    "FID",       "ObjectID",  "EntID",      "DocID",     "Shape",     "Shape_Length", "OwnerID",    "CadType",
    "Entity",    "Level",     "Color",      "FillColor", "GGroup",    "LineWt",       "Layer",      "Handle",
    "RefName",   "Class",     "Linetype",   "LTScale",   "Width",     "Thickness",    "CadAngle",   "CadModel",
    "Elevation", "ExtX",      "ExtY",       "ExtZ",      "ScaleX",    "ScaleY",       "ScaleZ",     "QrotW",
    "QrotX",     "QrotY",     "QrotZ",      "LyrName",   "LyrNum",    "LvlDesc",      "LyrColor",   "LyrLineWt",
    "LyrLnType", "LyrFrzn",   "LyrLock",    "LyrOn",     "LyrVPFrzn", "LvlPlot",      "LyrHandle",  "Linktype",
    "DBType",    "MSCatID",   "MSLink",     "MSLink2",   "MSValue",   "DXFNum",       "RegApp",     "XDList",
    "AttrFlag",  "SetName",   "AttrTag",    "AttrHndl",  "AttrType",  "AttrStr",      "AttrLong",   "AttrDbl",
    "TxtValue",  "TxtMemo",   "TxtHt",      "TxtRotate", "TxtWidth",  "TxtOblique",   "TxtGenType", "TxtJust",
    "VertAlign", "TxtStyle",  "TxtFont",    "TxtBoxHt",  "TxtBoxWd",  "TxtRefWd",     "TxtAttach",  "TxtDir",
    "LnSpace",   "SpaceFact", "DocName",    "DocPath",   "DocType",   "DocVer",       "XData",      "XDStr",
    "XDBool",    "XDLayer",   "XDBin",      "XDHandle",  "XDPoint",   "XDDouble",     "XDAngle",    "XDInt8",
    "XDInt16",   "XDInt32",   "ADEColName",
};

bool IsReserved(StringView name) {
    return std::ranges::any_of(c_reservedFieldNames, [&](StringView reserved) { return EqualsNoCase(reserved, name); });
}

/// A class name that is none of the names of the drawing's own classes.
String AvoidGeometryTypeName(String name) {
    for (const StringView reserved : {"Polyline", "Point", "Polygon", "Multipatch", "Annotation"})
        if (EqualsNoCase(name, reserved))
            name += '_';
    return name;
}

/// Whether the shape's known heights are not all one.
bool HeightsDiffer(const Geometry& shape) {
    std::optional<double> first;
    for (const double z : shape.Z()) {
        if (std::isnan(z))
            continue;
        if (first && z != *first)
            return true;
        first = z;
    }
    return false;
}

}  // namespace

/// The CAD fields of an input, found once: by position, none where the input has no such field.
struct CadFields {
    enum Name {
        CadType,
        Entity,
        Layer,
        LyrName,
        Level,
        CadModel,
        EntColor,
        Color,
        FillColor,
        LineWt,
        Linetype,
        LTScale,
        Width,
        Thickness,
        CadAngle,
        ExtX,
        ExtY,
        ExtZ,
        RefName,
        Class,
        ScaleX,
        ScaleY,
        ScaleZ,
        QrotW,
        QrotX,
        QrotY,
        QrotZ,
        XDList,
        Elevation,
        Contour,
        GGroup,
        LyrColor,
        LyrLineWt,
        LyrLnType,
        LyrFrzn,
        LyrLock,
        LyrOn,
        LyrVPFrzn,
        LvlPlot,
        LvlDesc,
        TxtValue,
        TxtMemo,
        TxtHt,
        TxtRotate,
        TxtWidth,
        TxtOblique,
        TxtGenType,
        TxtJust,
        VertAlign,
        TxtStyle,
        TxtFont,
        TxtBoxHt,
        TxtBoxWd,
        TxtRefWd,
        TxtAttach,
        TxtDir,
        LnSpace,
        SpaceFact,
        DocPath,
        DocType,
        DocVer,
        Count
    };
    static constexpr StringView c_names[] = {
        "CadType",   "Entity",    "Layer",    "LyrName",   "Level",     "CadModel",   "EntColor",   "Color",
        "FillColor", "LineWt",    "Linetype", "LTScale",   "Width",     "Thickness",  "CadAngle",   "ExtX",
        "ExtY",      "ExtZ",      "RefName",  "Class",     "ScaleX",    "ScaleY",     "ScaleZ",     "QrotW",
        "QrotX",     "QrotY",     "QrotZ",    "XDList",    "Elevation", "Contour",    "GGroup",     "LyrColor",
        "LyrLineWt", "LyrLnType", "LyrFrzn",  "LyrLock",   "LyrOn",     "LyrVPFrzn",  "LvlPlot",    "LvlDesc",
        "TxtValue",  "TxtMemo",   "TxtHt",    "TxtRotate", "TxtWidth",  "TxtOblique", "TxtGenType", "TxtJust",
        "VertAlign", "TxtStyle",  "TxtFont",  "TxtBoxHt",  "TxtBoxWd",  "TxtRefWd",   "TxtAttach",  "TxtDir",
        "LnSpace",   "SpaceFact", "DocPath",  "DocType",   "DocVer",
    };
    static_assert(std::size(c_names) == Count);

    explicit CadFields(const FeatureSource& input) {
        for (int name = 0; name < Count; ++name)
            at[name] = input.FindField(c_names[name]);
        if (!at[Level])
            at[Level] = input.FindField("LyrNum");
        if (!at[CadAngle])
            at[CadAngle] = input.FindField("Angle");
    }

    bool Has(Name name) const { return at[name].has_value(); }
    /// Null where the field is missing or holds null.
    const Variant& Of(const Row& row, Name name) const { return at[name] ? row[*at[name]] : c_null; }
    std::optional<String> Text(const Row& row, Name name) const {
        const Variant& value = Of(row, name);
        return value.IsNull() ? std::nullopt : std::optional(value.ToText());
    }
    std::optional<double> Double(const Row& row, Name name) const { return Of(row, name).ToDouble(); }
    std::optional<int64_t> Integer(const Row& row, Name name) const { return Of(row, name).ToInteger(); }
    std::optional<bool> Boolean(const Row& row, Name name) const {
        const auto value = Integer(row, name);
        return value ? std::optional(*value != 0) : std::nullopt;
    }

    std::array<std::optional<int>, Count> at;
    static inline const Variant c_null;
};

namespace {

/// A shape without its segments of no length.
Geometry WithoutZeroLengthSegments(const Geometry& shape) {
    if (shape.Type() != GeometryType::Polyline && shape.Type() != GeometryType::Polygon)
        return shape;
    Geometry cleaned = shape.EmptyLike(shape.Type());
    for (size_t path = 0; path < shape.PathCount(); ++path) {
        cleaned.BeginPath();
        const PathRange range = shape.Path(path);
        for (size_t i = range.begin; i < range.end; ++i) {
            const WKSPoint point = shape.XY()[i];
            const bool repeats = i > range.begin && point == shape.XY()[i - 1] && !shape.CurveAt(i - 1);
            if (repeats && i + 1 < range.end)
                continue;
            if (repeats && cleaned.Path(cleaned.PathCount() - 1).Size() > 1)
                continue;
            if (const Curve* curve = i > range.begin ? shape.CurveAt(i - 1) : nullptr)
                cleaned.AddArc(curve->through, shape.VertexAt(i));
            else
                cleaned.AddVertex(shape.VertexAt(i));
        }
    }
    return cleaned;
}

/// The Z of a point, or of the first vertex of other shapes; NaN where the shape has none.
double ShapeElevation(const Geometry& shape) {
    return shape.HasZ() && !shape.IsEmpty() ? shape.VertexAt(0).z : std::nan("");
}

/// Gives the elevation to a shape whose Zs are all undefined or all 0, and to a point of Z 0.
void ApplyElevation(Geometry& shape, double elevation) {
    if (!shape.HasZ())
        shape.SetAwareness(true, shape.HasM());
    std::span<double> z = shape.Z();
    const bool flat = std::ranges::all_of(z, [](double value) { return std::isnan(value); }) ||
                      std::ranges::all_of(z, [](double value) { return value == 0; });
    if (flat)
        std::ranges::fill(z, elevation);
}

/// The text values of a feature, with angles in radians, as the entity writers take them.
CadFeatureValues TextValues(const CadFields& fields, const Row& row) {
    CadFeatureValues values;
    using F = CadFields;
    using S = CadFeatureValues;
    if (!fields.Has(F::Color))
        values[S::Color] = Variant();
    else if (const auto color = fields.Integer(row, F::Color))
        values[S::Color] = *color;
    const std::pair<F::Name, S::Slot> texts[] = {{F::TxtValue, S::TxtValue},     {F::TxtMemo, S::TxtMemo},
                                                 {F::TxtGenType, S::TxtGenType}, {F::TxtJust, S::TxtJust},
                                                 {F::VertAlign, S::VertAlign},   {F::TxtFont, S::TxtFont},
                                                 {F::TxtStyle, S::TxtStyle}};
    for (const auto& [field, slot] : texts)
        if (const auto text = fields.Text(row, field))
            values[slot] = *text;
    const std::pair<F::Name, S::Slot> numbers[] = {{F::TxtHt, S::TxtHt},         {F::TxtOblique, S::TxtOblique},
                                                   {F::TxtBoxHt, S::TxtBoxHt},   {F::TxtBoxWd, S::TxtBoxWd},
                                                   {F::TxtRefWd, S::TxtRefWd},   {F::TxtAttach, S::TxtAttach},
                                                   {F::TxtDir, S::TxtDir},       {F::LnSpace, S::LnSpace},
                                                   {F::SpaceFact, S::SpaceFact}, {F::TxtWidth, S::TxtWidth}};
    for (const auto& [field, slot] : numbers)
        if (const auto number = fields.Double(row, field))
            values[slot] = *number;
    if (const auto rotation = fields.Double(row, F::TxtRotate))
        values[S::TxtRotate] = *rotation / c_degreesPerRadian;
    return values;
}

/// Hands a writer the properties that the feature's CAD fields carry.
void SetProperties(cad::CadEntity& entity, const CadFields& fields, const Row& row) {
    using F = CadFields;
    if (const auto model = fields.Text(row, F::CadModel))
        entity.SetModelName(*model);
    if (const auto color =
            fields.Integer(row, F::EntColor) ? fields.Integer(row, F::EntColor) : fields.Integer(row, F::Color))
        entity.SetColor(static_cast<int16_t>(*color));
    if (const auto color = fields.Integer(row, F::FillColor))
        entity.SetFillColor(static_cast<int16_t>(*color));
    if (const auto weight = fields.Integer(row, F::LineWt))
        entity.SetLineWeight(static_cast<int16_t>(*weight));
    if (const auto linetype = fields.Text(row, F::Linetype); linetype && !Trim(*linetype).empty())
        entity.SetLinetype(*linetype);
    const std::pair<F::Name, void (cad::CadEntity::*)(double)> numbers[] = {
        {F::LTScale, &cad::CadEntity::SetLinetypeScale}, {F::Width, &cad::CadEntity::SetWidth},
        {F::Thickness, &cad::CadEntity::SetThickness},   {F::ExtX, &cad::CadEntity::SetExtrusionX},
        {F::ExtY, &cad::CadEntity::SetExtrusionY},       {F::ExtZ, &cad::CadEntity::SetExtrusionZ},
        {F::ScaleX, &cad::CadEntity::SetScaleX},         {F::ScaleY, &cad::CadEntity::SetScaleY},
        {F::ScaleZ, &cad::CadEntity::SetScaleZ},         {F::QrotW, &cad::CadEntity::SetRotationW},
        {F::QrotX, &cad::CadEntity::SetRotationX},       {F::QrotY, &cad::CadEntity::SetRotationY},
        {F::QrotZ, &cad::CadEntity::SetRotationZ}};
    for (const auto& [field, set] : numbers)
        if (const auto number = fields.Double(row, field))
            (entity.*set)(*number);
    if (const auto angle = fields.Double(row, F::CadAngle))
        entity.SetAngle(*angle / c_degreesPerRadian);
    if (const auto name = fields.Text(row, F::RefName))
        entity.SetRefName(*name);
    if (const auto name = fields.Text(row, F::Class))
        entity.SetClassName(*name);
    if (const auto xdata = fields.Text(row, F::XDList))
        entity.SetXDataList(*xdata);
    if (const auto group = fields.Integer(row, F::GGroup))
        entity.SetGraphicGroup(static_cast<int16_t>(*group));
}

/// The layer of a feature: "Layer", else "LyrName", else the input's; none for a name of blanks.
String LayerOf(const CadFields& fields, const Row& row, StringView fallback) {
    String name = fields.Text(row, CadFields::Layer).value_or("");
    if (name.empty())
        name = fields.Text(row, CadFields::LyrName).value_or("");
    return CleanCadLayerName(name.empty() ? fallback : StringView(name));
}

/// The elevation of a feature: "Elevation", else "Contour", else its shape's; whether a field gave it.
std::pair<double, bool> ElevationOf(const CadFields& fields, const Row& row, const Geometry& shape) {
    for (const CadFields::Name name : {CadFields::Elevation, CadFields::Contour})
        if (const auto value = fields.Double(row, name); value && !std::isnan(*value))
            return {*value, true};
    const double own = ShapeElevation(shape);
    return {std::isnan(own) ? 0.0 : own, false};
}

/// The file beside a drawing that tells its coordinate system, unless it goes with the drawing that is replaced, else
/// the one that its folder shares.
std::optional<fs::path> ProjectionFileOf(const fs::path& drawing, const StringArray& going) {
    for (const fs::path& file :
         {fs::path(drawing).replace_extension(".prj"), fs::path(drawing).replace_extension(".PRJ"),
          drawing.parent_path() / "KAVO_CAD.prj", drawing.parent_path() / "KAVO_CAD.PRJ"})
        if (IsRegularFile(file) && !FindNoCase(going, file.filename().string()))
            return file;
    return std::nullopt;
}

/// The companions of a drawing that go with it, as it is replaced rather than added to.
StringArray CompanionsReplaced(const CadExportContext& context, const fs::path& drawing) {
    StringArray going;
    if (context.append && fs::exists(drawing))
        return going;
    for (const char* companion : {".prj", ".wld", ".PRJ", ".WLD"})
        if (const fs::path file = fs::path(drawing).replace_extension(companion);
            IsRegularFile(file) && drawing == context.outputPath)
            going.push_back(file.filename().string());
    return going;
}

/// The level of a DGN element: the level that its layer names (a design's levels are named by their numbers), else
/// the feature's "Level", else 1.
int LevelOf(const CadFields& fields, const Row& row, StringView layer) {
    int number = 0;
    const auto [end, failure] = std::from_chars(layer.data(), layer.data() + layer.size(), number);
    if (failure == std::errc() && end == layer.data() + layer.size() && number >= 0 && number <= 63)
        return number;
    const auto level = fields.Integer(row, CadFields::Level);
    return level && *level >= 0 && *level <= 63 ? static_cast<int>(*level) : 1;
}

/// What a design names its unit: that of the coordinates it holds.
StringView DgnUnitName(const SpatialReference& reference) {
    switch (reference.IsUnknown() ? LinearUnit::Unknown : reference.Unit()) {
        case LinearUnit::Meters: return "m";
        case LinearUnit::Feet: return "ft";
        case LinearUnit::DecimalDegrees: return "dg";
        case LinearUnit::Kilometers: return "km";
        default: return "mu";
    }
}

/// A DGN text's justification by its name ("Center Center") or code, and its font by its number.
void SetDgnTextStyle(cad::DgnElement& element, const Variant& justification, const Variant& vertical,
                     const Variant& font) {
    if (const std::optional<int> code = cad::DgnJustification(justification, vertical))
        element.justification = *code;
    if (const std::optional<int64_t> number = font.ToInteger(); number && *number >= 0 && *number <= 255)
        element.font = static_cast<int>(*number);
}

}  // namespace

String CleanCadLayerName(StringView name) {
    String cleaned(Left(Trim(name), 254));
    String result;
    for (size_t at = 0; at < cleaned.size(); ++at) {
        if (StringView(cleaned).substr(at).starts_with("\u2018")) {
            result += '_';
            at += 2;
            continue;
        }
        result += StringView("<>/\\\":;?*,='.|&`").find(cleaned[at]) == StringView::npos ? cleaned[at] : '_';
    }
    return result;
}

struct CadExportDrawings::Target {
    fs::path path;
    FileStage* stage = nullptr;
    bool dgn = false;
    /// Whether nothing had its path when the export began, so that what another run makes there meanwhile stays.
    bool isNew = false;
    /// Whether something had: else the drawing goes again if the run fails after it is published.
    bool existed = false;
    std::unique_ptr<cad::CadDocDWG> dxf;
    cad::DgnDesign design;
    fs::path dgnSeed;
    /// Of a DGN drawing: its file beside the target, which takes each row's elements as they come.
    std::unique_ptr<cad::DgnElementSink> dgnWriter;
    /// A coordinate system that a DGN output writes beside it, having found none there.
    std::optional<SpatialReference> projectionToWrite;
    /// The companions of a drawing that it replaces, which go with it.
    StringArray obsolete;
    /// Whether a DGN drawing's global origin is set: by the drawing added to, or by the first input's extent.
    bool placed = false;
    /// Whether it is a design that is added to, whose origin and units stay.
    bool addedTo = false;
};

CadExportDrawings::CadExportDrawings(CadExportContext& context) : m_context(context) {}

CadExportDrawings::~CadExportDrawings() = default;

struct CadExportDrawings::Annotation {
    AnnotationExtension extension;
    Fields fields;
    double pointInMapUnits = 1;
};

namespace {

/// The names that a drawing's texts take for the alignments of a symbol; full justification is centred.
StringView JustificationName(HorizontalAlignment alignment) {
    switch (alignment) {
        case HorizontalAlignment::Left: return "Left";
        case HorizontalAlignment::Center:
        case HorizontalAlignment::Full: return "Center";
        case HorizontalAlignment::Right: return "Right";
    }
    return "";
}

StringView VerticalName(VerticalAlignment alignment) {
    switch (alignment) {
        case VerticalAlignment::Top: return "Top";
        case VerticalAlignment::Center: return "Middle";
        case VerticalAlignment::Baseline: return "Baseline";
        case VerticalAlignment::Bottom: return "Bottom";
    }
    return "";
}

/// Completes the text values of an annotation feature from its element and symbol, as a drawing's text takes them,
/// and gives the point that the text is anchored at; none for a feature without text. Values from the feature's own
/// fields stand, but its alignments are the symbol's.
std::optional<Geometry> AnnotationText(const AnnotationExtension& extension, double pointInMapUnits, const Row& row,
                                       const Fields& fields, CadFeatureValues& values, bool dgn) {
    using S = CadFeatureValues;
    const std::optional<AnnotationElement> element = ElementOfFeature(row, fields);
    if (!element || element->text.empty())
        return std::nullopt;
    const AnnotationSymbol fallback;
    const AnnotationSymbol* found = extension.FindSymbol(element->symbolId);
    const AnnotationSymbol& symbol = found ? *found : fallback;
    // A line feed after the first character makes it a text of several lines, which a drawing holds with its codes.
    values.multiLine = element->text.find('\n', 1) != String::npos;
    const String text = values.multiLine && !dgn ? cad::MTextContentsOf(element->text) : element->text;
    values[S::TxtValue] = text;
    const double height = symbol.size * pointInMapUnits * 0.71;
    if (values[S::TxtHt].IsNull())
        values[S::TxtHt] = height;
    if (values[S::TxtWidth].IsNull() && dgn)
        values[S::TxtWidth] = height;
    if (values[S::TxtFont].IsNull())
        values[S::TxtFont] = symbol.font;
    if (values[S::TxtMemo].IsNull())
        values[S::TxtMemo] = text;
    values.rgb = static_cast<uint32_t>(symbol.rgb[0] | symbol.rgb[1] << 8 | symbol.rgb[2] << 16);
    values[S::HorizontalCode] = static_cast<int64_t>(symbol.horizontal);
    values[S::TxtJust] = String(JustificationName(symbol.horizontal));
    values[S::VerticalCode] = static_cast<int64_t>(symbol.vertical);
    values[S::VertAlign] = String(VerticalName(symbol.vertical));
    values[S::TxtRotate] = element->angle / c_degreesPerRadian;
    const WKSPoint anchor{element->anchor.x + symbol.xOffset * pointInMapUnits,
                          element->anchor.y + symbol.yOffset * pointInMapUnits};
    return Geometry::Point(anchor);
}

/// Whether shapes in `a` must be projected to be in `b`: both are known, and not the same.
bool Differs(const SpatialReference& a, const SpatialReference& b) {
    return !a.IsUnknown() && !b.IsUnknown() && !a.SameCoordinateSystem(b);
}

/// The systems in which to read an input for the drawings that its rows go to, each with those drawings: `read` for
/// every drawing whose system does not differ from it, first, and then each other system.
template <class Plans>
std::vector<std::pair<SpatialReference, std::vector<fs::path>>> Readings(const Plans& plans,
                                                                         const SpatialReference& read) {
    std::vector<std::pair<SpatialReference, std::vector<fs::path>>> readings;
    for (const auto& [path, plan] : plans) {
        const SpatialReference& system = Differs(plan.system, read) ? plan.system : read;
        auto reading = std::ranges::find_if(readings, [&](const auto& each) {
            return each.first.IsUnknown() == system.IsUnknown() && !Differs(each.first, system);
        });
        if (reading == readings.end()) {
            readings.push_back({system, {}});
            reading = readings.end() - 1;
        }
        reading->second.push_back(path);
    }
    std::ranges::stable_partition(readings, [&](const auto& each) { return !Differs(each.first, read); });
    return readings;
}

}  // namespace

/// The layer properties of the features that name a layer: of each, the last feature's that has it.
struct CadExportDrawings::LayerValues {
    std::optional<String> description, linetype;
    std::optional<int64_t> color, lineWeight;
    /// Frozen, locked, on, frozen in new viewports, plotted.
    std::array<std::optional<bool>, 5> states;
};

/// What a drawing needs of an input before its first entity.
struct CadExportDrawings::Plan {
    std::map<String, LayerValues> layers;
    int64_t rows = 0;
    /// The drawing's, into which its rows are projected.
    SpatialReference system;
    /// Of the shapes of a DGN drawing's rows, their greatest height either side of 0, and the size of its largest
    /// text.
    std::optional<WKSEnvelope> extent;
    double largestZ = 0;
    double largestText = 0;
};

/// What writing one input into one drawing keeps.
struct CadExportDrawings::DxfInput {
    Target& target;
    std::optional<cad::GPCadFeatureClassDWG> description;
};

fs::path CadExportDrawings::PathOf(const CadFields& fields, const Row& row) const {
    const String docPath = !m_context.ignoreFileNames ? fields.Text(row, CadFields::DocPath).value_or("") : String();
    return Trim(docPath).empty() ? m_context.outputPath : fs::absolute(String(Trim(docPath))).lexically_normal();
}

std::vector<fs::path> CadExportDrawings::Survey(Execution& run, const FeatureSource& input) {
    const CadFields fields(input);
    using F = CadFields;
    const bool byPath = !m_context.ignoreFileNames && fields.Has(F::DocPath);
    Begin(input);
    std::map<fs::path, Plan>& plans = m_plans.emplace_back();
    // What a design is to hold, in its own coordinates.
    const auto measure = [&](Plan& plan, const Row& row) {
        if (row.shape.IsEmpty())
            return;
        const WKSEnvelope box = row.shape.Envelope();
        for (const double z : row.shape.Z())
            if (!std::isnan(z))
                plan.largestZ = std::max(plan.largestZ, std::abs(z));
        plan.extent = plan.extent
                          ? WKSEnvelope{std::min(plan.extent->xMin, box.xMin), std::min(plan.extent->yMin, box.yMin),
                                        std::max(plan.extent->xMax, box.xMax), std::max(plan.extent->yMax, box.yMax)}
                          : box;
        // Texts need room for their size.
        if (m_annotation || row.shape.Type() == GeometryType::Point)
            for (const cad::DgnElement& element : DgnElements(fields, row))
                if (element.type == cad::c_dgnText)
                    plan.largestText = std::max(
                        {plan.largestText, std::abs(element.heightMultiplier), std::abs(element.lengthMultiplier)});
    };
    // A drawing cannot hold a vertex that is not a number: such a feature is refused before any drawing is made.
    const FeatureSource usable = input.Usable();
    Rows rows = m_context.reference.IsUnknown() ? run.Read(usable) : run.Read(usable, m_context.reference);
    for (const Row& row : rows) {
        const fs::path path = PathOf(fields, row);
        Plan& plan = plans[path];
        if (plan.rows++ == 0 && byPath) {
            // The first feature of a drawing's group may choose its type and version.
            if (const auto version = fields.Text(row, F::DocVer); version && !version->empty())
                m_versions.emplace(path, *version);
        }
        if (m_context.docType == "DGN") {
            measure(plan, row);
            continue;
        }
        const String name = LayerOf(fields, row, m_context.layerName);
        if (name.empty())
            continue;
        LayerValues& layer = plan.layers[name];
        if (auto description = fields.Text(row, F::LvlDesc))
            layer.description = std::move(description);
        if (const auto color = fields.Integer(row, F::LyrColor))
            layer.color = color;
        if (const auto weight = fields.Integer(row, F::LyrLineWt))
            layer.lineWeight = weight;
        if (auto linetype = fields.Text(row, F::LyrLnType); linetype && !Trim(*linetype).empty())
            layer.linetype = std::move(linetype);
        const F::Name states[] = {F::LyrFrzn, F::LyrLock, F::LyrOn, F::LyrVPFrzn, F::LvlPlot};
        for (size_t at = 0; at < std::size(states); ++at)
            if (const auto value = fields.Boolean(row, states[at]))
                layer.states[at] = value;
    }
    // An input without rows still gives its drawing, which then holds its layers and no entity.
    if (plans.empty())
        plans[m_context.outputPath];
    std::vector<fs::path> paths;
    for (auto& [path, plan] : plans) {
        plan.system = byPath ? SystemOf(path, m_context.reference) : m_context.reference;
        paths.push_back(path);
    }
    // A design of another system measures its rows again, in that.
    if (m_context.docType == "DGN") {
        for (const auto& [system, drawings] : Readings(plans, m_context.reference)) {
            if (!Differs(system, m_context.reference))
                continue;
            for (const fs::path& path : drawings)
                plans[path] = Plan{.rows = plans[path].rows, .system = system};
            for (const Row& row : run.Read(input, system))
                if (const auto plan = plans.find(PathOf(fields, row));
                    plan != plans.end() && std::ranges::find(drawings, plan->first) != drawings.end())
                    measure(plan->second, row);
        }
    }
    return paths;
}

void CadExportDrawings::CheckTarget(Execution& run, const fs::path& path, std::span<const FeatureSource> inputs) {
    const String extension = ToLower(path.extension().string());
    if (extension == ".dwg" || extension == ".dwt")
        throw Error(
            msg::CadCannotWriteDrawing(path.string(), "DWG is not written; name a .dxf, the DXF of the same release"));
    const String own = m_context.docType == "DGN" ? ".dgn" : ".dxf";
    if (fs::is_directory(path))
        throw Error(msg::CadDrawingInTheWay(path.string(), "it is a folder"));
    if (extension != own)
        throw Error(msg::CadDrawingInTheWay(
            path.string(), Format("it is no drawing of the output's type, whose drawings are {} files", own)));
    std::error_code ignored;
    for (const FeatureSource& input : inputs) {
        for (const String& used : {input.table->Path(), input.table->GetWorkspace()->Path()})
            if (fs::weakly_canonical(used.c_str(), ignored) == fs::weakly_canonical(path, ignored))
                throw Error(msg::CadDrawingInTheWay(path.string(), "it is an input of the export"));
    }
    if (fs::exists(path) && !m_context.append && !run.GetEnvironment().overwriteOutputs)
        throw Error(msg::CadDrawingInTheWay(path.string(), msg::c_drawingExistsUnallowed));
    // A drawing added to is edited, which its owner may have forbidden, as for any other file that a tool edits.
    if (m_context.append && fs::exists(path) && access(path.c_str(), W_OK) != 0)
        throw Error(msg::CadCannotWriteDrawing(path.string(), "this user may not write to it, so nothing is added"));
    const fs::path folder = path.parent_path();
    if (!fs::is_directory(folder) || access(folder.c_str(), W_OK) != 0)
        throw Error(msg::CadCannotWriteDrawing(path.string(), "its folder is missing or may not be written"));
}

SpatialReference CadExportDrawings::DrawingSystem(const FeatureSource& input, const SpatialReference& reference) {
    if (!m_context.ignoreFileNames && CadFields(input).Has(CadFields::DocPath))
        return reference;
    return SystemOf(m_context.outputPath, reference);
}

const SpatialReference& CadExportDrawings::KnownSystemOf(const fs::path& path) const {
    const auto found = m_systems.find(path);
    return found != m_systems.end() ? found->second : m_context.reference;
}

SpatialReference CadExportDrawings::SystemOf(const fs::path& path, const SpatialReference& reference) {
    if (const auto found = m_systems.find(path); found != m_systems.end())
        return found->second;
    SpatialReference system = reference;
    if (m_context.append && fs::exists(path)) {
        // The drawing added to keeps its own, within it or beside it.
        if (SpatialReference kept = cad::DrawingReference(path); !kept.IsUnknown())
            system = std::move(kept);
    } else if (const std::optional<fs::path> file = ProjectionFileOf(path, CompanionsReplaced(m_context, path))) {
        system = SpatialReference::Parse(ReadFile(*file));
    }
    if (!system.IsUnknown())
        m_systems.emplace(path, system);
    return system;
}

CadExportDrawings::Target& CadExportDrawings::Open(Execution& run, const fs::path& path) {
    std::unique_ptr<Target>& slot = m_targets[path];
    if (slot)
        return *slot;
    auto target = std::make_unique<Target>();
    target->path = path;
    target->existed = fs::exists(path);
    target->isNew = !target->existed && !run.GetEnvironment().overwriteOutputs;
    std::unique_ptr<FileStage>& stage = m_stages[path.parent_path()];
    if (!stage)
        stage = std::make_unique<FileStage>(path.parent_path());
    target->stage = stage.get();
    target->dgn = m_context.docType == "DGN";
    const bool adds = m_context.append && fs::exists(path);
    target->obsolete = CompanionsReplaced(m_context, path);
    const std::optional<fs::path> projectionFile = ProjectionFileOf(path, target->obsolete);
    const SpatialReference reference =
        projectionFile ? SpatialReference::Parse(ReadFile(*projectionFile)) : KnownSystemOf(path);
    if (target->dgn) {
        target->dgnSeed = adds ? path : m_context.seedPath;
        // A design of two dimensions, as its seed is, keeps no heights, which then need no room in its coordinates.
        target->design.threeD = cad::CheckDgnV7(target->dgnSeed, "seed");
        // The elements of a drawing added to keep their place: the new ones are stored as those are.
        if (adds) {
            const cad::DgnDesign existing = Gdal().ReadDgn(path);
            target->design.globalOrigin = existing.globalOrigin;
            target->design.subUnitsPerMaster = existing.subUnitsPerMaster;
            target->design.uorsPerSubUnit = existing.uorsPerSubUnit;
            target->design.masterUnits = existing.masterUnits;
            target->design.subUnits = existing.subUnits;
            target->placed = true;
            target->addedTo = true;
        }
        if (!projectionFile && !reference.IsUnknown())
            target->projectionToWrite = reference;
    } else {
        target->dxf = std::make_unique<cad::CadDocDWG>();
        const fs::path source = adds ? path : m_context.seedPath;
        if (!source.empty()) {
            if (!target->dxf->Open(source, true))
                throw Error(msg::CadSeedNotRead(source.string()));
            if (const auto renamed = target->dxf->MendLayerNames(); !renamed.empty())
                run.Warn(msg::CadLayersRenamed(renamed.size(), source.string(), renamed[0].first, renamed[0].second));
            if (!adds)
                target->dxf->SetVersion(m_context.docVersion);
        } else {
            const auto version = m_versions.find(path);
            target->dxf->SetVersion(version != m_versions.end() && cad::IsWrittenDxfVersion(version->second)
                                        ? version->second
                                        : m_context.docVersion);
            if (!target->dxf->CreateNew(stage->Incoming(path.filename().string())))
                throw Error(msg::CadCannotWriteDrawing(path.string(), "it cannot be made"));
        }
        if (!reference.IsUnknown()) {
            const String text = reference.Wkt(SpatialReference::WktDialect::PrjFile);
            target->dxf->SetProjection(text);
            WarnOfShiftLeftOut(run, Format("The drawing {}", path.string()), reference, text);
        }
        // Each row's entity goes to the file as the next is made.
        target->dxf->WriteAsItGoes(stage->Incoming(path.filename().string()));
    }
    run.Inform(msg::CadWritingDrawing(path.string()));
    slot = std::move(target);
    return *slot;
}

void CadExportDrawings::Begin(const FeatureSource& input) {
    m_annotation.reset();
    if (const TableSchema& schema = input.table->Schema(); IsAnnotation(schema)) {
        const SpatialReference& reference = schema.geometry.spatialReference;
        const double metresPerUnit = reference.IsUnknown() ? 1 : reference.MetersPerUnit();
        const AnnotationExtension extension =
            schema.annotation.empty() ? AnnotationExtension() : AnnotationExtension::FromJson(schema.annotation);
        m_annotation = std::make_shared<const Annotation>(Annotation{
            .extension = extension,
            .fields = schema.fields,
            .pointInMapUnits = EmInMapUnits(1, extension.referenceScale, metresPerUnit > 0 ? metresPerUnit : 1)});
    }
    m_attributes.clear();
    m_attributeNames.clear();
    const Fields& all = input.GetFields();
    for (int i = 0; i < all.Count(); ++i) {
        const FieldInfo::Entry entry = input.fieldInfo.Of(all[i].name);
        if (!entry.visible || !all[i].IsAttribute() || IsReserved(all[i].name))
            continue;
        m_attributes.push_back(
            {.name = all[i].name, .source = i, .type = all[i].type, .defaultValue = all[i].defaultValue});
        m_attributeNames.push_back(all[i].name);
    }
}

void CadExportDrawings::Place(Target& target) const {
    // A new design's 32-bit coordinates are counted from the middle of what it is to hold, in as fine a unit as
    // lets them reach all that every input gives it, so that features far from 0, as projected ones are, fit and
    // keep their place to well within the data's own precision.
    std::optional<WKSEnvelope> extent;
    double largestZ = 0, largestText = 0;
    for (const std::map<fs::path, Plan>& plans : m_plans) {
        const auto found = plans.find(target.path);
        if (found == plans.end() || !found->second.extent)
            continue;
        const WKSEnvelope& box = *found->second.extent;
        extent = extent ? WKSEnvelope{std::min(extent->xMin, box.xMin), std::min(extent->yMin, box.yMin),
                                      std::max(extent->xMax, box.xMax), std::max(extent->yMax, box.yMax)}
                        : box;
        largestZ = std::max(largestZ, found->second.largestZ);
        largestText = std::max(largestText, found->second.largestText);
    }
    if (!extent)
        return;
    cad::FitDgnUnits(target.design, extent->xMin, extent->yMin, extent->xMax, extent->yMax,
                     target.design.threeD ? largestZ : 0, largestText, DgnUnitName(KnownSystemOf(target.path)));
    target.placed = true;
}

void CadExportDrawings::Write(Execution& run, const FeatureSource& input, size_t index) {
    NamingTargets([&] { WriteRows(run, input, index); });
}

void CadExportDrawings::WriteRows(Execution& run, const FeatureSource& input, size_t index) {
    const CadFields fields(input);
    Begin(input);
    const std::map<fs::path, Plan>& plans = m_plans.at(index);
    std::map<fs::path, std::unique_ptr<DxfInput>> dxf;
    std::map<fs::path, Target*> dgn;
    for (const auto& [path, plan] : plans) {
        Target& target = Open(run, path);
        if (target.dgn && !target.dgnWriter) {
            if (!target.placed)
                Place(target);
            target.dgnWriter =
                Gdal().CreateDgn(target.design, target.dgnSeed, target.stage->Incoming(path.filename().string()));
        }
        if (target.dgn)
            dgn.emplace(path, &target);
        else
            dxf.emplace(path, BeginDxf(target, input, plan));
    }
    // Each drawing takes the rows in its own system: they are read once for each system that their drawings have.
    for (const auto& [system, drawings] : Readings(plans, m_context.reference)) {
        const bool all = drawings.size() == plans.size();
        // The drawing of the row before, which is most often that of the next.
        fs::path last = drawings.front();
        DxfInput* lastDxf = dxf.contains(last) ? dxf[last].get() : nullptr;
        Target* lastDgn = dgn.contains(last) ? dgn[last] : nullptr;
        bool lastWanted = true;
        // The rows are read on a thread of their own, and the elements of those that go to design files are made on
        // all threads; the drawings take them here, in the rows' order.
        Rows rows = system.IsUnknown() ? run.ReadAhead(input) : run.ReadAhead(input.ProjectedTo(system));
        const bool onlyDgn = plans.size() == 1 && lastDgn;
        const auto wanted = [&](const fs::path& path) {
            return all || std::ranges::find(drawings, path) != drawings.end();
        };
        TransformInOrder<Row>([&](Row& row) { return rows.Next(row); },
                              [&](const Row& row) {
                                  if (onlyDgn)
                                      return DgnElements(fields, row);
                                  if (plans.size() == 1)
                                      return std::vector<cad::DgnElement>();
                                  const fs::path path = PathOf(fields, row);
                                  return wanted(path) && dgn.contains(path) ? DgnElements(fields, row)
                                                                            : std::vector<cad::DgnElement>();
                              },
                              [&](const Row& row, const std::vector<cad::DgnElement>& elements) {
                                  if (plans.size() > 1) {
                                      if (fs::path path = PathOf(fields, row); path != last) {
                                          last = std::move(path);
                                          const auto foundDxf = dxf.find(last);
                                          const auto foundDgn = dgn.find(last);
                                          lastDxf = foundDxf == dxf.end() ? nullptr : foundDxf->second.get();
                                          lastDgn = foundDgn == dgn.end() ? nullptr : foundDgn->second;
                                          // A row that the survey did not see, as when the input changed in between,
                                          // goes nowhere.
                                          if (!lastDxf && !lastDgn)
                                              throw Error(msg::CadCannotWriteDrawing(
                                                  last.string(), "its input changed while it was written"));
                                          lastWanted = wanted(last);
                                      }
                                  }
                                  if (!lastWanted)
                                      return;
                                  if (lastDgn)
                                      WriteDgn(*lastDgn, row, elements);
                                  else
                                      WriteDxf(run, *lastDxf, fields, row);
                              });
    }
}

std::unique_ptr<CadExportDrawings::DxfInput> CadExportDrawings::BeginDxf(Target& target, const FeatureSource& input,
                                                                         const Plan& plan) {
    cad::CadDocDWG& document = *target.dxf;
    // The layers of each input that come without a colour take the input's.
    document.SetLayerSymbol(m_context.layerColor, m_context.lineWidth);
    // Each row gives an entity at most, so that a drawing that holds them takes them without moving them.
    if (!document.WritesAsItGoes()) {
        std::vector<cad::Entity>& entities = document.GetDrawing()->ModelSpace().entities;
        entities.reserve(entities.size() + static_cast<size_t>(plan.rows));
    }
    // One layer for each name, with the properties of the last feature that names it.
    StringArray layerNames;
    const bool named = !plan.layers.empty() || plan.rows > 0;
    std::map<String, LayerValues> layers = plan.layers;
    if (!named && !CleanCadLayerName(m_context.layerName).empty())
        layers[CleanCadLayerName(m_context.layerName)];
    for (const auto& [name, values] : layers) {
        std::unique_ptr<cad::CadLyr> layer;
        if (!document.NewLayer(layer))
            throw Error(msg::CadCannotWriteDrawing(target.path.string(), "it takes no more layers"));
        layer->SetName(name);
        if (values.description)
            layer->SetDescription(*values.description);
        if (values.color)
            layer->SetColor(static_cast<int16_t>(*values.color));
        if (values.lineWeight)
            layer->SetLineWeight(static_cast<int16_t>(*values.lineWeight));
        if (values.linetype)
            layer->SetLinetype(*values.linetype);
        cad::CadLyr::States states = layer->GetStates();
        bool cad::CadLyr::States::*const flags[] = {
            &cad::CadLyr::States::frozen, &cad::CadLyr::States::locked, &cad::CadLyr::States::on,
            &cad::CadLyr::States::frozenInNewViewports, &cad::CadLyr::States::plotted};
        for (size_t at = 0; at < std::size(flags); ++at)
            if (values.states[at])
                states.*flags[at] = *values.states[at];
        layer->SetStates(states);
        document.AddLayer(*layer);
        layerNames.push_back(layer->GetName());
    }

    // The description of the class in the drawing.
    auto drawing = std::make_unique<DxfInput>(DxfInput{.target = target});
    if (cad::DwgVersionNumber(document.GetVersion()) >= 27) {
        drawing->description.emplace(document.GetDrawing());
        drawing->description->SetQueryList(layerNames);
        std::vector<AttributeDomain> domains;
        const Fields& all = input.GetFields();
        if (auto* stored = input.table->GetWorkspace()->Offers<AttributeDomains>())
            for (const Field& field : all)
                if (!field.domain.empty())
                    if (auto domain = stored->FindDomain(field.domain))
                        domains.push_back(*domain);
        drawing->description->Write(AvoidGeometryTypeName(input.Name()), static_cast<int>(input.ShapeType()), all,
                                    m_attributeNames, domains, false);
    }
    return drawing;
}

void CadExportDrawings::WriteDxf(Execution& run, DxfInput& drawing, const CadFields& fields, const Row& row) {
    using F = CadFields;
    cad::CadDocDWG& document = *drawing.target.dxf;
    if (row.shape.IsEmpty()) {
        ++m_notWritten;
        return;
    }
    Geometry shape = WithoutZeroLengthSegments(row.shape);
    // An annotation feature is its text, at its anchor: a text, or a multi-line text of several lines.
    CadFeatureValues textValues = TextValues(fields, row);
    std::optional<Geometry> anchor;
    if (m_annotation) {
        anchor = AnnotationText(m_annotation->extension, m_annotation->pointInMapUnits, row, m_annotation->fields,
                                textValues, false);
        if (!anchor) {
            ++m_notWritten;
            return;
        }
        shape = *anchor;
    }
    // The type that "CadType" names, else "Entity"; a name that no type has leaves it to the shape.
    std::optional<String> typeName = fields.Text(row, F::CadType);
    if (!typeName)
        typeName = fields.Text(row, F::Entity);
    int type = typeName ? cad::AreaTypeFor(document.EntityTypeFromName(*typeName), shape) : 0;
    if (type == 0)
        type = document.EntityTypeFromShape(shape);
    if (m_annotation)
        type = textValues.multiLine ? cad::c_mtext : cad::c_text;
    std::unique_ptr<cad::CadEntity> entity;
    if (!document.CreateEntity(type, entity) && !document.CreateEntity(document.EntityTypeFromShape(shape), entity)) {
        ++m_notWritten;
        return;
    }
    if (drawing.description)
        entity->SetOwnerClass(&*drawing.description);
    const bool fromHatch = typeName && EqualsNoCase(Trim(*typeName), "Hatch");
    if (auto* hatch = dynamic_cast<cad::DWG_Hatch*>(entity.get()))
        hatch->SetAsOneHatch(fromHatch);
    const String layer = LayerOf(fields, row, m_context.layerName);
    if (!layer.empty())
        entity->SetLayerName(layer);
    // Before AC1021 a drawing holds its texts in Windows-1252, and writes the characters that it lacks as escapes.
    const String version = document.GetVersion();
    const auto escapes = [&](cad::CadFeatureValues::Slot slot) {
        return !textValues[slot].IsNull() && cad::DxfEscapes(textValues[slot].ToText(), version);
    };
    if (cad::DxfEscapes(layer, version) || escapes(cad::CadFeatureValues::TxtValue) ||
        escapes(cad::CadFeatureValues::TxtMemo))
        ++m_dxfTextsEscaped;
    SetProperties(*entity, fields, row);
    if (entity->GetLineWeight() >= 0 && version < "AC1015")
        ++m_lineWeightsDropped;
    const auto [elevation, fromField] = ElevationOf(fields, row, shape);
    entity->SetHasElevation(fromField);
    entity->SetElevation(elevation);
    const CadFeatureValues& values = textValues;
    ApplyElevation(shape, elevation);
    bool written = false;
    try {
        written = entity->WriteFeature(shape, values, &row, m_attributes);
    } catch (const Error&) {
        written = false;
    }
    if (!written)
        ++m_notWritten;
    else if (const auto* dwg = dynamic_cast<const cad::CadEntityDWG*>(entity.get()); dwg && dwg->XDataRefused())
        ++m_xdataNotWritten;
    if (written && entity->GetEntityType() == cad::c_hatch && HeightsDiffer(shape))
        ++m_hatchesFlattened;
    if (const auto* hatch = dynamic_cast<const cad::DWG_Hatch*>(entity.get());
        written && hatch && hatch->FilledForWantOfPattern())
        ++m_hatchesFilledSolid;
    run.CheckTrackCancel();
}

void CadExportDrawings::WriteDgn(Target& target, const Row& row, const std::vector<cad::DgnElement>& elements) {
    // A design file holds a character in a byte, in Windows-1252.
    bool tooLong = false, lacking = false;
    for (const cad::DgnElement& made : elements)
        if (made.type == cad::c_dgnText) {
            bool lacks = false;
            tooLong = tooLong || cad::DgnTextBytes(made.text, &lacks).size() > cad::c_dgnMostTextBytes;
            lacking = lacking || lacks;
        }
    // A text of no characters shows nothing: it is left out, and said once by its own count.
    if (elements.size() == 1 && elements[0].type == cad::c_dgnText && elements[0].text.empty()) {
        ++m_dgnEmptyTexts;
        return;
    }
    // A text too long is said once, by its own count.
    if (tooLong) {
        ++m_dgnTextsTooLong;
        return;
    }
    const bool fits = std::ranges::all_of(
        elements, [&](const cad::DgnElement& made) { return cad::FitsDesign(target.design, made); });
    // A design that is added to keeps the origin and units that fix which coordinates it holds; a new one takes
    // those that hold all of its features.
    if (!fits && !elements.empty() && target.addedTo) {
        if (m_beyondDesign++ == 0)
            m_firstBeyondDesign = target.path.string();
        return;
    }
    if (elements.empty() || !fits) {
        ++m_notWritten;
        return;
    }
    // A line or ring longer than a complex element's header can count is written whole all the same, and named.
    const size_t overrun = target.dgnWriter->Overrun();
    target.dgnWriter->Write(elements);
    if (target.dgnWriter->Overrun() > overrun && m_dgnTooLong++ == 0)
        m_firstDgnTooLong = row.oid;
    if (lacking)
        ++m_dgnTextsRecoded;
}

std::vector<cad::DgnElement> CadExportDrawings::DgnElements(const CadFields& fields, const Row& row) const {
    using F = CadFields;
    if (row.shape.IsEmpty())
        return {};
    const Geometry shape = row.shape.HasCurves() ? Densify(row.shape, {.deviation = 0.001}) : row.shape;
    cad::DgnElement element;
    element.level = LevelOf(fields, row, LayerOf(fields, row, m_context.layerName));
    const std::optional<int64_t> color =
        fields.Integer(row, F::EntColor) ? fields.Integer(row, F::EntColor) : fields.Integer(row, F::Color);
    element.color = static_cast<int>(color.value_or(0) & 0xff);
    // A weight of its own when above 0, else 1; of the line styles, the standard ones that "1" to "7" name.
    const int64_t weight = fields.Integer(row, F::LineWt).value_or(0);
    element.weight = weight > 0 ? static_cast<int>(std::min<int64_t>(weight, 31)) : 1;
    if (const auto style = fields.Text(row, F::Linetype);
        style && style->size() == 1 && (*style)[0] >= '1' && (*style)[0] <= '7')
        element.style = (*style)[0] - '0';
    if (const auto group = fields.Integer(row, F::GGroup))
        element.graphicGroup = static_cast<int>(*group);
    std::vector<cad::DgnElement> elements;
    const auto points = [](const Geometry& of, size_t path) {
        std::vector<cad::Point3> vertices;
        for (size_t i = of.Path(path).begin; i < of.Path(path).end; ++i) {
            const Vertex vertex = of.VertexAt(i);
            vertices.push_back({vertex.x, vertex.y, std::isnan(vertex.z) ? 0 : vertex.z});
        }
        return vertices;
    };
    // A part as one element, or as a complex shape or chain of line strings where it has more vertices than one
    // element holds, each beginning where the one before ends.
    const auto add = [&](std::vector<cad::Point3> vertices, bool area) {
        if (vertices.size() <= c_dgnMostVertices) {
            element.type = area ? cad::c_dgnShape : vertices.size() == 2 ? cad::c_dgnLine : cad::c_dgnLineString;
            element.vertices = std::move(vertices);
            elements.push_back(element);
            return;
        }
        cad::DgnElement header = element;
        header.type = area ? cad::c_dgnComplexShape : cad::c_dgnComplexChain;
        elements.push_back(header);
        for (size_t first = 0; first + 1 < vertices.size(); first += c_dgnMostVertices - 1) {
            cad::DgnElement piece = element;
            piece.type = cad::c_dgnLineString;
            piece.complex = true;
            const size_t last = std::min(first + c_dgnMostVertices, vertices.size());
            piece.vertices.assign(vertices.begin() + static_cast<ptrdiff_t>(first),
                                  vertices.begin() + static_cast<ptrdiff_t>(last));
            elements.push_back(std::move(piece));
        }
    };
    std::optional<String> text = fields.Text(row, F::TxtValue);
    // A point whose text is empty is a point still, as it is in a drawing, not an element that shows nothing; but
    // one that names a kind of text is a text of nothing, which is left out.
    const std::optional<String> kind =
        fields.Text(row, F::CadType) ? fields.Text(row, F::CadType) : fields.Text(row, F::Entity);
    const int named = kind ? cad::EntityTypeFromName(*kind) : 0;
    if (text && text->empty() &&
        (m_annotation || named == cad::c_text || named == cad::c_mtext || named == cad::c_attribute)) {
        element.type = cad::c_dgnText;
        return {element};
    }
    if (text && text->empty())
        text.reset();
    if (m_annotation) {
        // An annotation feature is its text at its anchor.
        CadFeatureValues values = TextValues(fields, row);
        const std::optional<Geometry> anchor = AnnotationText(m_annotation->extension, m_annotation->pointInMapUnits,
                                                              row, m_annotation->fields, values, true);
        if (!anchor)
            return {};
        element.type = cad::c_dgnText;
        element.origin = {anchor->VertexAt(0).x, anchor->VertexAt(0).y, 0};
        element.text = values[CadFeatureValues::TxtValue].ToText();
        element.rotation = values[CadFeatureValues::TxtRotate].ToDouble().value_or(0) * c_degreesPerRadian;
        element.heightMultiplier = values[CadFeatureValues::TxtHt].ToDouble().value_or(1);
        element.lengthMultiplier = values[CadFeatureValues::TxtWidth].ToDouble().value_or(element.heightMultiplier);
        SetDgnTextStyle(element, values[CadFeatureValues::TxtJust], values[CadFeatureValues::VertAlign],
                        values[CadFeatureValues::TxtFont]);
        elements.push_back(element);
    } else if (shape.Type() == GeometryType::Point && text) {
        element.type = cad::c_dgnText;
        const Vertex anchor = shape.VertexAt(0);
        element.origin = {anchor.x, anchor.y, 0};
        // A design file holds the text as a drawing shows it, as the classes of a drawing give it already.
        const std::optional<String> memo = fields.Text(row, F::TxtMemo);
        element.text = memo && memo->starts_with(*text) ? *memo : *text;
        element.rotation = fields.Double(row, F::TxtRotate).value_or(0);
        const double height = fields.Double(row, F::TxtHt).value_or(1);
        element.heightMultiplier = element.lengthMultiplier = height;
        SetDgnTextStyle(element, fields.Of(row, F::TxtJust), fields.Of(row, F::VertAlign), fields.Of(row, F::TxtFont));
        elements.push_back(element);
    } else if (shape.Type() == GeometryType::Point || shape.Type() == GeometryType::Multipoint) {
        for (size_t i = 0; i < shape.VertexCount(); ++i) {
            const Vertex vertex = shape.VertexAt(i);
            element.type = cad::c_dgnLine;
            element.vertices = {{vertex.x, vertex.y, 0}, {vertex.x, vertex.y, 0}};
            elements.push_back(element);
        }
    } else if (shape.Type() == GeometryType::Multipatch) {
        // Each face is a shape of its corners, as the design holds a face; one with a hole has none that holds it,
        // and the feature is not written, as a drawing of faces does not hold it either.
        for (const Geometry& face : Faces(shape)) {
            if (face.PathCount() != 1)
                return {};
            std::vector<cad::Point3> corners = points(face, 0);
            if (corners.size() < 3)
                continue;
            if (corners.front() != corners.back())
                corners.push_back(corners.front());
            add(std::move(corners), true);
        }
    } else {
        const bool area = shape.Type() == GeometryType::Polygon;
        // A polygon with a hole is a cell of its rings, which marks the holes: no shape holds one by itself.
        const bool holes = cad::HasHoles(shape);
        if (holes) {
            cad::DgnElement cell = element;
            cell.type = cad::c_dgnCellHeader;
            const std::vector<cad::Point3> first = points(shape, 0);
            cell.origin = first.front();
            elements.push_back(cell);
        }
        for (size_t path = 0; path < shape.PathCount(); ++path) {
            // A closed element is filled with the feature's fill colour, where it has one.
            element.fill.reset();
            element.hole = holes && !shape.IsExteriorRing(path);
            if (const auto fill = fields.Integer(row, F::FillColor); fill && area && !element.hole)
                element.fill = static_cast<int>(*fill & 0xff);
            add(points(shape, path), area);
        }
        if (holes)
            elements.front().holds = elements.size() - 1;
    }
    return elements;
}

void CadExportDrawings::Publish(Execution& run) {
    NamingTargets([&] { SaveAndPublish(run); });
}

void CadExportDrawings::NamingTargets(const std::function<void()>& work) const {
    try {
        work();
    } catch (const Error& error) {
        Error named = error;
        for (const auto& [folder, stage] : m_stages)
            named = stage->AsPublished(named);
        throw named;
    }
}

void CadExportDrawings::SaveAndPublish(Execution& run) {
    std::map<FileStage*, String> keys;
    for (const auto& [path, target] : m_targets) {
        run.CheckTrackCancel();
        const String name = path.filename().string();
        const fs::path incoming = target->stage->Incoming(name);
        OnFailure(msg::CadCannotWriteDrawing(path.string(), "saving failed"), [&] {
            if (target->dgn) {
                if (target->dgnWriter)
                    target->dgnWriter->Close();
                else
                    Gdal().WriteDgn(target->design, target->dgnSeed, incoming);
                if (target->projectionToWrite) {
                    const String prj = fs::path(name).replace_extension(".prj").string();
                    const String text = target->projectionToWrite->Wkt(SpatialReference::WktDialect::PrjFile);
                    ReplaceFile(target->stage->Incoming(prj), text);
                    WarnOfShiftLeftOut(run, Format("The .prj file of {}", path.string()), *target->projectionToWrite,
                                       text);
                }
            } else if (!target->dxf->SaveAs(incoming)) {
                throw Error(msg::CadCannotWriteDrawing(path.string(), "saving failed"));
            }
        });
        keys.emplace(target->stage, name);
    }
    run.CheckMayCommit();
    for (const auto& [path, target] : m_targets)
        for (const String& companion : target->obsolete)
            m_obsolete[target->stage].push_back(companion);
    std::map<FileStage*, StringArray> mustBeFree;
    for (const auto& [path, target] : m_targets)
        if (target->isNew)
            mustBeFree[target->stage].push_back(path.filename().string());
    for (const auto& [stage, key] : keys) {
        if (stage->PublishIfFree(m_obsolete[stage], key, mustBeFree[stage])) {
            // Drawings in other folders may still be refused, and then the run takes these back.
            for (const auto& [path, target] : m_targets) {
                if (target->stage != stage || target->existed)
                    continue;
                RunOutputs::PublishedFile(path);
                if (target->projectionToWrite)
                    RunOutputs::PublishedFile(fs::path(path).replace_extension(".prj"));
            }
            continue;
        }
        const auto taken = std::ranges::find_if(m_targets, [&](const auto& each) {
            return each.second->stage == stage && each.second->isNew && fs::exists(each.first);
        });
        throw Error(msg::OutputExists((taken == m_targets.end() ? m_context.outputPath : taken->first).string()),
                    E_ALREADY_EXISTS);
    }
    for (const auto& [path, target] : m_targets)
        ForgetWorkspaces(path.string());
}

}  // namespace kessaline
