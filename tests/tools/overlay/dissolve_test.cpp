/*
 * Tests Dissolve, which merges features that share the same field values and sums up their other
 * fields. The fixture's parcels mix touching, overlapping and distant squares with null values and
 * a missing shape; other tests build their own lines, points or damaged polygons. Results are read
 * back from in_memory/out, which each run overwrites, except where a shapefile is needed. Most
 * comparisons include the order of the rows, as groups come out sorted by value.
 */
#include "support/tool_test.h"

namespace kessaline {
namespace {

using testing::HasSubstr;

// x and y are the lower left corner. Left at its default side, a square has an area of 100 and a
// perimeter of 40.
String Square(double x, double y, double side = 10) {
    return ToWkt(Geometry::Rectangle({x, y, x + side, y + side}));
}

class Dissolve : public ToolTest {
protected:
    Dissolve() {
        MakeFeatures("in_memory/parcels", "use TEXT 20, people LONG, owner TEXT 8",
                     {{Square(0, 0), "homes", 10, "b"},
                      {Square(0, 10), "farms", null, "x"},
                      {"NULL", "homes", 1000, "z"},
                      {Square(10, 0), "homes", 20, "a"},
                      {Square(50, 0), "homes", null, "c"},
                      {Square(5, 15), null, 7, null}});
        environment.Set("workspace", "in_memory");
        environment.overwriteOutputs = true;
    }

