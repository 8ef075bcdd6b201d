/*
 * Turns well-known binary into a shape, and maps type codes, SQL names and our shape types to one
 * another through one table. A reader consumes the bytes from the front: a header sets the byte
 * order and the dimensions for the numbers after it, and the body is then read by its type.
 * Collections recurse into members with headers of their own, while lines and rings end in the
 * same path reader. Vertices go straight into the caller's shape, so after a throw it may hold a
 * part of the input.
 */
#include <bit>
#include <cstring>

#include "host/geometry/wkb.h"
#include "platform/error.h"

namespace kessaline {
namespace {

struct TypeInfo {
    WkbType type;
    StringView name;
    GeometryType shapeType;
};

constexpr TypeInfo c_types[] = {
    {WkbType::Any, "GEOMETRY", GeometryType::Null},
    {WkbType::Point, "POINT", GeometryType::Point},
    {WkbType::LineString, "LINESTRING", GeometryType::Polyline},
    {WkbType::Polygon, "POLYGON", GeometryType::Polygon},
    {WkbType::MultiPoint, "MULTIPOINT", GeometryType::Multipoint},
    {WkbType::MultiLineString, "MULTILINESTRING", GeometryType::Polyline},
    {WkbType::MultiPolygon, "MULTIPOLYGON", GeometryType::Polygon},
    {WkbType::GeometryCollection, "GEOMETRYCOLLECTION", GeometryType::Null},
    {WkbType::CircularString, "CIRCULARSTRING", GeometryType::Polyline},
    {WkbType::CompoundCurve, "COMPOUNDCURVE", GeometryType::Polyline},
    {WkbType::CurvePolygon, "CURVEPOLYGON", GeometryType::Polygon},
    {WkbType::MultiCurve, "MULTICURVE", GeometryType::Polyline},
    {WkbType::MultiSurface, "MULTISURFACE", GeometryType::Polygon},
    {WkbType::PolyhedralSurface, "POLYHEDRALSURFACE", GeometryType::Multipatch},
    {WkbType::Tin, "TIN", GeometryType::Multipatch},
    {WkbType::Triangle, "TRIANGLE", GeometryType::Polygon},
};

[[noreturn]] void Damaged(StringView how) {
    throw Error(Format("The shape is damaged: {}.", how));
}

const TypeInfo& InfoOf(WkbType type) {
    const TypeInfo* info = std::ranges::find(c_types, type, &TypeInfo::type);
    if (info == std::end(c_types))
        Damaged(Format("{} is not a known type", static_cast<uint32_t>(type)));
    return *info;
}

class WkbReader {
public:
    WkbReader(std::span<const uint8_t> bytes, Geometry& shape, bool asStored)
        : m_rest(bytes), m_shape(shape), m_asStored(asStored) {}

    void Read() {
        // The header comes first, since Reset needs the dimensions that it sets. A collection
        // leaves the type Null until ReadMembers meets a member that has a kind.
        const WkbType type = ReadHeader();
        m_shape.Reset(ShapeTypeOf(type), m_hasZ, m_hasM);
        ReadBody(type, 0);
    }

private:
    static constexpr int c_maxNesting = 16;

    template <class T>
    T Take() {
        std::array<uint8_t, sizeof(T)> raw;
        if (m_rest.size() < raw.size())
            Damaged("it is cut short");
        std::memcpy(raw.data(), m_rest.data(), raw.size());
        m_rest = m_rest.subspan(raw.size());
        if (m_swapped)
            std::ranges::reverse(raw);
        return std::bit_cast<T>(raw);
    }

    /// Checked against what is left, so that a damaged count reserves no memory.
    uint32_t TakeCount(size_t leastBytesEach) {
        // Dividing what is left avoids a product that could overflow. With 40 bytes left and 16
        // for each vertex, a count of 2 passes and 3 throws.
        const auto count = Take<uint32_t>();
        if (count > m_rest.size() / leastBytesEach)
            Damaged("it is cut short");
        return count;
    }

