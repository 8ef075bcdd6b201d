#include "support/tool_test.h"

namespace kessaline {
namespace {

using Sort = ToolTest;

TEST_F(Sort, OrdersByFieldsWithNullAsZeroAndKeepsTies) {
    MakeTable("in_memory/t", "id LONG, n DOUBLE, name TEXT, day DATE",
              {{1, 2, "b", "2020-01-01"},
               {2, null, "a", null},
               {3, -1, null, "1850-01-01"},
               {4, 0, "", "1950-01-01"},
               {5, 2, "a", null}});
    environment.overwriteOutputs = true;
    const std::pair<const char*, Values> cases[] = {
        {"n", {3, 2, 4, 1, 5}},
        {"n descending; name", {5, 1, 4, 2, 3}},
        {"name; id DESCENDING", {4, 3, 5, 2, 1}},
        {"day", {3, 2, 5, 4, 1}},
        {"n;n;n;n;n;n;id DESCENDING", {3, 4, 2, 5, 1}},
    };
    for (const auto& [fields, ids] : cases) {
        Run("Sort", {"in_memory/t", "in_memory/out", fields});
        EXPECT_EQ(ReadColumn("in_memory/out", "id"), ids) << fields;
    }
    const ToolResult result = Run("Sort", {"in_memory/t", "sorted", "n"});
    EXPECT_EQ(result.Output("out_dataset"), "sorted.dbf");
    EXPECT_EQ(result.Output("sort_field"), "n ASCENDING");
    EXPECT_FALSE(result["spatial_sort_method"].enabled);
    EXPECT_EQ(Try("Sort", {"in_memory/t", "in_memory/out", "nothing"}).ErrorId(), 728);
}

TEST_F(Sort, OrdersShapesByEachMethod) {
    MakeFeatures("points.shp", "at TEXT",
                 {{"POINT (9 1)", "se"}, {"POINT (1 9)", "nw"}, {"POINT (1 1)", "sw"}, {"POINT (9 9)", "ne"}});
    environment.overwriteOutputs = true;
    const std::tuple<const char*, const char*, Values> cases[] = {
        {"Shape", "UL", {"nw", "ne", "sw", "se"}},    {"Shape", "#", {"ne", "nw", "se", "sw"}},
        {"Shape", "LL", {"sw", "se", "nw", "ne"}},    {"Shape", "LR", {"se", "sw", "ne", "nw"}},
        {"Shape", "PEANO", {"sw", "nw", "ne", "se"}}, {"shape DESCENDING", "UL", {"se", "sw", "ne", "nw"}},
    };
    for (const auto& [fields, method, order] : cases) {
        Run("Sort", {"points.shp", "in_memory/out", fields, method});
        EXPECT_EQ(ReadColumn("in_memory/out", "at"), order) << method;
    }

    environment.Set("extent", "0 0 10 5");
    Run("Sort", {"points.shp", "in_memory/out", "Shape", "PEANO"});
    EXPECT_THAT(ReadColumn("in_memory/out", "@wkt"), testing::UnorderedElementsAre("POINT (1 1)", "POINT (9 1)"));
}

}  // namespace
}  // namespace kessaline
