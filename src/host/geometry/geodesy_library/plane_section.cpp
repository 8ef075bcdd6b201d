/*
 * Follows the ellipse that a plane cuts from the ellipsoid. The constructor turns a start and an
 * azimuth into a centre, two half axes and the arc at the start. `PointAt` then goes from distance
 * to angle to place, and `DistanceTo` from place to angle to distance. Where the end is known
 * instead, `AzimuthTowards` supplies the azimuth first.
 */
#include "host/geometry/geodesy_library/plane_section.h"

#include <numbers>

#include <GeographicLib/Math.hpp>

namespace kessaline {
namespace {

using GeographicLib::Math;

Vector3 StretchZ(Vector3 v, double factor) {
    return {v.x, v.y, v.z * factor};
}

/// The directions at a place.
struct Horizon {
    // Built from the geodetic latitude, so `up` is the normal to the surface, which in general
    // misses the ellipsoid's centre.
    explicit Horizon(WKSPoint place) {
        double sinLon = 0, cosLon = 0, sinLat = 0, cosLat = 0;
        Math::sincosd(place.x, sinLon, cosLon);
        Math::sincosd(place.y, sinLat, cosLat);
        east = {-sinLon, cosLon, 0};
        north = {-sinLat * cosLon, -sinLat * sinLon, cosLat};
        up = {cosLat * cosLon, cosLat * sinLon, sinLat};
    }

    Vector3 east, north, up;
};

/// The direction that the planes of all sections of a type through a place have in common.
Vector3 Hinge(Ellipsoid ellipsoid, GeodeticType type, WKSPoint place) {
    // A normal section's plane contains the surface normal at the place; a great elliptic one
    // contains the line from the centre.
    return type == GeodeticType::NormalSection ? Horizon(place).up : Unit(PositionOn(ellipsoid, place));
}

}  // namespace

Vector3 PositionOn(Ellipsoid ellipsoid, WKSPoint place) {
    const double squaredAxisRatio = Math::sq(1 - ellipsoid.flattening);
    const Vector3 up = Horizon(place).up;
    // The length of the normal down to the polar axis. Shortening z by the squared axis ratio puts
    // the pole at `semiMajorAxis * (1 - flattening)`.
    const double normalLength = ellipsoid.semiMajorAxis / std::sqrt(1 - (1 - squaredAxisRatio) * up.z * up.z);
    return StretchZ(up * normalLength, squaredAxisRatio);
}

PlaneSection::PlaneSection(Ellipsoid ellipsoid, GeodeticType type, WKSPoint start, double azimuth)
    : m_ellipsoid(ellipsoid) {
    const Horizon horizon(start);
    const Vector3 position = PositionOn(ellipsoid, start);
    const Vector3 heading = horizon.north * Math::cosd(azimuth) + horizon.east * Math::sind(azimuth);

    // With z stretched the ellipsoid is a sphere and the section a circle, whose level diameter keeps its length.
    const double axisRatio = 1 - ellipsoid.flattening;
    // Points are stretched by `1 / axisRatio`, so a plane's normal takes the inverse factor. The
    // order of this cross product and of that for `m_minor` makes the angle grow towards the
    // heading.
    const Vector3 normal = Unit(StretchZ(Cross(Hinge(ellipsoid, type, start), heading), axisRatio));
    const double offset = Dot(normal, StretchZ(position, 1 / axisRatio));
    // A level plane, such as the equator's, has no single level direction, and `Unit` would divide
    // by zero, so the x axis is taken.
    const Vector3 level = std::hypot(normal.x, normal.y) < 1e-150 ? Vector3{1, 0, 0} : Unit({-normal.y, normal.x, 0});
    m_radius = std::sqrt(Math::sq(ellipsoid.semiMajorAxis) - Math::sq(offset));
    m_center = StretchZ(normal * offset, axisRatio);
    m_major = level * m_radius;
    m_minor = StretchZ(Cross(level, normal) * m_radius, axisRatio);

    // The parameter is one minus the squared ratio of the half axes. `AngleOf` needs the centre
    // and axes, and `E` this parameter, so the order matters.
    m_integral.Reset(1 - Dot(m_minor, m_minor) / Math::sq(m_radius));
    m_startAngle = AngleOf(position);
    m_startArc = m_integral.E(m_startAngle);
}

double PlaneSection::AzimuthTowards(Ellipsoid ellipsoid, GeodeticType type, WKSPoint start, WKSPoint end) {
    const Horizon horizon(start);
    const Vector3 chord = PositionOn(ellipsoid, end) - PositionOn(ellipsoid, start);
    // The part of the plane through hinge and chord that is tangent to the surface at the start,
    // pointing towards the end.
    const Vector3 heading = Cross(Cross(Hinge(ellipsoid, type, start), chord), horizon.up);
    return Math::atan2d(Dot(heading, horizon.east), Dot(heading, horizon.north));
}

double PlaneSection::AngleOf(Vector3 position) const {
    const Vector3 spoke = position - m_center;
    // Dividing by the squared lengths gives the sine and cosine of the ellipse's parameter, not
    // the angle seen from its centre.
    return std::atan2(Dot(spoke, m_major) / Dot(m_major, m_major), Dot(spoke, m_minor) / Dot(m_minor, m_minor));
}

WKSPoint PlaneSection::PointAt(double distance) const {
    // `E` is the length for a major half axis of 1, hence the division by the radius.
    const double angle = m_integral.Einv(m_startArc + distance / m_radius);
    const Vector3 position = m_center + m_major * std::sin(angle) + m_minor * std::cos(angle);
    return {Math::atan2d(position.y, position.x),
            Math::atan2d(position.z, Math::sq(1 - m_ellipsoid.flattening) * std::hypot(position.x, position.y))};
}

double PlaneSection::DistanceTo(WKSPoint place) const {
    // Taken about a quarter turn, so that rounding turns neither no way nor half the way into its opposite.
    constexpr double c_quarter = std::numbers::pi / 2;
    const double angle = AngleOf(PositionOn(m_ellipsoid, place));
    // The sweep lies between minus a quarter and three quarters of a turn. A place at the start
    // whose angle rounds to slightly less gives a tiny negative sweep, which becomes 0 below, not
    // a full round.
    const double sweep = c_quarter + std::remainder(angle - m_startAngle - c_quarter, 4 * c_quarter);
    return std::max(0.0, m_radius * (m_integral.E(m_startAngle + sweep) - m_startArc));
}

}  // namespace kessaline