    WkbType ReadHeader() {
        constexpr uint32_t c_flagZ = 0x80000000, c_flagM = 0x40000000, c_flagSystem = 0x20000000;
        const auto order = Take<uint8_t>();
        if (order > 1)
            Damaged("its byte order is unknown");
        // Set before the type word is taken, because Take already applies it to that word. On a
        // little-endian machine an order of 1 needs no swap and 0 does.
        m_swapped = (order == 1) != (std::endian::native == std::endian::little);
        const auto word = Take<uint32_t>();
        if (word & c_flagSystem)
            Take<uint32_t>();
        const uint32_t code = word & ~(c_flagZ | c_flagM | c_flagSystem);
        // The thousands give the ISO dimensions: 1 is Z, 2 is M and 3 is both, so 3002 is a line
        // string with Z and M.
        m_hasZ = (word & c_flagZ) || (code / 1000 & 1);
        m_hasM = (word & c_flagM) || (code / 1000 & 2);
        // From 4000 on the code stays whole, so that 4001 is refused as unknown and does not pass
        // as a point.
        return static_cast<WkbType>(code < 4000 ? code % 1000 : code);
    }

    Vertex ReadVertex() {
        // Braces evaluate from left to right, and the order of the numbers depends on it; a call's
        // arguments have no such order. With M alone the third number goes to M.
        return {Take<double>(), Take<double>(), m_hasZ ? Take<double>() : c_nan, m_hasM ? Take<double>() : c_nan};
    }

    void ReadBody(WkbType type, int depth) {
        using enum WkbType;
        switch (type) {
            case Point: return ReadPoint();
            case LineString:
            case CircularString:
            case CompoundCurve: ReadPath(type, std::nullopt); return;
            case Polygon:
            case Triangle:
            case CurvePolygon: return ReadSurface(type == CurvePolygon);
            case Any: Damaged("it has no type");
            default: return ReadMembers(depth);
        }
    }

    void ReadMembers(int depth) {
        // Each level takes room on the stack, so the depth of damaged bytes has to have an end.
        // Depths 0 to 15 are read.
        if (depth == c_maxNesting)
            Damaged("its collections are nested too deeply");
        for (uint32_t count = TakeCount(5); count > 0; --count) {
            const WkbType type = ReadHeader();
            const GeometryType kind = ShapeTypeOf(type);
            // The first member that is not itself a collection decides the kind. A point makes it
            // a multipoint, since more points may follow.
            if (m_shape.Type() == GeometryType::Null)
                m_shape.Reset(kind == GeometryType::Point ? GeometryType::Multipoint : kind, m_hasZ, m_hasM);
            // Only dimensions are compared, so simple, compound and multi types of lines may mix.
            // A nested collection passes, and its own members are checked in turn.
            if (kind != GeometryType::Null && Dimension(kind) != Dimension(m_shape.Type()))
                throw Error("The shape is a collection that mixes points, lines and areas.");
            ReadBody(type, depth + 1);
        }
    }

    /// The empty point is written with coordinates that are not numbers.
    void ReadPoint() {
        if (const Vertex vertex = ReadVertex(); !std::isnan(vertex.x) || !std::isnan(vertex.y))
            m_shape.AddVertex(vertex);
    }

    // The first ring that adds a path is the exterior. Its area has to be positive and a hole's
    // negative: an exterior of -4 is reversed, and so is a hole of 4, as the factor makes it -4. A
    // ring without area stays as it runs, and so do the faces of a multipatch.
    void ReadSurface(bool ringsHaveHeaders) {
        const bool isPatch = m_shape.Type() == GeometryType::Multipatch;
        const size_t exterior = m_shape.PathCount();
        for (uint32_t count = TakeCount(4); count > 0; --count) {
            const size_t ring = m_shape.PathCount();
            const PatchKind kind = ring == exterior ? PatchKind::OuterRing : PatchKind::InnerRing;
            const WkbType type = ringsHaveHeaders ? ReadHeader() : WkbType::LineString;
            if (!ReadPath(type, isPatch ? std::optional(kind) : std::nullopt))
                continue;
            if (!m_asStored)
                m_shape.CloseRing();
            // Here it is a ring's place that tells a hole from an exterior, and either may run either way.
            if (!isPatch && m_shape.RingArea(ring) * (ring == exterior ? 1 : -1) < 0)
                m_shape.ReversePath(ring);
        }
    }

