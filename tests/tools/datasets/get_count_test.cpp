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

}  // namespace
}  // namespace kessaline
