#pragma once

#include "host/geometry/geometry.h"
#include "host/geometry/spatial_reference.h"

namespace kessaline {

/// The grid on which x and y are stored where they are kept as whole steps of the XY resolution: a point is
/// `origin + k / scale` for whole numbers k.
struct ResolutionGrid {
    WKSPoint origin;
    double scale = 1;

    /// The grid of the reference's XY resolution and domain. The unknown system with its default precision, which may
    /// well be in degrees, has steps of 1e-7.
    static ResolutionGrid Of(SpatialReference reference);

    /// Moves each vertex, and each point that an arc passes through, to the nearest point of the grid.
    void Round(Geometry& shape) const;
};

}  // namespace kessaline
