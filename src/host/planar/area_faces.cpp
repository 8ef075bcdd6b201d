/*
 * Reads a polygon whose rings may cross by building a planar graph from it, sorting the graph's
 * faces into covered ones and gaps, and assembling areas from these. On the way to a buffer the
 * rings are tested first, so that only polygons that fail the test pay for the graph; other shapes
 * reach `BufferShape` as they are. Loading the code also hands the graph's reading of rings to
 * `ReadRingsBy`.
 */
#include "host/planar/area_faces.h"

#include "host/geometry/densify.h"
#include "host/geometry/shape_check.h"
#include "host/planar/detail/area_assembly.h"
#include "host/planar/detail/results.h"
#include "platform/call_poll.h"

namespace kessaline {

AreaFaces TE_Area_Faces(const Geometry& polygon, const TE_Context& context) {
    TE_Graph input(context);
    input.Add(polygon, {});
    AreaFaces area;
    planar::WithGraph(input, [&](const planar::Graph& graph) {
        const planar::Faces faces(graph);
        // The outside, and what spikes and slivers shut off from it, is no gap.
        const planar::Lists gapLists = faces.Gaps();
        std::vector<planar::Index> covered, gaps(gapLists.ItemCount()), enclosed;
        // `next` is where the current list starts in `gaps`: lists of 2 and 3 faces are copied to
        // offsets 0 and 2.
        for (size_t gap = 0, next = 0; gap < gapLists.Count(); next += gapLists[gap++].size())
            std::ranges::copy(gapLists[gap], gaps.begin() + static_cast<ptrdiff_t>(next));
        // The merge below needs both inputs ascending, and `AssembleArea` finds its members by
        // binary search.
        std::ranges::sort(gaps);
        for (planar::Index face = 0; face < faces.Count(); ++face) {
            if (!faces.CoverOf(face).empty())
                covered.push_back(face);
        }
        std::ranges::merge(covered, gaps, std::back_inserter(enclosed));
        area.covered = planar::AssembleArea(graph, faces, covered, {});
        area.enclosed = planar::AssembleArea(graph, faces, enclosed, {});
        area.gaps = planar::AssembleArea(graph, faces, gaps, {});
    });
    return area;
}

Geometry TE_Ring_Parity(const Geometry& polygon) {
    if (polygon.IsEmpty())
        return Geometry(GeometryType::Polygon);
    return TE_Area_Faces(polygon, {.poll = [] { PollCall(); }}).covered;
}

namespace {

// Every layer of a process that loads the graph reads crossing rings as the overlays do.
[[maybe_unused]] const bool c_readsRings = (ReadRingsBy(TE_Ring_Parity), true);

}  // namespace

std::optional<AreaFaces> TE_Faces_Where_Rings_Cross(const Geometry& shape) {
    if (shape.Type() != GeometryType::Polygon || shape.IsEmpty())
        return std::nullopt;
    if (shape.HasCurves())
        return TE_Faces_Where_Rings_Cross(Linearize(shape));
    if (RingsAreSimple(shape))
        return std::nullopt;
    return TE_Area_Faces(shape, {.poll = [] { PollCall(); }});
}

Geometry TE_Buffer_Shape(const Geometry& shape, double distance, const BufferStyle& style) {
    // An infinite or NaN distance skips the test of the rings, and the shape goes straight to
    // `BufferShape`.
    const std::optional<AreaFaces> faces = std::isfinite(distance) ? TE_Faces_Where_Rings_Cross(shape) : std::nullopt;
    return faces ? BufferShape(*faces, distance, style) : BufferShape(shape, distance, style);
}

}  // namespace kessaline
