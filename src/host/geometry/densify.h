#pragma once

#include "host/geometry/circular_arc.h"
#include "host/geometry/geometry.h"

namespace kessaline {

/// What no segment of a densified shape may exceed; 0 sets no limit.
struct DensifyLimits {
    double length = 0;
    /// These two bear on curves only: the distance of a chord from its curve, and the turn that it spans, in radians.
    double deviation = 0;
    double angle = 0;
};

/// Divides each segment of a line or polygon into equal straight ones. Every vertex is kept, Z and M are
/// interpolated, and a curve gives the same points in either direction, so neighbours still fit. Curves that no limit
/// bears on are cut at every half degree. Throws when the result would not fit in a shape.
Geometry Densify(const Geometry& shape, const DensifyLimits& limits);

/// The turn of the chords into which `Linearize` cuts an arc: the widest that stays within `maxDeviation` of it.
double LinearizeStep(const CircularArc& arc, double maxDeviation);

/// The shape with straight segments that stay within `maxDeviation` of its curves.
inline Geometry Linearize(const Geometry& shape, double maxDeviation = 0) {
    return shape.HasCurves() ? Densify(shape, {.deviation = maxDeviation}) : shape;
}

}  // namespace kessaline
