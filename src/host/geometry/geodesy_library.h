#pragma once

// The solvers of geodesics, rhumb lines and plane sections on an ellipsoid, the grids of the notations, and the sines
// of angles in degrees. Their library binds some 500 names when it is loaded, so it is linked only with a small
// library of its own (geodesy_library/), which the first call of `Geodesics()` loads: runs that measure nothing on
// the ellipsoid and write no place in a notation never load it.

#include "host/geometry/geodesy/geodesy.h"
#include "host/geometry/geodesy/notation.h"
#include "platform/library_table.h"

namespace kessaline::geodesics {

/// The solvers of one ellipsoid, which any thread may use.
struct Solvers;

std::shared_ptr<const Solvers> MakeSolvers(Ellipsoid ellipsoid);
/// As `Geodesy`'s members of the same names.
WKSPoint Direct(const Solvers& solvers, WKSPoint start, double azimuth, double distance);
GeodesicCourse Inverse(const Solvers& solvers, WKSPoint start, WKSPoint end);
/// The line keeps the solvers, which a loxodrome refers to while it is followed.
GeodeticLine LineFrom(const std::shared_ptr<const Solvers>& solvers, WKSPoint start, double azimuth, double length,
                      GeodeticType type);
GeodeticLine LineBetween(const std::shared_ptr<const Solvers>& solvers, WKSPoint start, WKSPoint end,
                         GeodeticType type);
double RingArea(const Solvers& solvers, std::span<const WKSPoint> ring);
std::array<double, 3> Geocentric(const Solvers& solvers, WKSPoint place);

/// As `FormatNotation` and `ParseNotation`.
std::optional<String> FormatNotation(WKSPoint place, Notation notation, Ellipsoid ellipsoid);
std::optional<WKSPoint> ParseNotation(StringView text, Notation notation, Ellipsoid ellipsoid);

/// The sine and cosine of an angle in degrees, which is brought to within a quarter turn before it is turned into
/// radians, so that whole quarter turns give exact values.
double SineOfDegrees(double angle);
double CosineOfDegrees(double angle);

}  // namespace kessaline::geodesics

namespace kessaline {

/// Each member is the function of its name in `geodesics`. The defaults are taken only where the table is made, in
/// the library that links the solvers.
struct GeodesyLibrary {
    decltype(&geodesics::MakeSolvers) makeSolvers = geodesics::MakeSolvers;
    decltype(&geodesics::Direct) direct = geodesics::Direct;
    decltype(&geodesics::Inverse) inverse = geodesics::Inverse;
    decltype(&geodesics::LineFrom) lineFrom = geodesics::LineFrom;
    decltype(&geodesics::LineBetween) lineBetween = geodesics::LineBetween;
    decltype(&geodesics::RingArea) ringArea = geodesics::RingArea;
    decltype(&geodesics::Geocentric) geocentric = geodesics::Geocentric;
    decltype(&geodesics::FormatNotation) formatNotation = geodesics::FormatNotation;
    decltype(&geodesics::ParseNotation) parseNotation = geodesics::ParseNotation;
    decltype(&geodesics::SineOfDegrees) sineOfDegrees = geodesics::SineOfDegrees;
    decltype(&geodesics::CosineOfDegrees) cosineOfDegrees = geodesics::CosineOfDegrees;
};

}  // namespace kessaline

/// `Geodesics()` loads the library on the first call; throws, naming what is missing, where it is not installed.
KESSALINE_LIBRARY_TABLE(GeodesyLibrary, Geodesics, "libkessaline_geodesy_library.so", "measures on the ellipsoid")
