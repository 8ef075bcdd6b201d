#pragma once

#include "host/planar/detail/graph.h"

namespace kessaline::planar {

/// The edges of a graph, or some of them, strung into arcs.
class Arcs {
public:
    /// Arcs end where other than two of the `included` edges meet, and where `passes(arriving, leaving)` denies that
    /// one half-edge goes on in the other. Each runs the way of its lowest edge, and they come in the order of those.
    Arcs(const Graph& graph, const std::function<bool(Index edge)>& included,
         const std::function<bool(Index arriving, Index leaving)>& passes);

    size_t Count() const { return m_arcs.Count(); }
    Indexes HalfEdgesOf(size_t arc) const { return m_arcs[arc]; }
    /// How many included edges end in a node.
    size_t DegreeOf(Index node) const;

private:
    const Graph& m_graph;
    std::vector<uint8_t> m_included;
    Lists m_arcs;
};

}  // namespace kessaline::planar
