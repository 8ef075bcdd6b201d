#pragma once

#include <array>

#include "host/geometry/coordinates.h"

namespace kessaline {

/// The default sizes of the three levels of a spatial grid index for shapes whose envelopes have the longer sides
/// `sides`, in the extent `extent`:
///
/// - L1 = nice(max(median side, sqrt(area / count))), and 1 when that is 0;
/// - L2 = nice(max(3 L1, 95th percentile side)) when that percentile exceeds 3 L1, else 0;
/// - L3 = nice(max(3 L2, longest side)) when L2 > 0 and the longest side exceeds 3 L2, else 0;
///
/// where nice() rounds up to 1, 2 or 5 times a power of ten. Each level is thus at least three times the one below
/// it, or 0. Shapes without an envelope are not among `sides`.
std::array<double, 3> DefaultGridSizes(std::vector<double> sides, const WKSEnvelope& extent);

/// The least of 1, 2 and 5 times a power of ten that is not below `value`, which is above 0.
double NiceGridSize(double value);

}  // namespace kessaline
