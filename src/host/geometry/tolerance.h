#pragma once

#include "host/geometry/spatial_reference.h"

namespace kessaline {

/// The least distance at which two places count as apart. However the tolerance is set, it spans two steps of the
/// resolution.
inline double GetMinClusterTolerance(const SpatialReference& reference) {
    return std::max(reference.XYTolerance(), 2 * reference.XYResolution());
}

/// A tolerance beyond 100 km is taken for a mistake in its unit.
inline double GetMaximumClusterTolerance(const SpatialReference& reference) {
    return reference.ToUnits(LinearDistance{100'000, LinearUnit::Meters});
}

}  // namespace kessaline
