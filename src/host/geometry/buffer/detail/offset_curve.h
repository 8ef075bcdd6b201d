#pragma once

#include "host/geometry/buffer/buffer.h"

namespace kessaline::buffer {

/// Finite points, no two in a row the same.
using Path = std::vector<WKSPoint>;

Path DistinctPoints(std::span<const WKSPoint> points);

/// The direction from one point to another, of length 1.
inline WKSPoint DirectionOf(WKSPoint from, WKSPoint to) {
    return (to - from) * (1 / Distance(from, to));
}

inline WKSPoint LeftOf(WKSPoint direction) {
    return {-direction.y, direction.x};
}

/// Draws a clockwise curve at a distance from a path. It may cross itself: the buffer is all that it winds round,
/// because it is the sum of the outlines of each segment's rectangle, each corner's wedge, and the caps.
class OffsetCurve {
public:
    OffsetCurve(double distance, const BufferStyle& style) : m_distance(distance), m_style(style) {}

    void Add(WKSPoint point);
    /// The vertices between the ends of a clockwise arc, which starts in a direction from its centre.
    void AddArc(WKSPoint center, WKSPoint direction, double sweep);

    void AddLeftOfLine(const Path& path);
    void AddLeftOfRing(const Path& ring);
    void AddAroundLine(const Path& path);

    const Path& Points() const { return m_points; }
    const Path& Closed();

private:
    void AddJoin(WKSPoint previous, WKSPoint corner, WKSPoint next);
    void AddOuterJoin(WKSPoint corner, WKSPoint arriving, WKSPoint leaving);
    void AddCap(WKSPoint previous, WKSPoint end);

    double m_distance;
    BufferStyle m_style;
    Path m_points;
};

}  // namespace kessaline::buffer
