#pragma once

#include "engines/generalization/aggregation_engine.h"
#include "host/framework/validation.h"

namespace kessaline {

/// What the aggregation tools share.

/// The table of an output's pairs: in the output's workspace, outside any feature dataset, named after the output
/// with "_Tbl"; in a folder, a .dbf.
String AggregationTablePath(StringView output);

/// The polygons of the clusters of an input, with "IS_SPLIT" when the run is partitioned.
OutputSpec ClusterSpec(const Environment& environment, const FeatureSource& input, bool partitioned);
OutputSpec PairSpec();

/// Warns that distances measured in `reference`, the output's, are angles: the tools then work in degrees.
void WarnIfGeographic(Execution& run, const SpatialReference& reference, StringView input);

/// Flags an aggregation distance that is not greater than 0.
void CheckAggregationDistance(Validation& validation, int index);

}  // namespace kessaline
