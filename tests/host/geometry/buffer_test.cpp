/*
 * Checks planar and geodesic buffers against results found in other ways: areas worked out by
 * hand, distances measured from random points, and unions of simpler buffers. Where random lines
 * from WanderingLine go through BufferShape, the outcome is tested for validity before areas or
 * point tests are relied on, since these mean little on an invalid polygon. FlatEndedPieces is a
 * second, slower construction with which flat ended buffers are compared. The geodesic tests take
 * shapes in longitude and latitude but distances in metres, and also look at the antimeridian and
 * the poles.
 */
#include <numbers>

#include <gtest/gtest.h>

#include "host/geometry/buffer/geodesic_buffer.h"
#include "host/geometry/predicates.h"
#include "host/geometry/proximity/distance.h"
#include "host/geometry/set_operators.h"
#include "host/geometry/shape_check.h"
#include "host/geometry/wkt.h"
#include "platform/random.h"

namespace kessaline {
namespace {

constexpr double c_pi = std::numbers::pi;
// Flat caps keep the rounded ends out of one-sided areas: the left of the corner at distance 1 is
// 19 with this style, but 19 + pi / 2 with the default cap.
constexpr BufferStyle c_left{.side = Side::Left, .cap = BufferCap::Flat};
constexpr BufferStyle c_right{.side = Side::Right, .cap = BufferCap::Flat};

// A point on the border counts as covered, because anything but Outside is accepted.
bool Covers(const Geometry& polygon, WKSPoint point) {
    return LocateInPolygon(polygon, point) != Location::Outside;
}

/// With `onGrid`, offsets often touch and run together, which only the general way can sort out.
Geometry WanderingLine(RandomGenerator& random, bool onGrid) {
    // Starting this far from the origin makes steps of at most 3 per axis small beside the
    // coordinates, so that rounding errors show which would stay hidden near zero.
    std::vector<WKSPoint> points{{500'000, 4'000'000}};
    for (int i = 0; i < 12; ++i) {
        const WKSPoint step{random.Uniform(-3, 3), random.Uniform(-3, 3)};
        // On the grid both rounded steps may be zero, which repeats the last vertex, so users of
        // the line must cope with segments of no length.
        points.push_back(points.back() + (onGrid ? WKSPoint{std::round(step.x), std::round(step.y)} : step));
    }
    return Geometry::Line(points);
}

TEST(BufferShape, GivesEachStyleItsArea) {
    const char* corner = "LINESTRING (0 0, 10 0, 10 10)";
    const char* square = "POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0))";
    const char* triangle = "LINESTRING (0 0, 40 0, 0 30, 0 0)";
    // The triangle's sides are 40, 50 and 30 and its inner circle has radius 10. It runs
    // anticlockwise, so its left is the inside: distance 2 leaves a hole scaled by 0.8, and 600 *
    // 0.36 = 216 is covered. The self-crossing polygon in the last row has two lobes of 25 that
    // must add up, not cancel.
    const struct {
        const char* shape;
        double distance;
        BufferStyle style;
        double area;
    } cases[] = {
        {"POINT (5 5)", 2, {}, 4 * c_pi},
        {"LINESTRING (5 5, 5 5)", 2, {}, 4 * c_pi},
        {"MULTIPOINT (0 0, 1 0)", 1, {.cap = BufferCap::Square}, 6},
        {corner, 1, {}, 39 + 1.25 * c_pi},
        {corner, 1, {.cap = BufferCap::Flat, .join = BufferJoin::Miter}, 40},
        {corner, 1, {.cap = BufferCap::Square, .join = BufferJoin::Bevel}, 43.5},
        {corner, 1, {.cap = BufferCap::Flat, .join = BufferJoin::Miter, .miterLimit = 0}, 39.5},
        {corner, 1, {.cap = BufferCap::Flat, .join = BufferJoin::Miter, .miterLimit = 1.1}, 39.9013},
        // Segments far shorter than the distance, with a path beside them.
        {"MULTILINESTRING ((0 0, 28 22, 610 14), (1e5 0, 1e5 100))", 5000, {.cap = BufferCap::Flat}, 15'634'686},
        {corner, 1, c_left, 19},
        {corner, 1, c_right, 20 + c_pi / 4},
        {corner, 1, {.side = Side::Left}, 19 + c_pi / 2},
        {triangle, 2, c_left, 600 * (1 - 0.8 * 0.8)},
        {triangle, 2, {.side = Side::Right}, 240 + 4 * c_pi},
        // Wider than the triangle: the triangle, a band along its sides, and a bevel at each corner.
        {triangle, 20, {.cap = BufferCap::Flat, .join = BufferJoin::Bevel}, 600 + 2400 + 200 + 120 + 160},
        {corner, -1, {}, 0},
        {square, 1, {}, 140 + c_pi},
        {square, 0, {}, 100},
        {square, -1, {}, 64},
        {square, -6, {}, 0},
        {square, 1, {.outsideOnly = true}, 40 + c_pi},
        {square, -1, {.outsideOnly = true}, 36},
        {"POLYGON ((0 0, 10 10, 10 0, 0 10, 0 0))", 1e-6, {}, 50},
    };
    // The tolerance is a thousandth of the expected area, so an expected 0 must be met exactly, as
    // for the square shrunk by 6 when its half width is 5.
    for (const auto& [shape, distance, style, area] : cases)
        EXPECT_NEAR(BufferShape(FromWkt(shape), distance, style).Area(), area, area / 1000) << shape << " " << area;
}

TEST(BufferShape, CoversWhatIsNearAndNothingElse) {
    RandomGenerator random(1);
    for (int round = 0; round < 400; ++round) {
        // As 4 and 5 share no factor, polygons and closed lines turn up both on and off the grid.
        Geometry shape = WanderingLine(random, round % 4 == 0);
        if (round % 5 == 0)
            shape = Geometry::Polygon(shape.XY().first(6));
        if (round % 5 == 1)
            shape.AddPoint(shape.XY().front());
        // On the grid the distance is whole too, so the offsets of parallel segments 2 apart fall
        // on the same line.
        const double distance = round % 4 == 0 ? 1 : random.Uniform(0.1, 4);
        const Geometry buffer = BufferShape(shape, distance);
        ASSERT_FALSE(CheckShape(buffer, SpatialReference())) << ToWkt(shape);
        const WKSEnvelope around = shape.Envelope().Expanded(distance);
        // Rounds divisible by 20, which are polygons on the grid, get the validity check alone.
        for (int probe = 0; probe < 40 && round % 20 != 0; ++probe) {
            const WKSPoint point{random.Uniform(around.xMin, around.xMax), random.Uniform(around.yMin, around.yMax)};
            // A ratio below 1 means the point is nearer than the distance and must be covered.
            // Points within 1% of the border are let through, since arcs drawn with straight
            // segments can't be exact there.
            const double ratio = Ruler::Planar().Between(Geometry::Point(point), shape)->distance / distance;
            ASSERT_TRUE(std::abs(ratio - 1) < 0.01 || Covers(buffer, point) == (ratio < 1)) << ToWkt(shape);
        }
    }
}

/// What a path with flat ends covers, piece by piece: each segment's rectangle, and the join at each inner corner as
/// the buffer of a short path round it, whose own offset is too simple to go wrong.
Geometry FlatEndedPieces(const Geometry& line, double distance) {
    std::vector<WKSPoint> points;
    // A repeated vertex would give a segment without direction, and so neither a rectangle nor a
    // proper corner.
    for (const WKSPoint point : line.XY())
        if (points.empty() || point != points.back())
            points.push_back(point);
    Geometry pieces(GeometryType::Polygon);
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        pieces = Union(
            pieces, BufferShape(Geometry::Line(std::span(points).subspan(i, 2)), distance, {.cap = BufferCap::Flat}));
        if (i > 0) {
            // The path runs from the middle of one segment over the vertex to the middle of the
            // next: for (0 0, 10 0, 10 10) it is (5 0, 10 0, 10 5). Its straight parts lie within
            // rectangles already added or added in the next round, so the join is what it
            // contributes.
            const std::array corner{(points[i - 1] + points[i]) * 0.5, points[i], (points[i] + points[i + 1]) * 0.5};
            pieces = Union(pieces, BufferShape(Geometry::Line(corner), distance, {.cap = BufferCap::Flat}));
        }
    }
    return pieces;
}

TEST(BufferShape, FlatEndsCoverWhatTheSegmentsAndJoinsReachAndNothingElse) {
    // Far wider than the segments are long: the offsets tangle, and on a grid they touch. The first is a boundary of
    // Norway's counties (fylk-val) at 20 km, where a vertex lies on the line of another corner's offset.
    std::vector<std::pair<Geometry, double>> cases{
        {FromWkt("LINESTRING (169931.859375 6965198, 172931.859375 6963598, 178831.84375 6961198, 186831.828125 "
                 "6958198, 188931.8125 6955698, 191531.8125 6954798, 194031.8125 6952198, 196631.796875 6948798, "
                 "197831.796875 6949198, 197831.796875 6950498, 199431.796875 6951298, 203431.78125 6951598, "
                 "207131.78125 6951398, 209731.765625 6950498, 212231.765625 6950898, 214631.75 6953198, "
                 "216112.953125 6954031)"),
         20'000}};
    RandomGenerator random(3);
    // Steps are at most 3 per axis, so even the least distance, 5, exceeds the longest segment,
    // about 4.24.
    for (int round = 0; round < 60; ++round)
        cases.emplace_back(WanderingLine(random, round % 2 == 0), random.Uniform(5, 200));
    for (const auto& [line, distance] : cases) {
        const Geometry buffer = BufferShape(line, distance, {.cap = BufferCap::Flat});
        ASSERT_FALSE(CheckShape(buffer, SpatialReference())) << ToWkt(line) << " " << distance;
        // The buffer is held between two piecewise shapes, one 0.1% narrower and one 0.1% wider.
        // At 20 km that leaves 20 m on either side for the way arcs are approximated.
        const Geometry near = FlatEndedPieces(line, distance * 0.999), reach = FlatEndedPieces(line, distance * 1.001);
        // The first difference finds gaps in the buffer, the second finds parts that stick out. A
        // millionth of the area is allowed for slivers.
        EXPECT_LT(Difference(near, buffer).Area(), near.Area() * 1e-6) << ToWkt(line) << " " << distance;
        EXPECT_LT(Difference(buffer, reach).Area(), near.Area() * 1e-6) << ToWkt(line) << " " << distance;
    }
}

TEST(BufferShape, MiterAndBevelJoinsOfANarrowRingHoldWhatTheyShould) {
    // A ring far narrower than the distance: its inner offset runs the other way.
    const Geometry ring = FromWkt("LINESTRING (0 0, 28 22, 610 14, 0 0)");
    // The default style has round joins, which lie between the two others: a bevel cuts inside the
    // arc and a miter reaches beyond it. Hence bevel must lie within round and round within miter,
    // give or take one square unit out of millions.
    const Geometry round = BufferShape(ring, 5000);
    const Geometry miter = BufferShape(ring, 5000, {.join = BufferJoin::Miter});
    const Geometry bevel = BufferShape(ring, 5000, {.join = BufferJoin::Bevel});
    EXPECT_LT(Difference(round, miter).Area(), 1);
    EXPECT_LT(Difference(bevel, round).Area(), 1);
    // The bevels cut off no more than the triangles between the offsets' ends.
    EXPECT_GT(bevel.Area(), 2 * 5000 * 610);
    // The first point lies inside the ring, the others about 4000 to either side of it. A false
    // hole in the middle or a lost side would leave one of them out.
    for (const Geometry* buffer : {&miter, &bevel})
        EXPECT_TRUE(Covers(*buffer, {300, 10}) && Covers(*buffer, {300, 4000}) && Covers(*buffer, {300, -4000}));
}

TEST(BufferShape, TheTwoSidesMakeUpTheWhole) {
    RandomGenerator random(2);
    for (int round = 0; round < 100; ++round) {
        const Geometry line = WanderingLine(random, round % 4 == 0);
        const double distance = random.Uniform(0.1, 2);
        const Geometry left = BufferShape(line, distance, {.side = Side::Left});
        const Geometry right = BufferShape(line, distance, {.side = Side::Right});
        ASSERT_FALSE(CheckShape(left, SpatialReference()) || CheckShape(right, SpatialReference())) << ToWkt(line);
        const double whole = BufferShape(line, distance).Area();
        // The sides are united before measuring because they can overlap, for example where the
        // line crosses itself, and adding their areas would count that twice.
        EXPECT_NEAR(Union(left, right).Area(), whole, whole / 200) << ToWkt(line);
    }
}

TEST(GeodesicBuffer, KeepsItsDistanceEverywhereOnTheEarth) {
    const SpatialReference reference = SpatialReference::FromEpsg(4326);
    const Ruler ruler = Ruler::Geodesic(reference);
    // The expected parts follow from the antimeridian: 179.9 is about 11 km from it at latitude
    // 17, so a 50 km disc is cut in two. Discs that hold or touch a pole stay in one part.
    const struct {
        const char* shape;
        double meters;
        size_t parts;
    } cases[] = {
        {"POINT (179.9 -17)", 50'000, 2},
        {"POINT (20 89.9)", 50'000, 1},
        {"POINT (0 -90)", 1000, 1},
        {"POINT (10 30)", 8'000'000, 1},
        {"MULTIPOINT (0 0, 90 45)", 1000, 2},
        {"LINESTRING (160 60, 179.9 70, 170 75)", 30'000, 2},
        {"POLYGON ((0 40, 0 50, 10 50, 10 40, 0 40))", 20'000, 1},
    };
    for (const auto& [text, meters, parts] : cases) {
        SCOPED_TRACE(text);
        const Geometry buffer = GeodesicBuffer(reference).Around(FromWkt(text), meters);
        EXPECT_FALSE(CheckShape(buffer, SpatialReference()));
        EXPECT_EQ(buffer.PartCount(), parts);
        EXPECT_TRUE(Covers(buffer, FromWkt(text).XY().front()));
        // The distance is measured to the densified shape, so that long edges are followed along
        // the same curve as in the buffer. It is prepared once because each border vertex is
        // measured against it.
        const Ruler::Shape shape = ruler.Prepare(DensifyForGeodesy(FromWkt(text), reference));
        for (WKSPoint place : buffer.XY()) {
            // Vertices on the antimeridian or at a pole may be there just because the polygon is
            // cut at the edge of the map, so they need not lie at the buffer's distance.
            if (std::abs(place.x) < 180 && std::abs(place.y) < 90) {
                ASSERT_NEAR(ruler.Between(ruler.Prepare(Geometry::Point(place)), shape)->distance, meters,
                            meters / 1000);
            }
        }
    }
}

TEST(GeodesicBuffer, GivesEachStyleItsArea) {
    const SpatialReference reference = SpatialReference::FromEpsg(4326);
    const GeodeticFrame frame(reference);
    const GeodesicBuffer buffer(reference);
    const Geometry line = FromWkt("LINESTRING (0 0, 10 0)");
    const Geometry box = DensifyForGeodesy(Geometry::Rectangle({0, 0, 3, 3}), reference);
    // These are the pieces the expected areas are built from: the length of the line or of the
    // box's border times 10 km, and a full disc of that radius. The four rounded corners of the
    // box together make one disc.
    const double strip = frame.Length(line) * 1e4, disc = c_pi * 1e8, band = frame.Length(box) * 1e4;
    EXPECT_NEAR(frame.Area(buffer.Around(line, 1e4, {.cap = BufferCap::Flat})), 2 * strip, strip / 1000);
    EXPECT_NEAR(frame.Area(buffer.Around(line, 1e4, {.side = Side::Left})), strip + disc / 2, strip / 1000);
    // The line runs east along the equator, so its right side is the south and nothing may reach
    // above latitude 0.
    EXPECT_LT(buffer.Around(line, 1e4, c_right).Envelope().yMax, 1e-9);
    EXPECT_EQ(buffer.Around(line, 1e4, c_right).PathCount(), 1u);
    EXPECT_NEAR(frame.Area(buffer.Around(box, 1e4, {.outsideOnly = true})), band + disc, band / 1000);
    // Taking the whole band off counts the square of 10 km at each corner twice, so four times 1e8
    // is added back.
    EXPECT_NEAR(frame.Area(buffer.Around(box, -1e4)), frame.Area(box) - band + 4e8, band / 1000);

    // The sides at longitude 180 and latitude -90 are edges of the map, not borders on the ground,
    // and must not be moved inwards. The true border at -80 moves by 100 km, about 0.9 degrees,
    // which puts -80.5 outside.
    const Geometry cap = buffer.Around(Geometry::Rectangle({-180, -90, 180, -80}), -1e5);
    EXPECT_TRUE(Covers(cap, {179.99, -85}) && Covers(cap, {0, -89.99}) && !Covers(cap, {0, -80.5}));

    // 15,000 km is about 134.7 degrees along the equator, so the buffer exceeds a hemisphere and
    // its border surrounds what is left out, between the points at 134 and 135.5.
    const Geometry mostOfTheEarth = buffer.Around(FromWkt("POINT (0 0)"), 15e6);
    EXPECT_TRUE(Covers(mostOfTheEarth, {134, 0}) && Covers(mostOfTheEarth, {179, 80}));
    EXPECT_FALSE(Covers(mostOfTheEarth, {135.5, 0}));
}

}  // namespace
}  // namespace kessaline
