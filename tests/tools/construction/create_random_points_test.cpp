#include "host/framework/messages.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

constexpr const char *c_in = "in_memory/in", *c_out = "in_memory/out";

class CreateRandomPoints : public ToolTest {
protected:
    CreateRandomPoints() {
        environment.overwriteOutputs = true;
        environment.Set("randomGenerator", "1");
    }

    /// The values from the constraining features on.
    ToolResult Place(StringArray values) {
        values.insert(values.begin(), {"in_memory", "out"});
        return Try("CreateRandomPoints", values);
    }
};

TEST_F(CreateRandomPoints, FillsTheDefaultExtentAlikeForOneSeed) {
    EXPECT_EQ(Place({}).Output("out_feature_class"), c_out);
    const std::vector<Geometry> points = ReadShapes(c_out);
    EXPECT_EQ(points.size(), 100);
    EXPECT_TRUE((WKSEnvelope{0, 0, 250, 250}.Contains(OpenTable(c_out)->Extent())));
    EXPECT_GT(OpenTable(c_out)->Extent().Width(), 200);
    Place({});
    EXPECT_EQ(ReadShapes(c_out), points);
    environment.Set("randomGenerator", "2");
    Place({});
    EXPECT_NE(ReadShapes(c_out), points);
}

TEST_F(CreateRandomPoints, TakesCountsAndDistancesFromFields) {
    constexpr const char* square = "POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0))";
    MakeFeatures(c_in, "n LONG, gap DOUBLE", {{square, null, 0}, {square, 0, 0}, {square, 2, null}, {square, 50, 1}});
    const ToolResult result = Place({c_in, "#", "n", "gap"});
    EXPECT_TRUE(result.Warned(1001) && result.Warned(1002) && result.Warned(983)) << result.Log();
    Values owners(2, 3);
    owners.resize(2 + 19, 4);
    EXPECT_EQ(ReadColumn(c_out, "CID"), owners);
}

TEST_F(CreateRandomPoints, PacksMultipointsAndStopsWhenALineIsFull) {
    MakeFeatures(c_in, "", {{"LINESTRING (0 0, 100 0)"}});
    Place({c_in, "#", "25", "#", "MULTIPOINT", "10"});
    ASSERT_EQ(ReadShapes(c_out).size(), 3);
    EXPECT_EQ(ReadShapes(c_out)[2].VertexCount(), 5);
    EXPECT_EQ(Place({c_in, "#", "1000", "#", "MULTIPOINT"}).Output("multipoint_size"), "30");
    EXPECT_TRUE(Place({c_in, "#", "101", "1 Meters"}).Warned(983));
}

TEST_F(CreateRandomPoints, ChoosesAmongPointsEvenly) {
    MakeFeatures(c_in, "", {{"MULTIPOINT (0 0, 1 0)"}, {"MULTIPOINT (2 0, 3 0)"}});
    std::map<double, int> timesChosen;
    for (int seed = 0; seed < 400; ++seed) {
        environment.Set("randomGenerator", std::to_string(seed));
        Place({c_in, "#", "1"});
        ++timesChosen[ReadShapes(c_out).at(0).XY()[0].x];
    }
    for (int x = 0; x < 4; ++x)
        EXPECT_NEAR(timesChosen[x], 100, 30);

    EXPECT_FALSE(Place({c_in, "#", "9"}).Warned(983));
    EXPECT_EQ(ReadColumn(c_out, "CID"), (Values{1, 1, 2, 2}));
    EXPECT_TRUE(Place({c_in, "#", "9", "5"}).Warned(983));
    EXPECT_EQ(ReadShapes(c_out).size(), 1);
}

TEST_F(CreateRandomPoints, SaysThatADistanceInALengthIsTakenInDegreesOnTheirLengthAtTheEquator) {
    MakeFeatures(c_in, "", {{"POLYGON ((-80 35, -80 36, -79 36, -79 35, -80 35))"}}, "EPSG:4267");
    const ToolResult run = Place({c_in, "#", "20", "10 Kilometers"});
    EXPECT_TRUE(run.Warned(269)) << run.Log();
    EXPECT_THAT(run.Log(), testing::HasSubstr("The minimum allowed distance 10 Kilometers is taken as 0.08983 degrees, "
                                              "its length on the equator."));
    EXPECT_FALSE(Place({c_in, "#", "20", "0.05 DecimalDegrees"}).Warned(269));
    MakeFeatures(c_in, "", {{"POLYGON ((0 0, 0 10000, 10000 10000, 10000 0, 0 0))"}}, "EPSG:32617");
    EXPECT_FALSE(Place({c_in, "#", "20", "10 Meters"}).Warned(269));
}

TEST_F(CreateRandomPoints, RefusesBadValues) {
    MakeFeatures(c_in, "n LONG", {{"POINT (0 0)", 1}});
    MakeFeatures("in_memory/line", "", {{"LINESTRING (0 0, 1 1)"}});
    const std::pair<StringArray, int> cases[] = {
        {{"#", "#", "-1"}, 963}, {{"#", "#", "5", "-1"}, 673},        {{"#", "#", "5", "#", "MULTIPOINT", "1"}, 674},
        {{c_in, "#", "n"}, 672}, {{"in_memory/line", "#", "0"}, 176},
    };
    for (const auto& [values, error] : cases)
        EXPECT_EQ(Place(values).ErrorId(), error) << Join(values, ", ");
    // Without constraining features a count or a distance is no field, and is told how it is written.
    const struct {
        StringArray values;
        StringView told;
    } mistyped[] = {
        {{"#", "#", "1O"}, msg::c_wholeNumberForm},
        {{"#", "#", "1e"}, msg::c_wholeNumberForm},
        {{"#", "#", "10", "1e Meters"}, msg::c_numberForm},
        {{"#", "#", "10", "5 Meterz"}, "Did you mean 5 Meters?"},
    };
    for (const auto& [values, told] : mistyped) {
        const ToolResult refused = Place(values);
        EXPECT_EQ(refused.ErrorId(), 840) << Join(values, ", ");
        EXPECT_THAT(refused.ErrorText(), testing::AllOf(testing::HasSubstr(String(told)),
                                                        testing::HasSubstr("A field needs constraining features.")));
    }
    EXPECT_EQ(Try("CreateRandomPoints", {"in_memory", "../out"}).ErrorId(), 354);
    Run("CreateRandomPoints", {"new.gpkg", "out"});
    environment.overwriteOutputs = true;
    EXPECT_TRUE(Run("CreateRandomPoints", {"new.gpkg", "out"}).Warned(258));
    EXPECT_EQ(Try("CreateRandomPoints", {"in_memory", "in", c_in}).ErrorId(), 670);
}

}  // namespace
}  // namespace kessaline
