/*
 * Defines the message texts of these tools as constants, each with a number and a template
 * argument that equals the count of {} places in its text. Being inline, they can be included in
 * several source files and remain one definition.
 */
#pragma once

#include "platform/message.h"

/// The messages of the overlay and proximity tools.
namespace kessaline::msg {

inline constexpr MessageTemplate<2> UnitDoesNotSuit{243, "The unit {} cannot be used here. {}"};
inline constexpr MessageTemplate<1> InputNotPolygons{344, "{} holds no polygons, which this tool needs."};
inline constexpr MessageTemplate<1> NoSelection{
    346, "The layer {} has no selection. Select the polygons that are to be eliminated."};
// Names the two choices that still work, so it must be kept in step with the keywords of the
// output type.
inline constexpr MessageTemplate<0> NoLinesFromPoints{
    385, "The output type LINE cannot be used when an input holds points. Choose INPUT or POINT."};
inline constexpr MessageTemplate<2> FieldListedTwice{727, "{} lists the field {} more than once."};
// Serves both as a warning during validation and as the error that stops a run.
inline constexpr MessageTemplate<0> AreaAndPercentNeeded{
    1015, "The condition AREA_AND_PERCENT needs both an area and a percentage above 0."};
inline constexpr MessageTemplate<0> AreaOrPercentNeeded{
    1016, "The condition AREA_OR_PERCENT needs an area or a percentage above 0."};
inline constexpr MessageTemplate<1> PolygonsEliminated{1141, "{} polygon(s) were eliminated."};

inline constexpr MessageTemplate<0> AnalyzingFeatures{1281, "Analyzing input features..."};
inline constexpr MessageTemplate<0> DissolvingClipFeatures{1282, "Dissolving clip features..."};
inline constexpr MessageTemplate<0> ClippingFeatures{1283, "Clipping input features..."};

}  // namespace kessaline::msg
