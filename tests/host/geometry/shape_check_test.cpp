/*
 * Exercises CheckShape, which names one problem of a shape or none, and RepairShape, which mends
 * the shape in place. Most tests check, repair and check again, so a repair has to leave nothing
 * that the check would still report. Sound shapes must come through with their text unchanged.
 * RingsAreSimple is compared with the validity test of GEOS on thousands of random polygons. Both
 * random tests use fixed seeds and print the shape that fails.
 */
#include "host/geometry/shape_check.h"

#include <gtest/gtest.h>

#include "host/geometry/geos/bridge.h"
#include "host/geometry/wkt.h"
#include "platform/random.h"

namespace kessaline {
namespace {

using enum GeometryProblem;

/// A polygon with exactly the paths of a line, which no reader has closed or turned.
Geometry Rings(StringView lines) {
    const Geometry paths = FromWkt(lines);
    Geometry polygon = paths.EmptyLike(GeometryType::Polygon);
    polygon.Append(paths);
    return polygon;
}

// The shape is taken by value, so the NaN goes into a copy that is handed back.
Geometry WithGapAt(size_t vertex, Geometry shape) {
    shape.XY()[vertex].x = c_nan;
    return shape;
}

TEST(ShapeCheck, FindsAndMendsEachProblem) {
    // Outer rings end up clockwise, with their holes after them and the other way round. A missing
    // height is interpolated by distance: at x = 2 between height 2 at x = 1 and height 6 at x = 5
    // it becomes 3. At the end of a part the nearest known height is taken, and a part without
    // heights gets 0. A gap splits a line in two but is dropped from a ring, whose closing vertex
    // takes the height of the first yet keeps its own measure.
    const struct {
        Geometry shape;
        GeometryProblem problem;
        StringView repaired;
    } cases[] = {
        {Rings("LINESTRING (0 0, 4 0, 0 4, 0 0)"), IncorrectRingOrdering, "POLYGON ((0 0, 0 4, 4 0, 0 0))"},
        {Rings("MULTILINESTRING ((1 1, 2 1, 1 2, 1 1), (0 0, 0 9, 9 0, 0 0))"), IncorrectRingOrdering,
         "POLYGON ((0 0, 0 9, 9 0, 0 0), (1 1, 2 1, 1 2, 1 1))"},
        {FromWkt("CIRCULARSTRING (0 0, 5 0, 2 0)"), IncorrectSegmentOrientation, "LINESTRING (0 0, 2 0)"},
        {FromWkt("LINESTRING (0 0, 0 0, 4.99999 0, 5 0)"), ShortSegments, "LINESTRING (0 0, 5 0)"},
        {FromWkt("LINESTRING (1 1, 1 1)"), ShortSegments, "LINESTRING EMPTY"},
        {Rings("LINESTRING (0 0, 5 0, 0 0)"), SelfIntersections, "POLYGON EMPTY"},
        // Short segments too, but a ring without area is the worse.
        {Rings("LINESTRING (7 -2, 7 -2, 3 -2, 7 -2)"), SelfIntersections, "POLYGON EMPTY"},
        {Rings("CIRCULARSTRING (0 0, 1 1, 2 0)"), UnclosedRings,
         "CURVEPOLYGON (COMPOUNDCURVE (CIRCULARSTRING (0 0, 1 1, 2 0), (2 0, 0 0)))"},
        {FromWkt("MULTILINESTRING ((7 7), (0 0, 1 1))"), EmptyParts, "LINESTRING (0 0, 1 1)"},
        {Rings("LINESTRING ZM (0 0 1 0, 0 4 2 4, 4 0 3 9, 0 0 4 13)"), MismatchedAttributes,
         "POLYGON ZM ((0 0 1 0, 0 4 2 4, 4 0 3 9, 0 0 1 13))"},
        {WithGapAt(2, FromWkt("LINESTRING (0 0, 1 0, 2 0, 3 0, 4 0)")), DiscontinuousParts,
         "MULTILINESTRING ((0 0, 1 0), (3 0, 4 0))"},
        {Rings("LINESTRING (0 0, 0 4, -1e160 1e160, 4 0, 0 0)"), DiscontinuousParts, "POLYGON ((0 0, 0 4, 4 0, 0 0))"},
        {FromWkt("MULTILINESTRING Z ((0 0 NaN, 1 0 2, 2 0 NaN, 5 0 6), (7 7 NaN, 8 8 NaN))"), EmptyZValues,
         "MULTILINESTRING Z ((0 0 2, 1 0 2, 2 0 3, 5 0 6), (7 7 0, 8 8 0))"},
        {FromWkt("MULTIPOINT (1 1, 2 2, 1 1.00001)"), DuplicateVertex, "MULTIPOINT ((1 1), (2 2))"},
    };
    // The reference affects what counts as short: a segment of 0.00001 is a problem here, while
    // the test of sound shapes accepts that length with an empty reference.
    const SpatialReference meters = SpatialReference::FromEpsg(32633);
    // The row is copied, because the table is const and RepairShape changes the shape.
    for (auto [shape, problem, repaired] : cases) {
        EXPECT_EQ(CheckShape(shape, meters), problem) << repaired;
        RepairShape(shape, meters);
        EXPECT_EQ(ToWkt(shape), repaired);
        EXPECT_EQ(CheckShape(shape, meters), std::nullopt) << repaired;
    }
}

TEST(ShapeCheck, LeavesSoundShapesAlone) {
    // The first line has no length in plan but rises by 5, so it is not short. Lines may cross
    // themselves, a circle may consist of three vertices, and a hole may touch its outer ring at
    // one point.
    for (StringView text : {"LINESTRING Z (0 0 0, 0 0 5)", "LINESTRING (0 0, 4 4, 4 0, 0 4)", "POLYGON EMPTY",
                            "LINESTRING (0 0, 1e-05 0)", "CURVEPOLYGON (CIRCULARSTRING (0 0, 2 0, 0 0))",
                            "POLYGON ((0 0, 0 9, 9 0, 0 0), (0 0, 2 1, 1 2, 0 0))"}) {
        Geometry shape = FromWkt(text);
        EXPECT_EQ(CheckShape(shape, {}), std::nullopt) << text;
        RepairShape(shape, {});
        EXPECT_EQ(ToWkt(shape), text);
    }
}

TEST(ShapeCheck, KeepsBothHalvesOfABowTieWithTheirHeights) {
    // Height is twice x at each corner, so the vertex added where the outline crosses itself, at
    // (2, 2), must get height 4. Both triangles have an area of 4.
    Geometry shape = Rings("LINESTRING Z (0 0 0, 4 4 8, 4 0 8, 0 4 0, 0 0 0)");
    EXPECT_EQ(CheckShape(shape, {}), SelfIntersections);
    RepairShape(shape, {});
    EXPECT_EQ(shape.PartCount(), 2);
    EXPECT_EQ(shape.Area(), 8);
    for (size_t i = 0; i < shape.VertexCount(); ++i)
        EXPECT_EQ(shape.Z()[i], 2 * shape.XY()[i].x);
}

TEST(ShapeCheck, ARingGivenTwiceIsOneRing) {
    const SpatialReference meters = SpatialReference::FromEpsg(3857);
    // Adding up the copies would give 86400 for the first shape and letting them cancel out would
    // give 0, but a repeated ring counts once. Likewise the hole of 100 is taken from 1600 once.
    const std::pair<StringView, double> cases[] = {
        {"MULTIPOLYGON (((60 300, 320 220, 260 60, 60 100, 60 300)), ((60 300, 320 220, 260 60, 60 100, 60 300)))",
         43200},
        // From another vertex and the other way round, three times.
        {"MULTIPOLYGON (((60 300, 320 220, 260 60, 60 100, 60 300)), ((260 60, 320 220, 60 300, 60 100, 260 60)), "
         "((60 100, 60 300, 320 220, 260 60, 60 100)))",
         43200},
        {"POLYGON ((0 0, 0 40, 40 40, 40 0, 0 0), (10 10, 20 10, 20 20, 10 20, 10 10), "
         "(10 10, 20 10, 20 20, 10 20, 10 10))",
         1500},
    };
    for (const auto& [wkt, area] : cases) {
        Geometry shape = FromWkt(wkt);
        EXPECT_EQ(AreaAsRead(shape), area) << wkt;
        EXPECT_EQ(CheckShape(shape, meters), SelfIntersections) << wkt;
        RepairShape(shape, meters);
        EXPECT_EQ(shape.Area(), area) << wkt;
        EXPECT_EQ(CheckShape(shape, meters), std::nullopt) << wkt;
    }
}

TEST(ShapeCheck, ARepairedScribblePassesTheCheck) {
    const SpatialReference meters = SpatialReference::FromEpsg(32633);
    RandomGenerator random(3);
    for (int trial = 0; trial < 200; ++trial) {
        Geometry shape(GeometryType::Polygon);
        for (int i = 0; i < 18; ++i) {
            if (i % 6 == 0)
                shape.BeginPath();
            shape.AddPoint({double(random.Integer(0, 6)), double(random.Integer(0, 6))});
        }
        // The text is taken before the repair, since afterwards the shape that led to a failure is
        // gone.
        const String before = ToWkt(shape);
        RepairShape(shape, meters);
        EXPECT_EQ(CheckShape(shape, meters), std::nullopt) << before;
    }
}

TEST(ShapeCheck, RingsAreSimpleExactlyWhereTheShapeLibrarySaysSo) {
    // Rings of a few corners, apart, nested, touching and crossing, on a coarse grid and off it, either way round,
    // some with spikes; and lone rings of up to 40 corners at uneven distances, on either side of the number that is
    // tested without a sweep, some with two corners swapped.
    RandomGenerator random(11);
    int simple = 0;
    for (int trial = 0; trial < 6000; ++trial) {
        // Trials alternate between corners rounded to whole numbers and free ones, and the last
        // 2000 have a single ring.
        const bool onGrid = trial % 2 == 0, alone = trial >= 4000;
        Geometry shape(GeometryType::Polygon);
        for (int64_t ring = alone ? 1 : random.Integer(1, 4); ring > 0; --ring) {
            const WKSPoint center{random.Uniform(0, 8), random.Uniform(0, 8)};
            const double radius = random.Uniform(0.5, 5), turn = random.Uniform(0, 6.3);
            const int64_t corners = alone ? random.Integer(3, 40) : random.Integer(3, 7);
            const double way = random.Integer(0, 1) == 0 ? 1 : -1;
            std::vector<WKSPoint> points;
            for (int64_t corner = 0; corner < corners; ++corner) {
                const double angle = turn + way * 2 * std::numbers::pi * double(corner) / double(corners);
                const double distance = alone ? radius * random.Uniform(0.3, 1) : radius;
                WKSPoint point = center + WKSPoint{distance * std::cos(angle), distance * std::sin(angle)};
                if (onGrid)
                    point = {std::round(point.x), std::round(point.y)};
                points.push_back(point);
            }
            // The swap comes before the ring is closed, so the closing point equals the first
            // corner even if that one was moved. Drawing the same corner twice changes nothing.
            if (alone && random.Integer(0, 3) == 0)
                std::swap(points[random.Integer(0, corners - 1)], points[random.Integer(0, corners - 1)]);
            points.push_back(points.front());
            shape.BeginPath();
            // The first and last points get no spike, so the ring still ends where it began.
            for (size_t corner = 0; corner < points.size(); ++corner) {
                shape.AddPoint(points[corner]);
                // Now and then a spike that runs back along the segment before.
                if (corner > 0 && corner + 1 < points.size() && random.Integer(0, alone ? 60 : 9) == 0)
                    shape.AddPoint(points[corner - 1]);
            }
        }
        // A ring without area is ruled out first, as RingsAreSimple must refuse it; GEOS is asked
        // only when no such ring was found.
        bool byLibrary = true;
        for (size_t ring = 0; ring < shape.PathCount(); ++ring)
            byLibrary = byLibrary && shape.RingArea(ring) != 0;
        byLibrary = byLibrary && geos::Answer(Geos().isValid(geos::Context(), geos::ToGeos(shape).get()));
        EXPECT_EQ(RingsAreSimple(shape), byLibrary) << ToWkt(shape);
        simple += byLibrary;
    }
    // Without enough simple shapes, an answer that is always false could pass.
    EXPECT_GT(simple, 1000);
}

}  // namespace
}  // namespace kessaline
