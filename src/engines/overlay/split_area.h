#pragma once

#include "engines/overlay/overlay_base.h"

namespace kessaline {

struct SplitRequest {
    FeatureSource input;
    /// The polygons with one value in the text field `splitField` form a zone; those with a blank one form none.
    FeatureSource splitFeatures;
    String splitField;
    /// A folder, a geodatabase or a feature dataset.
    String workspace;
    std::optional<LinearDistance> clusterTolerance;
};

/// Writes what lies in each zone into a feature class of its own, unless that is nothing. Each is named after its
/// zone's value, as far as that gives a plain and distinct name. None is written unless all may be. A run
/// that fails leaves no new output behind, and names those that it has replaced.
void RunSplitEngine(Execution& run, const SplitRequest& request);

}  // namespace kessaline
