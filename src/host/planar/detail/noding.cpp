#include "host/planar/detail/noding.h"

#include <atomic>
#include <numeric>
#include <utility>

#include "host/geometry/segment.h"
#include "host/geometry/spatial_index.h"
#include "host/planar/detail/clustering.h"
#include "host/planar/detail/contacts.h"

namespace kessaline::planar {
namespace {

/// The order to route an edge through a node.
struct Crack {
    Index edge;
    double along;
    Index node;

    auto operator<=>(const Crack&) const = default;
};

/// Lowers `value` to `bound` where that is lower, whatever other threads do to it meanwhile.
template <class Number>
void LowerTo(std::atomic<Number>& value, Number bound) {
    for (Number seen = value.load(std::memory_order_relaxed);
         bound < seen && !value.compare_exchange_weak(seen, bound, std::memory_order_relaxed);) {
    }
}

class Noder {
public:
    Noder(const Input& input, const Workers& workers, Input* usedUp)
        : m_input(input),
          m_workers(workers),
          m_tolerance(input.Tolerance()),
          m_vertexCount(input.xy.size()),
          m_usedUp(usedUp) {}

    Network Run() && {
        ClusterVertices();
        std::vector<Contact> contacts = ConnectNodes();
        if (const Pull pull = PullOntoHigherRanks(contacts); pull == Pull::NodesMoved)
            contacts = m_finder->CanSearchAfterMoving()
                           ? m_finder->SearchAfterMoving(m_workers, contacts, std::exchange(m_moved, {}))
                           : SearchAnew();
        else if (pull == Pull::NodesClustered)
            contacts = ConnectNodes();
        while (CrackEdges(contacts))
            contacts = m_finder->Search(m_workers);
        m_finder.reset();
        return RetraceInput();
    }

private:
    WKSPoint From(Index edge) const { return m_nodes[m_edges[edge].from]; }
    WKSPoint To(Index edge) const { return m_nodes[m_edges[edge].to]; }
    int64_t RankOf(Index vertex) const { return m_input.features[m_input.featureOfVertex[vertex]].rank; }

    /// Within a rank, the vertices that only stand in for a curve give way to real ones and to those where arcs meet.
    void ClusterVertices() {
        const auto turnOf = [&](Index vertex) {
            const Index arc = m_input.ArcOf(vertex);
            return 2 * RankOf(vertex) +
                   (arc != c_none && arc == m_input.ArcOf(vertex - 1) && !m_input.IsAtContact(vertex));
        };
        Clusters clusters = Cluster(m_input.xy, m_tolerance, turnOf, m_workers);
        m_nodeOfVertex = std::move(clusters.clusterOfPoint);
        PlaceNodesAt(clusters.leaders, m_input.xy);
        if (m_usedUp)
            m_usedUp->ForgetPositions(m_workers);
    }

    void PlaceNodesAt(Indexes leaders, std::span<const WKSPoint> points) {
        std::vector<WKSPoint> nodes;
        ResizeTakingPagesOnAllThreads(nodes, leaders.size());
        m_workers.ForEach(nodes.size(), [&](Index node) { nodes[node] = points[leaders[node]]; });
        m_nodes = std::move(nodes);
    }

    /// Starts over with the edges of the segments, and finds their contacts.
    std::vector<Contact> ConnectNodes() {
        AddSegmentEdges();
        return SearchAnew();
    }

    /// An edge for each segment that has not collapsed, and one without length for each point; what links them to
    /// the segments goes before the search.
    void AddSegmentEdges() {
        std::vector<Edge> links(m_vertexCount, {c_none, c_none});
        m_workers.ForEach(m_input.pathStarts.size() - 1, [&](Index path) {
            const IndexRange vertices = m_input.VerticesOfPath(path);
            const bool isPoints = m_input.DimensionOf(m_input.featureOfVertex[vertices.front()]) == 0;
            for (Index vertex : vertices) {
                const Index node = m_nodeOfVertex[vertex];
                if (isPoints)
                    links[vertex] = {node, node};
                else if (vertex != vertices.back() && node != m_nodeOfVertex[vertex + 1])
                    links[vertex] = {node, m_nodeOfVertex[vertex + 1]};
            }
        });
        m_edges.clear();
        m_halfEdgeOfSegment = AddEdges(links);
    }

