/*
 * Exercises the tools that write, restyle and read layer files, from small datasets built inside
 * each test. A test makes features, sometimes names a layer over them in the session, runs a tool,
 * and then hands the resulting .lyr JSON and its .sld XML to a Python script that asserts on both.
 * Refusals go through Try and are checked by error number or text. Within a test the order of
 * steps matters, because later runs read the files and session layers that earlier ones left
 * behind.
 */
#include <cstdlib>
#include <filesystem>

#include "host/data/catalog.h"
#include "host/data/layer.h"
#include "host/data/layer_file.h"
#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

class LayerFileTools : public ToolTest {
protected:
    /// Runs Python assertions with `doc` the parsed layer file and `sld` the root of its .sld.
    static void ExpectPython(StringView path, StringView assertions) {
        // The script parses the .sld beside the given path before any assertion runs, so a missing
        // one fails the check even if the assertions never use sld. The doubled braces in the NS
        // line are escapes for Format; the assertions arrive as an argument, so their own braces
        // stay single.
        ReplaceFile("check.py",
                    Format("import json\nimport xml.etree.ElementTree as ET\n"
                           "doc=json.load(open('{}', encoding='utf-8'))\n"
                           "sld=ET.parse('{}').getroot()\n"
                           "NS={{'se': 'http://www.opengis.net/se', 'ogc': 'http://www.opengis.net/ogc'}}\n"
                           "{}\n",
                           path, std::filesystem::path(String(path)).replace_extension(".sld").string(), assertions));
        // A failed assert or an unreadable file makes Python exit with a nonzero status. The
        // expectation is not fatal, so the rest of the test still runs.
        EXPECT_EQ(std::system("python3 check.py"), 0) << assertions;
    }
};

TEST_F(LayerFileTools, CountRenderingWritesEqualClassesOfGrowingMarkers) {
    // The null sits between the two numbers, so the run has to get past it to find 99 as the
    // maximum.
    MakeFeatures("in.gpkg/pts", "v DOUBLE", {{"POINT (0 0)", 3.0}, {"POINT (1 1)", null}, {"POINT (2 2)", 99.0}});
    Run("CountRendering", {"in.gpkg/pts", "v", "My Counts.txt", "5", "sky_blue"});
    EXPECT_FALSE(std::filesystem::exists("My Counts.txt"));
    // The expected breaks fit a class width of (maximum + 1) / classes, here (99 + 1) / 5 = 20,
    // with each break one below a multiple of it: 19, 39, 59, 79. The last is 99 + 1 = 100, while
    // its label still ends at 99. The .txt ending gives way to .lyr, and the layer name loses its
    // space.
    ExpectPython("My Counts.lyr", R"(
layer = doc['layer']
assert layer['name'] == 'MyCounts', layer['name']
assert layer['dataSource'].endswith('in.gpkg/pts') and 'selection' not in layer
r = layer['renderer']
assert r['kind'] == 'classBreaks' and r['fields'] == ['v']
c = r['classes']
assert [k['break'] for k in c] == [19, 39, 59, 79, 100], c
assert [k['low'] for k in c] == [0, 19, 39, 59, 79]
assert c[0]['label'] == '0.000000 to 19.000000' and c[4]['label'] == '79.000000 to 99.000000', c
sizes = [k['symbol']['layers'][0]['size'] for k in c]
assert sizes == [8, 12, 16, 20, 24], sizes
first = c[0]['symbol']['layers']
assert first[0] == {'font': 'KAVO Default Marker', 'character': 33, 'size': 8, 'color': [0, 200, 255]}, first
assert first[1]['character'] == 40 and 'color' not in first[1]
rules = sld.findall('.//se:Rule', NS)
assert len(rules) == 5 and rules[0].find('se:Name', NS).text == '0.000000 to 19.000000'
assert rules[0].find('.//se:Fill/se:SvgParameter', NS).text == '#00c8ff'
assert rules[4].find('.//ogc:PropertyIsLessThanOrEqualTo/ogc:Literal', NS).text == '100'
)");
    // A maximum that is given is used as it stands, 0 too; hundredths are cut, and the last break is above it.
    Run("CountRendering", {"in.gpkg/pts", "v", "seven.lyr", "3", "#", "7"});
    // Here (7 + 1) / 3 = 2.666 is cut to 2.66, giving 2.66 - 1 = 1.66 and 5.32 - 1 = 4.32, then 7
    // + 1 = 8 at the end. Rounding to nine places keeps floating-point noise out of the
    // comparison.
    ExpectPython("seven.lyr", R"(
c = doc['layer']['renderer']['classes']
assert [round(k['break'], 9) for k in c] == [1.66, 4.32, 8], c
assert [k['label'] for k in c] == ['0.000000 to 1.660000', '1.660000 to 4.320000', '4.320000 to 7.000000']
)");
    Run("CountRendering", {"in.gpkg/pts", "v", "zero.lyr", "5", "#", "0"});
    // Of a table in a PostgreSQL database, and of one in a .gdb, the same.
    const TestDatabase database;
    for (const StringView input : {"db.brv/pts", "in.gdb/pts"}) {
        MakeFeatures(input, "v DOUBLE", {{"POINT (0 0)", 3.0}, {"POINT (2 2)", 99.0}});
        const String output = Format("{}.lyr", input.substr(0, input.find('.')));
        // With the class count left out, index 4 below shows that five classes are the default.
        Run("CountRendering", {String(input), "v", output});
        ExpectPython(output, "assert doc['layer']['renderer']['classes'][4]['break'] == 100");
    }
    // A maximum of 0 gives (0 + 1) / 5 = 0.2 and a first break of 0.2 - 1 = -0.8. Were 0 taken as
    // not given, the field's 99 would make it 19.
    ExpectPython("zero.lyr", "assert doc['layer']['renderer']['classes'][0]['break'] == -0.8");
}

