#pragma once

#include "host/planar/detail/lists.h"

namespace kessaline::planar {

/// A straight line between two nodes.
struct Edge {
    Index from = 0, to = 0;

    bool operator==(const Edge&) const = default;
    bool HasEnd(Index node) const { return node == from || node == to; }
};

/// An edge with a direction: half-edge 2e runs along the edge e, and 2e + 1 against it.
constexpr Index HalfEdge(Index edge, bool against = false) {
    return 2 * edge + against;
}

constexpr Index EdgeOf(Index halfEdge) {
    return halfEdge / 2;
}

constexpr bool RunsAgainst(Index halfEdge) {
    return halfEdge % 2 != 0;
}

constexpr Index Twin(Index halfEdge) {
    return halfEdge ^ 1;
}

}  // namespace kessaline::planar
