#pragma once

#include "platform/messages.h"

/// The messages of the standard validation and of the frame around every run.
namespace kessaline::msg {

inline constexpr MessageTemplate<1> EmptyOutput{117, "The output {} is empty."};
inline constexpr MessageTemplate<1> CannotReadParameter{271, "The value of {} cannot be used."};
inline constexpr MessageTemplate<3> AngleOnProjectedData{
    268, "The distance {} is an angle, but {} is projected, so it is taken as {} of its units, the angle's length "
         "along the equator. Give a length, such as Meters, unless that is meant."};
inline constexpr MessageTemplate<2> OutputIsInput{
    670, "The output {} would overwrite the input {}. Choose another name for the output."};
inline constexpr MessageTemplate<2> OutputNamedTwice{675,
                                                     "The output {} is also {}. Give each output a name of its own."};
inline constexpr MessageTemplate<1> ValueRequired{735, "{}: a value is required."};
inline constexpr MessageTemplate<1> ValueRefused{825, "{}"};
inline constexpr MessageTemplate<2> WrongValueType{840, "\"{}\" is not a valid {}."};
/// What completes `WrongValueType` of a text that is no number.
inline constexpr StringView c_numberForm =
    "A number is written in digits, with a point before its decimals and no separator of thousands, as in 1000, 2.5, "
    "-0.25 or 1e6.";
inline constexpr StringView c_wholeNumberForm =
    "A whole number is written in digits, with no separator of thousands, as in 1000 or -25.";
inline constexpr MessageTemplate<1> CellSizeRasterUnreadable{
    353, "The cell size cannot be taken from {}: it is neither a number nor a raster that can be read."};
/// Of the datum transformations that a run applies between two systems, joined by " + ": to the data, or to what
/// `what` names, such as the extent.
inline Message TransformationApplied(StringView names, StringView what = {}) {
    if (!what.empty())
        return {0, Format("Geographic transformation of {}: {}", what, names)};
    return {0, Format("Geographic transformation: {}", names)};
}
/// The third argument says what is known of the size of the shift left out, after a semicolon, or is empty.
inline constexpr MessageTemplate<3> NoTransformationOffered{
    1839, "No usable transformation leads from {} to {} here, so the datum is not shifted and the result is off by as "
          "much as the two differ{}. Create Custom Geographic Transformation defines one."};
/// Of the best transformation between two datums, which needs a grid that is not installed, where another is taken:
/// the two systems, the best with what is known of its accuracy, its grids, and what is taken with its accuracy.
inline Message BestTransformationMissing(StringView from, StringView to, StringView best, StringView grids,
                                         StringView taken) {
    return {0, Format("The best transformation from {} to {} here, {}, needs the grid file {}, which is not "
                      "installed, so {} is taken instead. Put the grid into PROJ's data folder to take the best.",
                      from, to, best, grids, taken)};
}
/// Of a run that was asked to stop once its work could no longer be undone, and went to its end.
inline Message CancelTooLate() {
    return {0, "The cancel came too late to take effect: the run had begun to put its outputs in place, and finished."};
}
/// Where one of two systems, the first argument, names a datum that is not known: no transformation leads from it.
inline constexpr MessageTemplate<3> UnknownDatum{
    1297, "The coordinate system {} names a datum that is not known (\"{}\"), so no transformation leads between it "
          "and {}, and the datum is not shifted. Define the coordinate system with the datum that the data stand on "
          "(Define Projection), or name a transformation."};
/// Of an input that had no coordinate system and is given the one that it was taken to have.
inline constexpr MessageTemplate<2> InputSystemDefined{
    1296, "{} had no coordinate system of its own, and now has in_coor_system's, {}, which later runs find there."};
inline constexpr MessageTemplate<1> PasswordAsText{
    841, "{}: a password is not taken as text that others can read. Give env:NAME or prompt."};

}  // namespace kessaline::msg
