/*
 * Checks the geometric tests and the move rules that building simplification rests on. Buildings
 * loads WKT outlines into a GeometryCache and puts a BuildingSimplification over it, so a test can
 * move a vertex in the cache and ask the simplification again. Plain angle and distance checks use
 * Free segments that have no vertices in the cache. Tests of vertex moves call PrepareBuildings
 * first, since it separates shared corners and settles which vertices are fixed.
 */
#include "engines/generalization/building.h"

#include <gtest/gtest.h>

#include "host/geometry/wkt.h"

namespace kessaline {
namespace {

/// Buildings loaded into a cache, with the simplification over them at a tolerance of 2 and an XY tolerance of 0.001.
struct Buildings {
    // Object ids count from 1 while features are numbered from 0, so the first shape is feature 0
    // in the calls below. Loading is finished before the simplification is built over the cache.
    explicit Buildings(std::initializer_list<StringView> shapes) {
        cache.AddSourceClass("buildings", true);
        ObjectId oid = 0;
        for (const StringView shape : shapes)
            cache.AddFeature(0, ++oid, FromWkt(shape));
        cache.FinishLoading();
        simplification.emplace(cache, BuildingSettings{.tolerance = 2, .xyTolerance = 0.001});
    }

    // Finds a live vertex by exact coordinates and returns the lowest id if several lie there. A
    // point that is not found fails the test and gives -1, the same id that Free uses.
    ElementId Vertex(WKSPoint point) const {
        for (ElementId v = 0; v < static_cast<ElementId>(cache.Count(ElementKind::Vertex)); ++v) {
            if (cache.IsLive(ElementKind::Vertex, v) && cache.Point(v) == point)
                return v;
        }
        ADD_FAILURE() << point.x << " " << point.y;
        return -1;
    }
    BuildingSegment Segment(WKSPoint from, WKSPoint to) const { return {{from, Vertex(from)}, {to, Vertex(to)}}; }

