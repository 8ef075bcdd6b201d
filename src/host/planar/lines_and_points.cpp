#include <map>

#include "host/planar/detail/faces.h"
#include "host/planar/detail/path_tracing.h"
#include "host/planar/detail/results.h"
#include "host/planar/detail/selection.h"

namespace kessaline {
namespace planar {
namespace {

void AddLinesAlong(const Graph& graph, Index edge, std::vector<Index>& features) {
    for (Index step : graph.StepsAlong(edge)) {
        if (graph.input.DimensionOf(graph.FeatureOf(step)) == 1)
            features.push_back(graph.FeatureOf(step));
    }
}

/// The points at each node, or the lines along each edge. Thousands may coincide, as addresses do that were all placed
/// at the centre of their town, and each then gives a result. So that it need not look at all the others to do so,
/// those of the lowest class are stood for by the first of them and a fingerprint.
class Stacks {
public:
    Stacks(const Graph& graph, const Selection& selection, int dimension)
        : m_leads(dimension == 0 ? graph.nodes.size() : graph.edges.size()) {
        m_others = graph.workers.CollectLists(m_leads.size(), [&](Index place, std::vector<Index>& features) {
            if (dimension == 0)
                features.assign(graph.PointsAt(place).begin(), graph.PointsAt(place).end());
            else
                AddLinesAlong(graph, place, features);
            Normalize(features);
            if (features.empty())
                return;
            Lead& lead = m_leads[place];
            lead.feature =
                *std::ranges::min_element(features, {}, [&](Index feature) { return selection.ClassOf(feature); });
            std::erase_if(features, [&](Index feature) {
                const bool isPeer = selection.ClassOf(feature) == selection.ClassOf(lead.feature);
                if (isPeer)
                    lead.fingerprint = (lead.fingerprint + feature + 1) * 0x9E3779B97F4A7C15;
                return feature == lead.feature || (isPeer && !selection.SeeksOverlapsOfOneClass());
            });
        });
    }

    Index LeadOf(Index place) const { return m_leads[place].feature; }
    uint64_t FingerprintOf(Index place) const { return m_leads[place].fingerprint; }
    /// Those of the higher classes; where overlaps of one class are sought, all but the lead.
    Indexes OthersAt(Index place) const { return m_others[place]; }

private:
    struct Lead {
        Index feature = c_none;
        uint64_t fingerprint = 0;
    };

    std::vector<Lead> m_leads;
    Lists m_others;
};

/// Follows each line, or each set of points, and sorts what it passes by the features that cover it there.
class FeatureOverlay {
public:
    FeatureOverlay(const Graph& graph, const OverlayOptions& options, int dimension)
        : m_graph(graph),
          m_input(graph.input),
          m_faces(graph),
          m_options(options),
          m_selection(m_input, options),
          m_dimension(dimension),
          m_stacks(graph, m_selection, dimension) {}

    void Run(const Class_Add_Feature& add) const {
        ReportCollapsed(m_graph, m_faces, m_options);
        const auto produce = [&](Index feature, Results& results) {
            if (m_input.DimensionOf(feature) != m_dimension)
                return;
            Pieces pieces;
            if (m_dimension == 0)
                FollowPoints(feature, pieces);
            else
                FollowLine(feature, pieces);
            OneForEachCombination(pieces);
            for (TE_Feature& piece : pieces.inOrder)
                AddResult(std::move(piece.shape), std::move(piece.sources), m_options.multipart, results);
        };
        Deliver(m_graph, m_input.features.size(), produce, add);
    }

private:
    /// What tells the pieces of a feature apart. A place that is not kept has no lineage.
    struct Key {
        std::vector<Source> lineage;
        uint64_t peers = 0;

        auto operator<=>(const Key&) const = default;
    };

    struct Pieces {
        Results inOrder;
        std::map<Key, size_t> positions;
    };

    Geometry& ShapeFor(const Key& key, Pieces& pieces) const {
        const GeometryType type = m_dimension == 0 ? GeometryType::Multipoint : GeometryType::Polyline;
        const auto [entry, isNew] = pieces.positions.try_emplace(key, pieces.inOrder.size());
        if (isNew)
            pieces.inOrder.push_back({m_input.EmptyShape(type), key.lineage});
        return pieces.inOrder[entry->second].shape;
    }

