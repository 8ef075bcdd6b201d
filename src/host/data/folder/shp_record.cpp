/*
 * Translates between the bytes of one `.shp` record and a `Geometry`. Decoding first works out
 * from the type code and the counts where each array lies, checks that against the record's size,
 * and only then reads vertices path by path. Encoding appends the same arrays in the same order,
 * so `LayoutOf` and `EncodeShpRecord` must change together. The functions keep no state between
 * calls.
 */
#include "host/data/folder/shp_record.h"

#include "host/data/files/bytes.h"

namespace kessaline {
namespace {

// A code is the plain one plus 10 with Z or 20 with M: polygons are 5, 15 and 25. Multipatch has
// the one code 31.
constexpr int32_t c_nullCode = 0, c_multipatchCode = 31, c_withZ = 10, c_withM = 20;
constexpr std::pair<GeometryType, int32_t> c_plainCodes[] = {
    {GeometryType::Point, 1}, {GeometryType::Polyline, 3}, {GeometryType::Polygon, 5}, {GeometryType::Multipoint, 8}};

constexpr size_t c_codeSize = 4, c_boxSize = 32, c_rangeSize = 16;
/// Any M below this is unknown.
constexpr double c_lowestMeasure = -1e38;

struct ShpType {
    GeometryType type;
    bool hasZ, hasM;
};

std::optional<ShpType> TypeOf(int32_t code) {
    if (code == c_multipatchCode)
        return ShpType{GeometryType::Multipatch, true, false};
    for (const auto& [type, plain] : c_plainCodes) {
        if (code == plain || code == plain + c_withZ || code == plain + c_withM)
            return ShpType{type, code == plain + c_withZ, code == plain + c_withM};
    }
    return std::nullopt;
}

/// Where the arrays of a record lie.
struct Layout {
    // The defaults describe a point: one vertex right after the code. An offset of 0 for Z or M
    // means that the record has none, which is unambiguous as the code lies there.
    size_t pathCount = 0, vertexCount = 1;
    size_t pathStarts = 0, patchKinds = 0, xy = c_codeSize, z = 0, m = 0;
};

std::optional<Layout> LayoutOf(StringView record, const ShpType& type) {
    Layout layout;
    const bool single = type.type == GeometryType::Point, hasPaths = Dimension(type.type) > 0;
    if (!single) {
        // The counts follow code and box: the path starts lie at 4 + 32 + 8 = 44 with paths, while
        // a multipoint's points begin at 40.
        layout.pathStarts = c_codeSize + c_boxSize + (hasPaths ? 8 : 4);
        if (record.size() < layout.pathStarts)
            return std::nullopt;
        layout.pathCount = hasPaths ? LoadLittle<uint32_t>(record, layout.pathStarts - 8) : 0;
        layout.vertexCount = LoadLittle<uint32_t>(record, layout.pathStarts - 4);
        layout.patchKinds = layout.pathStarts + 4 * layout.pathCount;
        layout.xy = layout.patchKinds + (type.type == GeometryType::Multipatch ? 4 * layout.pathCount : 0);
    }

    // A polygon of one path and 4 vertices has its points at 48, ending at 112. With Z, the range
    // takes 16 bytes, the values start at 128 and end at 160. M then needs a record of 208 bytes
    // and starts at 176.
    const size_t range = single ? 0 : c_rangeSize, axis = range + 8 * layout.vertexCount;
    size_t end = layout.xy + 16 * layout.vertexCount;
    if (type.hasZ) {
        layout.z = end + range;
        end += axis;
    }
    // M counts as present only where the record is long enough for it, so a record that leaves it
    // out still decodes, even one of an M type.
    if ((type.hasZ || type.hasM) && end + axis <= record.size())
        layout.m = end + range;
    if (end > record.size() || (hasPaths && layout.pathCount == 0 && layout.vertexCount > 0))
        return std::nullopt;
    return layout;
}

// Goes on from the vertices that the shape already has up to `end`, so successive calls share out
// the arrays among the paths.
void AddVertices(StringView record, const Layout& layout, size_t end, Geometry& shape) {
    for (size_t i = shape.VertexCount(); i < end; ++i) {
        const double z = layout.z ? LoadLittle<double>(record, layout.z + 8 * i) : c_nan;
        const double m = layout.m ? LoadLittle<double>(record, layout.m + 8 * i) : c_nan;
        shape.AddVertex({LoadLittle<double>(record, layout.xy + 16 * i),
                         LoadLittle<double>(record, layout.xy + 16 * i + 8), z, m < c_lowestMeasure ? c_nan : m});
    }
}

void AppendAxis(String& record, std::span<const double> values, bool withRange, double unknown) {
    const auto append = [&](double value) { AppendLittle<double>(record, std::isnan(value) ? unknown : value); };
    // Starting from NaN, `fmin` and `fmax` pass over unknown values: NaN, 3, 1 gives the range 1
    // to 3. Where no value is known the range stays NaN and is written as `unknown`.
    if (withRange) {
        append(std::reduce(values.begin(), values.end(), c_nan, [](double a, double b) { return std::fmin(a, b); }));
        append(std::reduce(values.begin(), values.end(), c_nan, [](double a, double b) { return std::fmax(a, b); }));
    }
    std::ranges::for_each(values, append);
}

}  // namespace

int32_t ShpTypeCode(const GeometryDef& definition) {
    for (const auto& [type, plain] : c_plainCodes) {
        // Z takes precedence: a polygon with both Z and M gets 15, and its M follows the Z values
        // in the record.
        if (type == definition.type)
            return plain + (definition.hasZ ? c_withZ : definition.hasM ? c_withM : 0);
    }
    return c_multipatchCode;
}

std::optional<GeometryDef> ShpTypeOf(int32_t code) {
    const std::optional<ShpType> type = TypeOf(code);
    return type ? std::optional(GeometryDef{type->type, type->hasZ, type->hasM}) : std::nullopt;
}

WKSEnvelope ShpRecordEnvelope(StringView record) {
    if (record.size() < c_codeSize + sizeof(WKSPoint) || LoadLittle<int32_t>(record, 0) == c_nullCode)
        return {};
    const auto at = [&](size_t i) { return LoadLittle<double>(record, c_codeSize + 8 * i); };
    const std::optional<ShpType> type = TypeOf(LoadLittle<int32_t>(record, 0));
    // A record too short to hold a box is read as a point, whose box has no width or height.
    if (record.size() < c_codeSize + c_boxSize || (type && type->type == GeometryType::Point))
        return {at(0), at(1), at(0), at(1)};
    return {at(0), at(1), at(2), at(3)};
}

// A null shape, or a record too short for a code, succeeds with an empty shape. After false, the
// shape may hold the paths read so far.
bool DecodeShpRecord(StringView record, Geometry& shape) {
    shape.Reset();
    if (record.size() < c_codeSize || LoadLittle<int32_t>(record, 0) == c_nullCode)
        return true;
    const std::optional<ShpType> type = TypeOf(LoadLittle<int32_t>(record, 0));
    const std::optional<Layout> layout = type ? LayoutOf(record, *type) : std::nullopt;
    if (!layout)
        return false;

    shape.Reset(type->type, layout->z != 0, layout->m != 0);
    shape.Reserve(layout->vertexCount);
    for (size_t path = 0; path < layout->pathCount; ++path) {
        const size_t start = LoadLittle<uint32_t>(record, layout->pathStarts + 4 * path);
        // The first path must start at 0, and later starts may neither go back nor pass the last
        // vertex. Equal starts are let through and give an empty path.
        if (start < shape.VertexCount() || start > (path == 0 ? 0 : layout->vertexCount))
            return false;
        // Vertices before this start belong to the path already begun, so they go in first. With
        // starts 0 and 4, vertices 0 to 3 are added just before the second path begins.
        AddVertices(record, *layout, start, shape);
        if (type->type != GeometryType::Multipatch) {
            shape.BeginPath();
            continue;
        }
        const uint32_t kind = LoadLittle<uint32_t>(record, layout->patchKinds + 4 * path);
        if (kind > static_cast<uint32_t>(PatchKind::Triangles))
            return false;
        shape.BeginPatch(static_cast<PatchKind>(kind));
    }
    // What remains is the last path, or the whole of a point or multipoint.
    AddVertices(record, *layout, layout->vertexCount, shape);
    return true;
}

void EncodeShpRecord(const Geometry& shape, const GeometryDef& definition, const WKSEnvelope& envelope,
                     String& record) {
    AppendLittle<int32_t>(record, shape.IsEmpty() ? c_nullCode : ShpTypeCode(definition));
    if (shape.IsEmpty())
        return;

    const bool single = definition.type == GeometryType::Point;
    if (!single) {
        AppendLittle<WKSEnvelope>(record, envelope);
        if (definition.type != GeometryType::Multipoint)
            AppendLittle<uint32_t>(record, shape.PathCount());
        AppendLittle<uint32_t>(record, shape.VertexCount());
        for (size_t path = 0; path < shape.PathCount(); ++path)
            AppendLittle<uint32_t>(record, shape.Path(path).begin);
        for (size_t path = 0; definition.type == GeometryType::Multipatch && path < shape.PathCount(); ++path)
            AppendLittle<uint32_t>(record, static_cast<uint32_t>(shape.PatchKindOf(path)));
    }
    record.append(reinterpret_cast<const char*>(shape.XY().data()), shape.XY().size_bytes());
    if (definition.hasZ)
        AppendAxis(record, shape.Z(), !single, c_nan);
    if (definition.hasM)
        AppendAxis(record, shape.M(), !single, c_shpNoMeasure);
}

}  // namespace kessaline