    /// The contacts among the edges as they stand, before any has been cracked.
    std::vector<Contact> SearchAnew() {
        m_finder.emplace(m_nodes, m_edges, m_tolerance);
        return m_finder->Search(m_workers, EdgesAlongPaths());
    }

    /// Every edge once, in a run for each path, in the order in which the path first runs along it.
    Lists EdgesAlongPaths() const {
        AtomicTable<Index> firstSegmentOf(m_edges.size(), c_none, m_workers);
        const auto edgeOf = [&](Index segment) {
            const Index halfEdge = m_halfEdgeOfSegment[segment];
            return halfEdge != c_none ? EdgeOf(halfEdge) : c_none;
        };
        m_workers.ForEach(m_halfEdgeOfSegment.size(), [&](Index segment) {
            if (const Index edge = edgeOf(segment); edge != c_none)
                LowerTo(firstSegmentOf[edge], segment);
        });
        return m_workers.CollectLists(m_input.pathStarts.size() - 1, [&](Index path, std::vector<Index>& run) {
            for (Index segment : m_input.VerticesOfPath(path)) {
                const Index edge = edgeOf(segment);
                if (edge != c_none && firstSegmentOf[edge].load(std::memory_order_relaxed) == segment)
                    run.push_back(edge);
            }
        });
    }

    /// Adds one edge for all links between the same two nodes, and tells the half-edge of each link.
    std::vector<Index> AddEdges(std::span<const Edge> links) {
        // A link that joins no nodes sorts last, and is dropped.
        constexpr uint64_t c_noEnds = ~uint64_t{0};
        std::vector<std::pair<uint64_t, Index>> byEnds(links.size());
        m_workers.ForEach(links.size(), [&](Index link) {
            const auto [low, high] = std::minmax(links[link].from, links[link].to);
            byEnds[link] = {low != c_none ? uint64_t{low} << 32 | high : c_noEnds, link};
        });
        m_workers.Sort(byEnds);
        byEnds.erase(std::ranges::lower_bound(byEnds, c_noEnds, {}, &std::pair<uint64_t, Index>::first), byEnds.end());

        std::vector<Index> halfEdges(links.size(), c_none);
        const auto sameEnds = [](const auto& a, const auto& b) { return a.first == b.first; };
        m_workers.NumberRuns(byEnds, sameEnds, [&](const auto& entry, Index number) {
            const Edge link = links[entry.second];
            halfEdges[entry.second] = HalfEdge(CheckedIndex(m_edges.size() + number), link.from > link.to);
        });
        const size_t first = m_edges.size();
        m_edges.resize(first + byEnds.size());
        m_workers.ForEach(byEnds.size(), [&](Index i) {
            m_edges[first + i] = {static_cast<Index>(byEnds[i].first >> 32), static_cast<Index>(byEnds[i].first)};
        });
        m_replacementOf.resize(m_edges.size(), c_none);
        return halfEdges;
    }

    /// What pulling did: nothing, or it moved some nodes and left the rest as it was, or the nodes were clustered anew.
    enum class Pull { None, NodesMoved, NodesClustered };

    /// A node that was pulled onto an edge, and the turn that it had before.
    struct Pulled {
        Index node, edge;
        int64_t turn;
    };

    /// Where two edges meet at an angle, a node pulled onto the one may come within the tolerance of the other, which
    /// cracking would then bend to it, as if the node outranked it: the corner between them would be cut off. Such a
    /// node goes to the node where they meet instead, when that lies within two tolerances of it; beyond, the edges
    /// run so nearly alike that they come together anyway. The edges near a node are asked of the indexes of the first
    /// search, which hold every edge: an index of its own was most of the work of a clip of detailed polygons.
    template <class TurnOfEdge>
    void IntoTheCorners(std::span<const Pulled> moved, std::vector<WKSPoint>& places, TurnOfEdge&& turnOfEdge) const {
        const double reach = m_tolerance * m_tolerance, noise = m_input.Noise() * m_input.Noise();
        for (const auto& [node, onto, turn] : moved) {
            const WKSPoint at = places[node];
            std::pair corner{4 * reach, c_none};
            m_finder->ForEachEdgeMeeting(EnvelopeOf(at, at).Expanded(m_tolerance), [&](Index edge) {
                if (edge == onto || turnOfEdge(edge) >= turn || m_edges[edge].HasEnd(node))
                    return;
                const double squaredDistance = SquaredDistanceToSegment(From(edge), To(edge), at);
                if (squaredDistance <= noise || squaredDistance > reach)
                    return;
                for (Index end : {m_edges[onto].from, m_edges[onto].to}) {
                    if (m_edges[edge].HasEnd(end))
                        corner = std::min(corner, {SquaredDistance(m_nodes[end], m_nodes[node]), end});
                }
            });
            if (corner.second != c_none)
                places[node] = m_nodes[corner.second];
        }
    }

