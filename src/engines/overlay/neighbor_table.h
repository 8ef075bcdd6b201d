#pragma once

#include "engines/overlay/overlay_base.h"

namespace kessaline {

struct NeighborRequest {
    FeatureSource polygons;
    /// Polygons with equal values in these fields are reported as one.
    std::vector<int> fields;
    bool areaOverlap = false;
    /// Whether a contact is reported from each side, or only from that of the polygon with the lower id.
    bool bothSides = true;
    std::optional<LinearDistance> clusterTolerance;
    LinearUnit linearUnit = LinearUnit::Unknown;
    ArealUnit arealUnit = ArealUnit::Unknown;
};

/// Each field as "src_" and as "nbr_", then "AREA" if overlaps are asked for, "LENGTH" and "NODE_COUNT".
OutputSpec NeighborTable(const NeighborRequest& request);

/// Writes and commits a row for each pair of groups that are in contact, in the order of their values. A row has the
/// area by which the two overlap; failing that, the length of their common border; failing that, the number of points
/// at which they meet.
void WriteNeighborTable(Execution& run, const NeighborRequest& request, int outputParameter);

}  // namespace kessaline
