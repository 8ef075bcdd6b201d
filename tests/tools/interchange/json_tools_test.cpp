/*
 * Takes features out to JSON with FeaturesToJSON and back with JSONToFeatures, CopyFeatures and
 * GetCount, in both forms the tools know: feature sets and GeoJSON. Inputs are made in a
 * GeoPackage, a .gdb or memory, or written by hand as text; results are checked by Python scripts,
 * by GDAL's own reader and by reading the tables back. Many tests also hold the tools to what they
 * say: a value that the target form cannot carry must bring a warning, and a refusal must name the
 * place and leave no output. Since an existing output is refused, outputs get names of their own
 * or are removed between runs.
 */
#include <cstdlib>
#include <limits>
#include <numbers>

#include "host/data/fault_injection.h"
#include "host/data/gdal_formats.h"
#include "host/data/json/feature_set.h"
#include "support/tight_disk.h"
#include "support/tokens.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

class JsonTools : public ToolTest {
protected:
    /// Runs a Python check of a JSON file, with `doc` its parsed content; the test fails when an assertion does.
    static void ExpectPython(StringView path, StringView assertions) {
        // The encoding is named because Python's open otherwise goes by the machine's locale, and
        // the texts checked here hold letters such as "é". The script is written anew for each
        // call, so calls must follow one another and not overlap.
        ReplaceFile("check.py",
                    Format("import json\ndoc=json.load(open('{}', encoding='utf-8'))\n{}\n", path, assertions));
        EXPECT_EQ(std::system("python3 check.py"), 0) << assertions;
    }
};

TEST_F(JsonTools, FeatureSetsHoldFieldsAttributesAndShapes) {
    // The two rows hold what a writer of JSON gets wrong most easily: quotes that need escaping, a
    // letter outside ASCII, and a null beside a number in the same field.
    MakeFeatures("in.gpkg/pts", "name TEXT 10, v DOUBLE",
                 {{"POINT Z (500000 6000000 12.5)", "a \"b\"", 1.5}, {"POINT Z (500001 6000002 3)", "é", null}});
    // After the input and the output come the optional parameters by position: formatting, Z
    // values, M values and GeoJSON. A "#" keeps the default of one that is passed over.
    Run("FeaturesToJSON", {"in.gpkg/pts", "out.json", "FORMATTED", "Z_VALUES"});
    // The file is read twice, by ogrinfo for the types a foreign reader sees and by Python for the
    // exact values. The count of line breaks at the end shows that FORMATTED took effect, as the
    // unformatted form need not break lines.
    ExpectPython("out.json", R"(
# The types are tokens that GDAL's reader of feature sets knows.
import subprocess
info = subprocess.run(['ogrinfo', '-so', '-al', 'out.json'], capture_output=True, text=True).stdout
assert 'Geometry: Point' in info and 'Feature Count: 2' in info, info
assert 'name: String (10.0)' in info and 'v: Real' in info, info
assert doc['spatialReference'] == {'wkid': 32633}
assert doc['hasZ'] is True and doc['hasM'] is False
assert [f['name'] for f in doc['fields']] == ['OBJECTID', 'name', 'v'], doc['fields']
assert doc['fields'][1]['length'] == 10
assert doc['fields'][0]['type'] != doc['fields'][1]['type'] != doc['fields'][2]['type']
f = doc['features']
assert f[0]['attributes'] == {'OBJECTID': 1, 'name': 'a "b"', 'v': 1.5}, f[0]
assert f[0]['geometry'] == {'x': 500000, 'y': 6000000, 'z': 12.5}, f[0]['geometry']
assert f[1]['attributes']['name'] == 'é' and f[1]['attributes']['v'] is None
assert open('out.json').read().count('\n') > 20
)");
    // Without Z values asked for, there are none.
    Run("FeaturesToJSON", {"in.gpkg/pts", "flat.json"});
    // The input has heights, so hasZ must follow what was asked for and not what the class holds.
    ExpectPython("flat.json", "assert doc['features'][0]['geometry'] == {'x': 500000, 'y': 6000000}\n"
                              "assert doc['hasZ'] is False");
}

TEST_F(JsonTools, GeoJsonGroupsRingsIntoPolygonsAndNamesTheSystem) {
    // The exterior ring is given clockwise and its hole counterclockwise, the reverse of what the
    // GeoJSON must hold, so the writer has to turn both. The second feature has two rings side by
    // side, which must become two polygons and not a polygon with a hole.
    MakeFeatures("in.gpkg/areas", "name TEXT 10",
                 {{"POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0), (2 2, 4 2, 4 4, 2 4, 2 2))", "holed"},
                  {"MULTIPOLYGON (((0 0, 0 1, 1 1, 1 0, 0 0)), ((5 5, 5 6, 6 6, 6 5, 5 5)))", "two"}});
    Run("FeaturesToJSON", {"in.gpkg/areas", "areas.json", "#", "#", "#", "GEOJSON"});
    // The id of a feature stands in "id" and must not appear among the properties too. The
    // function area is the shoelace sum, positive for a counterclockwise ring: the square of 10 by
    // 10 gives 100, and the hole of 2 by 2, wound the other way, gives -4.
    ExpectPython("areas.json", R"(
assert doc['type'] == 'FeatureCollection'
assert doc['crs'] == {'type': 'name', 'properties': {'name': 'urn:ogc:def:crs:EPSG::32633'}}, doc.get('crs')
a, b = doc['features']
assert a['type'] == 'Feature' and a['id'] == 1 and a['properties'] == {'name': 'holed'}
assert a['geometry']['type'] == 'Polygon' and len(a['geometry']['coordinates']) == 2, a['geometry']
assert b['geometry']['type'] == 'MultiPolygon' and len(b['geometry']['coordinates']) == 2, b['geometry']
# As RFC 7946 winds them: an exterior ring counterclockwise, a hole clockwise.
def area(ring): return sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(ring, ring[1:])) / 2
exterior, hole = a['geometry']['coordinates']
assert area(exterior) == 100 and area(hole) == -4, (exterior, hole)
assert all(area(p[0]) == 1 for p in b['geometry']['coordinates']), b['geometry']
)");
    // WGS 84 needs no "crs".
    MakeFeatures("in.gpkg/geo", "name TEXT 10", {{"POINT (10 50)", "x"}}, "EPSG:4326");
    Run("FeaturesToJSON", {"in.gpkg/geo", "geo.json", "#", "#", "#", "GEOJSON"});
    // The coordinates stay in the order x, y, so longitude 10 comes before latitude 50, although
    // EPSG:4326 itself names latitude first.
    ExpectPython("geo.json",
                 "assert 'crs' not in doc\nassert doc['features'][0]['geometry']['coordinates'] == [10, 50]");
    // Heights of WGS 84 alone, which GeoJSON without a "crs" would give as heights above its ellipsoid.
    MakeFeatures("in.gpkg/high", "name TEXT 10", {{"POINT Z (10 50 7)", "x"}}, "EPSG:4326");
    Run("FeaturesToJSON", {"in.gpkg/high", "high.json", "#", "Z_VALUES", "#", "GEOJSON"});
    ExpectPython("high.json", "assert doc['crs']['properties']['name'] == 'urn:ogc:def:crs:OGC:1.3:CRS84', doc\n"
                              "assert doc['features'][0]['geometry']['coordinates'] == [10, 50, 7]");
    // The name CRS84 must lead back to the system the class had, or a trip through JSON would
    // change the spatial reference.
    EXPECT_EQ(OpenTable("high.json")->Schema().geometry.spatialReference.EpsgCode(), 4326);
    // With no features in the file, its "crs" member is all that can tell the system, so it must
    // be read even then.
    ReplaceFile("none.json", R"({"type": "FeatureCollection", "crs": {"type": "name", "properties": )"
                             R"({"name": "urn:ogc:def:crs:OGC:1.3:CRS84"}}, "features": []})");
    EXPECT_EQ(OpenTable("none.json")->Schema().geometry.spatialReference.EpsgCode(), 4326);
}

TEST_F(JsonTools, AFeatureSetKeepsArcsWhereGeoJsonHasPointsAlongThem) {
    // The line is a half circle from (0, 0) through (1, 1) to (2, 0) with a straight piece to (3,
    // 0), so one path has to hold both kinds of segment.
    MakeFeatures("in.gpkg/arcs", "name TEXT 10",
                 {{"COMPOUNDCURVE (CIRCULARSTRING (0 0, 1 1, 2 0), (2 0, 3 0))", "arc"}});
    // An arc that ends where it began is a whole circle, with the middle point opposite the start:
    // here the centre is (1, 0) and the radius 1.
    MakeFeatures("in.gpkg/circle", "name TEXT 10", {{"CURVEPOLYGON (CIRCULARSTRING (0 0, 2 0, 0 0))", "circle"}});
    Run("FeaturesToJSON", {"in.gpkg/arcs", "arcs.json"});
    // In the feature set an arc gives its end first and then the point it passes through, [2, 0]
    // before [1, 1], where the text of the input has them the other way round.
    ExpectPython("arcs.json", R"(
g = doc['features'][0]['geometry']
assert g == {'curvePaths': [[[0, 0], {'c': [[2, 0], [1, 1]]}, [3, 0]]]}, g
)");
    // GeoJSON holds no arcs: they go as points along them, where their chords left out all between their ends.
    Run("FeaturesToJSON", {"in.gpkg/arcs", "chords.json", "#", "#", "#", "GEOJSON"});
    // The half circle becomes 361 points, one for each half degree of its 180 from end to end, and
    // the point (3, 0) makes 362. The top (1, 1) falls on the step at 90 degrees, so it is there
    // exactly.
    ExpectPython("chords.json", R"(
g = doc['features'][0]['geometry']
assert g['type'] == 'LineString' and len(g['coordinates']) == 362, g
assert [1, 1] in g['coordinates'] and g['coordinates'][-2:] == [[2, 0], [3, 0]], g
)");
    Run("FeaturesToJSON", {"in.gpkg/circle", "circle.json", "#", "#", "#", "GEOJSON"});
    // A whole circle in half degrees has 720 sides and 721 points with the first repeated at the
    // end. Its area falls short of pi by about 0.00004, within the 0.0001 allowed; the absolute
    // value leaves the winding out of this check.
    ExpectPython("circle.json", R"(
import math
ring = doc['features'][0]['geometry']['coordinates'][0]
assert len(ring) == 721 and ring[0] == ring[-1], len(ring)
area = sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(ring, ring[1:])) / 2
assert abs(abs(area) - math.pi) < 1e-4, area
)");
}

