/*
 * Answers where points, segments and rectangles lie relative to one another and to shapes.
 * Everything rests on `Orientation`, which tries rounded arithmetic first and turns to an exact
 * sum when the sign is in doubt; `IsInCircle` follows the same pattern. `RayCrossings` builds on
 * it to place a point by parity, for single rings, whole polygons and `PointLocator`. The locator
 * cuts the rings into short indexed chains once, so that each query visits only those its ray may
 * meet.
 */
#include "host/geometry/predicates.h"

#include <array>

#include "host/geometry/densify.h"
#include "host/geometry/exact_sum.h"
#include "host/geometry/multipatch.h"

namespace kessaline {
namespace {

constexpr size_t c_chainSegments = 16;

/// Counts the segments that a ray from a point towards greater x crosses.
class RayCrossings {
public:
    explicit RayCrossings(WKSPoint point) : m_point(point) {}

    // The bounds test drops segments wholly above, below or left of the point, which cannot touch
    // the ray. Those that remain are crossed, touched or lie to the right.
    void AddSegment(WKSPoint a, WKSPoint b) {
        const WKSPoint p = m_point;
        if ((a.y > p.y && b.y > p.y) || (a.y < p.y && b.y < p.y) || (a.x < p.x && b.x < p.x))
            return;
        const int side = Orientation(a, b, p);
        // The point is on the segment's line. Only a level segment wholly to the right fails this
        // test, and it counts neither as boundary nor as a crossing.
        if (side == 0)
            m_onBoundary |= std::min(a.x, b.x) <= p.x;
        else if ((a.y > p.y) != (b.y > p.y))
            m_inside ^= (side > 0) == (b.y > a.y);
    }

    void AddChain(std::span<const WKSPoint> points) {
        for (size_t i = 1; i < points.size(); ++i)
            AddSegment(points[i - 1], points[i]);
    }

    void AddRing(std::span<const WKSPoint> ring) {
        AddChain(ring);
        // Closes a ring whose last point does not repeat its first; parity means nothing on an
        // open outline.
        if (!ring.empty() && ring.front() != ring.back())
            AddSegment(ring.back(), ring.front());
    }

