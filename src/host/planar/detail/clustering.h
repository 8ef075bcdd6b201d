#pragma once

#include "host/geometry/coordinates.h"
#include "host/planar/detail/workers.h"

namespace kessaline::planar {

struct Clusters {
    std::vector<Index> clusterOfPoint;
    std::vector<Index> leaders;  ///< for each cluster, the point at which it lies
};

/// Merges points so that each is within the tolerance of its leader and no two leaders are. Points take turns by
/// ascending `turnOf`, then by position in the list: each joins the nearest leader in reach or else becomes one.
/// Since followers attract nobody, a chain of close points does not collapse into one.
Clusters Cluster(std::span<const WKSPoint> points, double tolerance, const std::function<int64_t(Index)>& turnOf,
                 const Workers& workers);

}  // namespace kessaline::planar
