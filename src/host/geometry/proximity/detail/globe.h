#pragma once

#include "host/geometry/geodesy/detail/vector3.h"
#include "host/geometry/geodesy/geodetic_frame.h"
#include "host/geometry/proximity/detail/box_tree.h"
#include "host/geometry/proximity/distance.h"

namespace kessaline::proximity {

/// The space of geodesic distances; see `Plane`. It bounds and crosses edges by their geocentric positions, where the
/// antimeridian and the poles are places like any other.
class Globe {
public:
    using Bounds = Box<3>;

    /// A short geodesic between two places.
    struct Edge {
        WKSPoint from, to;
        Vector3 fromPosition, toPosition;
        /// How far it rises above its chord.
        float bulge = 0;
        bool startsPart = false;

        Box<3> Bounds() const;
        WKSPoint Start() const { return from; }
    };

    /// Leads from the start of an edge to one fixed place.
    class Ray {
    public:
        explicit Ray(const Edge& edge);

        bool MayMeet(const Bounds& box) const;
        bool Crosses(const Edge& edge) const;

    private:
        Vector3 m_start, m_normal;
    };

    explicit Globe(const SpatialReference& reference);

    std::vector<Edge> EdgesOf(const Geometry& shape) const;
    /// Of a polygon that covers less than half the earth.
    bool SurroundsEndOfRays(std::span<const Edge> edges) const;

    /// An area reaches further than its edges only where an axis pierces it.
    void IncludeInside(Bounds& bounds, const auto& contains) const {
        for (const Edge& end : m_endsOfAxes) {
            if (Straddles(bounds, end.fromPosition) && contains(end))
                bounds.Include(end.Bounds());
        }
    }

    double LeastDistance(const Bounds& a, const Bounds& b) const;
    Separation Between(const Edge& a, const Edge& b, double limit) const;
    /// Also turns the two places into points of the map.
    Separation Complete(Separation separation) const;

private:
    static bool Straddles(const Bounds& bounds, Vector3 endOfAxis);
    Edge EdgeBetween(WKSPoint from, WKSPoint to, bool startsPart) const;
    /// The place straight above or below the middle of a box.
    WKSPoint PlaceAmid(const Bounds& box) const;
    bool AreBeyond(const Edge& a, const Edge& b, double limit) const;
    /// From the place to the edge.
    Separation ToEdge(WKSPoint place, const Edge& edge) const;
    std::optional<WKSPoint> Crossing(const Edge& a, const Edge& b) const;

    GeodeticFrame m_frame;
    Geodesy m_geodesy;
    /// That of a sphere which is everywhere flatter than the ellipsoid.
    double m_radius;
    double m_flattening;
    std::vector<Edge> m_endsOfAxes;
};

}  // namespace kessaline::proximity
