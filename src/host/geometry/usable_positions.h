#pragma once

#include <functional>

#include "host/geometry/geometry.h"
#include "host/geometry/spatial_reference.h"

namespace kessaline {

/// Beyond this, squares of distances and of areas would leave the range of a double.
inline constexpr double c_largestUsableCoordinate = 1e60;

/// The largest coordinate that places a point in `reference`: in a geographic system three turns of the earth (1,080
/// degrees), beyond which no longitude, nor any latitude, lies; in others `c_largestUsableCoordinate`.
double LargestPosition(const SpatialReference& reference);

/// The first vertex of `shape`, or point that one of its arcs passes, whose x or y is not a number, is infinite, or
/// lies farther than `limit` from the origin: no computation can use it.
std::optional<WKSPoint> FirstUnusableVertex(const Geometry& shape, double limit = c_largestUsableCoordinate);

/// Refuses a shape that has such a vertex, naming the feature as `name` calls it ("feature 12 of roads.shp") and the
/// vertex, so that no tool leaves the vertex out unsaid or computes a shape of the wrong form from it.
void RequireUsableVertices(const Geometry& shape, const std::function<String()>& name,
                           double limit = c_largestUsableCoordinate);

}  // namespace kessaline
