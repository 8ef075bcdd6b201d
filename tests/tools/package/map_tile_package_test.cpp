/*
 * Packages maps as tile packages and checks the manifest, the tiling scheme and the tiles inside.
 * The fixture builds a small map document that the tests package as it is or change and write
 * under another name. One test passes the package on to a tile cache, which shows that another
 * tool can read it. The others cover a grid taken from a service, a raster whose coordinate system
 * carries its own shift, a map without content, and refusals.
 */
#include "host/data/map/map_document.h"
#include "host/data/package/package.h"
#include "host/data/tilecache/tile_cache.h"
#include "support/loopback_server.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

// Loaded once and shared by the tests, so the scheme has to be installed. The tests take the
// scales of its levels from here instead of writing them out.
const TilingScheme c_online = *InstalledTilingScheme("Sylvar_Online_Bing_Maps_Google_Maps.xml");

/// A map of one field, 2 km by 2 km in UTM 33N.
class MapTilePackage : public ToolTest {
protected:
    MapTilePackage() {
        fs::create_directory("data");
        // The ring ends on its first point. Its sides run from 390000 to 392000 and from 5818000
        // to 5820000, which gives 2000 m each way.
        MakeFeatures(
            "data/town.gpkg/fields", "name TEXT 10",
            {{"POLYGON ((390000 5818000, 392000 5818000, 392000 5820000, 390000 5820000, 390000 5818000))", "field"}});
        document.maps.push_back(
            {.name = "Layers",
             .reference = SpatialReference::FromEpsg(32633),
             .layers = {{.name = "Fields", .source = "data/town.gpkg/fields", .symbol = "#ff0000"}}});
        // The description matters to the outcome: packaging is refused when its text is empty, as
        // a later test shows.
        document.description = {.summary = "A town", .credits = "the town's surveyors", .text = "The town's fields."};
        document.Write("town.kmap");
    }

    // Kept as a member so that a test can alter one thing and write the result under a new name,
    // while town.kmap stays as the fixture wrote it.
    MapDocument document;
};

TEST_F(MapTilePackage, PackagesTheLevelsThatImportTileCacheReads) {
    // The output is named without an extension on purpose. A "#" leaves a parameter at its
    // default.
    Run("MapTilePackage", {"town.kmap", "ONLINE", "town", "MIXED", "13", "#", "Fields", "town, fields"});
    const std::optional<PackageManifest> manifest = ReadPackageManifest("town.tpk");
    ASSERT_TRUE(manifest) << "The output takes the extension .tpk";
    // The summary "Fields" comes from the call and wins over the document's "A town". The call
    // gives no credits, so those come from the document.
    EXPECT_EQ(std::tuple(manifest->kind, manifest->summary, manifest->tags, manifest->credits),
              std::tuple(String("tile"), String("Fields"), String("town, fields"), String("the town's surveyors")));
    EXPECT_EQ(*manifest->Option("LowestLOD"), PackageOption(13.0));
    EXPECT_EQ(*manifest->Option("CachingScheme"), PackageOption(0.0));
    // Python's zipfile reads the archive independently of the program's own reader. The command
    // exits with 0 only if the scheme and at least one tile bundle are listed.
    ASSERT_EQ(std::system("python3 -c \"import zipfile, sys; n = zipfile.ZipFile('town.tpk').namelist(); "
                          "sys.exit(0 if 'town/conf.xml' in n and any(e.endswith('.bundle') for e in n) else 1)\""),
              0);

    // A cache of the same grid and tiles takes the package's tiles of a level.
    const TilingScheme packaged = *ReadTilingScheme(UnpackedPackage("town.tpk").Folder() / "town" / "conf.xml");
    EXPECT_EQ(std::tuple(packaged.storageFormat, packaged.packetSize, packaged.compressionQuality),
              std::tuple(c_storageCompactV1, std::optional(128), std::optional(75)));
    // The cache below is made from the package's own scheme, so that its grid and storage agree
    // with the tiles to be imported.
    WriteTilingScheme(packaged, "town.xml");
    const String level12 = NumberText(c_online.levels[12].scale);
    const String level11 = NumberText(c_online.levels[11].scale);
    // Tiles are requested at the scale of level 11 alone. Tiles found at level 12 after the import
    // must therefore come from the package.
    Run("ManageTileCache", {".", "RECREATE_ALL_TILES", "cache", "town.kmap", "IMPORT_SCHEME", "town.xml", level11,
                            "--min_cached_scale=" + level11});
    Run("ImportTileCache", {"cache/Layers", "town.tpk", level12});
    const TileCache cache = TileCache::Open("cache/Layers");
    // The bounds go far beyond the 4096 tiles a side that this grid has at level 12, so the query
    // covers the whole level.
    const std::vector<TileAddress> tiles = cache.TilesIn(12, {0, 1 << 30, 0, 1 << 30});
    ASSERT_FALSE(tiles.empty());
    EXPECT_TRUE(cache.TilesIn(13, {0, 1 << 30, 0, 1 << 30}).empty()) << "Level 13 is beyond the level of detail";
}

