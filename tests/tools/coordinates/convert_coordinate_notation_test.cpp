/*
 * Reads coordinates from fields or shapes, writes them in another notation and checks both the new
 * fields and the points made from them. Each test puts its rows in in_memory/in and calls Convert,
 * which supplies the two paths and returns failures as results. Rows that cannot be read are named
 * in a log file on disk, which the test reads and removes.
 */
#include "support/tool_test.h"

namespace kessaline {
namespace {

class ConvertCoordinateNotation : public ToolTest {
protected:
    ToolResult Convert(StringArray values) {
        environment.overwriteOutputs = true;
        values.insert(values.begin(), {"in_memory/in", "in_memory/out"});
        return Try("ConvertCoordinateNotation", values);
    }
};

TEST_F(ConvertCoordinateNotation, EachFormatHasItsFields) {
    MakeTable("in_memory/in", "x DOUBLE, y TEXT, GARS TEXT", {{-77.0352, "38.8895N", "mine"}});
    const std::tuple<String, String, Values> cases[] = {
        {"DD_1", "DDLatLon", {"38.88950000N 077.03520000W"}},
        {"DD_NUMERIC", "DDLat,DDLon", {38.8895, -77.0352}},
        {"DDM_2", "DDMLat,DDMLon", {"38 53.37000000N", "077 02.11200000W"}},
        {"DMS", "DMSLat,DMSLon", {"38 53 22.20000000N", "077 02 06.72000000W"}},
        {"GARS", "GARS_1", {"206LT26"}},
        {"UTM", "UTM", {"18S 323487 4306483"}},
        {"MGRS", "MGRS", {"18SUJ2348606483"}},
    };
    // The input has a GARS field already, so the new one becomes GARS_1 and the old keeps "mine".
    // The x is a number and the y a text with a hemisphere letter, which covers both ways of
    // giving a coordinate.
    for (const auto& [format, fields, values] : cases) {
        EXPECT_TRUE(Convert({"x", "y", "DD_2", format}).ok) << format;
        EXPECT_EQ(FieldNames("in_memory/out"), "x,y,GARS," + fields + ",ORIG_OID");
        EXPECT_EQ(ReadGrid("in_memory/out", fields), Grid{values});
        EXPECT_EQ(ReadGrid("in_memory/out", "@wkt, GARS, ORIG_OID"), (Grid{{"POINT (-77.0352 38.8895)", "mine", 1}}));
    }
    EXPECT_EQ(Convert({"x", "X"}).ErrorId(), 1279);
    EXPECT_EQ(Convert({"x", "y", "SHAPE"}).ErrorId(), 800);
}

TEST_F(ConvertCoordinateNotation, ShiftsTheDatumAsProjectWouldAndSaysHow) {
    MakeTable("in_memory/in", "x DOUBLE, y DOUBLE", {{8.5, 47.4}});
    const StringArray values{"x", "y", "DD_2", "DD_NUMERIC", "#", "4230", "4326"};
    EXPECT_EQ(Convert(values).Log(), "0 : Geographic transformation: Inverse of ED50 to WGS 84 (1)\n");
    EXPECT_NE(ReadColumn("in_memory/out", "DDLon")[0], 8.5);
    // The second run must take the session's transformation in place of the one it found by
    // itself. Comparing with 8.5 shows that the shift was made and not just reported.
    environment.Set("geographicTransformations", "EPSG:1133");
    EXPECT_EQ(Convert(values).Log(), "0 : Geographic transformation: EPSG:1133\n");
    EXPECT_NE(ReadColumn("in_memory/out", "DDLon")[0], 8.5);
}

TEST_F(ConvertCoordinateNotation, FailedRowsAreLoggedAndNeverKeepDegreesInAProjectedClass) {
    MakeTable("in_memory/in", "place TEXT", {{"0 15"}, {"garbage"}, {null}, {"0N 110E"}});
    const StringArray values{"place", "#", "DD_1", "UTM_ZONES", "#", "32633"};
    // Row 1 is latitude 0, longitude 15, on the central meridian of the output zone. Row 4 reads
    // well, but 110 E is 95 degrees away from that meridian and has no place in the projection, so
    // it gets an empty point and not its degrees.
    const ToolResult result = Convert(values);
    EXPECT_EQ(
        ReadGrid("in_memory/out", "@wkt, UTM_ZONES"),
        (Grid{{"POINT (500000 0)", "33N 500000 0000000"}, {"NULL", null}, {"NULL", null}, {"POINT EMPTY", null}}));
    const auto takeLog = [](const ToolResult& run) {
        // The path is the part of the message from its first slash to its end, so this works for
        // an absolute path that closes the text. The file is removed here because nothing else
        // does so.
        const String& text = std::ranges::find(run.messages, 1293, &GPMessage::id)->text;
        const String path = text.substr(text.find('/')), content = ReadFile(path);
        std::filesystem::remove(path);
        return content;
    };
    ASSERT_TRUE(result.Warned(1293));
    EXPECT_EQ(takeLog(result), "Row with OID: 2 failed\r\nRow with OID: 3 failed\r\nRow with OID: 4 failed\r\n");
    // In plain degrees 110 E is a good value, so row 4 now stays and only the unreadable rows are
    // left out.
    takeLog(Convert({"place", "#", "DD_1", "DD_1", "--exclude_invalid_records=EXCLUDE_INVALID"}));
    EXPECT_EQ(ReadColumn("in_memory/out", "ORIG_OID"), (Values{1, 4}));
}

TEST_F(ConvertCoordinateNotation, TheUsersInputSystemIsKeptAndShapesUseTheirOwn) {
    MakeFeatures("in_memory/in", "place TEXT", {{"POINT (500000 0)", "52N 2W"}});
    environment.Set("geographicTransformations", "OSGB36 to WGS 84 (6)");
    EXPECT_EQ(Convert({"place", "#", "DD_1", "DD_NUMERIC", "--in_coor_system=4277"}).Output("in_coor_system"), "4277");
    // The text is 2 W in the OSGB36 datum, and the shift to WGS 84 moves it to about -2.00142. The
    // next call reads the shapes instead, where (500000, 0) is 15 E on the equator in the class's
    // own system, whatever system the text was in.
    EXPECT_NEAR(ReadColumn("in_memory/out", "DDLon")[0].Real(), -2.00142, 3e-5);
    EXPECT_TRUE(Convert({"#", "#", "SHAPE", "DD_NUMERIC"}).ok);
    EXPECT_EQ(ReadGrid("in_memory/out", "DDLat, DDLon"), (Grid{{0, 15}}));
}

}  // namespace
}  // namespace kessaline
