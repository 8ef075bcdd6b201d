/*
 * Checks that ManageTileCache turns a map document into a tile cache with the right colours in the
 * right places, and that it refuses documents it cannot draw. The fixture writes a small town, its
 * document and a tiling scheme with PNG tiles in separate files. A typical test runs the tool by
 * relative paths, then turns a ground coordinate into a tile and a cell and compares the colour
 * there. Document changes reach the tool through the written file, so a test that edits the shared
 * document must write it again before the run.
 */
#include "host/data/map/map_document.h"
#include "host/data/tilecache/tile_cache.h"
#include "host/geometry/projection.h"
#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

// Must stay above c_level15, which reads it: constants of one source file are initialised in the
// order they are defined.
const TilingScheme c_online = *InstalledTilingScheme("Sylvar_Online_Bing_Maps_Google_Maps.xml");
// The runs that bound the cache pass this same text as the scale to build and as both ends of the
// cached range.
const String c_level15 = NumberText(c_online.levels[15].scale);

/// A town of two layers in UTM 33N: a field, 2 km by 2 km, and a road across it that is drawn over it.
class MapTileCache : public ToolTest {
protected:
    // GoogleTest builds a new fixture object for each test, so a change that one test makes to the
    // document does not carry over to the next.
    MapTileCache() {
        fs::create_directory("data");
        MakeFeatures(
            "data/town.gpkg/fields", "name TEXT 10",
            {{"POLYGON ((390000 5818000, 392000 5818000, 392000 5820000, 390000 5820000, 390000 5818000))", "field"}});
        MakeFeatures("data/town.gpkg/roads", "name TEXT 10", {{"LINESTRING (390000 5819000, 392000 5819000)", "road"}});
        // Order matters twice here. The first layer is drawn on top, so Roads covers Fields, and
        // the tests reach these layers by index: 0 is Roads, 1 is Fields.
        document.maps.push_back({.name = "Layers",
                                 .reference = SpatialReference::FromEpsg(32633),
                                 .extent = {390000, 5818000, 392000, 5820000},
                                 .layers = {{.name = "Roads", .source = "data/town.gpkg/roads", .symbol = "#0000ff"},
                                            {.name = "Fields", .source = "data/town.gpkg/fields", .symbol = "#ff0000"},
                                            {.name = "Hidden", .source = "data/town.gpkg/fields", .visible = false}}});
        document.description = {"A town", "town, roads", "the town's surveyors"};
        document.Write("town.kmap");
        // Exploded storage gives a tile a file of its own and PNG gives it an alpha band. ColourAt
        // depends on both: it looks for a .png path, and a transparent cell is how it sees that
        // nothing was drawn.
        TilingScheme xyz = c_online;
        xyz.storageFormat = c_storageExploded;
        xyz.tileFormat = "PNG";
        WriteTilingScheme(xyz, "xyz.xml");
    }

    /// The colour of the cache's level 15 where a point of UTM 33N (or of another system) lies, and its alpha.
    static std::array<int, 4> ColourAt(const String& cache, WKSPoint utm, int epsg = 32633) {
        // The tile arithmetic below is in Web Mercator metres, so the point is projected first.
        // With epsg 3857 it is already in that system.
        const WKSPoint mercator =
            *Projector(SpatialReference::FromEpsg(epsg), SpatialReference::FromEpsg(3857)).Project(utm);
        const TileCache opened = TileCache::Open(cache);
        const double resolution = opened.Scheme().levels[15].resolution;
        const WKSPoint origin = TileOrigin(opened.Scheme());
        // Counts whole cells from the scheme's upper left origin: columns grow eastward and rows
        // southward, hence the swapped subtraction for y. The cast drops the fraction, which gives
        // the cell that holds the point as long as the point lies right of and below the origin.
        const auto column = static_cast<int64_t>((mercator.x - origin.x) / resolution);
        const auto row = static_cast<int64_t>((origin.y - mercator.y) / resolution);
        // Dividing by 256 gives the tile, the remainder the cell within it. Column 1000 and row
        // 600 fall in tile column 3 and tile row 2, at cell column 232 and cell row 88.
        const fs::path file = ExplodedTilePath(opened, {15, column / 256, row / 256}, "png");
        // A tile without a file reads as fully transparent. A check for alpha 0 therefore passes
        // both for an empty cell and for a tile that was not written.
        if (!fs::exists(file))
            return {0, 0, 0, 0};
        const PeerRaster tile = ReadWithGdal(file.string());
        // Cells are stored row by row: cell column 232 of cell row 88 is index 88 * 256 + 232 =
        // 22760.
        const size_t cell = size_t(row % 256) * 256 + size_t(column % 256);
        // Alpha starts at 255 so that a tile of three bands counts as opaque; a fourth band
        // overwrites it. The array has room for four bands at most.
        std::array<int, 4> colour = {0, 0, 0, 255};
        for (int band = 0; band < tile.bands; ++band)
            colour[band] = static_cast<int>(tile.cells[band][cell]);
        return colour;
    }

