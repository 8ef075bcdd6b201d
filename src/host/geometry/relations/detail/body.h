#pragma once

#include "host/geometry/geodesy/detail/vector3.h"
#include "host/geometry/geometry.h"
#include "host/geometry/proximity/detail/box_tree.h"

namespace kessaline::relations {

/// A shape in space, as its edges and its flat faces. Any thread may ask.
class Body {
public:
    Body() = default;
    /// Heights are multiplied by `zScale`; a missing one is 0.
    Body(const Geometry& shape, double zScale);

    /// Whether the two come within a distance of each other, or one lies inside the other's closed surface.
    bool IsWithin(double distance, const Body& other) const;

private:
    using Box = proximity::Box<3>;

    /// A point is an edge without length.
    struct Edge {
        Vector3 from, to;

        Box Bounds() const;
        bool IsWithin(double distance, const Edge& other) const;
    };

    /// The inside of a polygon, in the plane that fits it best.
    struct Face {
        Vector3 origin, normal, uAxis, vAxis;
        /// Along those two axes.
        Geometry outline;
        Box bounds;

        Box Bounds() const { return bounds; }
        double HeightOf(Vector3 point) const;
        /// Whether the foot of the point lies on the face.
        bool IsBelow(Vector3 point) const;
        bool IsPiercedBy(const Edge& edge) const;
        /// Leaves out the face's rim, which is among the edges.
        bool IsWithin(double distance, const Edge& edge) const;
    };

    static std::optional<Face> FaceOf(const Geometry& polygon, double zScale);
    static bool IsClosed(std::span<const Edge> edges);
    bool Encloses(Vector3 point) const;
    bool Reaches(const Body& other, double distance, bool withEdges) const;

    proximity::BoxTree<Edge> m_edges;
    proximity::BoxTree<Face> m_faces;
    bool m_isSolid = false;
};

}  // namespace kessaline::relations
