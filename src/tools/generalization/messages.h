/*
 * Defines the texts that the generalisation tools give as errors, warnings and progress notes,
 * each with its number. The template argument is the count of {} places in the text, so the two
 * must change together. A tool calls the constant like a function, with one argument for each
 * place.
 */
#pragma once

#include "engines/generalization/messages.h"
#include "host/geometry/messages.h"

/// The messages of the generalisation tools.
namespace kessaline::msg {

inline constexpr MessageTemplate<1> AggregationDistanceNotPositive{
    120, "The aggregation distance {} must be greater than 0."};
inline constexpr MessageTemplate<1> MaximumWidthNotPositive{164, "The maximum width {} must be greater than 0."};
// One text serves both faults, a minimum below 0 and one that reaches the maximum; a minimum of 0
// is accepted.
inline constexpr MessageTemplate<1> BadMinimumWidth{
    168, "The minimum width {} must not be negative, and must be less than the maximum width."};
inline constexpr MessageTemplate<0> MinimumAreaNegative{166, "The minimum area must not be negative."};
inline constexpr MessageTemplate<1> MinimumHoleSizeNegative{167, "The minimum hole size {} must not be negative."};
inline constexpr MessageTemplate<1> TableIsOutput{
    671, "The output table {} would replace the output feature class. Give the table another name."};
inline constexpr MessageTemplate<0> FindingEnclosedAreas{86004, "Finding the areas that the lines enclose..."};
inline constexpr MessageTemplate<0> CollapsingJunctions{86025, "Collapsing the junctions..."};
inline constexpr MessageTemplate<0> CollapsingCorridors{86017, "Collapsing the corridors between junctions..."};
inline constexpr MessageTemplate<0> SimplificationToleranceNotPositive{
    180, "The simplification tolerance must be greater than 0."};
inline constexpr MessageTemplate<0> SmoothingToleranceNotPositive{
    181, "The smoothing tolerance must be greater than 0 for PAEK, and may not be below 0 for Bezier curves."};
// The line and polygon simplification gives this as a warning and goes on without the layer.
inline constexpr MessageTemplate<0> InputIsBarrier{1984, "The input features cannot be used as barrier layers."};

}  // namespace kessaline::msg