    // Matches town.kmap as the constructor wrote it. Tests change it and write it again, or
    // compare it with what they read back.
    MapDocument document;
};

TEST_F(MapTileCache, DocumentsRoundTrip) {
    const MapDocument read = MapDocument::Read("town.kmap");
    ASSERT_EQ(read.maps.size(), 1u);
    EXPECT_EQ(read.maps[0].layers, document.maps[0].layers);
    EXPECT_TRUE(read.maps[0].reference.SameCoordinateSystem(document.maps[0].reference));
    EXPECT_EQ(read.maps[0].extent, document.maps[0].extent);
    EXPECT_EQ(read.description, document.description);
    // A source relative to the document is found beside it, wherever that is.
    fs::create_directory("moved");
    // The data moves and the document is copied, so both lie side by side in the new folder and
    // the relative source has to resolve against the document's folder, not the working one.
    fs::rename("data", "moved/data");
    fs::copy_file("town.kmap", "moved/town.kmap");
    const MapDocument moved = MapDocument::Read("moved/town.kmap");
    EXPECT_EQ(moved.SourcePath(moved.View().layers[0]), fs::absolute("moved/data/town.gpkg/roads").string());

    // Valid JSON of the wrong shape: layers is a number where a list belongs. The tool has to
    // report this as its own error, not merely fail on syntax.
    ReplaceFile("broken.kmap", "{\"maps\": [{\"layers\": 3}]}");
    EXPECT_EQ(Try("ManageTileCache",
                  {".", "RECREATE_ALL_TILES", "broken", "broken.kmap", "IMPORT_SCHEME", "xyz.xml", c_level15})
                  .ErrorId(),
              1131);
}

TEST_F(MapTileCache, MapsDrawInTheTilesSystem) {
    // The scale range is closed on level 15 at both ends, the level that ColourAt reads.
    const ToolResult made =
        Run("ManageTileCache", {".", "RECREATE_ALL_TILES", "cache", "town.kmap", "IMPORT_SCHEME", "xyz.xml", c_level15,
                                "--max_cached_scale=" + c_level15, "--min_cached_scale=" + c_level15});
    // The cache is a folder named after the map, "Layers", inside the cache folder that was asked
    // for.
    EXPECT_EQ(made.Output("out_cache_location"), fs::absolute("cache/Layers").string());
    // The field is red where it lies once projected, the road over it blue, and outside it nothing is drawn.
    EXPECT_EQ(ColourAt("cache/Layers", {391500, 5819500}), (std::array{255, 0, 0, 255}));
    EXPECT_EQ(ColourAt("cache/Layers", {390300, 5818300}), (std::array{255, 0, 0, 255}));
    // Bounds instead of exact values, because a cell on a thin line may be mixed with the red
    // field beneath. Red below 64 and blue above 192 allow for roughly a quarter of red.
    const std::array<int, 4> road = ColourAt("cache/Layers", {391000, 5819000});
    EXPECT_TRUE(road[0] < 64 && road[2] > 192) << "LayersDrawUnderThoseAboveThem";
    // This point lies 400 m east of the field's edge at 392000. Alpha alone is compared, since the
    // colour of a transparent cell means nothing.
    EXPECT_EQ(ColourAt("cache/Layers", {392400, 5818400})[3], 0);
    // The extent of the map's data goes beside conf.xml, in the cache's system.
    const std::vector<WKSEnvelope> extents = ReadCacheExtents("cache/Layers/conf.cdi");
    ASSERT_EQ(extents.size(), 1u);
    // The whole envelope is projected, not two corners, because a rectangle in UTM is slightly
    // turned in Web Mercator.
    const WKSEnvelope expected = Projector(SpatialReference::FromEpsg(32633), SpatialReference::FromEpsg(3857))
                                     .Project(WKSEnvelope{390000, 5818000, 392000, 5820000});
    EXPECT_NEAR(extents[0].xMin, expected.xMin, 1);
    EXPECT_NEAR(extents[0].yMax, expected.yMax, 1);
}

