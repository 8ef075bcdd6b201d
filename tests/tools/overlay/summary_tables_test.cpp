/*
 * Checks two tools that write tables: one tells how polygons touch or overlap, the other how much
 * of each class lies in each group of zones. Each has a fixture that writes its polygons in
 * memory. The neighbour tests run on those lots or on shapes of their own, while several of the
 * tabulating tests go through Tabulate, which replaces in_memory/classes and runs the tool at
 * once. The tables are read back and compared with figures that follow from the coordinates, in
 * various units so that a wrong conversion would show.
 */
#include "support/tool_test.h"

namespace kessaline {
namespace {

String Box(double xMin, double yMin, double xMax, double yMax) {
    return Format("POLYGON (({0} {1}, {0} {3}, {2} {3}, {2} {1}, {0} {1}))", xMin, yMin, xMax, yMax);
}

class PolygonNeighbors : public ToolTest {
protected:
    /// The second adjoins the first, the third touches it at a corner, and the fourth lies over the third.
    PolygonNeighbors() {
        // The gap of 0.0002 between the first two is within the tolerance, so they adjoin. The
        // third and fourth overlap by 5 by 5 = 25. The row without a shape and the square at 50
        // must not appear in any result, and b owns two lots, which matters once rows go by owner.
        MakeFeatures("in_memory/lots", "owner TEXT",
                     {{Box(0, 0, 10, 10), "a"},
                      {Box(10.0002, 0, 20, 10), "b"},
                      {Box(-10, 10, 0, 20), "b"},
                      {Box(-15, 15, -5, 25), null},
                      {"NULL", "c"},
                      {Box(50, 50, 60, 60), "d"}});
        environment.overwriteOutputs = true;
    }
};

TEST_F(PolygonNeighbors, ReportTheFirstKindOfContactOfEachPair) {
    const ToolResult result = Run("PolygonNeighbors", {"in_memory/lots", "in_memory/out"});
    EXPECT_EQ(result.Output("out_linear_units"), "METERS");
    EXPECT_EQ(FieldNames("in_memory/out"), "src_OBJECTID,nbr_OBJECTID,LENGTH,NODE_COUNT");
    // A shared edge hides shared points, so 1 and 2 have length 10 and no nodes. The overlap of 3
    // and 4 is not asked for here, which leaves the two points where their outlines cross.
    EXPECT_EQ(ReadGrid("in_memory/out", "src_OBJECTID, nbr_OBJECTID, LENGTH, NODE_COUNT"),
              (Grid{{1, 2, 10, 0}, {1, 3, 0, 1}, {2, 1, 10, 0}, {3, 1, 0, 1}, {3, 4, 0, 2}, {4, 3, 0, 2}}));

    Run("PolygonNeighbors",
        {"in_memory/lots", "out.dbf", "owner", "AREA_OVERLAP", "NO_BOTH_SIDES", "#", "centimeters", "ARES"});
    // By owner, lots 1 and 2 and lots 1 and 3 are both a with b, so the edge of 10 m, or 1000 cm,
    // hides the corner. The overlap of 25 square metres is 0.25 ares and hides the crossings. The
    // null owner reads as an empty text from a dBase table.
    EXPECT_EQ(ReadGrid("out.dbf", "src_owner, nbr_owner, AREA, LENGTH, NODE_COUNT"),
              (Grid{{"a", "b", 0, 1000, 0}, {"b", "", 0.25, 0, 0}}));
}

TEST_F(PolygonNeighbors, AFilledHoleAndACopyShareTheirWholeBorder) {
    MakeFeatures(
        "in_memory/rings", "",
        {{"POLYGON ((0 0, 0 9, 9 9, 9 0, 0 0), (3 3, 6 3, 6 6, 3 6, 3 3))"}, {Box(3, 3, 6, 6)}, {Box(3, 3, 6, 6)}});
    Run("PolygonNeighbors", {"in_memory/rings", "in_memory/out", "--both_sides=false"});
    // The hole is 3 by 3, so its border is 12 long. Both copies share it in full with the outer
    // polygon and with each other.
    EXPECT_EQ(ReadGrid("in_memory/out", "src_OBJECTID, nbr_OBJECTID, LENGTH"),
              (Grid{{1, 2, 12}, {1, 3, 12}, {2, 3, 12}}));
}

TEST_F(PolygonNeighbors, AStretchThatARingRunsDownAndBackIsSharedOnce) {
    // The first one's ring runs down the border of the other two and back up, a hair's breadth apart.
    MakeFeatures("in_memory/spiked", "",
                 {{"POLYGON ((0 10, 0 20, 20 20, 20 10, 10.000000000001 10, 10.000000000001 4, 10 4, 10 10, 0 10))"},
                  {Box(0, 0, 10, 10)},
                  {Box(10, 0, 20, 10)},
                  {Box(-10, -10, 0, 0)}});
    Run("PolygonNeighbors", {"in_memory/spiked", "in_memory/out", "#", "AREA_OVERLAP", "NO_BOTH_SIDES"});
    // The 16 is 10 along y = 10 plus 6 down x = 10 to y = 4, taken once although the ring passes
    // twice. The second and the fourth meet at (0, 0) alone.
    EXPECT_EQ(ReadGrid("in_memory/out", "src_OBJECTID, nbr_OBJECTID, AREA, LENGTH, NODE_COUNT"),
              (Grid{{1, 2, 0, 16, 0}, {1, 3, 0, 16, 0}, {2, 3, 0, 10, 0}, {2, 4, 0, 0, 1}}));

    // A finger narrower than the tolerance, and the notch that holds it, share both its sides.
    MakeFeatures("in_memory/finger", "",
                 {{"POLYGON ((0 0, 0 10, 10 10, 10 5.0004, 15 5.0004, 15 5, 10 5, 10 0, 0 0))"},
                  {"POLYGON ((10 0, 10 5, 15 5, 15 5.0004, 10 5.0004, 10 10, 20 10, 20 0, 10 0))"}},
                 "EPSG:27700");
    Run("PolygonNeighbors", {"in_memory/finger", "in_memory/out", "#", "#", "NO_BOTH_SIDES"});
    // The border up x = 10 is 10 long, and the two sides of the finger add 5 each. Unlike the
    // spike, both outlines run out and back here, so both sides count.
    EXPECT_EQ(ReadGrid("in_memory/out", "src_OBJECTID, nbr_OBJECTID, LENGTH"), (Grid{{1, 2, 20}}));

    // Where the outlines meet is likewise where they lie, once.
    Run("Intersect", {"in_memory/spiked", "in_memory/out", "ONLY_FID", "#", "LINE"});
    // A stretch gives a row for each polygon that has it: the 6 units of the spike belong to
    // three, the 4 below it and the two tops of 10 to two each, nine rows in all.
    EXPECT_EQ(ReadGrid("in_memory/out", "FID_spiked, @length"),
              (Grid{{1, 10}, {3, 10}, {1, 6}, {2, 6}, {3, 6}, {1, 10}, {2, 10}, {2, 4}, {3, 4}}));
}

TEST_F(PolygonNeighbors, LengthsAndAreasOfTheGroundInDegreesAreSaidToHoldOnlyAtTheEquator) {
    MakeFeatures("in_memory/plots", "", {{Box(0, 0, 0.1, 0.1)}, {Box(0.1, 0, 0.2, 0.1)}}, "EPSG:4326");
    // The warning is due where metres or square metres are asked for; degrees, unknown units and
    // the default do without it.
    const struct {
        StringArray more;
        bool told;
    } cases[] = {
        {{}, false},
        {{"--out_linear_units=UNKNOWN"}, false},
        {{"--out_linear_units=METERS"}, true},
        {{"--area_overlap=AREA_OVERLAP", "--out_linear_units=DECIMAL_DEGREES", "--out_area_units=UNKNOWN"}, false},
        {{"--area_overlap=AREA_OVERLAP", "--out_linear_units=DECIMAL_DEGREES", "--out_area_units=SQUARE_METERS"}, true},
    };
    for (const auto& [more, told] : cases) {
        SCOPED_TRACE(Join(more, " "));
        StringArray values{"in_memory/plots", "in_memory/out"};
        values.insert(values.end(), more.begin(), more.end());
        const ToolResult run = Run("PolygonNeighbors", values);
        EXPECT_EQ(run.Log().find("The coordinates are in degrees") != String::npos, told) << run.Log();
    }
}

TEST_F(PolygonNeighbors, RefuseBadFieldsAndWarnOfNoContacts) {
    EXPECT_EQ(Try("PolygonNeighbors", {"in_memory/lots", "in_memory/out", "owner;OWNER"}).ErrorId(), 727);
    EXPECT_EQ(Try("PolygonNeighbors", {"in_memory/lots", "in_memory/out", "nobody"}).ErrorId(), 728);
    MakeLayer("none", "in_memory/lots", "owner = 'z'");
    EXPECT_TRUE(Run("PolygonNeighbors", {"none", "in_memory/out"}).Warned(117));
}

class TabulateIntersection : public ToolTest {
protected:
    TabulateIntersection() {
        // West is stored first and east in two parts, so the results show that rows go by the
        // zone's value and that east is one group of 20000 square metres.
        MakeFeatures("in_memory/zones", "zone TEXT",
                     {{Box(200, 0, 300, 100), "west"}, {Box(0, 0, 100, 100), "east"}, {Box(100, 0, 200, 100), "east"}});
    }

