#include "host/geometry/proximity/detail/outline.h"

#include "host/geometry/densify.h"
#include "host/geometry/geos/bridge.h"

namespace kessaline::proximity {

Geometry Flattened(const Geometry& shape) {
    if (shape.Type() != GeometryType::Multipatch)
        return Linearize(shape);
    // Upright walls have no footprint, but their edges can be measured to.
    Geometry footprint = geos::FromGeos(geos::ToGeos(shape).get(), GeometryType::Polygon);
    return footprint.IsEmpty() ? shape : footprint;
}

}  // namespace kessaline::proximity