    // Declared before the simplification that is built over it, so it is also destroyed after it.
    GeometryCache cache;
    std::optional<BuildingSimplification> simplification;
};

BuildingSegment Free(WKSPoint from, WKSPoint to) {
    return {{from, -1}, {to, -1}};
}

// The expected codes are 0 for the same direction, 1 for the opposite one, 2 for perpendicular and
// 3 for none of these or a segment that is too short. At 60 degrees with an allowance of 50 the
// answer is 2, because the segment is 30 degrees from perpendicular.
TEST(BuildingSegments, ClassifySegmentAngleByDirectionWithinTheAngle) {
    const Buildings buildings{};
    const BuildingSegment east = Free({0, 0}, {10, 0});
    const struct {
        BuildingSegment other;
        double degrees;
        int expected;
    } cases[] = {
        {Free({0, 0}, {0, 10}), 5, 2},                                    // at 90 degrees
        {Free({0, 0}, {-10, std::tan(2 * M_PI / 180) * 10}), 5, 1},       // at 178 degrees
        {Free({0, 0}, {std::cos(M_PI / 6), std::sin(M_PI / 6)}), 5, 3},   // at 30 degrees
        {Free({0, 0}, {std::cos(M_PI / 6), std::sin(M_PI / 6)}), 45, 0},  // within 45
        {Free({0, 0}, {0.001, 0}), 5, 0},                                 // exactly the XY tolerance long
        {Free({0, 0}, {0.0009, 0}), 5, 3},                                // shorter
        {Free({0, 0}, {std::cos(M_PI / 3), std::sin(M_PI / 3)}), 50, 2},  // perpendicular wins over 45 degrees
    };
    for (const auto& c : cases)
        EXPECT_EQ(buildings.simplification->ClassifySegmentAngle(east, c.other, c.degrees), c.expected)
            << c.other.to.point.x << " " << c.other.to.point.y << " " << c.degrees;
    // The collinearity bound is inclusive.
    EXPECT_TRUE(buildings.simplification->IsCollinearWith(east, Free({20, 0.5}, {30, 0.5}), 0.5));
    // One end at 0.6 is enough to fail, though the other still lies on the bound.
    EXPECT_FALSE(buildings.simplification->IsCollinearWith(east, Free({20, 0.5}, {30, 0.6}), 0.5));
}

TEST(BuildingSegments, CircleDeviationIsTheLargestOfFifteenSamples) {
    CircleFit circle;
    circle.centre = {0, 0};
    circle.radius = 10;
    // The chord's middle (5, 5) lies 7.071 from the centre, 2.929 short of the radius. That is the
    // largest gap along the chord, so a sample has to fall on the middle. A default circle gives
    // the largest double, which no real fit can exceed.
    EXPECT_NEAR(BuildingSimplification::CircleDeviation(circle, {10, 0}, {0, 10}), 10 * (1 - 1 / std::sqrt(2)), 1e-12);
    EXPECT_EQ(BuildingSimplification::CircleDeviation(CircleFit{}, {10, 0}, {0, 10}),
              std::numeric_limits<double>::max());
}

TEST(BuildingOrientation, MainDirectionGroupsWallsAtRightAnglesAndIsKept) {
    // An L whose long walls meet at 91 degrees, and one wall at 10 degrees to both.
    const double c = std::cos(M_PI / 180), s = std::sin(M_PI / 180);
    const String l =
        Format("POLYGON ((0 0, {} {}, {} {}, 30 20, 30 0, 0 0))", -20 * s, 20 * c, -20 * s + 9.848, 20 * c + 1.736);
    Buildings buildings{l};
    BuildingSimplification& b = *buildings.simplification;
    const WKSPoint main = b.MainDirection(0);
    // For a unit vector 0.9999 allows about 0.8 degrees off an axis. A result along the wall
    // tilted by 1 degree, with a cosine of 0.99985, would fail.
    EXPECT_GT(std::max(std::abs(main.x), std::abs(main.y)), 0.9999);
    EXPECT_TRUE(b.IsAlignedWithMainDirection(Free({0, 0}, {std::cos(0.35), std::sin(0.35)}), 0));   // 20 degrees
    EXPECT_FALSE(b.IsAlignedWithMainDirection(Free({0, 0}, {std::cos(0.52), std::sin(0.52)}), 0));  // 30 degrees
    // Moving a corner changes the walls, yet the direction found by the first call is returned
    // again.
    buildings.cache.SetPoint(buildings.Vertex({30, 20}), {40, 35});
    EXPECT_EQ(b.MainDirection(0), main);

    std::array<WKSPoint, 4> corners;
    Buildings rectangle{"POLYGON ((0 0, 0 10, 20 10, 20 0, 0 0))"};
    ASSERT_TRUE(rectangle.simplification->EnclosingRectangle(0, corners));
    // The product is the area, 20 * 10, only if the corners come in order round the rectangle;
    // otherwise one factor would be a diagonal.
    EXPECT_NEAR(Distance(corners[0], corners[1]) * Distance(corners[1], corners[2]), 200, 1e-9);
}

TEST(BuildingMoves, CanMoveVertexLetsNeighboursByTheFarEndsPassAndStopsOthers) {
    Buildings buildings{"POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0))", "POLYGON ((12 4, 12 6, 14 6, 14 4, 12 4))",
                        "POLYGON ((10 0, 10 -5, 15 -5, 15 0, 10 0))"};
    BuildingSimplification& b = *buildings.simplification;
    b.PrepareBuildings();
    const ElementId corner = buildings.Vertex({10, 10});
    // The triangle swept with the neighbour (10, 0) reaches x = 10.6 at y = 6, short of the wall
    // at x = 12. Moving to (16, 10) takes it to x = 13.6 there.
    EXPECT_TRUE(b.CanMoveVertex(corner, {11, 10}));
    // Its triangles would sweep over the second building's wall.
    EXPECT_FALSE(b.CanMoveVertex(corner, {16, 10}));
    // Shared only at the corner: the first building gets a vertex of its own there, and nothing is fixed.
    IdList at;
    buildings.cache.SelectInEnvelope(ElementKind::Vertex, EnvelopeOf(WKSPoint{10, 0}), at);
    EXPECT_EQ(at.size(), 2u);
    for (const ElementId v : at)
        EXPECT_FALSE(b.IsFixedVertex(v));

    // A vertex of three segments never moves.
    Buildings touching{"POLYGON ((0 0, 0 10, 5 10, 5 5, 0 10, 10 10, 10 0, 0 0))"};
    // The ring passes (0, 10) twice, so more than two segments meet at that vertex within one
    // building.
    touching.simplification->PrepareBuildings();
    EXPECT_TRUE(touching.simplification->IsFixedVertex(touching.Vertex({0, 10})));
    EXPECT_FALSE(touching.simplification->CanMoveVertex(touching.Vertex({0, 10}), {0, 9}));
}

TEST(BuildingMoves, IsSweepFreeReportsTheFirstSegmentNotOfTheChain) {
    Buildings buildings{"POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0))", "POLYGON ((20 0, 20 10, 30 10, 30 0, 20 0))"};
    BuildingSimplification& b = *buildings.simplification;
    const std::set<ElementId> chain{buildings.Vertex({10, 10}), buildings.Vertex({10, 0})};
    const WKSPoint three[] = {{10, 10}, {25, 5}, {10, 0}};
    // Three points pass even though their triangle reaches x = 25, beyond the second building's
    // wall at x = 20. The four-point sweeps below are tested against that wall: one stops at x =
    // 15, the other goes on to 25.
    EXPECT_TRUE(b.IsSweepFree(three, chain));
    const WKSPoint free[] = {{10, 10}, {10, 0}, {15, 0}, {15, 10}};
    EXPECT_TRUE(b.IsSweepFree(free, chain));
    const WKSPoint over[] = {{10, 10}, {10, 0}, {25, 0}, {25, 10}};
    ElementId conflict = -1;
    EXPECT_FALSE(b.IsSweepFree(over, chain, &conflict));
    const auto ends = buildings.cache.SegmentEnds(conflict);
    EXPECT_GE(buildings.cache.Point(ends[0]).x, 20);
}

TEST(BuildingMoves, NarrowsOppositeEdgeWhenAWallComesCloseToItsOpposite) {
    Buildings buildings{"POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0))"};
    BuildingSimplification& b = *buildings.simplification;
    // The top wall, which runs west in the ring, moved down to 0.8 from the bottom (0.4 of the tolerance).
    const BuildingSegment top =
        b.MakeRingSegment(0, *buildings.cache.SegmentBetween(buildings.Vertex({0, 10}), buildings.Vertex({10, 10})), 1);
    // The ids in top stay valid while the cache moves the vertices, but its own points keep y =
    // 10. The check therefore has to take the new position from the cache.
    buildings.cache.SetPoint(top.from.id, {top.from.point.x, 0.8});
    buildings.cache.SetPoint(top.to.id, {top.to.point.x, 0.8});
    const BuildingSegment moved[] = {top};
    EXPECT_TRUE(b.NarrowsOppositeEdge(0, moved));
    buildings.cache.SetPoint(top.from.id, {top.from.point.x, 9.5});
    buildings.cache.SetPoint(top.to.id, {top.to.point.x, 9.5});
    EXPECT_FALSE(b.NarrowsOppositeEdge(0, moved));
}

}  // namespace
}  // namespace kessaline
