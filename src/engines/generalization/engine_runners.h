#pragma once

#include <map>

#include "host/framework/execution.h"

/// The area-, line- and border-building engines as steps of smoothing and collapse. What they build lives in the
/// run's memory and goes when the run ends, whatever ends it.
namespace kessaline {

/// A stretch of polygon boundary between junctions, with the polygons on its left and right (-1 where there is none).
struct BoundaryLine {
    Geometry shape;
    ObjectId left = -1, right = -1;
};

/// Every stretch of the polygons' boundaries between junctions, once, in the order the engine finds them.
std::vector<BoundaryLine> BuildBoundaryLines(Execution& run, const FeatureSource& polygons);

/// A piece of a line between the points where lines cross or meet, with the object id of its line.
struct LinePiece {
    Geometry shape;
    ObjectId source = -1;
};

/// The lines cut wherever they cross or meet, grouped by their line's object id in ascending order.
std::vector<LinePiece> BuildTemporaryLines(Execution& run, const FeatureSource& lines);

/// For each line, how many pieces the line engine cuts it into where it crosses or touches itself or another; lines
/// that no piece comes from are absent. None, after warning 960, when the engine wrote nothing.
std::optional<std::map<ObjectId, int>> CountLineCrossings(Execution& run, const FeatureSource& lines);

/// The same for lines that are not in a dataset yet: they are written to a scratch one first.
std::optional<std::map<ObjectId, int>> CountLineCrossings(Execution& run, const std::vector<LinePiece>& lines,
                                                          const SpatialReference& reference);

/// One polygon for every area that the lines enclose, in a scratch dataset.
FeatureSource BuildAreasFromCenterlineInput(Execution& run, const FeatureSource& lines);

}  // namespace kessaline
