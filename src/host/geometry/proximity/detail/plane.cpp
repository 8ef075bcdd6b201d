#include "host/geometry/proximity/detail/plane.h"

#include <numbers>

#include "host/geometry/segment.h"
#include "platform/pages.h"

namespace kessaline::proximity {
namespace {

WKSPoint NearestOn(const Plane::Edge& edge, WKSPoint point) {
    const double share = NearestShare(edge.from, edge.to, point);
    return share == 1 ? edge.to : edge.from + (edge.to - edge.from) * share;
}

Separation Pair(WKSPoint from, WKSPoint to) {
    return {Distance(from, to), from, to};
}

}  // namespace

std::vector<Plane::Edge> Plane::EdgesOf(const Geometry& shape) const {
    std::vector<Edge> edges;
    const size_t count = shape.VertexCount() - std::min(shape.VertexCount(), shape.PathCount());
    edges.reserve(count);
    // The edges of a shape of a million vertices take tens of megabytes, whose pages are cleared as they are given.
    TakePagesOnAllThreads(edges.data(), count * sizeof(Edge));
    ForEachEdge(shape, [&](WKSPoint from, WKSPoint to, bool startsPart) { edges.push_back({from, to, startsPart}); });
    return edges;
}

Separation Plane::Between(const Edge& a, const Edge& b, double /*limit*/) const {
    Separation nearest = Pair(a.from, NearestOn(b, a.from));
    if (a.from != a.to) {
        nearest = std::min({nearest, Pair(a.to, NearestOn(b, a.to)), Pair(NearestOn(a, b.from), b.from),
                            Pair(NearestOn(a, b.to), b.to)},
                           IsNearer);
    }
    if (nearest.distance == 0 || !EnvelopeOf(a.from, a.to).Intersects(EnvelopeOf(b.from, b.to)) ||
        !SegmentsIntersect(a.from, a.to, b.from, b.to))
        return nearest;

    // Edges that meet without crossing do so at an end, which rounding has only just missed.
    const WKSPoint along = a.to - a.from, across = b.to - b.from;
    const double share = Cross(b.from - a.from, across) / Cross(along, across);
    const WKSPoint common = share > 0 && share < 1 ? a.from + along * share : nearest.from;
    return {0, common, common};
}

Separation Plane::Complete(Separation separation) const {
    const WKSPoint direction = separation.to - separation.from;
    separation.angle = separation.distance > 0 ? std::atan2(direction.y, direction.x) * 180 / std::numbers::pi : 0;
    return separation;
}

}  // namespace kessaline::proximity
