/*
 * Runs the SpatialJoin tool, and SelectLayerByLocation where the two must agree, on small layers
 * whose matches can be worked out by hand. Each test starts from the same zones and wells, runs a
 * join into one output that may be overwritten, and compares its rows with a grid. Several tests
 * repeat a join with the sides' sizes, the storage format or the join operation changed, since the
 * tool may then search another way but must find the same matches. The rest cover field mappings,
 * merge rules, distances, extents and refusals.
 */
#include <numbers>
#include <numeric>

#include "support/tool_test.h"

namespace kessaline {
namespace {

class SpatialJoinTool : public ToolTest {
protected:
    void SetUp() override {
        environment.overwriteOutputs = true;
        // The third zone has no shape, so it can match nothing and shows whether unmatched targets
        // are kept.
        MakeFeatures(c_zones, "name TEXT 5",
                     {{"POLYGON ((0 0, 0 9, 9 9, 9 0, 0 0))", "west"},
                      {"POLYGON ((20 0, 20 9, 29 9, 29 0, 20 0))", "east"},
                      {"NULL", "void"}});
        // Wells 1 to 3 fall to the west zone, the third on its edge at x = 9. Well 4 is outside
        // both zones, 3 from the east one. The missing name and depth sit on different wells, so
        // that rules which skip empty values can be told from those that take the nearest row.
        MakeFeatures(
            c_wells, "name TEXT 5, depth LONG",
            {{"POINT (1 1)", null, 2}, {"POINT (2 2)", "b", 4}, {"POINT (9 3)", "c", null}, {"POINT (17 4)", "d", 8}});
    }