    /// Of an intersect of several classes, the pieces of each combination of one source of each class (and side) as
    /// one result: a stretch that a further feature of a class covers too belongs to each combination of those that
    /// cover it, rather than being a result of its own, so that a pair of features gives one result however many
    /// others meet what they share.
    void OneForEachCombination(Pieces& pieces) const {
        if (!m_options.eachCombinationOnce || m_options.operation != OverlayOperation::Intersect ||
            m_selection.SeeksOverlapsOfOneClass())
            return;
        const auto bySide = [](const Source& source) { return std::pair(source.classNumber, source.side); };
        const auto repeatsAClass = [&](std::vector<Source> lineage) {
            std::ranges::sort(lineage, {}, bySide);
            return std::ranges::adjacent_find(lineage, {}, bySide) != lineage.end();
        };
        if (std::ranges::none_of(pieces.inOrder, [&](const TE_Feature& piece) { return repeatsAClass(piece.sources); }))
            return;
        std::vector<const Key*> keys(pieces.inOrder.size());
        for (const auto& [key, position] : pieces.positions)
            keys[position] = &key;
        Pieces combined;
        for (size_t position = 0; position < pieces.inOrder.size(); ++position) {
            const Key& key = *keys[position];
            const Geometry& shape = pieces.inOrder[position].shape;
            std::vector<Source> sorted = key.lineage, picked;
            std::ranges::stable_sort(sorted, {}, bySide);
            ExpandLineage(sorted, picked, [&](const std::vector<Source>& combination) {
                std::vector<Source> lineage = combination;
                std::ranges::sort(lineage);
                ShapeFor(Key{std::move(lineage), key.peers}, combined).Append(shape);
            });
        }
        pieces = std::move(combined);
    }

    /// Tries each source of the first class and side of `rest` with every combination of the others.
    static void ExpandLineage(std::span<const Source> rest, std::vector<Source>& picked,
                              const std::function<void(const std::vector<Source>&)>& visit) {
        if (rest.empty())
            return visit(picked);
        const size_t choices = std::ranges::find_if(rest,
                                                    [&](const Source& source) {
                                                        return source.classNumber != rest.front().classNumber ||
                                                               source.side != rest.front().side;
                                                    }) -
                               rest.begin();
        for (const Source& choice : rest.first(choices)) {
            picked.push_back(choice);
            ExpandLineage(rest.subspan(choices), picked, visit);
            picked.pop_back();
        }
    }

    void FollowPoints(Index feature, Pieces& pieces) const {
        std::vector<Index> cover;
        for (Index vertex : m_input.VerticesOf(m_input.features[feature])) {
            const Index node = m_graph.nodeOfVertex[vertex];
            cover.clear();
            for (Index halfEdge : m_graph.Star(node))
                AddLinesAlong(m_graph, EdgeOf(halfEdge), cover);
            m_faces.ForEachAround(
                node, [&](Index face) { std::ranges::copy(m_faces.CoverOf(face), std::back_inserter(cover)); });
            if (const Key key = KeyAt(node, feature, cover); !key.lineage.empty())
                ShapeFor(key, pieces).AddVertex(m_graph.SnappedVertex(vertex));
        }
    }

    /// The edges along which the feature runs more than once, if those are to be passed once.
    std::vector<Index> EdgesPassedAgain(Index feature) const {
        std::vector<Index> edges;
        if (!m_options.eachStretchOnce)
            return edges;
        for (Index path : m_input.features[feature].Paths()) {
            for (Index step : m_graph.StepsOfPath(path))
                edges.push_back(EdgeOf(m_graph.steps[step].halfEdge));
        }
        std::ranges::sort(edges);
        std::vector<Index> again;
        for (size_t i = 1; i < edges.size(); ++i) {
            if (edges[i] == edges[i - 1] && (again.empty() || again.back() != edges[i]))
                again.push_back(edges[i]);
        }
        return again;
    }