    ToolResult Tabulate(const Grid& classes, StringView unit = "#") {
        MakeFeatures("in_memory/classes", "kind TEXT, people LONG", classes);
        return Try("TabulateIntersection", {"in_memory/zones", "zone", "in_memory/classes", "in_memory/out", "kind",
                                            "people", "#", String(unit)});
    }
};

TEST_F(TabulateIntersection, AreasAreSharesOfTheirGroupOfZones) {
    ASSERT_TRUE(Tabulate({{Box(0, 0, 10, 100), "wood", null},
                          {Box(150, 0, 300, 100), "wood", 100},
                          {Box(20, 0, 40, 100), null, null}},
                         "HECTARES")
                    .ok);
    EXPECT_EQ(FieldNames("in_memory/out"), "zone,kind,people,AREA,PERCENTAGE");
    // The wood in east is 10 * 100 + 50 * 100 = 6000 square metres, 0.6 hectares and 30 percent of
    // 20000. The second wood has 100 people on 15000, of which 5000 lie in east: 33 there and 67
    // in west. The null people of the first wood add nothing and do not make the sum null.
    EXPECT_EQ(ReadGrid("in_memory/out", "zone, kind, people, AREA, PERCENTAGE"),
              (Grid{{"east", null, null, 0.2, 10}, {"east", "wood", 33, 0.6, 30}, {"west", "wood", 67, 1, 100}}));
}

TEST_F(TabulateIntersection, AnInputFieldNamedAsTheMeasureOrTheShareYieldsItsNameAndIsSaid) {
    MakeFeatures("in_memory/classes", "kind TEXT, AREA DOUBLE, percentage LONG",
                 {{Box(0, 0, 10, 100), "wood", 0.5, 7}});
    const ToolResult tabulated = Run("TabulateIntersection", {"in_memory/zones", "zone", "in_memory/classes", "t.csv",
                                                              "kind", "AREA;percentage", "#", "SQUARE_METERS"});
    // The tool's own columns keep their names and the input's take _1, also where just the case
    // differs, as for percentage.
    EXPECT_EQ(FieldNames("t.csv"), "zone,kind,AREA_1,percentage_1,AREA,PERCENTAGE");
    EXPECT_EQ(ReadGrid("t.csv", "AREA_1, percentage_1, AREA, PERCENTAGE"), (Grid{{0.5, 7, 1000, 5}}));
    for (const char* field : {"AREA is named AREA_1", "percentage is named percentage_1"})
        EXPECT_THAT(tabulated.Log(), testing::HasSubstr(Format("The field {} in t.csv", field)));
}

TEST_F(TabulateIntersection, AnInvalidZoneIsMeasuredAsItIsRepaired) {
    // A bow tie, whose rings' signed areas sum to 0, and a ring that loops back, which they make 125 of 175; a class
    // covers both whole, and so covers all of each.
    MakeFeatures("in_memory/odd", "zone TEXT",
                 {{"POLYGON ((0 0, 10 10, 10 0, 0 10, 0 0))", "bowtie"},
                  {"POLYGON ((0 0, 20 0, 20 10, 5 10, 5 -5, 0 -5, 0 0))", "loop"}});
    MakeFeatures("in_memory/all", "kind TEXT", {{Box(-100, -100, 100, 100), "all"}});
    Run("TabulateIntersection", {"in_memory/odd", "zone", "in_memory/all", "in_memory/out", "kind"});
    // The bow tie is two triangles of 25. The loop is 150 above y = 0 and 25 below, turning
    // opposite ways, so signed areas give 125; dividing 175 by that would report 140 percent.
    EXPECT_EQ(ReadGrid("in_memory/out", "zone, AREA, PERCENTAGE"), (Grid{{"bowtie", 50, 100}, {"loop", 175, 100}}));
}

TEST_F(TabulateIntersection, AZoneWhoseRingsCancelOutIsLeftOutSayingSo) {
    // A ring that runs round twice: an even number of rings surround every place. Two copies of one ring are one.
    MakeFeatures("in_memory/odd", "zone TEXT",
                 {{"MULTIPOLYGON (((0 0, 0 10, 10 10, 10 0, 0 0)), ((0 0, 0 10, 10 10, 10 0, 0 0)))", "twice"},
                  {"POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0, 0 10, 10 10, 10 0, 0 0))", "round twice"},
                  {Box(20, 0, 30, 10), "plain"}});
    MakeFeatures("in_memory/all", "kind TEXT", {{Box(-100, -100, 100, 100), "all"}});
    const ToolResult tabulated =
        Run("TabulateIntersection", {"in_memory/odd", "zone", "in_memory/all", "in_memory/out", "kind"});
    EXPECT_EQ(ReadGrid("in_memory/out", "zone, AREA"), (Grid{{"plain", 100}, {"twice", 100}}));
    EXPECT_THAT(tabulated.Log(), testing::HasSubstr("1 feature(s) of in_memory/odd are not in the output, for their "
                                                    "rings cancel out: an even number of them surround every place"));
    EXPECT_THAT(tabulated.Log(), testing::Not(testing::HasSubstr("no extent")));
}

TEST_F(TabulateIntersection, LinesAreSharesOfTheirClassAndCountOnceInAGroup) {
    ASSERT_TRUE(Tabulate({{"LINESTRING (150 50, 350 50)", "road", 8}, {"LINESTRING (100 0, 100 100)", "fence", 1}},
                         "KILOMETERS")
                    .ok);
    // Shares are of the class here, not of the zone. Of the road's 200 metres, 50 lie in east, 100
    // in west and 50 outside, so 25 and 50 percent, and 2 and 4 of its 8 people. The fence on the
    // border between the two parts of east counts 100 metres, not 200.
    EXPECT_EQ(ReadGrid("in_memory/out", "zone, kind, people, LENGTH, PERCENTAGE"),
              (Grid{{"east", "fence", 1, 0.1, 100}, {"east", "road", 2, 0.05, 25}, {"west", "road", 4, 0.1, 50}}));
    EXPECT_EQ(Try("TabulateIntersection", {"in_memory/classes", "kind", "in_memory/zones", "in_memory/bad"}).ErrorId(),
              366);
}

TEST_F(TabulateIntersection, PointsAreCounted) {
    ASSERT_TRUE(Tabulate({{"MULTIPOINT (1 1, 1 1, 250 1, 999 1)", "well", 8}, {"MULTIPOINT (1 1)", "well", 5}}).ok);
    // Repeated points count separately. Of the 5 points, 3 lie in east, 1 in west and 1 in
    // neither. The 8 people spread over 4 points, so east has 2 * 2 + 5 = 9 and west 2.
    EXPECT_EQ(ReadGrid("in_memory/out", "zone, people, PNT_COUNT, PERCENTAGE"),
              (Grid{{"east", 9, 3, 60}, {"west", 2, 1, 20}}));
}

TEST_F(TabulateIntersection, TheUnitMustSuitWhatIsMeasured) {
    // Areas refuse a unit of length, lines a unit of area, and points, which are counted, a unit
    // of length.
    for (const auto& [shape, unit] : {std::pair<String, String>{Box(0, 0, 1, 1), "METERS"},
                                      {"LINESTRING (0 0, 1 1)", "ACRES"},
                                      {"POINT (1 1)", "METERS"}})
        EXPECT_EQ(Tabulate({{shape, "any", 1}}, unit).ErrorId(), 243) << shape;
}

}  // namespace
}  // namespace kessaline
