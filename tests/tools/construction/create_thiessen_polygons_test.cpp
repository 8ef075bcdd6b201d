#include "support/tool_test.h"

namespace kessaline {
namespace {

using CreateThiessenPolygons = ToolTest;

constexpr const char *c_in = "in_memory/in", *c_out = "in_memory/out";

TEST_F(CreateThiessenPolygons, GivesEachDistinctPointInTheExtentItsCell) {
    MakeFeatures(
        c_in, "name TEXT",
        {{"POINT (7 5)", "a"}, {"POINT (50 5)", "b"}, {"POINT (1 5)", "c"}, {"POINT (7 5)", "d"}, {"NULL", "e"}});
    environment.Set("extent", "0 0 10 10");
    Run("CreateThiessenPolygons", {c_in, c_out});
    EXPECT_EQ(FieldNames(c_out), "Input_FID");
    EXPECT_EQ(ReadGrid(c_out, "Input_FID, @area"), (Grid{{1, 60}, {3, 40}}));
}

TEST_F(CreateThiessenPolygons, EndsTheOuterCellsJustBeyondThePointsEvenIfTheyHaveNoWidth) {
    const std::pair<const char*, double> cases[] = {
        {"MULTIPOINT (0 0, 100 50)", 100 * 50}, {"MULTIPOINT (0 0, 40 0, 100 0)", 100 * 100}, {"MULTIPOINT (5 5)", 1}};
    environment.overwriteOutputs = true;
    for (const auto& [points, extentArea] : cases) {
        MakeFeatures(c_in, "", {{points}});
        Run("CreateThiessenPolygons", {c_in, c_out});
        double area = 0;
        for (const Geometry& cell : ReadShapes(c_out))
            area += cell.Area();
        EXPECT_NEAR(area, extentArea * std::pow(1.1 * 0.9999, 2), 1e-6) << points;
    }
}

TEST_F(CreateThiessenPolygons, JoinsTheAttributesThatTheInputShows) {
    const String input = sandbox / "wells.shp";
    MakeFeatures(input, "name TEXT, secret LONG",
                 {{"POINT (0 0)", "a", 1}, {"POINT (5 1)", "b", 2}, {"POINT (9 7)", "c", 3}});
    MakeLayer("wells", input, "name <> 'b'").fieldInfo.entries = {{.field = "secret", .visible = false}};
    const String output = Run("CreateThiessenPolygons", {"wells", "#", "all"}).Output("out_feature_class");
    EXPECT_EQ(FieldNames(output), "Input_FID,name");
    EXPECT_EQ(ReadGrid(output, "Input_FID, name"), (Grid{{0, "a"}, {2, "c"}}));
}

}  // namespace
}  // namespace kessaline
