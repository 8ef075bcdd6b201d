#pragma once

#include <cmath>
#include <cstdint>

#include "host/data/raster/pixel_type.h"

namespace kessaline::raster_internal {

/// The rows of a block that are read at a time.
constexpr int64_t c_stripRows = 64;

/// `std::nearbyint` without a call: below 2⁵² a double added to 2⁵² is rounded to a whole number as the rounding
/// mode says, and taking 2⁵² away again is exact. The sign stays the value's, so that -0.4 gives -0.
inline double NearestWhole(double value) {
    constexpr double c_allWhole = 4503599627370496.0;
    if (!(std::abs(value) < c_allWhole))
        return std::nearbyint(value);
    const double shift = std::copysign(c_allWhole, value);
    return std::copysign((value + shift) - shift, value);
}

/// A value as cells of a type keep it: whole numbers rounded, within the type's range; infinities of reals kept.
inline double Fitted(double value, const PixelRange& range, bool whole) {
    if (whole)
        value = NearestWhole(value);
    else if (std::isinf(value))
        return value;
    // As std::clamp, by value: a value that is not a number stays one.
    return value < range.minimum ? range.minimum : range.maximum < value ? range.maximum : value;
}

/// As `KeptAs`, for a type of its range and kind.
inline double KeptIn(double value, PixelType type, const PixelRange& range, bool whole) {
    value = Fitted(value, range, whole);
    return type == PixelType::F32 ? static_cast<double>(static_cast<float>(value)) : value;
}

}  // namespace kessaline::raster_internal
