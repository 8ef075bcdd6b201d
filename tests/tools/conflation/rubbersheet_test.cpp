/*
 * Exercises rubbersheeting at two levels: the transform object, created from its class id and fed
 * raw points, and the RubbersheetFeatures tool, run on small in-memory datasets. The transform has
 * to be defined from links before it moves points, so the first test takes one instance through
 * refusal, definition and use. The tool edits its input in place, so the later tests read the
 * input dataset back to see what moved.
 */
#include "engines/conflation/piecewise_transform.h"
#include "platform/class_registry.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using RubbersheetFeatures = ToolTest;

constexpr const char* c_lines = "in_memory/lines";
constexpr const char* c_links = "in_memory/links";
constexpr const char* c_fixed = "in_memory/fixed";

TEST(PiecewiseTransform, OneLinkMovesItsPlaceAndNothingBeyondTheFrame) {
    for (const bool naturalNeighbour : {false, true}) {
        SCOPED_TRACE(naturalNeighbour);
        const auto transform = AfCreateInstance<IPiecewiseTransform>(PiecewiseTransform::c_info.classId);
        ASSERT_TRUE(transform);
        WKSPoint point{0, 0};
        EXPECT_EQ(transform->TransformPoints(0, 1, &point, &point), E_FAIL);
        const WKSPoint from{0, 0}, to{1, 2}, fixed{60, 60};
        const WKSEnvelope extent{0, 0, 100, 100};
        // A definition without links is refused, and the same instance can still be defined by the
        // next call.
        EXPECT_EQ(transform->DefineFromCoordinates(naturalNeighbour, 0, &from, &to, {}, &extent), E_FAIL);
        ASSERT_EQ(transform->DefineFromCoordinates(naturalNeighbour, 1, &from, &to, {&fixed, 1}, &extent), S_OK);

        // The frame is the extent scaled by 5 about its centre: from -200 to 300.
        WKSPoint points[] = {{0, 0}, {60, 60}, {300, 50}, {1000, -7}, {-100, 50}};
        // With 1 as its first argument the call succeeds but leaves the start of the link at (0,
        // 0); the same array then goes into the call with 0, which moves it to (1, 2).
        EXPECT_EQ(transform->TransformPoints(1, 5, points, points), S_OK);
        EXPECT_EQ(points[0], (WKSPoint{0, 0}));
        ASSERT_EQ(transform->TransformPoints(0, 5, points, points), S_OK);
        EXPECT_EQ(points[0], (WKSPoint{1, 2}));
        EXPECT_EQ(points[1], (WKSPoint{60, 60}));
        EXPECT_EQ(points[2], (WKSPoint{300, 50}));
        EXPECT_EQ(points[3], (WKSPoint{1000, -7}));
        // Half way from the link to the frame, half the displacement is left, or some of it.
        EXPECT_GT(points[4].x, -100);
        // The link moves x by 1, and this point is 100 of the 200 units towards the frame, so an
        // even fall-off gives -99.5. The range leaves room for both methods.
        EXPECT_LT(points[4].x, -99);
    }
}

TEST_F(RubbersheetFeatures, StretchesTheFeaturesAboutTheLinksAndHoldsTheIdentityPoints) {
    // The second link has no length, so it pins (0, 100) much as an identity point would.
    MakeFeatures(c_links, "", {{"LINESTRING (50 0, 50 10)"}, {"LINESTRING (0 100, 0 100)"}});
    MakeFeatures(c_fixed, "", {{"POINT (0 0)"}, {"POINT (100 0)"}});
    for (const StringView method : {"linear", "NATURAL_NEIGHBOR"}) {
        SCOPED_TRACE(method);
        // Made afresh for each method, since the run before has moved these lines.
        MakeFeatures(c_lines, "", {{"LINESTRING (0 0, 50 0, 100 0)"}, {"LINESTRING (50 5, 20 60)"}});
        Run("RubbersheetFeatures", {c_lines, c_links, c_fixed, String(method)});
        const std::vector<Geometry> shapes = ReadShapes(c_lines);
        EXPECT_EQ(shapes[0].XY()[0], (WKSPoint{0, 0}));
        EXPECT_EQ(shapes[0].XY()[1], (WKSPoint{50, 10}));
        EXPECT_EQ(shapes[0].XY()[2], (WKSPoint{100, 0}));
        // (50, 5) lies on no control point, so it is carried upwards, but by less than the full 10
        // of the link beside it.
        EXPECT_GT(shapes[1].XY()[0].y, 5);
        EXPECT_LT(shapes[1].XY()[0].y, 15);
    }
}

TEST_F(RubbersheetFeatures, WithoutLinksItWarnsAndChangesNothing) {
    MakeFeatures(c_lines, "", {{"LINESTRING (0 0, 50 0)"}});
    MakeFeatures(c_links, "use LONG", {{"LINESTRING (0 0, 5 5)", 0}});
    // The one link has use = 0, so the layer selects nothing. That is a warning, while the input
    // given as its own links is an error.
    MakeLayer("chosen", c_links, "use = 1");
    EXPECT_TRUE(Run("RubbersheetFeatures", {c_lines, "chosen"}).Warned(401));
    EXPECT_EQ(ReadColumn(c_lines, "@wkt"), (Values{"LINESTRING (0 0, 50 0)"}));
    EXPECT_EQ(Try("RubbersheetFeatures", {c_lines, c_lines}).ErrorId(), 1596);

    // Link features of which none gives a link fail the run, and nothing moves.
    MakeFeatures("in_memory/hollow", "", {{"LINESTRING EMPTY"}});
    const ToolResult hollow = Try("RubbersheetFeatures", {c_lines, "in_memory/hollow"});
    EXPECT_EQ(hollow.ErrorId(), 1598) << hollow.Log();
    EXPECT_EQ(ReadColumn(c_lines, "@wkt"), (Values{"LINESTRING (0 0, 50 0)"}));
}

}  // namespace
}  // namespace kessaline
