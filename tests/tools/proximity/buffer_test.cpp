#include <numbers>

#include "host/geometry/geodesy/geodetic_frame.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using testing::DoubleNear, testing::Each, testing::ElementsAre, testing::HasSubstr;

constexpr double c_pi = std::numbers::pi;
constexpr const char* c_square = "POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0))";
constexpr const char* c_corner = "LINESTRING (0 0, 10 0, 10 10)";

class Buffer : public ToolTest {
protected:
    Buffer() { environment.overwriteOutputs = true; }

    std::vector<double> Areas(StringView path) const {
        std::vector<double> areas;
        for (const Geometry& shape : ReadShapes(path))
            areas.push_back(shape.Area());
        return areas;
    }
};

using GraphicBuffer = Buffer;

TEST_F(Buffer, DrawsEachSideAndEnd) {
    const struct {
        const char *shape, *distance, *side, *end;
        double area;
    } cases[] = {
        {"POINT Z (1 1 7)", "200 Centimeters", "FULL", "FLAT", 4 * c_pi},
        {c_corner, "1", "FULL", "FLAT", 39 + c_pi / 4},
        {c_corner, "1", "left", "ROUND", 19 + c_pi / 2},
        {c_corner, "1", "RIGHT", "FLAT", 20 + c_pi / 4},
        {c_square, "1", "OUTSIDE_ONLY", "#", 40 + c_pi},
        {c_square, "-1", "#", "#", 64},
    };
    for (const auto& [shape, distance, side, end, area] : cases) {
        MakeFeatures("in_memory/in", "name TEXT", {{shape, "a"}});
        Run("Buffer", {"in_memory/in", "out.shp", distance, side, end});
        EXPECT_THAT(Areas("out.shp"), ElementsAre(DoubleNear(area, area / 1000))) << shape << side;
        EXPECT_EQ(FieldNames("out.shp"), "name,BUFF_DIST,ORIG_FID");
    }
}

TEST_F(Buffer, NamesEachFeatureThatGetsNoBuffer) {
    MakeFeatures("in_memory/in", "width TEXT",
                 {{c_square, "-6"}, {c_square, null}, {"NULL", "1"}, {c_square, "0"}, {c_square, "10 Feet"}});
    const ToolResult result = Run("Buffer", {"in_memory/in", "in_memory/out", "width"});
    EXPECT_EQ(ReadGrid("in_memory/out", "ORIG_FID, BUFF_DIST"), (Grid{{5, 3.048}}));
    ASSERT_EQ(result.messages.size(), 4u);
    for (int id = 0; int number : {636, 634, 635, 636}) {
        EXPECT_EQ(result.messages[id].id, number);
        EXPECT_THAT(result.messages[id].text, HasSubstr(Format("ID {}", id + 1)));
        ++id;
    }
}

TEST_F(Buffer, GoesOnPastALineThatCannotBeDensified) {
    MakeFeatures("in_memory/in", "", {{"LINESTRING (0 0, 1e30 0)"}, {c_corner}});
    EXPECT_TRUE(Run("Buffer", {"in_memory/in", "in_memory/out", "1", "--method=GEODESIC"}).Warned(636));
    EXPECT_EQ(ReadColumn("in_memory/out", "ORIG_FID"), Values{2});
}

TEST_F(Buffer, WarnsOfAUnitThatTheDataCannotHonor) {
    MakeFeatures("in_memory/in", "", {{c_corner}}, "");
    EXPECT_THAT(Run("Buffer", {"in_memory/in", "in_memory/out", "5 Miles"}).Log(), HasSubstr("no coordinate system"));
    EXPECT_EQ(Run("Buffer", {"in_memory/in", "in_memory/out", "5"}).Log(), "");
    // An angle for projected data is taken along the equator, and warned of.
    MakeFeatures("in_memory/utm", "", {{c_corner}}, "EPSG:32633");
    const ToolResult degrees = Run("Buffer", {"in_memory/utm", "in_memory/out", "0.001 Degrees"});
    EXPECT_TRUE(degrees.Warned(268)) << degrees.Log();
    EXPECT_THAT(degrees.Log(), HasSubstr("taken as 111.319"));
    EXPECT_FALSE(Run("Buffer", {"in_memory/utm", "in_memory/out", "5 Meters"}).Warned(268));
}

TEST_F(Buffer, RecordsTheDistanceAsTheMethodMeansIt) {
    MakeFeatures("in_memory/in", "meters LONG", {{"POINT (179.99 60)", 2000}}, "EPSG:4326");
    const GeodeticFrame frame(SpatialReference::FromEpsg(4326));
    for (const auto& [distance, method, recorded] : {std::tuple("2 Kilometers", "PLANAR", 2),
                                                     {"2 Kilometers", "GEODESIC", 2000},
                                                     {"2000", "GEODESIC", 2000},
                                                     {"meters", "PLANAR", 2000}}) {
        Run("Buffer", {"in_memory/in", "in_memory/out", distance, Format("--method={}", method)});
        EXPECT_EQ(ReadColumn("in_memory/out", "BUFF_DIST"), Values{recorded});
        EXPECT_NEAR(frame.Area(ReadShapes("in_memory/out").at(0)) / (c_pi * 4e6), 1, 0.001);
    }
    Run("Buffer", {"in_memory/in", "in_memory/out", "2"});
    EXPECT_THAT(Areas("in_memory/out"), ElementsAre(DoubleNear(4 * c_pi, 0.01)));

    MakeFeatures("in_memory/in", "d TEXT", {{"POINT (0 0)", "5 Meters"}, {"POINT (0 0)", "1 DecimalDegrees"}},
                 "EPSG:4326");
    EXPECT_TRUE(Run("Buffer", {"in_memory/in", "in_memory/out", "d"}).Warned(636));
    EXPECT_EQ(ReadColumn("in_memory/out", "ORIG_FID"), Values{1});
}