    Grid Out(StringView columns) const { return ReadGrid("in_memory/out", columns); }
};

TEST_F(Dissolve, MergesGroupsInTheOrderOfTheirValuesWithTheirStatistics) {
    // The group field is named twice in different case and must give one column. The output
    // columns follow the fields in the order they were first named, with both statistics of people
    // before those of owner.
    Run("Dissolve", {"parcels", "out", "use;USE", "people SUM;owner MIN;people count;owner LAST"});
    EXPECT_EQ(FieldNames("in_memory/out"), "use,SUM_people,COUNT_people,MIN_owner,LAST_owner");
    // The row without a shape adds nothing: homes sums to 10 + 20 = 30, not 1030, and LAST is c,
    // not z. Nulls are not counted, and where people has no value at all, as in farms, the count
    // is null and not 0. Two of the three homes touch, so the length is 60 + 40 = 100.
    EXPECT_EQ(Out("use, SUM_people, COUNT_people, MIN_owner, LAST_owner, @area, @length"),
              (Grid{{null, 7.0, 1, null, null, 100.0, 40.0},
                    {"farms", null, null, "x", "x", 100.0, 40.0},
                    {"homes", 30.0, 2, "a", "c", 300.0, 100.0}}));

    Run("Dissolve", {"parcels", "out", "#", "people MAX", "SINGLE_PART"});
    // Without a group field all shapes merge. Four squares hang together and two of them overlap
    // by 5 * 5, giving 400 - 25 = 375; the distant one is a row of its own. Both rows carry the
    // statistic of the whole group.
    EXPECT_EQ(Out("MAX_people, @area"), (Grid{{20, 375.0}, {20, 100.0}}));
}

TEST_F(Dissolve, ShortenedFieldNamesLoseNoValues) {
    MakeFeatures("in_memory/towns", "population LONG, population2 LONG", {{Square(0, 0), 1, 2}});
    // Field names in a shapefile hold ten characters, so both sums shorten to the same name and
    // have to be told apart. The names are read from the output, as the test only cares that both
    // values survive.
    const String path = sandbox / "out.shp";
    Run("Dissolve", {"towns", path, "#", "population SUM;population2 SUM"});
    EXPECT_EQ(ReadGrid(path, FieldNames(path)), (Grid{{1.0, 2.0}}));
}

TEST_F(Dissolve, UnitesLinesAndPoints) {
    MakeFeatures("in_memory/lines", "n LONG",
                 {{"LINESTRING(0 0,6 0)", 1}, {"LINESTRING(4 0,10 0)", 2}, {"LINESTRING(8 -1,8 1)", 4}});
    // The stretch from 4 to 6 is kept once, and lines are split at the crossing at x = 8: pieces
    // of 8 and 2 along the axis, and two of 1 across it.
    Run("Dissolve", {"lines", "out", "#", "n SUM", "SINGLE_PART"});
    EXPECT_THAT(Out("SUM_n, @length"),
                testing::UnorderedElementsAreArray(Grid{{7.0, 8.0}, {7.0, 2.0}, {7.0, 1.0}, {7.0, 1.0}}));
    Run("Dissolve", {"lines", "out", "#", "n SUM", "SINGLE_PART", "UNSPLIT_LINES"});
    // Here lines are joined just where their ends meet. None do, so each keeps its own length and
    // its own n.
    EXPECT_EQ(Out("SUM_n, @length"), (Grid{{1.0, 6.0}, {2.0, 6.0}, {4.0, 2.0}}));

    MakeFeatures("in_memory/points", "n LONG", {{"POINT(1 1)", 1}, {"POINT(2 2)", 1}, {"POINT(1 1)", 1}, {"NULL", 2}});
    Run("Dissolve", {"points", "out", "n", "n COUNT"});
    // The repeated point is drawn once but counted, so the count is 3 for two points. The group n
    // = 2 has no shape and gives no row.
    EXPECT_EQ(Out("COUNT_n, @wkt"), (Grid{{3, "MULTIPOINT ((1 1), (2 2))"}}));
    Run("Dissolve", {"points", "out", "n", "#", "SINGLE_PART"});
    EXPECT_EQ(Out("@wkt"), (Grid{{"POINT (1 1)"}, {"POINT (2 2)"}}));
}

TEST_F(Dissolve, RefusesStatisticsThatMakeNoSense) {
    // In turn: no field, an unknown field, a field without a statistic, and a sum over text.
    const std::pair<String, int> cases[] = {{"# SUM", 486}, {"height SUM", 369}, {"people", 487}, {"owner SUM", 315}};
    for (const auto& [statistics, id] : cases)
        EXPECT_EQ(Try("Dissolve", {"parcels", "out", "#", statistics}).ErrorId(), id) << statistics;
}

TEST_F(Dissolve, RepairsInvalidPolygonsAndNamesThoseThatVanish) {
    // The first outline crosses itself at 5 5 and is repaired to two triangles of 25 each. The
    // second is too small to survive and has to be named in the log instead of vanishing silently.
    MakeFeatures("in_memory/bad", "n LONG", {{"POLYGON((0 0,10 10,10 0,0 10,0 0))", 1}, {Square(20, 0, 1e-5), 2}});
    EXPECT_THAT(Run("Dissolve", {"bad", "out", "n"}).Log(), HasSubstr("are not in the output: 2."));
    EXPECT_EQ(Out("n, @area"), (Grid{{1, 50.0}}));
}

TEST_F(Dissolve, ManyGroupsComeOutTheSameOnAnyNumberOfThreads) {
    Grid cells, expected;
    // The column number is the group, and the inner loop runs over it, so the members of a group
    // are spread over the whole input.
    for (int row = 0; row < 200; ++row) {
        for (int column = 0; column < 30; ++column)
            cells.push_back({Square(10 * row, 10 * column), column});
    }
    for (int column = 0; column < 30; ++column)
        expected.push_back({column, 200, 20'000.0, 4'020.0});
    MakeFeatures("in_memory/cells", "strip LONG", cells);
    for (const StringView threads : {"1", "4"}) {
        environment.Set("parallelProcessingFactor", threads);
        Run("Dissolve", {"cells", "out", "strip", "strip COUNT"});
        EXPECT_EQ(Out("strip, COUNT_strip, @area, @length"), expected);
    }
}

}  // namespace
}  // namespace kessaline
