/*
 * Draws lines and ellipses on the earth from rows of a table, and adds vertices to existing lines
 * along such curves. Results are checked by what is known of the curve, such as its highest
 * latitude, the distance and azimuth from a centre or the crossing of the antimeridian. Rows that
 * fail do not stop a tool: they go to a log file named in a message, and TakeLog reads and deletes
 * it.
 */
#include "host/geometry/geodesy/geodetic_frame.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using testing::HasSubstr;

class GeodeticLines : public ToolTest {
protected:
    GeodeticLines() { environment.overwriteOutputs = true; }

    /// The content of the log that a run names, which is then removed.
    static String TakeLog(const ToolResult& result) {
        const String log = result.Log();
        // 11 is the length of "Check file ", which leaves the position where the path starts.
        const size_t start = log.find("Check file ") + 11;
        const String path = log.substr(start, log.find(" for errors") - start), content = ReadFile(path);
        std::filesystem::remove(path);
        return content;
    }

    // Measures the finished ellipse independently of the tool, by distance and azimuth from its
    // centre.
    const GeodeticFrame earth{SpatialReference::FromEpsg(4326)};
};

TEST_F(GeodeticLines, XYToLineDrawsEachTypeAndLogsTheRowsThatFail) {
    MakeTable(
        "in_memory/trips", "name TEXT 12, x2 DOUBLE, y DOUBLE, x1 LONG, other LONG",
        {{"pacific", -170, 50, 170, 1}, {"null", null, 50, 170, 2}, {"nowhere", 10, 95, 0, 3}, {"still", 5, 5, 5, 4}});
    // The line from 170 E to 170 W takes the short way over the antimeridian and so has two paths.
    // A rhumb line between equal latitudes stays at 50, and the other types bulge north by
    // different amounts. The three other rows fail for a null, a latitude of 95 and a start that
    // equals the end.
    for (auto [type, highest] :
         {std::pair("GEODESIC", 50.4325), {"2", 50.4314}, {"RHUMB_LINE", 50.0}, {"NORMAL_SECTION", 50.4328}}) {
        const ToolResult result =
            Run("XYToLine", {"in_memory/trips", "in_memory/out", "X1", "y", "x2", "y", type, "name"});
        EXPECT_TRUE(result.Warned(72));
        EXPECT_EQ(TakeLog(result), "Row with OID: 2 failed\r\nRow with OID: 3 failed\r\nRow with OID: 4 failed\r\n");
        const Geometry line = ReadShapes("in_memory/out").at(0);
        EXPECT_EQ(line.PathCount(), 2);
        EXPECT_EQ(line.XY().back(), (WKSPoint{-170, 50}));
        EXPECT_NEAR(line.Envelope().yMax, highest, 1e-3) << type;
    }
    // The identifier comes first, then the coordinate fields once each, though y was named twice;
    // the field called other is left out.
    EXPECT_EQ(FieldNames("in_memory/out"), "name,x2,y,x1");
    EXPECT_EQ(ReadGrid("in_memory/out", "name, x1"), (Grid{{"pacific", 170}}));
}

TEST_F(GeodeticLines, BearingDistanceToLineConvertsUnitsAndWorksInProjectedCoordinates) {
    MakeFeatures("in_memory/legs", "x DOUBLE, y DOUBLE, d DOUBLE, b DOUBLE",
                 {{"POINT (0 0)", 500000, 0, 10, 3200}, {"POINT (0 0)", 500000, 0, 10, null}});
    const ToolResult result =
        Run("BearingDistanceToLine", {"in_memory/legs", "in_memory/out", "x", "y", "d", "9036", "b", "MILS"});
    EXPECT_EQ(TakeLog(result), "Row with OID: 2 failed\r\n");
    const Geometry line = ReadShapes("in_memory/out").at(0);
    EXPECT_EQ(line.VertexCount(), 11);
    // 3200 mils are half a turn, due south. The 10 km run along the central meridian, where the
    // scale is 0.9996, hence 9996 m on the map.
    EXPECT_LT(Distance(line.XY().back(), {500000, -9996}), 1e-6);
    EXPECT_EQ(Try("BearingDistanceToLine",
                  {"in_memory/legs", "in_memory/out", "x", "y", "d", "#", "b", "--spatial_reference=4978"})
                  .ErrorId(),
              248);
}

TEST_F(GeodeticLines, ALogThatCannotBeWrittenOnlyWarns) {
    MakeTable("in_memory/legs", "x DOUBLE, d DOUBLE", {{null, 1}, {1, 1}, {2, 1e30}});
    const String before = std::filesystem::temp_directory_path();
    // A temporary folder that does not exist makes the log impossible to write, and the ids must
    // then stand in the message itself. The variable is set back right after the run, before
    // anything is checked.
    setenv("TMPDIR", (sandbox / "missing").c_str(), true);
    const ToolResult result =
        Run("BearingDistanceToLine", {"in_memory/legs", "in_memory/out", "x", "x", "d", "#", "d"});
    setenv("TMPDIR", before.c_str(), true);
    EXPECT_THAT(result.Log(), HasSubstr("Object IDs: 1, 3."));
    EXPECT_EQ(ReadColumn("in_memory/out", "x"), Values{1});
}

