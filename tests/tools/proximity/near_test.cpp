/*
 * Runs the Near, NearTable and PointDistance tools on a few small shapes and compares what they
 * write with distances that can be worked out by hand. One fixture lays out wells, roads and lakes
 * afresh for each test, which then runs a tool by name and reads the dataset back. Near writes its
 * fields into its own input, so some tests run it again over earlier results, while the other two
 * tools write a separate table.
 */
#include "support/tool_test.h"

namespace kessaline {
namespace {

class Near : public ToolTest {
protected:
    Near() {
        environment.overwriteOutputs = true;
        // Ids count from 1 here. Well 1 is 3 from both roads, well 2 lies inside the lake, well 3
        // has no shape and well 4 is 3 above the second road.
        MakeFeatures("in_memory/wells", "", {{"POINT (0 3)"}, {"POINT (20 0)"}, {"NULL"}, {"POINT (0 9)"}});
        MakeFeatures("in_memory/roads", "", {{"LINESTRING (-5 0, 5 0)"}, {"LINESTRING (-5 6, 5 6)"}});
        MakeFeatures("in_memory/lakes", "", {{"POLYGON ((15 -5, 15 5, 25 5, 25 -5, 15 -5))"}});
    }
};

using NearTable = Near;
using PointDistance = Near;

// Well 1 ties at 3 between the roads at y = 0 and y = 6, and the lower id wins. Its angle of -90
// points straight down. The well without a shape gets -1 and an empty class.
TEST_F(Near, WritesTheNearestOfSeveralClasses) {
    Run("Near", {"in_memory/wells", "in_memory/roads;in_memory/lakes", "#", "LOCATION", "ANGLE"});
    EXPECT_EQ(ReadGrid("in_memory/wells", "NEAR_FID, NEAR_DIST, NEAR_X, NEAR_Y, NEAR_ANGLE, NEAR_FC"),
              (Grid{{1, 3, 0, 0, -90, "in_memory/roads"},
                    {1, 0, 20, 0, 0, "in_memory/lakes"},
                    {-1, -1, -1, -1, 0, null},
                    {2, 3, 0, 6, -90, "in_memory/roads"}}));
}

TEST_F(Near, RewritesEveryRowAndEveryFieldOfAnEarlierRun) {
    Run("Near", {"in_memory/wells", "in_memory/roads", "#", "LOCATION"});
    // Well 1 is 15 from the lake, beyond the radius of 10, so it loses its earlier road. Wells 3
    // and 4 are reset though not selected, and NEAR_X is rewritten though LOCATION is not asked
    // for again.
    MakeLayer("some", "in_memory/wells").selection = IdSet({1, 2});
    Run("Near", {"some", "in_memory/lakes", "10"});
    EXPECT_EQ(FieldNames("in_memory/wells"), "NEAR_FID,NEAR_DIST,NEAR_X,NEAR_Y");
    EXPECT_EQ(ReadGrid("in_memory/wells", "NEAR_FID, NEAR_X"), (Grid{{-1, -1}, {1, 20}, {-1, -1}, {-1, -1}}));

    Run("Near", {"in_memory/wells", "in_memory/roads;in_memory/lakes"});
    // The rows left out of the selection must lose their class name too, or NEAR_FC would name a
    // class beside a NEAR_FID of -1.
    MakeLayer("some", "in_memory/wells").selection = IdSet({2});
    Run("Near", {"some", "in_memory/roads;in_memory/lakes"});
    EXPECT_EQ(ReadGrid("in_memory/wells", "NEAR_FID, NEAR_FC"),
              (Grid{{-1, null}, {1, "in_memory/lakes"}, {-1, null}, {-1, null}}));
}

TEST_F(Near, NeverFindsAFeatureItself) {
    MakeFeatures("towns.shp", "name TEXT", {{"POINT (0 0)", "a"}, {"POINT (3 4)", "b"}});
    // Listing the class twice offers each town itself twice at distance 0; both must be passed
    // over to reach the other town at 5. Ids in the shapefile count from 0.
    Run("Near", {"towns.shp", "towns.shp;towns.shp"});
    EXPECT_EQ(ReadGrid("towns.shp", "NEAR_FID, NEAR_DIST"), (Grid{{1, 5}, {0, 5}}));
}

TEST_F(Near, LooksBeyondTheProcessingExtent) {
    // The box admits well 2 alone as input, yet the road it finds ends at x = 5, outside the box:
    // 20 - 5 = 15.
    environment.Set("extent", "19 -1 21 1");
    Run("Near", {"in_memory/wells", "in_memory/roads"});
    EXPECT_EQ(ReadColumn("in_memory/wells", "NEAR_DIST"), (Values{-1, 15, -1, -1}));
}

TEST_F(Near, NamesTheClassWhenTheOtherIsOutOfReach) {
    MakeLayer("one", "in_memory/wells").selection = IdSet({4});
    // Well 4 is exactly 3 from road 2, so the radius is inclusive. The lakes are listed first but
    // out of reach, so the name must come from the class that matched.
    Run("Near", {"one", "in_memory/lakes;in_memory/roads", "3"});
    EXPECT_EQ(ReadGrid("one", "NEAR_FID, NEAR_FC"), (Grid{{2, "in_memory/roads"}}));
}

TEST_F(Near, LeavesItsInputAsItWasWhenStopped) {
    struct StopAfter final : ITrackCancel {
        int polls = 0;
        // Grants as many polls as the counter holds, then refuses every later one, as the counter
        // goes on below zero.
        bool Continue() override { return polls-- > 0; }
    } tracker;
    for (const char* path : {"towns.shp", "city.gpkg/towns"}) {
        MakeFeatures(path, "name TEXT", {{"POINT (0 0)", "a"}, {"POINT (3 4)", "b"}});
        // The comma expression refills the counter before each attempt, so the tool is stopped at
        // its first poll, then at its second, and so on until a run gets through. The limit of 100
        // ends the loop should no run succeed.
        for (int polls = 0; tracker.polls = polls, !Try("Near", {path, "in_memory/roads"}, &tracker).ok; ++polls) {
            ASSERT_EQ(FieldNames(path), "name");
            ASSERT_LT(polls, 100);
        }
        EXPECT_EQ(ReadColumn(path, "NEAR_DIST"), (Values{0, 2}));
    }
}

TEST_F(NearTable, RanksNeighborsAndHonorsCountAndRadius) {
    const StringArray all{"in_memory/wells", "in_memory/roads;in_memory/lakes", "in_memory/out", "--closest=ALL"};
    const auto with = [&](const String& value) {
        // Works on a copy, so that the option of one call is not still there in the next.
        StringArray values = all;
        values.push_back(value);
        Run("NearTable", values);
        return ReadGrid("in_memory/out", "IN_FID, NEAR_FID, NEAR_DIST, NEAR_RANK");
    };
    // Equal distances share a rank: both roads are 3 from well 1 and rank 1. Road 1 is exactly 9
    // from well 4 and still counts.
    EXPECT_EQ(with("--search_radius=9"), (Grid{{1, 1, 3, 1}, {1, 2, 3, 1}, {2, 1, 0, 1}, {4, 2, 3, 1}, {4, 1, 9, 2}}));
    EXPECT_EQ(with("--closest_count=2").size(), 6u);
    // A count of 0 sets no limit: three wells with a shape times three near features make 9 rows.
    EXPECT_EQ(with("--closest_count=0").size(), 9u);

    Run("NearTable", {"in_memory/roads", "in_memory/lakes", "out.dbf", "#", "LOCATION", "ANGLE"});
    EXPECT_EQ(FieldNames("out.dbf"), "IN_FID,NEAR_FID,NEAR_DIST,FROM_X,FROM_Y,NEAR_X,NEAR_Y,NEAR_ANGLE");
    EXPECT_EQ(ReadGrid("out.dbf", "FROM_X, FROM_Y, NEAR_X, NEAR_Y"), (Grid{{5, 0, 15, 0}, {5, 6, 15, 5}}));
}

TEST_F(NearTable, MeasuresGeodesicsInMetersOrInTheUnitOfTheMap) {
    constexpr double degree = 111'319.490793;
    MakeFeatures("in_memory/west", "", {{"POINT (179.5 0)"}}, "EPSG:4326");
    MakeFeatures("in_memory/east", "", {{"POINT (170 0)"}, {"POINT (-179.5 0)"}}, "EPSG:4326");
    Run("NearTable", {"in_memory/west", "in_memory/east", "in_memory/out", "#", "true", "true", "--method=GEODESIC"});
    // The way from 179.5 to -179.5 is one degree across the antimeridian, shorter than the 9.5
    // degrees to feature 1. Due east is 90 here, as the angle runs from north.
    EXPECT_EQ(ReadGrid("in_memory/out", "NEAR_FID, NEAR_DIST, NEAR_X, NEAR_ANGLE"), (Grid{{2, degree, -179.5, 90}}));

    // The map is centered on longitude 169, so the feature at 170 lies one degree east of the
    // origin along the equator. Its distance and its x are therefore the same number of feet,
    // about 365,221, and one loop checks both.
    MakeFeatures("in_memory/feet", "", {{"POINT (0 0)"}}, "+proj=merc +lon_0=169 +datum=WGS84 +units=ft");
    Run("NearTable", {"in_memory/feet", "in_memory/east", "in_memory/out", "112 km", "true", "--method=GEODESIC"});
    const Grid rows = ReadGrid("in_memory/out", "NEAR_DIST, NEAR_X");
    for (const Variant& feet : rows.at(0))
        EXPECT_NEAR(*feet.ToDouble(), degree / 0.3048, 1e-3);

    MakeFeatures("in_memory/local", "", {{"POINT (0 0)"}}, "");
    // The id tells the sides apart: 517 where in_memory/local is the input, 523 where it is the
    // near class.
    EXPECT_EQ(Try("Near", {"in_memory/local", "in_memory/east", "--method=GEODESIC"}).ErrorId(), 517);
    EXPECT_EQ(Try("Near", {"in_memory/east", "in_memory/local", "--method=GEODESIC"}).ErrorId(), 523);
}

TEST_F(Near, SaysThatARadiusInALengthIsTakenInDegreesOnTheirLengthAtTheEquator) {
    MakeFeatures("in_memory/towns", "", {{"POINT (-80 35)"}, {"POINT (-79.9 35)"}}, "EPSG:4267");
    MakeFeatures("in_memory/sites", "", {{"POINT (500000 3900000)"}}, "EPSG:32617");
    const struct {
        const char* input;
        StringArray more;
        bool told;
    } c_cases[] = {
        {"in_memory/towns", {"20 Kilometers"}, true},
        {"in_memory/towns", {"0.2 DecimalDegrees"}, false},
        {"in_memory/towns", {"20 Kilometers", "--method=GEODESIC"}, false},
        {"in_memory/sites", {"20 Kilometers"}, false},
    };
    for (const auto& [input, more, told] : c_cases) {
        SCOPED_TRACE(Format("{} {}", input, Join(more, " ")));
        StringArray values{input, input};
        values.insert(values.end(), more.begin(), more.end());
        const ToolResult run = Run("Near", values);
        // Silence is checked as well as the warning: a radius already in degrees, a geodesic
        // search and projected data must not raise it.
        EXPECT_EQ(run.Warned(269), told) << run.Log();
        if (told) {
            EXPECT_THAT(run.Log(), testing::HasSubstr("The search radius 20 Kilometers is taken as 0.1797 degrees, its "
                                                      "length on the equator; the method GEODESIC measures it on the "
                                                      "ground."));
        }
    }
    // The same search of Generate Near Table.
    EXPECT_TRUE(Run("NearTable", {"in_memory/towns", "in_memory/towns", "in_memory/out", "20 Kilometers"}).Warned(269));
}

TEST_F(PointDistance, WritesOneRowForEachPairOfFeatures) {
    // Wells 1 and 4 are exactly 6 apart and give a row in each direction, but no well is paired
    // with itself.
    Run("PointDistance", {"in_memory/wells", "in_memory/wells", "in_memory/out", "6"});
    EXPECT_EQ(ReadGrid("in_memory/out", "INPUT_FID, NEAR_FID, DISTANCE"), (Grid{{1, 4, 6}, {4, 1, 6}}));

    MakeFeatures("in_memory/herds", "", {{"MULTIPOINT (20 4, 0 10)"}});
    Run("PointDistance", {"in_memory/herds", "in_memory/wells", "in_memory/out"});
    // A multipoint is measured from its nearest point: well 1 is 7 from (0, 10), well 2 is 4 from
    // (20, 4). The rows follow the near ids, not the distances.
    EXPECT_EQ(ReadGrid("in_memory/out", "NEAR_FID, DISTANCE"), (Grid{{1, 7}, {2, 4}, {4, 1}}));
    EXPECT_FALSE(Try("PointDistance", {"in_memory/wells", "in_memory/roads", "in_memory/out"}).ok);
}

}  // namespace
}  // namespace kessaline