    void FollowLine(Index feature, Pieces& pieces) const {
        std::vector<Index> cover;
        const std::vector<Index> again = EdgesPassedAgain(feature);
        std::vector<bool> passed(again.size());
        const auto passedBefore = [&](Index edge) {
            const auto found = std::ranges::lower_bound(again, edge);
            if (found == again.end() || *found != edge)
                return false;
            const bool before = passed[found - again.begin()];
            passed[found - again.begin()] = true;
            return before;
        };
        for (Index path : m_input.features[feature].Paths()) {
            const IndexRange steps = m_graph.StepsOfPath(path);
            Key runKey;
            Index runStart = *steps.begin();
            const auto endRun = [&](Index end) {
                if (!runKey.lineage.empty())
                    TraceSteps(m_graph, {runStart, end}, InsertedNodes::Drop, ShapeFor(runKey, pieces));
                runStart = end;
            };
            for (Index step : steps) {
                const Index halfEdge = m_graph.steps[step].halfEdge;
                if (Key key = passedBefore(EdgeOf(halfEdge)) ? Key{} : KeyAlong(halfEdge, feature, cover);
                    key != runKey) {
                    endRun(step);
                    runKey = std::move(key);
                }
            }
            endRun(*steps.end());
        }
    }

    Key KeyAlong(Index halfEdge, Index feature, std::vector<Index>& cover) const {
        const Indexes left = m_faces.CoverOf(m_faces.LeftOf(halfEdge)),
                      right = m_faces.CoverOf(m_faces.RightOf(halfEdge));
        cover.clear();
        std::ranges::set_union(left, right, std::back_inserter(cover));
        Key key = KeyAt(EdgeOf(halfEdge), feature, cover);
        if (!key.lineage.empty() && m_options.countPasses)
            AddRepeatedPasses(EdgeOf(halfEdge), key.lineage);
        if (key.lineage.empty() || !m_options.tellSides || !m_selection.CutsAtEveryBoundary())
            return key;

        std::erase_if(cover, [&](Index other) { return m_input.DimensionOf(other) == 2; });
        key.lineage = m_input.SourcesOf(cover);
        m_input.AddSources(left, Side::Left, key.lineage);
        m_input.AddSources(right, Side::Right, key.lineage);
        return key;
    }

    /// Names again each line of the lineage for each further time that it passes along the edge.
    void AddRepeatedPasses(Index edge, std::vector<Source>& lineage) const {
        std::vector<Index> passes;
        AddLinesAlong(m_graph, edge, passes);
        std::ranges::sort(passes);
        std::vector<Index> again;
        for (size_t i = 1; i < passes.size(); ++i) {
            if (passes[i] == passes[i - 1])
                again.push_back(passes[i]);
        }
        if (again.empty())
            return;
        const size_t named = lineage.size();
        for (const Source& source : m_input.SourcesOf(again)) {
            if (std::binary_search(lineage.begin(), lineage.begin() + static_cast<ptrdiff_t>(named), source))
                lineage.push_back(source);
        }
        std::ranges::sort(lineage);
    }

    /// `cover` has the features of higher dimensions at the place, and is completed.
    Key KeyAt(Index place, Index feature, std::vector<Index>& cover) const {
        const Index lead = m_stacks.LeadOf(place);
        const bool cuts = m_selection.CutsAtEveryBoundary();
        const bool leads = m_selection.SeeksOverlapsOfOneClass()
                               ? feature == lead
                               : m_selection.ClassOf(feature) == m_selection.ClassOf(lead);
        if (cuts && !leads)
            return {};
        cover.push_back(feature);
        std::ranges::copy(m_stacks.OthersAt(place), std::back_inserter(cover));
        Normalize(cover);
        if (!m_selection.Keeps(cover, feature))
            return {};
        return cuts ? Key{m_input.SourcesOf(cover), m_stacks.FingerprintOf(place)}
                    : Key{{m_input.features[feature].source}};
    }

