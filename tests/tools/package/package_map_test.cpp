/*
 * Packages and consolidates map documents and checks that the result reads the same rows as the
 * original. The fixture gives a map with one GeoPackage layer and one shapefile layer, since the
 * two are handled differently when data is converted. A package is unpacked before it is read,
 * while a consolidated folder is read directly. The remaining tests cover refusals and the
 * warnings that the analysis gives, which depend on what the map is packaged for.
 */
#include "host/data/map/map_document.h"
#include "host/data/package/package.h"
#include "platform/date_time.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// A map of fields in a GeoPackage and roads in a shapefile, in UTM 33N, with a description.
class PackageMap : public ToolTest {
protected:
    PackageMap() {
        fs::create_directories("data/roads");
        // The test with an extent keeps what meets 800 to 1200 on both axes. That takes the east
        // field, at 900 to 1000, and leaves out the west one, at 0 to 100.
        MakeFeatures("data/town.gpkg/fields", "name TEXT 10",
                     {{"POLYGON ((0 0, 100 0, 100 100, 0 100, 0 0))", "west"},
                      {"POLYGON ((900 900, 1000 900, 1000 1000, 900 1000, 900 900))", "east"}});
        MakeFeatures("data/roads/roads.shp", "name TEXT 10",
                     {{"LINESTRING (0 50, 1000 50)", "long"}, {"LINESTRING (900 950, 1000 950)", "short"}});
        // Roads is layer 0 and Fields layer 1. Later tests address the layers by these positions.
        document.maps.push_back({.name = "Layers",
                                 .reference = SpatialReference::FromEpsg(32633),
                                 .layers = {{.name = "Roads", .source = "data/roads/roads.shp"},
                                            {.name = "Fields", .source = "data/town.gpkg/fields"}}});
        document.description = {.summary = "A town", .credits = "the surveyors", .text = "The town."};
        document.Write("town.kmap");
    }

    /// The names of the rows of each layer of a map document, as its sources give them.
    Grid LayerRows(const String& kmap) {
        // Sources are resolved against the document that was read, so a wrongly rewritten path
        // shows up here. The rows of all layers are joined in layer order, and two maps are equal
        // only if layers and rows come in the same order.
        const MapDocument read = MapDocument::Read(kmap);
        Grid rows;
        for (const MapLayer& layer : read.View().layers) {
            for (Values& row : ReadGrid(read.SourcePath(layer), "name"))
                rows.push_back(std::move(row));
        }
        return rows;
    }

    /// The entries directly in a folder.
    static std::set<String> FilesIn(const fs::path& folder) {
        // Does not go into subfolders, but lists them by name along with the files.
        std::set<String> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            names.insert(entry.path().filename().string());
        return names;
    }

    MapDocument document;
};

TEST_F(PackageMap, PackagesTheDocumentForEachVersionWithItsData) {
    Run("PackageMap", {"town.kmap", "town", "--summary=Fields and roads"});
    const std::optional<PackageManifest> manifest = ReadPackageManifest("town.mpk");
    ASSERT_TRUE(manifest) << "The output takes the extension .mpk";
    EXPECT_EQ(std::tuple(manifest->kind, manifest->type, manifest->summary),
              std::tuple(String("map"), String("Map Package"), String("Fields and roads")));
    // The versions are recorded twice, as one text among the options and as a list of numbers, and
    // the two have to agree.
    EXPECT_EQ(*manifest->Option("Versions"), PackageOption(String("8,7,6,5,4")));
    EXPECT_EQ(manifest->versions, (std::vector<int>{8, 7, 6, 5, 4}));
    // The time changes with every run, so the test only asks that it can be parsed.
    EXPECT_TRUE(DateTime::Parse(manifest->created)) << manifest->created;
    EXPECT_EQ(std::tuple(*manifest->Option("FromGPTool"), *manifest->Option("PackageSummary")),
              std::tuple(PackageOption(true), PackageOption(String("Fields and roads"))));
    EXPECT_FALSE(manifest->Option("Extent")) << "None was given";
    // On Python sets, <= tests for a subset, so further entries do no harm. The document is there
    // once for each version's folder, while the data lies once in commondata.
    ASSERT_EQ(std::system("python3 -c \"import zipfile, sys; n = set(zipfile.ZipFile('town.mpk').namelist()); "
                          "sys.exit(0 if {'v105/town.kmap', 'v10/town.kmap', 'commondata/town.gpkg', "
                          "'commondata/roads/roads.shp'} <= n else 1)\""),
              0);
    // Unpacked, the document reads its data from the package.
    Run("ExtractPackage", {"town.mpk", "out"});
    EXPECT_EQ(LayerRows("out/v104/town.kmap"), LayerRows("town.kmap"));
    // The document lies one level down in its version's folder, so the path climbs out of it to
    // reach the shared data.
    EXPECT_EQ(MapDocument::Read("out/v104/town.kmap").View().layers[1].source, "../commondata/town.gpkg/fields");
}

