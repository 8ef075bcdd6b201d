#include <cstdlib>

#include "host/data/fault_injection.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

class JsonTools : public ToolTest {
protected:
    /// Runs a Python check of a JSON file, with `doc` its parsed content; the test fails when an assertion does.
    static void ExpectPython(StringView path, StringView assertions) {
        ReplaceFile("check.py",
                    Format("import json\ndoc=json.load(open('{}', encoding='utf-8'))\n{}\n", path, assertions));
        EXPECT_EQ(std::system("python3 check.py"), 0) << assertions;
    }
};

TEST_F(JsonTools, FeatureSetsHoldFieldsAttributesAndShapes) {
    MakeFeatures("in.gpkg/pts", "name TEXT 10, v DOUBLE",
                 {{"POINT Z (500000 6000000 12.5)", "a \"b\"", 1.5}, {"POINT Z (500001 6000002 3)", "é", null}});
    Run("FeaturesToJSON", {"in.gpkg/pts", "out.json", "FORMATTED", "Z_VALUES"});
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
    ExpectPython("flat.json", "assert doc['features'][0]['geometry'] == {'x': 500000, 'y': 6000000}\n"
                              "assert doc['hasZ'] is False");
}

TEST_F(JsonTools, GeoJsonGroupsRingsIntoPolygonsAndNamesTheSystem) {
    MakeFeatures("in.gpkg/areas", "name TEXT 10",
                 {{"POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0), (2 2, 4 2, 4 4, 2 4, 2 2))", "holed"},
                  {"MULTIPOLYGON (((0 0, 0 1, 1 1, 1 0, 0 0)), ((5 5, 5 6, 6 6, 6 5, 5 5)))", "two"}});
    Run("FeaturesToJSON", {"in.gpkg/areas", "areas.json", "#", "#", "#", "GEOJSON"});
    ExpectPython("areas.json", R"(
assert doc['type'] == 'FeatureCollection'
assert doc['crs'] == {'type': 'name', 'properties': {'name': 'urn:ogc:def:crs:EPSG::32633'}}, doc.get('crs')
a, b = doc['features']
assert a['type'] == 'Feature' and a['id'] == 1 and a['properties'] == {'name': 'holed'}
assert a['geometry']['type'] == 'Polygon' and len(a['geometry']['coordinates']) == 2, a['geometry']
assert b['geometry']['type'] == 'MultiPolygon' and len(b['geometry']['coordinates']) == 2, b['geometry']
)");
    // WGS 84 needs no "crs".
    MakeFeatures("in.gpkg/geo", "name TEXT 10", {{"POINT (10 50)", "x"}}, "EPSG:4326");
    Run("FeaturesToJSON", {"in.gpkg/geo", "geo.json", "#", "#", "#", "GEOJSON"});
    ExpectPython("geo.json",
                 "assert 'crs' not in doc\nassert doc['features'][0]['geometry']['coordinates'] == [10, 50]");
}

TEST_F(JsonTools, AFeatureSetKeepsArcsWhereGeoJsonHasChords) {
    MakeFeatures("in.gpkg/arcs", "name TEXT 10",
                 {{"COMPOUNDCURVE (CIRCULARSTRING (0 0, 1 1, 2 0), (2 0, 3 0))", "arc"}});
    Run("FeaturesToJSON", {"in.gpkg/arcs", "arcs.json"});
    ExpectPython("arcs.json", R"(
g = doc['features'][0]['geometry']
assert g == {'curvePaths': [[[0, 0], {'c': [[2, 0], [1, 1]]}, [3, 0]]]}, g
)");
    Run("FeaturesToJSON", {"in.gpkg/arcs", "chords.json", "#", "#", "#", "GEOJSON"});
    ExpectPython("chords.json", "assert doc['features'][0]['geometry']['type'] == 'LineString'");
}