    /// Cracking bends an edge to a node. Where the edge outranks the node, the node has to come to the edge first.
    Pull PullOntoHigherRanks(std::span<const Contact> contacts) {
        const auto differ = [](const InputFeature& a, const InputFeature& b) { return a.rank != b.rank; };
        if (std::ranges::adjacent_find(m_input.features, differ) == m_input.features.end())
            return Pull::None;
        constexpr int64_t c_noTurn = std::numeric_limits<int64_t>::max();
        AtomicTable<int64_t> turnOfNode(m_nodes.size(), c_noTurn, m_workers),
            turnOfEdge(m_edges.size(), c_noTurn, m_workers);
        m_workers.ForEach(m_vertexCount, [&](Index vertex) {
            const int64_t turn = 2 * RankOf(vertex);
            LowerTo(turnOfNode[m_nodeOfVertex[vertex]], turn);
            if (const Index halfEdge = m_halfEdgeOfSegment[vertex]; halfEdge != c_none)
                LowerTo(turnOfEdge[EdgeOf(halfEdge)], turn + 1);
        });
        const auto turnOf = [](const std::atomic<int64_t>& turn) { return turn.load(std::memory_order_relaxed); };

        std::vector<std::tuple<int64_t, double, Index, Index>> pulls;
        for (const auto [kind, edge, node] : contacts) {
            if (kind == Contact::Kind::Touch && turnOf(turnOfEdge[edge]) < turnOf(turnOfNode[node]))
                pulls.emplace_back(turnOf(turnOfEdge[edge]),
                                   SquaredDistanceToSegment(From(edge), To(edge), m_nodes[node]), edge, node);
        }
        if (pulls.empty())
            return Pull::None;
        m_workers.Sort(pulls);
        std::vector<WKSPoint> places = m_nodes;
        std::vector<Pulled> moved;
        for (const auto& [turn, squaredDistance, edge, node] : pulls) {
            const int64_t own = turnOf(turnOfNode[node]);
            if (turn >= own)
                continue;
            turnOfNode[node].store(turn, std::memory_order_relaxed);
            if (std::sqrt(squaredDistance) > m_input.Noise())
                places[node] = From(edge) + (To(edge) - From(edge)) * NearestShare(From(edge), To(edge), m_nodes[node]);
            if (places[node] != m_nodes[node])
                moved.push_back({node, edge, own});
        }
        if (moved.empty())
            return Pull::None;
        IntoTheCorners(moved, places, [&](Index edge) { return turnOf(turnOfEdge[edge]); });
        // Clustering them anew would leave the nodes as they are if none has come near another, so that the edges
        // stay as they are too.
        std::vector<Index> movedNodes;
        for (const Pulled& pulled : moved) {
            if (places[pulled.node] != m_nodes[pulled.node])
                movedNodes.push_back(pulled.node);
        }
        if (StayApart(places, movedNodes, m_tolerance)) {
            m_nodes = std::move(places);
            m_moved = std::move(movedNodes);
            return Pull::NodesMoved;
        }

        const Clusters clusters = Cluster(
            places, m_tolerance, [&](Index node) { return turnOf(turnOfNode[node]); }, m_workers);
        for (Index& node : m_nodeOfVertex)
            node = clusters.clusterOfPoint[node];
        PlaceNodesAt(clusters.leaders, places);
        return Pull::NodesClustered;
    }

