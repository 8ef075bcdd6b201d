#pragma once

#include "host/geometry/geometry.h"

namespace kessaline {

/// An upright or level line: where one coordinate has a value.
struct AxisLine {
    double WKSPoint::*axis = &WKSPoint::x;
    double value = 0;
};

enum class Half { Lower, Upper };

/// The part of a simple polygon without curves that lies on one side of a line, in one pass over its vertices.
/// The two halves have exactly the same points, Z and M where the line crosses the rings, and their areas sum to the
/// whole. The rings are fit to be cut again, but need `RepairShape` to be in order and not to touch themselves.
Geometry CutPolygon(const Geometry& polygon, AxisLine line, Half half);

/// The part of a shape within a rectangle, valid and with its Z, M and arcs.
Geometry ClipToRectangle(const Geometry& shape, const WKSEnvelope& rectangle);

}  // namespace kessaline
