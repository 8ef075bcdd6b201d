#include "host/planar/detail/faces.h"

#include "host/geometry/spatial_index.h"

namespace kessaline::planar {
namespace {

/// Finds what a ray meets that runs west from just above a node.
class RayCaster {
public:
    explicit RayCaster(const Graph& graph) : m_graph(graph) {
        std::vector<WKSEnvelope> boxes(graph.edges.size());
        graph.workers.ForEach(boxes.size(), [&](Index edge) {
            boxes[edge] = EnvelopeOf(graph.nodes[graph.edges[edge].from], graph.nodes[graph.edges[edge].to]);
        });
        m_index = SpatialIndex(boxes);
        m_firstReach = std::max(m_index.Envelope().Width() / std::sqrt(boxes.size() + 1.0), graph.input.Tolerance());
    }

    /// The first edge, as the half-edge that runs north and so has the node on its right; else `c_none`.
    Index WestOf(Index node) const {
        const WKSPoint origin = m_graph.nodes[node];
        Hit nearest;
        for (double east = origin.x, reach = m_firstReach; east >= std::max(nearest.x, m_index.Envelope().xMin);
             east -= reach, reach *= 2) {
            m_index.Search({east - reach, origin.y, east, origin.y}, [&](Index edge) {
                const Hit hit = m_graph.edges[edge].HasEnd(node) ? Hit{} : HitAt(edge, origin.y);
                if (hit.halfEdge != c_none && hit.x < origin.x && IsEastOf(hit, nearest))
                    nearest = hit;
            });
        }
        return nearest.halfEdge;
    }

private:
    struct Hit {
        Index halfEdge = c_none;
        double x = -c_infinity;
    };

    WKSPoint Low(Index halfEdge) const { return m_graph.nodes[m_graph.Tail(halfEdge)]; }
    WKSPoint High(Index halfEdge) const { return m_graph.nodes[m_graph.Head(halfEdge)]; }

    Hit HitAt(Index edge, double y) const {
        const Index north = HalfEdge(edge, Low(HalfEdge(edge)).y > High(HalfEdge(edge)).y);
        const WKSPoint low = Low(north), high = High(north);
        if (y < low.y || y >= high.y)
            return {};
        return {north, low.x + (high.x - low.x) * ((y - low.y) / (high.y - low.y))};
    }

    /// Only edges with a common end can be too close for their positions to tell; their directions do.
    bool IsEastOf(const Hit& a, const Hit& b) const {
        if (b.halfEdge == c_none)
            return true;
        const double turn = Cross(High(a.halfEdge) - Low(a.halfEdge), High(b.halfEdge) - Low(b.halfEdge));
        if (Low(a.halfEdge) == Low(b.halfEdge))
            return turn > 0;
        return High(a.halfEdge) == High(b.halfEdge) ? turn < 0 : a.x > b.x;
    }

