#pragma once

#include "host/geometry/predicates.h"

namespace kessaline {

/// One area, prepared for cutting any number of points and lines to it. Its boundary, and all within the tolerance of
/// that, counts as inside. Nothing is moved, and the cost of a shape hardly depends on the size of the area. Any
/// thread may ask.
class AreaClipper {
public:
    AreaClipper(const Geometry& polygon, double tolerance);

    /// Around all that is covered.
    WKSEnvelope Envelope() const { return m_index.Envelope(); }
    bool Covers(WKSPoint point) const;

    /// The points of a point or multipoint that are covered, or else those that are not.
    Geometry SelectPoints(const Geometry& points, bool covered) const;
    /// What is covered of a point, a multipoint or a line, as a shape of that type. A line keeps its direction, Z, M
    /// and arcs, is broken only where it leaves the area, and gives nothing where it merely touches.
    Geometry Clip(const Geometry& shape) const;

private:
    struct Edge {
        WKSPoint from, to;
    };

    bool FindCuts(WKSPoint from, WKSPoint to, std::vector<double>& shares) const;
    void ClipPath(const Geometry& line, size_t path, Geometry& result) const;

    double m_tolerance;
    Geometry m_area;
    PointLocator m_locator;
    std::vector<Edge> m_edges;
    /// Of the edges, each widened by the tolerance.
    SpatialIndex m_index;
};

}  // namespace kessaline
