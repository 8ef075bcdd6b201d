#include <set>

#include "host/data/files/folder_revision.h"
#include "host/data/map/map_document.h"
#include "host/data/tilecache/tile_cache.h"
#include "platform/directories.h"
#include "support/gdal_peer.h"
#include "support/loopback_server.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// Scales of the online scheme's levels 14 and 15.
const String c_level14 = NumberText(InstalledTilingScheme("Sylvar_Online_Bing_Maps_Google_Maps.xml")->levels[14].scale);
const String c_level15 = NumberText(InstalledTilingScheme("Sylvar_Online_Bing_Maps_Google_Maps.xml")->levels[15].scale);

class ManageTileCache : public ToolTest {
protected:
    ManageTileCache() {
        // 3 km by 2 km of RGB in UTM 33N near Berlin, and a one-band model of heights.
        const auto colour = [](int band, int column, int row) { return 1.0 + (column * (band + 2) + row) % 250; };
        WriteWithGdal("image.tif", "GTiff", 300, 200, 3, GDT_Byte, {390000, 10, 0, 5820000, 0, -10}, 0.0, colour);
        WriteWithGdal("heights.tif", "GTiff", 300, 200, 1, GDT_Float32, {390000, 10, 0, 5820000, 0, -10}, -9999.0,
                      [](int, int column, int row) { return 30.0 + column * 0.25 - row * 0.125; });
    }

    /// The online scheme in exploded PNG tiles, written to png.xml.
    static TilingScheme WritePngScheme() {
        TilingScheme png = *InstalledTilingScheme("Sylvar_Online_Bing_Maps_Google_Maps.xml");
        png.storageFormat = c_storageExploded;
        png.tileFormat = "PNG";
        WriteTilingScheme(png, "png.xml");
        return png;
    }

    static std::vector<TileAddress> Tiles(const String& folder, int level) {
        return TileCache::Open(folder).TilesIn(level, {0, 1 << 30, 0, 1 << 30});
    }
};

TEST_F(ManageTileCache, MakesACompactCacheOfTheOnlineScheme) {
    const ToolResult made =
        Run("ManageTileCache", {".", "RECREATE_ALL_TILES", "cache", "image.tif", "SYLVARONLINE_SCHEME", "",
                                c_level14 + ";" + c_level15, "--max_cached_scale=" + c_level15});
    EXPECT_EQ(made.Output("out_cache_location"), fs::absolute("cache").string());
    const TilingScheme scheme = *ReadTilingScheme("cache/conf.xml");
    EXPECT_EQ(std::tuple(scheme.tileFormat, scheme.compressionQuality, scheme.storageFormat, scheme.levels.size()),
              std::tuple(String("MIXED"), std::optional(75), c_storageCompact, size_t(20)));
    EXPECT_FALSE(Tiles("cache", 14).empty());
    EXPECT_GT(Tiles("cache", 15).size(), Tiles("cache", 14).size());
    EXPECT_TRUE(Tiles("cache", 13).empty());
    EXPECT_EQ(ReadCacheExtents("cache/conf.cdi").size(), 1u);
    const std::vector<TilingProperty> properties = ReadCacheProperties("cache/conf.properties");
    ASSERT_EQ(properties.size(), 3u);
    EXPECT_EQ(properties[2], (TilingProperty{"CacheTileContentType", String("Map")}));

    // Deleting a level leaves the other, and building again only fills what is missing.
    Run("ManageTileCache", {"cache", "DELETE_TILES", "", "", "", "", c_level15});
    EXPECT_TRUE(Tiles("cache", 15).empty());
    EXPECT_FALSE(Tiles("cache", 14).empty());
    Run("ManageTileCache", {"cache", "RECREATE_EMPTY_TILES", "", "image.tif", "", "", c_level14 + ";" + c_level15,
                            "--max_cached_scale=" + c_level15});
    EXPECT_FALSE(Tiles("cache", 15).empty());
    // Each run that makes tiles adds the extent of its source to those recorded, the same one too.
    EXPECT_EQ(ReadCacheExtents("cache/conf.cdi").size(), 2u);
    EXPECT_EQ(ReadCacheExtents("cache/conf.cdi")[0], ReadCacheExtents("cache/conf.cdi")[1]);
    // A record of extents that no reader can read starts anew with the next, which it would otherwise hide too.
    const WKSEnvelope recorded = ReadCacheExtents("cache/conf.cdi")[0];
    ReplaceFile("cache/conf.cdi",
                R"(<Extents><Extent xmin="1" ymin="2" xmax="3e5" ymax="4"/><Extent xmin="-1.5e-3x="1"/>)"
                "</Extents>\n");
    ASSERT_TRUE(ReadCacheExtents("cache/conf.cdi").empty());
    Run("ManageTileCache",
        {"cache", "RECREATE_EMPTY_TILES", "", "image.tif", "", "", c_level14, "--max_cached_scale=" + c_level15});
    EXPECT_EQ(ReadCacheExtents("cache/conf.cdi"), std::vector{recorded});
}