TEST_F(JsonTools, JsonComesBackAsTheFeaturesItWasMadeOf) {
    const Grid rows = {{"LINESTRING (0 0, 10 5)", "one", 1.5}, {"LINESTRING (3 3, 4 4, 5 3)", "two", -2.0}};
    MakeFeatures("in.gpkg/roads", "name TEXT 10, v DOUBLE", rows);
    MakeFeatures("in.gdb/roads", "name TEXT 10, v DOUBLE", rows);
    for (const StringView input : {"in.gpkg/roads", "in.gdb/roads"}) {
        for (const StringView form : {"NO_GEOJSON", "GEOJSON"}) {
            // The part of the input between "in." and the slash tells the stores apart: in
            // "in.gpkg/roads" the slash is at 7, so 7 - 3 = 4 characters from position 3 give
            // "gpkg". Without it the second store would meet the files of the first.
            const String json = Format("roads_{}_{}.json", form, input.substr(3, input.find('/') - 3));
            Run("FeaturesToJSON", {String(input), json, "#", "#", "#", String(form)});
            const String out = Format("out.gdb/roads_{}_{}", form, input.substr(3, input.find('/') - 3));
            Run("JSONToFeatures", {json, out});
            EXPECT_EQ(ReadGrid(out, "@wkt, name, v"), ReadGrid(input, "@wkt, name, v")) << form << input;
            // The ids that the JSON carries must not come back as a field beside name and v.
            EXPECT_EQ(FieldNames(out), "name,v") << form << input;
        }
    }
}

TEST_F(JsonTools, GlobalIdsComeBackAsGlobalIdsWithTheirValues) {
    MakeFeatures("in.gdb/c", "n LONG", {{"POINT (0 0)", 1}, {"POINT (1 1)", 2}});
    // The ids are generated by this run, so the test cannot know them beforehand and compares the
    // column read back with the one in in.gdb.
    Run("AddGlobalIDs", {"in.gdb/c"});
    Run("FeaturesToJSON", {"in.gdb/c", "c.json"});
    for (const String out : {"out.gdb/c", "out.gpkg/c"}) {
        Run("JSONToFeatures", {"c.json", out});
        const TablePtr back = OpenTable(out);
        const auto field = back->GetFields().Find("GlobalID");
        // The check ends the test here if the field is missing, because the lines below
        // dereference the position found.
        ASSERT_TRUE(field) << out;
        // A field of text with the same values would look alike in a listing, so type, nullability
        // and alias are each checked as well as the values.
        EXPECT_EQ(back->GetFields()[*field].type, FieldType::GlobalId) << out;
        EXPECT_FALSE(back->GetFields()[*field].nullable) << out;
        EXPECT_EQ(back->GetFields()[*field].alias, "GlobalID") << out;
        EXPECT_EQ(ReadColumn(out, "GlobalID"), ReadColumn("in.gdb/c", "GlobalID")) << out;
    }
}

TEST_F(JsonTools, ACoordinateOfNoFiniteNumberIsWrittenAsNullAndSaid) {
    MakeFeatures("in.gpkg/x", "tag TEXT 10",
                 {{"LINESTRING (0 0, 7 7, 2 2)", "l_nan"},
                  {"LINESTRING (0 0, 0 10, 7 7, 10 0)", "l_inf"},
                  {"LINESTRING (0 0, 1 1)", "fine"}});
    // Their corners (7, 7) become NaN and infinite in the file, as another program may leave them.
    CloseAllWorkspaces();
    // The file is changed as plain bytes, which needs its content on disk and no workspace holding
    // it open; the close before this line sees to both.
    String bytes = ReadFile("in.gpkg");
    // A corner lies in the file as two doubles of 8 bytes in a row, so the 16 bytes of (7, 7) can
    // be searched for. What replaces them has the same length, which leaves the offsets in the
    // file as they were.
    const double seven[] = {7, 7}, made[2][2] = {{std::numeric_limits<double>::quiet_NaN(), 1},
                                                 {std::numeric_limits<double>::infinity(), 10}};
    const StringView seen(reinterpret_cast<const char*>(seven), sizeof seven);
    // Each search finds the first corner (7, 7) still left. The first replacement takes one away,
    // so the second pass reaches the other line and each of the two gets one bad coordinate.
    for (const auto& to : made)
        bytes.replace(bytes.find(seen), seen.size(), reinterpret_cast<const char*>(to), sizeof to);
    ReplaceFile("in.gpkg", bytes);
    for (const char* form : {"#", "GEOJSON"}) {
        SCOPED_TRACE(form);
        const ToolResult run = Run("FeaturesToJSON", {"in.gpkg/x", "x.json", "#", "#", "#", form});
        EXPECT_THAT(run.Log(), testing::HasSubstr("2 feature(s) have a coordinate of infinity, -infinity or NaN, "
                                                  "which JSON has no number for: it is written as null"));
        // The next form writes to the same name, and an output that exists would be refused.
        std::filesystem::remove("x.json");
    }
    // Well-known binary writes an empty point with NaN for its coordinates, so this feature looks
    // like a bad one in the store. It must not be counted.
    MakeFeatures("fine.gpkg/x", "tag TEXT 10", {{"LINESTRING (0 0, 1 1)", "fine"}, {"POINT EMPTY", "none"}});
    const ToolResult run = Run("FeaturesToJSON", {"fine.gpkg/x", "fine.json"});
    EXPECT_THAT(run.Log(), testing::Not(testing::HasSubstr("no number for")));
}

TEST_F(JsonTools, TheOpenEndsOfTimeAreWrittenAsNullAndSaid) {
    // Two of the three rows hold an open end, one of each sign, and the third an ordinary date, so
    // that the count in the message can be told from the number of rows.
    MakeFeatures("in_memory/history", "until DATE",
                 {{"POINT (1 2)", DateTime::Infinity()},
                  {"POINT (3 4)", DateTime::MinusInfinity()},
                  {"POINT (5 6)", "2008-08-28 05:00:00"}});
    for (const char* form : {"#", "GEOJSON"}) {
        SCOPED_TRACE(form);
        const ToolResult run = Run("FeaturesToJSON", {"in_memory/history", "h.json", "#", "#", "#", form});
        EXPECT_THAT(run.Log(),
                    testing::HasSubstr("The field until is given infinity or -infinity, the open ends of time, in 2 "
                                       "row(s), which JSON has no date for: they are written as null."));
        // The two forms keep a feature's values under different names. The slot {0} stands twice
        // in the script below and takes this name both times.
        const String member = String(form) == "#" ? "attributes" : "properties";
        ExpectPython("h.json", Format("assert [f['{0}']['until'] for f in doc['features']][:2] == [None, None]\n"
                                      "assert doc['features'][2]['{0}']['until'] is not None",
                                      member));
        std::filesystem::remove("h.json");
    }
}

TEST_F(JsonTools, InfiniteRealsAreWrittenAsNullAndSaidAndTimesKeepTheirMilliseconds) {
    // 1e308 is close to the largest double, about 1.8e308, but finite, so it must be written as a
    // number while the infinity beside it becomes null. One time has milliseconds and the other
    // none, and the second must not gain a ".000".
    MakeFeatures("in_memory/r", "r DOUBLE, t DATE",
                 {{"POINT (1 2)", std::numeric_limits<double>::infinity(), "2015-08-01 09:04:32.323"},
                  {"POINT (3 4)", 1e308, "2015-08-01 09:04:32"}});
    const ToolResult run = Run("FeaturesToJSON", {"in_memory/r", "r.json", "#", "#", "#", "GEOJSON"});
    EXPECT_THAT(run.Log(), testing::HasSubstr("The field r is given infinity, -infinity or NaN in 1 row(s)"));
    ExpectPython("r.json", "p = [f['properties'] for f in doc['features']]\n"
                           "assert [x['r'] for x in p] == [None, 1e308], p\n"
                           "assert [x['t'] for x in p] == ['2015-08-01T09:04:32.323', '2015-08-01T09:04:32'], p");
}

