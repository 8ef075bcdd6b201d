#include "host/data/map/map_document.h"
#include "host/data/tilecache/tile_cache.h"
#include "platform/directories.h"
#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

class GenerateTileCacheTilingScheme : public ToolTest {
protected:
    GenerateTileCacheTilingScheme() {
        // Cells of 10 m, a scale of 1:37,795 at 96 dots per inch.
        WriteWithGdal("image.tif", "GTiff", 300, 200, 3, GDT_Byte, {390000, 10, 0, 5820000, 0, -10}, 0.0,
                      [](int band, int column, int row) { return 1.0 + (column * (band + 2) + row) % 250; });
        WriteWithGdal("heights.tif", "GTiff", 300, 200, 1, GDT_Float32, {390000, 10, 0, 5820000, 0, -10}, -9999.0,
                      [](int, int column, int row) { return 30.0 + column * 0.25 - row * 0.125; });
    }

    static std::vector<double> Scales(const TilingScheme& scheme) {
        std::vector<double> scales;
        for (const TilingLevel& level : scheme.levels)
            scales.push_back(level.scale);
        return scales;
    }
};

TEST_F(GenerateTileCacheTilingScheme, SuggestsLevelsOnTheLadderBelowTheRastersScale) {
    const ToolResult made = Run("GenerateTileCacheTilingScheme", {"image.tif", "scheme", "NEW", "5"});
    EXPECT_EQ(made.Output("out_tiling_scheme"), "scheme.xml");
    const TilingScheme scheme = *ReadTilingScheme("scheme.xml");
    // The first step of the ladder above 37,795 is 64,000; levels start four steps above the one below it.
    EXPECT_EQ(Scales(scheme), (std::vector<double>{500000, 250000, 125000, 62500, 31250}));
    EXPECT_EQ(scheme.wkid, 32633);
    EXPECT_DOUBLE_EQ(scheme.levels[0].resolution, 500000 * 0.0254 / 96);
    EXPECT_EQ(std::tuple(scheme.tileFormat, scheme.compressionQuality, scheme.storageFormat),
              std::tuple(String("MIXED"), std::optional(75), c_storageCompact));
    // A scheme lays out the tiles of a GeoPackage too, from an origin near the data.
    Run("GenerateTileCacheTilingScheme", {"image.tif", "near.xml", "NEW", "5", "--tile_origin=300000 6000000"});
    Run("RasterToGeoPackage", {"image.tif", "tiles.gpkg", "image", "FROM_FILE", "near.xml"});
    const PeerRaster tiles = ReadWithGdal("tiles.gpkg");
    EXPECT_EQ(tiles.driver, "GPKG");
    // The raster lies 180 km below the origin, beyond the five tiles that the first level has by its scale.
    EXPECT_GT(*std::ranges::max_element(tiles.cells[0]), 0);
}