TEST_F(ManageTileCache, AWorldInAnImportedSchemeWhoseResolutionsFallShortOfItTakesNoColumnMore) {
    // The web's scheme as a file writes it: 256 cells of level 0 at 156543.03392800014 m fall 1 cm short of the
    // world, and a raster of the world reaches past them.
    ReplaceFile("xyz.xml",
                "<CacheInfo><TileCacheInfo><SpatialReference><WKID>3857</WKID></SpatialReference><TileOrigin>"
                "<X>-20037508.342787</X><Y>20037508.342787</Y></TileOrigin><TileCols>256</TileCols><TileRows>256"
                "</TileRows><DPI>96</DPI><LODInfos><LODInfo><LevelID>0</LevelID><Scale>591657527.591555</Scale>"
                "<Resolution>156543.03392800014</Resolution></LODInfo><LODInfo><LevelID>1</LevelID>"
                "<Scale>295828763.7957775</Scale><Resolution>78271.51696400007</Resolution></LODInfo></LODInfos>"
                "</TileCacheInfo><TileImageInfo><CacheTileFormat>PNG</CacheTileFormat></TileImageInfo>"
                "<CacheStorageInfo><StorageFormat>1</StorageFormat><PacketSize>128</PacketSize></CacheStorageInfo>"
                "</CacheInfo>");
    WriteWithGdal(
        "world.tif", "GTiff", 640, 300, 3, GDT_Byte, {-180, 0.5625, 0, 84.375, 0, -0.5625}, std::nullopt,
        [](int band, int column, int) { return 1 + band + column % 200; }, 4326);
    Run("ManageTileCache", {".", "RECREATE_ALL_TILES", "c", "world.tif", "IMPORT_SCHEME", "xyz.xml",
                            "591657527.591555;295828763.7957775"});
    EXPECT_EQ(Tiles("c", 0).size(), 1U);
    EXPECT_EQ(Tiles("c", 1).size(), 4U);
    Run("CopyRaster", {"c", "c.tif"});
    EXPECT_EQ(ReadWithGdal("c.tif").columns, 512);
}

TEST_F(ManageTileCache, TheOnlineSchemeHasTheScalesOfWebMaps) {
    // The first level's scale as web maps give it, halved exactly; the two finer levels of "+" follow on.
    const TilingScheme online = *InstalledTilingScheme("Sylvar_Online_Bing_Maps_Google_Maps.xml");
    ASSERT_EQ(online.levels.size(), 20u);
    EXPECT_EQ(online.levels[0].scale, 591657527.591555);
    for (size_t level = 1; level < online.levels.size(); ++level)
        EXPECT_EQ(online.levels[level].scale * 2, online.levels[level - 1].scale) << level;
    EXPECT_NEAR(online.levels[19].scale / 564.248588, 2, 1e-8);

    // Scales as such lists give them, to millionths, are the levels'; one of no level is warned of with its
    // neighbours, and builds nothing.
    const ToolResult usual = Run("ManageTileCache", {".", "RECREATE_ALL_TILES", "usual", "image.tif",
                                                     "SYLVARONLINE_SCHEME", "", "36111.909643;50000"});
    EXPECT_FALSE(Tiles("usual", 14).empty());
    EXPECT_TRUE(usual.Warned(1524)) << usual.Log();
    EXPECT_THAT(usual.Log(), testing::HasSubstr("72223.819286"));
    EXPECT_THAT(usual.Log(), testing::HasSubstr("36111.909643"));
    const ToolResult none =
        Run("ManageTileCache", {".", "RECREATE_ALL_TILES", "none", "image.tif", "SYLVARONLINE_SCHEME", "", "50000",
                                "--min_cached_scale=100000", "--max_cached_scale=20000"});
    EXPECT_TRUE(none.Warned(1524)) << none.Log();
    EXPECT_THAT(none.Log(), testing::HasSubstr("No tile was made: none of the scales is the scale of a level"));
    for (int level = 0; level < 20; ++level)
        EXPECT_TRUE(Tiles("none", level).empty()) << level;

    // A cache folder that is not there is to be made first.
    const ToolResult nowhere =
        Try("ManageTileCache", {"nowhere/deeper", "RECREATE_ALL_TILES", "c", "image.tif", "", "", c_level14});
    EXPECT_EQ(nowhere.ErrorId(), 732);
    EXPECT_THAT(nowhere.ErrorText(), testing::HasSubstr("Make the folder nowhere/deeper first"));
}

TEST_F(ManageTileCache, MakesOnlyTheTilesThatTheAreaMeets) {
    // A small square in the image's east, in its own system, and one far away.
    MakeFeatures("area.shp", "",
                 {{"POLYGON ((392500 5818500, 392900 5818500, 392900 5818900, 392500 5818900, 392500 5818500))"}});
    MakeFeatures("away.shp", "", {{"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))"}});
    const ToolResult part =
        Run("ManageTileCache", {".", "RECREATE_ALL_TILES", "part", "image.tif", "SYLVARONLINE_SCHEME", "", c_level15,
                                "area.shp", "--max_cached_scale=" + c_level15});
    EXPECT_THAT(part.Log(), testing::HasSubstr("feature 0"));
    Run("ManageTileCache", {".", "RECREATE_ALL_TILES", "whole", "image.tif", "SYLVARONLINE_SCHEME", "", c_level15,
                            "--max_cached_scale=" + c_level15});
    const size_t tiles = Tiles("part", 15).size(), all = Tiles("whole", 15).size();
    EXPECT_GT(tiles, 0u);
    EXPECT_LT(tiles, all);
    // Deleting within the area takes its tiles alone; an area beyond the source makes no tile and is no error.
    Run("ManageTileCache", {"whole", "DELETE_TILES", "", "", "", "", c_level15, "area.shp"});
    EXPECT_EQ(Tiles("whole", 15).size(), all - tiles);
    const ToolResult away =
        Try("ManageTileCache", {".", "RECREATE_ALL_TILES", "away", "image.tif", "SYLVARONLINE_SCHEME", "", c_level15,
                                "away.shp", "--max_cached_scale=" + c_level15});
    EXPECT_TRUE(away.ok) << away.Log();
    EXPECT_EQ(std::ranges::count_if(away.messages, [](const GPMessage& m) { return m.id == 1549; }), 1);
    EXPECT_TRUE(away.Warned(1549)) << "said, once";
    // An area without features asks for the whole source.
    MakeFeatures("empty.shp", "", {{"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))"}});
    Run("DeleteFeatures", {"empty.shp"});
    Run("ManageTileCache", {".", "RECREATE_ALL_TILES", "all", "image.tif", "SYLVARONLINE_SCHEME", "", c_level15,
                            "empty.shp", "--max_cached_scale=" + c_level15});
    EXPECT_EQ(Tiles("all", 15).size(), all);
}

