#pragma once

#include "engines/overlay/overlay_base.h"

namespace kessaline {

struct TabulationRequest {
    /// The classes have at most the dimension of the zones.
    FeatureSource zones, classes;
    std::vector<int> zoneFields, classFields;
    /// Of the classes. A piece of a feature adds its share of the value.
    std::vector<int> sumFields;
    std::optional<LinearDistance> clusterTolerance;
    LinearUnit linearUnit = LinearUnit::Unknown;
    ArealUnit arealUnit = ArealUnit::Unknown;
};

/// The zone, class and sum fields, then "AREA", "LENGTH" or "PNT_COUNT", and "PERCENTAGE".
OutputSpec TabulationTable(const TabulationRequest& request);

/// Writes and commits a row for each group of zones and group of classes that meet, in the order of their values.
/// The percentage is of the group of zones where both have one dimension, and otherwise of the group of classes.
void WriteTabulation(Execution& run, const TabulationRequest& request, int outputParameter);

}  // namespace kessaline
