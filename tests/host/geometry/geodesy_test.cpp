/*
 * Tests measuring and drawing lines on an ellipsoid, and writing and reading places as text.
 * Published or exactly known lengths fix the scale, and the remaining checks rest on properties
 * that must hold, such as a line's end being reached again from its azimuth and length.
 * GeodeticFrame is then tested as the layer that applies this to shapes in a given reference
 * system, including cutting them at the antimeridian. Places are points with longitude in x and
 * latitude in y, in degrees, while lengths are in metres.
 */
#include <gmock/gmock.h>

#include "host/geometry/geodesy/geodetic_frame.h"
#include "host/geometry/geodesy/notation.h"
#include "host/geometry/shape_check.h"
#include "host/geometry/wkt.h"

namespace kessaline {
namespace {

constexpr Ellipsoid c_wgs84{6378137, 1 / 298.257223563};
constexpr GeodeticType c_types[] = {GeodeticType::Geodesic, GeodeticType::Loxodrome, GeodeticType::GreatElliptic,
                                    GeodeticType::NormalSection};

// Minutes and seconds are added to the degrees, so the parts must be positive and a southern
// latitude takes its minus outside the call: -Degrees(37, 57, 3.7203), not Degrees(-37, ...).
double Degrees(double degrees, double minutes, double seconds) {
    return degrees + minutes / 60 + seconds / 3600;
}

TEST(Geodesy, MatchesThePublishedLineFromFlindersPeakToBuninyong) {
    const Geodesy grs80({6378137, 1 / 298.257222101});
    const WKSPoint flinders{Degrees(144, 25, 29.5244), -Degrees(37, 57, 3.7203)};
    const WKSPoint buninyong{Degrees(143, 55, 35.3839), -Degrees(37, 39, 10.1561)};
    const GeodesicCourse course = grs80.Inverse(flinders, buninyong);
    EXPECT_NEAR(course.distance, 54972.271, 0.001);
    // The azimuth comes back as about -53.13 for a course to the northwest, so 360 is added to
    // compare it with the published 306.87. The tolerance is a hundredth of a second of arc.
    EXPECT_NEAR(course.startAzimuth + 360, Degrees(306, 52, 5.37), 0.01 / 3600);
}

TEST(Geodesy, EveryTypeAgreesOnTheMeridianAndTheEquator) {
    const Geodesy geodesy(c_wgs84);
    // Along a meridian or the equator the four kinds of line are one and the same curve. A quarter
    // of the equator is 6378137 * pi / 2 = 10018754.171, and the step from 135 to -135 must take
    // the short way over the antimeridian.
    for (GeodeticType type : c_types) {
        EXPECT_NEAR(geodesy.LineBetween({10, 0}, {10, 90}, type).length, 10001965.729, 0.001);
        EXPECT_NEAR(geodesy.LineBetween({135, 0}, {-135, 0}, type).length, 10018754.171, 0.001);
        EXPECT_NEAR(geodesy.LineBetween({135, 0}, {45, 0}, type).length, 10018754.171, 0.001);
        EXPECT_NEAR(geodesy.LineBetween({5, 50}, {5, 50}, type).length, 0, 1e-6);
    }
}

TEST(Geodesy, DirectUndoesInverseAndLengthsAreThoseOfTheCurves) {
    const Geodesy geodesy(c_wgs84);
    const std::pair<WKSPoint, WKSPoint> journeys[] = {
        {{-73.8, 40.6}, {104, 1.4}}, {{151, -34}, {-118, 34}}, {{20, -70}, {19, -71}}, {{0, 0}, {-30, 60}}};
    for (const auto& [start, end] : journeys) {
        for (GeodeticType type : c_types) {
            const GeodeticLine line = geodesy.LineBetween(start, end, type);
            // Uses just the start, azimuth and length of the first line, so an error in either
            // direction of the calculation shows as a miss at the far end.
            const WKSPoint reached = geodesy.LineFrom(start, line.azimuth, line.length, type).pointAt(line.length);
            EXPECT_LT(geodesy.Inverse(reached, end).distance, 1e-6);
            // The geodesic is the shortest way, so no other type may come out shorter, apart from
            // rounding.
            EXPECT_GE(line.length, geodesy.Inverse(start, end).distance - 1e-6);
            // The point one metre along gives the direction in which the curve really sets out,
            // which must agree with the azimuth stated for it.
            const GeodesicCourse first = geodesy.Inverse(start, line.pointAt(1));
            EXPECT_NEAR(first.startAzimuth, line.azimuth, 1e-4);
            // Checks that pointAt goes by true length in the middle of the curve as well: over 100
            // m, the difference between the curve and the geodesic is far below the tolerance.
            EXPECT_NEAR(geodesy.Inverse(line.pointAt(line.length / 3), line.pointAt(line.length / 3 + 100)).distance,
                        100, 1e-6);
        }
    }
}

TEST(Geodesy, SectionsLieInTheirPlanes) {
    const Geodesy geodesy(c_wgs84);
    // At longitude 0 the geocentric y is 0, and at latitude 45 the vertical falls as fast as it
    // nears the axis. It therefore meets the axis at z - x, which is how the crossing is computed.
    const WKSPoint start{0, 45}, end{80, -20};
    // The vertical of a place meets the axis below the centre.
    const double axisCrossing = geodesy.Geocentric(start)[2] - geodesy.Geocentric(start)[0];
    for (auto [type, z] :
         {std::pair(GeodeticType::GreatElliptic, 0.0), std::pair(GeodeticType::NormalSection, axisCrossing)}) {
        const GeodeticLine line = geodesy.LineBetween(start, end, type);
        auto a = geodesy.Geocentric(start), b = geodesy.Geocentric(end),
             p = geodesy.Geocentric(line.pointAt(line.length / 2));
        // Moving the positions by z puts the known point of the plane, the centre or the crossing
        // of the vertical, at the origin, so that two vectors are enough to span the plane.
        for (auto* position : {&a, &b, &p})
            (*position)[2] -= z;
        // The cross product is at right angles to the plane, so the middle point's product with
        // it, divided by its length, is that point's distance from the plane in metres.
        const double normal[] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        EXPECT_NEAR(
            (normal[0] * p[0] + normal[1] * p[1] + normal[2] * p[2]) / std::hypot(normal[0], normal[1], normal[2]), 0,
            1e-6);
    }
}

TEST(GeodeticFrame, MeasuresOnTheSystemsOwnEllipsoid) {
    const GeodeticFrame wgs84(SpatialReference::FromEpsg(4326));
    // The triangle from the equator to the pole over 90 degrees of longitude is an eighth of the
    // Earth. The length below it must be NaN, since latitude 100 doesn't exist.
    EXPECT_NEAR(wgs84.Area(FromWkt("POLYGON ((0 0, 0 90, 90 0, 0 0))")), 510065621724088.4 / 8, 1);
    EXPECT_TRUE(std::isnan(wgs84.Length(FromWkt("LINESTRING (0 0, 0 100)"))));
    // Along its central meridian UTM is short by its scale factor.
    const GeodeticFrame utm(SpatialReference::FromEpsg(23031));
    // The scale there is 0.9996, so 999,600 m on the grid are 1,000,000 m on the ground.
    EXPECT_NEAR(utm.Length(FromWkt("LINESTRING (500000 0, 500000 999600)")), 1e6, 0.001);
}

TEST(GeodeticFrame, DensifiedShapesAreSplitAtTheAntimeridian) {
    const GeodeticFrame frame(SpatialReference::FromEpsg(4326));
    // The short way from -170 to 170 is 20 degrees, about 2226 km, so a limit of 800 km needs
    // three steps of 6.67 degrees. The cut at 180 adds a vertex on either side, both with the
    // interpolated measure 10.
    const Geometry line = frame.Densify(FromWkt("LINESTRING M (-170 0 0, 170 0 20)"), GeodeticType::Geodesic, 800'000);
    EXPECT_EQ(ToWkt(line, 6), "MULTILINESTRING M ((-170 0 0, -176.666667 0 6.666667, -180 0 10), (180 0 10, 176.666667 "
                              "0 13.333333, 170 0 20))");
    // The two crossings would leave three pieces if the start were kept as an end. Instead the
    // last piece runs on through (175 0) into the first.
    const Geometry loop =
        frame.Densify(FromWkt("LINESTRING (175 0, -175 0, -175 5, 175 5, 175 0)"), GeodeticType::Loxodrome, 1'000'000);
    EXPECT_EQ(ToWkt(loop, 6), "MULTILINESTRING ((180 5, 175 5, 175 0, 180 0), (-180 0, -175 0, -175 5, -180 5))")
        << "a closed line is cut in two";

    // The rings cross the antimeridian with a hole, go round the pole, reach slightly beyond
    // latitude -90, and follow the edge of the map along the pole. Densifying may change none of
    // their areas by more than a millionth, nor leave the map.
    for (StringView text :
         {"POLYGON ((170 10, -170 10, -170 -10, 170 -10, 170 10), (175 1, 175 -1, -175 -1, -175 1, 175 1))",
          "POLYGON ((0 70, 90 70, 180 70, -90 70, 0 70))", "POLYGON ((10 -90.0002, 10 -60, 100 -60, 10 -90.0002))",
          "POLYGON ((-180 -90, -180 -70, -60 -70, 60 -70, 180 -70, 180 -90, -180 -90))"}) {
        const Geometry given = FromWkt(text), dense = frame.Densify(given, GeodeticType::Geodesic, 20'000);
        EXPECT_NEAR(frame.Area(dense) / frame.Area(given), 1, 1e-6) << text;
        EXPECT_FALSE(CheckShape(dense, {})) << text;
        EXPECT_TRUE((WKSEnvelope{-180, -90, 180, 90}.Contains(dense.Envelope()))) << text;
    }
}

TEST(Notation, WritesAndReadsEveryNotation) {
    const WKSPoint place{-77.0352, 38.8895};
    const std::tuple<Notation, StringView, double> cases[] = {
        {Notation::DecimalDegrees, "38.88950000N 077.03520000W", 1e-9},
        {Notation::DegreesMinutes, "38 53.37000000N 077 02.11200000W", 1e-9},
        {Notation::DegreesMinutesSeconds, "38 53 22.20000000N 077 02 06.72000000W", 1e-9},
        {Notation::Gars, "206LT26", 0.06},
        {Notation::Georef, "GJNJ5788853370", 2e-5},
        {Notation::UtmBands, "18S 323487 4306483", 1e-5},
        {Notation::UtmZones, "18N 323487 4306483", 1e-5},
        {Notation::Usng, "18S UJ 23486 06483", 1e-5},
        {Notation::Mgrs, "18SUJ2348606483", 1e-5},
    };
    // The text is read back in lower case, so reading must not depend on case. The precision is in
    // degrees and is coarse for Gars, whose text names a whole cell.
    for (const auto& [notation, text, precision] : cases) {
        EXPECT_EQ(FormatNotation(place, notation, c_wgs84), text);
        EXPECT_LT(Distance(ParseNotation(ToLower(text), notation, c_wgs84).value(), place), precision) << text;
        for (WKSPoint far : {WKSPoint{180, -33}, {-180, 0}, {12, 89}, {-100, -86}, {5, 60}, {0, 90}}) {
            const auto read = ParseNotation(FormatNotation(far, notation, c_wgs84).value(), notation, c_wgs84);
            // The error is measured on the ground, because 180 and -180 are the same meridian and
            // longitude means nothing at a pole. With a degree at about 111 km, 130,000 turns the
            // precision into metres with some room: 1e-5 allows 1.3 m.
            EXPECT_LT(Geodesy(c_wgs84).Inverse(read.value(), far).distance, precision * 130'000) << text;
        }
        // The last text consists of two null characters and needs its length given, since a plain
        // literal would be taken to end at the first.
        for (StringView bad : std::initializer_list<StringView>{"", "INVALID", "hello", "95 10", "12", {"\0\0", 2}})
            EXPECT_FALSE(ParseNotation(bad, notation, c_wgs84)) << text << bad;
    }
    // The minutes are 32.4 and 41.4, which floating point may hold slightly too low. Plain
    // truncation could then give 32399 instead of 32400.
    EXPECT_EQ(FormatNotation({8.54, 35.69}, Notation::Georef, c_wgs84), "NJJF3240041400") << "on the edge of a cell";
    // Rounding must carry over, giving 10 00 and not 9 60, and a longitude that rounds to zero is
    // written as E despite its minus sign.
    EXPECT_EQ(FormatNotation({-1e-13, 9.9999999999999}, Notation::DegreesMinutes, c_wgs84),
              "10 00.00000000N 000 00.00000000E");
}

TEST(Notation, ReadsAnglesAsPeopleWriteThem) {
    // The minus of -0 has to be kept apart from the number, or the half degree would land in the
    // north. Where letters are given they decide which angle is which, so the longitude may come
    // first.
    for (StringView text : {"-0 30 00, 77 15 36", "0°30'00\"S 77°15′36″E", "S0:30 E77:15:36", "77 15 36E/0 30S",
                            "003000S0771536E", "-0.5 77.26"})
        EXPECT_LT(Distance(ParseNotation(text, Notation::DegreesMinutesSeconds, c_wgs84).value(), {77.26, -0.5}), 1e-12)
            << text;
    // Without letters the latitude comes first, and a longitude of 350 is brought into range as
    // -10.
    EXPECT_EQ(ParseNotation("1e-07,350", Notation::DecimalDegrees, c_wgs84), (WKSPoint{-10, 1e-7}));
    // Refused are 60 minutes, two latitudes, a sign together with a letter, minutes after a
    // fraction of a degree, a missing second angle and commas that could be either decimal marks
    // or separators.
    for (StringView text : {"10 60 00N 5E", "10N 5S", "-10N 5E", "10.5 30N 5E", "10,", "1,5 2,5"})
        EXPECT_FALSE(ParseNotation(text, Notation::DegreesMinutesSeconds, c_wgs84)) << text;
    EXPECT_FALSE(ParseNotation("56S 334369 6250948", Notation::UtmBands, c_wgs84)) << "band S is in the north";
    // In this notation the S stands for the southern hemisphere, so the same numbers refused as a
    // band are read here, even without spaces.
    EXPECT_NEAR(ParseNotation("56S3343696250948", Notation::UtmZones, c_wgs84)->y, -33.87, 0.01);
}

}  // namespace
}  // namespace kessaline
