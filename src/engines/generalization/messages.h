/*
 * Declares the messages of the generalisation engines as compile-time constants, each a fixed
 * number with its text. The template argument gives the number of `{}` places in the text, and the
 * arguments fill them from left to right, so a change to a text must keep that count and order.
 * The numbers do not run in order down the list, so look through the whole list before taking a
 * new one.
 */
#pragma once

#include "engines/overlay/messages.h"

/// The messages of the generalisation engines.
namespace kessaline::msg {

inline constexpr MessageTemplate<0> NoLinesToCount{
    960, "The line engine made no lines of the smoothed lines, so none of them is checked for crossings."};
inline constexpr MessageTemplate<1> NoBoundaryLines{
    961, "{} gives no boundary lines to smooth, so FLAG_ERRORS cannot rebuild its polygons. Give polygons that have "
         "an area, or choose NO_CHECK."};
inline constexpr MessageTemplate<1> CollapsedWhenSmoothed{
    1607, "The feature with the object ID {} is left out: smoothed, it encloses no area, since it is small beside the "
          "smoothing tolerance. Give a smaller tolerance to keep it."};
inline constexpr MessageTemplate<1> SimplifiedShapeMended{
    1608, "The simplified shape of the feature with the object ID {} crossed or touched itself, and was mended."};
inline constexpr MessageTemplate<1> InputShapeMendedBeforeSmoothing{
    1609, "The feature with the object ID {} crossed or touched itself, and was mended before it was smoothed: it "
          "keeps what an odd number of its rings surround, as the overlay tools read it."};
// The same mending as in `SimplifiedShapeMended`, but with nothing left afterwards: that message
// tells of a feature that is kept, this one of a feature that is dropped.
inline constexpr MessageTemplate<1> SimplifiedShapeLost{
    1610, "The simplified shape of the feature with the object ID {} crossed itself so that, mended, it encloses "
          "nothing; the feature is left out."};
inline constexpr MessageTemplate<0> NothingFlagged{86041, "No smoothed feature crosses another."};
inline constexpr MessageTemplate<1> SmoothedOnItsOwn{
    86103, "The feature with the object ID {} overlaps another, so that the lines between them do not close its "
           "outline: it was smoothed on its own and is flagged, for it may cross the other."};
inline constexpr MessageTemplate<1> LinesFlagged{
    86092, "{} smoothed lines cross others or themselves; SmoLnFLag is 1 for them."};
inline constexpr MessageTemplate<1> PolygonsFlagged{86096,
                                                    "{} smoothed polygons cross others; SmoPgnFlag is 1 for them."};
inline constexpr MessageTemplate<0> ConstructingPolygons{86013, "Constructing polygons..."};
inline constexpr MessageTemplate<0> ConstructingPlainPolygons{86014, "Constructing polygons (non_orthogonal)..."};
inline constexpr MessageTemplate<0> ConstructingOrthogonalPolygons{86015, "Constructing polygons (orthogonal)..."};
inline constexpr MessageTemplate<0> AggregatingPoints{86032, "Finding point clusters..."};
inline constexpr MessageTemplate<0> AggregatingPolygons{86033, "Finding polygon clusters..."};
// The number of inputs comes first and the one that names the cluster second; swapped, the text
// would still read well but be wrong.
inline constexpr MessageTemplate<2> ClusterLeftOut{
    86034, "A cluster of {} inputs, the first of them {}, gives no polygon and is left out."};
// Takes the running number, the total and the object ID, in that order.
inline constexpr MessageTemplate<3> ProcessingPartition{86061, "Processing partition {} of {} (object ID {})."};

// The second text is the plural of the first; both have the one place for the number, so either
// can be filled alike.
inline constexpr MessageTemplate<1> OutsideEveryPartition{
    86062, "{} feature lies outside every partition and is copied unchanged.",
    "{} features lie outside every partition and are copied unchanged."};

}  // namespace kessaline::msg
