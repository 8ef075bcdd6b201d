#include "tools/generalization/coverage.h"

namespace kessaline {
namespace {

using Smooth = GeneralizationTest;

double HausdorffDistance(const Geometry& a, const Geometry& b) {
    double distance = 0;
    GEOSHausdorffDistance_r(geos::Context(), geos::ToGeos(a).get(), geos::ToGeos(b).get(), &distance);
    return distance;
}

TEST_F(Smooth, PolygonWithFlaggedErrorsKeepsATessellationWhole) {
    MakeTessellation("in_memory/cells", 200, 5);
    const ToolResult result =
        Run("SmoothPolygon", {"in_memory/cells", "in_memory/smooth", "PAEK", "30 Meters", "#", "FLAG_ERRORS"});
    const std::vector<Geometry> after = ReadShapes("in_memory/smooth");
    EXPECT_EQ(after.size(), 200u);
    const Coverage coverage = CoverageOf(after);
    EXPECT_NEAR(coverage.ratio, 1.0, 1e-7);
    EXPECT_LT(coverage.overlap, 1e-6);
    EXPECT_FALSE(coverage.gaps);
    EXPECT_EQ(FieldNames("in_memory/smooth"), "Input_FID,InPoly_FID,SmoPgnFlag");
    EXPECT_EQ(ReadColumn("in_memory/smooth", "InPoly_FID")[7], ReadColumn("in_memory/smooth", "@oid")[7]);
    size_t vertices = 0;
    for (const Geometry& shape : after)
        vertices += shape.VertexCount();
    size_t before = 0;
    for (const Geometry& shape : ReadShapes("in_memory/cells"))
        before += shape.VertexCount();
    EXPECT_GT(vertices, before);  // curves take more vertices than corners

    // Each polygon by itself: neighbours come apart.
    Run("SmoothPolygon", {"in_memory/cells", "in_memory/apart", "PAEK", "30 Meters"});
    const Coverage apart = CoverageOf(ReadShapes("in_memory/apart"));
    EXPECT_TRUE(apart.overlap > 1e-6 || apart.gaps);
}

/// A ring that comes back to its own vertices is mended before its boundary lines are put back together, so it keeps
/// the area that the overlay tools read in it, and the user is told.
TEST_F(Smooth, PolygonWithFlaggedErrorsMendsARingThatTouchesItselfFirst) {
    // A triangle and a loop that go out from one vertex and overlap: what an odd number of them surround has 543,600
    // square metres.
    MakeFeatures("in_memory/tract", "",
                 {{"POLYGON ((400 2100, 1600 1900, 1300 1500, 400 2100, 600 2000, 200 600, 200 1800, 400 2100))"}},
                 "EPSG:26918");
    const ToolResult result = Run("SmoothPolygon", {"in_memory/tract", "in_memory/smooth", "PAEK", "100 Meters",
                                                    "FIXED_ENDPOINT", "FLAG_ERRORS"});
    EXPECT_TRUE(result.Warned(1609)) << result.Log();
    double area = 0;
    for (const Geometry& shape : ReadShapes("in_memory/smooth"))
        area += shape.Area();
    EXPECT_NEAR(area, 543600, 543600 * 0.03);  // was 270,043
}

TEST_F(Smooth, PolygonWithFlaggedErrorsOfNoPolygonsWritesAnEmptyOutputButRefusesPolygonsWithoutBoundaries) {
    MakeFeatures("in_memory/plots", "name TEXT 9",
                 {{"POLYGON ((0 0, 0 100, 100 100, 100 0, 0 0))", "square"}, {"NULL", "shapeless"}}, "EPSG:26918");
    MakeLayer("none", "in_memory/plots", "name = 'nothing'");
    const ToolResult result =
        Run("SmoothPolygon", {"none", "in_memory/smooth", "PAEK", "100 Meters", "#", "FLAG_ERRORS"});
    EXPECT_TRUE(result.Warned(117)) << result.Log();
    EXPECT_EQ(OpenTable("in_memory/smooth")->Count(), 0);

    MakeLayer("shapeless", "in_memory/plots", "name = 'shapeless'");
    EXPECT_EQ(
        Try("SmoothPolygon", {"shapeless", "in_memory/again", "PAEK", "100 Meters", "#", "FLAG_ERRORS"}).ErrorId(),
        961);
}

TEST_F(Smooth, PolygonTooSmallForTheToleranceIsLeftOutAndSaysWhy) {
    // A pond of a few square metres, and a lake.
    MakeFeatures(
        "in_memory/ponds", "",
        {{"POLYGON ((-101.995547 57.021978, -101.9954 57.021978, -101.996872 57.0208, -101.995547 57.021978))"},
         {"POLYGON ((-110 44, -110.5 44, -110.5 44.5, -110 44.5, -110 44))"}},
        "EPSG:4326");
    const ToolResult result =
        Run("SmoothPolygon", {"in_memory/ponds", "in_memory/smooth", "PAEK", "0.5 DecimalDegrees"});
    EXPECT_TRUE(result.Warned(1607)) << result.Log();
    EXPECT_THAT(result.Log(), testing::HasSubstr("object ID 1 is left out"));
    EXPECT_EQ(OpenTable("in_memory/smooth")->Count(), 1);
}

/// A distance in a unit of length, on data whose coordinates are degrees, is taken as degrees, its length on the
/// equator: each tool that takes it so says it once, also where it says that the data is not projected anyway.
TEST_F(Smooth, ADistanceInALengthOnDataInDegreesIsSaidToBeTakenAsDegrees) {
    MakeFeatures("in_memory/lines", "", {{"LINESTRING (-79 35, -78.99 35.002, -78.98 35, -78.97 35.003)"}},
                 "EPSG:4267");
    MakeFeatures("in_memory/areas", "", {{"POLYGON ((-80 35, -80 36, -79 36, -79 35, -80 35))"}}, "EPSG:4267");
    const struct {
        const char* tool;
        StringArray values;
        const char* said;
    } cases[] = {
        {"SmoothLine",
         {"in_memory/lines", "in_memory/out", "PAEK", "200 Meters"},
         "The smoothing tolerance 200 Meters is taken as 0.001797 degrees, its length on the equator."},
        {"SmoothPolygon",
         {"in_memory/areas", "in_memory/out", "PAEK", "5 Kilometers"},
         "The smoothing tolerance 5 Kilometers is taken as 0.04492 degrees"},
        {"Densify", {"in_memory/lines", "DISTANCE", "100 Meters"}, "The distance 100 Meters is taken as 0.0008983"},
        {"SimplifyLine",
         {"in_memory/lines", "in_memory/out", "POINT_REMOVE", "100 Meters"},
         "in_memory/lines has no projected coordinate system"},
    };
    for (const auto& [tool, values, said] : cases) {
        SCOPED_TRACE(tool);
        StringArray inLength = values;
        std::ranges::replace(inLength, String("in_memory/out"), Format("in_memory/{}", tool));
        const ToolResult run = Run(tool, inLength);
        EXPECT_EQ(std::ranges::count_if(run.messages, [](const GPMessage& message) { return message.id == 269; }), 1)
            << run.Log();
        EXPECT_THAT(run.Log(), testing::HasSubstr(said));
        StringArray inDegrees = values;
        inDegrees.back() = "0.002 DecimalDegrees";
        std::ranges::replace(inDegrees, String("in_memory/out"), Format("in_memory/{}InDegrees", tool));
        EXPECT_EQ(Run(tool, inDegrees).Warned(269), StringView(tool) == "SimplifyLine");
    }
}

TEST_F(Smooth, LineKeepsItsEndsAndWithFlaggedErrorsStaysJoinedWhereLinesCross) {
    MakeFeatures(
        "in_memory/lines", "name TEXT 5",
        {{"LINESTRING (0 0, 50 40, 100 0, 150 40, 200 0)", "a"}, {"LINESTRING (100 -50, 100 50)", "b"}, {"NULL", "c"}});
    const ToolResult plain = Run("SmoothLine", {"in_memory/lines", "in_memory/plain", "PAEK", "50 Meters"});
    EXPECT_TRUE(plain.Warned(635));
    const std::vector<Geometry> shapes = ReadShapes("in_memory/plain");
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_EQ(shapes[0].XY().front(), (WKSPoint{0, 0}));
    EXPECT_EQ(shapes[0].XY().back(), (WKSPoint{200, 0}));
    EXPECT_GT(shapes[0].VertexCount(), 5u);

    Run("SmoothLine", {"in_memory/lines", "in_memory/joined", "PAEK", "50 Meters", "#", "FLAG_ERRORS"});
    EXPECT_EQ(ReadGrid("in_memory/joined", "name, InLine_FID, SmoLnFLag"), (Grid{{"a", 1, 0}, {"b", 2, 0}}));
    const std::vector<Geometry> joined = ReadShapes("in_memory/joined");
    // Both still pass through the crossing, cut there and smoothed with its pieces' ends kept.
    const auto passes = [](const Geometry& shape) { return std::ranges::count(shape.XY(), WKSPoint{100, 0}) > 0; };
    EXPECT_TRUE(passes(joined[0]));
    EXPECT_TRUE(passes(joined[1]));
    EXPECT_EQ(joined[0].PathCount(), 1u);
}

TEST_F(Smooth, BezierCurvesPassThroughEveryVertexWithoutATolerance) {
    MakeFeatures("in_memory/lines", "", {{"LINESTRING (0 0, 10 10, 20 0)"}});
    const ToolResult result = Run("SmoothLine", {"in_memory/lines", "in_memory/curve", "BEZIER_INTERPOLATION"});
    EXPECT_EQ(result["tolerance"].value.Text(), "0");
    const Geometry curve = ReadShapes("in_memory/curve")[0];
    EXPECT_EQ(std::ranges::count(curve.XY(), WKSPoint{10, 10}), 1);
    EXPECT_GT(curve.VertexCount(), 10u);
    EXPECT_LT(curve.VertexCount(), 40u);

    // A tolerance given bounds how far the points that draw the curves lie from them.
    Run("SmoothLine", {"in_memory/lines", "in_memory/fine", "BEZIER_INTERPOLATION", "0.001"});
    const Geometry fine = ReadShapes("in_memory/fine")[0];
    for (const auto& [tolerance, output] : {std::pair("0.5", "in_memory/half"), {"0.05", "in_memory/twentieth"}}) {
        Run("SmoothLine", {"in_memory/lines", output, "BEZIER_INTERPOLATION", tolerance});
        const Geometry coarse = ReadShapes(output)[0];
        EXPECT_LT(coarse.VertexCount(), fine.VertexCount());
        EXPECT_LT(HausdorffDistance(coarse, fine), std::stod(tolerance) + 0.001) << tolerance;
    }
    EXPECT_EQ(Try("SmoothLine", {"in_memory/lines", "in_memory/none", "BEZIER_INTERPOLATION", "-1"}).ErrorId(), 181);
    EXPECT_EQ(Try("SmoothLine", {"in_memory/lines", "in_memory/none", "PAEK", "0 Meters"}).ErrorId(), 181);
    EXPECT_EQ(Try("SmoothPolygon", {"in_memory/lines", "in_memory/none", "PAEK", "1 Meters"}).ok, false);
}

}  // namespace
}  // namespace kessaline
