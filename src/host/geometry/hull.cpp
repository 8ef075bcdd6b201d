#include "host/geometry/hull.h"

#include "host/geometry/circular_arc.h"
#include "host/geometry/densify.h"
#include "host/geometry/predicates.h"
#include "platform/random.h"

namespace kessaline {
namespace {

/// The rectangle that encloses a hull and has one side along one of its edges.
struct Calipers {
    WKSPoint origin;  ///< where the edge starts
    WKSPoint along;   ///< the edge's direction, of length 1
    double back = 0, ahead = 0, width = 0;
    size_t edge = 0, opposite = 0;  ///< corners: the edge's first, and the farthest from it

    WKSPoint Inward() const { return {along.y, -along.x}; }
    double Area() const { return (ahead - back) * width; }
};

/// Rolls the calipers once round the hull. Each point of contact only ever moves forward.
void ForEachEdge(std::span<const WKSPoint> corners, const auto& visit) {
    const auto corner = [&](size_t i) { return corners[i % corners.size()]; };
    size_t ahead = 0, opposite = 0, back = 0;
    for (size_t edge = 0; edge < corners.size(); ++edge) {
        const WKSPoint origin = corner(edge), step = corner(edge + 1) - origin;
        const double length = Distance({}, step);
        Calipers calipers{origin, {step.x / length, step.y / length}};
        const auto advance = [&](size_t& contact, size_t least, WKSPoint direction) {
            contact = std::max(contact, least);
            while (contact < edge + corners.size() && Dot(corner(contact + 1) - corner(contact), direction) >= 0)
                ++contact;
            return Dot(corner(contact) - origin, direction);
        };
        calipers.ahead = advance(ahead, edge + 1, calipers.along);
        calipers.width = advance(opposite, ahead, calipers.Inward());
        calipers.back = -advance(back, opposite, calipers.along * -1);
        calipers.edge = edge;
        calipers.opposite = opposite;
        visit(calipers);
    }
}

Calipers LeastCalipers(std::span<const WKSPoint> corners, Least least) {
    const auto size = [&](const Calipers& calipers) { return least == Least::Area ? calipers.Area() : calipers.width; };
    Calipers best;
    ForEachEdge(corners, [&](const Calipers& calipers) {
        if (calipers.edge == 0 || size(calipers) < size(best))
            best = calipers;
    });
    return best;
}

Circle CircleOnDiameter(WKSPoint a, WKSPoint b) {
    return {(a + b) * 0.5, Distance(a, b) / 2};
}

/// The circle on whose line all of up to three points lie. For three in a line, the least around them.
Circle CircleThrough(std::span<const WKSPoint> points) {
    if (points.size() < 3)
        return points.empty() ? Circle{{}, -1} : CircleOnDiameter(points.front(), points.back());
    const WKSPoint a = points[1] - points[0], b = points[2] - points[0];
    if (Cross(a, b) == 0)
        return CircleOnDiameter(std::ranges::min(points), std::ranges::max(points));
    const WKSPoint toCenter = CircumcenterOffset(a, b);
    return {points[0] + toCenter, Distance({}, toCenter)};
}

/// The least circle around `points` that passes through the first `fixed` points of `boundary`.
Circle EnclosingCircleWithBoundary(std::span<const WKSPoint> points, std::array<WKSPoint, 3> boundary, size_t fixed) {
    Circle circle = CircleThrough(std::span(boundary).first(fixed));
    for (size_t i = 0; fixed < 3 && i < points.size(); ++i) {
        // Points that only rounding puts outside would make a boundary of points that no small circle passes.
        if (Distance(points[i], circle.center) > circle.radius * (1 + 1e-13)) {
            boundary[fixed] = points[i];
            circle = EnclosingCircleWithBoundary(points.first(i), boundary, fixed + 1);
        }
    }
    return circle;
}

}  // namespace

Geometry ConvexHull(const Geometry& shape) {
    if (shape.HasCurves())
        return ConvexHull(Linearize(shape));
    using Corner = std::pair<WKSPoint, size_t>;
    std::vector<Corner> sorted, chain;
    sorted.reserve(shape.VertexCount());
    for (size_t i = 0; i < shape.VertexCount(); ++i) {
        if (IsFinite(shape.XY()[i]))
            sorted.emplace_back(shape.XY()[i], i);
    }
    std::ranges::sort(sorted);
    sorted.erase(std::ranges::unique(sorted, {}, &Corner::first).begin(), sorted.end());

    // Over the top from left to right, then back underneath, turning right all the way.
    const auto add = [&](const Corner& corner, size_t kept) {
        while (chain.size() > kept && Orientation(chain[chain.size() - 2].first, chain.back().first, corner.first) >= 0)
            chain.pop_back();
        chain.push_back(corner);
    };
    for (const Corner& corner : sorted)
        add(corner, 1);
    for (size_t i = sorted.size(), top = chain.size(); i-- > 1;)
        add(sorted[i - 1], top);

    if (chain.size() == 3)
        chain.pop_back();
    const size_t count = chain.size();
    Geometry hull = shape.EmptyLike(count < 2    ? GeometryType::Point
                                    : count == 2 ? GeometryType::Polyline
                                                 : GeometryType::Polygon);
    if (count > 1)
        hull.BeginPath();
    for (const Corner& corner : chain)
        hull.AddVertex(shape.VertexAt(corner.second));
    return hull;
}

std::array<WKSPoint, 2> HullLength(std::span<const WKSPoint> corners) {
    std::array<WKSPoint, 2> farthest{};
    ForEachEdge(corners, [&](const Calipers& calipers) {
        // Where the far side is parallel to the edge, the corner before the opposite one is as far.
        for (size_t near : {calipers.edge, calipers.edge + 1}) {
            for (size_t far : {calipers.opposite - 1, calipers.opposite}) {
                const WKSPoint a = corners[near % corners.size()], b = corners[far % corners.size()];
                if (SquaredDistance(a, b) > SquaredDistance(farthest[0], farthest[1]))
                    farthest = {a, b};
            }
        }
    });
    return farthest;
}

double HullWidth(std::span<const WKSPoint> corners) {
    return LeastCalipers(corners, Least::Width).width;
}

std::array<WKSPoint, 4> HullRectangle(std::span<const WKSPoint> corners, Least least) {
    const Calipers best = LeastCalipers(corners, least);
    const WKSPoint back = best.origin + best.along * best.back, ahead = best.origin + best.along * best.ahead;
    const WKSPoint across = best.Inward() * best.width;
    return {back, ahead, ahead + across, back + across};
}

Geometry Circle::Polygon() const {
    Geometry polygon(GeometryType::Polygon);
    polygon.BeginPath();
    polygon.AddPoint({center.x, center.y + radius});
    polygon.AddArc({center.x + radius, center.y}, {center.x, center.y - radius});
    polygon.AddArc({center.x - radius, center.y}, polygon.VertexAt(0));
    return polygon;
}

Circle MinimumEnclosingCircle(std::span<const WKSPoint> points) {
    std::vector<WKSPoint> offsets(points.begin(), points.end());
    for (WKSPoint& offset : offsets)
        offset = offset - points.front();
    // In a random order, few points lie outside the circle of those before them.
    RandomGenerator(1).RandomizeSet(std::span(offsets));

    Circle circle{EnclosingCircleWithBoundary(offsets, {}, 0).center + points.front()};
    for (WKSPoint point : points)
        circle.radius = std::max(circle.radius, Distance(point, circle.center));
    return circle;
}

}  // namespace kessaline
