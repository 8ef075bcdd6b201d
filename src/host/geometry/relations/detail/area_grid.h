#pragma once

#include "host/geometry/proximity/detail/plane.h"

namespace kessaline::relations {

/// Which polygons a point meets, or comes within a reach of, in the plane: the question that joining points to zones
/// asks of every point. A packed grid over the polygons lists in each cell those that may be met there. Where a cell
/// lies wholly inside a polygon and away from its outline, the cell answers for it; elsewhere the point is measured
/// against that polygon's edges. The answers are exactly those of the distance search (knn_index.h): a point meets a
/// polygon when it lies inside, by the count of the rings that a ray from it crosses, or when an edge is within the
/// reach. Any number of threads may search once it is finished.
class AreaGrid {
public:
    /// Polygons of more edges are better served by the search's tree of their edges.
    static constexpr size_t c_mostEdges = 128;

    /// Room for `areas` polygons of `edges` edges in all, where they are known before they are added.
    void Reserve(size_t areas, size_t edges) {
        m_areas.reserve(areas);
        m_edges.reserve(edges);
    }
    /// The edges of the next polygon, as `proximity::Plane` draws them. A polygon without edges meets nothing.
    void Add(std::vector<proximity::Plane::Edge> edges);
    /// False, and nothing is held, when the polygons are too few, spread too thinly or overlap too often for a grid to
    /// help.
    bool Finish(double reach);

    /// Calls `visit(polygon)` with the place of each polygon that the point meets among those added, in their order.
    template <class Visit>
    void Search(WKSPoint point, Visit&& visit) const {
        for (uint32_t entry : EntriesAt(point)) {
            if (Meets(entry, point))
                visit(size_t{entry / 2});
        }
    }

private:
    struct Area {
        uint32_t firstEdge, edgeCount;
        proximity::Box<2> bounds;
    };
    /// What a cell says of a polygon that its list names.
    static constexpr uint32_t c_inside = 1;

    /// Those of the point's cell; none outside the grid.
    std::span<const uint32_t> EntriesAt(WKSPoint point) const;
    bool Meets(uint32_t entry, WKSPoint point) const;
    bool Meets(const Area& area, WKSPoint point) const;
    bool Contains(const Area& area, WKSPoint point) const;
    /// Adds to `listed` the cells that a polygon's list entries go to, in ascending order, each times 2 plus
    /// `c_inside` where it lies wholly inside.
    void CellsOf(const Area& area, std::vector<uint32_t>& listed) const;
    /// Fills the lists of the cells from the cells of each polygon.
    void List();
    /// The first and last column, and the first and last row, of the cells that the polygon's list entries may go to.
    std::array<int64_t, 4> CellRange(const Area& area) const;
    /// The column or row of a coordinate, which may lie outside the grid.
    int64_t Column(double x) const;
    int64_t Row(double y) const;

    /// An edge, without what `Plane::Edge` knows beyond its ends.
    struct Segment {
        WKSPoint from, to;

        proximity::Plane::Edge AsEdge() const { return {from, to}; }
    };

    std::vector<Segment> m_edges;
    std::vector<Area> m_areas;
    double m_reach = 0, m_margin = 0;
    WKSPoint m_origin;
    double m_side = 0;
    int64_t m_columns = 0, m_rows = 0;
    /// The entries of cell i are `m_entries[m_cellStarts[i]]` up to those of the next cell: a polygon's place among
    /// the areas times 2, plus `c_inside`.
    std::vector<uint32_t> m_cellStarts, m_entries;
};

}  // namespace kessaline::relations