    const Graph& m_graph;
    const Input& m_input;
    const Faces m_faces;
    const OverlayOptions m_options;
    const Selection m_selection;
    const int m_dimension;
    const Stacks m_stacks;
};

/// Lists the features through a node, unless they all merely pass it together.
void ListFeaturesMeetingAt(const Graph& graph, Index node, std::vector<Index>& features) {
    for (Index halfEdge : graph.Star(node))
        graph.AddFeaturesAlong(EdgeOf(halfEdge), features);
    const size_t mentions = features.size();
    Normalize(features);
    if (graph.Star(node).size() == 2 && mentions == 2 * features.size())
        features.clear();
}

/// The node with the Z of the first line through it that has one, and likewise with its M.
Vertex VertexAt(const Graph& graph, Index node) {
    std::vector<Index> steps;
    for (Index halfEdge : graph.Star(node))
        std::ranges::copy(graph.StepsAlong(EdgeOf(halfEdge)), std::back_inserter(steps));
    std::ranges::sort(steps);
    Vertex vertex = VertexOn(graph, steps.front(), node);
    for (Index step : steps) {
        const Vertex other = VertexOn(graph, step, node);
        vertex.z = std::isnan(vertex.z) ? other.z : vertex.z;
        vertex.m = std::isnan(vertex.m) ? other.m : vertex.m;
    }
    return vertex;
}

/// Of an intersect of several classes where a further feature of a class meets others at a node: the nodes of each
/// combination of one feature of each class as one result, as a pair of lines gives one result however many other
/// lines cross what they share. False, delivering nothing, where no node has two features of one class.
bool DeliverNodesByCombination(const Graph& graph, const OverlayOptions& options, const Selection& selection,
                               const Lists& covers, const std::vector<Index>& nodes, const Class_Add_Feature& add) {
    if (!options.eachCombinationOnce || options.operation != OverlayOperation::Intersect ||
        selection.SeeksOverlapsOfOneClass())
        return false;
    const auto classOf = [&](Index feature) { return selection.ClassOf(feature); };
    const auto repeatsAClass = [&](Index node) {
        std::vector<Index> cover(covers[node].begin(), covers[node].end());
        std::ranges::sort(cover, {}, classOf);
        return std::ranges::adjacent_find(cover, {}, classOf) != cover.end();
    };
    if (std::ranges::none_of(nodes, repeatsAClass))
        return false;
    std::map<std::vector<Index>, size_t> positions;
    std::vector<std::vector<Index>> combinations, nodesOf;
    std::vector<Index> picked;
    for (const Index node : nodes) {
        std::vector<Index> cover(covers[node].begin(), covers[node].end());
        std::ranges::stable_sort(cover, {}, classOf);
        const std::function<void(std::span<const Index>)> expand = [&](std::span<const Index> rest) {
            if (rest.empty()) {
                std::vector<Index> combination = picked;
                std::ranges::sort(combination);
                const auto [entry, isNew] = positions.try_emplace(combination, combinations.size());
                if (isNew) {
                    combinations.push_back(std::move(combination));
                    nodesOf.emplace_back();
                }
                nodesOf[entry->second].push_back(node);
                return;
            }
            const size_t choices =
                std::ranges::find_if(rest, [&](Index f) { return classOf(f) != classOf(rest.front()); }) - rest.begin();
            for (const Index choice : rest.first(choices)) {
                picked.push_back(choice);
                expand(rest.subspan(choices));
                picked.pop_back();
            }
        };
        expand(cover);
    }
    const auto produce = [&](Index group, Results& results) {
        Geometry points = graph.input.EmptyShape(GeometryType::Multipoint);
        for (const Index node : nodesOf[group])
            points.AddVertex(VertexAt(graph, node));
        AddResult(std::move(points), graph.input.SourcesOf(combinations[group]), options.multipart, results);
    };
    Deliver(graph, combinations.size(), produce, add);
    return true;
}

void DeliverNodes(const Graph& graph, const OverlayOptions& options, const Class_Add_Feature& add) {
    const Selection selection(graph.input, options);
    const Lists covers = graph.workers.CollectLists(
        graph.nodes.size(), [&](Index node, std::vector<Index>& cover) { ListFeaturesMeetingAt(graph, node, cover); });
    auto nodes = graph.workers.Collect<Index>(graph.nodes.size(), [&](Index node, std::vector<Index>& found) {
        if (selection.Keeps(covers[node]))
            found.push_back(node);
    });
    if (DeliverNodesByCombination(graph, options, selection, covers, nodes, add))
        return;
    const Lists groups = GroupByFeatures(
        std::move(nodes), [&](Index node) { return covers[node]; }, graph.workers);

    const auto produce = [&](Index group, Results& results) {
        Geometry points = graph.input.EmptyShape(GeometryType::Multipoint);
        for (Index node : groups[group])
            points.AddVertex(VertexAt(graph, node));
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
