#pragma once

#include "host/framework/execution.h"

namespace kessaline {

/// One piece of border, from junction to junction, between two different polygons.
struct BorderPair {
    ObjectId left = -1, right = -1;
    double length = 0;
};

using BorderPairList = std::vector<BorderPair>;

/// The pieces of border that have one of the `wanted` polygons on a side. What lies inside or along a feature of
/// `exclusions` does not count towards a piece's length, and a piece of which nothing is left is not listed.
BorderPairList BuildBorderPairs(Execution& run, const FeatureSource& polygons, const IdSet& wanted,
                                const std::optional<FeatureSource>& exclusions);

}  // namespace kessaline
