/*
 * Pins down the results of Intersect, Union and Difference by areas, lengths and exact WKT that
 * can be worked out by hand. Most cases cut against one shared square of 10 by 10, which is never
 * changed and so can be read from several threads.
 */
#include "host/geometry/set_operators.h"

#include <numbers>

#include <gtest/gtest.h>

#include "host/geometry/wkt.h"
#include "platform/parallel.h"

namespace kessaline {
namespace {

const Geometry c_square = Geometry::Rectangle({0, 0, 10, 10});

TEST(SetOperators, GiveTheDimensionThatIsAskedFor) {
    // The two share only the side x = 10 from y = 5 to 10: no area, but a length of 5 when lines
    // are asked for.
    const Geometry beside = Geometry::Rectangle({10, 5, 20, 20});
    EXPECT_EQ(ToWkt(Intersect(c_square, beside)), "POLYGON EMPTY");
    EXPECT_EQ(Intersect(c_square, beside, GeometryType::Polyline).Length(), 5);
    EXPECT_EQ(ToWkt(Intersect(c_square, FromWkt("MULTIPOINT (1 1, 11 1)"))), "MULTIPOINT ((1 1))");
    EXPECT_EQ(ToWkt(Union(FromWkt("POINT (1 1)"), FromWkt("POINT (1 1)"))), "MULTIPOINT ((1 1))");
    EXPECT_EQ(Union(c_square, beside).Area(), 250);
    EXPECT_EQ(Difference(c_square, Geometry::Rectangle({2, 2, 4, 4})).Area(), 96);
    EXPECT_EQ(Difference(c_square, Geometry()).Area(), 100);
}

TEST(SetOperators, TakeInvalidPolygonsAndFootprintsOnAnyThread) {
    // The outline crosses itself at (5, 5), and each of its two triangles has an area of 25.
    const Geometry bowTie = FromWkt("POLYGON ((0 0, 10 10, 10 0, 0 10, 0 0))");
    // Two faces cover the same ground of area 8 and one is upright, so the footprint takes 8 from
    // the square, not 16.
    const Geometry roof = FromWkt("TIN Z (((0 0 0, 4 0 0, 0 4 0, 0 0 0)), ((0 0 0, 4 0 0, 0 0 4, 0 0 0)), "
                                  "((0 0 4, 4 0 0, 0 4 0, 0 0 4)))");
    ParallelFor(64, [&](size_t) {
        EXPECT_EQ(Intersect(bowTie, c_square).Area(), 50);
        EXPECT_EQ(Difference(c_square, roof).Area(), 92);
    });
}

TEST(SetOperators, KeepDirectionHeightsAndMeasures) {
    EXPECT_EQ(ToWkt(Intersect(c_square, FromWkt("LINESTRING ZM (15 5 0 0, 5 5 10 100, 5 15 30 200)"))),
              "LINESTRING ZM (10 5 5 50, 5 5 10 100, 5 10 20 150)");
    constexpr StringView loop = "LINESTRING M (1 1 0, 1 5 4, 5 5 8, 1 1 14)";
    EXPECT_EQ(ToWkt(Intersect(FromWkt(loop), c_square)), loop);
    // The line passes (3, 3) twice, and each passage keeps its own measure, 2 and then 10.
    constexpr StringView crossing = "LINESTRING M (1 1 0, 5 5 4, 5 1 8, 1 5 12)";
    EXPECT_EQ(ToWkt(Intersect(FromWkt(crossing), c_square)),
              "LINESTRING M (1 1 0, 3 3 2, 5 5 4, 5 1 8, 3 3 10, 1 5 12)");

    // The square's corner (10, 10) lies inside the triangle and has no height of its own, so it
    // must take 7 from the triangle.
    const Geometry plateau = Difference(FromWkt("POLYGON Z ((5 5 7, 5 20 7, 20 5 7, 5 5 7))"), c_square);
    EXPECT_EQ(std::ranges::count(plateau.Z(), 7), plateau.VertexCount());
}

TEST(SetOperators, KeepArcs) {
    const Geometry disc = FromWkt("CURVEPOLYGON (CIRCULARSTRING (-3 0, 3 0, -3 0))");
    const Geometry quarter = Intersect(disc, c_square);
    // An arc broken into short segments would need far more vertices.
    EXPECT_LE(quarter.VertexCount(), 6);
    EXPECT_NEAR(quarter.Area(), 9 * std::numbers::pi / 4, 1e-5);
    EXPECT_NEAR(Difference(Geometry::Rectangle({-5, -5, 5, 5}), disc).Area(), 100 - 9 * std::numbers::pi, 1e-9);
}

}  // namespace
}  // namespace kessaline
