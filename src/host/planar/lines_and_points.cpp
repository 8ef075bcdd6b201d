#include <map>

#include "host/planar/detail/faces.h"
#include "host/planar/detail/path_tracing.h"
#include "host/planar/detail/results.h"
#include "host/planar/detail/selection.h"

namespace kessaline {
namespace planar {
namespace {

/// Follows each line, or each set of points, and sorts what it passes by the features that cover it there.
class FeatureOverlay {
public:
    FeatureOverlay(const Graph& graph, const OverlayOptions& options, int dimension)
        : m_graph(graph),
          m_input(graph.input),
          m_faces(graph),
          m_options(options),
          m_selection(m_input, options),
          m_dimension(dimension) {}

    void Run(const Class_Add_Feature& add) const {
        const auto produce = [&](Index feature, Results& results) {
            if (m_input.DimensionOf(feature) != m_dimension)
                return;
            Pieces pieces;
            if (m_dimension == 0)
                FollowPoints(feature, pieces);
            else
                FollowLine(feature, pieces);
            for (TE_Feature& piece : pieces.inOrder)
                AddResult(std::move(piece.shape), LineageOf(feature, std::move(piece.sources)), m_options.multipart,
                          results);
        };
        Deliver(m_graph, m_input.features.size(), produce, add);
    }

private:
    /// What tells the pieces of a feature apart; empty for a place that is not kept.
    using Key = std::vector<Source>;

    struct Pieces {
        Results inOrder;
        std::map<Key, size_t> positions;
    };

    Geometry& ShapeFor(const Key& key, Pieces& pieces) const {
        const auto [entry, isNew] = pieces.positions.try_emplace(key, pieces.inOrder.size());
        if (isNew)
            pieces.inOrder.push_back(
                {m_input.EmptyShape(m_dimension == 0 ? GeometryType::Multipoint : GeometryType::Polyline), key});
        return pieces.inOrder[entry->second].shape;
    }

    void FollowPoints(Index feature, Pieces& pieces) const {
        std::vector<Index> cover;
        for (Index vertex : m_input.VerticesOf(m_input.features[feature])) {
            const Index node = m_graph.nodeOfVertex[vertex];
            cover.assign(m_graph.PointsAt(node).begin(), m_graph.PointsAt(node).end());
            for (Index halfEdge : m_graph.Star(node))
                AddLinesAlong(EdgeOf(halfEdge), cover);
            m_faces.ForEachAround(
                node, [&](Index face) { std::ranges::copy(m_faces.CoverOf(face), std::back_inserter(cover)); });
            Normalize(cover);
            if (const Key key = KeyOf(feature, cover); !key.empty())
                ShapeFor(key, pieces).AddVertex(m_graph.SnappedVertex(vertex));
        }
    }

    void FollowLine(Index feature, Pieces& pieces) const {
        std::vector<Index> cover;
        for (Index path : m_input.features[feature].Paths()) {
            const IndexRange steps = m_graph.StepsOfPath(path);
            Key runKey;
            Index runStart = *steps.begin();
            const auto endRun = [&](Index end) {
                if (!runKey.empty())
                    TraceSteps(m_graph, {runStart, end}, InsertedNodes::Drop, ShapeFor(runKey, pieces));
                runStart = end;
            };
            for (Index step : steps) {
                if (Key key = KeyAlong(feature, m_graph.steps[step].halfEdge, cover); key != runKey) {
                    endRun(step);
                    runKey = std::move(key);
                }
            }
            endRun(*steps.end());
        }
    }

    void AddLinesAlong(Index edge, std::vector<Index>& cover) const {
        for (Index step : m_graph.StepsAlong(edge)) {
            if (m_input.DimensionOf(m_graph.FeatureOf(step)) == 1)
                cover.push_back(m_graph.FeatureOf(step));
        }
    }

    Key KeyAlong(Index feature, Index halfEdge, std::vector<Index>& cover) const {
        const Indexes left = m_faces.CoverOf(m_faces.LeftOf(halfEdge)),
                      right = m_faces.CoverOf(m_faces.RightOf(halfEdge));
        cover.clear();
        std::ranges::set_union(left, right, std::back_inserter(cover));
        AddLinesAlong(EdgeOf(halfEdge), cover);
        Normalize(cover);
        Key key = KeyOf(feature, cover);
        if (key.empty() || !m_options.tellSides || !m_selection.CutsAtEveryBoundary())
            return key;

        std::erase_if(cover, [&](Index other) { return m_input.DimensionOf(other) == 2; });
        key = m_input.SourcesOf(cover);
        m_input.AddSources(left, Side::Left, key);
        m_input.AddSources(right, Side::Right, key);
        return key;
    }

