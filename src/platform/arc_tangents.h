#pragma once

#include <span>

namespace kessaline {

/// The arc tangents of `tangents` in degrees, for cells that keep them as 32-bit reals: each a double that rounds to
/// the same 32-bit real as `std::atan(tangent) * (180 / pi)` does, found for a whole row at once, several at a time.
/// `degrees` holds as many as `tangents` and is not one of them.
void ArcTangentsInDegreesForFloats(std::span<const double> tangents, std::span<double> degrees);

}  // namespace kessaline
