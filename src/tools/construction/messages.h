/*
 * Holds the texts with which the construction tools explain errors and warnings. Each entry pairs
 * a number with a text, and its template argument equals the count of {} places in that text, so
 * both must change together. The entries stand in ascending order of number, and no number occurs
 * twice.
 */
#pragma once

#include "platform/message.h"

namespace kessaline::msg {

inline constexpr MessageTemplate<1> FishnetSizeMissing{
    124,
    "{} must not be 0 or missing. Give the cell size and the numbers of rows and columns, or one of these pairs and "
    "the opposite corner."};
inline constexpr MessageTemplate<2> UnusableField{176, "There is no usable field \"{}\" in {}."};
// Feature Envelope To Polygon reports this while validating, and the next message for the same
// case when it runs.
inline constexpr MessageTemplate<1> MultipointsNeedMultipart{
    393, "{} holds multipoints, whose envelopes can be made only with the option MULTIPART."};
inline constexpr MessageTemplate<1> ShapesHaveNoEnvelope{
    441, "The shapes of {} have no envelopes. Give lines or polygons, or multipoints with the option MULTIPART."};
inline constexpr MessageTemplate<1> NoFieldForPointConstraint{
    672, "{} cannot be a field when the constraining features are points. Give a number."};
inline constexpr MessageTemplate<1> NegativeMinimumDistance{673, "The minimum distance {} must not be negative."};
inline constexpr MessageTemplate<1> MultipointSizeTooSmall{
    674, "A multipoint size of {} is too small. Give 2 or more, or write single points."};
inline constexpr MessageTemplate<0> FewerRandomPoints{
    983, "Fewer points were made than asked for, because the area or the minimum distance leaves no room for more."};
// The field comes first, then the first feature concerned.
inline constexpr MessageTemplate<2> BadPointCount{
    1001, "The field {} is null or negative in some features, first in {}. They get no points."};
inline constexpr MessageTemplate<2> BadMinimumDistance{
    1002, "The field {} is null or negative in some features, first in {}. Their points keep no minimum distance."};
inline constexpr MessageTemplate<0> PointsNeedGroups{
    1017, "A single point has no bounding geometry. Choose the group option ALL or LIST."};
// The limit is the largest signed 32-bit integer. For example, 50000 rows by 50000 columns make
// 2500000000 cells, which is too many.
inline constexpr MessageTemplate<2> TooManyCells{
    1018, "A fishnet of {} rows and {} columns has too many cells: the limit is 2147483647. Use larger cells."};
inline constexpr MessageTemplate<0> AxisPointAtOrigin{
    1019, "The y-axis point is the origin itself, so it gives no direction. Put it anywhere on the fishnet's y axis."};
inline constexpr MessageTemplate<1> FishnetTooLargeForShp{
    1028, "{} would be larger than the 2 GB that a .shp file can hold. Write to a .gpkg or a .gdb."};
inline constexpr MessageTemplate<1> VertexLimitTooLow{1033, "The vertex limit must be at least {}."};
// The method comes first, then the parameter that lacks its value.
inline constexpr MessageTemplate<2> DensifyValueMissing{1041, "The method {} needs a value other than 0 for {}."};
inline constexpr MessageTemplate<1> DanglesNeedLines{
    1139, "Only lines have dangles, and {} holds none. Choose another point type."};
// Raised for LIST without fields; ALL needs none.
inline constexpr MessageTemplate<0> GroupFieldsMissing{1145, "The group option LIST needs at least one group field."};

}  // namespace kessaline::msg
