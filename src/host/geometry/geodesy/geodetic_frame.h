#pragma once

#include "host/geometry/geodesy/geodesy.h"

namespace kessaline {

class MapPlane;

/// Geodesy for shapes in a geographic or projected system, on that system's own ellipsoid. A "place" is a longitude
/// from Greenwich and a latitude, in degrees; lengths are meters. Any thread may use a frame.
class GeodeticFrame {
public:
    /// Throws for a system that is neither geographic nor projected.
    explicit GeodeticFrame(const SpatialReference& reference);

    const Geodesy& GetGeodesy() const { return m_geodesy; }

    /// None for a point that is not on the earth, and for a place that is not on the map.
    std::optional<WKSPoint> ToPlace(WKSPoint point) const;
    std::optional<WKSPoint> FromPlace(WKSPoint place) const;

    /// The shape's vertices as places, its curves made straight. Empty when one of them is not on the earth.
    Geometry ToPlaces(const Geometry& shape) const;
    /// Draws a shape of places on the map. Each segment takes the short way, and a ring that goes round the earth
    /// encloses the nearer pole. The result is clipped to the map and split at its edge, which in a geographic system
    /// is the antimeridian.
    Geometry FromPlaces(Geometry places) const;

    /// A polyline with a vertex at least every `step` meters; empty when the line has no length, no end or an absurd
    /// length.
    Geometry Draw(const GeodeticLine& line, double step) const;
    /// The same, with its ends exactly on two points of the map.
    Geometry DrawBetween(WKSPoint start, WKSPoint end, GeodeticType type, double step) const;
    /// The outline of an ellipse whose radii are geodesics from a place, with a vertex for each degree, clockwise
    /// from the end of the major axis that lies at `azimuth`.
    Geometry DrawEllipse(WKSPoint center, double semiMajor, double semiMinor, double azimuth) const;

    /// Makes each segment of a line or polygon follow a curve of the type, in equal steps of at most `step` meters.
    /// Z and M are interpolated. Empty when the shape is not on the earth.
    Geometry Densify(const Geometry& shape, GeodeticType type, double step) const;

    /// NaN for a shape that is not on the earth.
    double Length(const Geometry& shape, GeodeticType type = GeodeticType::Geodesic) const;
    /// In square meters, with geodesics for edges. No ring may enclose more than half the earth.
    double Area(const Geometry& polygon) const;

private:
    std::shared_ptr<const MapPlane> m_plane;
    Geodesy m_geodesy;
    double m_tolerance;
};

}  // namespace kessaline
