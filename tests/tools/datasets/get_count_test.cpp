#include "support/tool_test.h"

namespace kessaline {
namespace {

using GetCount = ToolTest;

TEST_F(GetCount, CountsWhatALayerAndTheExtentLeave) {
    MakeFeatures("in_memory/towns", "size LONG", {{"POINT (0 0)", 1}, {"POINT (5 5)", 2}, {"POINT (9 9)", 3}});
    const auto count = [&](const char* rows) { return Run("GetCount", {rows}).Output("row_count"); };
    EXPECT_EQ(count("in_memory/towns"), "3");

    Layer& layer = MakeLayer("large", "in_memory/towns", "size > 1");
    EXPECT_EQ(count("large"), "2");
    layer.selection = IdSet();
    EXPECT_EQ(count("large"), "0");

    environment.Set("extent", "4 4 6 6");
    EXPECT_EQ(count("in_memory/towns"), "1");
}

TEST_F(GetCount, ReadsAShapefileWhoseIndexIsLostAndSaysSo) {
    MakeFeatures("towns.shp", "size LONG", {{"POINT (0 0)", 1}, {"POINT (5 5)", 2}, {"POINT (9 9)", 3}});
    std::filesystem::remove("towns.shx");
    const ToolResult result = Run("GetCount", {"towns.shp"});
    EXPECT_EQ(result.Output("row_count"), "3");
    EXPECT_THAT(result.Log(), testing::HasSubstr("towns.shx is missing. The shapes of"));
}

}  // namespace
}  // namespace kessaline
