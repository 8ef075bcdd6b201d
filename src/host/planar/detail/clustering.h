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

/// Whether points that `Cluster` made leaders would each still lead a cluster of its own, with the same number, after
/// some of them `moved`: whether none of those has come within the tolerance of another point or passed one in the
/// order in which leaders are numbered.
bool StayApart(std::span<const WKSPoint> points, Indexes moved, double tolerance);

}  // namespace kessaline::planar
