#pragma once

#include "host/geometry/segment.h"

/// Places along lines and rings, and the stretches between them. Z, M and arcs are kept throughout.
namespace kessaline {

/// A place on a shape's outline. Places of one shape are ordered as they are passed.
struct PathPosition {
    size_t vertex = 0;
    /// How far along the segment that leaves the vertex; below 1, so that each place has one spelling.
    double share = 0;

    static PathPosition On(size_t vertex, double share) {
        return share < 1 ? PathPosition{vertex, share} : PathPosition{vertex + 1};
    }
    auto operator<=>(const PathPosition&) const = default;
};

Vertex VertexAt(const Geometry& shape, PathPosition position);

struct Hit {
    PathPosition position;
    Vertex point;
    double distance = 0;
};

/// The place on a shape's outline, or the one of its points, that is nearest to `point`; of several, the first.
/// None beyond `radius`, which sets no bound when it is negative.
std::optional<Hit> HitTest(const Geometry& shape, WKSPoint point, double radius = -1);

/// The line between two places of one path, `from` not after `to`.
Geometry Subcurve(const Geometry& shape, PathPosition from, PathPosition to);

/// The pieces of a path between the given places, in the order of the path. The path's ends and repeats cut nothing.
std::vector<Geometry> SplitPath(const Geometry& shape, size_t path, std::vector<PathPosition> cuts);

/// The line without its zero-length segments and without the segments that run straight back over the one before
/// them: the path breaks where such a segment is left out, so that the result may have more paths than the line.
/// Paths that keep no segment go.
Geometry SimplifyPolyline(const Geometry& line);

/// Makes a line run from its last point to its first: each path is reversed, and so is their order.
void ReverseOrientation(Geometry& line);

/// Finds places by their distance along a shape's paths, taken one after the other. The shape must not be empty.
class PathMeasure {
public:
    explicit PathMeasure(const Geometry& shape);

    double Length() const { return m_distances.back(); }
    /// A distance beyond either end gives that end.
    PathPosition PositionAt(double distance) const;

private:
    std::vector<double> m_distances;  ///< of each vertex
};

inline Vertex PointAtDistance(const Geometry& shape, double distance) {
    return VertexAt(shape, PathMeasure(shape).PositionAt(distance));
}

}  // namespace kessaline