TEST_F(JsonTools, AFeatureSetComesBackWithItsHeightsMeasuresDatesAndTypes) {
    // The fields cover types that JSON has no word of its own for: dates, short integers, texts of
    // a set length and bytes. The second feature has two parts and nulls in the fields that allow
    // the test to tell null from zero or an empty text.
    MakeFeatures(
        "flow.gpkg/flow", "COMID LONG, FDATE DATE, GNIS_NAME TEXT 40, LENGTHKM DOUBLE, RANK SHORT, PHOTO BLOB",
        {{"LINESTRING ZM (-69.6 46.4 231.5 0, -69.5 46.5 230 100)", 721640, "2008-08-28 05:00:00", "Allagash River",
          7.634, 2, Blob{1, 0, 0xff, 'a', 'b', 'c'}},
         {"MULTILINESTRING ZM ((0 0 1 5, 1 1 2 6), (2 2 3 7, 3 3 4 8))", 721642, null, null, 0.5, null, null}});
    const ToolResult full = Run("FeaturesToJSON", {"flow.gpkg/flow", "f.json", "FORMATTED", "Z_VALUES", "M_VALUES"});
    // Warning 86163 tells that M values were lost, so it must come just where they were asked for
    // and the form cannot hold them: not for a feature set, and not for GeoJSON when no M values
    // were asked for.
    EXPECT_FALSE(full.Warned(86163));
    // GeoJSON holds no M values: they are left out with a word, and its shapes keep x, y and z.
    EXPECT_TRUE(
        Run("FeaturesToJSON", {"flow.gpkg/flow", "g.json", "#", "Z_VALUES", "M_VALUES", "GEOJSON"}).Warned(86163));
    EXPECT_FALSE(Run("FeaturesToJSON", {"flow.gpkg/flow", "h.json", "#", "Z_VALUES", "#", "GEOJSON"}).Warned(86163));
    ExpectPython("g.json", "assert len(doc['features'][0]['geometry']['coordinates'][0]) == 3");
    // Dates go as milliseconds since 1970: 2008-08-28 is day 14119, and 14119 * 86400 + 5 * 3600 =
    // 1219899600 seconds. The six bytes of PHOTO become the eight characters of Base64, "AQD/" for
    // 1, 0, 255 and "YWJj" for "abc". Each position holds x, y, z and m.
    ExpectPython("f.json", "assert doc['hasZ'] and doc['hasM']\n"
                           "assert doc['features'][0]['attributes']['FDATE'] == 1219899600000\n"
                           "assert doc['features'][0]['attributes']['PHOTO'] == 'AQD/YWJj'\n"
                           "assert len(doc['features'][0]['geometry']['paths'][0][0]) == 4");
    // The same file goes into both stores, as each has its own way of keeping types, lengths and
    // heights.
    for (const StringView out : {"rt.gpkg/f", "rt.gdb/f"}) {
        Run("JSONToFeatures", {"f.json", String(out)});
        const TablePtr table = OpenTable(out);
        EXPECT_TRUE(table->Schema().geometry.hasZ && table->Schema().geometry.hasM) << out;
        const Fields& fields = table->Schema().fields;
        EXPECT_EQ(fields[*fields.Find("FDATE")].type, FieldType::Date) << out;
        EXPECT_EQ(fields[*fields.Find("RANK")].type, FieldType::SmallInteger) << out;
        EXPECT_EQ(fields[*fields.Find("GNIS_NAME")].length, 40) << out;
        // The rows are matched by COMID. With CONTINUE_COMPARE the comparison goes on after a
        // difference, so the log printed on failure shows more than the first.
        const ToolResult same = Run("FeatureCompare", {"flow.gpkg/flow", String(out), "COMID", "ALL", "#", "#", "#",
                                                       "#", "#", "#", "CONTINUE_COMPARE"});
        EXPECT_EQ(same.Output("compare_status"), "true") << out << same.Log();
        EXPECT_EQ(fields[*fields.Find("PHOTO")].type, FieldType::Blob) << out;
        EXPECT_EQ(ReadColumn(out, "PHOTO"), (Values{Blob{1, 0, 0xff, 'a', 'b', 'c'}, null})) << out;
    }
    // A raster has no place in JSON, and is said to be left out.
    Run("AddField", {"rt.gdb/f", "PLATE", "RASTER"});
    EXPECT_TRUE(Run("FeaturesToJSON", {"rt.gdb/f", "r.json"}).Warned(86160));
    // A set without features is an empty class of its kind, and so is a GeoJSON collection of none, of points.
    ReplaceFile("none.json", R"({"geometryType": "x-GeometryPolygon", "hasZ": true, "fields": [], "features": []})");
    ReplaceFile("none.geojson", R"({"type": "FeatureCollection", "features": [ ]})");
    for (const auto& [json, type] :
         {std::pair{"none.json", GeometryType::Polygon}, {"none.geojson", GeometryType::Point}}) {
        // The class is named after the extension without its dot, "json" or "geojson", so both
        // files can go into one GeoPackage.
        const String out = Format("empty.gpkg/{}", std::filesystem::path(json).extension().string().substr(1));
        EXPECT_TRUE(Run("JSONToFeatures", {json, out}).Warned(117)) << json;
        // The first file names its kind of geometry, and the class must follow it. The second has
        // nowhere to say it, and points are what the tool falls back on.
        EXPECT_EQ(OpenTable(out)->Schema().geometry.type, type) << json;
        EXPECT_EQ(ReadGrid(out, "@wkt"), Grid{}) << json;
    }
    // A set whose members are of other types than a set's is left to GDAL's reader, which refuses this one.
    ReplaceFile("odd.json", R"({"geometryType": "x-GeometryPoint", "hasZ": "yes", "fields": [{"name": "a", "type": 5}],
                               "features": [{"attributes": {"a": 1}, "geometry": {"x": 1, "y": 2}}]})");
    // The set has a text for hasZ and a number for a field's type. A mismatch like this must end
    // as an ordinary refusal, without the word of a C++ exception reaching the user.
    const ToolResult odd = Try("JSONToFeatures", {"odd.json", "odd.gpkg/o"});
    EXPECT_NE(odd.ErrorId(), -1);
    EXPECT_THAT(odd.ErrorText(), testing::Not(testing::HasSubstr("exception")));
    // A file cut short says so, and what to do.
    const String text = ReadFile("f.json");
    // Half of the file ends inside some object or list, so the text before the cut is good JSON
    // with values still open. The byte in the message is then the length of the piece, text.size()
    // / 2.
    ReplaceFile("cut.json", text.substr(0, text.size() / 2));
    const ToolResult cut = Try("JSONToFeatures", {"cut.json", "cut.gpkg/c"});
    EXPECT_THAT(cut.ErrorText(),
                testing::HasSubstr(Format("ends early: its JSON stops after byte {} with a value still "
                                          "open, as a file that was cut short does. Write the file "
                                          "again, or copy it whole.",
                                          text.size() / 2)));
    // The input has to be found unreadable before the output workspace is made, or an empty
    // GeoPackage would stay behind.
    EXPECT_FALSE(std::filesystem::exists("cut.gpkg"));
    // A GeoJSON written in Latin-1 is told to be no UTF-8, at the byte where it is not.
    ReplaceFile("latin.json", "{\"type\": \"FeatureCollection\", \"features\": [{\"type\": \"Feature\", "
                              "\"properties\": {\"name\": \"Ash\xE9\"}, \"geometry\": null}]}");
    // Bytes are counted from 1: 63 come before "properties", 87 up to the quote that opens the
    // name, and after "Ash" the odd byte is number 91. In UTF-8 the byte E9 opens a character of
    // three bytes, and the quote after it cannot continue one.
    EXPECT_THAT(Try("JSONToFeatures", {"latin.json", "latin.gpkg/l"}).ErrorText(),
                testing::HasSubstr("latin.json is no JSON that can be read: its text is not UTF-8, as JSON must be, at "
                                   "line 1, column 91 (byte 91): the byte \\xE9 there is no part of a character."));
    EXPECT_FALSE(std::filesystem::exists("latin.gpkg"));
}