TEST_F(MapTileCache, SourcesOnAnotherDatumDrawWhereProjectTakesThem) {
    // A field of North Carolina on NAD27, which lies some 25 m east in Web Mercator on WGS 84.
    MakeFeatures("data/nc.gpkg/fields", "name TEXT 10",
                 {{"POLYGON ((-78.52 35.48, -78.5 35.48, -78.5 35.5, -78.52 35.5, -78.52 35.48))", "field"}}, "4267");
    // A document of its own, with both the map and its layer on NAD27, so the way into the tiles'
    // system needs a change of datum and not just a projection.
    MapDocument nc{.maps = {{.name = "Layers",
                             .reference = SpatialReference::FromEpsg(4267),
                             .extent = {-78.52, 35.48, -78.5, 35.5},
                             .layers = {{.name = "Fields", .source = "data/nc.gpkg/fields", .symbol = "#ff0000"}}}}};
    nc.description = document.description;
    nc.Write("nc.kmap");
    const ToolResult made =
        Run("ManageTileCache", {".", "RECREATE_ALL_TILES", "cache", "nc.kmap", "IMPORT_SCHEME", "xyz.xml", c_level15,
                                "--max_cached_scale=" + c_level15, "--min_cached_scale=" + c_level15});
    EXPECT_THAT(made.Log(), testing::HasSubstr("Geographic transformation: NAD27 to WGS 84 (4)"));
    // The Project tool supplies the expected position, so the test asks that cache and tool agree
    // and holds no coordinates worked out by hand.
    Run("Project", {"data/nc.gpkg/fields", "data/nc.gpkg/mercator", "EPSG:3857"});
    const WKSEnvelope expected = ReadShapes("data/nc.gpkg/mercator").front().Envelope();
    const std::vector<WKSEnvelope> extents = ReadCacheExtents("cache/Layers/conf.cdi");
    ASSERT_EQ(extents.size(), 1u);
    EXPECT_NEAR(extents[0].xMin, expected.xMin, 1);
    EXPECT_NEAR(extents[0].yMax, expected.yMax, 1);
    // 10 m within the field's western edge as Project takes it, and 10 m without.
    EXPECT_EQ(ColourAt("cache/Layers", {expected.xMin + 10, expected.yMin + 500}, 3857), (std::array{255, 0, 0, 255}));
    // This is the check that catches a missing datum shift. Without the shift the western edge
    // would lie about 25 m too far west, so a point 10 m outside the true edge would fall inside
    // the field and come out red.
    EXPECT_EQ(ColourAt("cache/Layers", {expected.xMin - 10, expected.yMin + 500}, 3857)[3], 0);
}

// The raster has 100 by 200 cells of 10 m, so it spans 390000 to 391000 east and 5818000 to
// 5820000 north. Its bands are numbered from 0, which makes band 1 the green one.
TEST_F(MapTileCache, ARasterLayerInAnotherSystemDrawsWhereItLies) {
    // Green cells over the field's western half, in UTM 33N, drawn into Web Mercator.
    WriteWithGdal("data/green.tif", "GTiff", 100, 200, 3, GDT_Byte, {390000, 10, 0, 5820000, 0, -10}, std::nullopt,
                  [](int band, int, int) { return band == 1 ? 255 : 0; });
    MapDocument green{.maps = {{.name = "Layers",
                                .reference = SpatialReference::FromEpsg(32633),
                                .extent = {390000, 5818000, 392000, 5820000},
                                .layers = {{.name = "Green", .source = "data/green.tif"}}}}};
    green.description = document.description;
    green.Write("green.kmap");
    Run("ManageTileCache", {".", "RECREATE_ALL_TILES", "cache", "green.kmap", "IMPORT_SCHEME", "xyz.xml", c_level15,
                            "--max_cached_scale=" + c_level15, "--min_cached_scale=" + c_level15});
    EXPECT_EQ(ColourAt("cache/Layers", {390500, 5819000}), (std::array{0, 255, 0, 255}));
    // 500 m beyond the raster's eastern edge but still within the map's extent, so the map's
    // extent alone must not fill cells.
    EXPECT_EQ(ColourAt("cache/Layers", {391500, 5819000})[3], 0);
}

