/*
 * Runs SnapFeatures on small datasets and reads the edited input back as text. Its second
 * parameter is a list of rows separated by semicolons, each with a target dataset, a kind of place
 * (END, VERTEX or EDGE) and a distance. The tests fix how rows compete for a vertex, which places
 * are left out, when a feature is given back unchanged and how distances are read on data in
 * degrees.
 */
#include "support/tool_test.h"

namespace kessaline {
namespace {

using SnapFeatures = ToolTest;

constexpr const char* c_lines = "in_memory/lines";
constexpr const char* c_targets = "in_memory/targets";

TEST_F(SnapFeatures, MovesVerticesToTheFirstRowThatFindsAPlace) {
    MakeFeatures(c_lines, "", {{"LINESTRING (1 1, 50 2, 99 -1)"}, {"LINESTRING (200 200, 300 300)"}});
    MakeFeatures(c_targets, "", {{"LINESTRING (0 0, 100 0)"}});
    // Row order decides: (1, 1) is 1.41 from the end (0, 0) and goes there, although the edge is
    // nearer at (1, 0). (50, 2) has no end within 5, so the second row takes it to (50, 0).
    Run("SnapFeatures", {c_lines, Format("{} END '5 Meters';{} EDGE 5", c_targets, c_targets)});
    EXPECT_EQ(ReadColumn(c_lines, "@wkt"), (Values{"LINESTRING (0 0, 50 0, 100 0)", "LINESTRING (200 200, 300 300)"}));
}

TEST_F(SnapFeatures, NeverSnapsAFeatureOntoItself) {
    MakeFeatures(c_lines, "", {{"LINESTRING (0 0, 10 0)"}, {"LINESTRING (10.5 0.5, 20 0)"}});
    Run("SnapFeatures", {c_lines, Format("{} END 1", c_lines)});
    // The two near ends are 0.71 apart and swap places: each goes to where the other was before
    // the run. If a feature could be its own target, an end would find itself at distance 0 and
    // stay.
    EXPECT_EQ(ReadColumn(c_lines, "@wkt"), (Values{"LINESTRING (0 0, 10.5 0.5)", "LINESTRING (10 0, 20 0)"}));
}

TEST_F(SnapFeatures, APolygonThatSnappingWouldMakeTouchItselfStaysAsItWasAndIsNamed) {
    // The corners of a notch, 2 m apart, both within reach of one point: the ring would pass it twice.
    const String notched = "POLYGON ((0 0, 0 10, 4 10, 4 2, 6 2, 6 10, 10 10, 10 0, 0 0))";
    MakeFeatures("in_memory/fields", "", {{notched}, {"POLYGON ((20 0, 20 10, 30 10, 30 0, 20 0))"}}, "EPSG:32633");
    MakeFeatures(c_targets, "", {{"POINT (5 10.5)"}, {"POINT (30.5 10.5)"}}, "EPSG:32633");
    // (4, 10) and (6, 10) are each 1.12 from the point (5, 10.5). The refusal is per feature: the
    // second polygon still has its corner (30, 10) moved.
    const ToolResult run = Run("SnapFeatures", {"in_memory/fields", Format("{} VERTEX '2 Meters'", c_targets)});
    EXPECT_THAT(run.Log(), testing::HasSubstr("Snapping would make the rings of 1 feature(s) of in_memory/fields cross "
                                              "or touch themselves, so they are left as they were: object ids 1."));
    EXPECT_EQ(ReadColumn("in_memory/fields", "@wkt"),
              (Values{notched, "POLYGON ((20 0, 20 10, 30.5 10.5, 30 0, 20 0))"}));
}

TEST_F(SnapFeatures, FlagsRowsWithoutAPositiveDistance) {
    MakeFeatures(c_lines, "", {{"LINESTRING (1 1, 50 2)"}});
    MakeFeatures(c_targets, "", {{"LINESTRING (0 0, 100 0)"}});
    EXPECT_EQ(Try("SnapFeatures", {c_lines, Format("{} END 0", c_targets)}).ErrorId(), 531);
    // A distance of zero and a missing one are told apart by their error ids.
    EXPECT_EQ(Try("SnapFeatures", {c_lines, Format("{} END", c_targets)}).ErrorId(), 817);
    EXPECT_NE(Try("SnapFeatures", {c_lines, Format("{} CORNER 5", c_targets)}).ErrorId(), 0);
    EXPECT_EQ(ReadColumn(c_lines, "@wkt"), (Values{"LINESTRING (1 1, 50 2)"}));
}

/// A length of the ground on data in degrees is taken as degrees, its length on the equator: said once, of the first
/// row that gives one.
TEST_F(SnapFeatures, SaysThatALengthOnDataInDegreesIsTakenAsDegrees) {
    // At 60 degrees north the line ends 30 meters, 0.000538 degrees of longitude, short of the other one.
    MakeFeatures(c_lines, "", {{"LINESTRING (10 60, 10.999462 60)"}}, "EPSG:4326");
    MakeFeatures(c_targets, "", {{"LINESTRING (11 59.99, 11 60.01)"}}, "EPSG:4326");
    const ToolResult run =
        Run("SnapFeatures", {c_lines, Format("{} END '50 Meters';{} VERTEX '1 Kilometers'", c_targets, c_targets)});
    EXPECT_EQ(std::ranges::count_if(run.messages, [](const GPMessage& message) { return message.id == 269; }), 1)
        << run.Log();
    EXPECT_THAT(run.Log(), testing::HasSubstr("in_memory/lines has no projected coordinate system"));
    EXPECT_THAT(run.Log(), testing::HasSubstr("The snap distance 50 Meters is taken as 0.0004492 degrees"));
    // Neither row reaches: the ends of the target are 0.01 degrees away, more than the 0.0004492
    // of the first row and the 0.00898 that a kilometer comes to.
    EXPECT_EQ(ReadColumn(c_lines, "@wkt"), (Values{"LINESTRING (10 60, 10.999462 60)"}));
    // A distance already in degrees needs no conversion and so no warning; 0.0006 covers the gap
    // of 0.000538.
    EXPECT_FALSE(Run("SnapFeatures", {c_lines, Format("{} EDGE '0.0006 DecimalDegrees'", c_targets)}).Warned(269));
    EXPECT_EQ(ReadColumn(c_lines, "@wkt"), (Values{"LINESTRING (10 60, 11 60)"}));
}

}  // namespace
}  // namespace kessaline
