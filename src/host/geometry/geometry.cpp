/*
 * Builds, edits and measures shapes kept as flat arrays: vertices, optional z and m beside them,
 * the index where each path starts, and curves that name the vertex they start from. Measures take
 * the straight segments first and then correct for the arcs. `CurvesIn` searches the curves by
 * their start, so edits must keep them in ascending order and shift their indices along with the
 * vertices. Ring areas are positive clockwise.
 */
#include "host/geometry/geometry.h"

#include <algorithm>
#include <limits>

#include "host/geometry/circular_arc.h"
#include "host/geometry/exact_sum.h"

namespace kessaline {
namespace {

// Empty where the three points give no arc; the measures then leave the segment straight. The
// vertex after `curve.start` must exist.
std::optional<CircularArc> ArcOf(const Geometry& shape, const Curve& curve) {
    return CircularArc::Through(shape.XY()[curve.start], curve.through, shape.XY()[curve.start + 1]);
}

/// Twice the area that the ring's straight segments enclose, counted positive anticlockwise, from products and a sum
/// without rounding, rounded once at the end.
double ExactDoubleArea(std::span<const WKSPoint> points) {
    ExactSum<0> sum;
    for (size_t i = 0; i < points.size(); ++i) {
        // Wrapping round closes an open ring. On a closed one the extra pair of products cancels
        // exactly.
        const WKSPoint from = points[i], to = points[(i + 1) % points.size()];
        sum.AddProduct(from.x, to.y);
        sum.AddProduct(-from.y, to.x);
    }
    return sum.Value();
}

// NaN stands for a missing z or m, as `SetAwareness` fills it in, and must equal itself here, or a
// shape with gaps would differ from its own copy.
bool SameValues(std::span<const double> a, std::span<const double> b) {
    return std::ranges::equal(a, b, [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); });
}

}  // namespace

int Dimension(GeometryType type) {
    switch (type) {
        case GeometryType::Null: return -1;
        case GeometryType::Point:
        case GeometryType::Multipoint: return 0;
        case GeometryType::Polyline: return 1;
        default: return 2;
    }
}

StringView GeometryTypeName(GeometryType type) {
    switch (type) {
        case GeometryType::Point: return "Point";
        case GeometryType::Multipoint: return "Multipoint";
        case GeometryType::Polyline: return "Polyline";
        case GeometryType::Polygon: return "Polygon";
        case GeometryType::Multipatch: return "Multipatch";
        default: return "Null";
    }
}

Geometry Geometry::Point(WKSPoint point) {
    Geometry shape(GeometryType::Point);
    shape.AddPoint(point);
    return shape;
}

Geometry Geometry::Line(std::span<const WKSPoint> points) {
    Geometry shape(GeometryType::Polyline);
    // No points give no path, rather than a path without vertices.
    if (!points.empty())
        shape.BeginPath();
    shape.m_xy.assign(points.begin(), points.end());
    return shape;
}

Geometry Geometry::Polygon(std::span<const WKSPoint> ring) {
    Geometry shape = Line(ring);
    shape.m_type = GeometryType::Polygon;
    shape.CloseRing();
    // Rings are stored clockwise. (0,0), (1,0), (1,1) runs anticlockwise, measures -0.5 and is
    // reversed. The ring is closed first so that the reversed one starts and ends at the same
    // vertex as before.
    if (!ring.empty() && shape.RingArea(0) < 0)
        shape.ReversePath(0);
    return shape;
}

Geometry Geometry::Rectangle(const WKSEnvelope& e) {
    if (e.IsEmpty())
        return Geometry(GeometryType::Polygon);
    // Clockwise and closed already, so `Polygon` takes the corners in this order.
    const WKSPoint ring[] = {{e.xMin, e.yMin}, {e.xMin, e.yMax}, {e.xMax, e.yMax}, {e.xMax, e.yMin}, {e.xMin, e.yMin}};
    return Polygon(ring);
}

// Two binary searches find the curves that start within the range, which holds only while
// `m_curves` is sorted by start.
std::span<const Curve> Geometry::CurvesIn(PathRange range) const {
    return {std::ranges::lower_bound(m_curves, range.begin, {}, &Curve::start),
            std::ranges::lower_bound(m_curves, range.end, {}, &Curve::start)};
}

// Null where the segment from this vertex is straight. The pointer leads into `m_curves` and lasts
// until that changes.
const Curve* Geometry::CurveAt(size_t vertex) const {
    const auto curves = CurvesIn({vertex, vertex + 1});
    return curves.empty() ? nullptr : curves.data();
}

void Geometry::Reset(GeometryType type, bool hasZ, bool hasM) {
    m_type = type;
    m_hasZ = hasZ;
    m_hasM = hasM;
    m_xy.clear();
    m_z.clear();
    m_m.clear();
    m_pathStarts.clear();
    m_curves.clear();
    m_patchKinds.clear();
}

void Geometry::Reserve(size_t vertices) {
    m_xy.reserve(vertices);
    m_z.reserve(m_hasZ ? vertices : 0);
    m_m.reserve(m_hasM ? vertices : 0);
}

