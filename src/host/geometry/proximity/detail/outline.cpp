/*
 * Prepares what an `Outline` uses beside its tree: flattened shapes and, for 64 edges or more, a
 * listing of part starts and, on request in the plane, bands. The listing holds places in the span
 * it was given, so it has to be made after the tree has arranged its edges, and their order must
 * not change afterwards.
 */
#include "host/geometry/proximity/detail/outline.h"

#include "host/geometry/densify.h"
#include "host/geometry/geos/bridge.h"

namespace kessaline::proximity {

namespace {

template <class Edge>
std::unique_ptr<OutlineListing> ListingOf(std::span<const Edge> edges) {
    constexpr size_t c_fewestEdges = 64, c_mostPartStarts = 64;
    if (edges.size() < c_fewestEdges)
        return nullptr;
    auto listing = std::make_unique<OutlineListing>();
    // Stops after the 65th start, which is enough to tell that they are many.
    for (uint32_t i = 0; i < edges.size() && listing->partStarts.size() <= c_mostPartStarts; ++i) {
        if (edges[i].startsPart)
            listing->partStarts.push_back(i);
    }
    listing->fewPartStarts = listing->partStarts.size() <= c_mostPartStarts;
    // A list cut short would hide parts, so it is dropped whole.
    if (!listing->fewPartStarts)
        listing->partStarts = {};
    return listing;
}

}  // namespace

std::unique_ptr<const OutlineListing> OutlineListing::Of(std::span<const Plane::Edge> edges, bool withBands) {
    // Bands pay for themselves only where a ray would visit many boxes of the tree.
    constexpr size_t c_fewestEdgesBanded = 4096;
    auto listing = ListingOf(edges);
    if (listing && withBands && edges.size() >= c_fewestEdgesBanded)
        listing->bands = Bands(edges);
    return listing;
}

std::unique_ptr<const OutlineListing> OutlineListing::Of(std::span<const Globe::Edge> edges) {
    return ListingOf(edges);
}

Geometry Flattened(const Geometry& shape) {
    if (shape.Type() != GeometryType::Multipatch)
        return Linearize(shape);
    // Upright walls have no footprint, but their edges can be measured to.
    Geometry footprint = geos::FromGeos(geos::ToGeos(shape).get(), GeometryType::Polygon);
    return footprint.IsEmpty() ? shape : footprint;
}

}  // namespace kessaline::proximity