TEST_F(GeodeticLines, TableToEllipseTurnsTheFullAxesToTheAzimuth) {
    MakeTable("in_memory/sites", "x LONG, y LONG, major DOUBLE, minor DOUBLE, turn DOUBLE",
              {{10, 60, 2000, 1000, 100}, {10, 60, null, 1, 0}, {10, 60, -1, 1, 0}});
    TakeLog(Run("TableToEllipse",
                {"in_memory/sites", "in_memory/out", "x", "y", "major", "minor", "KILOMETERS", "turn", "GRADS"}));
    const std::vector<Geometry> outlines = ReadShapes("in_memory/out");
    ASSERT_EQ(outlines.size(), 1);
    const std::span<const WKSPoint> outline = outlines[0].XY();
    EXPECT_EQ(outline.front(), outline.back());
    // The axes are full lengths, so 2000 km reach 1000 km from the centre, and 100 grads turn the
    // major one to 90 degrees. Vertices are a degree apart: 90 and 270 lie on the minor axis. The
    // azimuth due south may come out as 180 or -180, so its sign is dropped.
    for (auto [vertex, distance, azimuth] : {std::tuple(0, 1e6, 90), {90, 5e5, 180}, {270, 5e5, 0}}) {
        const GeodesicCourse radius = earth.GetGeodesy().Inverse({10, 60}, outline[vertex]);
        EXPECT_NEAR(radius.distance, distance, 1e-3);
        EXPECT_NEAR(std::abs(radius.startAzimuth), azimuth, 1e-9);
    }
}

TEST_F(GeodeticLines, GeodeticDensifyStepsAlongTheCurve) {
    MakeFeatures("in_memory/in", "id LONG", {{"LINESTRING (0 0, 9 0)", 1}, {"NULL", 2}, {"LINESTRING (0 0, 0 200)", 3}},
                 "4326");
    // Nine degrees of the equator are about 1002 km. Steps of at most 50 km make 21 segments and
    // 22 vertices, which is the default and also the result for a negative or tiny distance. At
    // 100 km there are 11 segments.
    for (auto [distance, vertices] : {std::pair("#", 22), {"-5 Meters", 22}, {"7", 22}, {"100 Kilometers", 12}}) {
        EXPECT_THAT(Run("GeodeticDensify", {"in_memory/in", "in_memory/out", "loxodrome", distance}).Log(),
                    HasSubstr("Object IDs: 3."));
        EXPECT_EQ(ReadColumn("in_memory/out", "id"), Values{1});
        EXPECT_EQ(ReadShapes("in_memory/out")[0].VertexCount(), vertices) << distance;
    }
    MakeFeatures("in_memory/map", "id LONG", {{"LINESTRING (0 6e6, 5e6 6e6)", 1}}, "3857");
    Run("GeodeticDensify", {"in_memory/map", "in_memory/out"});
    // The line is level at 6e6 on the map, but the geodesic between its ends runs well north of
    // it.
    EXPECT_GT(ReadShapes("in_memory/out")[0].Envelope().yMax, 6.3e6);
    MakeFeatures("in_memory/plain", "id LONG", {{"LINESTRING (0 0, 1 1)", 1}}, "");
    EXPECT_EQ(Try("GeodeticDensify", {"in_memory/plain", "in_memory/out"}).ErrorId(), 522);
}

TEST_F(GeodeticLines, GeodeticDensifyCutsTheLineAtTheMapsEdgeOnTheCurve) {
    // Tokyo to Los Angeles crosses the antimeridian at 47.641455311 degrees north, as GeographicLib finds it.
    constexpr double c_latitude = 47.641455311;
    for (const int system : {4326, 3857}) {
        const GeodeticFrame frame(SpatialReference::FromEpsg(system));
        const WKSPoint tokyo = *frame.FromPlace({139.7, 35.7}), angeles = *frame.FromPlace({-118.2, 34.05});
        MakeFeatures("in_memory/in", "id LONG",
                     {{Format("LINESTRING ({} {}, {} {})", tokyo.x, tokyo.y, angeles.x, angeles.y), 1}},
                     Format("{}", system));
        Run("GeodeticDensify", {"in_memory/in", "in_memory/out", "GEODESIC", "100 Kilometers"});
        const Geometry dense = ReadShapes("in_memory/out")[0];
        ASSERT_EQ(dense.PathCount(), 2u) << system;
        // The two paths end and begin on opposite sides of the map, at 180 and -180, so the
        // longitude is compared without its sign and the latitude must agree at both.
        for (const WKSPoint end : {dense.PathXY(0).back(), dense.PathXY(1).front()}) {
            const WKSPoint place = *frame.ToPlace(end);
            EXPECT_NEAR(std::abs(place.x), 180, 1e-9) << system;
            EXPECT_NEAR(place.y, c_latitude, 1e-8) << system;
        }
    }
}

}  // namespace
}  // namespace kessaline