    /// Replaces the edges that have contacts; false when that gives no new edge.
    bool CrackEdges(std::span<const Contact> contacts) {
        std::vector<Crack> cracks;
        std::vector<Index> nearNodes;
        std::vector<Contact> crossings;
        for (const Contact& contact : contacts) {
            switch (contact.kind) {
                case Contact::Kind::Touch:
                    nearNodes.push_back(contact.other);
                    TryCrack(contact.edge, contact.other, cracks);
                    break;
                case Contact::Kind::Crossing: crossings.push_back(contact); break;
                case Contact::Kind::Repeat: Replace(contact.edge, std::array{HalfEdge(contact.other)}); break;
            }
        }
        CrackAtCrossings(crossings, nearNodes, cracks);
        std::erase_if(cracks, [&](const Crack& crack) { return m_replacementOf[crack.edge] != c_none; });
        m_workers.Sort(cracks);
        cracks.erase(std::unique(cracks.begin(), cracks.end()), cracks.end());
        ReplaceByPieces(cracks);
        return !cracks.empty();
    }

    bool TryCrack(Index edge, Index node, std::vector<Crack>& cracks) const {
        if (!CanCrack(From(edge), To(edge), m_nodes[node]))
            return false;
        cracks.push_back({edge, Dot(To(edge) - From(edge), m_nodes[node] - From(edge)), node});
        return true;
    }

    /// Kept within the boxes of both edges, which makes it exact on an upright or level one.
    WKSPoint PointOf(const Contact& crossing) const {
        const WKSPoint a = From(crossing.edge), b = To(crossing.edge), c = From(crossing.other), d = To(crossing.other);
        const double before = std::abs(Cross(d - c, a - c)), across = before + std::abs(Cross(d - c, b - c));
        const WKSEnvelope box = EnvelopeOf(a, b).Intersection(EnvelopeOf(c, d));
        return {std::clamp(a.x + (b.x - a.x) * before / across, box.xMin, box.xMax),
                std::clamp(a.y + (b.y - a.y) * before / across, box.yMin, box.yMax)};
    }

    /// A node within the tolerance of a crossing is within it of the edges too, so it is among `nearNodes`. Crossings
    /// that lie within the tolerance of each other become one node, at the one that comes first by place: the order
    /// in which the search found them follows the numbers of the edges, which cracks far off change.
    void CrackAtCrossings(std::span<Contact> crossings, Indexes nearNodes, std::vector<Crack>& cracks) {
        if (crossings.empty())
            return;
        const size_t known = nearNodes.size();
        std::vector<std::pair<WKSPoint, Contact>> placed(crossings.size());
        m_workers.ForEach(crossings.size(), [&](Index i) { placed[i] = {PointOf(crossings[i]), crossings[i]}; });
        m_workers.Sort(placed, [](const auto& a, const auto& b) {
            return std::tie(a.first.x, a.first.y) < std::tie(b.first.x, b.first.y);
        });
        std::vector<WKSPoint> points(known + crossings.size());
        m_workers.ForEach(points.size(), [&](Index i) {
            if (i >= known)
                crossings[i - known] = placed[i - known].second;
            points[i] = i < known ? m_nodes[nearNodes[i]] : placed[i - known].first;
        });
        const Clusters clusters = Cluster(
            points, m_tolerance, [](Index) { return 0; }, m_workers);

        std::vector<Index> nodeOfCluster;
        for (Index leader : clusters.leaders) {
            nodeOfCluster.push_back(leader < known ? nearNodes[leader] : CheckedIndex(m_nodes.size()));
            if (leader >= known)
                m_nodes.push_back(points[leader]);
        }
        for (size_t i = 0; i < crossings.size(); ++i) {
            const Index node = nodeOfCluster[clusters.clusterOfPoint[known + i]];
            const bool cracksOne = TryCrack(crossings[i].edge, node, cracks);
            if (!TryCrack(crossings[i].other, node, cracks) && !cracksOne)
                CrackAtNearestEnd(crossings[i], points[known + i], cracks);
        }
    }

    /// For a crossing among the ends of edges, where there is no room for a node. Of the four ends, the one nearest
    /// to the crossing always lies in the circle on the other edge; in a square it lies on that circle.
    void CrackAtNearestEnd(const Contact& crossing, WKSPoint point, std::vector<Crack>& cracks) const {
        std::tuple nearest{c_infinity, c_none, c_none};
        for (const auto& [edge, other] : {std::pair{crossing.edge, crossing.other}, {crossing.other, crossing.edge}}) {
            for (Index end : {m_edges[other].from, m_edges[other].to})
                nearest = std::min(nearest, {SquaredDistance(m_nodes[end], point), edge, end});
        }
        const auto [squaredDistance, edge, end] = nearest;
        cracks.push_back({edge, Dot(To(edge) - From(edge), m_nodes[end] - From(edge)), end});
    }

