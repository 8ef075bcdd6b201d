#include "host/geometry/weed.h"

#include "host/geometry/segment.h"
#include "host/geometry/shape_check.h"

namespace kessaline {
namespace {

/// The vertex between two others that is farthest from their chord, if it is beyond the tolerance. Of equally far
/// ones it is the nearest to the middle, or a regular zigzag would take a pass for each of its vertices.
std::optional<size_t> FarthestBetween(std::span<const WKSPoint> points, size_t first, size_t last, double tolerance) {
    std::optional<size_t> farthest;
    double most = tolerance * tolerance;
    for (size_t i = first + 1; i < last; ++i) {
        const double distance = SquaredDistanceToSegment(points[first], points[last], points[i]);
        if (distance > most || (distance == most && farthest && 2 * i <= first + last)) {
            most = distance;
            farthest = i;
        }
    }
    return farthest;
}

Geometry WeedPath(const Geometry& shape, PathRange range, double tolerance) {
    std::vector<size_t> ahead{range.end - 1};  // vertices known to stay, the nearest last
    for (size_t i = range.end - 1; shape.HasCurves() && i-- > range.begin + 1;) {
        if (shape.CurveAt(i) || shape.CurveAt(i - 1))
            ahead.push_back(i);
    }
    Geometry path = shape.EmptyLike(shape.Type());
    path.BeginPath();
    path.AddVertex(shape.VertexAt(range.begin));
    for (size_t at = range.begin; !ahead.empty();) {
        if (const auto farthest = FarthestBetween(shape.XY(), at, ahead.back(), tolerance)) {
            ahead.push_back(*farthest);
            continue;
        }
        if (const Curve* curve = shape.CurveAt(at))
            path.AddArc(curve->through, shape.VertexAt(ahead.back()));
        else
            path.AddVertex(shape.VertexAt(ahead.back()));
        at = ahead.back();
        ahead.pop_back();
    }
    return path;
}

}  // namespace

Geometry Weed(const Geometry& shape, double tolerance) {
    const bool isPolygon = shape.Type() == GeometryType::Polygon;
    if (!isPolygon && shape.Type() != GeometryType::Polyline)
        return shape;
    Geometry result = shape.EmptyLike(shape.Type());
    bool exteriorStays = true;
    for (size_t path = 0; path < shape.PathCount(); ++path) {
        if (shape.Path(path).Size() < 2)
            continue;
        const Geometry weeded = WeedPath(shape, shape.Path(path), std::max(tolerance, 0.0));
        const bool stays = isPolygon ? weeded.VertexCount() > 3 || weeded.RingArea(0) != 0 : HasLength(weeded, 0);
        if (!isPolygon || shape.IsExteriorRing(path))
            exteriorStays = stays;
        if (stays && exteriorStays)
            result.Append(weeded);
    }
    return result;
}

}  // namespace kessaline
