/*
 * Measures on an ellipsoid by passing geodesics, rhumb lines and ring areas to GeographicLib and
 * great elliptic and normal sections to `PlaneSection`. A `Solvers` holds what depends on the
 * ellipsoid alone, so one serves many calls. Lines come back as an azimuth, a length and a closure
 * that turns a distance into a place. Places carry longitude in x and latitude in y while
 * GeographicLib takes latitude first, hence the y, x order in the calls.
 */
#include "host/geometry/geodesy_library.h"

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/GeodesicLine.hpp>
#include <GeographicLib/Math.hpp>
#include <GeographicLib/PolygonArea.hpp>
#include <GeographicLib/Rhumb.hpp>

#include "host/geometry/geodesy_library/plane_section.h"

KESSALINE_LIBRARY_TABLE_ENTRY(GeodesyLibrary)

namespace kessaline::geodesics {
namespace {

// `Distance` is the length that `DirectLine` or `InverseLine` stored in the line. The closure owns
// a copy of the line, which holds its constants itself, so the solver need not outlive it.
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

struct Solvers {
    // A flattening beyond 0.01 either way makes the rhumb solver use its exact formulas instead of
    // a series in the flattening: 1/298 takes the series, 1/50 the exact way.
    explicit Solvers(Ellipsoid shape)
        : ellipsoid(shape),
          geodesic(shape.semiMajorAxis, shape.flattening),
          rhumb(shape.semiMajorAxis, shape.flattening, /*exact=*/std::abs(shape.flattening) > 0.01) {}

    Ellipsoid ellipsoid;
    GeographicLib::Geodesic geodesic;
    GeographicLib::Rhumb rhumb;
};

std::shared_ptr<const Solvers> MakeSolvers(Ellipsoid ellipsoid) {
    return std::make_shared<Solvers>(ellipsoid);
}

WKSPoint Direct(const Solvers& solvers, WKSPoint start, double azimuth, double distance) {
    WKSPoint end;
    solvers.geodesic.Direct(start.y, start.x, azimuth, distance, end.y, end.x);
    return end;
}

// The end azimuth points onwards along the course, not back to the start.
GeodesicCourse Inverse(const Solvers& solvers, WKSPoint start, WKSPoint end) {
    GeodesicCourse course;
    solvers.geodesic.Inverse(start.y, start.x, end.y, end.x, course.distance, course.startAzimuth, course.endAzimuth);
    return course;
}

GeodeticLine LineFrom(const std::shared_ptr<const Solvers>& solvers, WKSPoint start, double azimuth, double length,
                      GeodeticType type) {
    // Brings the azimuth to within half a turn of north, so 270 becomes -90, before it is used and
    // returned.
    azimuth = std::remainder(azimuth, 360);
    if (type == GeodeticType::Geodesic)
        return Along(solvers->geodesic.DirectLine(start.y, start.x, azimuth, length));
    if (type != GeodeticType::Loxodrome)
        return Along(PlaneSection(solvers->ellipsoid, type, start, azimuth), azimuth, length);
    // The line refers to its solver, which must live as long.
    return {azimuth, length, [solvers, line = solvers->rhumb.Line(start.y, start.x, azimuth)](double distance) {
                WKSPoint place;
                line.Position(distance, place.y, place.x);
                return place;
            }};
}

GeodeticLine LineBetween(const std::shared_ptr<const Solvers>& solvers, WKSPoint start, WKSPoint end,
                         GeodeticType type) {
    if (type == GeodeticType::Geodesic)
        return Along(solvers->geodesic.InverseLine(start.y, start.x, end.y, end.x));
    if (type == GeodeticType::Loxodrome) {
        // Every other loxodrome would spiral round a pole for ever.
        if (std::abs(start.y) == 90 || std::abs(end.y) == 90)
            return LineBetween(solvers, start, end, GeodeticType::Geodesic);
        double length = 0, azimuth = 0;
        // The length comes out before the azimuth.
        solvers->rhumb.Inverse(start.y, start.x, end.y, end.x, length, azimuth);
        return LineFrom(solvers, start, azimuth, length, type);
    }
    // A section is fixed by its start and azimuth, so the azimuth is found first. The end then
    // lies on the section, as `DistanceTo` demands.
    const double azimuth = PlaneSection::AzimuthTowards(solvers->ellipsoid, type, start, end);
    const PlaneSection section(solvers->ellipsoid, type, start, azimuth);
    return Along(section, azimuth, section.DistanceTo(end));
}

double RingArea(const Solvers& solvers, std::span<const WKSPoint> ring) {
    GeographicLib::PolygonArea polygon(solvers.geodesic);
    for (WKSPoint place : ring)
        polygon.AddPoint(place.y, place.x);
    double perimeter = 0, area = 0;
    // With these flags clockwise rings count as positive and anticlockwise ones as negative,
    // instead of as the rest of the ellipsoid. The polygon closes itself, so a repeated first
    // vertex adds nothing.
    polygon.Compute(/*reverse=*/true, /*sign=*/true, perimeter, area);
    return area;
}

std::array<double, 3> Geocentric(const Solvers& solvers, WKSPoint place) {
    const Vector3 position = PositionOn(solvers.ellipsoid, place);
    return {position.x, position.y, position.z};
}

double SineOfDegrees(double angle) {
    return GeographicLib::Math::sind(angle);
}

double CosineOfDegrees(double angle) {
    return GeographicLib::Math::cosd(angle);
}

}  // namespace kessaline::geodesics
