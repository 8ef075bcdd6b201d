#include "host/data/map/map_document.h"
#include "host/data/package/locator.h"
#include "host/data/package/package.h"
#include "host/data/tilecache/tile_cache.h"
#include "platform/directories.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// A map of roads over a basemap of fields, in UTM 33N.
class OfflineMap : public ToolTest {
protected:
    OfflineMap() {
        fs::create_directories("data");
        MakeFeatures(
            "data/town.gpkg/fields", "name TEXT 10",
            {{"POLYGON ((390000 5818000, 392000 5818000, 392000 5820000, 390000 5820000, 390000 5818000))", "field"}});
        MakeFeatures("data/roads.gpkg/roads", "name TEXT 10",
                     {{"LINESTRING (390000 5819000, 392000 5819000)", "long"},
                      {"LINESTRING (395000 5825000, 396000 5825000)", "far"}});
        document.maps.push_back(
            {.name = "Layers",
             .reference = SpatialReference::FromEpsg(32633),
             .layers = {{.name = "Roads", .source = "data/roads.gpkg/roads", .symbol = "#0000ff"},
                        {.name = "Base",
                         .basemap = true,
                         .layers = {{.name = "Fields", .source = "data/town.gpkg/fields", .symbol = "#ff0000"}}}}});
        document.description = {.summary = "A town", .text = "The town's roads."};
        document.Write("town.kmap");
        LocatorFile{}.Write("streets.loc");
    }

    MapDocument document;
};

TEST_F(OfflineMap, CarriesTheDataTheBasemapAndTheLocator) {
    fs::create_directory("out");
    ReplaceFile("out/mine.txt", "the user's own");
    Run("OfflineMapPackage",
        {"town.kmap", "out", "Base", "streets.loc", "390000 5818000 393000 5821000", "#", "#", "ONLINE", "PNG", "13"});
    EXPECT_EQ(ReadFile("out/mine.txt"), "the user's own") << "An offline map empties nothing";
    const MapDocument offline = MapDocument::Read("out/town.kmap");
    EXPECT_EQ(offline.View().layers[0].source, "data/town.gpkg/roads");
    EXPECT_EQ(ReadGrid(offline.SourcePath(offline.View().layers[0]), "name"), (Grid{{"long"}}))
        << "Only the rows that meet the extent";
    EXPECT_EQ(offline.View().layers[1].source, "basemap/Base.tpk");
    ASSERT_TRUE(ReadPackageManifest("out/basemap/Base.tpk"));
    EXPECT_TRUE(fs::exists("out/locator/streets.loc"));
    EXPECT_THAT(ReadFile("out/kavoinfo/manifest.json"), testing::HasSubstr("\"offline\""));
}

TEST_F(OfflineMap, RefusesWhatCannotBeTakenOffline) {
    document.maps[0].layers[1].layers[0].source = "https://tiles.example/fields";
    document.Write("service.kmap");
    EXPECT_EQ(Try("OfflineMapPackage", {"service.kmap", "out", "Base"}).ErrorId(), 111000004);
    EXPECT_NE(Try("OfflineMapPackage", {"town.kmap", "out", "Nothing"}).ErrorId(), -1);
    EXPECT_FALSE(fs::exists("out"));
}

}  // namespace
}  // namespace kessaline