TEST_F(JsonTools, EveryKindOfCurveInAFeatureSetIsReadWithItsHeightsAndMeasures) {
    // Lines of a circular arc through a point and about its centre, a half of an ellipse (semi-major 10 along x,
    // ratio 0.5, clockwise: over its top) and a Bezier curve, each from (0 0 1 10) to an end at Z 2 and M 20; and a
    // ring that is a whole ellipse (equal ends, not the minor arc), turned by 90 degrees. A .gdb keeps them to 0.1 mm.
    ReplaceFile("curves.json", WithTokens(R"({"geometryType": "@GeometryPolyline", "hasZ": true, "hasM": true,
        "spatialReference": {"wkid": 32631}, "fields": [{"name": "kind", "type": "@FieldTypeString"}],
        "features": [
          {"attributes": {"kind": "c"}, "geometry": {"curvePaths": [[[0, 0, 1, 10], {"c": [[10, 0, 2, 20], [5, 5]]}]]}},
          {"attributes": {"kind": "a"}, "geometry": {"curvePaths": [[[0, 0, 1, 10],
              {"a": [[10, 0, 2, 20], [5, 0], 1, 1]}]]}},
          {"attributes": {"kind": "ellipse"}, "geometry": {"curvePaths": [[[0, 0, 1, 10],
              {"a": [[20, 0, 2, 20], [10, 0], 1, 1, 0, 10, 0.5]}, [25, 0, 3, 30]]]}},
          {"attributes": {"kind": "b"}, "geometry": {"curvePaths": [[[0, 0, 1, 10],
              {"b": [[30, 0, 2, 20], [10, 10], [20, 10]]}]]}}]})"));
    // The ellipse has its centre at (10, 0), a semi-major axis of 20 turned to run along y, and a
    // ratio of 0.25, so its other semi-axis is 5. The ring starts at the upper end of the long
    // axis, (10, 20).
    ReplaceFile("ring.json", WithTokens(R"({"geometryType": "@GeometryPolygon", "fields": [], "features": [
          {"attributes": {}, "geometry": {"curveRings": [[[10, 20], {"a": [[10, 20], [10, 0], 0, 1, 1.5707963267948966,
              20, 0.25]}]]}}]})"));
    // The curve asked for in curves.json, worked out independently of the reader: start (0, 0),
    // controls (10, 10) and (20, 10), end (30, 0). The terms of the start vanish because it is the
    // origin. Halfway, at t = 0.5, it gives (15, 7.5).
    const auto bezier = [](double t) {
        const double u = 1 - t;
        return WKSPoint{3 * u * u * t * 10 + 3 * u * t * t * 20 + t * t * t * 30,
                        3 * u * u * t * 10 + 3 * u * t * t * 10};
    };
    for (const StringView store : {"out.gpkg", "out.gdb"}) {
        const String lines = Format("{}/curves", store), rings = Format("{}/ring", store);
        // Warning 86161 tells that curves were turned into points. The ellipse and the Bezier
        // curve bring it here, and its absence is checked further down, when a file without such
        // curves is read.
        EXPECT_TRUE(Run("JSONToFeatures", {"curves.json", lines}).Warned(86161)) << store;
        const std::vector<Geometry> shapes = ReadShapes(lines);
        ASSERT_EQ(shapes.size(), 4u) << store;
        // Circular arcs stay arcs, one about its centre through the top of its circle.
        for (const Geometry& arc : {shapes[0], shapes[1]}) {
            ASSERT_EQ(arc.Curves().size(), 1u) << store;
            // Vertex 1 is the end of the arc, since a point that an arc passes through is no
            // vertex. Its height and measure come from the end point in the file.
            EXPECT_EQ(arc.VertexAt(1).z, 2) << store;
            EXPECT_EQ(arc.VertexAt(1).m, 20) << store;
        }
        // This arc was given by its centre (5, 0) and not by a point on it. Clockwise from (0, 0)
        // to (10, 0) it goes over the top, so the reader has to work out (5, 0 + 5) as its middle.
        EXPECT_NEAR(shapes[1].Curves()[0].through.x, 5, 1e-9) << store;
        EXPECT_NEAR(shapes[1].Curves()[0].through.y, 5, 1e-9) << store;
        // The others are points on them, ends kept, heights and measures shared out along the way.
        const Geometry& ellipse = shapes[2];
        EXPECT_GT(ellipse.VertexCount(), 700u) << store;
        EXPECT_FALSE(ellipse.HasCurves()) << store;
        // The least height allowed so far starts at 1, the height of the first vertex, so the loop
        // can ask of each vertex that the heights never fall.
        double highest = 0, lastZ = 1;
        // The last vertex is left out: it is (25, 0), the end of the straight piece after the
        // ellipse, and (25 - 10) / 10 = 1.5 puts it well off the curve.
        for (size_t i = 0; i + 1 < ellipse.VertexCount(); ++i) {
            const Vertex v = ellipse.VertexAt(i);
            // The equation of the ellipse with centre (10, 0) and semi-axes 10 and 10 * 0.5 = 5:
            // each vertex on it must give 1.
            EXPECT_NEAR(std::pow((v.x - 10) / 10, 2) + std::pow(v.y / 5, 2), 1, 5e-5) << store << i;
            EXPECT_GE(v.z, lastZ) << store << i;
            // Z runs from 1 to 2 while M runs from 10 to 20, so at any share of the way M is ten
            // times Z. Shares taken differently for the two would break this.
            EXPECT_NEAR(v.m, 10 * v.z, 2e-3) << store << i;
            highest = std::max(highest, v.y);
            lastZ = v.z;
        }
        // This settles the direction: clockwise from the left end passes over the top at y = 5,
        // while the lower half would leave the highest point at 0.
        EXPECT_NEAR(highest, 5, 1e-4) << store;
        // The ellipse ends at the last vertex but one. Its end must be the exact point of the file
        // and not the result of sines and cosines, so this comparison allows no tolerance, and the
        // straight piece must go on from there.
        const Vertex end = ellipse.VertexAt(ellipse.VertexCount() - 2),
                     after = ellipse.VertexAt(ellipse.VertexCount() - 1);
        EXPECT_EQ(std::tuple(end.x, end.y, end.z, end.m), std::tuple(20.0, 0.0, 2.0, 20.0)) << store;
        EXPECT_EQ(std::tuple(after.x, after.z, after.m), std::tuple(25.0, 3.0, 30.0)) << store;
        const Geometry& curve = shapes[3];
        // Measures how far the true curve strays from the line of points: for each of 513 places
        // on the curve the distance to the nearest segment is found, and the greatest of these
        // counts. Checking the vertices alone would miss segments that are too long.
        double straying = 0;
        // The step 1/512 is a power of two, so the sums are exact and the loop does reach t = 1.
        for (double t = 0; t <= 1; t += 1.0 / 512) {
            double nearest = c_infinity;
            for (size_t i = 0; i + 1 < curve.VertexCount(); ++i) {
                const WKSPoint a = curve.XY()[i], b = curve.XY()[i + 1], p = bezier(t);
                // The foot of the perpendicular from p, as a share of the segment from a to b, is
                // held between 0 and 1 so that the distance is to the segment and not to the line
                // beyond its ends. It needs a and b to differ, as the length of the segment is the
                // divisor.
                const double share = std::clamp(Dot(p - a, b - a) / Dot(b - a, b - a), 0.0, 1.0);
                nearest = std::min(nearest, Distance(p, a + (b - a) * share));
            }
            straying = std::max(straying, nearest);
        }
        EXPECT_LT(straying, 1e-3) << store;
        EXPECT_EQ(curve.VertexAt(curve.VertexCount() - 1).m, 20) << store;
        Run("JSONToFeatures", {"ring.json", rings});
        const Geometry ring = ReadShapes(rings).at(0);
        // An ellipse has the area pi times its semi-axes, here about 314.16. A reader that took
        // the equal ends for an arc of no length would give 0.
        EXPECT_NEAR(ring.Area(), std::numbers::pi * 20 * 5, 0.01) << store;
        EXPECT_EQ(ring.XY().front(), ring.XY().back()) << store;

        // What is read comes back as it was through JSON, circular arcs as arcs.
        const String json = Format("rt_{}.json", store.substr(4));
        Run("FeaturesToJSON", {lines, json, "#", "Z_VALUES", "M_VALUES"});
        // The arc that was given by its centre is written by a point on it too, so both arcs have
        // a "c". The ellipse is plain points by now and goes under "paths", with z and m still at
        // each of them.
        ExpectPython(json, "f = doc['features']\n"
                           "assert 'c' in f[0]['geometry']['curvePaths'][0][1], f[0]\n"
                           "assert 'c' in f[1]['geometry']['curvePaths'][0][1], f[1]\n"
                           "assert len(f[2]['geometry']['paths'][0][5]) == 4, f[2]");
        const String back = Format("{}/back", store);
        // Nothing in the file needs turning into points a second time, so the warning must stay
        // away and the comparison below can ask for equality.
        EXPECT_FALSE(Run("JSONToFeatures", {json, back}).Warned(86161)) << store;
        const ToolResult same = Run("FeatureCompare", {lines, back, "kind", "ALL"});
        EXPECT_EQ(same.Output("compare_status"), "true") << store << same.Log();
    }
    // A segment that is no curve of a set, which GDAL's reader would leave without a shape, is refused, named.
    ReplaceFile("odd.json", WithTokens(R"({"geometryType": "@GeometryPolyline", "fields": [], "features": [
          {"attributes": {}, "geometry": {"paths": [[[0, 0], [1, 1]]]}},
          {"attributes": {}, "geometry": {"curvePaths": [[[0, 0], {"q": [[10, 0], [5, 5]]}]]}}]})"));
    // The first feature is good and the second is not, which shows that the number in the message
    // counts features from 1 and that a refusal after a good feature still leaves no output.
    const ToolResult odd = Try("JSONToFeatures", {"odd.json", "odd.gpkg/o"});
    EXPECT_EQ(odd.ErrorId(), 229);
    EXPECT_THAT(odd.ErrorText(), testing::HasSubstr("feature 2 has a segment that is no curve of a feature set, "
                                                    "{\"q\":[[10,0],[5,5]]}"));
    EXPECT_FALSE(std::filesystem::exists("odd.gpkg"));
}

