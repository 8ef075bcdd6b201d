#pragma once

#include "host/planar/detail/graph.h"

namespace kessaline::planar {

/// The regions into which the edges of a graph divide the plane, and the polygons that cover each.
class Faces {
public:
    /// The one face without bounds.
    static constexpr Index c_outside = 0;

    explicit Faces(const Graph& graph);

    size_t Count() const { return m_boundaries.Count(); }
    Index RightOf(Index halfEdge) const { return m_faceOfHalfEdge[halfEdge]; }
    Index LeftOf(Index halfEdge) const { return RightOf(Twin(halfEdge)); }
    /// The half-edges that have the face on their right, in ascending order.
    Indexes BoundaryOf(Index face) const { return m_boundaries[face]; }
    /// In ascending order.
    Indexes CoverOf(Index face) const { return m_covers[m_coverOfFace[face]]; }

    /// Calls `visit(face)` for the faces that touch a node, or for the one in which a lone point lies.
    template <class Visit>
    void ForEachAround(Index node, Visit&& visit) const {
        for (Index halfEdge : m_graph.Star(node))
            visit(RightOf(halfEdge));
        if (m_graph.Star(node).empty())
            visit(m_faceOfLoneNode[node]);
    }

    /// For each feature, the faces that it covers, in ascending order.
    Lists ByFeature() const;
    /// The places that polygons enclose without covering them: each set of faces, in ascending order, that edges join,
    /// that no polygon covers and that does not reach the outside. Spikes and collapsed slivers can divide a gap, or
    /// shut off a bay of the outside that is no gap at all.
    Lists Gaps() const;

private:
    /// The outside of a connected piece of the graph, which belongs to whatever face that piece lies in.
    struct Island {
        Index cycle, westmostNode;
    };

    Index TraceCycles(std::vector<Island>& islands);
    Index NumberFaces(Index cycleCount, std::vector<Island>& islands);
    void FloodCovers();

    const Graph& m_graph;
    std::vector<Index> m_faceOfHalfEdge, m_faceOfLoneNode, m_coverOfFace;
    Lists m_boundaries, m_covers;
};

}  // namespace kessaline::planar