    const String c_zones = "in_memory/zones", c_wells = "in_memory/wells", c_out = "in_memory/out";
};

TEST_F(SpatialJoinTool, KeepsSameNamedFieldsApartAndUnmatchedRowsEmpty) {
    Run("SpatialJoin", {c_zones, c_wells, c_out, "--match_option=intersects"});
    EXPECT_EQ(FieldNames(c_out), "Join_Count,TARGET_FID,name,name_1,depth");
    // Merging takes the first value that is not empty: well 1 has no name, so name_1 is "b", while
    // depth is still the 2 of well 1.
    EXPECT_EQ(ReadGrid(c_out, "Join_Count, TARGET_FID, name, name_1, depth"),
              (Grid{{3, 1, "west", "b", 2}, {0, 2, "east", null, null}, {0, 3, "void", null, null}}));

    Run("SpatialJoin", {c_zones, c_wells, c_out, "JOIN_ONE_TO_MANY", "KEEP_COMMON"});
    // One to many merges nothing, so the empty name of well 1 stays empty. The area of 81 is that
    // of the 9 by 9 target, which shows whose shape each row carries.
    EXPECT_EQ(ReadGrid(c_out, "Join_Count, JOIN_FID, name_1, depth, @area"),
              (Grid{{1, 1, null, 2, 81}, {1, 2, "b", 4, 81}, {1, 3, "c", null, 81}}));
}

TEST_F(SpatialJoinTool, MergesByEveryRule) {
    // The west zone collects the depths 2, 4 and an empty one, which no rule counts: COUNT is 2
    // and MEAN is 6 / 2 = 3. MODE settles the tie between 2 and 4 on 2. STD divides by n - 1,
    // giving the square root of 2; dividing by n would give 1.
    const std::pair<String, Variant> cases[] = {{"FIRST", 2},  {"LAST", 4},  {"SUM", 6},      {"MEAN", 3},
                                                {"MEDIAN", 3}, {"MODE", 2},  {"MIN", 2},      {"MAX", 4},
                                                {"RANGE", 2},  {"COUNT", 2}, {"JOIN", "2+4"}, {"STD", 1.414214}};
    for (const auto& [rule, expected] : cases) {
        // An entry of the mapping reads: output name, type, length, rule, delimiter, source table,
        // source field, with # for a part left to the tool.
        Run("SpatialJoin", {c_zones, c_wells, c_out, Format("--field_mapping=v # # {} + # depth", rule)});
        EXPECT_EQ(ReadColumn(c_out, "v"), (Values{expected, null, null})) << rule;
    }
    // The joined text "2+4" has three characters and the field holds two. The run must fail, name
    // the target and leave no output behind, rather than cut the text short.
    const ToolResult tooLong =
        Try("SpatialJoin", {c_zones, c_wells, "long.shp", "--field_mapping=v TEXT 2 JOIN + # depth"});
    EXPECT_THAT(tooLong.ErrorText(), testing::HasSubstr("target feature 1"));
    EXPECT_FALSE(DatasetExists("long.shp"));
}

/// Where the targets are fewer than the join features, they are held and the join features stream past them; else the
/// join features are held: either way a target gets the same.
TEST_F(SpatialJoinTool, ATargetGetsTheSameWhicheverSideIsFewer) {
    // The first three rows repeat the zones. The two far squares match no well and serve to raise
    // the targets to five, above the four wells.
    MakeFeatures("in_memory/many", "name TEXT 5",
                 {{"POLYGON ((0 0, 0 9, 9 9, 9 0, 0 0))", "west"},
                  {"POLYGON ((20 0, 20 9, 29 9, 29 0, 20 0))", "east"},
                  {"NULL", "void"},
                  {"POLYGON ((90 90, 90 91, 91 91, 91 90, 90 90))", "far"},
                  {"POLYGON ((90 90, 90 91, 91 91, 91 90, 90 90))", "far"}});
    // The placeholder takes the path of the targets, so that zone reads the name of the target
    // while the other entries read from the wells, which have a field of the same name.
    constexpr StringView c_mapping = "zone # # # # {} name;first # # FIRST # in_memory/wells name;last # # LAST # "
                                     "in_memory/wells name;names TEXT 20 JOIN , in_memory/wells name;deep # # SUM # # "
                                     "depth";
    const String fields = "Join_Count, TARGET_FID, zone, first, last, names, deep";
    const struct {
        String relation, distance, extent;
        Grid expected;
    } cases[] = {
        {"INTERSECT", "#", "", {{3, 1, "west", "b", "c", "b,c", 6}, {0, 2, "east", null, null, null, null}}},
        {"CONTAINS", "#", "", {{3, 1, "west", "b", "c", "b,c", 6}, {0, 2, "east", null, null, null, null}}},
        {"WITHIN_A_DISTANCE", "3", "", {{3, 1, "west", "b", "c", "b,c", 6}, {1, 2, "east", "d", "d", "d", 8}}},
        // The extent limits the search, not which targets are kept.
        {"INTERSECT", "#", "0 0 3 3", {{2, 1, "west", "b", "b", "b", 6}, {0, 2, "east", null, null, null, null}}},
    };
    for (const String& targets : {c_zones, String("in_memory/many")}) {
        for (const auto& [relation, distance, extent, expected] : cases) {
            // Set for every case, so that the extent of the last case does not carry over to the
            // next targets.
            environment.Set(GPEnvConstants::c_extent, extent);
            Run("SpatialJoin", {targets, c_wells, c_out, "#", "#", Format(c_mapping, targets), relation, distance});
            Grid rows = ReadGrid(c_out, fields);
            // Must come before the resize, which would pad a short result with empty rows instead
            // of cutting it.
            ASSERT_GE(rows.size(), 2U);
            // Drops the rows after west and east, which differ between the two target sets, so
            // that one expected grid serves both.
            rows.resize(2);
            EXPECT_EQ(rows, expected) << targets << ' ' << relation << ' ' << extent;
        }
    }
}

/// Where every rule keeps one value, a target held while the join features stream past keeps the first one's values
/// until another gives it some: the values kept are still each rule's, whether the first gave them or a later one did.
TEST_F(SpatialJoinTool, ATargetKeepsTheValuesOfEachRuleOfSeveralJoinFeaturesWhicheverSideIsFewer) {
    // One target is held, the wells streaming past it; the three zones are not.
    MakeFeatures("in_memory/west", "name TEXT 5", {{"POLYGON ((0 0, 0 9, 9 9, 9 0, 0 0))", "west"}});
    MakeFeatures("in_memory/east", "name TEXT 5", {{"POLYGON ((20 0, 20 9, 29 9, 29 0, 20 0))", "east"}});
    // Names and depths are empty on different wells, so the four fields must settle independently:
    // in west, first comes from well 2, last from well 3, shallow from well 1 and deep from well
    // 2.
    constexpr StringView c_mapping = "first # # FIRST # in_memory/wells name;last # # LAST # in_memory/wells name;"
                                     "shallow # # FIRST # in_memory/wells depth;deep # # LAST # in_memory/wells depth";
    const struct {
        String relation, distance, extent;
        Grid expected;
    } cases[] = {
        // The first well has no name and the last no depth.
        {"INTERSECT", "#", "", {{3, "b", "c", 2, 4}, {0, null, null, null, null}}},
        {"WITHIN_A_DISTANCE", "3", "", {{3, "b", "c", 2, 4}, {1, "d", "d", 8, 8}}},
        {"INTERSECT", "#", "0 0 3 3", {{2, "b", "b", 2, 4}, {0, null, null, null, null}}},
        {"INTERSECT", "#", "0 0 1.5 1.5", {{1, null, null, 2, 2}, {0, null, null, null, null}}},
    };
    // With the smallest extent well 1 is the single match: its depth of 2 is both first and last,
    // and the names stay empty though the count is 1.
    for (const auto& [relation, distance, extent, expected] : cases) {
        environment.Set(GPEnvConstants::c_extent, extent);
        Run("SpatialJoin", {c_zones, c_wells, c_out, "#", "#", String(c_mapping), relation, distance});
        Grid rows = ReadGrid(c_out, "Join_Count, first, last, shallow, deep");
        ASSERT_GE(rows.size(), 2U);
        rows.resize(2);
        EXPECT_EQ(rows, expected) << relation << ' ' << extent;
        // Runs each zone again as the sole target and expects the very row it got among the three,
        // so a difference can come from the way of searching alone.
        for (int zone : {0, 1}) {
            const String target = zone == 0 ? "in_memory/west" : "in_memory/east";
            Run("SpatialJoin", {target, c_wells, c_out, "#", "#", String(c_mapping), relation, distance});
            EXPECT_EQ(ReadGrid(c_out, "Join_Count, first, last, shallow, deep"), Grid{expected[zone]})
                << target << ' ' << relation << ' ' << extent;
        }
    }
}

/// A target of 800 vertices takes less to hold than 100 squares of five, so they stream past it, one to one; one to
/// many holds them: either way it gets the squares that lie in it, or meet it.
TEST_F(SpatialJoinTool, ADetailedTargetGetsTheSameAsTheSmallJoinFeaturesThatStreamPastIt) {
    std::vector<String> ring;
    for (int i = 0; i <= 800; ++i) {
        // The remainder makes the last vertex repeat the first exactly. Computing the angle for
        // 800 itself could round differently and leave the ring open.
        const double angle = 2 * std::numbers::pi * (i % 800) / 800;
        ring.push_back(Format("{} {}", 50 + 45 * std::cos(angle), 50 + 45 * std::sin(angle)));
    }
    MakeFeatures("in_memory/coast", "", {{Format("POLYGON (({}))", Join(ring, ", "))}});
    Grid squares;
    for (int i = 0; i < 100; ++i) {
        // Squares of side 2 are centered on 5, 15, ... 95 each way, numbered from 1 row by row.
        // Around the circle's center at (50, 50) the pattern is symmetric, so the numbers of any
        // matching set average 50.5: 60 * 50.5 = 3030 inside and 68 * 50.5 = 3434 meeting it.
        const int x = 10 * (i % 10) + 4, y = 10 * (i / 10) + 4;
        squares.push_back(
            {Format("POLYGON (({0} {1}, {0} {3}, {2} {3}, {2} {1}, {0} {1}))", x, y, x + 2, y + 2), i + 1});
    }
    MakeFeatures("in_memory/squares", "n LONG", squares);
    const String c_mapping = "first # # FIRST # in_memory/squares n;total # # SUM # in_memory/squares n";
    // The squares wholly inside, and those that meet it, their first and the sum of their numbers.
    const struct {
        // Per quarter, 15 squares lie inside the radius of 45 and two more cross it, such as the
        // one centered 45 across and 5 up from the center, whose near corner is about 44.2 away.
        // So 4 * 15 = 60 and 4 * 17 = 68. The coast lies within no square.
        String relation;
        int count, first, total;
    } cases[] = {{"CONTAINS", 60, 13, 3030}, {"INTERSECT", 68, 5, 3434}, {"WITHIN", 0, 0, 0}};
    for (const auto& [relation, count, first, total] : cases) {
        Run("SpatialJoin", {"in_memory/coast", "in_memory/squares", c_out, "#", "#", c_mapping, relation});
        const Variant none;
        // A target without matches is kept with a count of 0, and its merged fields are empty, not
        // 0, even under SUM.
        EXPECT_EQ(ReadGrid(c_out, "Join_Count, first, total"),
                  (Grid{{count, count ? Variant(first) : none, count ? Variant(total) : none}}))
            << relation;
        // Here each row holds one square, so its total is that square's own number, and adding up
        // the rows must give the sum that the one to one join merged.
        Run("SpatialJoin",
            {"in_memory/coast", "in_memory/squares", c_out, "JOIN_ONE_TO_MANY", "KEEP_COMMON", c_mapping, relation});
        const Values joined = ReadColumn(c_out, "total");
        EXPECT_EQ(std::ssize(joined), count) << relation;
        EXPECT_EQ(
            std::accumulate(joined.begin(), joined.end(), int64_t{0},
                            [](int64_t sum, const Variant& value) { return sum + value.ToInteger().value_or(-1); }),
            total)
            << relation;
    }
}

TEST_F(SpatialJoinTool, ReadsAFieldFromTheSideThatTheMappingNames) {
    Run("SpatialJoin", {c_zones, c_wells, c_out, "#", "KEEP_COMMON", "v TEXT 9 JOIN , in_memory/wells name"});
    EXPECT_EQ(ReadColumn(c_out, "v"), Values{"b,c"});

    // Both layers read the same dataset, so the mapping can tell the sides apart by layer name
    // alone. Well 3 has no depth and is in neither layer; otherwise it would be the closest to
    // well 4. Of the wells left, well 2 is about 15.1 away and well 1 about 16.3, hence "b", while
    // reading the target's side would give "d".
    MakeLayer("deep", c_wells, "depth = 8");
    MakeLayer("others", c_wells, "depth < 8");
    Run("SpatialJoin", {"deep", "others", c_out, "#", "#", "v # # # # others name", "CLOSEST"});
    EXPECT_EQ(ReadColumn(c_out, "v"), Values{"b"});
}

TEST_F(SpatialJoinTool, ASelfJoinReadsTheTargetBeforeTheJoin) {
    // With one path on both sides, the first entry that names it reads the target and the second
    // the join feature. Wells 1 and 2 are about 1.41 apart and pair both ways; unlike in the Near
    // tool, each well also matches itself.
    Run("SpatialJoin",
        {c_wells, c_wells, c_out, "JOIN_ONE_TO_MANY", "KEEP_COMMON",
         "mine # # # # in_memory/wells name;theirs # # # # in_memory/wells name", "WITHIN_A_DISTANCE", "2"});
    const Grid pairs{{1, 1, null, null}, {1, 2, null, "b"}, {2, 1, "b", null},
                     {2, 2, "b", "b"},   {3, 3, "c", "c"},  {4, 4, "d", "d"}};
    EXPECT_EQ(ReadGrid(c_out, "TARGET_FID, JOIN_FID, mine, theirs"), pairs);

    // Two entries with one output name feed a single field. The delimiter is quoted because a bare
    // semicolon would end the entry. An empty part brings no delimiter with it: well 1 gives "2"
    // and well 3 gives "c".
    Run("SpatialJoin", {c_zones, c_wells, c_out, "JOIN_ONE_TO_MANY", "KEEP_COMMON",
                        "pair TEXT 9 JOIN ';' in_memory/wells name;pair TEXT 9 JOIN ';' in_memory/wells depth"});
    EXPECT_EQ(ReadColumn(c_out, "pair"), (Values{"2", "b;4", "c"}));
}

TEST_F(SpatialJoinTool, ReportsTheDistanceToTheClosest) {
    Run("SpatialJoin", {c_zones, c_wells, c_out, "JOIN_ONE_TO_MANY", "#", "#", "CLOSEST", "#", "gap"});
    // Three wells are at distance 0 from the west zone, and the lowest id is taken. A target
    // without a match gets -1 in both fields, so that its gap cannot be read as a distance of 0.
    EXPECT_EQ(ReadGrid(c_out, "JOIN_FID, gap"), (Grid{{1, 0}, {4, 3}, {-1, -1}}));
    Run("SpatialJoin", {c_zones, c_wells, c_out, "#", "#", "#", "CLOSEST_GEODESIC", "2 Meters", "gap"});
    // Well 4 is beyond 2 meters from the east zone, so even the closest feature is dropped when it
    // is out of the radius.
    EXPECT_EQ(ReadGrid(c_out, "Join_Count, gap"), (Grid{{1, 0}, {0, -1}, {0, -1}}));
    // The distance field is written for the closest relations; with INTERSECT its name is accepted
    // but no field appears.
    Run("SpatialJoin", {c_zones, c_wells, c_out, "#", "#", "#", "INTERSECT", "#", "gap"});
    EXPECT_THAT(FieldNames(c_out), testing::Not(testing::HasSubstr("gap")));
}

/// A search radius of the ground on data in degrees is taken as degrees, its length on the equator, and said so.
TEST_F(SpatialJoinTool, SaysThatALengthOnDataInDegreesIsTakenAsDegrees) {
    MakeFeatures("in_memory/towns", "", {{"POINT (-79 35)"}}, "EPSG:4267");
    MakeFeatures("in_memory/sites", "", {{"POINT (-79.04 35)"}}, "EPSG:4267");
    const ToolResult run = Run("SpatialJoin", {"in_memory/towns", "in_memory/sites", c_out, "#", "#", "#",
                                               "WITHIN_A_DISTANCE", "5 Kilometers"});
    EXPECT_THAT(run.Log(), testing::HasSubstr("in_memory/towns has no projected coordinate system"));
    // 5 km divided by about 111.32 km for a degree on the equator is 0.04492. The two points are
    // 0.04 degrees apart, so the join below still finds its match.
    EXPECT_THAT(run.Log(), testing::HasSubstr("The search radius 5 Kilometers is taken as 0.04492 degrees"));
    EXPECT_EQ(ReadColumn(c_out, "Join_Count"), Values{1});
    EXPECT_FALSE(Run("SpatialJoin", {"in_memory/towns", "in_memory/sites", c_out, "#", "#", "#", "WITHIN_A_DISTANCE",
                                     "0.04492 DecimalDegrees"})
                     .Warned(269));
}

TEST_F(SpatialJoinTool, AnExtentLimitsTheSearchButAllTargetsAreKept) {
    // Well 4 lies outside this box, so the east zone finds nothing even with CLOSEST and no
    // radius, yet its row is written with a count of 0.
    environment.Set(GPEnvConstants::c_extent, "0 0 3 3");
    Run("SpatialJoin", {c_zones, c_wells, c_out, "--match_option=CLOSEST"});
    EXPECT_EQ(ReadGrid(c_out, "name, Join_Count"), (Grid{{"west", 1}, {"east", 0}, {"void", 0}}));
}

TEST_F(SpatialJoinTool, TheRangeOfDatesIsInDays) {
    MakeFeatures("in_memory/visits", "day DATE", {{"POINT (1 1)", "2020-01-01"}, {"POINT (2 2)", "2020-01-11"}});
    Run("SpatialJoin", {c_zones, "in_memory/visits", c_out, "#", "KEEP_COMMON", "span # # RANGE # # day"});
    // From the 1st to the 11th is 10 days; the range of a date field is a number, not a date.
    EXPECT_EQ(ReadColumn(c_out, "span"), Values{10});
}

/// A .gpkg's spatial indexes leave out the join features whose boxes cannot hold a target's, which those of a format
/// without them are read to rule out: either way a target gets the same, also one that is the very shape of a join
/// feature, as far from the origin as the index's rounding of its boxes takes a meter, and one in a hole.
TEST_F(SpatialJoinTool, ATargetWithinAJoinFeatureIsFoundAsByReadingEveryJoinFeature) {
    // Returns one ring in parentheses rather than a whole polygon, so that a second ring can be
    // added as a hole.
    const auto square = [](double x0, double y0, double x1, double y1) {
        return Format("({0} {1}, {0} {3}, {2} {3}, {2} {1}, {0} {1})", 500'000 + x0, 5'000'000 + y0, 500'000 + x1,
                      5'000'000 + y1);
    };
    const Grid cells = {{Format("POLYGON ({})", square(0, 0, 10, 10)), "a"},
                        {Format("POLYGON ({})", square(10, 0, 20, 10)), "b"},
                        {Format("POLYGON ({}, {})", square(-50, -50, 50, 50), square(30, 30, 45, 45)), "ring"},
                        {Format("POLYGON ({})", square(1000, 0, 1010, 10)), "far"}};
    // The last two targets lie inside the box of the ring cell but in its hole, so a test of boxes
    // keeps that pair and the shapes themselves must rule it out.
    const Grid targets = {{Format("POLYGON ({})", square(0, 0, 10, 10)), "same as a"},
                          {Format("POLYGON ({})", square(5, 2, 15, 8)), "across a and b"},
                          {Format("POLYGON ({})", square(32, 32, 40, 40)), "in the hole"},
                          {Format("POLYGON ({})", square(30, 30, 45, 45)), "the hole"}};
    for (const String folder : {"in_memory", "w.gpkg"}) {
        MakeFeatures(folder + "/cells", "name TEXT 10", cells);
        MakeFeatures(folder + "/targets", "name TEXT 20", targets);
    }
    // Target 1 lies in its twin and in the ring. Target 2 crosses the edge between a and b, so it
    // is within neither, only within the ring.
    const Grid pairs = {{1, 1}, {1, 3}, {2, 3}};
    for (const String relation : {"WITHIN", "COMPLETELY_WITHIN"}) {
        for (const String folder : {"in_memory", "w.gpkg"}) {
            Run("SpatialJoin",
                {folder + "/targets", folder + "/cells", c_out, "JOIN_ONE_TO_MANY", "KEEP_COMMON", "#", relation});
            // The first touches the boundary of a.
            const Grid expected = relation == "WITHIN" ? pairs : Grid{{1, 3}, {2, 3}};
            EXPECT_EQ(ReadGrid(c_out, "TARGET_FID, JOIN_FID"), expected) << folder << ' ' << relation;
            // The selection by location must agree with the join. It is wells apart from the
            // pairs: target 1 stays selected under COMPLETELY_WITHIN too, because the ring still
            // holds it clear of any edge.
            const Layer& chosen = MakeLayer("chosen", folder + "/targets");
            Run("SelectLayerByLocation", {"chosen", relation, folder + "/cells"});
            EXPECT_EQ(chosen.selection, std::optional(IdSet({1, 2}))) << folder << ' ' << relation;
        }
    }
}

TEST_F(SpatialJoinTool, RefusesARelationshipThatCannotHold) {
    // The zones are polygons and the wells points: a polygon cannot lie within a point, nor can a
    // point share a line segment. These get the same id as NEARBY, instead of a result with no
    // matches.
    for (const String option : {"NEARBY", "WITHIN", "SHARE_A_LINE_SEGMENT_WITH"})
        EXPECT_EQ(Try("SpatialJoin", {c_zones, c_wells, c_out, "--match_option=" + option}).ErrorId(), 561) << option;

    MakeFeatures("in_memory/loose", "", {{"POINT (1 1)"}}, "");
    for (const String option : {"CLOSEST_GEODESIC", "WITHIN_A_DISTANCE_GEODESIC"})
        EXPECT_EQ(Try("SpatialJoin", {"in_memory/loose", c_wells, c_out, "--match_option=" + option}).ErrorId(), 523);
    // The refusals must come before the output is created, so none of the runs above may leave
    // one.
    EXPECT_FALSE(DatasetExists(c_out));
    MakeLayer("loose", "in_memory/loose");
    EXPECT_EQ(Try("SelectLayerByLocation", {"loose", "WITHIN_A_DISTANCE_GEODESIC", c_wells}).ErrorId(), 523);
}

}  // namespace
}  // namespace kessaline