TEST_F(JsonTools, WholeRealsStayRealsAndTheOutputIsNamedJson) {
    MakeFeatures("in.gpkg/counties", "area DOUBLE, n LONG", {{"POINT (1 2)", 1091.0, 3}, {"POINT (3 4)", -2.0, 4}});
    for (const StringView form : {"NO_GEOJSON", "GEOJSON"}) {
        const String json = Format("counties_{}.json", form), out = Format("out.gpkg/counties_{}", form);
        Run("FeaturesToJSON", {"in.gpkg/counties", json, "#", "#", "#", String(form)});
        // The ".0" is what carries the type: in GeoJSON, which lists no fields, 1091 alone would
        // be read as a whole number and the field would come back as an integer.
        EXPECT_THAT(ReadFile(json), testing::HasSubstr("1091.0")) << form;
        ExpectPython(json, Format(R"(
import subprocess
info = subprocess.run(['ogrinfo', '-so', '-al', '{}'], capture_output=True, text=True).stdout
assert 'area: Real' in info and 'n: Integer' in info, info
)",
                                  json));
        Run("JSONToFeatures", {json, out});
        const TablePtr table = OpenTable(out);
        // Both fields hold whole numbers, so just the way they were written can tell area from n.
        const Fields& fields = table->Schema().fields;
        EXPECT_EQ(fields[*fields.Find("area")].type, FieldType::Double) << form;
        EXPECT_EQ(fields[*fields.Find("n")].type, FieldType::Integer) << form;
        EXPECT_EQ(ReadColumn(out, "area"), (Values{1091.0, -2.0})) << form;
    }
    // The restriction is on writing: a file ending in .geojson is taken as input by
    // JSONToFeatures.
    const ToolResult refused = Try("FeaturesToJSON", {"in.gpkg/counties", "out.geojson"});
    EXPECT_EQ(refused.ErrorId(), 1156);
    EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("Give a file whose name ends in .json."));
    EXPECT_FALSE(std::filesystem::exists("out.geojson"));
}

/// A FeatureCollection with `members` before its `count` features; `feature(i)` gives the members of each after its
/// type.
String Collection(size_t count, const std::function<String(size_t)>& feature, StringView members = {}) {
    // The `members` go in as they are, so they must bring their own closing comma. Features are
    // parted by a comma and a line break, with none before the first, and a count of 0 gives an
    // empty list.
    String text = Format("{{\"type\": \"FeatureCollection\", {}\"features\": [", members);
    for (size_t i = 0; i < count; ++i)
        text += Format("{}{{\"type\": \"Feature\", {}}}", i ? ",\n" : "", feature(i));
    return text + "]}";
}

TEST_F(JsonTools, GeoJsonComesInTheOrderOfItsFeaturesWithTheValuesThatGdalReads) {
    // More features than are parsed at once, some without a shape, so that batches and their order show.
    ReplaceFile(
        "many.json",
        Collection(
            40000,
            [](size_t i) {
                // Feature i = 3 is the first without a shape, then 10, 17 and so on. At i = 0 the
                // text is [0.5, -0], and the minus zero has to come out as 0.
                const String shape =
                    i % 7 == 3 ? "null" : Format("{{\"type\": \"Point\", \"coordinates\": [{}.5, -{}]}}", i, i);
                // Each property tests one choice of type over the whole file: big passes the
                // 2147483647 of a 32-bit integer in every third feature, mix has fractions just in
                // even ones, and maybe is null in four of five. The first few features would not
                // settle every column. The name holds escaped quotes, an escaped letter and a tab.
                return Format("\"id\": {}, \"geometry\": {}, \"properties\": {{\"seq\": {}, \"big\": {}, \"mix\": {}, "
                              "\"name\": \"f \\\"{}\\\" \\u00e9\\t\", \"maybe\": {}}}",
                              i + 1, shape, i, i % 3 ? Format("{}", i) : Format("{}", 3000000000 + i),
                              i % 2 ? Format("{}", i) : Format("{}.25", i), i, i % 5 ? "null" : Format("\"t{}\"", i));
            },
            "\"name\": \"points\", \"crs\": {\"type\": \"name\", \"properties\": {\"name\": \"EPSG:32633\"}}, "));
    Run("JSONToFeatures", {"many.json", "out.gpkg/many"});
    // The fields stand in the order in which the first feature has them.
    EXPECT_EQ(FieldNames("out.gpkg/many"), "seq,big,mix,name,maybe");
    const TablePtr table = OpenTable("out.gpkg/many");
    const Fields& fields = table->Schema().fields;
    const auto typeOf = [&](StringView name) { return fields[*fields.Find(name)].type; };
    EXPECT_EQ(typeOf("seq"), FieldType::Integer);
    EXPECT_EQ(typeOf("big"), FieldType::BigInteger);
    EXPECT_EQ(typeOf("mix"), FieldType::Double);
    EXPECT_EQ(typeOf("maybe"), FieldType::Text);
    EXPECT_EQ(table->Schema().geometry.type, GeometryType::Point);
    EXPECT_EQ(table->Schema().geometry.spatialReference.EpsgCode(), 32633);
    const Grid some = ReadGrid("out.gpkg/many", "@oid, @wkt, seq, big, mix, name, maybe");
    ASSERT_EQ(some.size(), 40000u);
    EXPECT_EQ(some[0], (Values{1, "POINT (0.5 0)", 0, 3000000000, 0.25, "f \"0\" \xc3\xa9\t", "t0"}));
    // For i = 3 the shape is null because 3 % 7 = 3, big is 3000000003, mix is the whole number 3
    // in a field of doubles, and maybe is null. The feature keeps its id 4 although it has no
    // shape.
    EXPECT_EQ(some[3], (Values{4, "NULL", 3, 3000000003, 3, "f \"3\" \xc3\xa9\t", Variant()}));
    EXPECT_EQ(some[39999],
              (Values{40000, "POINT (39999.5 -39999)", 39999, 3000039999, 39999, "f \"39999\" \xc3\xa9\t", Variant()}));
    // Every value as GDAL's own reader of the file has it.
    EXPECT_EQ(std::system(R"(/usr/bin/python3 -c "
from osgeo import ogr
ogr.UseExceptions()
j, p = ogr.Open('many.json'), ogr.Open('out.gpkg')
a, b = j.GetLayer(0), p.GetLayerByName('many')
for f, g in zip(a, b):
    assert [f.GetField(i) for i in range(5)] == [g.GetField(i) for i in range(5)], (f.GetFID(), g.GetFID())
    s, t = f.GetGeometryRef(), g.GetGeometryRef()
    assert (s is None) == (t is None) and (s is None or s.ExportToIsoWkt() == t.ExportToIsoWkt()), f.GetFID()
assert a.GetFeatureCount() == b.GetFeatureCount() == 40000
")"),
              0);
    // A selection is read by walking to its features, wherever they lie among the others.
    MakeLayer("chosen", "many.json").selection = IdSet({1, 256, 257, 258, 16385, 39999, 40000});
    // The ids start at 1 and seq at 0, so id 256 must give seq 255, which is also one of the
    // features without a shape: 255 % 7 = 3. The ids chosen are the first, some neighbours, some
    // far apart and the last, so a reader that loses its place while skipping shows it.
    Run("CopyFeatures", {"chosen", "out.gpkg/chosen"});
    EXPECT_EQ(ReadGrid("out.gpkg/chosen", "seq, @wkt"), (Grid{{0, "POINT (0.5 0)"},
                                                              {255, "NULL"},
                                                              {256, "POINT (256.5 -256)"},
                                                              {257, "POINT (257.5 -257)"},
                                                              {16384, "POINT (16384.5 -16384)"},
                                                              {39998, "POINT (39998.5 -39998)"},
                                                              {39999, "POINT (39999.5 -39999)"}}));
}

TEST_F(JsonTools, GeoJsonOfLargeFeaturesIsReadAPartAtATimeWithTheValuesThatGdalReads) {
    // Features of some 100 KB, so that many of the features counted at once span more of the file than is read at a
    // time; a property named id is a field as any other where the features have no ids of their own.
    String line;
    // A position takes about 24 characters with its comma, so 4000 of them make some 96,000 bytes,
    // and 160 features a file of about 15 MB.
    for (int k = 0; k < 4000; ++k)
        line += Format("{}[{}.125, {}.5]", k ? "," : "", 500000 + k, 4000000 + k);
    // The features share their first 4000 positions, so a last one, [i, 1], is added to tell them
    // apart: a shape taken from a neighbouring feature would otherwise pass. The property id is
    // ten times i, so it cannot be mistaken for the number of the feature.
    ReplaceFile("large.geojson", Collection(160, [&](size_t i) {
                    return Format(R"("properties": {{"id": {}, "name": "row{}"}}, "geometry": )"
                                  R"({{"type": "MultiPoint", "coordinates": [{}, [{}, 1]]}})",
                                  i * 10, i, line, i);
                }));
    EXPECT_EQ(Run("GetCount", {"large.geojson"}).Output("row_count"), "160");
    MakeLayer("chosen", "large.geojson").selection = IdSet({1, 19, 20, 21, 22, 133, 160});
    Run("CopyFeatures", {"chosen", "out.gpkg/chosen"});
    // Feature 19 is i = 18 and so has id 180 and name "row18". The copies are numbered anew from 1
    // to 7, while the property id keeps its values.
    EXPECT_EQ(ReadGrid("out.gpkg/chosen", "@oid, id, name"), (Grid{{1, 0, "row0"},
                                                                   {2, 180, "row18"},
                                                                   {3, 190, "row19"},
                                                                   {4, 200, "row20"},
                                                                   {5, 210, "row21"},
                                                                   {6, 1320, "row132"},
                                                                   {7, 1590, "row159"}}));
    Run("CopyFeatures", {"large.geojson", "out.gpkg/large"});
    // The names of the fields are checked on GDAL's side too, because GDAL could take a property
    // named id for the id of the feature. The comparison of fields below it rests on both sides
    // having it as the first field.
    EXPECT_EQ(std::system(R"(/usr/bin/python3 -c "
from osgeo import ogr
ogr.UseExceptions()
j, p = ogr.Open('large.geojson'), ogr.Open('out.gpkg')
a, b = j.GetLayer(0), p.GetLayerByName('large')
assert [a.GetLayerDefn().GetFieldDefn(i).GetName() for i in range(2)] == ['id', 'name']
for f, g in zip(a, b):
    assert [f.GetField(i) for i in range(2)] == [g.GetField(i) for i in range(2)], f.GetFID()
    assert f.GetGeometryRef().ExportToIsoWkt() == g.GetGeometryRef().ExportToIsoWkt(), f.GetFID()
assert a.GetFeatureCount() == b.GetFeatureCount() == 160
")"),
              0);
}

