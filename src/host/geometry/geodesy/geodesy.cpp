/*
 * Forwards each calculation to the library that `Geodesics()` returns, together with the solvers
 * that the constructor obtained for one ellipsoid. Copies share those constant solvers, so copying
 * makes no new ones.
 */
#include "host/geometry/geodesy/geodesy.h"

#include "host/geometry/geodesy_library.h"

namespace kessaline {

Geodesy::Geodesy(Ellipsoid ellipsoid) : m_solvers(Geodesics().makeSolvers(ellipsoid)) {}

WKSPoint Geodesy::Direct(WKSPoint start, double azimuth, double distance) const {
    return Geodesics().direct(*m_solvers, start, azimuth, distance);
}

GeodesicCourse Geodesy::Inverse(WKSPoint start, WKSPoint end) const {
    return Geodesics().inverse(*m_solvers, start, end);
}

// Passes the shared pointer itself, where `Direct` passes a plain reference, so that the `pointAt`
// of the result can hold the solvers and outlast this object.
GeodeticLine Geodesy::LineFrom(WKSPoint start, double azimuth, double length, GeodeticType type) const {
    return Geodesics().lineFrom(m_solvers, start, azimuth, length, type);
}

GeodeticLine Geodesy::LineBetween(WKSPoint start, WKSPoint end, GeodeticType type) const {
    return Geodesics().lineBetween(m_solvers, start, end, type);
}

double Geodesy::RingArea(std::span<const WKSPoint> ring) const {
    return Geodesics().ringArea(*m_solvers, ring);
}

std::array<double, 3> Geodesy::Geocentric(WKSPoint place) const {
    return Geodesics().geocentric(*m_solvers, place);
}

}  // namespace kessaline
