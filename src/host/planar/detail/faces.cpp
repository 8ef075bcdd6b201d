#include "host/planar/detail/faces.h"

#include "host/geometry/spatial_index.h"

namespace kessaline::planar {
namespace {

/// Finds what a ray meets that runs west from just above a node, among some of the edges.
class RayCaster {
public:
    RayCaster(const Graph& graph, std::vector<Index> edges) : m_graph(graph), m_edges(std::move(edges)) {
        std::vector<WKSEnvelope> boxes(m_edges.size());
        graph.workers.ForEach(boxes.size(), [&](Index i) {
            const Edge& edge = graph.edges[m_edges[i]];
            boxes[i] = EnvelopeOf(graph.nodes[edge.from], graph.nodes[edge.to]);
        });
        m_index = SpatialIndex(boxes);
        m_firstReach = std::max(m_index.Envelope().Width() / std::sqrt(boxes.size() + 1.0), graph.input.Tolerance());
    }

    /// The first edge, as the half-edge that runs north and so has the node on its right; else `c_none`. Every edge
    /// that crosses the ray's line must be among the caster's.
    Index WestOf(Index node) const {
        const WKSPoint origin = m_graph.nodes[node];
        Hit nearest;
        for (double east = origin.x, reach = m_firstReach; east >= std::max(nearest.x, m_index.Envelope().xMin);
             east -= reach, reach *= 2) {
            m_index.Search({east - reach, origin.y, east, origin.y}, [&](Index item) {
                const Index edge = m_edges[item];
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
    /// Those of the band, by their places in the index.
    std::vector<Index> m_edges;
    SpatialIndex m_index;
    double m_firstReach = 0;
};

/// `RayCaster::WestOf` of each node among all edges, band by band from south to north: each band holds as many of the
/// nodes, and its caster only the edges that reach into it, since an index of every edge at once would take more
/// memory than any other step of the overlay.
std::vector<Index> CastWest(const Graph& graph, std::span<const Index> nodes) {
    // Indexes of this many edges take little memory beside the graph's.
    constexpr size_t c_edgesPerBand = size_t{1} << 16, c_mostBands = 64;
    std::vector<Index> order;
    ResizeTakingPagesOnAllThreads(order, nodes.size());
    graph.workers.ForEach(order.size(), [&](Index i) { order[i] = i; });
    const auto northOf = [&](Index i) { return graph.nodes[nodes[i]].y; };
    graph.workers.Sort(
        order, [&](Index a, Index b) { return northOf(a) < northOf(b) || (northOf(a) == northOf(b) && a < b); });
    const size_t bands =
        std::clamp<size_t>(graph.edges.size() / c_edgesPerBand, 1, std::min(c_mostBands, order.size()));
    std::vector<size_t> firstOf(bands + 1);
    std::vector<double> south(bands), north(bands);
    for (size_t band = 0; band < bands; ++band) {
        firstOf[band] = order.size() * band / bands;
        firstOf[band + 1] = order.size() * (band + 1) / bands;
        south[band] = northOf(order[firstOf[band]]);
        north[band] = northOf(order[firstOf[band + 1] - 1]);
    }
    std::vector<Index> hits(nodes.size(), c_none);
    const auto castAmong = [&](std::vector<Index> edges, size_t first, size_t end) {
        const RayCaster caster(graph, std::move(edges));
        graph.workers.ForEach(end - first, [&](Index i) {
            const Index at = order[first + i];
            hits[at] = caster.WestOf(nodes[at]);
        });
    };
    const auto everyEdge = [&] {
        std::vector<Index> all;
        ResizeTakingPagesOnAllThreads(all, graph.edges.size());
        graph.workers.ForEach(all.size(), [&](Index edge) { all[edge] = edge; });
        return all;
    };
    if (bands == 1) {
        castAmong(everyEdge(), 0, order.size());
        return hits;
    }
    // The first band that each edge reaches into and the one after the last; the first comes after the last where it
    // reaches into none.
    std::vector<std::array<uint8_t, 2>> bandsOf(graph.edges.size());
    graph.workers.ForEach(bandsOf.size(), [&](Index edge) {
        const double from = graph.nodes[graph.edges[edge].from].y, to = graph.nodes[graph.edges[edge].to].y;
        bandsOf[edge] = {static_cast<uint8_t>(std::ranges::lower_bound(north, std::min(from, to)) - north.begin()),
                         static_cast<uint8_t>(std::ranges::upper_bound(south, std::max(from, to)) - south.begin())};
    });
    // Where many edges are taller than a band, as where many of the nodes lie close together, one band serves.
    const size_t tall = graph.workers
                            .Collect<Index>(graph.edges.size(),
                                            [&](Index edge, std::vector<Index>& found) {
                                                if (bandsOf[edge][1] > bandsOf[edge][0] + 1)
                                                    found.push_back(edge);
                                            })
                            .size();
    if (tall > graph.edges.size() / 8) {
        castAmong(everyEdge(), 0, order.size());
        return hits;
    }
    for (size_t band = 0; band < bands; ++band) {
        castAmong(graph.workers.Collect<Index>(graph.edges.size(),
                                               [&](Index edge, std::vector<Index>& found) {
                                                   if (bandsOf[edge][0] <= band && band < bandsOf[edge][1])
                                                       found.push_back(edge);
                                               }),
                  firstOf[band], firstOf[band + 1]);
    }
    return hits;
}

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
    std::vector<Index> next;
    ResizeTakingPagesOnAllThreads(next, m_graph.HalfEdgeCount());
    workers.ForEach(m_graph.nodes.size(), [&](Index node) {
        const Indexes star = m_graph.Star(node);
        for (size_t place = 0; place < star.size(); ++place)
            next[Twin(star[place])] = star[place + 1 == star.size() ? 0 : place + 1];
    });

    // Each half-edge looks ahead along its cycle for a lower one. The lowest of a short cycle comes back to itself;
    // the few cycles that are longer than the look-ahead are gone round afterwards, lowest first.
    enum Kind : uint8_t { Lowest, Inner, Unknown };
    constexpr Index c_lookAhead = 16;
    std::vector<uint8_t> kinds;
    ResizeTakingPagesOnAllThreads(kinds, next.size());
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

    ResizeTakingPagesOnAllThreads(m_faceOfHalfEdge, next.size());
    std::vector<Index> westmostOf;
    ResizeTakingPagesOnAllThreads(westmostOf, starts.size());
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
        const auto faceRightOf = [&](Index hit) {
            return hit == c_none ? c_outside : faceOfCycle[m_faceOfHalfEdge[hit]];
        };
        m_graph.workers.Sort(islands, [&](const Island& a, const Island& b) {
            return m_graph.nodes[a.westmostNode] < m_graph.nodes[b.westmostNode];
        });
        // The rays of the islands and of the lone points are cast together; the islands' come first.
        std::vector<Index> origins(islands.size());
        std::ranges::transform(islands, origins.begin(), &Island::westmostNode);
        if (hasLonePoints) {
            std::ranges::move(m_graph.workers.Collect<Index>(m_graph.nodes.size(),
                                                             [&](Index node, std::vector<Index>& found) {
                                                                 if (isLonePoint(node))
                                                                     found.push_back(node);
                                                             }),
                              std::back_inserter(origins));
        }
        const std::vector<Index> hits = CastWest(m_graph, origins);
        for (size_t i = 0; i < islands.size(); ++i)
            faceOfCycle[islands[i].cycle] = faceRightOf(hits[i]);

        m_faceOfLoneNode.resize(hasLonePoints ? m_graph.nodes.size() : 0);
        m_graph.workers.ForEach(origins.size() - islands.size(), [&](Index i) {
            m_faceOfLoneNode[origins[islands.size() + i]] = faceRightOf(hits[islands.size() + i]);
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
    std::vector<Index> entrances;           // for each face but the outside, the half-edge over which it is reached
    std::vector<Index> reached{c_outside};  // the faces in that order, the outside first
    m_coverOfFace.assign(Count(), c_none);
    m_coverOfFace[c_outside] = 0;
    // The faces beside one another lie anywhere in memory, so what the next few need is asked for ahead, in two
    // rounds: the faces beyond their boundaries, then what is known of those.
    constexpr size_t c_faceAhead = 8, c_coverAhead = 4;
    for (size_t i = 0; i < reached.size(); ++i) {
        if (i + c_faceAhead < reached.size()) {
            for (Index halfEdge : BoundaryOf(reached[i + c_faceAhead]))
                __builtin_prefetch(&m_faceOfHalfEdge[Twin(halfEdge)]);
        }
        if (i + c_coverAhead < reached.size()) {
            for (Index halfEdge : BoundaryOf(reached[i + c_coverAhead]))
                __builtin_prefetch(&m_coverOfFace[LeftOf(halfEdge)]);
        }
        for (Index halfEdge : BoundaryOf(reached[i])) {
            if (const Index beyond = LeftOf(halfEdge); m_coverOfFace[beyond] == c_none) {
                entrances.push_back(halfEdge);
                reached.push_back(beyond);
                m_coverOfFace[beyond] = static_cast<Index>(entrances.size());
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
        if (i + 2 * c_faceAhead < entrances.size())
            __builtin_prefetch(&m_faceOfHalfEdge[entrances[i + 2 * c_faceAhead]]);
        if (i + c_faceAhead < entrances.size())
            __builtin_prefetch(&m_coverOfFace[RightOf(entrances[i + c_faceAhead])]);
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

Lists Faces::Gaps() const {
    Lists gaps;
    std::vector<bool> taken(Count());
    for (Index seed = 0; seed < Count(); ++seed) {
        if (taken[seed] || !CoverOf(seed).empty())
            continue;
        taken[seed] = true;
        std::vector<Index> gap{seed};
        for (size_t i = 0; i < gap.size(); ++i) {
            for (Index halfEdge : BoundaryOf(gap[i])) {
                if (const Index beyond = LeftOf(halfEdge); !taken[beyond] && CoverOf(beyond).empty()) {
                    taken[beyond] = true;
                    gap.push_back(beyond);
                }
            }
        }
        std::ranges::sort(gap);
        if (seed != c_outside)
            gaps.Append(gap);
    }
    return gaps;
}

}  // namespace kessaline::planar