TEST_F(ManageTileCache, AreaFeaturesWithoutAShapeAreWarnedOf) {
    MakeFeatures("mixed.shp", "",
                 {{"POLYGON ((392500 5818500, 392900 5818500, 392900 5818900, 392500 5818900, 392500 5818500))"},
                  {"POLYGON EMPTY"}});
    MakeFeatures("shapeless.shp", "", {{"POLYGON EMPTY"}, {"POLYGON EMPTY"}});
    const StringArray part = {".",
                              "RECREATE_ALL_TILES",
                              "part",
                              "image.tif",
                              "SYLVARONLINE_SCHEME",
                              "",
                              c_level15,
                              "#",
                              "--max_cached_scale=" + c_level15};
    Run("ManageTileCache", part);
    StringArray mixed = part;
    mixed[2] = "mixed";
    mixed[7] = "mixed.shp";
    // Each feature is told of; the one without a shape is warned of, and the run goes on.
    const ToolResult some = Run("ManageTileCache", mixed);
    EXPECT_THAT(some.Log(), testing::HasSubstr("feature 0..."));
    EXPECT_THAT(some.Log(), testing::HasSubstr("feature 1..."));
    EXPECT_TRUE(some.Warned(1513)) << some.Log();
    MakeFeatures("area.shp", "",
                 {{"POLYGON ((392500 5818500, 392900 5818500, 392900 5818900, 392500 5818900, 392500 5818500))"}});
    StringArray square = part;
    square[2] = "square";
    square[7] = "area.shp";
    Run("ManageTileCache", square);
    EXPECT_EQ(Tiles("mixed", 15).size(), Tiles("square", 15).size());
    // An area none of whose features has a shape makes no tile, rather than the whole source's.
    StringArray none = part;
    none[2] = "shapeless";
    none[7] = "shapeless.shp";
    const ToolResult nothing = Run("ManageTileCache", none);
    EXPECT_TRUE(nothing.Warned(1513)) << nothing.Log();
    EXPECT_THAT(nothing.Log(), testing::HasSubstr("No tile was made: no feature of the area of interest has a shape"));
    EXPECT_TRUE(Tiles("shapeless", 15).empty());
}

TEST_F(ManageTileCache, ElevationTilesAreLerc) {
    Run("ManageTileCache",
        {".", "RECREATE_ALL_TILES", "dem", "heights.tif", "SYLVARONLINE_ELEVATION_SCHEME", "", c_level14});
    const TilingScheme scheme = *ReadTilingScheme("dem/conf.xml");
    EXPECT_EQ(std::tuple(scheme.tileFormat, scheme.lercError), std::tuple(String("LERC"), std::optional(0.1)));
    EXPECT_FALSE(Tiles("dem", 14).empty());
    const std::vector<TilingProperty> properties = ReadCacheProperties("dem/conf.properties");
    ASSERT_GE(properties.size(), 4u);
    EXPECT_EQ(properties[2], (TilingProperty{"CacheTileContentType", String("Elevation")}));
    EXPECT_EQ(properties[3], (TilingProperty{"PixelType", String("32_BIT_FLOAT")}));
    EXPECT_EQ(properties.size(), 5u) << "Statistics, and no histogram where the source has none";

    // A source with statistics and a histogram gives both.
    Run("CalculateStatistics", {"heights.tif"});
    Run("ManageTileCache",
        {".", "RECREATE_ALL_TILES", "dem2", "heights.tif", "SYLVARONLINE_ELEVATION_SCHEME", "", c_level14});
    const std::vector<TilingProperty> counted = ReadCacheProperties("dem2/conf.properties");
    ASSERT_EQ(counted.size(), 6u);
    EXPECT_EQ(counted[4].name, "Statistics");
    EXPECT_EQ(counted[5].name, "Histogram");
}

