/*
 * Cuts the graph built from the input features into arcs, which are chains of half-edges, and
 * delivers each as a polyline with its sources. The public functions build the graph through
 * WithGraph and choose between two ways of cutting. One takes in every edge and breaks where the
 * features along it change; the other takes in polygon borders, and lines if asked, and tells left
 * sources from right ones. Both give Arcs a test for joining neighbouring edges, then give Deliver
 * a callback that makes the result of one arc.
 */
#include "host/planar/detail/arc_tracing.h"
#include "host/planar/detail/faces.h"
#include "host/planar/detail/path_tracing.h"
#include "host/planar/detail/results.h"

namespace kessaline {
namespace planar {
namespace {

std::vector<Index> FeaturesAlong(const Graph& graph, Index halfEdge) {
    std::vector<Index> features;
    graph.AddFeaturesAlong(EdgeOf(halfEdge), features);
    return features;
}

TE_Feature ResultOf(const Graph& graph, const Arcs& arcs, Indexes halfEdges) {
    // The features of the first half-edge stand for the whole arc, so `halfEdges` must not be
    // empty. DeliverArcs joins only edges with equal features; DeliverBorders replaces these
    // sources afterwards.
    const std::vector<Index> features = FeaturesAlong(graph, halfEdges.front());
    TE_Feature result{graph.input.EmptyShape(GeometryType::Polyline), graph.input.SourcesOf(features),
                      arcs.DegreeOf(graph.Tail(halfEdges.front())) == 1,
                      arcs.DegreeOf(graph.Head(halfEdges.back())) == 1};
    TraceHalfEdges(graph, halfEdges, features, result.shape);
    return result;
}

std::vector<bool> NodesWhereLinesEnd(const Graph& graph) {
    std::vector<bool> isEnd(graph.nodes.size());
    for (const InputFeature& feature : graph.input.features) {
        // Polygons and polylines marked as outlines have no line ends that should cut an arc.
        if (feature.type != GeometryType::Polyline || feature.isOutline)
            continue;
        for (Index path : feature.Paths()) {
            // A path without steps in the graph marks no node. For the others, both the tail of
            // the first step and the head of the last are marked.
            if (const IndexRange steps = graph.StepsOfPath(path); !steps.empty()) {
                isEnd[graph.Tail(graph.steps[steps.front()].halfEdge)] = true;
                isEnd[graph.Head(graph.steps[steps.back()].halfEdge)] = true;
            }
        }
    }
    return isEnd;
}

void DeliverArcs(const Graph& graph, const Class_Add_Feature& add) {
    const std::vector<bool> isEnd = NodesWhereLinesEnd(graph);
    // The tail of `leaving` is the node where the two edges meet. If A and B run along the first
    // edge and only A along the second, the arc ends there.
    const auto passes = [&](Index arriving, Index leaving) {
        return !isEnd[graph.Tail(leaving)] && FeaturesAlong(graph, arriving) == FeaturesAlong(graph, leaving);
    };
    const Arcs arcs(
        graph, [](Index) { return true; }, passes);
    const auto produce = [&](Index arc, Results& results) {
        results.push_back(ResultOf(graph, arcs, arcs.HalfEdgesOf(arc)));
    };
    Deliver(graph, arcs.Count(), produce, add);
}

/// An edge with the same polygons on both sides is a spike or a collapsed sliver, and no border. With `withLines`, an
/// edge along a line is an arc too, which ends where a line ends and where the lines along it change.
void DeliverBorders(const Graph& graph, bool withLines, const Class_Add_Feature& add) {
    const Faces faces(graph);
    // The left side of a half-edge is the right side of its twin, so this one lookup serves both
    // sides.
    const auto coverRightOf = [&](Index halfEdge) { return faces.CoverOf(faces.RightOf(halfEdge)); };
    const auto isBorder = [&](Index edge) {
        return !std::ranges::equal(coverRightOf(HalfEdge(edge)), coverRightOf(Twin(HalfEdge(edge))));
    };
    const auto linesAlong = [&](Index halfEdge) {
        std::vector<Index> lines = FeaturesAlong(graph, halfEdge);
        std::erase_if(lines, [&](Index feature) {
            return graph.input.features[feature].type != GeometryType::Polyline ||
                   graph.input.features[feature].isOutline;
        });
        return lines;
    };
    // Without lines the vector stays empty. That is sound because `passes` returns before indexing
    // it in that case.
    const std::vector<bool> isEnd = withLines ? NodesWhereLinesEnd(graph) : std::vector<bool>();
    const auto included = [&](Index edge) {
        return isBorder(edge) || (withLines && !linesAlong(HalfEdge(edge)).empty());
    };
    // Two border edges join without comparing lines, and a border never joins an edge that is only
    // a line. Two line edges join only if no line ends between them and the same lines run along
    // both.
    const auto passes = [&](Index arriving, Index leaving) {
        const bool border = isBorder(EdgeOf(arriving));
        if (!withLines || (border && isBorder(EdgeOf(leaving))))
            return true;
        return !border && !isBorder(EdgeOf(leaving)) && !isEnd[graph.Tail(leaving)] &&
               linesAlong(arriving) == linesAlong(leaving);
    };
    const Arcs arcs(graph, included, passes);

    const auto produce = [&](Index arc, Results& results) {
        std::vector<Index> halfEdges(arcs.HalfEdgesOf(arc).begin(), arcs.HalfEdgesOf(arc).end());
        const bool border = isBorder(EdgeOf(halfEdges.front()));
        // A border with no polygon on its right is turned round, so that its covered side is the
        // right one. Both steps are needed: half-edges a, b become the twin of b, then the twin of
        // a. It happens before ResultOf, so the shape and the two end flags follow the new
        // direction.
        if (border && coverRightOf(halfEdges.front()).empty()) {
            std::ranges::reverse(halfEdges);
            std::ranges::transform(halfEdges, halfEdges.begin(), Twin);
        }
        TE_Feature& result = results.emplace_back(ResultOf(graph, arcs, halfEdges));
        // ResultOf filled in the features along the edge without sides. They are dropped here and
        // replaced by the polygons on the left, then those on the right.
        result.sources.clear();
        graph.input.AddSources(coverRightOf(Twin(halfEdges.front())), Side::Left, result.sources);
        graph.input.AddSources(coverRightOf(halfEdges.front()), Side::Right, result.sources);
        // Only an arc that is no border lists its lines. Along a border they may change from edge
        // to edge, since `passes` does not compare them there.
        if (!border)
            graph.input.AddSources(linesAlong(halfEdges.front()), Side::None, result.sources);
    };
    Deliver(graph, arcs.Count(), produce, add);
}

}  // namespace
}  // namespace planar

void TE_Graph_Integrate_And_Get_Arcs(const TE_Graph& input, const Class_Add_Feature& add) {
    planar::WithGraph(input, [&](const planar::Graph& graph) { planar::DeliverArcs(graph, add); });
}

void TE_Graph_Get_Arcs_With_LeftRights(const TE_Graph& input, const Class_Add_Feature& add) {
    planar::WithGraph(input, [&](const planar::Graph& graph) { planar::DeliverBorders(graph, false, add); });
}

void TE_Graph_Get_Arcs_And_Lines_With_LeftRights(const TE_Graph& input, const Class_Add_Feature& add) {
    planar::WithGraph(input, [&](const planar::Graph& graph) { planar::DeliverBorders(graph, true, add); });
}

void TE_Graph_Get_Arcs_And_Laid_Lines(const TE_Graph& input, bool withSides, const Class_Add_Feature& add,
                                      const Class_Update_Feature& laid) {
    planar::WithGraph(input, [&](const planar::Graph& graph) {
        // The laid lines are delivered first, and from the same graph as the arcs, so both
        // describe the same nodes and edges.
        planar::DeliverLaidLines(graph, laid);
        if (withSides)
            planar::DeliverBorders(graph, true, add);
        else
            planar::DeliverArcs(graph, add);
    });
}

}  // namespace kessaline
