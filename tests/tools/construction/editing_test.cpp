/*
 * Covers four tools that edit line or polygon features in place, so each test reads back the class
 * it passed in. Layers with a selection or a join show which rows a tool may touch, and the
 * expected shapes include the rows that must stay as they were.
 */
#include "support/tool_test.h"

namespace kessaline {
namespace {

using FlipLine = ToolTest;
using Densify = ToolTest;
using Weed = ToolTest;
using ExtendLine = ToolTest;

constexpr const char* c_lines = "in_memory/lines";

TEST_F(FlipLine, ReversesTheSelectedLinesAndWarnsOfThoseWithoutAShape) {
    MakeFeatures(c_lines, "",
                 {{"MULTILINESTRING M ((0 0 1, 1 0 2), (5 0 3, 6 0 4))"}, {"NULL"}, {"LINESTRING M (0 0 0, 1 1 1)"}});
    MakeLayer("some", c_lines).selection = IdSet({1, 2});
    environment.Set("extent", "100 100 200 200");
    // The extent lies far from the data, and row 1 is flipped all the same. Flipping a multipart
    // line reverses the order of its parts as well as the vertices in each.
    EXPECT_TRUE(Run("FlipLine", {"some"}).Warned(72));
    const Values shapes = ReadColumn(c_lines, "@wkt");
    EXPECT_EQ(shapes[0], "MULTILINESTRING M ((6 0 4, 5 0 3), (1 0 2, 0 0 1))");
    EXPECT_EQ(shapes[2], "LINESTRING M (0 0 0, 1 1 1)");
}

TEST_F(FlipLine, EditsTheLinesBehindAJoin) {
    MakeFeatures(c_lines, "road LONG", {{"LINESTRING (0 0, 1 0)", 7}, {"LINESTRING (0 0, 2 0)", 8}});
    MakeTable("in_memory/oneway", "road LONG", {{8}});
    MakeLayer("roads", c_lines);
    Run("AddJoin", {"roads", "road", "in_memory/oneway", "road", "KEEP_COMMON"});
    // KEEP_COMMON hides road 7, which has no match in the joined table, so the flip must reach
    // road 8 alone.
    Run("FlipLine", {"roads"});
    EXPECT_EQ(ReadColumn(c_lines, "@wkt"), (Values{"LINESTRING (0 0, 1 0)", "LINESTRING (2 0, 0 0)"}));
}

TEST_F(Densify, UsesTheLimitOfItsMethod) {
    const struct {
        StringArray options;
        size_t straight, curved;
    } cases[] = {
        {{}, 4, 33},  // 10 meters, from the tolerance
        {{"DISTANCE", "0.02 Kilometers"}, 3, 17},
        {{"OFFSET", "#", "1"}, 2, 13},
        {{"angle"}, 2, 19},
    };
    // The options are copied because the path is put in front of them. The half circle is 314.16
    // long: steps of at most 10 make 32 segments and 33 vertices, and steps of 20 make 16 and 17.
    // An offset of 1 on a radius of 100 allows about 16.2 degrees a segment, hence 12 segments.
    for (int count = 0; auto [options, straight, curved] : cases) {
        const String path = Format("in_memory/lines{}", ++count);
        MakeFeatures(path, "", {{"LINESTRING (0 0, 30 0)"}, {"CIRCULARSTRING (-100 0, 0 100, 100 0)"}});
        options.insert(options.begin(), path);
        Run("Densify", options);
        const std::vector<Geometry> shapes = ReadShapes(path);
        EXPECT_EQ(shapes[0].VertexCount(), straight) << count;
        EXPECT_EQ(shapes[1].VertexCount(), curved) << count;
        EXPECT_FALSE(shapes[1].HasCurves());
    }
}

TEST_F(Densify, LeavesItsInputAsItWasWhenItFails) {
    MakeFeatures(c_lines, "", Grid(300, {"LINESTRING (0 0, 1 0)"}));
    {
        // The session ends with this block, before Densify needs to edit the class. Row 300 comes
        // last, so that the failure at 0.5, which would need two billion segments, follows 299
        // rows that could be densified; row 1 must show nothing of it.
        AutoEditSession edit(OpenTable(c_lines));
        edit.SetShape(300, FromWkt("LINESTRING (0 0, 1e9 0)"));
        edit.Commit();
    }
    EXPECT_EQ(Try("Densify", {c_lines, "ANGLE", "#", "#", "0"}).ErrorId(), 1041);
    EXPECT_THAT(Try("Densify", {c_lines, "DISTANCE", "0.5"}).ErrorText(), testing::HasSubstr("larger spacing"));
    EXPECT_EQ(ReadColumn(c_lines, "@wkt")[0], "LINESTRING (0 0, 1 0)");
}

TEST_F(Weed, ThinsShapesDeletesThoseThatCollapseAndKeepsPolygonsSimple) {
    MakeFeatures("in_memory/areas", "",
                 {{"POLYGON ((0 0, 0 10, 5 10.5, 10 10, 10 0, 0 0))"},
                  {"POLYGON ((0 0, 0 0.5, 0.5 0, 0 0))"},
                  {"POLYGON ((0 0, 0 10, 5 10.9, 10 10, 10 0, 0 0), (3 6, 7 6, 5 10.5, 3 6))"}});
    // The vertex at 10.5 is 0.5 off the straight edge and goes, and the second triangle is too
    // small to survive. In the third polygon the hole reaches up to 10.5, so dropping the vertex
    // at 10.9 would leave the hole sticking out.
    Run("Weed", {"in_memory/areas", "1 Meters"});
    EXPECT_EQ(ReadColumn("in_memory/areas", "@oid"), (Values{1, 3}));
    EXPECT_EQ(ReadColumn("in_memory/areas", "@wkt")[0], "POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0))");
    EXPECT_EQ(ReadShapes("in_memory/areas")[1].PartCount(), 2);
}

TEST_F(ExtendLine, ExtendsOnlyDanglesOfTheSelectionButToAnyLine) {
    const Grid lines{{"LINESTRING (0 0, 8 0)"},       // its start lies on the third line, without a vertex there
                     {"LINESTRING (10 -5, 10 5)"},    // not selected
                     {"LINESTRING (0 -5, 0 5)"},      // not selected
                     {"LINESTRING (-1 -5, -1 5)"},    // beyond the T-junction
                     {"LINESTRING (2 2, 8 2)"},       // not selected
                     {"LINESTRING (9 -4, 9 -1.5)"}};  // meets the extension of the first
    MakeFeatures(c_lines, "", lines);
    Layer& layer = MakeLayer("some", c_lines);
    layer.selection = IdSet({1, 4, 6});
    // Row 1 grows by 2 to meet row 2, and row 6 by 1.5 to end on the stretch just added to row 1.
    // Row 4 is selected, but nothing lies ahead of either of its ends.
    Run("ExtendLine", {"some", "3", "FEATURE"});

    Grid expected = lines;
    expected[0] = {"LINESTRING (0 0, 8 0, 10 0)"};
    expected[5] = {"LINESTRING (9 -4, 9 -1.5, 9 0)"};
    EXPECT_EQ(ReadGrid(c_lines, "@wkt"), expected);
    EXPECT_FALSE(layer.selection);
}

TEST_F(ExtendLine, ByDefaultClosesCornersAtAnyDistance) {
    MakeFeatures(c_lines, "", {{"LINESTRING (2 0, 0 0)"}, {"LINESTRING (5 9, 5 4)"}});
    // Neither line lies ahead of the other; what meets is their two extensions, at (5, 0), after 3
    // and 4 units. The first line grows at its start, so the new vertex goes in front.
    Run("ExtendLine", {c_lines});
    EXPECT_EQ(ReadColumn(c_lines, "@wkt"), (Values{"LINESTRING (5 0, 2 0, 0 0)", "LINESTRING (5 9, 5 4, 5 0)"}));
}

}  // namespace
}  // namespace kessaline