TEST_F(LayerFileTools, ALayerFileKeepsTheLayerAndMovesWithItsFolder) {
    std::filesystem::create_directory("project");
    MakeFeatures("project/in.gpkg/roads", "v LONG", {{"LINESTRING (0 0, 1 1)", 1}, {"LINESTRING (1 1, 2 0)", 5}});
    MakeLayer("roads", "project/in.gpkg/roads", "v > 1");
    // RELATIVE stores the data path as seen from the layer file's folder, so "project/" is absent
    // from the expected dataSource. The rename further down depends on this.
    Run("SaveLayerToFile", {"roads", "project/roads", "RELATIVE", "9.1"});
    ExpectPython("project/roads.lyr", R"(
assert doc['version'] == 1
layer = doc['layer']
assert layer['name'] == 'roads' and layer['kind'] == 'featureLayer'
assert layer['dataSource'] == 'in.gpkg/roads' and layer['relative'] is True, layer
assert layer['definitionQuery'] == 'v > 1'
)");
    // The folder moves with its data, and the layer file still finds it; applying symbology rewrites it as it was.
    std::filesystem::rename("project", "moved");
    Run("CountRendering", {"moved/in.gpkg/roads", "v", "counts.lyr"});
    Run("ApplySymbologyFromLayer", {"moved/roads.lyr", "counts.lyr"});
    ExpectPython("moved/roads.lyr", R"(
layer = doc['layer']
assert doc['version'] == 1 and layer['dataSource'] == 'in.gpkg/roads' and layer['definitionQuery'] == 'v > 1'
assert layer['renderer']['kind'] == 'classBreaks' and len(layer['renderer']['classes']) == 5, layer['renderer']
assert len(sld.findall('.//se:Rule', NS)) == 5
)");
    // A number beyond what its field holds makes the file unreadable, as the fuzzer found.
    String text = ReadFile("moved/roads.lyr");
    // The search text is exactly 12 characters and must match the writer's spacing. 1e308 is a
    // valid double but far too large for an integer. The replacement changes text itself, so the
    // cut copy below carries it too, and there the early end is what must be reported.
    ReplaceFile("moved/damaged.lyr", text.replace(text.find("\"version\": 1"), 12, "\"version\": 1e308"));
    EXPECT_NE(Try("ApplySymbologyFromLayer", {"moved/damaged.lyr", "counts.lyr"}).ErrorId(), 0);
    // One cut short is told where it ends, in words of ours.
    ReplaceFile("moved/cut.lyr", text.substr(0, text.find("\"renderer\"")));
    EXPECT_THAT(Try("ApplySymbologyFromLayer", {"moved/cut.lyr", "counts.lyr"}).ErrorText(),
                testing::AllOf(testing::HasSubstr("cut.lyr cannot be read: it ends early, at line"),
                               testing::Not(testing::HasSubstr("json"))));
    // A layer of the session takes it too.
    Run("ApplySymbologyFromLayer", {"roads", "counts.lyr"});
    EXPECT_EQ(LayerStore::Session().Find("roads")->renderer.classes.size(), 5u);

    // A layer file goes and comes with its .sld.
    Run("Copy", {"counts.lyr", "copied.lyr"});
    EXPECT_TRUE(std::filesystem::exists("copied.sld"));
    Run("Delete", {"counts.lyr"});
    EXPECT_FALSE(std::filesystem::exists("counts.lyr"));
    EXPECT_FALSE(std::filesystem::exists("counts.sld"));
}

