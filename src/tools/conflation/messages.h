/*
 * Defines the numbers and texts of the messages as compile-time constants. The template argument
 * is the count of {} places in the text, which callers fill from left to right, so a reworded text
 * must keep both their number and their order.
 */
#pragma once

#include "engines/conflation/messages.h"
#include "host/geometry/messages.h"
#include "platform/message.h"

/// The messages of the adjustment and conflation tools.
namespace kessaline::msg {

inline constexpr MessageTemplate<1> SnapDistanceNotPositive{
    531, "Row {} of the snap environment has a distance of 0 or less. Give each row a positive distance."};
inline constexpr MessageTemplate<1> SnapDistanceMissing{
    817, "Row {} of the snap environment has no distance. Give each row one, such as 5 Meters."};
// The parameter being marked comes first, then the input it repeats.
inline constexpr MessageTemplate<2> SameDataAsInput{
    1596, "{} names the same data as the input {}. Give other data, or a copy."};
inline constexpr MessageTemplate<2> FieldTypesDiffer{
    1597, "The match fields {} and {} are of different types. Pair fields of one type."};
// Sent as a warning, with the count of failed ends; the other features are still written.
inline constexpr MessageTemplate<1> LineEndsLeft{
    1605, "{} line ends could not be brought to their links and were left as they were, with their whole features."};
inline constexpr MessageTemplate<2> InputsApart{
    1606, "{} and {} lie apart: even grown by the search distance, their extents do not overlap."};
inline constexpr MessageTemplate<2> DatumsDiffer{
    1737, "{} and {} lie on different datums. Project one of them into the coordinate system of the other first."};
// ReportRmseOf passes text already formatted with {:f}, so 0.5 appears as 0.500000.
inline constexpr MessageTemplate<1> RootMeanSquareError{86241, "The root mean square error (RMSE) is {}."};

}  // namespace kessaline::msg
