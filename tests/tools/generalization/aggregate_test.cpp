#include "support/tool_test.h"

namespace kessaline {
namespace {

using testing::UnorderedElementsAreArray;

constexpr const char *c_squares = "in_memory/squares", *c_barriers = "in_memory/barriers",
                     *c_points = "in_memory/points", *c_out = "in_memory/out", *c_table = "in_memory/out_Tbl";

String Square(double x, double y, double side) {
    return Format("POLYGON (({0} {1}, {0} {3}, {2} {3}, {2} {1}, {0} {1}))", x, y, x + side, y + side);
}

class AggregatePolygons : public ToolTest {
protected:
    AggregatePolygons() { environment.overwriteOutputs = true; }

    /// Two squares of 10, `gap` apart.
    static void MakeSquares(double gap) {
        MakeFeatures(c_squares, "name TEXT 5", {{Square(0, 0, 10), "west"}, {Square(10 + gap, 0, 10), "east"}});
    }
};

TEST_F(AggregatePolygons, JoinsPolygonsWithinTheDistance) {
    MakeSquares(2);
    Run("AggregatePolygons", {c_squares, c_out, "5 Meters"});
    EXPECT_EQ(FieldNames(c_out), "");
    EXPECT_THAT(ReadColumn(c_out, "@area"), UnorderedElementsAreArray(Values{220.0}));
    EXPECT_THAT(ReadGrid(c_table, "OUTPUT_FID, INPUT_FID"), UnorderedElementsAreArray(Grid{{1, 1}, {1, 2}}));
}

TEST_F(AggregatePolygons, KeepsApartWhatIsFartherOrBehindABarrier) {
    MakeSquares(8);
    Run("AggregatePolygons", {c_squares, c_out, "5 Meters"});
    EXPECT_THAT(ReadColumn(c_out, "@area"), UnorderedElementsAreArray(Values{100.0, 100.0}));

    MakeSquares(2);
    MakeFeatures(c_barriers, "", {{"LINESTRING (11 -5, 11 15)"}});
    Run("AggregatePolygons", {c_squares, c_out, "5 Meters", "#", "#", "#", c_barriers});
    EXPECT_THAT(ReadColumn(c_out, "@area"), UnorderedElementsAreArray(Values{100.0, 100.0}));
    EXPECT_THAT(ReadGrid(c_table, "INPUT_FID"), UnorderedElementsAreArray(Grid{{1}, {2}}));
}

TEST_F(AggregatePolygons, DropsSmallClustersAndFillsSmallHoles) {
    MakeFeatures(c_squares, "",
                 {{"POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0), (4 4, 6 4, 6 6, 4 6, 4 4))"}, {Square(30, 0, 2)}});
    Run("AggregatePolygons", {c_squares, c_out, "1 Meters", "5 SquareMeters", "4 SquareMeters"});
    EXPECT_THAT(ReadColumn(c_out, "@area"), UnorderedElementsAreArray(Values{100.0}));
    Run("AggregatePolygons", {c_squares, c_out, "1 Meters", "0", "3.9 SquareMeters"});
    EXPECT_THAT(ReadColumn(c_out, "@area"), UnorderedElementsAreArray(Values{96.0, 4.0}));
}

TEST_F(AggregatePolygons, InputsWithoutShapesGiveEmptyOutputs) {
    MakeFeatures(c_squares, "", {{Square(0, 0, 10)}, {"NULL"}});
    Run("AggregatePolygons", {c_squares, c_out, "5 Meters"});
    EXPECT_THAT(ReadColumn(c_out, "@area"), UnorderedElementsAreArray(Values{100.0}));
    MakeLayer("nulls", c_squares, "OBJECTID = 2");
    Run("AggregatePolygons", {"nulls", c_out, "5 Meters"});
    EXPECT_TRUE(ReadColumn(c_out, "@area").empty());
    EXPECT_TRUE(ReadColumn(c_table, "INPUT_FID").empty());
}

TEST_F(AggregatePolygons, RefusesBadSettings) {
    MakeSquares(2);
    for (const auto& [values, id] :
         std::vector<std::pair<StringArray, int>>{{{c_squares, c_out, "0 Meters"}, 120},
                                                  {{c_squares, c_out, "-1"}, 120},
                                                  {{c_squares, c_out, "5", "-1 SquareMeters"}, 166},
                                                  {{c_squares, c_out, "5", "0", "-2"}, 167},
                                                  {{c_squares, c_out, "5", "0", "0", "ORTHOGONAL"}, 1065}}) {
        const ToolResult result = Try("AggregatePolygons", values);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.ErrorId(), id) << result.Log();
    }
}

TEST_F(AggregatePolygons, ClipsToPartitionsAndMarksTheSplitOnes) {
    MakeFeatures(c_squares, "", {{Square(0, 0, 10)}, {Square(12, 0, 10)}, {Square(100, 0, 10)}});
    MakeFeatures("in_memory/partitions", "",
                 {{"POLYGON ((-50 -50, -50 50, 16 50, 16 -50, -50 -50))"},
                  {"POLYGON ((16 -50, 16 50, 200 50, 200 -50, 16 -50))"}});
    environment.Set("partitionFeatures", "in_memory/partitions");
    Run("AggregatePolygons", {c_squares, c_out, "5 Meters"});
    EXPECT_EQ(FieldNames(c_out), "IS_SPLIT");
    // The joined pair is cut at x = 16 and written by both partitions; the lone square lies within its own.
    EXPECT_THAT(ReadGrid(c_out, "@area, IS_SPLIT"),
                UnorderedElementsAreArray(Grid{{160.0, 1}, {60.0, 1}, {100.0, null}}));
}

class AggregatePoints : public ToolTest {
protected:
    AggregatePoints() { environment.overwriteOutputs = true; }
};

TEST_F(AggregatePoints, EnclosesGroupsOfThreeOrMore) {
    MakeFeatures(c_points, "",
                 {{"POINT (0 0)"},
                  {"POINT (4 0)"},
                  {"POINT (0 4)"},
                  {"POINT (0 4)"},
                  {"POINT (50 50)"},
                  {"POINT (53 50)"},
                  {"POINT (100 100)"},
                  {"POINT (103 100)"},
                  {"POINT (100 103)"}});
    const ToolResult result = Run("AggregatePoints", {c_points, c_out, "6 Meters"});
    EXPECT_EQ(result.Output("out_table"), c_table);
    EXPECT_THAT(ReadColumn(c_out, "@area"), UnorderedElementsAreArray(Values{8.0, 4.5}));
    // Both points at (0 4) are listed; a pair of points makes nothing.
    EXPECT_THAT(ReadGrid(c_table, "INPUT_FID"), UnorderedElementsAreArray(Grid{{1}, {2}, {3}, {4}, {7}, {8}, {9}}));

    // The points of a multipoint make one input.
    MakeFeatures(c_points, "", {{"MULTIPOINT ((100 100), (103 100), (100 103))"}, {"MULTIPOINT ((101 101))"}});
    Run("AggregatePoints", {c_points, c_out, "5 Meters"});
    EXPECT_THAT(ReadGrid(c_table, "INPUT_FID"), UnorderedElementsAreArray(Grid{{1}, {2}}));
}

TEST_F(AggregatePoints, FillsAQuadrilateralWhoseDiagonalIsLong) {
    MakeFeatures(c_points, "", {{"POINT (0 0)"}, {"POINT (4 0)"}, {"POINT (4 4)"}, {"POINT (0 4)"}});
    Run("AggregatePoints", {c_points, c_out, "5 Meters"});
    EXPECT_THAT(ReadColumn(c_out, "@area"), UnorderedElementsAreArray(Values{16.0}));
    const ToolResult result = Try("AggregatePoints", {c_points, c_out, "0"});
    EXPECT_EQ(result.ErrorId(), 120);
}

TEST_F(AggregatePoints, WritesTheTableBesideAShapefile) {
    MakeFeatures("points.shp", "", {{"POINT (0 0)"}, {"POINT (4 0)"}, {"POINT (0 4)"}});
    const ToolResult result = Run("AggregatePoints", {"points.shp", "clusters.shp", "6"});
    EXPECT_TRUE(result.Output("out_table").ends_with("clusters_Tbl.dbf"));
    EXPECT_THAT(ReadGrid("clusters_Tbl.dbf", "OUTPUT_FID, INPUT_FID"),
                UnorderedElementsAreArray(Grid{{0, 0}, {0, 1}, {0, 2}}));
}

}  // namespace
}  // namespace kessaline
