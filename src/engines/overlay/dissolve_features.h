#pragma once

#include "engines/overlay/overlay_base.h"
#include "server/statistics_field_accumulator.h"

namespace kessaline {

/// What Dissolve or Unsplit Line asks for.
struct DissolveRequest {
    FeatureSource input;
    /// Features that agree in all of these form a group; without any, all features do.
    StringArray dissolveFields;
    GroupStatistics statistics;
    /// Whether the output holds statistics of dates as day numbers.
    bool datesAsNumbers = false;
    /// Otherwise each part of a merged shape is a feature, with the statistics of the whole.
    bool multipart = true;
    /// Whether lines are merely joined end to end (see `UnsplitLines`), rather than united.
    bool unsplitLines = false;
};

/// The fields and shape type of the output; validation describes it with this too.
OutputSpec DissolveOutputFor(const DissolveRequest& request);

/// Merges each group, on all threads, and writes and commits the feature class that an output parameter names. Groups
/// come in ascending order of their values.
void DissolveFeatures(Execution& run, const DissolveRequest& request, int outputParameter);

/// The union of a source's shapes in `reference`, which is empty when there are none.
Geometry DissolvePolygon(Execution& run, const FeatureSource& source, const SpatialReference& reference,
                         double tolerance);

}  // namespace kessaline
