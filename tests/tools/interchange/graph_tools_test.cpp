/*
 * Runs MakeGraph and SaveGraph on small tables and checks the graph files, images, logs and errors
 * they leave. The fixture writes the tables and a template without series; MakeGraph joins a
 * template and a table of series into a named graph, and SaveGraph writes that name to a file.
 * Graph files are judged by a generated Python script, raster images by reading them back through
 * GDAL. Order matters within a test: SaveGraph needs the name that an earlier MakeGraph gave, and
 * a table replaced between runs changes the points of the next graph.
 */
#include <cstdlib>

#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

/// A graph file of one kind of series, with the given series ("[]" for none).
String GraphTemplate(StringView kind, StringView series = "[]") {
    // Doubled braces come out as single ones, so just two slots are filled, the kind and then the
    // series. The run of braces at the end is the slot of the series followed by the closing
    // braces of "graph" and of the whole file.
    return Format(R"({{"type": "kessaline.graph", "version": 1, "graph": {{"title": "Levels", "seriesType": "{}",
                  "width": 400, "height": 300, "series": {}}}}})",
                  kind, series);
}

class GraphTools : public ToolTest {
protected:
    GraphTools() {
        // The Weir row stands between the Bridge rows, so a filter on Bridge has to skip a row in
        // the middle: 112, 148, 131.
        MakeTable(
            "a.gpkg/levels", "gauge TEXT 10, day TEXT 3, level DOUBLE",
            {{"Bridge", "Mon", 112.0}, {"Bridge", "Tue", 148.0}, {"Weir", "Mon", 87.0}, {"Bridge", "Wed", 131.0}});
        // Both lines are the long side of a 3-4-5 triangle, so their lengths are the whole numbers
        // 50 and 10 and can be compared exactly.
        MakeFeatures("a.gpkg/roads", "name TEXT 10",
                     {{"LINESTRING (0 0, 30 40)", "a"}, {"LINESTRING (0 0, 6 8)", "b"}});
        ReplaceFile("bars.grf", GraphTemplate("VERTICAL_BAR"));
    }

    /// Python assertions on the graph file's JSON `g`.
    static void ExpectGraphFile(StringView path, StringView assertions) {
        // The assertions go in as an argument, not as part of the format, so the braces of Python
        // dictionaries in them need no doubling. The path stands between single quotes in the
        // script and must hold none itself.
        ReplaceFile("check.py", Format("import json\ng = json.load(open('{}'))\nassert g['type'] == 'kessaline.graph'\n"
                                       "g = g['graph']\n{}\n",
                                       path, assertions));
        EXPECT_EQ(std::system("python3 check.py"), 0) << assertions;
    }
};

TEST_F(GraphTools, MakeGraphReadsTheSeriesOfTablesAndViewsThatSaveGraphKeeps) {
    MakeLayer("bridge", "a.gpkg/levels", "gauge = 'Bridge'");
    // Rows of the series table are parted by ";" and cells by spaces, in the order dataset, x
    // field, y field, label field, colour, with "#" for an empty cell. The second row has no x
    // field and takes its labels from gauge.
    Run("MakeGraph", {"bars.grf", "bridge day level # RED;a.gpkg/levels # level gauge", "levels"});
    Run("SaveGraph", {"levels", "levels.grf"});
    // Days are texts, so the points stand at 1, 2, 3 with the days as categories. Without an x
    // field the points are numbered in the same way, but there are no categories.
    ExpectGraphFile("levels.grf", R"(s = g['series']
assert len(s) == 2 and s[0]['type'] == 'VERTICAL_BAR', s
assert s[0]['parameters'] == {'dataset': 'bridge', 'x_field': 'day', 'y_field': 'level', 'color': 'RED'}, s[0]
assert s[0]['points'] == {'x': [1, 2, 3], 'y': [112, 148, 131], 'categories': ['Mon', 'Tue', 'Wed']}, s[0]
assert s[1]['points'] == {'x': [1, 2, 3, 4], 'y': [112, 148, 87, 131],
                          'labels': ['Bridge', 'Bridge', 'Weir', 'Bridge']}, s[1])");

    // The file is a template too: its series are the rows of the table, whose tables are read again.
    MakeTable("a.gpkg/levels", "gauge TEXT 10, day TEXT 3, level DOUBLE", {{"Weir", "Sat", 5.0}});
    // The "#" leaves the series table empty, so its rows have to be rebuilt from the parameters
    // stored in levels.grf, down to the "#" of each empty cell.
    const ToolResult again = Run("MakeGraph", {"levels.grf", "#", "again"});
    EXPECT_EQ(again["in_datasets"].value.Text(), "bridge day level # RED;a.gpkg/levels # level gauge");
    Run("SaveGraph", {"again", "again.grf"});
    // Just the second series is checked: the one row left is a Weir row, which the filter of the
    // layer bridge does not select.
    ExpectGraphFile("again.grf", "assert g['series'][1]['points']['y'] == [5], g");
    // Lengths of lines stand for a field.
    ReplaceFile("lines.grf", GraphTemplate("HORIZONTAL_BAR"));
    Run("MakeGraph", {"lines.grf", "a.gpkg/roads name Shape.Length", "lengths"});
    Run("SaveGraph", {"lengths", "lengths.grf"});
    ExpectGraphFile("lengths.grf", "assert g['series'][0]['points']['y'] == [50, 10], g");
}

