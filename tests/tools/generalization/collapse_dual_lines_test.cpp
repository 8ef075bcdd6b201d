#include "host/data/catalog.h"
#include "host/data/edit_session.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using testing::UnorderedElementsAreArray;

constexpr const char *c_lines = "in_memory/lines", *c_out = "in_memory/centerlines";

class CollapseDualLines : public ToolTest {
protected:
    CollapseDualLines() { environment.overwriteOutputs = true; }
};

TEST_F(CollapseDualLines, DrawsOneLineMidwayBetweenTwoSides) {
    MakeFeatures(c_lines, "", {{"LINESTRING (0 0, 40 0, 100 0)"}, {"LINESTRING (100 2, 70 2, 0 2)"}});
    Run("CollapseDualLinesToCenterline", {c_lines, c_out, "12 Meters"});
    EXPECT_EQ(FieldNames(c_out), "LnType,LeftLn_FID,RightLn_FID");
    const Grid found = ReadGrid(c_out, "LnType, LeftLn_FID, RightLn_FID, @length");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0][0], Variant(1));
    EXPECT_THAT((Values{found[0][1], found[0][2]}), UnorderedElementsAreArray(Values{1, 2}));
    EXPECT_EQ(found[0][3], Variant(100.0));
    for (const Geometry& line : ReadShapes(c_out)) {
        for (WKSPoint point : line.XY())
            EXPECT_DOUBLE_EQ(point.y, 1);
    }
}

TEST_F(CollapseDualLines, LeavesOutWhatIsTooWideOrEnclosed) {
    MakeFeatures(c_lines, "", {{"LINESTRING (0 0, 100 0)"}, {"LINESTRING (0 20, 100 20)"}});
    Run("CollapseDualLinesToCenterline", {c_lines, c_out, "12 Meters"});
    EXPECT_TRUE(ReadShapes(c_out).empty());
    // A ring road: the space between its two sides is closed all round.
    MakeFeatures(c_lines, "",
                 {{"LINESTRING (0 0, 0 20, 20 20, 20 0, 0 0)"}, {"LINESTRING (4 4, 4 16, 16 16, 16 4, 4 4)"}});
    Run("CollapseDualLinesToCenterline", {c_lines, c_out, "12 Meters"});
    EXPECT_TRUE(ReadShapes(c_out).empty());
}

/// A line along y from x 0 to `end`, a vertex every 5 m.
String DenseLine(double y, double end) {
    String wkt = "LINESTRING (";
    for (double x = 0; x <= end; x += 5)
        wkt += Format("{}{} {}", x > 0 ? ", " : "", x, y);
    return wkt + ")";
}

TEST_F(CollapseDualLines, StopsWhereTheOtherSideEnds) {
    // Past the end of the upper side, the lower one borders open space: the fan of triangles from the upper side's
    // end over it is part of that space, not of the road.
    MakeFeatures(c_lines, "", {{DenseLine(0, 100)}, {DenseLine(4, 60)}});
    Run("CollapseDualLinesToCenterline", {c_lines, c_out, "12 Meters"});
    const std::vector<Geometry> lines = ReadShapes(c_out);
    ASSERT_FALSE(lines.empty());
    double farthest = 0;
    for (const Geometry& line : lines) {
        for (WKSPoint point : line.XY())
            farthest = std::max(farthest, point.x);
    }
    EXPECT_GT(farthest, 55);
    EXPECT_LT(farthest, 66);
}

TEST_F(CollapseDualLines, AnEmptyInputGivesAnEmptyOutputWithoutTheFields) {
    MakeFeatures(c_lines, "", {{"LINESTRING (0 0, 100 0)"}});
    MakeLayer("none", c_lines, "OBJECTID = 5");
    const ToolResult result = Run("CollapseDualLinesToCenterline", {"none", c_out, "12 Meters"});
    EXPECT_TRUE(result.Warned(117)) << result.Log();
    EXPECT_EQ(FieldNames(c_out), "");
}

TEST_F(CollapseDualLines, RefusesToReplaceAnOutputBeingEdited) {
    MakeFeatures(c_lines, "", {{"LINESTRING (0 0, 100 0)"}, {"LINESTRING (100 2, 0 2)"}});
    Run("CollapseDualLinesToCenterline", {c_lines, c_out, "12 Meters"});
    {
        const AutoEditSession editing(OpenTable(c_out));
        const ToolResult result = Try("CollapseDualLinesToCenterline", {c_lines, c_out, "12 Meters"});
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.ErrorId(), 496) << result.Log();
    }
    EXPECT_EQ(ReadShapes(c_out).size(), 1u);
}

TEST_F(CollapseDualLines, RefusesBadWidths) {
    MakeFeatures(c_lines, "", {{"LINESTRING (0 0, 100 0)"}});
    for (const auto& [values, id] : std::vector<std::pair<StringArray, int>>{{{c_lines, c_out, "0 Meters"}, 164},
                                                                             {{c_lines, c_out, "10", "-1 Meters"}, 168},
                                                                             {{c_lines, c_out, "10", "-1"}, 168},
                                                                             {{c_lines, c_out, "10", "10"}, 168}}) {
        const ToolResult result = Try("CollapseDualLinesToCenterline", values);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.ErrorId(), id) << result.Log();
    }
}

}  // namespace
}  // namespace kessaline
