/*
 * Checks the geometric predicates and the ordering of rings against shapes whose answers can be
 * worked out by hand. Shapes are read from WKT, and one square with a triangular hole serves both
 * the rectangle test and the point test. Points are located by a single call and by a locator
 * built once for the polygon, and the two must agree.
 */
#include "host/geometry/predicates.h"

#include <gtest/gtest.h>

#include "host/geometry/densify.h"
#include "host/geometry/rings.h"
#include "host/geometry/wkt.h"

namespace kessaline {
namespace {

constexpr StringView c_frame = "POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0), (3 3, 7 3, 5 7, 3 3))";

TEST(Predicates, OrientationIsExactBesideALine) {
    const double step = std::nextafter(0.5, 1.0) - 0.5;
    // The step is 2^-53, the spacing of doubles just above 0.5, and the line is y = x. The
    // expected sign is that of j - i: i = 3, j = 4 lies one step above the line and gives 1, a
    // difference that a plainly rounded determinant can lose.
    for (int i = 0; i < 32; ++i) {
        for (int j = 0; j < 32; ++j)
            ASSERT_EQ(Orientation({0.5 + i * step, 0.5 + j * step}, {12, 12}, {24, 24}), (j > i) - (j < i));
    }
}

TEST(Predicates, AShapeMeetsARectangleOnlyWhereItReallyDoes) {
    const struct {
        StringView shape;
        WKSEnvelope window;
        bool meets;
    } cases[] = {
        {c_frame, {1, 1, 2, 2}, true},
        {c_frame, {4.5, 4, 5.5, 5}, false},
        {c_frame, {10, 4, 12, 5}, true},
        {"LINESTRING (0 0, 10 10)", {6, 0, 9, 5}, false},
        {"LINESTRING (0 10, 10 0)", {0, 0, 5, 5}, true},
        {"LINESTRING (0 10, 10 0)", {0, 0, 4.9, 5}, false},
        {"LINESTRING (0 0, 10 10)", {4, -c_infinity, 5, c_infinity}, true},
        {"CIRCULARSTRING (0 0, 5 5, 10 0)", {4, 4, 6, 6}, true},
        {"CIRCULARSTRING (0 0, 5 5, 10 0)", {4, -1, 6, 1}, false},
        {"MULTIPOINT (0 0, 10 10)", {1, 1, 9, 9}, false},
        {"TIN Z (((0 0 0, 9 0 0, 0 9 0, 0 0 0)), ((0 0 1, 9 0 1, 0 9 1, 0 0 1)))", {1, 1, 2, 2}, true},
        {"POLYGON EMPTY", {0, 0, 1, 1}, false},
    };
    // The second window lies wholly in the hole, which at y = 5 spans x from 4 to 6. A touch
    // counts: the window ending at (5, 5) meets the line x + y = 10, the one ending at (4.9, 5)
    // does not.
    for (const auto& [shape, window, meets] : cases)
        EXPECT_EQ(Intersects(FromWkt(shape), window), meets) << shape << " at x " << window.xMin;
}

TEST(Predicates, LocatesPointsLevelWithVerticesAndEdges) {
    const Geometry frame = Densify(FromWkt(c_frame), {.length = 0.3});
    const PointLocator locator(frame);
    using enum Location;
    const std::pair<WKSPoint, Location> cases[] = {{{1, 3}, Inside},  {{1, 7}, Inside},   {{5, 7}, Boundary},
                                                   {{5, 4}, Outside}, {{-1, 0}, Outside}, {{4.1, 3}, Boundary}};
    for (const auto& [point, location] : cases) {
        EXPECT_EQ(LocateInPolygon(frame, point), location) << point.x << " " << point.y;
        EXPECT_EQ(locator.Locate(point), location) << point.x << " " << point.y;
    }
}

TEST(Rings, AreOrderedAndTurnedByContainment) {
    Geometry polygon(GeometryType::Polygon);
    polygon.Append(FromWkt("MULTILINESTRING ((0 0, 2 8, 8 8, 8 2, 0 0), (20 0, 21 1, 20 1, 20 0), "
                           "(0 0, 0 9, 9 9, 9 0, 0 0), (4 4, 5 5, 4 5, 4 4))"));
    // The ring at (4 4) lies inside a hole, two rings deep, so it becomes an outer ring of its
    // own.
    EXPECT_TRUE(OrganizeRings(polygon));
    EXPECT_EQ(ToWkt(polygon),
              "MULTIPOLYGON (((20 0, 20 1, 21 1, 20 0)), ((0 0, 0 9, 9 9, 9 0, 0 0), (0 0, 8 2, 8 8, 2 8, 0 0)), "
              "((4 4, 4 5, 5 5, 4 4)))");
    EXPECT_FALSE(OrganizeRings(polygon));
}

}  // namespace
}  // namespace kessaline
