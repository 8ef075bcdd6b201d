#pragma once

#include "host/geometry/spatial_reference.h"

namespace kessaline {

/// The least distance at which two places count as apart. However the tolerance is set, it spans two steps of the
/// resolution.
inline double GetMinClusterTolerance(const SpatialReference& reference) {
    return std::max(reference.XYTolerance(), 2 * reference.XYResolution());
}

}  // namespace kessaline