    const Graph& m_graph;
    SpatialIndex m_index;
    double m_firstReach = 0;
};

}  // namespace

Faces::Faces(const Graph& graph) : m_graph(graph) {
    std::vector<Island> islands;
    const Index cycleCount = TraceCycles(islands);
    m_boundaries = graph.workers.Grouped(NumberFaces(cycleCount, islands), graph.HalfEdgeCount(),
                                         [&](Index halfEdge) { return RightOf(halfEdge); });
    FloodCovers();
}

/// Always taking the sharpest right turn goes round a face or round the outside of an island. For now, each half-edge
/// is given its cycle in place of its face. Cycles are numbered in the order of their lowest half-edges.
Index Faces::TraceCycles(std::vector<Island>& islands) {
    const Workers& workers = m_graph.workers;
    std::vector<Index> next(m_graph.HalfEdgeCount());
    workers.ForEach(m_graph.nodes.size(), [&](Index node) {
        const Indexes star = m_graph.Star(node);
        for (size_t place = 0; place < star.size(); ++place)
            next[Twin(star[place])] = star[place + 1 == star.size() ? 0 : place + 1];
    });

    // Each half-edge looks ahead along its cycle for a lower one. The lowest of a short cycle comes back to itself;
    // the few cycles that are longer than the look-ahead are gone round afterwards, lowest first.
    enum Kind : uint8_t { Lowest, Inner, Unknown };
    constexpr Index c_lookAhead = 64;
    std::vector<uint8_t> kinds(next.size());
    workers.ForEach(next.size(), [&](Index start) {
        Index halfEdge = next[start];
        for (Index steps = 1; halfEdge > start && steps < c_lookAhead; ++steps)
            halfEdge = next[halfEdge];
        kinds[start] = halfEdge == start ? Lowest : halfEdge < start ? Inner : Unknown;
    });
    const std::vector<Index> unknown =
        workers.Collect<Index>(next.size(), [&](Index halfEdge, std::vector<Index>& found) {
            if (kinds[halfEdge] == Unknown)
                found.push_back(halfEdge);
        });
    for (Index start : unknown) {
        if (kinds[start] != Unknown)
            continue;
        kinds[start] = Lowest;
        for (Index halfEdge = next[start]; halfEdge != start; halfEdge = next[halfEdge])
            kinds[halfEdge] = Inner;
    }
    const std::vector<Index> starts =
        workers.Collect<Index>(next.size(), [&](Index halfEdge, std::vector<Index>& found) {
            if (kinds[halfEdge] == Lowest)
                found.push_back(halfEdge);
        });

    m_faceOfHalfEdge.resize(next.size());
    std::vector<Index> westmostOf(starts.size());
    workers.ForEach(starts.size(), [&](Index cycle) {
        Index westmost = m_graph.Tail(starts[cycle]);
        m_faceOfHalfEdge[starts[cycle]] = cycle;
        for (Index halfEdge = next[starts[cycle]]; halfEdge != starts[cycle]; halfEdge = next[halfEdge]) {
            m_faceOfHalfEdge[halfEdge] = cycle;
            if (m_graph.nodes[m_graph.Tail(halfEdge)] < m_graph.nodes[westmost])
                westmost = m_graph.Tail(halfEdge);
        }
        westmostOf[cycle] = westmost;
    });

    // Only the cycle round an island has open ground to the west of its westmost node.
    islands = workers.Collect<Island>(starts.size(), [&](Index cycle, std::vector<Island>& found) {
        if (m_faceOfHalfEdge[m_graph.Star(westmostOf[cycle]).front()] == cycle)
            found.push_back({cycle, westmostOf[cycle]});
    });
    return static_cast<Index>(starts.size());
}

/// An island or a lone point lies in the face that the first edge to its west has on that side. Going through them
/// from the west, that face is always known.
Index Faces::NumberFaces(Index cycleCount, std::vector<Island>& islands) {
    std::vector<Index> faceOfCycle(cycleCount, c_none);
    for (const Island& island : islands)
        faceOfCycle[island.cycle] = c_outside;
    Index faceCount = 1;
    for (Index& face : faceOfCycle)
        face = face == c_none ? faceCount++ : face;

    const auto isLonePoint = [&](Index node) { return m_graph.Star(node).empty() && !m_graph.PointsAt(node).empty(); };
    const bool hasLonePoints = std::ranges::any_of(IndexRange(0, m_graph.nodes.size()), isLonePoint);
    if (islands.size() > 1 || hasLonePoints) {
        const RayCaster caster(m_graph);
        const auto faceRightOf = [&](Index hit) {
            return hit == c_none ? c_outside : faceOfCycle[m_faceOfHalfEdge[hit]];
        };
        m_graph.workers.Sort(islands, [&](const Island& a, const Island& b) {
            return m_graph.nodes[a.westmostNode] < m_graph.nodes[b.westmostNode];
        });
        std::vector<Index> hits(islands.size());
        m_graph.workers.ForEach(hits.size(), [&](Index i) { hits[i] = caster.WestOf(islands[i].westmostNode); });
        for (size_t i = 0; i < islands.size(); ++i)
            faceOfCycle[islands[i].cycle] = faceRightOf(hits[i]);

        m_faceOfLoneNode.resize(hasLonePoints ? m_graph.nodes.size() : 0);
        m_graph.workers.ForEach(m_faceOfLoneNode.size(), [&](Index node) {
            if (isLonePoint(node))
                m_faceOfLoneNode[node] = faceRightOf(caster.WestOf(node));
        });
    }
    m_graph.workers.ForEach(m_faceOfHalfEdge.size(), [&](Index halfEdge) {
        m_faceOfHalfEdge[halfEdge] = faceOfCycle[m_faceOfHalfEdge[halfEdge]];
    });
    return faceCount;
}

/// Nothing covers the outside, and stepping over an edge enters or leaves each polygon that the edge bounds. Rings
/// stay closed through all snapping, so every way to a face gives the same answer.
void Faces::FloodCovers() {
    std::vector<Index> entrances;  // for each face but the outside, the half-edge over which it is reached
    m_coverOfFace.assign(Count(), c_none);
    m_coverOfFace[c_outside] = 0;
    for (size_t i = 0; i <= entrances.size(); ++i) {
        for (Index halfEdge : BoundaryOf(i == 0 ? c_outside : LeftOf(entrances[i - 1]))) {
            if (m_coverOfFace[LeftOf(halfEdge)] == c_none) {
                entrances.push_back(halfEdge);
                m_coverOfFace[LeftOf(halfEdge)] = static_cast<Index>(entrances.size());
            }
        }
    }

    const Lists crossed = m_graph.workers.CollectLists(entrances.size(), [&](Index i, std::vector<Index>& polygons) {
        m_graph.AddPolygonsBoundedBy(EdgeOf(entrances[i]), polygons);
    });
    m_covers.Append({});
    std::vector<Index> cover;
    for (size_t i = 0; i < entrances.size(); ++i) {
        if (i % Workers::c_chunk == 0)
            m_graph.workers.PollIfCaller();
        cover.clear();
        std::ranges::set_symmetric_difference(CoverOf(RightOf(entrances[i])), crossed[i], std::back_inserter(cover));
        m_covers.Append(cover);
    }
}

Lists Faces::ByFeature() const {
    return Lists::Sorting(m_graph.input.features.size(), [&](auto put) {
        for (Index face = 0; face < Count(); ++face) {
            for (Index feature : CoverOf(face))
                put(feature, face);
        }
    });
}

}  // namespace kessaline::planar
