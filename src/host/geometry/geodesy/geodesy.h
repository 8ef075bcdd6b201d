#pragma once

#include <array>
#include <functional>
#include <memory>

#include "host/geometry/geometry.h"
#include "host/geometry/spatial_reference.h"

namespace kessaline {

namespace geodesics {
struct Solvers;
}

/// The ways to join two places on an ellipsoid.
enum class GeodeticType {
    Geodesic = 0,       ///< the shortest path
    Loxodrome = 1,      ///< the rhumb line, of constant azimuth
    GreatElliptic = 2,  ///< cut by the plane through both places and the centre
    NormalSection = 3,  ///< cut by the plane through the second place and the vertical of the first
};

struct GeodeticLine {
    double azimuth = 0;  ///< at the start
    double length = 0;
    /// The place at a distance from the start, also beyond the ends. A loxodrome gives NaN past a pole.
    std::function<WKSPoint(double distance)> pointAt;
};

struct GeodesicCourse {
    double distance = 0;
    double startAzimuth = 0, endAzimuth = 0;  ///< both in the direction of travel
};

/// Measures and constructs on an ellipsoid. Places are longitude and latitude in degrees, azimuths are degrees
/// clockwise from north, and lengths are meters. Longitudes and azimuths come out between -180 and 180.
/// A cheap value that any thread may use. `GeodeticFrame` applies it to shapes in any coordinate system.
class Geodesy {
public:
    explicit Geodesy(Ellipsoid ellipsoid);

    /// Where a geodesic leads, and the geodesic between two places.
    WKSPoint Direct(WKSPoint start, double azimuth, double distance) const;
    GeodesicCourse Inverse(WKSPoint start, WKSPoint end) const;

    GeodeticLine LineFrom(WKSPoint start, double azimuth, double length,
                          GeodeticType type = GeodeticType::Geodesic) const;
    GeodeticLine LineBetween(WKSPoint start, WKSPoint end, GeodeticType type = GeodeticType::Geodesic) const;

    /// The smaller of the two areas that a ring of geodesics bounds; positive when it runs clockwise round that.
    double RingArea(std::span<const WKSPoint> ring) const;

    /// A place's x, y and z from the centre. The chord between two places is never longer than their geodesic.
    std::array<double, 3> Geocentric(WKSPoint place) const;

private:
    std::shared_ptr<const geodesics::Solvers> m_solvers;
};

}  // namespace kessaline