TEST_F(MapTilePackage, CutsTheTilesByTheGridOfAWebMapTileService) {
    String matrices;
    // Each level halves the scale denominator and doubles the matrix: level 0 has 1 by 1 tiles,
    // level 1 has 2 by 2, level 2 has 4 by 4.
    for (int level = 0; level < 3; ++level)
        matrices += Format("<TileMatrix><ows:Identifier>{0}</ows:Identifier><ScaleDenominator>{1}</ScaleDenominator>"
                           "<TopLeftCorner>-20037508.3427892 20037508.3427892</TopLeftCorner><TileWidth>256</TileWidth>"
                           "<TileHeight>256</TileHeight><MatrixWidth>{2}</MatrixWidth><MatrixHeight>{2}</MatrixHeight>"
                           "</TileMatrix>",
                           level, NumberText(559082264.0287178 / (1 << level)), 1 << level);
    // The capabilities document is served from memory on this machine, so the test needs no
    // outside network.
    const LoopbackServer service(std::map<String, String>{
        {"wmts.xml", Format(R"(<?xml version="1.0"?><Capabilities xmlns="http://www.opengis.net/wmts/1.0" )"
                            R"(xmlns:ows="http://www.opengis.net/ows/1.1"><Contents><TileMatrixSet><ows:Identifier>web)"
                            R"(</ows:Identifier><ows:SupportedCRS>urn:ogc:def:crs:EPSG::3857</ows:SupportedCRS>{})"
                            R"(</TileMatrixSet></Contents></Capabilities>)",
                            matrices)}});
    Run("MapTilePackage", {"town.kmap", "EXISTING", "town.tpk", "PNG", "2", service.Address("wmts.xml")});
    EXPECT_EQ(*ReadPackageManifest("town.tpk")->Option("CachingScheme"), PackageOption(1.0)) << "A map service's";
    const TilingScheme packaged = *ReadTilingScheme(UnpackedPackage("town.tpk").Folder() / "town" / "conf.xml");
    ASSERT_EQ(packaged.levels.size(), size_t(3));
    // WMTS defines the scale denominator for pixels of 0.28 mm. Level 1 has 559082264.0287178 / 2
    // = 279541132.0143589, and times 0.00028 that is about 78271.51696 m per pixel.
    EXPECT_NEAR(packaged.levels[1].resolution, 78271.516964020484, 1e-6);
}

