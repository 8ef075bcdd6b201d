#pragma once

#include <memory>

#include "host/geometry/geometry.h"
#include "host/geometry/spatial_reference.h"

/// The true distance between shapes of any types, in x and y only. It is 0 where they touch or cross, and where one
/// lies inside a polygon, which is what an odd number of its rings surround. A multipatch counts as its footprint, and
/// curves are followed as by `Linearize`. To find the nearest among many shapes, see knn_index.h.
namespace kessaline {

/// Where two shapes come nearest to each other.
struct Separation {
    double distance = 0;
    /// On the first shape, and on the second.
    WKSPoint from, to;
    /// The way from one to the other in degrees, from -180 to 180: counter-clockwise from east in the plane, and
    /// clockwise from north on the ellipsoid. It is 0 where the shapes meet.
    double angle = 0;
};

inline bool IsNearer(const Separation& a, const Separation& b) {
    return a.distance < b.distance;
}

/// Measures distances in the plane or on an ellipsoid. It and its shapes are cheap values that any thread may use.
class Ruler {
public:
    /// A shape that has been indexed, so that measuring need not pass over all its vertices.
    class Shape {
        friend class Ruler;
        std::shared_ptr<const void> m_outline;
    };

    /// Distances are in the unit of the coordinates.
    static Ruler Planar() { return {}; }
    /// Shapes and points are in `reference`, segments are geodesics, and distances are meters. No polygon may cover
    /// more than half the earth. Throws for a system that is neither geographic nor projected.
    static Ruler Geodesic(const SpatialReference& reference);

    /// The result serves only this ruler and its copies.
    Shape Prepare(const Geometry& shape) const;

    /// None when a shape is empty or not on the earth, and when they are further apart than `limit`.
    std::optional<Separation> Between(const Shape& a, const Shape& b, double limit = c_infinity) const;
    std::optional<Separation> Between(const Geometry& a, const Geometry& b) const {
        return Between(Prepare(a), Prepare(b));
    }
    /// Faster than `Between`, since any pair of points that is near enough settles it.
    bool AreWithin(const Shape& a, const Shape& b, double distance) const;

private:
    struct Earth;

    std::optional<Separation> Measure(const Shape& a, const Shape& b, double limit, double enough) const;

    /// Null in the plane.
    std::shared_ptr<const Earth> m_earth;
};

}  // namespace kessaline
