/*
 * Copies each path vertex by vertex and puts the inner points of each segment between its ends.
 * `PieceCount` finds how many equal pieces the strictest limit asks for, with `StepAngle` giving
 * the widest turn on an arc, and `AddInnerVertices` computes the points. Shapes that are neither
 * lines nor polygons come back as they are.
 */
#include "host/geometry/densify.h"

#include <numbers>

#include "host/geometry/segment.h"
#include "platform/error.h"

namespace kessaline {
namespace {

constexpr double c_defaultAngle = std::numbers::pi / 360;
/// However loose the limits, a circle keeps an area.
constexpr double c_widestAngle = 2 * std::numbers::pi / 3;
constexpr double c_maxVertices = 200e6;

double StepAngle(const CircularArc& arc, const DensifyLimits& limits) {
    if (!(limits.length > 0 || limits.deviation > 0 || limits.angle > 0))
        return c_defaultAngle;
    double angle = limits.angle > 0 ? std::min(limits.angle, c_widestAngle) : c_widestAngle;
    // A chord that spans the angle a lies at most 2r sin²(a / 4) from its arc, solved here for a:
    // radius 100 and deviation 1 give 0.283 radians, about 16 degrees. A deviation of the radius
    // or more sets no bound.
    if (limits.deviation > 0 && limits.deviation < arc.radius)
        angle = std::min(angle, 4 * std::asin(std::sqrt(limits.deviation / arc.radius / 2)));
    return angle;
}

// Ten units at a limit of 3 give 3.33 and so 4 pieces. The count stays a double, so that a vast
// one reaches the check in `AddInnerVertices` without overflow.
double PieceCount(const Segment& segment, const DensifyLimits& limits) {
    double pieces = limits.length > 0 ? segment.Length() / limits.length : 1;
    if (segment.arc)
        pieces = std::max(pieces, std::abs(segment.arc->sweep) / StepAngle(*segment.arc, limits));
    // Rounding must not add a piece where the limit divides the segment evenly.
    return std::max(1.0, std::ceil(pieces * (1 - 1e-12)));
}

/// Adds the vertices between the ends of a segment, computing them from its lesser end.
void AddInnerVertices(const Geometry& shape, size_t vertex, const DensifyLimits& limits, Geometry& result) {
    Segment segment = Segment::Of(shape, vertex);
    const bool backwards = segment.to.XY() < segment.from.XY();
    if (backwards) {
        std::swap(segment.from, segment.to);
        if (segment.arc)
            segment.arc = CircularArc::Through(segment.from.XY(), shape.CurveAt(vertex)->through, segment.to.XY());
    }
    const double pieces = PieceCount(segment, limits);
    if (pieces + static_cast<double>(result.VertexCount()) > c_maxVertices)
        throw Error("A densified shape would have more than 200 million vertices. Use a larger spacing.", E_INVALIDARG);
    // With 4 pieces, a segment taken backwards runs through 3/4, 2/4 and 1/4, which is the order
    // of the shape.
    for (double i = 1; i < pieces; ++i)
        result.AddVertex(segment.At((backwards ? pieces - i : i) / pieces));
}

}  // namespace

double LinearizeStep(const CircularArc& arc, double maxDeviation) {
    return StepAngle(arc, {.deviation = maxDeviation});
}

Geometry Densify(const Geometry& shape, const DensifyLimits& limits) {
    if (shape.Type() != GeometryType::Polyline && shape.Type() != GeometryType::Polygon)
        return shape;
    Geometry result = shape.EmptyLike(shape.Type());
    result.Reserve(shape.VertexCount());
    for (size_t path = 0; path < shape.PathCount(); ++path) {
        const PathRange range = shape.Path(path);
        result.BeginPath();
        for (size_t i = range.begin; i < range.end; ++i) {
            result.AddVertex(shape.VertexAt(i));
            if (i + 1 < range.end)
                AddInnerVertices(shape, i, limits, result);
        }
    }
    return result;
}

}  // namespace kessaline
