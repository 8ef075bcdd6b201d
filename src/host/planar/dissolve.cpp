/*
 * Merges many shapes into one, by building a planar graph of them and reading a single geometry
 * back. TE_Dissolve_Into_Feature keeps only the shapes of the highest dimension present. Lines and
 * points go straight to Merge, while polygons go through Cascade, which may split them into
 * quarters, union each on its own and merge the four results.
 */
#include <array>

#include "host/geometry/spatial_index.h"
#include "host/planar/detail/arc_tracing.h"
#include "host/planar/detail/area_assembly.h"
#include "host/planar/detail/path_tracing.h"

namespace kessaline {
namespace planar {
namespace {

// How many polygons cover a face makes no difference: one is enough for it to belong to the
// result.
Geometry MergeAreas(const Graph& graph) {
    const Faces faces(graph);
    std::vector<Index> covered;
    for (Index face = 0; face < faces.Count(); ++face) {
        if (!faces.CoverOf(face).empty())
            covered.push_back(face);
    }
    return AssembleArea(graph, faces, covered, {});
}

// Both tests accept everything, so no arc is left out, and all of them are traced into one
// polyline.
Geometry MergeLines(const Graph& graph) {
    const Arcs arcs(
        graph, [](Index) { return true; }, [](Index, Index) { return true; });
    Geometry shape = graph.input.EmptyShape(GeometryType::Polyline);
    for (size_t arc = 0; arc < arcs.Count(); ++arc)
        TraceHalfEdges(graph, arcs.HalfEdgesOf(arc), {}, shape);
    return shape;
}

// Of the vertices that share a node, the first in input order is written and the others are
// dropped.
Geometry MergePoints(const Graph& graph) {
    Geometry shape = graph.input.EmptyShape(GeometryType::Multipoint);
    std::vector<bool> taken(graph.nodes.size());
    for (Index vertex = 0; vertex < graph.input.xy.size(); ++vertex) {
        if (!taken[graph.nodeOfVertex[vertex]])
            shape.AddVertex(graph.SnappedVertex(vertex));
        taken[graph.nodeOfVertex[vertex]] = true;
    }
    return shape;
}

/// Merges the shapes at the given positions in one graph.
Geometry Merge(std::span<const Geometry> shapes, Indexes positions, int dimension, const TE_Context& context) {
    Input input(context);
    // The id of a source is its position in the span passed in, which for the last merge of a
    // cascade is the number of a quarter.
    for (Index position : positions)
        input.Add(shapes[position], {.source = {.id = position}, .type = shapes[position].Type()});
    const Graph graph(input);
    return dimension == 2 ? MergeAreas(graph) : dimension == 1 ? MergeLines(graph) : MergePoints(graph);
}

/// In one graph, n polygons that all overlap would cross n² times, nearly always deep inside the result. So where
/// they lie thick, neighbours are merged first, and only the outlines of those unions meet.
class Cascade {
public:
    // Graphs of the quarters may be built on other threads, each of which would be the caller to
    // its own Workers. Their poll therefore goes through m_workers, which lets only the thread
    // that made the Cascade through. The lambda holds `this`, so the object must stay where it was
    // made.
    Cascade(std::span<const Geometry> shapes, const TE_Context& context)
        : m_shapes(shapes),
          m_workers(context.poll),
          m_boxes(shapes.size()),
          m_context{context.tolerance, [this] { m_workers.PollIfCaller(); }, context.nameOf} {
        m_workers.ForEach(shapes.size(), [&](Index i) { m_boxes[i] = shapes[i].Envelope(); });
    }

    Geometry Union(std::vector<Index> positions) const {
        if (!LieThick(positions))
            return Merge(m_shapes, positions, 2, m_context);

        std::vector<WKSEnvelope> boxes;
        for (Index position : positions)
            boxes.push_back(m_boxes[position].IsEmpty() ? EnvelopeOf({}) : m_boxes[position]);
        // Box i belongs to positions[i], so the items of the index are places in `positions`, not
        // positions of shapes.
        const SpatialIndex index(boxes);
        std::array<Geometry, 4> quarters;
        ParallelFor(quarters.size(), [&](size_t quarter) {
            std::vector<Index> share;
            // The bounds share out every item once, whatever the remainder: 18 positions split at
            // 0, 4, 9, 13 and 18.
            for (size_t i = positions.size() * quarter / 4; i < positions.size() * (quarter + 1) / 4; ++i)
                share.push_back(positions[index.Items()[i]]);
            // Back to ascending order, so that shapes enter the graph in the order they were
            // given.
            std::ranges::sort(share);
            quarters[quarter] = Union(std::move(share));
        });
        return Merge(quarters, std::array<Index, 4>{0, 1, 2, 3}, 2, m_context);
    }

private:
    /// Judged from a sample. In a tessellation, a polygon's box meets about eight.
    bool LieThick(Indexes positions) const {
        constexpr size_t samples = 16, thick = 14;
        // Also ends the recursion: shares shrink to about a quarter each time, and 16 or fewer are
        // never split.
        if (positions.size() <= samples)
            return false;
        size_t meetings = 0;
        for (size_t sample = 0; sample < samples; ++sample) {
            const WKSEnvelope& box = m_boxes[positions[positions.size() * sample / samples]];
            meetings += std::ranges::count_if(positions, [&](Index other) { return box.Intersects(m_boxes[other]); });
        }
        // Sixteen samples must have more than 224 meetings in all, an average above 14 each. A box
        // that is not empty also meets itself.
        return meetings > samples * thick;
    }

    std::span<const Geometry> m_shapes;
    // Must stay ahead of m_context, whose poll calls it.
    Workers m_workers;
    std::vector<WKSEnvelope> m_boxes;
    TE_Context m_context;
};

}  // namespace
}  // namespace planar

Geometry TE_Dissolve_Into_Feature(std::span<const Geometry> shapes, const TE_Context& context) {
    return planar::WithinMemory([&] {
        // Stays -1 when there are no shapes, and the result is then a default Geometry.
        int dimension = -1;
        for (const Geometry& shape : shapes)
            dimension = std::max(dimension, Dimension(shape.Type()));
        if (dimension < 0)
            return Geometry();
        std::vector<planar::Index> positions;
        for (planar::Index position = 0; position < shapes.size(); ++position) {
            // Shapes of lower dimension are ignored: a polygon given with a line and a point comes
            // back without them.
            if (Dimension(shapes[position].Type()) == dimension)
                positions.push_back(position);
        }
        return dimension == 2 ? planar::Cascade(shapes, context).Union(std::move(positions))
                              : planar::Merge(shapes, positions, dimension, context);
    });
}

}  // namespace kessaline
