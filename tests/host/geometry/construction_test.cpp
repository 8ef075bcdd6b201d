/*
 * Tests constructions that derive new shapes or points from given ones: centroids, hulls,
 * enclosing circles, clipping, Voronoi cells and random points. Small cases have answers worked
 * out by hand, while random ones are compared with a plain exhaustive search or another operation.
 * GridPoints supplies much of the random input, because its small range of whole coordinates
 * brings on the repeats and alignments that upset such algorithms. Voronoi cells are judged by
 * what they must satisfy together, above all that their areas add up to the bounds.
 */
#include <numbers>

#include <gtest/gtest.h>

#include "host/geometry/centroid.h"
#include "host/geometry/clip.h"
#include "host/geometry/hull.h"
#include "host/geometry/predicates.h"
#include "host/geometry/random_points.h"
#include "host/geometry/set_operators.h"
#include "host/geometry/shape_check.h"
#include "host/geometry/voronoi.h"
#include "host/geometry/wkt.h"

namespace kessaline {
namespace {

/// Points of a small grid, among which many repeat, lie in line or lie on a circle.
std::vector<WKSPoint> GridPoints(RandomGenerator& random, size_t count, int size) {
    std::vector<WKSPoint> points(count);
    for (WKSPoint& point : points)
        point = {double(random.Integer(0, size)), double(random.Integer(0, size))};
    return points;
}

TEST(Centroid, WeighsAreaThenLengthThenPoints) {
    // In the first case a hole takes away the left half, so the centre moves to x = 3. The crossed
    // polygon's signed area is 0, so its lobes must be weighed without sign. The line's centre is
    // halfway along its length at 4, not the mean of its vertices, 2.75. Repeated points count
    // each time. The TIN's triangles stand upright and have no area in plan: weighed by their
    // areas in space, 4.5 and 9, they give y = 9 * 6 / 13.5 = 4.
    const std::pair<StringView, WKSPoint> cases[] = {
        {"POLYGON ((0 0, 0 4, 4 4, 4 0, 0 0), (0 0, 2 0, 2 4, 0 4, 0 0))", {3, 2}},
        {"POLYGON ((0 0, 4 4, 4 0, 0 4, 0 0))", {2, 2}},
        {"LINESTRING (0 0, 1 0, 2 0, 8 0)", {4, 0}},
        {"LINESTRING (3 3, 3 3)", {3, 3}},
        {"MULTIPOINT (0 0, 0 0, 3 6)", {1, 2}},
        {"TIN Z (((0 0 0, 3 0 0, 0 0 3, 0 0 0)), ((0 6 0, 3 6 0, 0 6 6, 0 6 0)))", {1, 4}},
    };
    for (const auto& [shape, center] : cases)
        EXPECT_LT(Distance(Centroid(FromWkt(shape)).XY(), center), 1e-12) << shape;
}

// In these shapes the centroid won't do as a label: it falls in the gap of the bracket, on the
// crossing of the two lobes and in the hole of the ring. The border isn't enough either, as the
// result must be Inside.
TEST(Centroid, ALabelPointIsInside) {
    for (StringView text :
         {"POLYGON ((0 0, 0 9, 9 9, 9 8, 1 8, 1 1, 9 1, 9 0, 0 0))", "POLYGON ((0 0, 4 4, 4 0, 0 4, 0 0))",
          "CURVEPOLYGON (CIRCULARSTRING (-2 0, 2 0, -2 0), CIRCULARSTRING (-1 0, 1 0, -1 0))"})
        EXPECT_EQ(LocateInPolygon(FromWkt(text), LabelPoint(FromWkt(text))), Location::Inside) << text;
}

TEST(Hull, HasTheLeastDimensionAndKeepsHeights) {
    // The point at (2 0) lies on a side and (1 1) inside, so both go, and the corners that stay
    // keep their own heights.
    EXPECT_EQ(ToWkt(ConvexHull(FromWkt("MULTIPOINT Z (0 0 1, 2 0 2, 4 0 3, 1 1 4, 0 4 5)"))),
              "POLYGON Z ((0 0 1, 0 4 5, 4 0 3, 0 0 1))");
    EXPECT_EQ(ToWkt(ConvexHull(FromWkt("MULTIPOINT (1 1, 3 3, 0 0)"))), "LINESTRING (0 0, 3 3)");
    EXPECT_EQ(ToWkt(ConvexHull(FromWkt("LINESTRING (1 1, 1 1)"))), "POINT (1 1)");
}

TEST(Hull, CalipersFindWhatTryingEveryEdgeFinds) {
    RandomGenerator random(1);
    for (int trial = 0; trial < 300; ++trial) {
        const Geometry hull = ConvexHull(Geometry::Line(GridPoints(random, 4 + trial % 20, 12)));
        // Points that all lie in line give a hull without area, for which width and rectangle
        // aren't compared.
        if (hull.Type() != GeometryType::Polygon)
            continue;
        // The last vertex repeats the first. Left in, it would give an edge of no length, and the
        // division below would fail.
        const auto corners = hull.XY().first(hull.VertexCount() - 1);
        double length = 0, width = c_infinity, area = c_infinity;
        for (size_t i = 0; i < corners.size(); ++i) {
            const WKSPoint along = (hull.XY()[i + 1] - corners[i]) * (1 / Distance(hull.XY()[i + 1], corners[i]));
            WKSEnvelope turned;
            for (WKSPoint corner : corners) {
                // Dot and Cross with the edge's unit vector turn the corners into a frame where
                // that edge is level, so a plain envelope is the rectangle resting on it. The
                // least width and the least rectangle both have a side along some hull edge, so
                // trying each edge finds them.
                turned.Include(WKSPoint{Dot(along, corner), Cross(along, corner)});
                length = std::max(length, Distance(corner, corners[i]));
            }
            width = std::min(width, turned.Height());
            area = std::min(area, turned.Width() * turned.Height());
        }
        EXPECT_EQ(Distance(HullLength(corners)[0], HullLength(corners)[1]), length);
        EXPECT_NEAR(HullWidth(corners), width, 1e-9);
        EXPECT_NEAR(Geometry::Polygon(HullRectangle(corners, Least::Area)).Area(), area, 1e-9);
    }
}

TEST(Hull, TheLeastCircleIsTheSameInEveryOrder) {
    // The points are listed by rising x because next_permutation reports an end when it wraps
    // round to sorted order, so starting there visits each order.
    std::vector<WKSPoint> points{{0, 7}, {2, 2}, {4, 18}, {15, 18}, {19, 0}};
    do
        ASSERT_NEAR(MinimumEnclosingCircle(points).radius, 11.716, 0.001);
    while (std::ranges::next_permutation(points).found);
    // The ends of the longest side fix the circle here. The one through all three points would
    // have radius 13, as the flat triangle's centre lies at (5, -12).
    EXPECT_EQ(MinimumEnclosingCircle(std::vector<WKSPoint>{{0, 0}, {10, 0}, {5, 1}}).radius, 5);
}

TEST(Clip, AgreesWithIntersectionAlsoWhereVerticesLieOnTheRectangle) {
    RandomGenerator random(2);
    for (int trial = 0; trial < 300; ++trial) {
        // Vertices on whole numbers often fall exactly on the rectangle's sides, which are whole
        // too. Nine random vertices mostly cross each other, so the ring is repaired before it is
        // used.
        Geometry polygon = Geometry::Polygon(GridPoints(random, 9, 8));
        RepairShape(polygon, {});
        const Geometry clipped = ClipToRectangle(polygon, {2, 1, 6, 5});
        EXPECT_NEAR(clipped.Area(), Intersect(polygon, Geometry::Rectangle({2, 1, 6, 5})).Area(), 1e-9)
            << ToWkt(polygon);
        EXPECT_EQ(CheckShape(clipped, {}), std::nullopt) << ToWkt(polygon);
    }
}

TEST(Voronoi, CellsHoldTheirSitesAndFillTheBounds) {
    RandomGenerator random(3);
    std::vector<WKSPoint> inLine, onCircle;
    for (int i = 0; i < 60; ++i) {
        inLine.push_back({i * 0.3, i * 0.1});
        onCircle.push_back({10 + 9 * std::cos(i * 0.1), 10 + 9 * std::sin(i * 0.1)});
    }
    // One site, sites in line and sites on one circle leave no unique triangulation to build on,
    // and 900 points on at most 441 grid places must repeat.
    for (const auto& sites :
         {std::vector<WKSPoint>{{5, 5}}, inLine, onCircle, GridPoints(random, 40, 20), GridPoints(random, 900, 20)}) {
        const VoronoiCells cells(sites, {-30, -30, 70, 70});
        double area = 0;
        for (size_t site = 0; site < sites.size(); ++site) {
            const Geometry cell = cells.CellOf(site);
            // Of several equal sites the first owns the cell, and the later ones must get one that
            // doesn't hold the site.
            const bool isRepeat = std::ranges::find(sites, sites[site]) != sites.begin() + site;
            EXPECT_EQ(LocateInPolygon(cell, sites[site]), isRepeat ? Location::Outside : Location::Inside);
            area += cell.Area();
        }
        // The bounds are 100 by 100. Overlapping cells would raise the sum above 10,000 and gaps
        // would lower it.
        EXPECT_NEAR(area, 10'000, 1e-7) << sites.size();
    }
}

TEST(Voronoi, SitesThatAreDegenerateButForRoundingGiveValidCells) {
    constexpr WKSPoint c_center{500'000, 5'000'000};
    constexpr int c_count = 2500;
    // Of the odd sites, which include one that isn't a number, just the centre lies within the
    // bounds, and the others are so far off that its cell must fill them.
    std::vector<WKSPoint> onCircle, onGrid, inLine, odd{{c_nan, 0}, {1e300, 0}, {0, 0}, {1e-300, 0}, c_center};
    for (int i = 0; i < c_count; ++i) {
        const double angle = 2 * std::numbers::pi * i / c_count;
        onCircle.push_back(c_center + WKSPoint{std::cos(angle), std::sin(angle)} * 900);
        // The steps (0.6, 0.8) and (-0.8, 0.6) are at right angles and of length 1, so this is a
        // turned square grid of 50 by 50 whose coordinates are rounded.
        onGrid.push_back(c_center + WKSPoint{0.6, 0.8} * (i % 50) + WKSPoint{-0.8, 0.6} * (i / 50));
        inLine.push_back(c_center + WKSPoint{0.3, 0.1} * i);
    }
    for (const auto& sites : {onCircle, onGrid, inLine, odd}) {
        const VoronoiCells cells(sites, EnvelopeOf(c_center).Expanded(1000));
        double area = 0;
        for (size_t site = 0; site < sites.size(); ++site) {
            const Geometry cell = cells.CellOf(site);
            // A site may have no cell, but a cell that exists must be a valid polygon.
            ASSERT_TRUE(cell.IsEmpty() || !CheckShape(cell, {})) << ToWkt(cell);
            area += cell.Area();
        }
        EXPECT_NEAR(area, 4e6, 1e-3);
    }
}

TEST(RandomPoints, FallEvenlyByAreaAndNeverInAHole) {
    // The first part covers 32 - 4 = 28 and the long sliver about 5, so 33,000 points mean 1000
    // for each unit of area. The tip above y = 4 is a triangle of area 8, hence 8000 points, and
    // the sliver gets 5000 although it is extremely thin.
    const Geometry polygon = FromWkt("MULTIPOLYGON (((0 0, 0 8, 8 0, 0 0), (1 1, 3 1, 3 3, 1 3, 1 1)), "
                                     "((10 0, 1e6 1e6, 1e6 999999.99999, 10 0)))");
    RandomPointSource source(polygon, 0, RandomGenerator(1));
    int inTip = 0, inSliver = 0;
    for (int i = 0; i < 33'000; ++i) {
        const WKSPoint point = source.Next().value();
        inTip += point.y > 4 && point.x < 9;
        inSliver += point.x > 9;
        ASSERT_TRUE(point.x > 9 || LocateInPolygon(polygon, point) == Location::Inside);
    }
    EXPECT_NEAR(inTip, 8000, 300);
    EXPECT_NEAR(inSliver, 5000, 300);
}

TEST(RandomPoints, KeepTheirDistanceAndEndWhenNoneFits) {
    RandomPointSource source(FromWkt("LINESTRING (-20 -3, 20 3)"), 2, RandomGenerator(1));
    std::vector<WKSPoint> points;
    while (const auto point = source.Next())
        points.push_back(*point);
    std::ranges::sort(points);
    // The line is about 40.4 long. Once no further point fits, gaps between neighbours are below 4
    // and those at the ends below 2, so n points span less than 4n and at least 11 are needed.
    EXPECT_GT(points.size(), 10);
    // Sorting puts the points in order along the line, so comparing neighbours covers the closest
    // pairs.
    for (size_t i = 1; i < points.size(); ++i)
        EXPECT_GE(Distance(points[i - 1], points[i]), 2);
    // A polygon without area has nowhere to put a point, so the source must end at once rather
    // than search on.
    EXPECT_FALSE(RandomPointSource(FromWkt("POLYGON ((0 0, 1 1, 0 0))"), 0, RandomGenerator(1)).Next());
}

}  // namespace
}  // namespace kessaline
