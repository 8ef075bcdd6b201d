/*
 * Pins down envelopes, WKT text, arc measures, densifying and triangle strips by exact text and
 * closed-form numbers. Shapes are mainly read from WKT, put through one operation, then written
 * back or measured, so a broken reader or writer shows up in the densify tests as well. The tests
 * share no state.
 */
#include <numbers>

#include <gtest/gtest.h>

#include "host/geometry/coordinates.h"
#include "host/geometry/densify.h"
#include "host/geometry/multipatch.h"
#include "host/geometry/segment.h"
#include "host/geometry/wkt.h"
#include "platform/error.h"

namespace kessaline {
namespace {

using std::numbers::pi;

TEST(EnvelopeZ, SpansTwoCornersAndNamesTheOppositeOne) {
    WKSEnvelopeZ box;
    EXPECT_FALSE(box.ValidZ());
    box.PutCoords({4, 1, 9}, {2, 3, -1});
    EXPECT_EQ(static_cast<const WKSEnvelope&>(box), (WKSEnvelope{2, 1, 4, 3}));
    EXPECT_EQ(box.zMin, -1);
    EXPECT_EQ(box.zMax, 9);
    EXPECT_TRUE(box.ValidZ());
    box.SetInvalidZ();
    EXPECT_FALSE(box.ValidZ());

    // The pairs fit corners 0 to 3 running round one face and 4 to 7 round the other in the same
    // order: the opposite of a corner c below 4 is (c + 2) % 4 + 4, so 3 gives 5.
    for (const auto& [corner, opposite] : {std::pair{0, 6}, {1, 7}, {2, 4}, {3, 5}}) {
        EXPECT_EQ(WKSEnvelopeZ::OppositeCorner(corner), opposite);
        EXPECT_EQ(WKSEnvelopeZ::OppositeCorner(opposite), corner);
    }
}

TEST(Wkt, WritesWhatItReads) {
    for (StringView text : {
             "NULL",
             "POINT EMPTY",
             "POINT ZM (1 2.5 3 NaN)",
             "MULTIPOINT M ((1 2 3), (4 5 6))",
             "LINESTRING Z EMPTY",
             "MULTILINESTRING ((0 0, 1 1), (2 2, 3 3))",
             "CIRCULARSTRING Z (0 0 0, 1 1 2, 2 0 4)",
             "MULTICURVE (COMPOUNDCURVE ((-1 0, 0 0), CIRCULARSTRING (0 0, 1 1, 2 0, 3 -1, 4 0)), (5 5, 6 6))",
             "MULTIPOLYGON (((0 0, 0 9, 9 9, 0 0), (1 2, 2 3, 1 3, 1 2)), ((20 0, 20 1, 21 1, 20 0)))",
             "MULTISURFACE (CURVEPOLYGON (CIRCULARSTRING (0 0, 2 0, 0 0)), ((20 0, 20 1, 21 1, 20 0)))",
             "POLYHEDRALSURFACE Z (((0 0 0, 1 0 0, 1 0 1, 0 0 0)), ((0 0 0, 1 0 0, 1 1 0, 0 0 0)))",
         })
        EXPECT_EQ(ToWkt(FromWkt(text)), text);
}

TEST(Wkt, ReadsOtherSpellingsAndTurnsRings) {
    EXPECT_EQ(ToWkt(FromWkt("multipoint(1 2 3,+4 5e0 6)")), "MULTIPOINT Z ((1 2 3), (4 5 6))");
    // The ring comes open and counterclockwise. It is closed, turned clockwise from the same
    // start, and written without MULTI because there is only one polygon.
    EXPECT_EQ(ToWkt(FromWkt("MULTIPOLYGON(((0 0,1 0,1 1)))")), "POLYGON ((0 0, 1 1, 1 0, 0 0))");
    // With two decimals -0.0001 rounds to zero and must lose its sign too.
    EXPECT_EQ(ToWkt(FromWkt("POINTM(0.12345 -0.0001 7)"), 2), "POINT M (0.12 0 7)");
}

TEST(Wkt, RefusesWhatIsNoShape) {
    for (StringView text : {"", "POINT", "POINT (1)", "POINT (1 2) x", "POINT (nan 1)", "LINESTRING (0 0, 1 1 1)",
                            "CIRCULARSTRING (0 0, 1 1)", "MULTICURVE (POINT (1 2))", "GEOMETRYCOLLECTION EMPTY"})
        EXPECT_THROW(FromWkt(text), Error) << text;
}

TEST(Geometry, MeasuresArcsExactly) {
    const Geometry half = FromWkt("CURVEPOLYGON (COMPOUNDCURVE (CIRCULARSTRING (0 0, 1 1, 2 0), (2 0, 0 0)))");
    EXPECT_NEAR(half.Area(), pi / 2, 1e-12);
    EXPECT_NEAR(half.Length(), pi + 2, 1e-12);
    EXPECT_NEAR(half.Envelope().yMax, 1, 1e-12);

    // An arc that ends where it starts is a full circle, its middle point lying opposite: radii 2
    // and 1 leave 4 pi - pi.
    const Geometry ring = FromWkt("CURVEPOLYGON (CIRCULARSTRING (-2 0, 2 0, -2 0), CIRCULARSTRING (-1 0, 1 0, -1 0))");
    EXPECT_NEAR(ring.Area(), 3 * pi, 1e-12);
    EXPECT_EQ(ring.PartCount(), 1);
    EXPECT_FALSE(CircularArc::Through({0, 0}, {1, 1}, {2, 2}));
}

TEST(Geometry, ReversesAndSeparatesPathsWithTheirCurvesAndMeasures) {
    Geometry lines =
        FromWkt("MULTICURVE M ((8 8 0, 9 9 1), COMPOUNDCURVE ((-1 0 1, 0 0 2), CIRCULARSTRING (0 0 2, 1 1 3, 2 0 4)))");
    lines.ReversePath(1);
    EXPECT_EQ(ToWkt(lines.Parts()[1], 9), "COMPOUNDCURVE M (CIRCULARSTRING M (2 0 4, 1 1 3, 0 0 2), (0 0 2, -1 0 1))");
}

TEST(Densify, DividesSegmentsEvenlyAndInterpolates) {
    // The first segment is 4 long, and 4 / 1.2 = 3.33 rounds up to 4 pieces of length 1, z falling
    // by 2 with each.
    EXPECT_EQ(ToWkt(Densify(FromWkt("LINESTRING Z (4 0 8, 0 0 0, 0 1 0)"), {.length = 1.2})),
              "LINESTRING Z (4 0 8, 3 0 6, 2 0 4, 1 0 2, 0 0 0, 0 1 0)");
    EXPECT_EQ(Densify(FromWkt("CIRCULARSTRING (0 0, 1 1, 2 0)"), {.angle = pi / 18}).VertexCount(), 19);
    EXPECT_THROW(Densify(FromWkt("LINESTRING (0 0, 1 0)"), {.length = 1e-12}), Error);
}

TEST(Densify, FollowsAnArcWithinTheDeviationAndAlikeInBothDirections) {
    const Geometry chords = Linearize(FromWkt("CIRCULARSTRING (100 0, 60 80, -100 0)"), 0.01);
    // The arc has radius 100 about the origin, and a chord strays farthest at its middle. Keeping
    // within 0.01 takes at least 112 equal chords, which stray 0.0098; the lower bound below
    // catches needlessly fine division.
    const double deviation = 100 - Distance({}, Segment::Of(chords, 3).At(0.5).XY());
    EXPECT_LE(deviation, 0.01);
    EXPECT_GT(deviation, 0.009);

    Geometry back = Linearize(FromWkt("CIRCULARSTRING (-100 0, 60 80, 100 0)"), 0.01);
    back.ReversePath(0);
    EXPECT_EQ(back, chords);
}

TEST(Multipatch, TrianglesOfAStripAllFaceOneWay) {
    Geometry strip(GeometryType::Multipatch);
    strip.BeginPatch(PatchKind::TriangleStrip);
    for (WKSPoint point : {WKSPoint{0, 0}, {0, 1}, {1, 0}, {1, 1}})
        strip.AddPoint(point);
    // Taken in strip order, (0,0) (0,1) (1,0) turns clockwise but (0,1) (1,0) (1,1)
    // counterclockwise, so the second triangle needs two points swapped to face like the first.
    const std::vector<Geometry> faces = Faces(strip);
    ASSERT_EQ(faces.size(), 2);
    EXPECT_EQ(faces[0].Area() + faces[1].Area(), 1);
}

}  // namespace
}  // namespace kessaline