TEST_F(GenerateTileCacheTilingScheme, WritesTheGivenLevelsAndSettings) {
    Run("GenerateTileCacheTilingScheme", {"heights.tif", "sizes.xml", "NEW", "3", "", "4 ; 16 ; 0 ; 8", "CELL_SIZE",
                                          "100 200", "96", "512 x 512", "LERC", "", "EXPLODED", "0.5"});
    const TilingScheme scheme = *ReadTilingScheme("sizes.xml");
    ASSERT_EQ(scheme.levels.size(), 3u);
    EXPECT_EQ(scheme.levels[0].resolution, 16);
    EXPECT_EQ(scheme.levels[2].resolution, 4);
    EXPECT_DOUBLE_EQ(scheme.levels[2].scale, 4 / (0.0254 / 96));
    EXPECT_EQ(scheme.origin, (WKSPoint{100, 200}));
    EXPECT_EQ(std::tuple(scheme.tileColumns, scheme.tileFormat, scheme.lercError, scheme.compressionQuality,
                         scheme.storageFormat),
              std::tuple(512, String("LERC"), std::optional(0.5), std::optional<int>(), c_storageExploded));

    // A predefined scheme gives its levels; the raster's system must be its own.
    const ToolResult predefined =
        Try("GenerateTileCacheTilingScheme", {"heights.tif", "again.xml", "PREDEFINED", "", "sizes.xml"});
    EXPECT_TRUE(predefined.ok) << predefined.Log();
    EXPECT_EQ(Scales(*ReadTilingScheme("again.xml")), Scales(scheme));
    // The levels of the web-mercator scheme that comes with the system, whose resolutions count another inch than
    // 0.0254 m, keep its resolutions, and so its grid of tiles.
    WriteWithGdal(
        "mercator.tif", "GTiff", 10, 10, 1, GDT_Byte, {0, 1000, 0, 0, 0, -1000}, std::nullopt,
        [](int, int, int) { return 1.0; }, 3857);
    const TilingScheme online = *InstalledTilingScheme("Sylvar_Online_Bing_Maps_Google_Maps.xml");
    WriteTilingScheme(online, "online.xml");
    Run("GenerateTileCacheTilingScheme", {"mercator.tif", "taken.xml", "PREDEFINED", "", "online.xml"});
    const TilingScheme taken = *ReadTilingScheme("taken.xml");
    ASSERT_EQ(taken.levels.size(), online.levels.size());
    for (size_t level = 0; level < online.levels.size(); ++level)
        EXPECT_NEAR(taken.levels[level].resolution, online.levels[level].resolution,
                    1e-9 * online.levels[level].resolution)
            << "level " << level;
    WriteTilingScheme(*InstalledTilingScheme("NSGProfile.xml"), "geographic.xml");
    EXPECT_EQ(
        Try("GenerateTileCacheTilingScheme", {"image.tif", "x.xml", "PREDEFINED", "", "geographic.xml"}).ErrorId(),
        1480);
}

TEST_F(GenerateTileCacheTilingScheme, SuggestsLevelsForAMap) {
    // A field of 2 km in UTM 33N shows whole in one tile of 256 cells at about 1:29,500.
    MakeFeatures("town.gpkg/fields", "",
                 {{"POLYGON ((390000 5818000, 392000 5818000, 392000 5820000, 390000 5820000, 390000 5818000))"}});
    MapDocument document;
    document.maps.push_back({.name = "Town",
                             .reference = SpatialReference::FromEpsg(32633),
                             .layers = {{.name = "Fields", .source = "town.gpkg/fields"}}});
    document.Write("town.kmap");
    Run("GenerateTileCacheTilingScheme", {"town.kmap", "map.xml", "NEW", "3"});
    const TilingScheme scheme = *ReadTilingScheme("map.xml");
    EXPECT_EQ(Scales(scheme), (std::vector<double>{32000, 16000, 8000}));
    EXPECT_EQ(std::tuple(scheme.wkid, scheme.tileFormat), std::tuple(32633, String("PNG")));
    EXPECT_EQ(
        Try("GenerateTileCacheTilingScheme", {"town.kmap", "lerc.xml", "NEW", "3", "", "", "", "", "", "", "LERC"})
            .ErrorId(),
        241);
}

TEST_F(GenerateTileCacheTilingScheme, RefusesWhatItCannotWrite) {
    EXPECT_EQ(Try("GenerateTileCacheTilingScheme", {"image.tif", "a.xml", "NEW", "0"}).ErrorId(), 693);
    EXPECT_EQ(
        Try("GenerateTileCacheTilingScheme", {"image.tif", "a.xml", "NEW", "3", "", "", "", "", "", "", "JPEG", "101"})
            .ErrorId(),
        697);
    EXPECT_EQ(Try("GenerateTileCacheTilingScheme", {"image.tif", "a.xml", "NEW", "3", "", "", "", "", "", "", "LERC"})
                  .ErrorId(),
              241);
    EXPECT_EQ(Try("GenerateTileCacheTilingScheme", {"image.tif", "a.xml", "PREDEFINED"}).ErrorId(), 735);
    // Scales that are no numbers are the user's mistake, not replaced by suggested ones.
    EXPECT_EQ(Try("GenerateTileCacheTilingScheme", {"image.tif", "a.xml", "NEW", "3", "", "abc"}).ErrorId(), 840);
    EXPECT_TRUE(Try("GenerateTileCacheTilingScheme", {"image.tif", "b.xml", "NEW", "2", "", "4000;2500"}).Warned(1858));
    EXPECT_FALSE(std::filesystem::exists("a.xml"));
}

}  // namespace
}  // namespace kessaline