    Key KeyOf(Index feature, Indexes cover) const {
        if (!m_selection.Keeps(cover, feature))
            return {};
        if (!m_selection.CutsAtEveryBoundary())
            return {m_input.features[feature].source};
        const auto speaksForPlace = [&](Index other) {
            return m_input.DimensionOf(other) == m_dimension &&
                   (m_selection.SeeksOverlapsOfOneClass() ? other < feature
                                                          : m_selection.ClassOf(other) < m_selection.ClassOf(feature));
        };
        return std::ranges::any_of(cover, speaksForPlace) ? Key{} : m_input.SourcesOf(cover);
    }

    std::vector<Source> LineageOf(Index feature, Key key) const {
        const Source& own = m_input.features[feature].source;
        if (!m_selection.SeeksOverlapsOfOneClass())
            std::erase_if(key,
                          [&](const Source& other) { return other.classNumber == own.classNumber && other != own; });
        return key;
    }

    const Graph& m_graph;
    const Input& m_input;
    const Faces m_faces;
    const OverlayOptions m_options;
    const Selection m_selection;
    const int m_dimension;
};

/// The features through a node, or none if they all merely pass it together.
std::vector<Index> FeaturesMeetingAt(const Graph& graph, Index node) {
    std::vector<Index> features;
    for (Index halfEdge : graph.Star(node))
        graph.AddFeaturesAlong(EdgeOf(halfEdge), features);
    const size_t mentions = features.size();
    Normalize(features);
    if (graph.Star(node).size() == 2 && mentions == 2 * features.size())
        features.clear();
    return features;
}

/// The node with the Z and M of the first line through it.
Vertex VertexAt(const Graph& graph, Index node) {
    Index firstStep = c_none;
    for (Index halfEdge : graph.Star(node))
        firstStep = std::min(firstStep, graph.StepsAlong(EdgeOf(halfEdge)).front());
    return VertexOn(graph, firstStep, node);
}

void DeliverNodes(const Graph& graph, const OverlayOptions& options, const Class_Add_Feature& add) {
    const Selection selection(graph.input, options);
    const auto nodes = graph.workers.Collect<Index>(graph.nodes.size(), [&](Index node, std::vector<Index>& found) {
        if (const std::vector<Index> cover = FeaturesMeetingAt(graph, node); !cover.empty() && selection.Keeps(cover))
            found.push_back(node);
    });
    Lists covers;
    for (Index node : nodes)
        covers.Append(FeaturesMeetingAt(graph, node));
    std::vector<Index> positions(nodes.size());
    std::iota(positions.begin(), positions.end(), 0);
    const Lists groups = GroupByFeatures(
        std::move(positions), [&](Index i) -> Indexes { return covers[i]; }, graph.workers);

    const auto produce = [&](Index group, Results& results) {
        Geometry points = graph.input.EmptyShape(GeometryType::Multipoint);
        for (Index position : groups[group])
            points.AddVertex(VertexAt(graph, nodes[position]));
        AddResult(std::move(points), graph.input.SourcesOf(covers[groups[group].front()]), options.multipart, results);
    };
    Deliver(graph, groups.Count(), produce, add);
}

}  // namespace
}  // namespace planar

void TE_Lines_Overlay(const TE_Graph& input, const OverlayOptions& options, const Class_Add_Feature& add) {
    planar::WithOverlayGraph(input, options,
                             [&](const planar::Graph& graph) { planar::FeatureOverlay(graph, options, 1).Run(add); });
}

void TE_Points_Overlay(const TE_Graph& input, const OverlayOptions& options, const Class_Add_Feature& add) {
    planar::WithOverlayGraph(input, options,
                             [&](const planar::Graph& graph) { planar::FeatureOverlay(graph, options, 0).Run(add); });
}

void TE_Nodes_Overlay(const TE_Graph& input, const OverlayOptions& options, const Class_Add_Feature& add) {
    if (!planar::Selection(input.GetInput(), options).CutsAtEveryBoundary())
        throw Error("Nodes cannot be clipped, erased or updated.", E_INVALIDARG);
    planar::WithOverlayGraph(input, options,
                             [&](const planar::Graph& graph) { planar::DeliverNodes(graph, options, add); });
}

}  // namespace kessaline
