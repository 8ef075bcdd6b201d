#pragma once

#include "host/geometry/geometry.h"

namespace kessaline {

enum class MbgGeometryType { RectangleByArea, RectangleByWidth, ConvexHull, Circle, Envelope };

/// A bounding polygon with its characteristics; those that its type does not have are 0.
struct BoundingGeometry {
    Geometry polygon;
    double width = 0, length = 0, diameter = 0;
    /// The ends of the main axis, from left to right, and its direction in degrees clockwise from north.
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0, orientation = 0;
};

/// Empty for an empty shape. Points in a line, or in one place, get a margin of 1000 tolerances so that the polygon
/// has an area; the characteristics leave that out. Only a convex hull keeps Z and M.
BoundingGeometry BuildBoundingGeometry(const Geometry& shape, MbgGeometryType type, double tolerance);

}  // namespace kessaline