TEST_F(GraphTools, RowsWithoutANumberToShowAreCountedInAWarning) {
    MakeTable("a.gpkg/sparse", "day TEXT 3, hour DOUBLE, level DOUBLE",
              {{"Mon", 1.0, 112.0}, {"Tue", 2.0, Variant()}, {"Wed", Variant(), 131.0}, {"Thu", 4.0, Variant()}});
    // By day, Tue and Thu have no level, so 2 rows drop out and Mon and Wed are renumbered 1 and
    // 2. By hour, Wed has no x value either, which leaves Mon alone.
    const ToolResult made = Run("MakeGraph", {"bars.grf", "a.gpkg/sparse day level;a.gpkg/sparse hour level", "gaps"});
    EXPECT_THAT(made.Log(), testing::HasSubstr("2 rows of a.gpkg/sparse have no number in the y field level, so the "
                                               "graph shows no point for them."));
    EXPECT_THAT(made.Log(), testing::HasSubstr("1 row of a.gpkg/sparse has no number in the x field hour, so the "
                                               "graph shows no point for it."));
    Run("SaveGraph", {"gaps", "gaps.grf"});
    ExpectGraphFile("gaps.grf", R"(s = g['series']
assert s[0]['points'] == {'x': [1, 2], 'y': [112, 131], 'categories': ['Mon', 'Wed']}, s[0]
assert s[1]['points'] == {'x': [1], 'y': [112]}, s[1])");
    // The counterpart: a table without nulls must not bring the warning.
    EXPECT_THAT(Run("MakeGraph", {"bars.grf", "a.gpkg/levels day level", "full"}).Log(),
                testing::Not(testing::HasSubstr("no point")));
}

TEST_F(GraphTools, TheSeriesTableIsCheckedCellByCell) {
    ReplaceFile("one.grf", GraphTemplate("LINE", R"([{"type": "LINE", "parameters": {"dataset": "a.gpkg/levels",
                                                     "x_field": "day", "y_field": "level"}}])"));
    // Each case is a template, a row of series and a part of the message expected. A text field is
    // refused for y, as in "level day", though the same field serves as x elsewhere.
    const std::pair<StringArray, StringView> cases[] = {
        {{"one.grf", "a.gpkg/levels day level;a.gpkg/levels day level"}, "Incompatible parameter list."},
        {{"bars.grf", "a.gpkg/levels day nope"}, "Field 'nope' not found in 'a.gpkg/levels'."},
        {{"bars.grf", "a.gpkg/levels level day"}, "y_field = day\n(The field day holds no numbers.)"},
        {{"bars.grf", "a.gpkg/levels day level # PINK"}, "color = PINK\n("},
        {{"bars.grf", "a.gpkg/none day level"}, "Parameter 'dataset': Invalid dataset 'a.gpkg/none'"},
        {{"bars.grf", "a.gpkg/levels day"}, "Input series parameters are not complete."},
        // Only areas have an area.
        {{"bars.grf", "a.gpkg/roads name Shape.Area"}, "Field 'Shape.Area' not found in 'a.gpkg/roads'."},
    };
    for (const auto& [values, text] : cases) {
        StringArray call = values;
        call.push_back(Format("g{}", &text - &cases[0].second));
        const ToolResult result = Try("MakeGraph", call);
        EXPECT_EQ(result.ErrorId(), 1020) << values[1];
        EXPECT_THAT(result.ErrorText(), testing::HasSubstr(String(text))) << result.Log();
    }
}