TEST_F(JsonTools, JsonComesBackAsTheFeaturesItWasMadeOf) {
    const Grid rows = {{"LINESTRING (0 0, 10 5)", "one", 1.5}, {"LINESTRING (3 3, 4 4, 5 3)", "two", -2.0}};
    MakeFeatures("in.gpkg/roads", "name TEXT 10, v DOUBLE", rows);
    MakeFeatures("in.gdb/roads", "name TEXT 10, v DOUBLE", rows);
    for (const StringView input : {"in.gpkg/roads", "in.gdb/roads"}) {
        for (const StringView form : {"NO_GEOJSON", "GEOJSON"}) {
            const String json = Format("roads_{}_{}.json", form, input.substr(3, input.find('/') - 3));
            Run("FeaturesToJSON", {String(input), json, "#", "#", "#", String(form)});
            const String out = Format("out.gdb/roads_{}_{}", form, input.substr(3, input.find('/') - 3));
            Run("JSONToFeatures", {json, out});
            EXPECT_EQ(ReadGrid(out, "@wkt, name, v"), ReadGrid(input, "@wkt, name, v")) << form << input;
            EXPECT_EQ(FieldNames(out), "name,v") << form << input;
        }
    }
}

TEST_F(JsonTools, TakeGeoJsonWhateverItsFileIsCalled) {
    ReplaceFile("pts.geojson",
                "{\"type\": \"FeatureCollection\", \"features\": [{\"type\": \"Feature\", "
                "\"properties\": {\"n\": 1}, \"geometry\": {\"type\": \"Point\", \"coordinates\": [1, 2]}}]}");
    Run("JSONToFeatures", {"pts.geojson", "out.gpkg/pts"});
    EXPECT_EQ(ReadGrid("out.gpkg/pts", "@wkt, n"), (Grid{{"POINT (1 2)", 1}}));
    ReplaceFile("pts.txt", ReadFile("pts.geojson"));
    EXPECT_EQ(Try("JSONToFeatures", {"pts.txt", "out.gpkg/txt"}).ErrorId(), 1156);
}

TEST_F(JsonTools, RefusesWhatIsNoFeatureJson) {
    ReplaceFile("bad.json", "{\"not\": \"features\"");
    const ToolResult result = Try("JSONToFeatures", {"bad.json", "out.gpkg/x"});
    EXPECT_EQ(result.ErrorId(), 1558);
    EXPECT_THAT(result.ErrorText(), testing::HasSubstr("'bad.json'."));
    EXPECT_FALSE(std::filesystem::exists("out.gpkg"));
    // JSON that holds no features, and features that cannot be saved, fail too, leaving nothing.
    ReplaceFile("other.json", "{\"a\": 1}");
    EXPECT_EQ(Try("JSONToFeatures", {"other.json", "out.gpkg/x"}).ErrorId(), 1558);
    EXPECT_FALSE(std::filesystem::exists("out.gpkg"));
    ReplaceFile("pts.json",
                "{\"type\": \"FeatureCollection\", \"features\": [{\"type\": \"Feature\", "
                "\"properties\": {\"n\": 1}, \"geometry\": {\"type\": \"Point\", \"coordinates\": [1, 2]}}]}");
    MakeFeatures("kept.gpkg/other", "n LONG", {{"POINT (0 0)", 7}});
    {
        const InjectedFault fault(DataOperation::Write, 1);
        const ToolResult unsaved = Try("JSONToFeatures", {"pts.json", "kept.gpkg/pts"});
        EXPECT_TRUE(fault.HasFired());
        EXPECT_EQ(unsaved.ErrorId(), 206) << unsaved.Log();
    }
    EXPECT_EQ(FieldNames("kept.gpkg/other"), "n");
    EXPECT_NE(Try("CopyFeatures", {"kept.gpkg/pts", "copy.gpkg/pts"}).ErrorId(), 0);
    MakeFeatures("in.gpkg/pts", "name TEXT 10", {{"POINT (1 1)", "a"}});
    ReplaceFile("taken.json", "a user's file");
    EXPECT_EQ(Try("FeaturesToJSON", {"in.gpkg/pts", "taken.json"}).ErrorId(), 258);
    EXPECT_EQ(ReadFile("taken.json"), "a user's file");
}

}  // namespace
}  // namespace kessaline