TEST_F(ManageTileCache, TilesOfBytesSayOnceThatTheyClampASourceOfWiderCells) {
    // Cells of 0 to 4086, most of which tiles of bytes can only show as 255.
    WriteWithGdal("counts.tif", "GTiff", 300, 200, 1, GDT_UInt16, {390000, 10, 0, 5820000, 0, -10}, std::nullopt,
                  [](int, int column, int row) { return column * 13.0 + row; });
    const auto clampWarnings = [](const ToolResult& result) {
        std::vector<String> texts;
        for (const GPMessage& message : result.messages) {
            if (message.type == MessageType::Warning &&
                message.text.find("LERC tiles to keep the values") != String::npos)
                texts.push_back(message.text);
        }
        return texts;
    };
    const String levels = c_level14 + ";" + c_level15;
    const ToolResult met =
        Run("ManageTileCache", {".", "RECREATE_ALL_TILES", "counts", "counts.tif", "SYLVARONLINE_SCHEME", "", levels,
                                "--max_cached_scale=" + c_level15});
    const std::vector<String> said = clampWarnings(met);
    ASSERT_EQ(said.size(), 1u) << met.Log();
    EXPECT_THAT(said[0], testing::StartsWith("counts.tif holds cells of 16_BIT_UNSIGNED, and those that the tiles met "
                                             "and changed lie from "));
    EXPECT_THAT(said[0], testing::HasSubstr("MIXED tiles of the cache hold whole values from 0 to 255"));
    EXPECT_THAT(said[0], testing::HasSubstr("stretch the raster to 0 to 255 first"));
    EXPECT_THAT(said[0], testing::ContainsRegex("[1-9][0-9]* cells of the tiles were clamped"));

    // With statistics, the source's own range; over two features of an area, still once.
    Run("CalculateStatistics", {"counts.tif"});
    MakeFeatures("halves.shp", "",
                 {{"POLYGON ((390000 5818000, 391500 5818000, 391500 5820000, 390000 5820000, 390000 5818000))"},
                  {"POLYGON ((391500 5818000, 393000 5818000, 393000 5820000, 391500 5820000, 391500 5818000))"}});
    const ToolResult known =
        Run("ManageTileCache", {".", "RECREATE_ALL_TILES", "known", "counts.tif", "SYLVARONLINE_SCHEME", "", levels,
                                "halves.shp", "--max_cached_scale=" + c_level15});
    EXPECT_THAT(known.Log(), testing::HasSubstr("feature 1"));
    ASSERT_EQ(clampWarnings(known).size(), 1u) << known.Log();
    EXPECT_THAT(clampWarnings(known)[0],
                testing::StartsWith("counts.tif holds cells of 16_BIT_UNSIGNED from 0 to 4086, as its statistics say"));

    // Bytes fit, reals within their range are only rounded, and elevation tiles keep the values.
    for (const char* within : {"image.tif", "heights.tif"}) {
        const ToolResult fits =
            Run("ManageTileCache", {".", "RECREATE_ALL_TILES", String("of_") + within, within, "SYLVARONLINE_SCHEME",
                                    "", levels, "--max_cached_scale=" + c_level15});
        EXPECT_TRUE(fits.ok && clampWarnings(fits).empty()) << within << fits.Log();
    }
    EXPECT_TRUE(clampWarnings(Run("ManageTileCache", {".", "RECREATE_ALL_TILES", "dem", "counts.tif",
                                                      "SYLVARONLINE_ELEVATION_SCHEME", "", c_level14}))
                    .empty());
}

TEST_F(ManageTileCache, TheTopValueOfSixteenBitCellsShowsAtEveryLevel) {
    // 16-bit cells of 65535 over the western half, beside cells of 100, without a NoData and with one of 0 (the
    // northern rows); the same with 65534, which tiles of bytes show alike, but for rounding. Levels 11 and 12 of a
    // raster's cache are made from coarser copies of the source, 15 from the source itself; a map's tiles, as a map
    // tile package's, are drawn from the source at every level.
    const TilingScheme png = WritePngScheme();
    const String levels = NumberText(png.levels[11].scale) + ";" + NumberText(png.levels[12].scale) + ";" + c_level15;
    // The cells of each level's tiles, band by band in the order of the tiles.
    const auto cellsOf = [](const String& folder, int level) {
        std::vector<double> cells;
        const TileCache cache = TileCache::Open(folder);
        for (const TileAddress& tile : cache.TilesIn(level, {0, 1 << 30, 0, 1 << 30})) {
            for (const std::vector<double>& band : ReadWithGdal(ExplodedTilePath(cache, tile, "png").string()).cells)
                cells.insert(cells.end(), band.begin(), band.end());
        }
        return cells;
    };
    for (const std::optional<double> noData : {std::optional<double>(), std::optional(0.0)}) {
        SCOPED_TRACE(noData ? "NoData 0" : "no NoData");
        for (const double top : {65535.0, 65534.0}) {
            WriteWithGdal(Format("top{}.tif", top), "GTiff", 300, 200, 1, GDT_UInt16, {390000, 10, 0, 5820000, 0, -10},
                          noData, [&](int, int column, int row) {
                              return row < 20 ? 0.0 : column < 150 ? top : 100.0;
                          });
            MapDocument map{.maps = {{.name = "Layers",
                                      .reference = SpatialReference::FromEpsg(32633),
                                      .layers = {{.name = "Top", .source = Format("top{}.tif", top)}}}}};
            map.description = {"Top", "top", "the test"};
            map.Write(Format("top{}.kmap", top));
            for (const char* kind : {"tif", "kmap"}) {
                Run("ManageTileCache",
                    {".", "RECREATE_ALL_TILES", Format("{}{}", kind, top), Format("top{}.{}", top, kind),
                     "IMPORT_SCHEME", "png.xml", levels, "--max_cached_scale=" + c_level15,
                     "--min_cached_scale=" + NumberText(png.levels[11].scale)});
            }
        }
        for (const auto& [top, below] : {std::pair{"tif65535", "tif65534"}, {"kmap65535/Layers", "kmap65534/Layers"}}) {
            for (const int level : {11, 12, 15}) {
                SCOPED_TRACE(Format("{} level {}", top, level));
                const std::vector<double> cells = cellsOf(top, level), other = cellsOf(below, level);
                ASSERT_FALSE(cells.empty());
                ASSERT_EQ(cells.size(), other.size());
                // Where a tile's cell lies between the top and 0, the two may round apart.
                size_t differ = 0;
                for (size_t i = 0; i < cells.size(); ++i)
                    differ += std::abs(cells[i] - other[i]) > 1 ? 1 : 0;
                EXPECT_EQ(differ, 0u);
            }
        }
        for (const char* made : {"tif65535", "tif65534", "kmap65535", "kmap65534"})
            fs::remove_all(made);
    }
}