void Geometry::BeginPatch(PatchKind kind) {
    BeginPath();
    m_patchKinds.push_back(kind);
}

void Geometry::AddArc(WKSPoint through, const Vertex& end) {
    // The arc starts at the last vertex so far, so there must be one, and the curve is recorded
    // before its end is added.
    m_curves.push_back({.start = static_cast<uint32_t>(m_xy.size() - 1), .through = through});
    AddVertex(end);
}

void Geometry::CloseRing() {
    // Does nothing without a path, for an empty last path, or where the ends already agree in x
    // and y. The added vertex copies z and m too.
    if (!m_pathStarts.empty() && m_pathStarts.back() < m_xy.size() && m_xy[m_pathStarts.back()] != m_xy.back())
        AddVertex(VertexAt(m_pathStarts.back()));
}

void Geometry::AddPath(const Geometry& other, size_t path) {
    const PathRange range = other.Path(path);
    if (m_type == GeometryType::Multipatch)
        BeginPatch(other.m_type == m_type ? other.PatchKindOf(path) : PatchKind::Ring);
    else
        BeginPath();
    for (Curve curve : other.CurvesIn(range)) {
        // Moves the index from the other shape's path to this one: start 12 in a path from 10
        // becomes 7 where 5 vertices exist. This must come before the vertices are added, while
        // `m_xy.size()` is still the new path's start.
        curve.start = static_cast<uint32_t>(curve.start - range.begin + m_xy.size());
        m_curves.push_back(curve);
    }
    for (size_t i = range.begin; i < range.end; ++i)
        AddVertex(other.VertexAt(i));
}

void Geometry::Append(const Geometry& other) {
    // Points and multipoints have no paths, so their vertices are added directly.
    if (Dimension(m_type) == 0) {
        for (size_t i = 0; i < other.VertexCount(); ++i)
            AddVertex(other.VertexAt(i));
        return;
    }
    for (size_t path = 0; path < other.PathCount(); ++path)
        AddPath(other, path);
}

// Curves are left alone: an arc that meets this vertex keeps its through point and so changes its
// form. Values of z or m that the shape does not carry are dropped.
void Geometry::SetVertex(size_t i, const Vertex& vertex) {
    m_xy[i] = vertex.XY();
    if (m_hasZ)
        m_z[i] = vertex.z;
    if (m_hasM)
        m_m[i] = vertex.m;
}

void Geometry::ReversePath(size_t path) {
    const PathRange range = Path(path);
    const std::span<const Curve> found = CurvesIn(range);
    // The same curves as `found`, but writable.
    const std::span<Curve> curves = Curves().subspan(found.data() - m_curves.data(), found.size());

    // Three points cannot give a full circle a direction, so a reversed one is told as two halves.
    const auto isCircle = [&](const Curve& curve) { return m_xy[curve.start] == m_xy[curve.start + 1]; };
    if (const auto circle = std::ranges::find_if(curves, isCircle); circle != curves.end() && ArcOf(*this, *circle)) {
        // The index within the path is turned into one within `m_curves`. Splitting inserts a
        // vertex and a curve, which outdates the range and spans held here, so the reversal starts
        // afresh. Each round leaves one full circle fewer.
        SplitCircle(circle - curves.begin() + (curves.data() - m_curves.data()));
        return ReversePath(path);
    }

    const auto reverse = [&](auto& values) {
        if (!values.empty())
            std::reverse(values.begin() + range.begin, values.begin() + range.end);
    };
    reverse(m_xy);
    reverse(m_z);
    reverse(m_m);
    std::ranges::reverse(curves);
    // A curve from vertex i to i + 1 now starts where i + 1 has gone. In a path of vertices 0 to 4
    // a curve from 1 to 2 now starts at 2 and ends at 3. Reversing the curves as well keeps their
    // starts ascending.
    for (Curve& curve : curves)
        curve.start = static_cast<uint32_t>(range.begin + range.end - 2 - curve.start);
}

void Geometry::SplitCircle(size_t curve) {
    const uint32_t start = m_curves[curve].start;
    // The circle and the middle values are taken first, as the insertions below shift what the
    // indices refer to.
    const CircularArc circle = *ArcOf(*this, m_curves[curve]);
    const Vertex middle = Interpolate(VertexAt(start), VertexAt(start + 1), 0.5);
    m_xy.insert(m_xy.begin() + start + 1, m_curves[curve].through);
    if (m_hasZ)
        m_z.insert(m_z.begin() + start + 1, middle.z);
    if (m_hasM)
        m_m.insert(m_m.begin() + start + 1, middle.m);
    // The comparison adds 1 to the paths that start beyond the circle's first vertex; its own path
    // keeps its start.
    for (uint32_t& pathStart : m_pathStarts)
        pathStart += pathStart > start;
    for (Curve& later : m_curves)
        later.start += later.start > start;
    // The old through point is now a vertex between two halves, which pass through the points at a
    // quarter and three quarters. The second half is inserted after the loop above, which would
    // otherwise shift its start again.
    m_curves[curve].through = circle.PointAt(0.25);
    m_curves.insert(m_curves.begin() + curve + 1, {.start = start + 1, .through = circle.PointAt(0.75)});
}

