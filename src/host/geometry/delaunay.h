#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "host/geometry/coordinates.h"

namespace kessaline {

/// Which sites are neighbours in a Delaunay triangulation. Every decision is exact, so sites in a row, on a grid or on
/// a circle take the same n log n as any others. Once built, any thread may ask.
class DelaunayNeighbors {
public:
    /// Sites that repeat an earlier one, or that are not numbers or absurdly far out, take no part.
    explicit DelaunayNeighbors(std::span<const WKSPoint> sites);

    bool TakesPart(size_t site) const { return m_leaving[site] != c_none; }
    /// Of a site that takes part: all whose Voronoi cells share an edge with its own, and perhaps some that share
    /// just a corner.
    std::vector<size_t> Of(size_t site) const;

private:
    using Index = uint32_t;
    static constexpr Index c_none = UINT32_MAX;

    /// Three in a row make a triangle, counter-clockwise.
    struct HalfEdge {
        Index from = c_none, twin = c_none;
    };

    WKSPoint StartOf(Index halfEdge) const { return m_points[m_halfEdges[halfEdge].from]; }
    std::vector<Index> InsertionOrder() const;
    Index TriangleAround(WKSPoint point, Index start) const;
    void OpenCavity(Index triangle, WKSPoint point);
    void FillCavity(Index site);

    /// The sites, and then the corners of a vast triangle round them.
    std::vector<WKSPoint> m_points;
    std::vector<HalfEdge> m_halfEdges;
    /// For each point, a half-edge that starts there.
    std::vector<Index> m_leaving;
    /// Of the insertion under way: the triangles that are gone, the outline that they leave, and what is yet to test.
    std::vector<Index> m_cavity;
    std::vector<HalfEdge> m_rim;
    std::vector<Index> m_untested;
};

}  // namespace kessaline
