/*
 * Runs two line tools on a few features and compares the well-known text they leave with literal
 * results. FeatureVerticesToPoints writes a new class, so its cases read c_out, while TrimLine
 * edits its input and its cases read the same class back. Rows are numbered from 1 in the order
 * given, and the expected ids rest on that.
 */
#include "support/tool_test.h"

namespace kessaline {
namespace {

using FeatureVerticesToPoints = ToolTest;
using TrimLine = ToolTest;

constexpr const char *c_lines = "in_memory/lines", *c_out = "in_memory/out";

TEST_F(FeatureVerticesToPoints, ChoosesThePointsOfEachPart) {
    const char* twoPaths = "MULTILINESTRING M ((0 0 0, 1 0 1, 10 0 10), (0 5 0, 2 5 4))";
    const struct {
        const char *shape, *location;
        Values points;
    } cases[] = {
        {twoPaths, "START", {"POINT M (0 0 0)", "POINT M (0 5 0)"}},
        {twoPaths, "END", {"POINT M (10 0 10)", "POINT M (2 5 4)"}},
        {twoPaths, "mid", {"POINT M (5 0 5)", "POINT M (1 5 2)"}},
        {"LINESTRING (0 0, 1 0, 2 2)", "BOTH_ENDS", {"POINT (0 0)", "POINT (2 2)"}},
        {"CIRCULARSTRING (0 0, 2 4, 10 0)", "MID", {"POINT (5 5)"}},
        {"POLYGON ((0 0, 0 1, 1 0, 0 0))", "#", {"POINT (0 0)", "POINT (0 1)", "POINT (1 0)", "POINT (0 0)"}},
        {"MULTIPOINT (1 1, 2 2)", "END", {"POINT (1 1)", "POINT (2 2)"}},
    };
    environment.overwriteOutputs = true;
    // Row 1 has no shape and gives no point, so each point carries id 2. MID goes by length: the
    // first path is 10 long, so its middle is at x 5, with M interpolated to 5. On the arc it is
    // the top of the circle about (5, 0), not the vertex (2, 4).
    for (const auto& [shape, location, points] : cases) {
        SCOPED_TRACE(Format("{} of {}", location, shape));
        MakeFeatures("in_memory/in", "name TEXT 5", {{"NULL", "none"}, {shape, "a"}});
        Run("FeatureVerticesToPoints", {"in_memory/in", c_out, location});
        EXPECT_EQ(ReadColumn(c_out, "@wkt"), points);
        EXPECT_EQ(ReadGrid(c_out, "name, ORIG_FID"), Grid(points.size(), {"a", 2}));
    }
    // The input is still the multipoint of the last case, which has no line ends to search.
    EXPECT_EQ(Try("FeatureVerticesToPoints", {"in_memory/in", c_out, "DANGLE"}).ErrorId(), 1139);
}

TEST_F(FeatureVerticesToPoints, FindsTheEndsThatMeetNoLine) {
    MakeFeatures(c_lines, "",
                 {{"LINESTRING (0 0, 10 0)"},
                  {"LINESTRING (3 0.0005, 3 4.0005)"},
                  {"LINESTRING (8 -1, 8 5)"},
                  {"LINESTRING (20 0, 21 0, 21 1, 20 0)"},
                  {"LINESTRING (30 0, 31 0)"},
                  {"LINESTRING (31 0, 30 0)"}});
    Run("FeatureVerticesToPoints", {c_lines, c_out, "DANGLE"});
    EXPECT_EQ(ReadGrid(c_out, "ORIG_FID, @wkt"), (Grid{{1, "POINT (0 0)"},
                                                       {1, "POINT (10 0)"},
                                                       {2, "POINT (3 4.0005)"},
                                                       {3, "POINT (8 -1)"},
                                                       {3, "POINT (8 5)"}}));

    environment.Set("extent", "2 3 4 5");
    Run("FeatureVerticesToPoints", {c_lines, "in_memory/within", "DANGLE"});
    EXPECT_EQ(ReadGrid("in_memory/within", "ORIG_FID, DANGLE_LEN"), (Grid{{2, 4.0}}));
}

TEST_F(FeatureVerticesToPoints, FailsWhenTheDangleSearchDoes) {
    MakeFeatures(c_lines, "", {{"LINESTRING (0 0, 1 0)"}, {"LINESTRING (0 0, 1e30 0)"}});
    EXPECT_THAT(Try("FeatureVerticesToPoints", {c_lines, c_out, "DANGLE"}).ErrorText(),
                testing::HasSubstr("feature 2"));
}

TEST_F(TrimLine, CutsBackTheDanglesOfALineAtARing) {
    const char* ring = "LINESTRING (0 0, 0 10, 10 10, 10 0, 0 0)";
    const struct {
        const char *line, *length, *shorts, *rest;
    } cases[] = {
        {"LINESTRING (-2 5, 13 5)", "#", "#", "LINESTRING (0 5, 10 5)"},
        {"LINESTRING (-2 5, 13 5)", "2", "#", "LINESTRING (0 5, 13 5)"},
        {"LINESTRING (-2 5, 13 5)", "199 Centimeters", "#", "LINESTRING (-2 5, 13 5)"},
        {"LINESTRING (-0.3 5.1, -0.1 5.2, 0 5, 10 5, 10.1 5.2, 10.3 5.1)", "1", "#", "LINESTRING (0 5, 10 5)"},
        {"LINESTRING (-2 5, 0 5)", "2", "KEEP_SHORT", nullptr},
        {"LINESTRING (-2 5, 1 5)", "2", "#", nullptr},
        {"LINESTRING (-2 5, 1 5)", "2", "KEEP_SHORT", "LINESTRING (-2 5, 1 5)"},
        {"LINESTRING (20 0, 900 0)", "#", "#", nullptr},
        {"LINESTRING (20 0, 23 0)", "2", "#", "LINESTRING (20 0, 23 0)"},
        {"MULTILINESTRING ((0 1, 11 1), (20 0, 21 0), (0 2, 10 2))", "2", "#",
         "MULTILINESTRING ((0 1, 10 1), (0 2, 10 2))"},
    };
    // The first line sticks out by 2 on the left and 3 on the right: a limit of 2 cuts just the
    // left, and 1.99 m cuts neither, so the limit itself is included. KEEP_SHORT spares a line
    // that crosses the ring and would be trimmed to nothing, but not one that is a single dangle
    // ending on the ring. A null rest means that the row is deleted.
    for (const auto& [line, length, shorts, rest] : cases) {
        SCOPED_TRACE(Format("{} by {}, {}", line, length, shorts));
        MakeFeatures(c_lines, "", {{ring}, {line}});
        Run("TrimLine", {c_lines, length, shorts});
        EXPECT_EQ(ReadColumn(c_lines, "@wkt"), (rest ? Values{ring, rest} : Values{ring}));
    }
    EXPECT_EQ(Try("TrimLine", {c_lines, "-1"}).ErrorId(), 963);
}

TEST_F(TrimLine, ChangesOnlyThePresentedLinesButMeetsAll) {
    const Grid lines = {{"LINESTRING M (0 0 0, 0 9 9)"},
                        {"LINESTRING M (10 0 0, 10 9 9)"},
                        {"LINESTRING M (-1 2 0, 11 2 12)"},
                        {"LINESTRING M (-1 3 0, 11 3 12)"},
                        {"LINESTRING M (-1 8 0, 11 8 12)"}};
    MakeFeatures("roads.gpkg/roads", "", lines);
    Layer& layer = MakeLayer("some", "roads.gpkg/roads");
    layer.selection = IdSet({3, 5});
    environment.Set("extent", "4 1 6 4");
    // The selection holds rows 3 and 5 and the extent reaches rows 3 and 4, so row 3 alone is
    // edited. It is still cut at rows 1 and 2, which are in neither. M is x + 1 along it, hence 1
    // and 11 at the new ends.
    Run("TrimLine", {"some"});

    Grid expected = lines;
    expected[2] = {"LINESTRING M (0 2 1, 10 2 11)"};
    EXPECT_EQ(ReadGrid("roads.gpkg/roads", "@wkt"), expected);
    EXPECT_FALSE(layer.selection);
}

TEST_F(TrimLine, WarnsOfALineWithoutAShape) {
    MakeFeatures(c_lines, "", {{"LINESTRING (0 0, 1 0)"}, {"NULL"}});
    // Row 1 touches nothing and is deleted as one long dangle; the row without a shape stays.
    EXPECT_TRUE(Run("TrimLine", {c_lines}).Warned(72));
    EXPECT_EQ(ReadColumn(c_lines, "@oid"), Values{2});
}

}  // namespace
}  // namespace kessaline