TEST_F(ManageTileCache, CellsThatAnAlphaBandOrAMaskHidesStayTransparentAndAddNothingToTheirNeighbours) {
    // The western half of each is black and hidden, by an alpha band or by a mask within the file; the eastern half
    // shows 200, 100 and 50. Levels 11 and 12 come from coarser copies of the source, 15 from the source itself, and
    // each is resampled across the edge.
    const TilingScheme png = WritePngScheme();
    const String levels = NumberText(png.levels[11].scale) + ";" + NumberText(png.levels[12].scale) + ";" + c_level15;
    const auto colour = [](int band, int column) {
        return column < 150 ? 0 : 200 - 100 * (band > 0) - 50 * (band > 1);
    };
    // Columns 150 to 159 of the alpha are half opaque; a copy lies on the cells of level 15 in the scheme's system.
    const auto withAlpha = [&](int band, int column, int) {
        return band == 3 ? (column < 150 ? 0 : column < 160 ? 128 : 255) : colour(band, column);
    };
    WriteWithGdal("alpha.tif", "GTiff", 300, 200, 4, GDT_Byte, {390000, 10, 0, 5820000, 0, -10}, std::nullopt,
                  withAlpha, 32633, {"ALPHA=YES"});
    const double cell = png.levels[15].resolution;
    const WKSPoint origin = TileOrigin(png);
    WriteWithGdal("web.tif", "GTiff", 300, 200, 4, GDT_Byte,
                  {origin.x + 17600 * 256 * cell, cell, 0, origin.y - 10750 * 256 * cell, 0, -cell}, std::nullopt,
                  withAlpha, 3857, {"ALPHA=YES"});
    WriteWithGdal("masked.tif", "GTiff", 300, 200, 3, GDT_Byte, {390000, 10, 0, 5820000, 0, -10}, std::nullopt,
                  [&](int band, int column, int) { return colour(band, column); });
    MaskLeftColumnsWithGdal("masked.tif", 150);
    // A map of the web grid's copy, whose tiles are drawn.
    MapDocument map{.maps = {{.name = "Layers",
                              .reference = SpatialReference::FromEpsg(3857),
                              .layers = {{.name = "Web", .source = "web.tif"}}}}};
    map.description = {"Web", "web", "the test"};
    map.Write("web_map.kmap");
    for (const char* source : {"alpha.tif", "web.tif", "masked.tif", "web_map.kmap"}) {
        const String name = String(source).substr(0, String(source).find('.'));
        Run("ManageTileCache",
            {".", "RECREATE_ALL_TILES", name, source, "IMPORT_SCHEME", "png.xml", levels,
             "--max_cached_scale=" + c_level15, "--min_cached_scale=" + NumberText(png.levels[11].scale)});
        const String cache = String(source).ends_with(".kmap") ? name + "/Layers" : name;
        // And as an export into another cache carries them.
        Run("ExportTileCache", {cache, ".", name + "_copy", "TILE_CACHE", "EXPLODED"});
        for (const String& folder : {cache, name + "_copy"}) {
            for (const int level : {11, 12, 15}) {
                SCOPED_TRACE(Format("{} level {}", folder, level));
                const TileCache tiles = TileCache::Open(folder);
                int64_t transparent = 0, shown = 0, mixed = 0, half = 0;
                std::set<double> alphas;
                for (const TileAddress& tile : tiles.TilesIn(level, {0, 1 << 30, 0, 1 << 30})) {
                    const PeerRaster read = ReadWithGdal(ExplodedTilePath(tiles, tile, "png").string());
                    // A tile without a transparent cell has no alpha band.
                    ASSERT_GE(read.bands, 3);
                    for (size_t i = 0; i < read.cells[0].size(); ++i) {
                        if (read.bands == 4 && read.cells[3][i] == 0) {
                            ++transparent;
                            continue;
                        }
                        ++shown;
                        half += read.bands == 4 && read.cells[3][i] < 255;
                        if (read.bands == 4)
                            alphas.insert(read.cells[3][i]);
                        mixed += std::abs(read.cells[0][i] - 200) > 1 || std::abs(read.cells[1][i] - 100) > 1 ||
                                 std::abs(read.cells[2][i] - 50) > 1;
                    }
                }
                EXPECT_GT(shown, 0);
                EXPECT_GT(transparent, shown / 4) << "the hidden half shows";
                EXPECT_EQ(mixed, 0) << "of " << shown << " shown cells, the black of hidden ones is mixed into some";
                // Half opaque cells stay so at every level, and those at the edge of the hidden half are less so.
                EXPECT_EQ(half > 0, name != "masked") << "half opaque cells";
                if (name == "web") {
                    // On level 15's cells, where columns 150 to 159 are 128: the level's cells of 16 of them from
                    // column 144 average 10 of 128 and 6 transparent; of 8, those from column 152 are all 128.
                    const std::set<double> between = level == 11   ? std::set<double>{80, 255}
                                                     : level == 12 ? std::set<double>{32, 128, 255}
                                                                   : std::set<double>{128, 255};
                    EXPECT_EQ(alphas, between);
                }
            }
        }
    }
}