    Location Result() const {
        return m_onBoundary ? Location::Boundary : m_inside ? Location::Inside : Location::Outside;
    }

private:
    WKSPoint m_point;
    bool m_inside = false, m_onBoundary = false;
};

// Keeps both terms, because a difference rounded to one number would lose the exactness that the
// caller is after.
ExactSum<2> Difference(double a, double b) {
    ExactSum<2> difference;
    difference.Add(a);
    difference.Add(-b);
    return difference;
}

bool IsExactlyInCircle(const std::array<WKSPoint, 3>& corners, WKSPoint point) {
    // Room for three corners, each adding a product of two 16-term sums at two terms per pair of
    // factors.
    ExactSum<3 * 2 * 16 * 16> determinant;
    for (size_t i = 0; i < 3; ++i) {
        const WKSPoint a = corners[i], b = corners[(i + 1) % 3], c = corners[(i + 2) % 3];
        ExactSum<16> square, cross;
        for (const ExactSum<2>& side : {Difference(a.x, point.x), Difference(a.y, point.y)})
            square.AddProduct(side, side);
        cross.AddProduct(Difference(b.x, point.x), Difference(c.y, point.y));
        cross.AddProduct(Difference(point.y, b.y), Difference(c.x, point.x));
        determinant.AddProduct(square, cross);
    }
    return determinant.Sign() > 0;
}

}  // namespace

// 1 when the point is left of the direction from a to b, -1 when right, 0 when on the line: a =
// (0, 0), b = (1, 0) and (0, 1) give 1.
int Orientation(WKSPoint a, WKSPoint b, WKSPoint point) {
    const double left = (b.x - a.x) * (point.y - a.y), right = (b.y - a.y) * (point.x - a.x);
    const double roundingBound = 2 * std::numeric_limits<double>::epsilon() * (std::abs(left) + std::abs(right));
    // Beyond this bound rounding cannot have changed the sign, so the exact sum is left to nearly
    // collinear points.
    if (std::abs(left - right) > roundingBound)
        return left > right ? 1 : -1;
    if (roundingBound == 0 || point == b)
        return 0;

    ExactSum<12> sum;
    for (const auto& [from, to] : {std::pair(a, b), std::pair(b, point), std::pair(point, a)}) {
        sum.AddProduct(from.x, to.y);
        sum.AddProduct(-from.y, to.x);
    }
    return sum.Sign();
}

// The corners must run counterclockwise; clockwise ones turn the sign around. A point on the
// circle itself gives false.
bool IsInCircle(WKSPoint a, WKSPoint b, WKSPoint c, WKSPoint point) {
    const std::array<WKSPoint, 3> corners{a, b, c};
    double determinant = 0, magnitude = 0;
    for (size_t i = 0; i < 3; ++i) {
        const WKSPoint u = corners[i] - point, v = corners[(i + 1) % 3] - point, w = corners[(i + 2) % 3] - point;
        determinant += Dot(u, u) * Cross(v, w);
        magnitude += Dot(u, u) * (std::abs(v.x * w.y) + std::abs(v.y * w.x));
    }
    const double roundingBound = 8 * std::numeric_limits<double>::epsilon() * magnitude;
    return std::abs(determinant) > roundingBound ? determinant > 0 : IsExactlyInCircle(corners, point);
}

// Touching counts. For collinear segments all orientations are 0 and the envelopes alone decide:
// (0, 0)-(1, 1) and (2, 2)-(3, 3) are rejected there.
bool SegmentsIntersect(WKSPoint a, WKSPoint b, WKSPoint c, WKSPoint d) {
    return EnvelopeOf(a, b).Intersects(EnvelopeOf(c, d)) && Orientation(a, b, c) * Orientation(a, b, d) <= 0 &&
           Orientation(c, d, a) * Orientation(c, d, b) <= 0;
}

bool SegmentIntersects(WKSPoint a, WKSPoint b, const WKSEnvelope& envelope) {
    if (!EnvelopeOf(a, b).Intersects(envelope))
        return false;
    const WKSEnvelope box = EnvelopeOf(a, b).Intersection(envelope);  // finite, even where the rectangle is not
    // The segment misses the box only if the two corners that are farthest from its line lie to one side.
    const bool rising = (a.x < b.x) == (a.y < b.y);
    return Orientation(a, b, {box.xMin, rising ? box.yMax : box.yMin}) *
               Orientation(a, b, {box.xMax, rising ? box.yMin : box.yMax}) <=
           0;
}

bool Intersects(const Geometry& shape, const WKSEnvelope& envelope) {
    if (envelope.IsEmpty())
        return false;
    if (std::ranges::any_of(shape.XY(), [&](WKSPoint point) { return envelope.Contains(point); }))
        return true;
    if (shape.HasCurves())
        return Intersects(Linearize(shape), envelope);
    if (shape.Type() == GeometryType::Multipatch)
        return std::ranges::any_of(Faces(shape), [&](const Geometry& face) { return Intersects(face, envelope); });

    const bool isPolygon = shape.Type() == GeometryType::Polygon;
    for (size_t path = 0; path < shape.PathCount(); ++path) {
        const auto points = shape.PathXY(path);
        for (size_t i = 1; i < points.size(); ++i) {
            if (SegmentIntersects(points[i - 1], points[i], envelope))
                return true;
        }
        if (isPolygon && !points.empty() && SegmentIntersects(points.back(), points.front(), envelope))
            return true;
    }
    // No edge meets the rectangle by now, so it lies wholly inside or wholly outside, and one
    // corner answers for all of it.
    return isPolygon && shape.Envelope().Contains(envelope) &&
           LocateInPolygon(shape, {envelope.xMin, envelope.yMin}) != Location::Outside;
}

Location LocateInRing(std::span<const WKSPoint> ring, WKSPoint point) {
    RayCrossings crossings(point);
    crossings.AddRing(ring);
    return crossings.Result();
}

Location LocateInPolygon(const Geometry& polygon, WKSPoint point) {
    if (polygon.HasCurves())
        return LocateInPolygon(Linearize(polygon), point);
    RayCrossings crossings(point);
    // All rings toggle one parity, so a hole is outside whichever way its ring runs.
    for (size_t path = 0; path < polygon.PathCount(); ++path)
        crossings.AddRing(polygon.PathXY(path));
    return crossings.Result();
}

PointLocator::PointLocator(const Geometry& polygon) {
    const Geometry straight = Linearize(polygon);
    std::vector<WKSEnvelope> envelopes;
    for (size_t path = 0; path < straight.PathCount(); ++path) {
        const auto ring = straight.PathXY(path);
        size_t begin = m_points.size();
        m_points.insert(m_points.end(), ring.begin(), ring.end());
        if (!ring.empty() && ring.front() != ring.back())
            m_points.push_back(ring.front());
        // Neighbouring chains share a vertex so that no segment is lost: 21 points give [0, 17)
        // and [16, 21). Each ring starts afresh, so no chain joins two rings.
        for (; begin + 1 < m_points.size(); begin += c_chainSegments) {
            m_chains.push_back({begin, std::min(begin + c_chainSegments + 1, m_points.size())});
            WKSEnvelope& envelope = envelopes.emplace_back();
            for (size_t i = begin; i < m_chains.back().end; ++i)
                envelope.Include(m_points[i]);
        }
    }
    // The index reports positions in `envelopes`, which must therefore stay parallel to
    // `m_chains`.
    m_index = SpatialIndex(envelopes);
}

Location PointLocator::Locate(WKSPoint point) const {
    if (!m_index.Envelope().Contains(point))
        return Location::Outside;
    RayCrossings crossings(point);
    // The search box is the ray itself. Chains it misses hold only segments that `AddSegment`
    // would have dropped, and parity does not depend on the order of visits.
    m_index.Search({point.x, point.y, c_infinity, point.y}, [&](uint32_t chain) {
        crossings.AddChain(std::span(m_points).subspan(m_chains[chain].begin, m_chains[chain].Size()));
    });
    return crossings.Result();
}

std::vector<double> PointLocator::CrossingsAt(double y) const {
    std::vector<double> crossings;
    m_index.Search({-c_infinity, y, c_infinity, y}, [&](uint32_t chain) {
        for (size_t i = m_chains[chain].begin; i + 1 < m_chains[chain].end; ++i) {
            const WKSPoint a = m_points[i], b = m_points[i + 1];
            // The same rule for ends as in `AddSegment` skips level segments and leaves each
            // closed ring an even number of crossings, so the sorted values pair up into stretches
            // inside.
            if ((a.y > y) != (b.y > y))
                crossings.push_back(a.x + (b.x - a.x) * ((y - a.y) / (b.y - a.y)));
        }
    });
    std::ranges::sort(crossings);
    return crossings;
}

}  // namespace kessaline