TEST_F(MapTilePackage, TilesARasterWhoseSystemCarriesItsShiftAndSaysWhyNoneIsMade) {
    // A raster of heights on GRS 1980 that names its shift to WGS 84, as other programs write it, in a map in SIRGAS
    // 2000 / UTM 25S, which takes another shift.
    environment.Set(
        "outputCoordinateSystem",
        R"wkt(PROJCS["UTM Zone 25, Southern Hemisphere",GEOGCS["GRS 1980(IUGG, 1980)",DATUM["unknown",)wkt"
        R"wkt(SPHEROID["GRS80",6378137,298.257222101],TOWGS84[0,0,0,0,0,0,0]],PRIMEM["Greenwich",0],)wkt"
        R"wkt(UNIT["degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],)wkt"
        R"wkt(PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",-33],PARAMETER["scale_factor",0.9996],)wkt"
        R"wkt(PARAMETER["false_easting",500000],PARAMETER["false_northing",10000000],UNIT["metre",1]])wkt");
    // The raster is made while the environment names the system above, and takes it from there. It
    // spans 6000 m each way in cells of 100 m, so 60 by 60 cells.
    Run("CreateRandomRaster", {"data", "heights.tif", "UNIFORM 1 200", "290000 9114000 296000 9120000", "100"});
    // Cleared before the map is packaged, so that the system belongs to the raster alone and the
    // tool has to transform between the raster's system and the map's.
    environment.Set("outputCoordinateSystem", "");
    MapDocument heights;
    heights.maps.push_back({.name = "Layers",
                            .reference = SpatialReference::FromEpsg(31985),
                            .layers = {{.name = "Heights", .source = "data/heights.tif"}}});
    heights.description = {.summary = "Heights", .credits = "the survey", .text = "Heights."};
    heights.Write("heights.kmap");
    const ToolResult tiled = Run("MapTilePackage", {"heights.kmap", "ONLINE", "heights.tpk", "PNG", "10"});
    EXPECT_THAT(tiled.Log(), testing::Not(testing::HasSubstr("No tile")));
    // The log alone would not prove that tiles exist, so the archive is searched for a bundle as
    // well.
    ASSERT_EQ(std::system("python3 -c \"import zipfile, sys; n = zipfile.ZipFile('heights.tpk').namelist(); "
                          "sys.exit(0 if any(e.endswith('.bundle') for e in n) else 1)\""),
              0);

    // A map whose layers hold nothing makes a package without tiles, and says why.
    Run("CreateFeatureclass", {"data/town.gpkg", "nothing", "POLYGON", "#", "#", "#", "EPSG:32633"});
    document.maps[0].layers[0].source = "data/town.gpkg/nothing";
    // The fixture's map now reads a feature class without rows. The tool still succeeds, and the
    // log has to give the reason.
    document.Write("empty.kmap");
    EXPECT_THAT(Run("MapTilePackage", {"empty.kmap", "ONLINE", "empty.tpk", "PNG", "3"}).Log(),
                testing::HasSubstr("No tile was made in empty.tpk: the map's shown layers give no extent"));
}

TEST_F(MapTilePackage, RefusesWhatCannotBePackaged) {
    // Any text will do as the old package, since the tool must not touch it when it refuses.
    ReplaceFile("old.tpk", "the old package");
    document.description.text = "";
    document.Write("undescribed.kmap");
    // The text is filled in again before the source is broken, so that each document has one thing
    // wrong and each case meets the error meant for it.
    document.description.text = "A field that is gone.";
    document.maps[0].layers[0].source = "data/gone.gpkg/fields";
    document.Write("broken.kmap");
    // Each case pairs the tool's arguments with the error ID expected. The fourth hands over a map
    // document where a tiling scheme belongs, and the last asks for a level of detail of 21.
    const std::pair<StringArray, int> cases[] = {
        {{"undescribed.kmap", "ONLINE", "old.tpk", "PNG", "3"}, 1117},
        {{"broken.kmap", "ONLINE", "old.tpk", "PNG", "3"}, 0},
        {{"town.kmap", "EXISTING", "old.tpk", "PNG", "3"}, 735},
        {{"town.kmap", "EXISTING", "old.tpk", "PNG", "3", "town.kmap"}, 1120},
        {{"town.kmap", "ONLINE", "old.tpk", "PNG", "21"}, 864},
    };
    // With overwriting allowed, the existing output cannot be the reason for a refusal. It also
    // means that the old package survives only if the tool checks its input before it replaces
    // anything.
    environment.overwriteOutputs = true;
    for (const auto& [values, id] : cases) {
        EXPECT_EQ(Try("MapTilePackage", values).ErrorId(), id) << values[0] << " " << values[1];
        EXPECT_EQ(ReadFile("old.tpk"), "the old package");
    }
}

}  // namespace
}  // namespace kessaline
