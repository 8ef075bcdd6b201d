/*
 * Pairs each contour message's number with its text as compile-time constants; the template
 * argument equals the count of `{}` places in the text, so the two change together.
 */
#pragma once

#include "platform/message.h"

namespace kessaline::msg {

inline constexpr MessageTemplate<1> ContourFileMissing{607, "The file of contour values {} does not exist."};
inline constexpr MessageTemplate<1> BadContourLine{
    608, "Line {} of the file of contour values cannot be used: a line holds one value, a base with an interval and "
         "an index interval, or a range with an interval and an index interval."};
inline constexpr MessageTemplate<0> NoContourLevel{
    705, "No contour level lies within the values of the raster: give an interval, a file of contour values or "
         "explicit values."};
// Filled by position: the row comes first, then the column.
inline constexpr MessageTemplate<2> TooManyBarrierTouches{
    998, "The barriers meet the cell of row {} and column {} ten times or more; simplify them there."};
// The argument stands between two sentences, so it has to be a sentence that brings its own full
// stop.
inline constexpr MessageTemplate<1> ContourSortFailed{
    999998, "The contour lines could not be sorted for writing: {} Check that the temporary folder has room."};
inline constexpr MessageTemplate<1> ContoursTooLargeForShp{
    10247, "The contours would hold about {} vertices, more than a shapefile can; write them to a geodatabase."};

}  // namespace kessaline::msg