    /// False when the path has no vertex, and so is left out.
    bool ReadPath(WkbType type, std::optional<PatchKind> patch) {
        bool begun = false;
        for (uint32_t pieces = type == WkbType::CompoundCurve ? TakeCount(9) : 1; pieces > 0; --pieces) {
            const WkbType piece = type == WkbType::CompoundCurve ? ReadHeader() : type;
            if (piece != WkbType::LineString && piece != WkbType::CircularString)
                Damaged("a part of a curve is no line");
            if (piece == WkbType::CircularString && patch)
                Damaged("a face of a surface has curves");
            const uint32_t count = TakeCount(2 * sizeof(double));
            if (count == 0)
                continue;
            if (m_shape.IsEmpty())
                m_shape.Reserve(count);
            // The path begins only once a piece has a vertex, so an empty line leaves no empty
            // path behind.
            if (!begun)
                patch ? m_shape.BeginPatch(*patch) : m_shape.BeginPath();
            // Pieces of a compound curve repeat the vertex where they join, and it is kept once.
            // The exchange comes first, so that a path's first vertex is not compared with the end
            // of another path or with nothing.
            if (const Vertex first = ReadVertex(); !std::exchange(begun, true) || m_shape.XY().back() != first.XY())
                m_shape.AddVertex(first);
            piece == WkbType::LineString ? ReadLines(count - 1) : ReadArcs(count - 1);
        }
        return begun;
    }

    void ReadLines(uint32_t vertices) {
        // Points of x and y alone, in this machine's order, are taken as they stand.
        if (!m_hasZ && !m_hasM && !m_swapped) {
            // The size is checked before AddPoints, so that a line cut short adds no room for
            // points that are not there.
            const size_t bytes = size_t{vertices} * sizeof(WKSPoint);
            if (m_rest.size() < bytes)
                Damaged("it is cut short");
            static_assert(sizeof(WKSPoint) == 2 * sizeof(double));
            std::memcpy(m_shape.AddPoints(vertices).data(), m_rest.data(), bytes);
            m_rest = m_rest.subspan(bytes);
            return;
        }
        for (; vertices > 0; --vertices)
            m_shape.AddVertex(ReadVertex());
    }

    // The start of the first arc is already in the shape, so each arc takes two more points: a
    // string of 5 leaves 4 here and gives 2 arcs.
    void ReadArcs(uint32_t vertices) {
        if (vertices % 2 != 0)
            Damaged("an arc has no end point");
        for (; vertices > 0; vertices -= 2) {
            // Read in its own statement, because the order in which a call evaluates its arguments
            // is not fixed.
            const WKSPoint through = ReadVertex().XY();
            m_shape.AddArc(through, ReadVertex());
        }
    }

    std::span<const uint8_t> m_rest;
    Geometry& m_shape;
    const bool m_asStored;
    /// As the last header said.
    bool m_swapped = false, m_hasZ = false, m_hasM = false;
};

}  // namespace

StringView WkbTypeName(WkbType type) {
    return InfoOf(type).name;
}

std::optional<WkbType> ParseWkbType(StringView name) {
    const TypeInfo* info = std::ranges::find(c_types, ToUpper(name), &TypeInfo::name);
    return info == std::end(c_types) ? std::nullopt : std::optional(info->type);
}

GeometryType ShapeTypeOf(WkbType type) {
    return InfoOf(type).shapeType;
}

void ReadWkb(std::span<const uint8_t> bytes, Geometry& shape, bool asStored) {
    WkbReader(bytes, shape, asStored).Read();
}

}  // namespace kessaline
