#pragma once

#include "host/geometry/delaunay.h"
#include "host/geometry/geometry.h"

namespace kessaline {

/// The Voronoi cells of a set of sites within a rectangle. Each cell is made on its own from its site's neighbours, so
/// any thread may ask for any cell. The cells cover the rectangle, and three that meet share the very same vertex.
class VoronoiCells {
public:
    VoronoiCells(std::vector<WKSPoint> sites, const WKSEnvelope& bounds);

    /// The polygon of the places that are nearest to a site. It is empty when the site repeats an earlier one, or
    /// when none of those places is within the bounds.
    Geometry CellOf(size_t site) const;

private:
    std::vector<WKSPoint> m_sites;
    WKSEnvelope m_bounds;
    DelaunayNeighbors m_neighbors;
};

}  // namespace kessaline
