/*
 * Strings the included edges of a graph into arcs in two passes. The first links half-edges across
 * each node where exactly two included edges end and `passes` agrees; the second follows these
 * links both ways from the lowest edge not yet taken.
 */
#include "host/planar/detail/arc_tracing.h"

namespace kessaline::planar {

Arcs::Arcs(const Graph& graph, const std::function<bool(Index)>& included,
           const std::function<bool(Index, Index)>& passes)
    : m_graph(graph), m_included(graph.edges.size()) {
    graph.workers.ForEach(graph.edges.size(), [&](Index edge) { m_included[edge] = included(edge); });

    std::vector<Index> next(graph.HalfEdgeCount(), c_none);
    // Each half-edge arrives at one node only, so the threads write to different entries.
    graph.workers.ForEach(graph.nodes.size(), [&](Index node) {
        if (DegreeOf(node) != 2)
            return;
        auto both = graph.Star(node) | std::views::filter([&](Index halfEdge) { return m_included[EdgeOf(halfEdge)]; });
        const Index one = *both.begin(), other = *++both.begin();
        if (passes(Twin(one), other)) {
            next[Twin(one)] = other;
            next[Twin(other)] = one;
        }
    });

    std::vector<uint8_t> waiting = m_included;
    std::vector<Index> arc;
    const auto follow = [&](Index halfEdge) {
        // Clearing the flag also stops the walk when a closed arc comes back to its start.
        for (; halfEdge != c_none && std::exchange(waiting[EdgeOf(halfEdge)], false); halfEdge = next[halfEdge])
            arc.push_back(halfEdge);
    };
    for (Index edge = 0; edge < waiting.size(); ++edge) {
        if (!waiting[edge])
            continue;
        arc.clear();
        follow(HalfEdge(edge));
        const size_t onward = arc.size();
        // The walk backward from edge c may find b and a, giving c d b' a'. Reversing the tail,
        // taking twins and rotating makes that a b c d.
        follow(next[Twin(HalfEdge(edge))]);
        std::reverse(arc.begin() + onward, arc.end());
        std::transform(arc.begin() + onward, arc.end(), arc.begin() + onward, Twin);
        std::ranges::rotate(arc, arc.begin() + onward);
        m_arcs.Append(arc);
    }
}

size_t Arcs::DegreeOf(Index node) const {
    return std::ranges::count_if(m_graph.Star(node), [&](Index halfEdge) { return m_included[EdgeOf(halfEdge)]; });
}

}  // namespace kessaline::planar