void Geometry::SetAwareness(bool hasZ, bool hasM) {
    m_hasZ = hasZ;
    m_hasM = hasM;
    // Values already there are kept, new ones start as NaN, and switching off empties the array.
    m_z.resize(hasZ ? m_xy.size() : 0, c_nan);
    m_m.resize(hasM ? m_xy.size() : 0, c_nan);
}

WKSEnvelope Geometry::Envelope() const {
    WKSEnvelope envelope;
    for (WKSPoint point : m_xy)
        envelope.Include(point);
    // An arc can reach beyond its ends: the half circle from (0,0) to (2,0) through (1,1) rises to
    // 1, though both vertices lie at 0.
    for (const Curve& curve : m_curves) {
        if (const auto arc = ArcOf(*this, curve))
            envelope.Include(arc->Envelope());
    }
    return envelope;
}

double Geometry::PathLength(size_t path) const {
    const auto points = PathXY(path);
    double length = 0;
    for (size_t i = 1; i < points.size(); ++i)
        length += Distance(points[i - 1], points[i]);
    for (const Curve& curve : CurvesIn(Path(path))) {
        // The loop above counted the chord, so only the excess is added: pi - 2 for a half circle
        // of radius 1.
        if (const auto arc = ArcOf(*this, curve))
            length += arc->Length() - Distance(m_xy[curve.start], m_xy[curve.start + 1]);
    }
    return length;
}

double Geometry::Length() const {
    double length = 0;
    for (size_t path = 0; path < PathCount(); ++path)
        length += PathLength(path);
    return length;
}

double Geometry::RingArea(size_t path) const {
    const auto points = PathXY(path);
    double area = 0, magnitude = 0;
    for (size_t i = 2; i < points.size(); ++i) {
        // Triangles are fanned out from the first vertex, so that large coordinates cancel before
        // they are multiplied. The clockwise unit square from (0,0) gives two crosses of -1 and so
        // an area of 1.
        const WKSPoint from = points[i - 1] - points[0], to = points[i] - points[0];
        area -= Cross(from, to) / 2;
        // Sums the products without letting them cancel, as a scale for the rounding error that
        // the area may hold.
        magnitude += std::abs(from.x * to.y) + std::abs(from.y * to.x);
    }
    // Where rounding could have taken all of it, as where one vertex lies so far beyond the others that their offsets
    // from it round alike, the sum is made again without rounding.
    if (std::abs(area) <= static_cast<double>(points.size() + 4) * std::numeric_limits<double>::epsilon() * magnitude)
        area = -ExactDoubleArea(points) / 2;
    for (const Curve& curve : CurvesIn(Path(path))) {
        if (const auto arc = ArcOf(*this, curve))
            area -= arc->SegmentArea();
    }
    return area;
}

double Geometry::Area() const {
    double area = 0;
    // Types other than polygons give 0. Holes run anticlockwise and take their area off: 100 with
    // a hole of 4 gives 96.
    for (size_t path = 0; m_type == GeometryType::Polygon && path < PathCount(); ++path)
        area += RingArea(path);
    return area;
}

std::vector<Geometry> Geometry::Parts() const {
    std::vector<Geometry> parts;
    if (IsEmpty())
        return parts;
    if (m_type == GeometryType::Multipatch)
        return {*this};
    for (size_t i = 0; Dimension(m_type) == 0 && i < VertexCount(); ++i)
        parts.emplace_back(GeometryType::Point, m_hasZ, m_hasM).AddVertex(VertexAt(i));
    for (size_t path = 0; path < PathCount(); ++path) {
        // A ring that is not exterior joins the part begun last, so a polygon's first ring must be
        // exterior and holes must follow their own. Exterior, hole, exterior gives two parts, of
        // two rings and one.
        if (m_type == GeometryType::Polyline || IsExteriorRing(path))
            parts.push_back(EmptyLike(m_type));
        parts.back().AddPath(*this, path);
    }
    return parts;
}

// Counts by the same rules as `Parts`, without copying vertices, so the two must change together.
size_t Geometry::PartCount() const {
    if (Dimension(m_type) == 0)
        return VertexCount();
    if (m_type == GeometryType::Multipatch)
        return IsEmpty() ? 0 : 1;
    size_t count = 0;
    for (size_t path = 0; path < PathCount(); ++path)
        count += m_type == GeometryType::Polyline || IsExteriorRing(path);
    return count;
}

// Compares exactly and in order: the same ring begun at another vertex is a different shape.
bool Geometry::operator==(const Geometry& other) const {
    return m_type == other.m_type && m_hasZ == other.m_hasZ && m_hasM == other.m_hasM && m_xy == other.m_xy &&
           m_pathStarts == other.m_pathStarts && m_curves == other.m_curves && m_patchKinds == other.m_patchKinds &&
           SameValues(m_z, other.m_z) && SameValues(m_m, other.m_m);
}

}  // namespace kessaline
