#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "host/geometry/coordinates.h"
#include "platform/string.h"

namespace kessaline {

enum class GeometryType { Null = 0, Point = 1, Multipoint = 2, Polyline = 3, Polygon = 4, Multipatch = 9 };

/// 0 for points, 1 for lines, 2 for areas and surfaces, -1 for the null type.
int Dimension(GeometryType type);
/// "Point", "Multipoint", "Polyline", "Polygon", "Multipatch" or "Null".
StringView GeometryTypeName(GeometryType type);

/// A segment that is not straight. It leads from the vertex `start` to the next one.
struct Curve {
    enum class Kind : uint8_t { CircularArc };

    uint32_t start = 0;
    Kind kind = Kind::CircularArc;
    /// A point on the arc between its ends; of a full circle, the point opposite them.
    WKSPoint through;

    bool operator==(const Curve&) const = default;
};

/// What a path of a multipatch stands for.
enum class PatchKind : uint8_t { TriangleStrip, TriangleFan, OuterRing, InnerRing, FirstRing, Ring, Triangles };

/// The vertices [begin, end) of a shape that form one path or ring.
struct PathRange {
    size_t begin = 0, end = 0;

    size_t Size() const { return end - begin; }
};

/// A shape: a plain value over flat arrays, which does not know its coordinate system.
///
/// Points and multipoints have vertices only; the other types group theirs into paths. A polygon's paths are closed
/// rings: each exterior ring runs clockwise and is followed by its holes, which run counter-clockwise. Nothing
/// enforces that, nor that rings are simple, because data must be held as it is to be checked and repaired.
class Geometry {
public:
    Geometry() = default;
    explicit Geometry(GeometryType type, bool hasZ = false, bool hasM = false)
        : m_type(type), m_hasZ(hasZ), m_hasM(hasM) {}

    static Geometry Point(WKSPoint point);
    static Geometry Line(std::span<const WKSPoint> points);
    /// Closes the ring if it is open and makes it run clockwise.
    static Geometry Polygon(std::span<const WKSPoint> ring);
    static Geometry Rectangle(const WKSEnvelope& envelope);

    GeometryType Type() const { return m_type; }
    bool HasZ() const { return m_hasZ; }
    bool HasM() const { return m_hasM; }
    bool HasCurves() const { return !m_curves.empty(); }
    /// True also of the null shape.
    bool IsEmpty() const { return m_xy.empty(); }
    /// An empty shape of the given type with this one's Z and M awareness.
    Geometry EmptyLike(GeometryType type) const { return Geometry(type, m_hasZ, m_hasM); }

    size_t VertexCount() const { return m_xy.size(); }
    Vertex VertexAt(size_t i) const { return {m_xy[i].x, m_xy[i].y, m_hasZ ? m_z[i] : c_nan, m_hasM ? m_m[i] : c_nan}; }
    std::span<const WKSPoint> XY() const { return m_xy; }
    std::span<WKSPoint> XY() { return m_xy; }
    /// Empty unless the shape is aware of Z, or of M.
    std::span<const double> Z() const { return m_z; }
    std::span<double> Z() { return m_z; }
    std::span<const double> M() const { return m_m; }
    std::span<double> M() { return m_m; }

    size_t PathCount() const { return m_pathStarts.size(); }
    PathRange Path(size_t path) const {
        return {m_pathStarts[path], path + 1 < m_pathStarts.size() ? m_pathStarts[path + 1] : m_xy.size()};
    }
    std::span<const WKSPoint> PathXY(size_t path) const { return XY().subspan(Path(path).begin, Path(path).Size()); }
    PatchKind PatchKindOf(size_t path) const { return m_patchKinds[path]; }

    /// In ascending order of their start.
    std::span<const Curve> Curves() const { return m_curves; }
    std::span<Curve> Curves() { return m_curves; }
    /// The curve that leaves a vertex, or null where the segment is straight.
    const Curve* CurveAt(size_t vertex) const;

    /// Empties the shape and gives it a new type, keeping its memory.
    void Reset(GeometryType type = GeometryType::Null, bool hasZ = false, bool hasM = false);
    void Reserve(size_t vertices);
    void BeginPath() { m_pathStarts.push_back(static_cast<uint32_t>(m_xy.size())); }
    void BeginPatch(PatchKind kind);
    void AddPoint(WKSPoint point) { AddVertex({point.x, point.y}); }
    void AddVertex(const Vertex& vertex) {
        m_xy.push_back(vertex.XY());
        if (m_hasZ)
            m_z.push_back(vertex.z);
        if (m_hasM)
            m_m.push_back(vertex.m);
    }
    /// `count` vertices at the end, for the caller to place, of no Z or M (unknown where the shape has them).
    std::span<WKSPoint> AddPoints(size_t count) {
        const size_t first = m_xy.size();
        m_xy.resize(first + count);
        if (m_hasZ)
            m_z.resize(m_xy.size(), c_nan);
        if (m_hasM)
            m_m.resize(m_xy.size(), c_nan);
        return std::span(m_xy).subspan(first);
    }
    /// Goes on from the last vertex along a circular arc.
    void AddArc(WKSPoint through, const Vertex& end);
    /// Repeats the first vertex of the last path unless the path ends there already.
    void CloseRing();
    /// Adds a path of another shape, or all its paths or points, with their curves.
    void AddPath(const Geometry& other, size_t path);
    void Append(const Geometry& other);
    void SetVertex(size_t i, const Vertex& vertex);
    void ReversePath(size_t path);
    /// Adds (as NaN) or drops Z and M.
    void SetAwareness(bool hasZ, bool hasM);

    /// These measure curves exactly, in the units of the coordinates.
    WKSEnvelope Envelope() const;
    double PathLength(size_t path) const;
    double Length() const;
    /// Positive for a clockwise ring.
    double RingArea(size_t path) const;
    /// 0 for everything but a polygon.
    double Area() const;

    /// Whether a ring of a polygon starts a new part: the first, and each that runs clockwise or has no area in
    /// plan, such as a face of a mesh seen edge on, which takes nothing from the part before it.
    bool IsExteriorRing(size_t path) const { return path == 0 || RingArea(path) >= 0; }
    /// Each point of a multipoint, each path of a polyline, each exterior ring with its holes; a point or a
    /// multipatch is its own only part.
    std::vector<Geometry> Parts() const;
    size_t PartCount() const;

    /// Exact equality, in which an unknown Z or M equals an unknown one.
    bool operator==(const Geometry& other) const;

private:
    std::span<const Curve> CurvesIn(PathRange range) const;
    void SplitCircle(size_t curve);

    GeometryType m_type = GeometryType::Null;
    bool m_hasZ = false, m_hasM = false;
    std::vector<WKSPoint> m_xy;
    std::vector<double> m_z, m_m;
    std::vector<uint32_t> m_pathStarts;
    std::vector<Curve> m_curves;
    std::vector<PatchKind> m_patchKinds;
};

/// Whether there is a shape to work on: present and not empty. It says nothing of self-crossings and the like.
inline bool IsGeometryValid(const Geometry& shape) {
    return !shape.IsEmpty();
}

}  // namespace kessaline