TEST_F(LayerFileTools, ALayerFileStandsForItsLayerWhereverALayerIsTaken) {
    MakeFeatures("in.gpkg/roads", "v LONG", {{"LINESTRING (0 0, 1 1)", 1}, {"LINESTRING (1 1, 2 0)", 5}});
    MakeLayer("roads", "in.gpkg/roads", "v > 1");
    Run("SaveLayerToFile", {"roads", "roads"});
    // With the session layer gone, roads.lyr can only be resolved through the file.
    LayerStore::Session().Remove("roads");
    Run("FeaturesToJSON", {"roads.lyr", "roads.json"});
    // The check opens roads.sld, which exists because the layer was saved under the same stem. Of
    // the values 1 and 5, the saved query v > 1 lets only 5 through.
    ExpectPython("roads.json", "assert [f['attributes']['v'] for f in doc['features']] == [5], doc");
    EXPECT_EQ(Run("GetCount", {"roads.lyr"}).Output("row_count"), "1");
    // Where a file is taken, it is the file.
    Run("Copy", {"roads.lyr", "copied.lyr"});
    EXPECT_EQ(ReadLayerFile("copied.lyr").layer.definitionQuery, "v > 1");
}

TEST_F(LayerFileTools, GroupsAreSavedWholeAndSymbologyKeepsToItsKind) {
    MakeFeatures("in.gpkg/pts", "v LONG", {{"POINT (0 0)", 1}});
    MakeFeatures("in.gpkg/areas", "v LONG", {{"POLYGON ((0 0, 0 1, 1 1, 0 0))", 1}});
    // The group holds a point layer and a polygon layer, in an order the saved children must keep.
    LayerStore::Session().AddGroup("both", {Layer{.name = "p", .table = OpenTable("in.gpkg/pts")},
                                            Layer{.name = "a", .table = OpenTable("in.gpkg/areas")}});
    Run("SaveLayerToFile", {"both", "both.lyr"});
    ExpectPython("both.lyr", R"(
layer = doc['layer']
assert layer['kind'] == 'group' and [c['name'] for c in layer['children']] == ['p', 'a'], layer
assert doc['version'] == 8 and layer['children'][0]['relative'] is False
)");
    Run("CountRendering", {"in.gpkg/pts", "v", "points.lyr"});
    MakeLayer("areas", "in.gpkg/areas");
    // Marker symbols cannot go onto a polygon layer, and a group cannot be the target; each
    // refusal has its own error number.
    EXPECT_EQ(Try("ApplySymbologyFromLayer", {"areas", "points.lyr"}).ErrorId(), 968);
    EXPECT_EQ(Try("ApplySymbologyFromLayer", {"both.lyr", "points.lyr"}).ErrorId(), 967);
    // A renderer of a field that the input lacks is refused, and the file stays as it was.
    MakeFeatures("in.gpkg/other", "w LONG", {{"POINT (0 0)", 1}});
    MakeLayer("other", "in.gpkg/other");
    Run("SaveLayerToFile", {"other", "other.lyr"});
    // Both layers hold points, so the kinds agree and only the missing field v can cause this
    // error.
    EXPECT_EQ(Try("ApplySymbologyFromLayer", {"other.lyr", "points.lyr"}).ErrorId(), 728);
    ExpectPython("other.lyr", "assert doc['layer']['renderer']['kind'] == 'simple'");
}

TEST_F(LayerFileTools, ZScoreRenderingDrawsFiveFixedClassesAndKeepsTheSelection) {
    MakeFeatures("in.gpkg/areas", "z DOUBLE",
                 {{"POLYGON ((0 0, 0 1, 1 1, 0 0))", -3.0}, {"POLYGON ((2 2, 2 3, 3 3, 2 2))", 2.5}});
    MakeLayer("high", "in.gpkg/areas", "z > 0");
    // The query z > 0 leaves just the second polygon, which the output records as selection [2],
    // with ids counted from 1. The breaks do not depend on the data: all five classes appear
    // although one value, 2.5, is visible.
    Run("ZScoreRendering", {"high", "z", "scores.lyr"});
    ExpectPython("scores.lyr", R"(
layer = doc['layer']
assert layer['name'] == 'scores' and layer['selection'] == [2], layer
c = layer['renderer']['classes']
assert [k['break'] for k in c] == [-2.0, -1.0, 1.0, 2.0, 9999.0]
assert [k['label'] for k in c] == ['< -2.0', '-2.0 to -1.0', '-1.0 to 1.0', '1.0 to 2.0', '> 2.0']
assert c[0]['symbol'] == {'type': 'fill', 'color': [0, 92, 230], 'width': 1}, c[0]['symbol']
assert c[4]['symbol']['color'] == [255, 0, 0]
assert sld.findall('.//se:PolygonSymbolizer', NS)
)");
    MakeFeatures("in.gpkg/pts", "z DOUBLE", {{"POINT (0 0)", 1.0}});
    Run("ZScoreRendering", {"in.gpkg/pts", "z", "points.lyr"});
    // Index 2 is the middle class, -1.0 to 1.0. Points get two stacked markers of equal size, and
    // only the first carries the class colour.
    ExpectPython("points.lyr", R"(
m = doc['layer']['renderer']['classes'][2]['symbol']['layers']
assert [l['size'] for l in m] == [15, 15] and m[0]['color'] == [255, 255, 205] and 'color' not in m[1], m
)");
}

}  // namespace
}  // namespace kessaline