TEST_F(JsonTools, TextsThatHoldTheCharacterU0000AreSaidToBeCutThere) {
    // A text of a property, and a name within an object, which GDAL's reader reads; the feature is the second.
    for (const auto& [value, kept] :
         {std::pair(R"("a\u0000b")", "a"), std::pair(R"({"f\u0000g": 1})", "{ \"f\": 1 }")}) {
        ReplaceFile("nul.geojson", Collection(2, [&](size_t i) {
                        return Format(
                            R"("geometry": {{"type": "Point", "coordinates": [1, 2]}}, "properties": {{"v": {}}})",
                            i ? value : R"("x")");
                    }));
        // The output is named by the kind of value, 1 for a text and 2 for an object, as both
        // passes write to the same GeoPackage.
        const ToolResult run = Run("CopyFeatures", {"nul.geojson", Format("out.gpkg/nul{}", value[0] == '"' ? 1 : 2)});
        EXPECT_THAT(run.Log(), testing::HasSubstr("nul.geojson holds 1 text(s) or name(s) with the character U+0000, "
                                                  "written \\u0000, the first in its feature 2: each is read up to"))
            << value;
        EXPECT_EQ(ReadColumn(Format("out.gpkg/nul{}", value[0] == '"' ? 1 : 2), "v"), (Values{"x", kept})) << value;
    }
}

TEST_F(JsonTools, IdsOfTextAreKeptAsTextsAndSaidWhereGdalsReaderLosesThem) {
    const auto file = [](StringView first, StringView second, StringView property) {
        // The last argument decides which reader takes the file: with a number in b this program's
        // own reader does, while a boolean leaves the file to GDAL's.
        return Collection(2, [&](size_t i) {
            return Format(R"("id": {}, "geometry": {{"type": "Point", "coordinates": [1, 2]}}, )"
                          R"("properties": {{"n": {}, "b": {}}})",
                          i ? second : first, i + 1, property);
        });
    };
    // Whichever comes first, as GDAL's reader keeps them where the first is a text.
    for (const auto& [first, second, kept] : {std::tuple("3", "\"x\"", Grid{{1, "3", 1}, {2, "x", 2}}),
                                              std::tuple("\"x\"", "3", Grid{{1, "x", 1}, {2, "3", 2}})}) {
        ReplaceFile("ids.geojson", file(first, second, "1"));
        const String out = Format("out.gpkg/ids{}", first[0] == '3' ? "whole" : "text");
        Run("CopyFeatures", {"ids.geojson", out});
        // One id of text makes the whole column text, so the number 3 comes back as "3" in both
        // orders. The features themselves are numbered 1 and 2, since "x" cannot be the number of
        // a row.
        EXPECT_EQ(ReadGrid(out, "@oid, id, n"), kept) << first;
    }
    // Read by GDAL's reader, for a boolean, the text is lost, and the run says so.
    ReplaceFile("ids.geojson", file("3", "\"x\"", "true"));
    const ToolResult run = Run("CopyFeatures", {"ids.geojson", "out.gpkg/lost"});
    EXPECT_THAT(run.Log(), testing::HasSubstr("1 of the features of ids.geojson have ids of text, as \"x\", where the "
                                              "first feature's id is a whole number: they are read with the id 0"));
    // Here id is a field of numbers, set by the 3 of the first feature, and the "x" of the second
    // has become 0. The features themselves are still both copied, so the log is the one sign of
    // the loss.
    EXPECT_EQ(ReadGrid("out.gpkg/lost", "id, n"), (Grid{{3, 1}, {0, 2}}));
}

TEST_F(JsonTools, ATextLongerThanAnyThatIsReadIsRefusedNamingItsFeature) {
    const String longest(c_longestJsonText, 'x');
    const String point = R"("geometry": {"type": "Point", "coordinates": [1, 2]})";
    // The long text goes into the middle one of three features, so that the message has a feature
    // to name and the good case shows that the reader finds its way on to the third.
    const auto collection = [&](StringView text) {
        return Collection(3, [&](size_t i) {
            return Format(R"({}, "properties": {{"s": "{}"}})", point, i == 1 ? text : StringView("a"));
        });
    };
    ReplaceFile("longest.geojson", collection(longest));
    // A text of exactly the greatest length must still be read whole; the limit is passed with one
    // byte more.
    Run("CopyFeatures", {"longest.geojson", "out.gpkg/longest"});
    EXPECT_EQ(ReadColumn("out.gpkg/longest", "s"), (Values{"a", longest, "a"}));
    // One byte more, in a collection, a lone feature, and a feature set, which are read by their own ways.
    const String longer = longest + 'x';
    // For the lone feature the number can be counted: 20 bytes up to the geometry, 52 for it, and
    // 23 more reach the quote that opens the text, byte 95 counted from 1. A lone feature has no
    // number to be named by, so its message gives the byte alone.
    const std::pair<String, StringView> cases[] = {
        {collection(longer), "in its feature 2, from byte "},
        {Format(R"({{"type": "Feature", {}, "properties": {{"s": "{}"}}}})", point, longer), ", from byte 95 on"},
        {Format(WithTokens(
                    R"({{"geometryType": "@GeometryPoint", "fields": [{{"name": "s", "type": "@FieldTypeString"}}], )"
                    R"("features": [{{"attributes": {{"s": "a"}}}}, {{"attributes": {{"s": "{}"}}}}]}})"),
                longer),
         "in its feature 2, from byte 159 on"},
    };
    for (const auto& [text, where] : cases) {
        ReplaceFile("longer.json", text);
        // Each pass is refused, so the output is not there to get in the way of the next one and
        // the name can be used again.
        const ToolResult refused = Try("CopyFeatures", {"longer.json", "out.gpkg/longer"});
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("longer.json holds a text longer than 10000000 bytes"))
            << where;
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr(where));
    }
}

TEST_F(JsonTools, GeoJsonOfEveryKindOfShapeKeepsItsShapes) {
    const std::pair<StringView, StringView> cases[] = {
        {R"({"type": "LineString", "coordinates": [[0, 0], [1, 1.5], [2, 0]]})", "LINESTRING (0 0, 1 1.5, 2 0)"},
        {R"({"type": "MultiLineString", "coordinates": [[[0, 0], [1, 1]], [[2, 2], [3, 3]]]})",
         "MULTILINESTRING ((0 0, 1 1), (2 2, 3 3))"},
        {R"({"type": "MultiPoint", "coordinates": [[0, 0], [1, 1]]})", "MULTIPOINT ((0 0), (1 1))"},
        {R"({"type": "Polygon", "coordinates": [[[0, 0], [0, 10], [10, 10], [10, 0], [0, 0]]]})",
         "POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0))"},
        {R"({"type": "MultiPolygon", "coordinates": [[[[0, 0, 1], [0, 10, 1], [10, 10, 1], [0, 0, 1]]]]})",
         "POLYGON Z ((0 0 1, 0 10 1, 10 10 1, 0 0 1))"},
    };
    // The first feature has no shape, so the kind of the class has to come from the second. A
    // multipolygon of one polygon is read back as a plain polygon, as the last case expects.
    for (int n = 0; const auto& [shape, wkt] : cases) {
        const String path = Format("shape{}.json", ++n), out = Format("out.gpkg/shape{}", n);
        ReplaceFile(path, Collection(2, [&](size_t i) {
                        return Format("\"geometry\": {}, \"properties\": {{\"n\": {}}}", i ? String(shape) : "null", i);
                    }));
        Run("JSONToFeatures", {path, out});
        EXPECT_EQ(ReadGrid(out, "@oid, @wkt, n"), (Grid{{1, "NULL", 0}, {2, String(wkt), 1}})) << shape;
    }
}

