#pragma once

#include <GeographicLib/EllipticFunction.hpp>

#include "host/geometry/geodesy/detail/vector3.h"
#include "host/geometry/geodesy/geodesy.h"

namespace kessaline {

/// A place's position from the ellipsoid's centre.
Vector3 PositionOn(Ellipsoid ellipsoid, WKSPoint place);

/// A great elliptic line or a normal section: the ellipse in which a plane cuts the ellipsoid, followed from a
/// starting place. Its points are `center + major * sin(angle) + minor * cos(angle)`, which makes its length an
/// elliptic integral of the angle.
class PlaneSection {
public:
    PlaneSection(Ellipsoid ellipsoid, GeodeticType type, WKSPoint start, double azimuth);

    static double AzimuthTowards(Ellipsoid ellipsoid, GeodeticType type, WKSPoint start, WKSPoint end);

    WKSPoint PointAt(double distance) const;
    /// The place must lie on the section, no more than about half way round.
    double DistanceTo(WKSPoint place) const;

private:
    double AngleOf(Vector3 position) const;

    Ellipsoid m_ellipsoid;
    Vector3 m_center, m_major, m_minor;
    double m_radius = 0, m_startAngle = 0, m_startArc = 0;
    GeographicLib::EllipticFunction m_integral;
};

}  // namespace kessaline
