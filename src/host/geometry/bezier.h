#pragma once

#include <span>
#include <vector>

#include "host/geometry/coordinates.h"

namespace kessaline {

/// A smooth line through every vertex of a path, made of one cubic Bezier curve per segment and given as points.
///
/// At each inner vertex the curve's tangent is parallel to the chord between its two neighbours; at the ends of an
/// open path it follows the first and last segments; a ring (first point equal to last) is periodic, so its seam is
/// as smooth as the rest. Each segment's control points lie a third of its length from its ends along those tangents.
///
/// Guarantees:
/// - The result starts with the first point, passes through every vertex exactly, and ends with the last; a ring
///   stays closed.
/// - Between two vertices it departs from the true curve by at most `tolerance`, or by a hundredth of the distance
///   between them when `tolerance` is not positive.
/// - A straight run of vertices stays on its line.
std::vector<WKSPoint> BezierThrough(std::span<const WKSPoint> points, double tolerance);

}  // namespace kessaline