TEST_F(PackageMap, ConvertsAndKeepsTheRowsThatMeetTheExtent) {
    // The extent comes fifth and the version last. CURRENT asks for a single version, so only v105
    // is expected beside the data.
    Run("PackageMap", {"town.kmap", "town.mpk", "CONVERT", "#", "800 800 1200 1200", "#", "#", "#", "CURRENT"});
    Run("ExtractPackage", {"town.mpk", "out"});
    EXPECT_EQ(FilesIn("out"), (std::set<String>{"v105", "commondata"}));
    // Converting turns town.gpkg into a file geodatabase that keeps the name town. The west field
    // does not meet the extent and is left out.
    EXPECT_EQ(ReadGrid("out/commondata/town.gdb/fields", "name"), (Grid{{"east"}}));
    // The long road meets the extent nowhere; the short one does, and is kept whole.
    EXPECT_EQ(ReadGrid("out/commondata/roads.gdb/roads", "name, @length"), (Grid{{"short", 100.0}}));
}

TEST_F(PackageMap, RefusesWhatCannotBePackaged) {
    ReplaceFile("old.mpk", "the old package");
    environment.overwriteOutputs = true;
    document.description.text = "";
    document.Write("undescribed.kmap");
    // The description is mended before the source is broken, so the second document fails for its
    // data and not for its text.
    document.description.text = "Gone.";
    document.maps[0].layers[1].source = "data/gone.gpkg/fields";
    document.Write("broken.kmap");
    EXPECT_EQ(Try("PackageMap", {"undescribed.kmap", "old.mpk"}).ErrorId(), 1117);
    // A finding of the analysis is the layer's name and what is wrong with it.
    const ToolResult broken = Try("PackageMap", {"broken.kmap", "old.mpk"});
    // Findings of the analysis come with the ID 0, which does not tell one from another, so the
    // text is checked too.
    EXPECT_EQ(broken.ErrorId(), 0) << broken.Log();
    EXPECT_THAT(broken.ErrorText(), testing::StartsWith("Fields: its source ")) << broken.Log();
    EXPECT_EQ(ReadFile("old.mpk"), "the old package");
}

TEST_F(PackageMap, ConsolidatesIntoAFolderThatKeepsWhatItHolds) {
    fs::create_directory("out");
    ReplaceFile("out/mine.txt", "the user's own");
    // Preserving SQLite makes an exception to CONVERT: the GeoPackage is copied as it is, while
    // the shapefile still becomes a file geodatabase.
    Run("ConsolidateMap", {"town.kmap", "out", "CONVERT", "--preserve_sqlite=PRESERVE_SQLITE"});
    EXPECT_EQ(ReadFile("out/mine.txt"), "the user's own");
    EXPECT_TRUE(fs::exists("out/commondata/town.gpkg")) << "A GeoPackage stays one";
    EXPECT_TRUE(fs::exists("out/commondata/roads.gdb"));
    EXPECT_FALSE(fs::exists("out/kavoinfo"));
    // Equal rows show that the document was pointed at both the kept and the converted data.
    EXPECT_EQ(LayerRows("out/town.kmap"), LayerRows("town.kmap"));
    // Its map consolidated once more keeps the file geodatabase as it is.
    Run("ConsolidateMap", {"out/town.kmap", "again"});
    // The input is now the consolidated map, so its sources are a GeoPackage and a file
    // geodatabase. This call does not ask for conversion.
    EXPECT_EQ(LayerRows("again/town.kmap"), LayerRows("town.kmap"));
    EXPECT_TRUE(fs::exists("again/commondata/roads.gdb"));
}

