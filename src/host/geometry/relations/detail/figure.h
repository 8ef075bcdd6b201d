#pragma once

#include "host/geometry/proximity/detail/bands.h"
#include "host/geometry/relations/spatial_relation.h"

namespace kessaline::relations {

/// A shape that is prepared for the relations of interiors and boundaries, within a tolerance. Any thread may ask.
///
/// Nothing is noded or snapped, so invalid shapes cannot make it fail. Each edge of one figure is cut where it comes
/// within the tolerance of the other's edges; the stretches in between lie wholly inside or outside.
class Figure {
public:
    Figure() = default;
    Figure(const Geometry& shape, double tolerance);

    /// `relation` is one that has no search distance, and `other` has the same tolerance.
    bool IsRelated(SpatialRelation relation, const Figure& other) const;

private:
    using Edge = proximity::Plane::Edge;

    /// How the edges of one figure lie to another.
    struct Course {
        /// Whether some stretch lies in the other's area, outside the other, or on its edges.
        bool inside = false, outside = false, onEdges = false;
        /// Whether some edge runs along the other's in the same direction, or only against it.
        bool along = false, against = false;
        /// Whether edges meet elsewhere than at a loose end of either.
        bool meetsAwayFromEnds = false;

        bool SharesStretch() const { return along || against; }
    };

    Course CourseTo(const Figure& other) const;
    void Follow(const Edge& edge, const Figure& other, Course& course) const;
    bool AreaContains(WKSPoint point) const;
    /// Whether a vertex of `other` lies outside this area, beyond the tolerance of its edges.
    bool HasVertexOutside(const Figure& other) const;
    /// Whether a loose end lies on both edges.
    bool HasEndOn(const Edge& a, const Edge& b) const;
    bool HasEndOn(const Figure& other) const;

    enum class BoundaryRule { Admitted, NotOnly, NoContact };
    bool Contains(const Figure& other, BoundaryRule rule) const;
    bool Touches(const Figure& other) const;
    bool IsCrossedBy(const Figure& other) const;

    proximity::BoxTree<Edge> m_edges;
    proximity::Bands m_bands;
    /// Of a line, the places where an odd number of its paths end, in ascending order.
    std::vector<WKSPoint> m_ends;
    int m_dimension = -1;
    double m_tolerance = 0;
};

}  // namespace kessaline::relations