TEST_F(ManageTileCache, TilesCompressedWithLossSayOnceWhatTheyChangeOfCellsThatAreNoPicture) {
    TilingScheme jpeg = *InstalledTilingScheme("Sylvar_Online_Bing_Maps_Google_Maps.xml");
    jpeg.tileFormat = "JPEG";
    jpeg.compressionQuality = 60;
    WriteTilingScheme(jpeg, "jpeg.xml");
    TilingScheme png = jpeg;
    png.tileFormat = "PNG";
    WriteTilingScheme(png, "png.xml");
    WriteWithGdal("counts.tif", "GTiff", 300, 200, 1, GDT_UInt16, {390000, 10, 0, 5820000, 0, -10}, std::nullopt,
                  [](int, int column, int row) { return column + row; });
    WriteWithGdal("picture.tif", "GTiff", 300, 200, 3, GDT_Byte, {390000, 10, 0, 5820000, 0, -10}, std::nullopt,
                  [](int band, int column, int) { return (column * (band + 1)) % 256; });
    const struct {
        const char* source;
        const char* scheme;
        std::vector<const char*> told;
    } cases[] = {
        // The online scheme's tiles are MIXED, of quality 75.
        {"counts.tif",
         "",
         {"counts.tif holds cells of 16_BIT_UNSIGNED, which are values rather than a picture, and the "
          "MIXED tiles of the cache are JPEG, compressed with loss at quality 75, wherever a tile has "
          "no cell without data"}},
        {"image.tif",
         "jpeg.xml",
         {"image.tif holds cells of 8_BIT_UNSIGNED with NoData 0",
          "at quality 60: their cells "
          "differ from the source's, and its cells without data show as black"}},
        {"heights.tif",
         "jpeg.xml",
         {"heights.tif holds cells of 32_BIT_FLOAT with NoData -9999",
          "Make the cache with "
          "PNG tiles to keep cells of 8 bits as they are, or with LERC tiles"}},
        {"picture.tif", "jpeg.xml", {}},
        {"counts.tif", "png.xml", {}},
        {"heights.tif", "SYLVARONLINE_ELEVATION_SCHEME", {}},
    };
    int made = 0;
    for (const auto& [source, scheme, told] : cases) {
        SCOPED_TRACE(Format("{} {}", source, scheme));
        const String keyword = !*scheme                           ? "SYLVARONLINE_SCHEME"
                               : String(scheme).ends_with(".xml") ? "IMPORT_SCHEME"
                                                                  : scheme;
        const ToolResult result =
            Run("ManageTileCache", {".", "RECREATE_ALL_TILES", Format("cache{}", ++made), source, keyword,
                                    String(scheme).ends_with(".xml") ? scheme : "", c_level14});
        std::vector<String> lossy;
        for (const GPMessage& message : result.messages) {
            if (message.type == MessageType::Warning && message.text.find("compressed with loss") != String::npos)
                lossy.push_back(message.text);
        }
        ASSERT_EQ(lossy.size(), told.empty() ? 0u : 1u) << result.Log();
        for (const char* part : told)
            EXPECT_THAT(lossy[0], testing::HasSubstr(part));
    }
}

TEST_F(ManageTileCache, RefusesWhatItCannotDo) {
    struct Case {
        const char* name;
        StringArray values;
        int error;
    } cases[] = {
        {"a name that climbs", {".", "RECREATE_ALL_TILES", "../x", "image.tif", "", "", c_level14}, 354},
        {"deleting where there is no cache", {".", "DELETE_TILES", "new", "", "", "", c_level14}, 1479},
        {"a maximum cached scale above the minimum",
         {".", "RECREATE_ALL_TILES", "c", "image.tif", "", "", c_level14, "--min_cached_scale=1000",
          "--max_cached_scale=100000"},
         1519},
        {"a raster that is no cache", {"image.tif", "RECREATE_ALL_TILES", "", "image.tif", "", "", c_level14}, 1053},
        {"elevation of three bands",
         {".", "RECREATE_ALL_TILES", "c", "image.tif", "SYLVARONLINE_ELEVATION_SCHEME", "", c_level14},
         242},
        {"a scheme that cannot be read",
         {".", "RECREATE_ALL_TILES", "c", "image.tif", "IMPORT_SCHEME", "scheme.xml", c_level14},
         713},
        {"no data source", {".", "RECREATE_ALL_TILES", "c", "", "", "", c_level14}, 735},
        // A scale or a cached scale that is no number is the user's mistake, never replaced by the proposed ones.
        {"a scale that is a word", {".", "RECREATE_ALL_TILES", "c", "image.tif", "", "", c_level14 + ";abc"}, 840},
        {"a minimum cached scale that is a word",
         {".", "RECREATE_ALL_TILES", "c", "image.tif", "", "", "", "--min_cached_scale=abc"},
         840},
    };
    ReplaceFile("scheme.xml", "<CacheInfo>");
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const ToolResult result = Try("ManageTileCache", test.values);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.ErrorId(), test.error) << result.Log();
    }
    EXPECT_FALSE(fs::exists("c"));
    EXPECT_FALSE(fs::exists("new"));
}