TEST_F(PackageMap, AnalysesTheMapByTheRulesOfWhatItIsPackagedFor) {
    const String service = "https://tiles.example.org/wmts/1.0.0/WMTSCapabilities.xml";
    MakeFeatures("data/town.gdb/parcels", "name TEXT 10", {{"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))", "first"}});
    // Inserted at the front, so the order becomes Imagery, Roads, Fields and, after the next line,
    // Parcels. The warnings are expected in that order.
    document.maps[0].layers.insert(document.maps[0].layers.begin(), {.name = "Imagery", .source = service});
    document.maps[0].layers.push_back({.name = "Parcels", .source = "data/town.gdb/parcels"});
    document.Write("town.kmap");
    // Shortens each warning to the layer's name, the part before the first colon, and adds "
    // unread" if the text says that something does not read the data. A text without a colon is
    // kept whole, because substr then gets npos.
    const auto warnings = [](const ToolResult& result) {
        StringArray texts;
        for (const GPMessage& message : result.messages) {
            if (message.type == MessageType::Warning)
                texts.push_back(message.text.substr(0, message.text.find(':')) +
                                (ContainsNoCase(message.text, "does not read") ? " unread" : ""));
        }
        return texts;
    };
    // For the desktop, the data of a service stays on it and the package carries its address.
    const ToolResult desktop = Run("PackageMap", {"town.kmap", "town.mpk", "CONVERT"});
    // The three layers with local data give no warning, since their data is copied.
    EXPECT_EQ(warnings(desktop), StringArray{"Imagery"}) << desktop.Log();
    Run("ExtractPackage", {"town.mpk", "out"});
    EXPECT_EQ(MapDocument::Read("out/v105/town.kmap").View().layers[0].source, service);
    Run("ConsolidateMap", {"town.kmap", "gathered"});
    EXPECT_EQ(MapDocument::Read("gathered/town.kmap").View().layers[0].source, service);
    // For the runtime by reference, all data stays where it lies, and the runtime reads only file geodatabases.
    const ToolResult runtime = Run("PackageMap", {"town.kmap", "runtime.mpk", "--sylvarruntime=RUNTIME",
                                                  "--reference_all_data=REFERENCED", "--version=CURRENT"});
    // Every layer is warned about because its data stays behind. Roads and Fields are marked
    // unread for being a shapefile and a GeoPackage, while Parcels lies in a file geodatabase and
    // is not.
    EXPECT_EQ(warnings(runtime), (StringArray{"Imagery", "Roads unread", "Fields unread", "Parcels"})) << runtime.Log();
    // Tiles are drawn from data only.
    const ToolResult tiles = Try("MapTilePackage", {"town.kmap", "ONLINE", "town.tpk", "PNG", "3"});
    // What is a warning for a map package is an error for a tile package, and no output is
    // written.
    EXPECT_EQ(tiles.ErrorId(), 0) << tiles.Log();
    EXPECT_THAT(tiles.ErrorText(), testing::StartsWith("Imagery: "));
    EXPECT_THAT(tiles.ErrorText(), testing::HasSubstr(service));
    EXPECT_FALSE(fs::exists("town.tpk"));
}

}  // namespace
}  // namespace kessaline
