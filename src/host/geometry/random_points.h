#pragma once

#include <functional>

#include "host/geometry/geometry.h"
#include "platform/random.h"

namespace kessaline {

/// Points that keep a distance from each other.
class SpacedPoints {
public:
    explicit SpacedPoints(double distance) : m_distance(distance) {}

    /// Takes the point in, unless one that was taken before is nearer than the distance.
    bool TryAdd(WKSPoint point);

private:
    size_t FirstSlotOf(WKSPoint square) const;
    void Store(WKSPoint point);

    double m_distance;
    /// A hash table by the square of a grid that a point lies in. The points of a square follow its first slot,
    /// before the next free one.
    std::vector<WKSPoint> m_slots;
    size_t m_count = 0;
};

/// Random points in a polygon, evenly by area, or along a line, evenly by length. However thin the shape, a point
/// costs one draw, unless it comes too near an earlier one.
class RandomPointSource {
public:
    RandomPointSource(const Geometry& shape, double minimumDistance, RandomGenerator random);

    /// None when the shape has no area, or so many draws in a row were too near that it must be all but full.
    std::optional<WKSPoint> Next();

private:
    std::function<std::optional<WKSPoint>(RandomGenerator&)> m_draw;
    SpacedPoints m_placed;
    RandomGenerator m_random;
};

}  // namespace kessaline