TEST_F(ManageTileCache, TakesASourceWhoseSystemCarriesItsShiftToWebMercator) {
    // Heights on a datum without a name, which the TOWGS84 clause of the GeoTIFF's system ties to WGS 84.
    WriteWithGdal("grs80.tif", "GTiff", 111, 111, 1, GDT_Float32, {288776, 90, 0, 9120760, 0, -90}, std::nullopt,
                  [](int, int column, int row) { return column + row; });
    {
        GDALDatasetUniquePtr dataset(GDALDataset::Open("grs80.tif", GDAL_OF_RASTER | GDAL_OF_UPDATE));
        OGRSpatialReference carried;
        carried.importFromProj4("+proj=utm +zone=25 +south +ellps=GRS80 +towgs84=0,0,0,0,0,0,0 +units=m +no_defs");
        dataset->SetSpatialRef(&carried);
    }
    const ToolResult made = Run("ManageTileCache", {".", "RECREATE_ALL_TILES", "cache", "grs80.tif"});
    size_t tiles = 0;
    for (int level = 0; level < 20; ++level)
        tiles += Tiles("cache", level).size();
    EXPECT_GT(tiles, 0u) << made.Log();
}

TEST_F(ManageTileCache, ShowsASourceOnAnotherDatumWhereProjectWouldTakeIt) {
    // Cells of North Carolina on NAD27: the cache records them where GDAL's warper lays them in Web Mercator, 20 m
    // from where they lie without the datum's shift, and says which transformation it applied.
    WriteWithGdal(
        "nad27.tif", "GTiff", 50, 50, 1, GDT_Byte, {-79.5, 0.002, 0, 36, 0, -0.002}, std::nullopt,
        [](int, int column, int row) { return 1 + (column + row) % 250; }, 4267);
    const ToolResult made = Run("ManageTileCache", {".", "RECREATE_ALL_TILES", "cache", "nad27.tif"});
    EXPECT_THAT(made.Log(), testing::HasSubstr("Geographic transformation: NAD27 to WGS 84 (4)"));
    WarpWithGdal("nad27.tif", "gdal.tif", {"-t_srs", "EPSG:3857"});
    const PeerRaster gdal = ReadWithGdal("gdal.tif");
    const std::vector<WKSEnvelope> extents = ReadCacheExtents("cache/conf.cdi");
    ASSERT_EQ(extents.size(), 1u);
    EXPECT_NEAR(extents[0].xMin, gdal.transform[0], 1);
    EXPECT_NEAR(extents[0].yMax, gdal.transform[3], 1);
}

TEST_F(ManageTileCache, TakesTheFirstTileMatrixSetOfAWmtsService) {
    ReplaceFile("wmts.xml", R"(<?xml version="1.0"?>
<Capabilities xmlns="http://www.opengis.net/wmts/1.0" xmlns:ows="http://www.opengis.net/ows/1.1">
  <Contents>
    <Layer><ows:Identifier>streets</ows:Identifier><TileMatrixSetLink><TileMatrixSet>web</TileMatrixSet></TileMatrixSetLink></Layer>
    <TileMatrixSet>
      <ows:Identifier>web</ows:Identifier>
      <ows:SupportedCRS>urn:ogc:def:crs:EPSG::3857</ows:SupportedCRS>
      <TileMatrix><ows:Identifier>0</ows:Identifier><ScaleDenominator>559082264.0287178</ScaleDenominator>
        <TopLeftCorner>-20037508.3427892 20037508.3427892</TopLeftCorner><TileWidth>256</TileWidth><TileHeight>256</TileHeight>
        <MatrixWidth>1</MatrixWidth><MatrixHeight>1</MatrixHeight></TileMatrix>
      <TileMatrix><ows:Identifier>1</ows:Identifier><ScaleDenominator>279541132.0143589</ScaleDenominator>
        <TopLeftCorner>-20037508.3427892 20037508.3427892</TopLeftCorner><TileWidth>256</TileWidth><TileHeight>256</TileHeight>
        <MatrixWidth>2</MatrixWidth><MatrixHeight>2</MatrixHeight></TileMatrix>
    </TileMatrixSet>
    <TileMatrixSet><ows:Identifier>other</ows:Identifier><ows:SupportedCRS>EPSG:4326</ows:SupportedCRS></TileMatrixSet>
  </Contents>
</Capabilities>
)");
    const std::optional<TilingScheme> scheme = ReadWmtsTilingScheme("wmts.xml");
    ASSERT_TRUE(scheme);
    EXPECT_EQ(std::tuple(scheme->wkid, scheme->levels.size(), scheme->tileColumns), std::tuple(3857, size_t(2), 256));
    EXPECT_NEAR(scheme->levels[0].resolution, 156543.03392804097, 1e-6) << "WMTS pixels are 0.28 mm";
    EXPECT_NEAR(scheme->origin->y, 20037508.3427892, 1e-6);
    // A cache takes the service's grid as its scheme.
    Run("ManageTileCache",
        {".", "RECREATE_ALL_TILES", "cache", "image.tif", "IMPORT_SCHEME", "wmts.xml",
         NumberText(scheme->levels[1].scale), "--min_cached_scale=" + NumberText(scheme->levels[0].scale)});
    EXPECT_EQ(ReadTilingScheme("cache/conf.xml")->levels, scheme->levels);
    ReplaceFile("empty.xml", "<Capabilities><Contents/></Capabilities>");
    EXPECT_FALSE(ReadWmtsTilingScheme("empty.xml"));
    // A system code or a tile size beyond what an int holds is refused, as the fuzzer found.
    for (const auto& [from, to] : {std::pair{"EPSG::3857", "EPSG::9223372036854775807"},
                                   {"<TileWidth>256</TileWidth>", "<TileWidth>2.5628e11</TileWidth>"}}) {
        String text = ReadFile("wmts.xml");
        text.replace(text.find(from), strlen(from), to);
        EXPECT_FALSE(ParseWmtsTilingScheme(text)) << to;
    }

    // The service's own address gives the same, by a GetCapabilities request that it answers.
    StringArray requests;
    const LoopbackServer service([&](const LoopbackServer::Request& request) -> LoopbackServer::Reply {
        requests.push_back(request.path);
        if (request.path.find("REQUEST=GetCapabilities") == String::npos)
            return {.status = 404, .body = "not here"};
        return {.body = ReadFile("wmts.xml"), .contentType = "application/xml"};
    });
    Run("ManageTileCache",
        {".", "RECREATE_ALL_TILES", "served", "image.tif", "IMPORT_SCHEME", service.Address("wmts"),
         NumberText(scheme->levels[1].scale), "--min_cached_scale=" + NumberText(scheme->levels[0].scale)});
    EXPECT_EQ(ReadTilingScheme("served/conf.xml")->levels, scheme->levels);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front(), "/wmts?SERVICE=WMTS&REQUEST=GetCapabilities");
    // An address that answers with an error page, or with no capabilities, is no scheme; nothing is made.
    for (const String& address : {service.Address("wmts?REQUEST=GetTile"), service.Address("missing.xml")}) {
        const ToolResult refused =
            Try("ManageTileCache", {".", "RECREATE_ALL_TILES", "refused", "image.tif", "IMPORT_SCHEME", address,
                                    NumberText(scheme->levels[1].scale)});
        EXPECT_EQ(refused.ErrorId(), 713) << address << refused.Log();
    }
    EXPECT_FALSE(fs::exists("refused"));
}