TEST_F(Buffer, DissolvesAllOrByFields) {
    MakeFeatures("in_memory/in", "kind TEXT, other LONG",
                 {{"LINESTRING (0 0, 10 0)", "b", 1},
                  {"LINESTRING (0 9, 10 9)", "a", 2},
                  {"LINESTRING (0 20, 10 20)", null, 3},
                  {"LINESTRING (5 0, 15 0)", "b", 4}});
    Run("Buffer", {"in_memory/in", "in_memory/out", "1", "FULL", "FLAT", "LIST", "kind;KIND"});
    EXPECT_EQ(FieldNames("in_memory/out"), "kind");
    EXPECT_EQ(ReadGrid("in_memory/out", "kind, @area"), (Grid{{null, 20}, {"a", 20}, {"b", 30}}));

    Run("Buffer", {"in_memory/in", "in_memory/out", "1", "FULL", "FLAT", "ALL", "kind"});
    EXPECT_EQ(FieldNames("in_memory/out"), "");
    EXPECT_EQ(ReadColumn("in_memory/out", "@area"), Values{70});
}

TEST_F(Buffer, LeavesAllPolygonsOfAGroupOutOfItsOutsideBuffer) {
    MakeFeatures("in_memory/in", "kind TEXT", {{c_square, "a"}, {"POLYGON ((10 0, 10 10, 20 10, 20 0, 10 0))", "b"}});
    Run("Buffer", {"in_memory/in", "in_memory/out", "1", "OUTSIDE_ONLY", "#", "ALL"});
    EXPECT_THAT(Areas("in_memory/out"), ElementsAre(DoubleNear(60 + c_pi, 0.05)));

    Run("Buffer", {"in_memory/in", "in_memory/out", "1", "OUTSIDE_ONLY", "#", "LIST", "kind"});
    EXPECT_THAT(Areas("in_memory/out"), Each(DoubleNear(40 + c_pi, 0.05)));
}

TEST_F(Buffer, RefusesWhatCannotBeBuffered) {
    MakeFeatures("in_memory/in", "negative LONG, words TEXT", {{c_corner, 1, "1"}, {c_corner, -1, "wide"}}, "");
    const std::pair<StringArray, int> cases[] = {
        {{"0"}, 26},    {{"-5 Meters"}, 109},         {{"negative"}, 109},
        {{"words"}, 0}, {{"1", "OUTSIDE_ONLY"}, 800}, {{"1", "--method=GEODESIC"}, 522},
    };
    for (auto [values, error] : cases) {
        values.insert(values.begin(), {"in_memory/in", "in_memory/out"});
        EXPECT_EQ(Try("Buffer", values).ErrorId(), error) << values.back();
        EXPECT_FALSE(DatasetExists("in_memory/out"));
    }
}

TEST_F(GraphicBuffer, DrawsEachCapAndJoin) {
    const struct {
        const char *shape, *distance, *caps, *joins;
        double area;
    } cases[] = {
        {"POINT (1 1)", "2", "ROUND", "#", 4 * c_pi},
        {"POINT (1 1)", "2", "#", "#", 16},
        {"POINT (1 1)", "0.001", "#", "#", 0},
        {c_corner, "1", "#", "#", 44},
        {c_corner, "1", "BUTT", "BEVEL", 39.5},
        {"MULTILINESTRING ((0 0, 10 0, 10 10), (50 0, 60 0))", "1", "BUTT", "BEVEL", 59.5},
        {c_corner, "1", "ROUND", "ROUND", 39 + 1.25 * c_pi},
        {c_square, "1", "#", "#", 144},
        {c_square, "0", "#", "#", 100},
        {c_square, "0.0005", "#", "#", 100},
    };
    for (const auto& [shape, distance, caps, joins, area] : cases) {
        MakeFeatures("in_memory/in", "", {{shape}});
        Run("GraphicBuffer", {"in_memory/in", "in_memory/out", distance, caps, joins});
        EXPECT_THAT(Areas("in_memory/out"), ElementsAre(DoubleNear(area, area / 1000))) << shape << caps << joins;
    }
}

TEST_F(GraphicBuffer, KeepsTheRowOfAFeatureWithoutBuffer) {
    MakeFeatures("in_memory/in", "d DOUBLE", {{"POINT (0 0)", null}, {"NULL", 2}, {"POINT (0 0)", 3}});
    const ToolResult result = Run("GraphicBuffer", {"in_memory/in", "out.gpkg/out", "d"});
    EXPECT_TRUE(result.Warned(634) && result.Warned(635));
    EXPECT_EQ(ReadGrid("out.gpkg/out", "ORIG_FID, BUFF_DIST, @area"), (Grid{{1, 0, 0}, {2, 2, 0}, {3, 3, 36}}));
    EXPECT_EQ(Try("GraphicBuffer", {"in_memory/in", "in_memory/out", "0"}).ErrorId(), 26);
    EXPECT_EQ(Try("GraphicBuffer", {"in_memory/in", "in_memory/out", "1", "--max_deviation=-2"}).ErrorId(), 398);
}

}  // namespace
}  // namespace kessaline
