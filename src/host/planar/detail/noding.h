#pragma once

#include "host/planar/detail/edge.h"
#include "host/planar/detail/input.h"
#include "host/planar/detail/workers.h"

namespace kessaline::planar {

/// A stretch of an input segment that runs along one edge.
struct Step {
    Index halfEdge, segment;
};

/// The input as edges that meet only at their ends. Nodes are more than the tolerance apart, and more than 0.7
/// tolerances from every edge that does not end in them. That margin is what lets all later phases trust doubles.
struct Network {
    std::vector<WKSPoint> nodes;
    /// Numbered in the order, and pointing the way, in which the input first runs along them.
    std::vector<Edge> edges;
    std::vector<Index> nodeOfVertex;
    /// The input's paths retold. Those of the segment s begin at `firstStep[s]` and end where those of s + 1 begin.
    std::vector<Step> steps;
    std::vector<Index> firstStep;
};

/// Clusters the vertices into nodes, then cracks edges at near nodes and at crossings until there is nothing to crack.
///
/// This ends. From the first crack on, nodes no longer move, and a new one keeps the tolerance from all others, so
/// there is room for only so many; and an edge is only ever replaced by shorter ones between those nodes.
///
/// Of an input that it may use up, the positions of the vertices go once the nodes hold them.
Network BuildNetwork(const Input& input, const Workers& workers, Input* usedUp = nullptr);

}  // namespace kessaline::planar
