#pragma once

#include "engines/overlay/overlay_base.h"

/// The engines that build new areas and lines from the lines and polygon boundaries of their inputs.
namespace kessaline {

/// Which features give their values to what is built.
enum class ValuesFrom {
    Nothing,
    /// Of an area, the polygons that it lies in; of a line, the features that it runs along. It is written once for
    /// each way to pick one of them from every input.
    Lineage,
    /// The first input holds points, of which the first in an area gives its values to it.
    Labels,
};

/// Writes every area that the inputs enclose.
void GenerateAreas(OverlayBase& base, ValuesFrom values, FeatureOutput& output);

/// Writes the inputs' lines and boundaries, cut wherever they meet or cross. Lines have no labels.
void GenerateLines(OverlayBase& base, ValuesFrom values, FeatureOutput& output);

/// Stands for the polygon on a side that has none.
inline constexpr ObjectId c_noPolygon = -1;

using BorderVisitor = std::function<void(const Geometry& border, ObjectId left, ObjectId right)>;

/// Visits each stretch of boundary between two junctions of the polygons in a single input. Where polygons overlap,
/// it is visited for each pair of one on its left and one on its right, which may be the same.
void GenerateLeftRight(OverlayBase& base, const BorderVisitor& visit);

}  // namespace kessaline
