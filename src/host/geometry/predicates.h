#pragma once

#include "host/geometry/geometry.h"
#include "host/geometry/spatial_index.h"

/// Questions about position. For straight segments the answers are exact, free of rounding; curves are followed to
/// within a hundred-thousandth of their radius.
namespace kessaline {

/// 1 when `point` lies to the left of the line from `a` to `b`, -1 to the right, 0 on it.
int Orientation(WKSPoint a, WKSPoint b, WKSPoint point);

/// Whether `point` lies inside, and not on, the circle through `a`, `b` and `c`, which run counter-clockwise.
bool IsInCircle(WKSPoint a, WKSPoint b, WKSPoint c, WKSPoint point);

/// Whether the segments ab and cd have a point in common.
bool SegmentsIntersect(WKSPoint a, WKSPoint b, WKSPoint c, WKSPoint d);

bool SegmentIntersects(WKSPoint a, WKSPoint b, const WKSEnvelope& envelope);

/// Whether the shape itself, not just its envelope, has a point in the rectangle or on its edge.
bool Intersects(const Geometry& shape, const WKSEnvelope& envelope);

enum class Location { Outside, Boundary, Inside };

/// The ring may run either way and need not repeat its first point.
Location LocateInRing(std::span<const WKSPoint> ring, WKSPoint point);
/// Inside is what an odd number of rings surround, whatever their order and direction.
Location LocateInPolygon(const Geometry& polygon, WKSPoint point);

/// `LocateInPolygon` for many points, without a pass over all vertices for each. Any thread may ask.
class PointLocator {
public:
    explicit PointLocator(const Geometry& polygon);

    Location Locate(WKSPoint point) const;
    /// Where the rings cross the level `y`, in ascending order: each pair of values bounds a stretch of the inside.
    std::vector<double> CrossingsAt(double y) const;

private:
    std::vector<WKSPoint> m_points;
    /// Short runs of consecutive points, which the index holds.
    std::vector<PathRange> m_chains;
    SpatialIndex m_index;
};

}  // namespace kessaline
