#pragma once

#include "host/geometry/circular_arc.h"
#include "host/geometry/geometry.h"

namespace kessaline {

/// The share of the way from `a` to `b`, within [0, 1], at which the straight segment is nearest to `point`.
inline double NearestShare(WKSPoint a, WKSPoint b, WKSPoint point) {
    const double squaredLength = SquaredDistance(a, b);
    return squaredLength > 0 ? std::clamp(Dot(point - a, b - a) / squaredLength, 0.0, 1.0) : 0;
}

inline double SquaredDistanceToSegment(WKSPoint a, WKSPoint b, WKSPoint point) {
    return SquaredDistance((b - a) * NearestShare(a, b, point), point - a);
}

/// One step of a path, straight or curved. Places on it are shares of its length, and Z and M change evenly.
struct Segment {
    Vertex from, to;
    std::optional<CircularArc> arc;

    /// The segment that leaves `vertex`, which must not be the last of its path.
    static Segment Of(const Geometry& shape, size_t vertex);

    double Length() const { return arc ? arc->Length() : Distance(from.XY(), to.XY()); }
    WKSEnvelope Envelope() const;
    /// Exactly `from` at 0 and `to` at 1.
    Vertex At(double share) const;
    /// The stretch between two shares, which may be in either order and beyond the ends.
    Segment Between(double begin, double end) const;
    /// The direction of travel, of length 1; zero for a segment without length.
    WKSPoint DirectionAt(double share) const;
    double NearestShare(WKSPoint point) const;
    /// Continues the last path of `shape`, which ends at the share `begin`, up to the share `end`.
    void AppendTo(Geometry& shape, double begin = 0, double end = 1) const;
};

/// Calls `visit(vertex)` for each vertex that a segment leaves, path by path.
template <class Visit>
void ForEachSegment(const Geometry& shape, Visit&& visit) {
    for (size_t path = 0; path < shape.PathCount(); ++path) {
        const PathRange range = shape.Path(path);
        for (size_t vertex = range.begin; vertex + 1 < range.end; ++vertex)
            visit(vertex);
    }
}

}  // namespace kessaline