TEST_F(GraphTools, AGraphThatCannotBeMadeFailsTheRun) {
    // No series in the template and none in the table: nothing to draw, and the run says so.
    const ToolResult empty = Try("MakeGraph", {"bars.grf", "#", "nothing"});
    EXPECT_FALSE(empty.ok);
    EXPECT_EQ(empty.ErrorId(), 1020) << empty.Log();
    EXPECT_THAT(empty.ErrorText(), testing::HasSubstr("Input Data"));
    // The failed run must not leave a graph under its name that SaveGraph could find.
    EXPECT_NE(Try("SaveGraph", {"nothing", "nothing.grf"}).ErrorId(), 0);

    ReplaceFile("old.tee", "a chart of another program");
    ReplaceFile("broken.grf", "{\"type\": \"kessaline.graph\", \"graph\": {\"series\": [{\"type\": \"PIE\"}]}}");
    for (const StringView file : {"old.tee", "broken.grf"})
        EXPECT_EQ(Try("MakeGraph", {String(file), "a.gpkg/levels day level", "g"}).ErrorId(), 1020) << file;
    EXPECT_EQ(Try("MakeGraph", {"missing.grf", "a.gpkg/levels day level", "g"}).ErrorId(), 110);
    ReplaceFile("notes.txt", "no graph");
    // The content of notes.txt is no more a graph than that of old.tee, yet the error differs:
    // here the name of the file is refused before its content counts.
    EXPECT_EQ(Try("MakeGraph", {"notes.txt", "a.gpkg/levels day level", "g"}).ErrorId(), 825);
    // A run whose output exists is refused unless outputs may be overwritten.
    Run("MakeGraph", {"bars.grf", "a.gpkg/levels day level", "kept"});
    EXPECT_EQ(Try("MakeGraph", {"bars.grf", "a.gpkg/levels day level", "kept"}).ErrorId(), 258);
}

TEST_F(GraphTools, SaveGraphDrawsImagesOfTheirSizeInEveryFormat) {
    Run("MakeGraph", {"bars.grf", "a.gpkg/levels day level;a.gpkg/levels day level # GREEN", "drawn"});
    // 400 by 300: the height follows the width unless the proportions are ignored.
    const ToolResult png = Run("SaveGraph", {"drawn", "drawn.png", "MAINTAIN_ASPECT_RATIO", "600"});
    EXPECT_EQ(png["image_height"].value.Text(), "450");
    const std::tuple<StringView, StringArray, int, int> cases[] = {
        {"drawn.png", {}, 600, 450},           {"wide.png", {"IGNORE_ASPECT_RATIO", "300", "100"}, 300, 100},
        {"drawn.jpg", {"#", "200"}, 200, 150}, {"drawn.tif", {"#", "120"}, 120, 90},
        {"drawn.bmp", {"#", "80"}, 80, 60},
    };
    for (const auto& [file, options, width, height] : cases) {
        // A case without options checks the file drawn above; running it again would be refused,
        // since drawn.png exists.
        if (!options.empty()) {
            StringArray call{"drawn", String(file)};
            call.insert(call.end(), options.begin(), options.end());
            Run("SaveGraph", call);
        }
        const PeerRaster image = ReadWithGdal(String(file));
        EXPECT_EQ(std::pair(image.columns, image.rows), std::pair(width, height)) << file;
        EXPECT_GE(image.bands, 3) << file;
        // Not blank: the bars are drawn in colour on white.
        const auto [low, high] = std::ranges::minmax(image.cells[0]);
        EXPECT_LT(low, high) << file;
    }
    Run("SaveGraph", {"drawn", "drawn.svg", "#", "500"});
    ReplaceFile("svg.py", "import xml.etree.ElementTree as E\nr = E.parse('drawn.svg').getroot()\n"
                          "assert r.tag.endswith('svg') and len(list(r.iter())) > 20, r\n");
    EXPECT_EQ(std::system("python3 svg.py"), 0);
    Run("SaveGraph", {"drawn", "drawn.pdf"});
    EXPECT_EQ(ReadFile("drawn.pdf").substr(0, 5), "%PDF-");

    // A graph file can be drawn too; an image of an unknown kind is refused, an existing one kept.
    Run("SaveGraph", {"drawn", "drawn"});
    // An output name without an extension is given .grf.
    EXPECT_TRUE(std::filesystem::exists("drawn.grf"));
    Run("SaveGraph", {"drawn.grf", "from_file.png"});
    // No width is given here, and the image comes out 300 wide, not at the 400 of the graph file.
    EXPECT_EQ(ReadWithGdal("from_file.png").columns, 300);
    EXPECT_EQ(Try("SaveGraph", {"drawn", "drawn.xyz"}).ErrorId(), 800);
    EXPECT_FALSE(std::filesystem::exists("drawn.xyz"));
    // The bytes are kept from before the refused run, so that a file cut or rewritten before the
    // refusal would show.
    const String before = ReadFile("drawn.png");
    EXPECT_EQ(Try("SaveGraph", {"drawn", "drawn.png", "#", "100"}).ErrorId(), 258);
    EXPECT_EQ(ReadFile("drawn.png"), before);
}

}  // namespace
}  // namespace kessaline
