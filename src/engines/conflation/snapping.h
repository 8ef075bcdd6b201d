#pragma once

#include "host/framework/execution.h"
#include "host/geometry/snapping_index.h"

/// Snapping the vertices of features onto other features, row by row of a snap environment.
namespace kessaline::conflation {

/// One row of a snap environment: the features to snap to, how far, and to which of their places.
struct SnapRecord {
    /// The canonical path of the features' dataset.
    String dataset;
    FeatureSource features;
    double distance = 0;
    /// The kinds of `SnapKindsOf`; rows folded into this one add their kinds after its own.
    int code = 0;
    bool sameAsInput = false;
    /// Taken into an earlier row of the same dataset and distance, so it snaps nothing itself.
    bool folded = false;
    std::shared_ptr<const PointIndex> points;
    std::shared_ptr<const LineIndex> lines;

    /// The place that this row finds for a vertex of `feature`; never on that feature itself.
    std::optional<WKSPoint> SnapClosest(WKSPoint point, ObjectId feature) const;
};

/// Folds the rows of one dataset and distance, and gives each dataset one index of its features as they are now, read
/// in `reference`.
///
/// Its guarantees, each tested under its name:
/// - Rows in order: a vertex moves to the place that the first row finds, and rows of one dataset and distance try
///   their kinds in the order in which they were given.
/// - Not onto itself: a row of the input's own dataset never snaps a feature onto itself.
void BuildSnapIndexes(Execution& run, std::vector<SnapRecord>& records, const SpatialReference& reference);

/// The shape with each vertex moved to the first place that a row finds for it, or none when none moved.
std::optional<Geometry> Snapped(const Feature& feature, std::span<const SnapRecord> records);

}  // namespace kessaline::conflation
