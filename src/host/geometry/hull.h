#pragma once

#include <array>

#include "host/geometry/geometry.h"

/// The convex hull and the least shapes around it.
namespace kessaline {

/// The hull of a shape's vertices, with their Z and M, after curves have been densified. It is a clockwise polygon
/// without needless vertices; or a line of two points when all lie in line, a point when all coincide, or empty.
Geometry ConvexHull(const Geometry& shape);

/// These take the corners of a hull polygon: three or more, clockwise, the first not repeated. All take linear time.

/// The two corners that are farthest apart.
std::array<WKSPoint, 2> HullLength(std::span<const WKSPoint> corners);
/// The least distance between two parallel lines that enclose the hull.
double HullWidth(std::span<const WKSPoint> corners);

enum class Least { Area, Width };
/// The corners of an enclosing rectangle, clockwise.
std::array<WKSPoint, 4> HullRectangle(std::span<const WKSPoint> corners, Least least);

struct Circle {
    WKSPoint center;
    double radius = 0;

    /// A polygon whose one ring is a true circle.
    Geometry Polygon() const;
};

/// The least circle around one or more points. The same points always give the same circle.
Circle MinimumEnclosingCircle(std::span<const WKSPoint> points);

}  // namespace kessaline
