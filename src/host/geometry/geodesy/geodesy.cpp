#include "host/geometry/geodesy/geodesy.h"

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/GeodesicLine.hpp>
#include <GeographicLib/PolygonArea.hpp>
#include <GeographicLib/Rhumb.hpp>

#include "host/geometry/geodesy/detail/plane_section.h"

namespace kessaline {
namespace {

GeodeticLine Along(const GeographicLib::GeodesicLine& line) {
    return {line.Azimuth(), line.Distance(), [line](double distance) {
                WKSPoint place;
                line.Position(distance, place.y, place.x);
                return place;
            }};
}

GeodeticLine Along(const PlaneSection& section, double azimuth, double length) {
    return {azimuth, length, [section](double distance) { return section.PointAt(distance); }};
}

}  // namespace

struct Geodesy::Solvers {
    explicit Solvers(Ellipsoid shape)
        : ellipsoid(shape),
          geodesic(shape.semiMajorAxis, shape.flattening),
          rhumb(shape.semiMajorAxis, shape.flattening, /*exact=*/std::abs(shape.flattening) > 0.01) {}

    Ellipsoid ellipsoid;
    GeographicLib::Geodesic geodesic;
    GeographicLib::Rhumb rhumb;
};

Geodesy::Geodesy(Ellipsoid ellipsoid) : m_solvers(std::make_shared<Solvers>(ellipsoid)) {}

WKSPoint Geodesy::Direct(WKSPoint start, double azimuth, double distance) const {
    WKSPoint end;
    m_solvers->geodesic.Direct(start.y, start.x, azimuth, distance, end.y, end.x);
    return end;
}

GeodesicCourse Geodesy::Inverse(WKSPoint start, WKSPoint end) const {
    GeodesicCourse course;
    m_solvers->geodesic.Inverse(start.y, start.x, end.y, end.x, course.distance, course.startAzimuth,
                                course.endAzimuth);
    return course;
}

GeodeticLine Geodesy::LineFrom(WKSPoint start, double azimuth, double length, GeodeticType type) const {
    azimuth = std::remainder(azimuth, 360);
    if (type == GeodeticType::Geodesic)
        return Along(m_solvers->geodesic.DirectLine(start.y, start.x, azimuth, length));
    if (type != GeodeticType::Loxodrome)
        return Along(PlaneSection(m_solvers->ellipsoid, type, start, azimuth), azimuth, length);
    // The line refers to its solver, which must live as long.
    return {azimuth, length,
            [solvers = m_solvers, line = m_solvers->rhumb.Line(start.y, start.x, azimuth)](double distance) {
                WKSPoint place;
                line.Position(distance, place.y, place.x);
                return place;
            }};
}

GeodeticLine Geodesy::LineBetween(WKSPoint start, WKSPoint end, GeodeticType type) const {
    if (type == GeodeticType::Geodesic)
        return Along(m_solvers->geodesic.InverseLine(start.y, start.x, end.y, end.x));
    if (type == GeodeticType::Loxodrome) {
        // Every other loxodrome would spiral round a pole for ever.
        if (std::abs(start.y) == 90 || std::abs(end.y) == 90)
            return LineBetween(start, end);
        double length = 0, azimuth = 0;
        m_solvers->rhumb.Inverse(start.y, start.x, end.y, end.x, length, azimuth);
        return LineFrom(start, azimuth, length, type);
    }
    const double azimuth = PlaneSection::AzimuthTowards(m_solvers->ellipsoid, type, start, end);
    const PlaneSection section(m_solvers->ellipsoid, type, start, azimuth);
    return Along(section, azimuth, section.DistanceTo(end));
}

double Geodesy::RingArea(std::span<const WKSPoint> ring) const {
    GeographicLib::PolygonArea polygon(m_solvers->geodesic);
    for (WKSPoint place : ring)
        polygon.AddPoint(place.y, place.x);
    double perimeter = 0, area = 0;
    polygon.Compute(/*reverse=*/true, /*sign=*/true, perimeter, area);
    return area;
}

std::array<double, 3> Geodesy::Geocentric(WKSPoint place) const {
    const Vector3 position = PositionOn(m_solvers->ellipsoid, place);
    return {position.x, position.y, position.z};
}

}  // namespace kessaline
