#include "support/tool_test.h"

namespace kessaline {
namespace {

using SnapFeatures = ToolTest;

constexpr const char* c_lines = "in_memory/lines";
constexpr const char* c_targets = "in_memory/targets";

TEST_F(SnapFeatures, MovesVerticesToTheFirstRowThatFindsAPlace) {
    MakeFeatures(c_lines, "", {{"LINESTRING (1 1, 50 2, 99 -1)"}, {"LINESTRING (200 200, 300 300)"}});
    MakeFeatures(c_targets, "", {{"LINESTRING (0 0, 100 0)"}});
    Run("SnapFeatures", {c_lines, Format("{} END '5 Meters';{} EDGE 5", c_targets, c_targets)});
    EXPECT_EQ(ReadColumn(c_lines, "@wkt"), (Values{"LINESTRING (0 0, 50 0, 100 0)", "LINESTRING (200 200, 300 300)"}));
}

TEST_F(SnapFeatures, NeverSnapsAFeatureOntoItself) {
    MakeFeatures(c_lines, "", {{"LINESTRING (0 0, 10 0)"}, {"LINESTRING (10.5 0.5, 20 0)"}});
    Run("SnapFeatures", {c_lines, Format("{} END 1", c_lines)});
    EXPECT_EQ(ReadColumn(c_lines, "@wkt"), (Values{"LINESTRING (0 0, 10.5 0.5)", "LINESTRING (10 0, 20 0)"}));
}

TEST_F(SnapFeatures, FlagsRowsWithoutAPositiveDistance) {
    MakeFeatures(c_lines, "", {{"LINESTRING (1 1, 50 2)"}});
    MakeFeatures(c_targets, "", {{"LINESTRING (0 0, 100 0)"}});
    EXPECT_EQ(Try("SnapFeatures", {c_lines, Format("{} END 0", c_targets)}).ErrorId(), 531);
    EXPECT_EQ(Try("SnapFeatures", {c_lines, Format("{} END", c_targets)}).ErrorId(), 817);
    EXPECT_NE(Try("SnapFeatures", {c_lines, Format("{} CORNER 5", c_targets)}).ErrorId(), 0);
    EXPECT_EQ(ReadColumn(c_lines, "@wkt"), (Values{"LINESTRING (1 1, 50 2)"}));
}

}  // namespace
}  // namespace kessaline