TEST_F(MapTileCache, AMapsCacheIsTheFolderOfItsName) {
    // Shared by the interrupted runs and the repeat after them, so that the repeat meets exactly
    // the cache which those runs finally completed.
    const StringArray values = {".",
                                "RECREATE_ALL_TILES",
                                "cache",
                                "town.kmap",
                                "IMPORT_SCHEME",
                                "xyz.xml",
                                c_level15,
                                "--max_cached_scale=" + c_level15,
                                "--min_cached_scale=" + c_level15};
    // Stopped at any point, the map's new cache leaves nothing, not even the cache folder that was made for it.
    StopAtEachStage("ManageTileCache", values, [] { ASSERT_FALSE(fs::exists("cache")); });
    // Relies on StopAtEachStage ending with a run that finishes: the same arguments must now find
    // the map's cache in place, and its conf.xml is read next.
    EXPECT_EQ(Try("ManageTileCache", values).ErrorId(), 258) << "The map's cache is there";
    // The map's cache, given as the cache, is worked on in place, whatever the map is called now.
    const String configuration = ReadFile("cache/Layers/conf.xml");
    document.maps[0].name = "Town";
    document.Write("town.kmap");
    // The first argument is the map's cache itself and the cache name is empty. The map is now
    // called Town, yet no folder of that name may appear and conf.xml must keep its text.
    Run("ManageTileCache", {"cache/Layers", "RECREATE_EMPTY_TILES", "", "town.kmap", "", "", c_level15});
    EXPECT_EQ(ReadFile("cache/Layers/conf.xml"), configuration);
    EXPECT_FALSE(fs::exists("cache/Town"));
    // A map's name never leads out of the cache folder.
    document.maps[0].name = "../up";
    document.Write("town.kmap");
    EXPECT_EQ(
        Try("ManageTileCache", {".", "RECREATE_ALL_TILES", "other", "town.kmap", "SYLVARONLINE_SCHEME", "", c_level15})
            .ErrorId(),
        354);
    EXPECT_FALSE(fs::exists("other"));
    // Joined to the cache folder, "other/../up" would come out as "up" beside it, so both places
    // are checked.
    EXPECT_FALSE(fs::exists("up"));
}

TEST_F(MapTileCache, LayersDrawOnlyWithinTheirScales) {
    // Level 16 is one step more detailed than the level 15 being built, which puts the fields just
    // out of range.
    document.maps[0].layers[1].minScale = c_online.levels[16].scale;
    document.Write("town.kmap");
    Run("ManageTileCache", {".", "RECREATE_ALL_TILES", "cache", "town.kmap", "IMPORT_SCHEME", "xyz.xml", c_level15,
                            "--max_cached_scale=" + c_level15, "--min_cached_scale=" + c_level15});
    // Also guards the Hidden layer, which has the same source as Fields: were it drawn, this point
    // would not be transparent.
    EXPECT_EQ(ColourAt("cache/Layers", {391500, 5819500})[3], 0) << "The fields draw from level 16 on";
    // With no red beneath it, the road's blue is exactly 255 here, where the other tests accept
    // anything above 192.
    EXPECT_EQ(ColourAt("cache/Layers", {391000, 5819000})[2], 255);
}

TEST_F(MapTileCache, GroupsDrawTheirLayersInTheirPlace) {
    // Copied before the map's layer list is replaced, both to fill the group and to compare with
    // what is read back.
    const std::vector<MapLayer> members = {document.maps[0].layers[0], document.maps[0].layers[1]};
    document.maps[0].layers = {{.name = "Base", .basemap = true, .layers = members}};
    document.Write("town.kmap");
    const MapDocument read = MapDocument::Read("town.kmap");
    ASSERT_EQ(read.View().layers.size(), 1u);
    EXPECT_TRUE(read.View().layers[0].basemap);
    EXPECT_EQ(read.View().layers[0].layers, members);
    Run("ManageTileCache", {".", "RECREATE_ALL_TILES", "cache", "town.kmap", "IMPORT_SCHEME", "xyz.xml", c_level15,
                            "--max_cached_scale=" + c_level15, "--min_cached_scale=" + c_level15});
    // The same points and colours as for ungrouped layers: putting the layers in a group must not
    // change the drawing or its order.
    EXPECT_EQ(ColourAt("cache/Layers", {391500, 5819500}), (std::array{255, 0, 0, 255}));
    EXPECT_GT(ColourAt("cache/Layers", {391000, 5819000})[2], 192) << "The road stays over the field";
}

TEST_F(MapTileCache, SuggestsTheScalesOfTheMapsExtent) {
    const auto range = GetSuggestedCacheScaleRange(MapDocument::Read("town.kmap"), c_online);
    ASSERT_TRUE(range);
    // 2 km in one tile of 256 cells is about 8 m a cell in web mercator there: level 14 (9.55 m).
    EXPECT_EQ(range->first, c_online.levels[13].scale);
    EXPECT_EQ(range->second, c_online.levels[19].scale);
}