    void ReplaceByPieces(std::span<const Crack> cracks) {
        const auto isLastOfEdge = [&](size_t i) {
            return i + 1 == cracks.size() || cracks[i + 1].edge != cracks[i].edge;
        };
        std::vector<Edge> pieces;
        for (size_t i = 0; i < cracks.size(); ++i) {
            const Edge whole = m_edges[cracks[i].edge];
            pieces.push_back({i == 0 || isLastOfEdge(i - 1) ? whole.from : cracks[i - 1].node, cracks[i].node});
            if (isLastOfEdge(i))
                pieces.push_back({cracks[i].node, whole.to});
        }
        const std::vector<Index> halfEdges = AddEdges(pieces);
        for (size_t i = 0, begin = 0, end = 0; i < cracks.size(); ++i) {
            ++end;
            if (isLastOfEdge(i)) {
                Replace(cracks[i].edge, Indexes(halfEdges).subspan(begin, ++end - begin));
                begin = end;
            }
        }
    }

    void Replace(Index edge, Indexes halfEdges) {
        m_replacementOf[edge] = static_cast<Index>(m_replacements.Count());
        m_replacements.Append(halfEdges);
        m_finder->Retire(edge);
    }

    /// Goes along each segment's replacements down to the edges that are left, in parallel; then numbers those edges
    /// in the order in which the segments first run along them.
    Network RetraceInput() {
        // An edge that is left as a point is told by its replacement too, so that the walk asks one list. Segments
        // and edges come in different orders, so each question is a miss once the lists outgrow the cache; those of
        // the next segments are asked early.
        constexpr Index c_point = c_none - 1;
        std::vector<Index>& fate = m_replacementOf;
        m_workers.ForEach(fate.size(), [&](Index edge) {
            if (fate[edge] == c_none && m_edges[edge].from == m_edges[edge].to)
                fate[edge] = c_point;
        });
        constexpr Index c_lookAhead = 16;
        std::vector<Step> steps = m_workers.Collect<Step>(m_vertexCount, [&](Index segment, std::vector<Step>& found) {
            thread_local std::vector<Index> ahead;  // the half-edges still to be gone along, the next one last
            if (segment + c_lookAhead < m_halfEdgeOfSegment.size()) {
                if (const Index later = m_halfEdgeOfSegment[segment + c_lookAhead]; later != c_none)
                    __builtin_prefetch(&fate[EdgeOf(later)]);
            }
            ahead.clear();
            if (m_halfEdgeOfSegment[segment] != c_none)
                ahead.push_back(m_halfEdgeOfSegment[segment]);
            while (!ahead.empty()) {
                const Index halfEdge = ahead.back();
                const Index edge = EdgeOf(halfEdge);
                ahead.pop_back();
                if (fate[edge] == c_none) {
                    found.push_back({halfEdge, segment});
                } else if (fate[edge] != c_point) {
                    const Indexes pieces = m_replacements[fate[edge]];
                    for (size_t i = 0; i < pieces.size(); ++i)
                        ahead.push_back(RunsAgainst(halfEdge) ? Twin(pieces[i]) : pieces[pieces.size() - 1 - i]);
                }
            }
        });
        CheckedIndex(steps.size());
        // What the walk needed goes before the network is laid out, as the largest graphs are at their peak here.
        std::exchange(m_halfEdgeOfSegment, {});
        std::exchange(m_replacementOf, {});
        std::exchange(m_replacements, {});

        AtomicTable<Index> firstStepOf(m_edges.size(), c_none, m_workers);
        m_workers.ForEach(steps.size(), [&](Index step) { LowerTo(firstStepOf[EdgeOf(steps[step].halfEdge)], step); });
        std::vector<Index> firstSteps =
            m_workers.Collect<Index>(steps.size(), [&](Index step, std::vector<Index>& found) {
                if (firstStepOf[EdgeOf(steps[step].halfEdge)].load(std::memory_order_relaxed) == step)
                    found.push_back(step);
            });
        std::exchange(firstStepOf, {});

        Network network;
        network.edges.resize(firstSteps.size());
        std::vector<Index> finalHalfEdge(m_edges.size(), c_none);
        m_workers.ForEach(firstSteps.size(), [&](Index number) {
            const Index halfEdge = steps[firstSteps[number]].halfEdge;
            const auto [from, to] = m_edges[EdgeOf(halfEdge)];
            finalHalfEdge[EdgeOf(halfEdge)] = HalfEdge(number, RunsAgainst(halfEdge));
            network.edges[number] = RunsAgainst(halfEdge) ? Edge{to, from} : Edge{from, to};
        });
        std::exchange(firstSteps, {});
        std::exchange(m_edges, {});
        m_workers.ForEach(steps.size(), [&](Index step) {
            const Index halfEdge = steps[step].halfEdge, final = finalHalfEdge[EdgeOf(halfEdge)];
            steps[step].halfEdge = RunsAgainst(halfEdge) ? Twin(final) : final;
        });
        std::exchange(finalHalfEdge, {});

        ResizeTakingPagesOnAllThreads(network.firstStep, m_vertexCount + 1);
        for (const Step& step : steps)
            ++network.firstStep[step.segment + 1];
        std::partial_sum(network.firstStep.begin(), network.firstStep.end(), network.firstStep.begin());
        network.steps = std::move(steps);
        network.nodes = std::move(m_nodes);
        network.nodeOfVertex = std::move(m_nodeOfVertex);
        NumberNodesAlongEdges(network);
        return network;
    }