TEST_F(JsonTools, GeoJsonShapesOfEveryKindWithAndWithoutHeightsAreReadAsGdalReadsThem) {
    // Shapes that this reader takes, and shapes that it leaves to GDAL's reader: a ring that ends where it began in
    // plan but not in height, a line of one position, a shape of positions with and without heights.
    const StringView cases[] = {
        R"({"type": "Point", "coordinates": [1.5, 2, 3]})",
        R"({"type": "LineString", "coordinates": [[0, 0, 1], [1, 1.5, 2], [2, 0, 3]]})",
        R"({"type": "MultiPoint", "coordinates": [[0, 0, 7], [1, 1, 8]]})",
        R"({"type": "MultiLineString", "coordinates": [[[0, 0, 1], [1, 1, 1]], [[2, 2, 2], [3, 3, 2]]]})",
        R"({"type": "Polygon", "coordinates": [[[0, 0], [0, 10], [10, 10], [10, 0], [0, 0]],
            [[2, 2], [4, 2], [4, 4], [2, 2]]]})",
        R"({"type": "MultiPolygon", "coordinates": [[[[0, 0, 1], [0, 10, 2], [10, 10, 3], [0, 0, 1]]],
            [[[20, 0, 5], [20, 10, 5], [30, 10, 5], [20, 0, 5]], [[21, 1, 5], [22, 1, 5], [22, 2, 5], [21, 1, 5]]]]})",
        R"({"type": "Polygon", "coordinates": [[[0, 0, 1], [0, 10, 1], [10, 10, 1], [0, 0, 2]]]})",
        R"({"type": "LineString", "coordinates": [[0, 0]]})",
        R"({"type": "LineString", "coordinates": [[0, 0], [1, 1, 1]]})",
    };
    // Three features with the same shape go through each time, so the kinds of shape are never
    // mixed and a difference can come from the reading alone.
    for (int n = 0; const StringView shape : cases) {
        const String path = Format("kind{}.json", ++n);
        ReplaceFile(path, Collection(3, [&](size_t i) {
                        return Format("\"geometry\": {}, \"properties\": {{\"n\": {}}}", shape, i);
                    }));
        Run("CopyFeatures", {path, Format("out.gpkg/kind{}", n)});
        // The script passes through Format, so its own dictionary needs doubled braces and {0}
        // takes the number of the case. The function multi lifts lines and polygons to their
        // multipart kinds before the comparison, because the copied class holds them as multiparts
        // while the GeoJSON may have single ones.
        EXPECT_EQ(std::system(Format(R"(/usr/bin/python3 -c "
from osgeo import ogr
ogr.UseExceptions()
j, p = ogr.Open('kind{0}.json'), ogr.Open('out.gpkg')
a, b = j.GetLayer(0), p.GetLayerByName('kind{0}')
def multi(shape):
    kind = ogr.GT_Flatten(shape.GetGeometryType())
    force = {{ogr.wkbLineString: ogr.ForceToMultiLineString, ogr.wkbPolygon: ogr.ForceToMultiPolygon}}
    return force[kind](shape.Clone()) if kind in force else shape
for f, g in zip(a, b):
    s, t = f.GetGeometryRef(), g.GetGeometryRef()
    assert multi(s).ExportToIsoWkt() == t.ExportToIsoWkt(), (s.ExportToIsoWkt(), t.ExportToIsoWkt())
assert a.GetFeatureCount() == b.GetFeatureCount() == 3
")",
                                     n)
                                  .c_str()),
                  0)
            << shape;
    }
}

TEST_F(JsonTools, GeoJsonThatOnlyGdalSettlesStillComesAsGdalSettlesIt) {
    // Dates, booleans, lists, keys in changing orders and texts beside numbers.
    const struct {
        // The properties of the first feature and of the second, and the field names expected in
        // their order. A name that is new in the second feature goes next to those it stands with
        // there: with a, c first and then a, b, c it comes between them, and after c, a it comes
        // behind a.
        StringView first, second, fields;
        FieldType type;  ///< of the field "a"
    } cases[] = {
        {R"("a": "2020-01-02")", R"("a": "2021-03-04")", "a", FieldType::Date},
        {R"("a": true)", R"("a": false)", "a", FieldType::SmallInteger},
        {R"("a": 1, "c": 2)", R"("a": 1, "b": 2, "c": 3)", "a,b,c", FieldType::Integer},
        {R"("c": 1, "a": 2)", R"("a": 1, "b": 2, "c": 3)", "c,a,b", FieldType::Integer},
        {R"("a": 1)", R"("a": "x")", "a", FieldType::Text},
        {R"("a": [1, 2])", R"("a": [3])", "a", FieldType::Text},
    };
    for (int n = 0; const auto& c : cases) {
        const String path = Format("odd{}.json", ++n), out = Format("out.gpkg/odd{}", n);
        ReplaceFile(path, Collection(2, [&](size_t i) {
                        return Format(R"("geometry": {{"type": "Point", "coordinates": [1, 2]}}, "properties": {{{}}})",
                                      i ? c.second : c.first);
                    }));
        Run("JSONToFeatures", {path, out});
        EXPECT_EQ(FieldNames(out), c.fields) << c.first;
        const TablePtr table = OpenTable(out);
        // Booleans become short integers, and a number beside a text makes the field text, as does
        // a list. The date is recognised from the form of the text alone.
        EXPECT_EQ(table->Schema().fields[*table->Schema().fields.Find("a")].type, c.type) << c.first;
        EXPECT_EQ(ReadColumn(out, "@oid"), (Values{1, 2})) << c.first;
    }
    // A feature far into the file with a field more, or with a boolean where the others have numbers.
    for (const auto& [at, late, fields, row] : {std::tuple(2100, R"("a": 2100, "b": 1)", "a,b", Values{2101, 2100, 1}),
                                                std::tuple(2250, R"("a": true)", "a", Values{2251, 1})}) {
        // The odd feature stands at 2100 or 2250 of 3000, so a reader that judges the fields by
        // the beginning of the file has gone far on its own before it meets something it did not
        // foresee. It must then still end with the result for the whole file.
        const String path = Format("late{}.json", at), out = Format("out.gpkg/late{}", at);
        ReplaceFile(path, Collection(3000, [&](size_t i) {
                        return Format(R"("geometry": {{"type": "Point", "coordinates": [1, 2]}}, "properties": {{{}}})",
                                      i == size_t(at) ? String(late) : Format(R"("a": {})", i));
                    }));
        Run("JSONToFeatures", {path, out});
        EXPECT_EQ(FieldNames(out), fields) << late;
        const Grid rows = ReadGrid(out, Format("@oid, {}", fields));
        ASSERT_EQ(rows.size(), 3000u) << late;
        // Ids start at 1, so the feature at 2100 has the id 2101. The late field b holds its value
        // in this row, and true in a field of numbers is read as 1.
        EXPECT_EQ(rows[at], row) << late;
    }
}

TEST_F(JsonTools, TakeGeoJsonWhateverItsFileIsCalled) {
    ReplaceFile("pts.geojson",
                "{\"type\": \"FeatureCollection\", \"features\": [{\"type\": \"Feature\", "
                "\"properties\": {\"n\": 1}, \"geometry\": {\"type\": \"Point\", \"coordinates\": [1, 2]}}]}");
    Run("JSONToFeatures", {"pts.geojson", "out.gpkg/pts"});
    EXPECT_EQ(ReadGrid("out.gpkg/pts", "@wkt, n"), (Grid{{"POINT (1 2)", 1}}));
    ReplaceFile("pts.txt", ReadFile("pts.geojson"));
    // The content is the same as before, so the refusal is for the extension .txt alone.
    EXPECT_EQ(Try("JSONToFeatures", {"pts.txt", "out.gpkg/txt"}).ErrorId(), 1156);
}