TEST_F(MapTileCache, AMapOfTheOnlineSchemeHasPngTiles) {
    Run("ManageTileCache", {".", "RECREATE_ALL_TILES", "cache", "town.kmap", "SYLVARONLINE_SCHEME", "", c_level15});
    EXPECT_EQ(ReadTilingScheme("cache/Layers/conf.xml")->tileFormat, "PNG");
}

TEST_F(MapTileCache, AnOnlineCacheExportedExplodedIsAnXyzLayerToGdal) {
    Run("ManageTileCache", {".", "RECREATE_ALL_TILES", "cache", "town.kmap", "SYLVARONLINE_SCHEME", "", c_level15});
    Run("ExportTileCache", {"cache/Layers", ".", "xyz", "TILE_CACHE", "EXPLODED"});
    // The layer that a web map or a desktop program makes of file:///.../xyz/_alllayers/{z}/{x}/{y}.png.
    const double world = 20037508.342789244;
    // Doubled braces come out of Format as single ones, leaving ${z}, ${x} and ${y} for GDAL to
    // fill in; the plain pairs take the folder and the window's left, top, right and bottom. One
    // tile covers the world at level 0, so level 15 is 32768 tiles or 8388608 cells wide.
    ReplaceFile("xyz.wms", Format(R"(<GDAL_WMS><Service name="TMS">
        <ServerUrl>file://{}/${{z}}/${{x}}/${{y}}.png</ServerUrl></Service>
        <DataWindow><UpperLeftX>{}</UpperLeftX><UpperLeftY>{}</UpperLeftY><LowerRightX>{}</LowerRightX>
        <LowerRightY>{}</LowerRightY><TileLevel>15</TileLevel><TileCountX>1</TileCountX><TileCountY>1</TileCountY>
        <YOrigin>top</YOrigin></DataWindow><Projection>EPSG:3857</Projection><BlockSizeX>256</BlockSizeX>
        <BlockSizeY>256</BlockSizeY><BandsCount>4</BandsCount></GDAL_WMS>)",
                                  fs::absolute("xyz/_alllayers").string(), -world, world, world, -world));
    GDALDatasetH layer = GDALOpen("xyz.wms", GA_ReadOnly);
    // Stops the test here, since the calls below need an open dataset.
    ASSERT_TRUE(layer);
    const auto colourAt = [&](WKSPoint utm) {
        const WKSPoint mercator =
            *Projector(SpatialReference::FromEpsg(32633), SpatialReference::FromEpsg(3857)).Project(utm);
        // The cell size follows from the width GDAL reports: 40075016.69 m over 8388608 cells is
        // about 4.777 m.
        const double cell = 2 * world / GDALGetRasterXSize(layer);
        std::array<uint8_t, 4> colour{};
        // Reads a single cell. A null band list takes the first four bands, and a band spacing of
        // one byte puts red, green, blue and alpha next to each other in the array.
        EXPECT_EQ(GDALDatasetRasterIO(layer, GF_Read, static_cast<int>((mercator.x + world) / cell),
                                      static_cast<int>((world - mercator.y) / cell), 1, 1, colour.data(), 1, 1,
                                      GDT_Byte, 4, nullptr, 4, 4, 1),
                  CE_None);
        // Widened to int so that the result compares with arrays of int literals.
        return std::array<int, 4>{colour[0], colour[1], colour[2], colour[3]};
    };
    EXPECT_EQ(colourAt({391500, 5819500}), (std::array{255, 0, 0, 255})) << "The field";
    EXPECT_GT(colourAt({391000, 5819000})[2], 192) << "The road";
    GDALClose(layer);
}

TEST_F(MapTileCache, RefusesAMapWhoseLayersDoNotOpen) {
    // Its tiles would all be empty: the layer is named, and nothing is written.
    fs::rename("data", "elsewhere");
    const ToolResult refused =
        Try("ManageTileCache", {".", "RECREATE_ALL_TILES", "cache", "town.kmap", "SYLVARONLINE_SCHEME", "", c_level15});
    // Roads is the first layer in the document, and its name must be in the log so that a user can
    // tell which source is missing.
    EXPECT_EQ(refused.ErrorId(), 1134) << refused.Log();
    EXPECT_THAT(refused.Log(), testing::HasSubstr("Roads"));
    EXPECT_FALSE(fs::exists("cache"));
}

TEST_F(MapTileCache, RefusesElevationTilesOfAMap) {
    EXPECT_EQ(Try("ManageTileCache",
                  {".", "RECREATE_ALL_TILES", "dem", "town.kmap", "SYLVARONLINE_ELEVATION_SCHEME", "", c_level15})
                  .ErrorId(),
              242);
}

}  // namespace
}  // namespace kessaline