    /// Numbers the nodes in the order in which the edges first reach them, those that no edge reaches last, so that
    /// the rings and stars traced later find the nodes of neighbouring edges side by side in memory: numbered by
    /// place, the nodes of a long detailed path lie far apart in the list, and every step along it was a wait.
    void NumberNodesAlongEdges(Network& network) const {
        const size_t count = network.nodes.size();
        AtomicTable<Index> firstEnd(count, c_none, m_workers);
        const auto endNode = [&](Index end) {
            const Edge& edge = network.edges[end / 2];
            return end % 2 == 0 ? edge.from : edge.to;
        };
        const size_t ends = 2 * network.edges.size();
        m_workers.ForEach(ends, [&](Index end) { LowerTo(firstEnd[endNode(end)], end); });
        std::vector<Index> order = m_workers.Collect<Index>(ends, [&](Index end, std::vector<Index>& found) {
            if (firstEnd[endNode(end)].load(std::memory_order_relaxed) == end)
                found.push_back(endNode(end));
        });
        std::ranges::move(m_workers.Collect<Index>(count,
                                                   [&](Index node, std::vector<Index>& found) {
                                                       if (firstEnd[node].load(std::memory_order_relaxed) == c_none)
                                                           found.push_back(node);
                                                   }),
                          std::back_inserter(order));
        std::exchange(firstEnd, {});

        std::vector<Index> numberOf;
        ResizeTakingPagesOnAllThreads(numberOf, count);
        m_workers.ForEach(count, [&](Index number) { numberOf[order[number]] = number; });
        std::vector<WKSPoint> nodes;
        ResizeTakingPagesOnAllThreads(nodes, count);
        m_workers.ForEach(count, [&](Index number) { nodes[number] = network.nodes[order[number]]; });
        std::exchange(order, {});
        network.nodes = std::move(nodes);
        m_workers.ForEach(network.edges.size(), [&](Index edge) {
            network.edges[edge] = {numberOf[network.edges[edge].from], numberOf[network.edges[edge].to]};
        });
        m_workers.ForEach(network.nodeOfVertex.size(), [&](Index vertex) {
            if (Index& node = network.nodeOfVertex[vertex]; node != c_none)
                node = numberOf[node];
        });
    }

    const Input& m_input;
    const Workers& m_workers;
    const double m_tolerance;
    const size_t m_vertexCount;
    Input* const m_usedUp;
    std::vector<WKSPoint> m_nodes;
    /// The nodes that pulling moved, where it left the rest as they were.
    std::vector<Index> m_moved;
    std::vector<Index> m_nodeOfVertex;
    /// Every edge that there has been, each from its lower node to its higher.
    std::vector<Edge> m_edges;
    std::vector<Index> m_halfEdgeOfSegment;
    /// For an edge that is gone: which list of half-edges leads from its one end to the other instead.
    std::vector<Index> m_replacementOf;
    Lists m_replacements;
    std::optional<ContactFinder> m_finder;
};

}  // namespace

Network BuildNetwork(const Input& input, const Workers& workers, Input* usedUp) {
    return Noder(input, workers, usedUp).Run();
}

}  // namespace kessaline::planar
