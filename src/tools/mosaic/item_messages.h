/*
 * Defines messages about histogram percentages, colour maxima and source paths, each a number with
 * its text, where the template argument counts the values to fill in.
 */
#pragma once

#include "platform/message.h"

namespace kessaline::msg {

inline constexpr MessageTemplate<0> PercentageOutOfRange{1083, "A percentage lies from 0 to 100."};
inline constexpr MessageTemplate<0> ColourMaximumOutOfRange{1084, "A colour maximum lies from 0 to 255."};
// The one value is the name of whatever lacks the histogram.
inline constexpr MessageTemplate<1> NoHistogram{
    1085, "{} has no histogram, which HISTOGRAM_PERCENTAGE needs. Calculate its statistics first, or use COLOR_MASK."};

inline constexpr MessageTemplate<0> OneSourcePath{
    31011, "The paths list must only have one record for a referenced mosaic dataset."};
inline constexpr MessageTemplate<1> NotASourcePath{31012,
                                                   "The new path {} is not a valid raster catalog or mosaic dataset."};

}  // namespace kessaline::msg
