/*
 * Holds the overlay functions to their behaviour on awkward input: vertices within the tolerance,
 * rings that cross or repeat themselves, Z, M and circular arcs at new cuts, unusable coordinates,
 * and a poll that throws. A test builds its graph from small shapes, runs one function and
 * compares what it delivers. Where results are compared as text, a letter stands for the class in
 * the order given and a number for the feature within it, counted from one, so "b2" is the second
 * feature of the second class.
 */
#include <numbers>

#include "host/planar/fixtures.h"
#include "platform/error.h"

namespace kessaline {
namespace {

using enum OverlayOperation;
using testing::ElementsAre;

StringArray ArcsOf(const Classes& classes, std::vector<int> ranks = {}) {
    return Summary(ResultsOf(TE_Graph_Integrate_And_Get_Arcs, GraphOf(classes, {.tolerance = 0.1}, ranks)));
}

// The ends at -0.04 and 0.04 are 0.08 apart, within the tolerance of 0.1, and become one vertex at
// the first line's end. The third line starts 0.11 from the nearer of them and stays where it is.
TEST(Guarantee, VerticesWithinTheToleranceMerge) {
    EXPECT_THAT(
        ArcsOf({{FromWkt("LINESTRING(-5 0,0 -0.04)"), FromWkt("LINESTRING(0 0.04,5 0)"),
                 FromWkt("LINESTRING(0 0.15,0 5)")}}),
        ElementsAre("a1: LINESTRING (-5 0, 0 -0.04)", "a2: LINESTRING (0 -0.04, 5 0)", "a3: LINESTRING (0 0.15, 0 5)"));
}

TEST(Guarantee, TheLowerRankStaysPut) {
    // Two vertices of b lie 0.05 from a: (2 0.05) above its middle and (4.05 0) beyond its end.
    const Classes classes{{FromWkt("LINESTRING(0 0,4 0)")}, {FromWkt("LINESTRING(2 0.05,4 3,4.05 0)")}};
    EXPECT_THAT(ArcsOf(classes, {1, 2}), ElementsAre("a1: LINESTRING (0 0, 2 0)", "a1: LINESTRING (2 0, 4 0)",
                                                     "b1: LINESTRING (2 0, 4 3, 4 0)"));
    // With the ranks swapped, a gives way instead: it bends up to (2 0.05) and stretches to (4.05
    // 0).
    EXPECT_THAT(ArcsOf(classes, {2, 1}), ElementsAre("a1: LINESTRING (0 0, 2 0.05)", "a1: LINESTRING (2 0.05, 4.05 0)",
                                                     "b1: LINESTRING (2 0.05, 4 3, 4.05 0)"));
    // Pulled onto the line, the first end of b comes within the tolerance of the other, and the two merge.
    const Classes pulled{{FromWkt("LINESTRING(0 0,4 0)")},
                         {FromWkt("LINESTRING(1 3,2 0.08)"), FromWkt("LINESTRING(2.09 0,3 -3)")}};
    // The two ends of b start 0.12 apart, the root of 0.09² + 0.08², which is beyond the
    // tolerance. Once the first is at (2 0) the distance is 0.09, so merging has to look again
    // after a vertex has moved.
    EXPECT_THAT(ArcsOf(pulled, {1, 2}), ElementsAre("a1: LINESTRING (0 0, 2 0)", "a1: LINESTRING (2 0, 4 0)",
                                                    "b1: LINESTRING (1 3, 2 0)", "b2: LINESTRING (2 0, 3 -3)"));
}

TEST(Guarantee, AChainOfCloseVerticesDoesNotCollapse) {
    std::vector<WKSPoint> points;
    // Neighbours are only 0.0003 apart. If closeness were passed on from vertex to vertex, all
    // 1001 would end in one place and the length would be 0 instead of 0.3.
    for (int i = 0; i <= 1000; ++i)
        points.push_back({i * 0.0003, 0});
    const Geometry line = Geometry::Line(points);
    EXPECT_NEAR(TE_Dissolve_Into_Feature({&line, 1}, c_millimeter).Length(), 0.3, 0.001);
}

TEST(Guarantee, AnyInputTerminatesWithWhatAnOddNumberOfItsRingsSurround) {
    // The outlines are written as line strings and appended to an empty polygon, so a case can
    // give a ring that is open or crosses itself.
    const auto ring = [](StringView wkt) {
        Geometry shape(GeometryType::Polygon);
        shape.Append(FromWkt(wkt));
        return shape;
    };
    // Each case gives the shape, the area and the number of rings expected. The bow tie leaves two
    // triangles of area 1 that meet at (1 1). In the last case two squares of 4 share 2, which
    // cancels from both: 4 + 4 - 2 * 2 = 4, in two strips.
    const std::tuple<StringView, double, size_t> cases[] = {
        {"LINESTRING(0 0,2 2,2 0,0 2,0 0)", 2, 2},                   // a bow tie
        {"LINESTRING(0 0,0 2,1 2,1 5,1 2,2 2,2 0,0 0)", 4, 1},       // a spike
        {"LINESTRING(0 0,2 0,2 0,2 2,0 2)", 4, 1},                   // open, backwards, with a repeat
        {"LINESTRING(0 0,0 4,2 4,1 2,3 2,2 4,4 4,4 0,0 0)", 14, 2},  // a hole drawn as part of the outline
        // A ring given twice is one ring, from any start and either way round, and so is a hole.
        {"MULTILINESTRING((0 0,0 1,1 1,0 0),(0 0,0 1,1 1,0 0))", 0.5, 1},
        {"MULTILINESTRING((0 0,0 1,1 1,0 0),(1 1,0 1,0 0,1 1),(0 1,1 1,0 0))", 0.5, 1},
        {"MULTILINESTRING((0 0,0 4,4 4,4 0,0 0),(1 1,2 1,2 2,1 2,1 1),(1 1,1 2,2 2,2 1,1 1))", 15, 2},
        // Rings that only overlap still cancel where they do.
        {"MULTILINESTRING((0 0,0 2,2 2,2 0,0 0),(1 0,1 2,3 2,3 0,1 0))", 4, 2},
    };
    for (const auto& [wkt, area, rings] : cases) {
        const Geometry result = TE_Dissolve_Into_Feature(std::array{ring(wkt)}, c_millimeter);
        EXPECT_EQ(result.Area(), area) << wkt;
        EXPECT_EQ(result.PathCount(), rings) << wkt;
    }
}

TEST(Guarantee, ZAndMAreInterpolatedAtNewVertices) {
    const Geometry pipe = FromWkt("LINESTRING ZM (0 1 0 0,2 1 20 2,2 1 50 3,6 1 90 7)");
    // The box cuts at x = 1, halfway along the first segment, which gives Z 10 and M 1, and at x =
    // 3, a quarter of the way from (2 1) to (6 1), which gives Z 60 and M 4. The two vertices at
    // (2 1) differ only in Z and M, and both must survive.
    EXPECT_THAT(Summary(ResultsOf(TE_Lines_Overlay, GraphOf({{pipe}, {Box(1, 0, 3, 2)}}), OverlayOptions{Clip})),
                ElementsAre("a1: LINESTRING ZM (1 1 10 1, 2 1 20 2, 2 1 50 3, 3 1 60 4)"));

    const Geometry slope = FromWkt("POLYGON Z ((0 0 0,0 4 0,4 4 40,4 0 40,0 0 0))");
    const auto corner = ResultsOf(TE_Areas_Overlay, GraphOf({{slope}, {Box(2, 2, 5, 5)}}), OverlayOptions{Clip});
    // The box's corner (2 2) lies on no edge of the slope. Its Z of 30 is halfway between its
    // neighbours' 40 and 20, not the 20 of the sloping plane.
    EXPECT_EQ(corner.at(0).shape, FromWkt("POLYGON Z ((2 4 20,4 4 40,4 2 40,2 2 30,2 4 20))"));
}

TEST(Guarantee, WhatIsLeftOfAnArcIsAnArc) {
    const Geometry disc = FromWkt("CURVEPOLYGON(CIRCULARSTRING(10 0,-10 0,10 0))");
    const double area = 100 * std::numbers::pi;
    const auto pieces = ResultsOf(TE_Areas_Overlay, GraphOf({{disc}, {Box(0, -20, 20, 20)}}), OverlayOptions{});
    ASSERT_EQ(pieces.size(), 3u);
    // The pieces come as the disc alone, the disc within the box, and the box alone. The box
    // measures 20 by 40, so 800 less half the disc remains. Each piece keeps exactly one curve,
    // since the cut at x = 0 halves the circle.
    for (const auto& [piece, expected] : {std::pair{0, area / 2}, {1, area / 2}, {2, 800 - area / 2}}) {
        EXPECT_NEAR(pieces[piece].shape.Area(), expected, 0.01);
        EXPECT_EQ(pieces[piece].shape.Curves().size(), 1u);
    }

    const auto holed = ResultsOf(TE_Areas_Overlay, GraphOf({{Box(-20, -20, 20, 20)}, {disc}}), OverlayOptions{});
    EXPECT_NEAR(holed.at(0).shape.Area(), 1600 - area, 1e-6);
    EXPECT_NEAR(holed.at(1).shape.Area(), area, 1e-6);
    // An uncut circle comes back as one arc with a start and an end, not as a run of short
    // segments.
    EXPECT_EQ(holed.at(1).shape.VertexCount(), 2u);
}

TEST(Guarantee, AnUnusableCoordinateIsAnErrorThatNamesTheFeature) {
    TE_Graph graph({.tolerance = 0.001, .nameOf = [](const Source& source) { return Format("road {}", source.id); }});
    for (double x : {c_nan, c_infinity, -1e38}) {
        EXPECT_THAT(
            [&] {
                // The source is feature 7 of class 0, which nameOf turns into "road 7". Add itself
                // must throw, before an overlay is run.
                graph.Add(Geometry::Point({x, 0}), {0, 7});
            },
            testing::ThrowsMessage<Error>(testing::HasSubstr("road 7")));
    }
}

TEST(Guarantee, RunningOutOfMemoryOrCancellingStopsTheWork) {
    // Returns the error that a throwing poll leads to. A delivered feature fails the test, and
    // "none" stands for a run that ended without an error. Only Error is caught, so a
    // std::bad_alloc that came through unconverted would fail the test too.
    const auto failureOf = [](Poll poll) {
        try {
            TE_Areas_Overlay(GraphOf({{Box(0, 0, 1, 1)}}, {.poll = poll}), {}, [](TE_Feature&) { FAIL(); });
        } catch (const Error& error) {
            return error;
        }
        return Error("none");
    };
    EXPECT_EQ(failureOf([] { throw std::bad_alloc(); }).GetMessage().id, 426);
    EXPECT_TRUE(failureOf([] { throw Error::Cancelled(); }).IsCancellation());
}

}  // namespace
}  // namespace kessaline