TEST_F(JsonTools, AFileThatTheDiskCannotTakeSaysWhy) {
    Grid points;
    for (int i = 0; i < 5000; ++i)
        points.push_back({Format("POINT ({} {})", i, i), i});
    MakeFeatures("in.gpkg/points", "n LONG", points);
    // The limit is set after the input has been written, so that the output of the tool is what
    // meets it. It lasts as long as the object, here to the end of the test.
    const TightDisk disk(100'000);
    const ToolResult result = Try("FeaturesToJSON", {"in.gpkg/points", "out.json"});
    EXPECT_THAT(result.ErrorText(),
                testing::HasSubstr("Cannot create the output out.json. out.json cannot grow: its disk is full"));
}

TEST_F(JsonTools, RefusesWhatIsNoFeatureJson) {
    // The object is never closed, and its text is 18 characters long, which is the byte the
    // message below names.
    ReplaceFile("bad.json", "{\"not\": \"features\"");
    const ToolResult result = Try("JSONToFeatures", {"bad.json", "out.gpkg/x"});
    EXPECT_EQ(result.ErrorId(), 1558);
    EXPECT_THAT(result.ErrorText(),
                testing::HasSubstr("'bad.json'. bad.json ends early: its JSON stops after byte 18"));
    EXPECT_FALSE(std::filesystem::exists("out.gpkg"));
    // JSON that holds no features, and features that cannot be saved, fail too, leaving nothing.
    ReplaceFile("other.json", "{\"a\": 1}");
    // This file is whole JSON, so the error is the same but for another reason: nothing in it is a
    // feature.
    EXPECT_EQ(Try("JSONToFeatures", {"other.json", "out.gpkg/x"}).ErrorId(), 1558);
    EXPECT_FALSE(std::filesystem::exists("out.gpkg"));
    // Valid JSON is not called damaged; features without shapes are said to be a table, and the tool that copies one.
    for (const char* json : {"[]", "{\"a\": []}"}) {
        ReplaceFile("plain.geojson", json);
        EXPECT_THAT(Try("GetCount", {"plain.geojson"}).ErrorText(),
                    testing::HasSubstr("plain.geojson is JSON, but neither GeoJSON nor a feature set"))
            << json;
    }
    ReplaceFile("bare.json", R"({"type": "FeatureCollection", "features": [{"type": "Feature", "properties": )"
                             R"({"n": 1}, "geometry": null}]})");
    // The same file gets an answer fitted to each tool: both point to Copy Rows, which can take
    // features without shapes.
    EXPECT_THAT(Try("JSONToFeatures", {"bare.json", "out.gpkg/x"}).ErrorText(),
                testing::HasSubstr("None of its features has a shape, so it is read as a table: Copy Rows"));
    EXPECT_THAT(Try("CopyFeatures", {"bare.json", "out.gpkg/x"}).ErrorText(),
                testing::HasSubstr("None of its features has a shape: Copy Rows or Table To Table copies it."));
    // Coordinates that are no numbers, which the format library would leave the feature without a shape for.
    ReplaceFile("text.geojson", Collection(2, [](size_t i) {
                    return Format(R"("geometry": {{"type": "Point", "coordinates": [1, {}]}}, "properties": {{}})",
                                  i ? R"("bad")" : "2");
                }));
    EXPECT_THAT(Try("CopyFeatures", {"text.geojson", "out.gpkg/x"}).ErrorText(),
                testing::HasSubstr("text.geojson holds 1 coordinate(s) that are no numbers, as \"bad\" in its "
                                   "feature 2: the format library would read the feature without its shape."));
    // A property of that name is the user's.
    ReplaceFile("named.geojson", Collection(1, [](size_t) {
                    return R"("geometry": {"type": "Point", "coordinates": [1, 2]}, "properties": )"
                           R"({"coordinates": ["a", "b"]})";
                }));
    Run("CopyFeatures", {"named.geojson", "named.gpkg/named"});
    EXPECT_EQ(ReadColumn("named.gpkg/named", "coordinates"), (Values{R"([ "a", "b" ])"}));
    // A TopoJSON file of several objects names them, and the tool that copies one.
    ReplaceFile("two.json", R"({"type":"Topology","arcs":[[[0,0],[1,0],[1,1],[0,1],[0,0]]],"objects":{"a":)"
                            R"({"type":"GeometryCollection","geometries":[{"type":"Polygon","arcs":[[0]]}]},"b":)"
                            R"({"type":"GeometryCollection","geometries":[{"type":"Polygon","arcs":[[0]]}]}}})");
    EXPECT_THAT(Try("JSONToFeatures", {"two.json", "out.gpkg/x"}).ErrorText(),
                testing::HasSubstr("It holds 2 objects, a, b, each a feature class of its own: name the one to read, "
                                   "as two.json/a."));
    // The object is named like a class within a workspace, file first and then its name.
    Run("JSONToFeatures", {"two.json/b", "two.gpkg/b"});
    // The arc in the file runs counterclockwise, and the ring comes out clockwise from the same
    // start.
    EXPECT_EQ(ReadGrid("two.gpkg/b", "@wkt"), (Grid{{"POLYGON ((0 0, 0 1, 1 1, 1 0, 0 0))"}}));
    ReplaceFile("two.txt", ReadFile("two.json"));
    // The extension is judged on the file's part of the path, so naming an object within it does
    // not get round the refusal.
    EXPECT_EQ(Try("JSONToFeatures", {"two.txt/b", "two.gpkg/t"}).ErrorId(), 1156);
    // A property of GeoJSON named as the output's ids is a value, kept as every tool keeps it.
    ReplaceFile("ids.geojson",
                R"({"type": "FeatureCollection", "features": [{"type": "Feature", "properties": {"OBJECTID": 10}, )"
                R"("geometry": {"type": "Point", "coordinates": [1, 2]}}]})");
    Run("JSONToFeatures", {"ids.geojson", "ids.gpkg/j"});
    // The output has an OBJECTID of its own, so the property moves to OBJECTID_1 and keeps its 10.
    EXPECT_EQ(ReadGrid("ids.gpkg/j", "OBJECTID_1"), (Grid{{10}}));
    // Features of several kinds of shape are named, with the way out; polygons and multipolygons are one kind.
    const auto collection = [](StringView first, StringView second) {
        return Format("{{\"type\": \"FeatureCollection\", \"features\": [{}, {}]}}", first, second);
    };
    const String point =
        R"({"type": "Feature", "properties": {}, "geometry": {"type": "Point", "coordinates": [1, 2]}})";
    const String line = R"({"type": "Feature", "properties": {}, "geometry": {"type": "LineString", )"
                        R"("coordinates": [[1, 2], [3, 4]]}})";
    ReplaceFile("mixed.json", collection(point, line));
    EXPECT_THAT(Try("JSONToFeatures", {"mixed.json", "out.gpkg/x"}).ErrorText(),
                testing::HasSubstr("mixed.json holds features of the types Point and LineString, which one feature "
                                   "class cannot hold. Split the file into one of each type"));
    EXPECT_FALSE(std::filesystem::exists("out.gpkg"));
    ReplaceFile("pts.json",
                "{\"type\": \"FeatureCollection\", \"features\": [{\"type\": \"Feature\", "
                "\"properties\": {\"n\": 1}, \"geometry\": {\"type\": \"Point\", \"coordinates\": [1, 2]}}]}");
    // Another class is put into the workspace first, to show that clearing up after a failed run
    // takes away what the run made and not what was there before.
    MakeFeatures("kept.gpkg/other", "n LONG", {{"POINT (0 0)", 7}});
    {
        // Makes a write fail inside the run below. The braces end its life before the later runs,
        // which must work on an undisturbed store, and HasFired shows that the error came from
        // this fault and not from something earlier.
        const InjectedFault fault(DataOperation::Write, 1);
        const ToolResult unsaved = Try("JSONToFeatures", {"pts.json", "kept.gpkg/pts"});
        EXPECT_TRUE(fault.HasFired());
        EXPECT_EQ(unsaved.ErrorId(), 206) << unsaved.Log();
    }
    EXPECT_EQ(FieldNames("kept.gpkg/other"), "n");
    // The class that was not saved in full must not be left where another tool could read it as
    // complete.
    EXPECT_NE(Try("CopyFeatures", {"kept.gpkg/pts", "copy.gpkg/pts"}).ErrorId(), 0);
    MakeFeatures("in.gpkg/pts", "name TEXT 10", {{"POINT (1 1)", "a"}});
    ReplaceFile("taken.json", "a user's file");
    // The refusal must come before the output is opened for writing, as opening it would already
    // empty the user's file.
    EXPECT_EQ(Try("FeaturesToJSON", {"in.gpkg/pts", "taken.json"}).ErrorId(), 258);
    EXPECT_EQ(ReadFile("taken.json"), "a user's file");
}

TEST_F(JsonTools, GeoJsonSaysWhatKindsOfFieldsAndShapesItCannotHold) {
    MakeFeatures("in.gpkg/none", "name TEXT 10, n LONG", {{"LINESTRING (0 0, 1 1)", "a", 1}});
    // The one feature has n = 1, so the layer selects nothing while it still has the fields and
    // the shape type of its class.
    MakeLayer("nothing", "in.gpkg/none", "n > 5");
    EXPECT_THAT(Run("FeaturesToJSON", {"nothing", "none.json", "#", "#", "#", "GEOJSON"}).Log(),
                testing::HasSubstr(
                    "nothing has no feature, and a GeoJSON file holds the kinds of fields and shapes only in its "
                    "features: its 2 field(s) and its shape type, Polyline, are left out"));
    MakeFeatures("in.gpkg/some", "name TEXT 10, n LONG, r DOUBLE", {{"POINT (0 0)", "a", null, null}});
    // The field name has a value and is not listed; n and r are null in the one row there is, so
    // GeoJSON has no value to tell their types by.
    EXPECT_THAT(Run("FeaturesToJSON", {"in.gpkg/some", "some.json", "#", "#", "#", "GEOJSON"}).Log(),
                testing::HasSubstr("The field(s) n, r of in.gpkg/some are null in every row"));
    // A feature set lists its fields with their types apart from the features, so nulls lose
    // nothing and the message must stay away.
    EXPECT_THAT(Run("FeaturesToJSON", {"in.gpkg/some", "some_own.json"}).Log(),
                testing::Not(testing::HasSubstr("null in every row")));

    // Read back, the file without features says that the kind of its shapes was not known.
    const ToolResult back = Run("JSONToFeatures", {"none.json", "back.gpkg/none"});
    // none.json came from a class of lines with two fields, so this trip does change the class,
    // and the reader has to say so as the writer did.
    EXPECT_THAT(back.Log(), testing::HasSubstr("none.json holds no features, and GeoJSON says the kinds of shapes and "
                                               "fields only in its features: it is read as a class of points without "
                                               "fields."));
    // This file has a feature, so its point tells the kind of shape, and the null fields alone
    // must not bring the message.
    EXPECT_THAT(Run("JSONToFeatures", {"some.json", "back.gpkg/some"}).Log(),
                testing::Not(testing::HasSubstr("holds no features")));
}

}  // namespace
}  // namespace kessaline