TEST_F(ManageTileCache, ACancelEndsTheFetchOfAWmtsServicesSchemeAtOnce) {
    setenv("KESSALINE_SERVER_TIMEOUT", "30", 1);
    const LoopbackServer silent([](const LoopbackServer::Request&) { return LoopbackServer::Reply{.stallAfter = 0}; });
    CancelSoon stopping;
    const auto start = std::chrono::steady_clock::now();
    const ToolResult cancelled =
        Try("ManageTileCache",
            {".", "RECREATE_ALL_TILES", "cancelled", "image.tif", "IMPORT_SCHEME", silent.Address("wmts"), c_level14},
            &stopping);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(cancelled.status, E_ABORT) << cancelled.Log();
    EXPECT_EQ(cancelled.ErrorText(), Error::Cancelled().GetMessage().text);
    EXPECT_FALSE(fs::exists("cancelled"));
    unsetenv("KESSALINE_SERVER_TIMEOUT");
}

TEST_F(ManageTileCache, AStoppedRunLeavesTheCacheAsItWasAndASecondWriterIsRefused) {
    const StringArray make = {".",
                              "RECREATE_ALL_TILES",
                              "cache",
                              "image.tif",
                              "SYLVARONLINE_SCHEME",
                              "",
                              c_level14 + ";" + c_level15,
                              "--max_cached_scale=" + c_level15};
    // Stopped at any point, a new cache does not appear at all.
    StopAtEachStage("ManageTileCache", make, [] { ASSERT_FALSE(fs::exists("cache")); });
    environment.overwriteOutputs = true;
    const auto files = [] {
        std::map<String, uintmax_t> sizes;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator("cache"))
            sizes[entry.path().string()] = entry.is_regular_file() ? entry.file_size() : 0;
        return sizes;
    };
    const auto before = files();
    // Stopped at any point, a cache made anew stays as it was.
    StopAtEachStage("ManageTileCache",
                    {".", "RECREATE_ALL_TILES", "cache", "heights.tif", "SYLVARONLINE_SCHEME", "", c_level15,
                     "--max_cached_scale=" + c_level15},
                    [&] { ASSERT_EQ(files(), before); });
    Run("ManageTileCache", make);
    const auto remade = files();
    {
        // Another writer of the cache is at work.
        const FolderRevision other("cache", "conf.xml", "cache");
        const ToolResult refused = Try("ManageTileCache", make);
        EXPECT_EQ(refused.ErrorId(), 464) << refused.Log();
    }
    EXPECT_EQ(files(), remade);
    EXPECT_FALSE(Tiles("cache", 15).empty());
    // One that went first with a new cache keeps it: the second's is not put over it.
    FolderRevision late("fresh", "conf.xml", "fresh");
    Run("ManageTileCache", {".", "RECREATE_ALL_TILES", "fresh", "image.tif", "SYLVARONLINE_SCHEME", "", c_level14,
                            "--max_cached_scale=" + c_level14});
    EXPECT_THROW(late.Publish(), Error);
    EXPECT_FALSE(Tiles("fresh", 14).empty());
}

}  // namespace
}  // namespace kessaline
