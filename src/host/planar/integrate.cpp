/*
 * Compares each feature with what the graph made of it, and delivers new shapes only where
 * something differs. DeliverChanges covers areas, lines and points for TE_Graph_Integrate, which
 * turns an empty shape into a deletion and any other into an update. DeliverLaidLines uses the
 * same test and tracing for lines alone.
 */
#include "host/geometry/shape_check.h"
#include "host/planar/detail/area_assembly.h"
#include "host/planar/detail/path_tracing.h"
#include "host/planar/detail/results.h"

namespace kessaline {
namespace planar {
namespace {

/// Whether a vertex moved, a segment was cracked or a path collapsed.
bool HasChanged(const Graph& graph, const InputFeature& feature) {
    // The comparison is exact, so the smallest shift counts. The steps of a vertex lie between its
    // entry in firstStep and the next: 40 and 43 mean three steps, so its segment was cracked.
    const auto isDisturbed = [&](Index vertex) {
        return graph.nodes[graph.nodeOfVertex[vertex]] != graph.input.xy[vertex] ||
               graph.firstStep[vertex + 1] - graph.firstStep[vertex] > 1;
    };
    // One collapsed path is enough, even if the others stand and no vertex moved. Points are
    // exempt, as they have no segments to make steps of.
    const auto hasCollapsed = [&](Index path) {
        return Dimension(feature.type) > 0 && graph.StepsOfPath(path).empty();
    };
    return std::ranges::any_of(graph.input.VerticesOf(feature), isDisturbed) ||
           std::ranges::any_of(feature.Paths(), hasCollapsed);
}

/// Whether the rings of an area, as it was given, neither cross nor touch: where they do, the area that the graph
/// reads of them is written though nothing moved, so that what Integrate leaves is valid.
bool RingsWereSimple(const Input& input, const InputFeature& feature) {
    // Built from the input coordinates rather than the nodes, and without Z or M, which have no
    // bearing on the test.
    Geometry shape(GeometryType::Polygon);
    for (Index path : feature.Paths()) {
        shape.BeginPath();
        for (Index vertex : input.VerticesOfPath(path))
            shape.AddPoint(input.xy[vertex]);
    }
    return RingsAreSimple(shape);
}

// Vertices snapped to one node are all written, so a multipoint keeps its number of points.
Geometry SnappedPoints(const Graph& graph, const InputFeature& feature) {
    Geometry shape = graph.input.EmptyShape(feature.type);
    for (Index vertex : graph.input.VerticesOf(feature))
        shape.AddVertex(graph.SnappedVertex(vertex));
    return shape;
}

Geometry SnappedLine(const Graph& graph, const InputFeature& feature) {
    Geometry shape = graph.input.EmptyShape(feature.type);
    for (Index path : feature.Paths()) {
        // Collapsed paths are left out, so a line that lost all of them comes back empty. Inserted
        // nodes are kept, as they are the cracks where other features meet the line.
        if (const IndexRange steps = graph.StepsOfPath(path); !steps.empty())
            TraceSteps(graph, steps, InsertedNodes::Keep, shape);
    }
    return shape;
}

void DeliverChanges(const Graph& graph, const Class_Add_Feature& add) {
    const Faces faces(graph);
    const Lists facesOfFeature = faces.ByFeature();
    const auto produce = [&](Index number, Results& results) {
        const InputFeature& feature = graph.input.features[number];
        const bool isArea = feature.type == GeometryType::Polygon;
        // An untouched feature is passed over, with two exceptions for areas: one that covers no
        // face, and one whose rings cross or touch. The ring test comes last, so its cost falls
        // only on unchanged areas that have faces.
        if (!HasChanged(graph, feature) &&
            !(isArea && (facesOfFeature[number].empty() || !RingsWereSimple(graph.input, feature))))
            return;
        // The span of one element points at the local `number`, so it must not be held beyond the
        // call.
        Geometry shape = isArea ? AssembleArea(graph, faces, facesOfFeature[number], {&number, 1})
                         : feature.type == GeometryType::Polyline ? SnappedLine(graph, feature)
                                                                  : SnappedPoints(graph, feature);
        // Exactly one source is given, which is what lets TE_Graph_Integrate take the front one.
        results.push_back({std::move(shape), {feature.source}});
    };
    Deliver(graph, graph.input.features.size(), produce, add);
}

}  // namespace

void DeliverLaidLines(const Graph& graph, const Class_Update_Feature& laid) {
    const auto produce = [&](Index number, Results& results) {
        const InputFeature& feature = graph.input.features[number];
        // Lines marked as outlines are skipped even if they changed.
        if (feature.type == GeometryType::Polyline && !feature.isOutline && HasChanged(graph, feature))
            results.push_back({SnappedLine(graph, feature), {feature.source}});
    };
    Deliver(graph, graph.input.features.size(), produce,
            [&](TE_Feature& line) { laid(line.sources.front(), line.shape); });
}

}  // namespace planar

void TE_Graph_Integrate(const TE_Graph& input, const Class_Update_Feature& update, const Class_Delete_Feature& remove) {
    const auto report = [&](TE_Feature& change) {
        // This is how a feature that collapsed entirely reaches `remove`: as a change whose shape
        // has nothing in it.
        if (change.shape.IsEmpty())
            remove(change.sources.front());
        else
            update(change.sources.front(), change.shape);
    };
    planar::WithGraph(input, [&](const planar::Graph& graph) { planar::DeliverChanges(graph, report); });
}

}  // namespace kessaline
