#include "host/data/package/package.h"
#include "host/data/tilecache/tile_cache.h"
#include "platform/directories.h"
#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

const TilingScheme c_online = *InstalledTilingScheme("Sylvar_Online_Bing_Maps_Google_Maps.xml");
const String c_level14 = NumberText(c_online.levels[14].scale);
const String c_level15 = NumberText(c_online.levels[15].scale);

class TileCacheCopies : public ToolTest {
protected:
    TileCacheCopies() {
        WriteWithGdal(
            "image.tif", "GTiff", 300, 200, 3, GDT_Byte, {390000, 10, 0, 5820000, 0, -10}, 0.0,
            [](int band, int column, int row) { return column < 30 ? 0.0 : 1.0 + (column * (band + 2) + row) % 250; });
        Run("ManageTileCache", {".", "RECREATE_ALL_TILES", "cache", "image.tif", "SYLVARONLINE_SCHEME", "",
                                c_level14 + ";" + c_level15, "--max_cached_scale=" + c_level15});
    }

    /// An exploded elevation cache of level 14 of a sloping plane, with tiles of LERC.
    void MakeElevationCache(const String& folder) {
        WriteWithGdal("heights.tif", "GTiff", 300, 200, 1, GDT_Float32, {390000, 10, 0, 5820000, 0, -10}, -9999.0,
                      [](int, int column, int row) { return 30.0 + column * 0.25 - row * 0.125; });
        Run("ManageTileCache",
            {".", "RECREATE_ALL_TILES", "dem", "heights.tif", "SYLVARONLINE_ELEVATION_SCHEME", "", c_level14});
        Run("ExportTileCache", {"dem", ".", folder, "TILE_CACHE", "EXPLODED"});
    }

    static std::vector<TileAddress> Tiles(const String& folder, int level) {
        return TileCache::Open(folder).TilesIn(level, {0, 1 << 30, 0, 1 << 30});
    }
};

TEST_F(TileCacheCopies, ExportsAnExplodedCacheWithTheSameTiles) {
    const ToolResult exported = Run("ExportTileCache", {"cache", ".", "xyz", "TILE_CACHE", "EXPLODED"});
    EXPECT_EQ(exported.Output("out_cache"), fs::absolute("xyz").string());
    const TileCache source = TileCache::Open("cache"), target = TileCache::Open("xyz");
    EXPECT_TRUE(target.Scheme().IsExploded());
    for (const int level : {14, 15}) {
        const std::vector<TileAddress> tiles = Tiles("cache", level);
        ASSERT_FALSE(tiles.empty());
        EXPECT_EQ(Tiles("xyz", level), tiles);
        EXPECT_EQ(target.ReadTile(tiles.back()), source.ReadTile(tiles.back()));
        EXPECT_TRUE(fs::exists(ExplodedTilePath(target, tiles.back(), "jpg")) ||
                    fs::exists(ExplodedTilePath(target, tiles.back(), "png")));
    }
    EXPECT_EQ(ReadCacheExtents("xyz/conf.cdi"), ReadCacheExtents("cache/conf.cdi"));

    // Only the scales asked for, and a scale the cache has no tiles of is said to be missing.
    const ToolResult one = Run("ExportTileCache", {"cache", ".", "one", "TILE_CACHE", "COMPACT", c_level15 + ";1000"});
    EXPECT_THAT(one.Log(), testing::HasSubstr("Tiles may not be present at scale = 1000"));
    EXPECT_TRUE(Tiles("one", 14).empty());
    EXPECT_EQ(Tiles("one", 15), Tiles("cache", 15));
    // A scale as lists of scales give it, to millionths, is its level's.
    Run("ExportTileCache", {"cache", ".", "rounded", "TILE_CACHE", "COMPACT", "18055.954822"});
    EXPECT_EQ(Tiles("rounded", 15), Tiles("cache", 15));
    // A scale that is no number is reported, not replaced by all the cache's scales.
    EXPECT_EQ(Try("ExportTileCache", {"cache", ".", "word", "TILE_CACHE", "COMPACT", c_level15 + ";abc"}).ErrorId(),
              840);
}

TEST_F(TileCacheCopies, PackagesAndImportsTiles) {
    Run("ExportTileCache", {"cache", ".", "tiles", "TILE_PACKAGE"});
    const std::optional<PackageManifest> manifest = ReadPackageManifest("tiles.tpk");
    ASSERT_TRUE(manifest);
    EXPECT_EQ(std::tuple(manifest->kind, manifest->type), std::tuple(String("tile"), String("Tile Package")));
    EXPECT_EQ(*manifest->Option("MaxScale"), PackageOption(c_online.levels[15].scale));
    EXPECT_TRUE(fs::exists("cache/conf.xml")) << "A package of the whole cache leaves the cache";
    // Another program unzips it and reads the cache's files as the formats page lays them out.
    ReplaceFile("check.py", Format(R"(import sys, zipfile, xml.etree.ElementTree as xml
z = zipfile.ZipFile('tiles.tpk')
assert z.testzip() is None
names = z.namelist()
conf = xml.fromstring(z.read('tiles/conf.xml'))
scales = [float(e.text) for e in conf.iter('Scale')]
assert conf.find('TileCacheInfo/SpatialReference/WKID').text == '3857'
assert len(scales) == 20 and abs(scales[15] - {}) < 1e-6, scales
assert conf.find('CacheStorageInfo/StorageFormat').text in ('0', '2')
extents = xml.fromstring(z.read('tiles/conf.cdi')).findall('Extent')
assert len(extents) == 1 and float(extents[0].get('xmin')) < float(extents[0].get('xmax'))
properties = {{p.get('name'): p.text for p in xml.fromstring(z.read('tiles/conf.properties')).iter('Property')}}
assert abs(float(properties['MaxScale']) - {}) < 1e-6 and properties['CacheTileContentType'] == 'Map', properties
assert any(n.startswith('tiles/_alllayers/15/') and n.endswith('.bundle') for n in names), names
)",
                                   c_level15, c_level15));
    EXPECT_EQ(std::system("python3 check.py"), 0);

    // A cache of level 15 alone takes level 14 from the package.
    Run("ManageTileCache", {".", "RECREATE_ALL_TILES", "other", "image.tif", "SYLVARONLINE_SCHEME", "", c_level15,
                            "--max_cached_scale=" + c_level15});
    ASSERT_TRUE(Tiles("other", 14).empty());
    Run("ImportTileCache", {"other", "tiles.tpk", "36111.909643"});
    EXPECT_EQ(Tiles("other", 14), Tiles("cache", 14));
    EXPECT_EQ(TileCache::Open("other").ReadTile(Tiles("cache", 14).back()),
              TileCache::Open("cache").ReadTile(Tiles("cache", 14).back()));
}

TEST_F(TileCacheCopies, ExportsOnlyWhatTheAreaMeets) {
    // A small square in the raster's east, in its own system.
    MakeFeatures("area.shp", "",
                 {{"POLYGON ((392500 5818500, 392900 5818500, 392900 5818900, 392500 5818900, 392500 5818500))"}});
    Run("ExportTileCache", {"cache", ".", "part", "TILE_CACHE", "COMPACT", c_level15, "area.shp"});
    const size_t part = Tiles("part", 15).size();
    EXPECT_GT(part, 0u);
    EXPECT_LT(part, Tiles("cache", 15).size());
    MakeFeatures("away.shp", "", {{"POLYGON ((0 0, 10 0, 10 10, 0 10, 0 0))"}});
    EXPECT_EQ(Try("ExportTileCache", {"cache", ".", "away", "TILE_CACHE", "COMPACT", c_level15, "away.shp"}).ErrorId(),
              1549);
    // An area that cannot be projected into the cache's system is refused as such, not as one outside the cache.
    MakeFeatures("pole.shp", "", {{"POLYGON ((0 89.9, 1 89.9, 1 90, 0 90, 0 89.9))"}}, "EPSG:4326");
    EXPECT_EQ(Try("ExportTileCache", {"cache", ".", "pole", "TILE_CACHE", "COMPACT", c_level15, "pole.shp"}).ErrorId(),
              1513);
    EXPECT_EQ(Try("ImportTileCache", {"part", "cache", c_level15, "pole.shp"}).ErrorId(), 1513);
}

TEST_F(TileCacheCopies, ADamagedBundleFailsItsLevelOnly) {
    // The bundles of level 15 cut short, as a disk that filled up could leave them.
    String bundle;
    for (const fs::directory_entry& entry : fs::directory_iterator(TileCache::Open("cache").LevelFolder(15))) {
        fs::resize_file(entry.path(), 20);
        bundle = entry.path().filename().string();
    }
    // Copied tile by tile or as files, the warning names the bundle and what is wrong with it.
    for (const char* storage : {"EXPLODED", "COMPACT"}) {
        const ToolResult exported = Run("ExportTileCache", {"cache", ".", storage, "TILE_CACHE", storage});
        EXPECT_TRUE(exported.Warned(1473)) << storage;
        EXPECT_THAT(exported.Log(), testing::HasSubstr(bundle + " is damaged: it is shorter than its header"));
        EXPECT_EQ(Tiles(storage, 14), Tiles("cache", 14));
        EXPECT_TRUE(Tiles(storage, 15).empty()) << storage;
    }
    EXPECT_EQ(Try("ExportTileCache", {"cache", ".", "none", "TILE_CACHE", "EXPLODED", c_level15}).ErrorId(), 1473);
    EXPECT_FALSE(fs::exists("none")) << "Copying no level makes no cache";
    // So does an import: the damaged level is warned of, and an import of it alone fails.
    Run("ManageTileCache", {".", "RECREATE_ALL_TILES", "other", "image.tif", "SYLVARONLINE_SCHEME", "", c_level15,
                            "--max_cached_scale=" + c_level15});
    EXPECT_TRUE(Run("ImportTileCache", {"other", "cache", c_level14 + ";" + c_level15}).Warned(1478));
    EXPECT_EQ(Try("ImportTileCache", {"other", "cache", c_level15}).ErrorId(), 1473);
    // A package is checked so too: the damaged bundle is named and left out, the sound level goes in.
    const ToolResult packed = Run("ExportTileCache", {"cache", ".", "packed", "TILE_PACKAGE"});
    EXPECT_TRUE(packed.Warned(1473));
    EXPECT_THAT(packed.Log(), testing::HasSubstr(bundle + " is damaged: it is shorter than its header"));
    Run("ImportTileCache", {"other", "packed.tpk", c_level14});
    EXPECT_EQ(Tiles("other", 14), Tiles("cache", 14));
}

TEST_F(TileCacheCopies, ImportRefusesWhatDoesNotFit) {
    // Caches of the online scheme with the origin moved by a metre, and with level 14 numbered otherwise.
    TilingScheme shifted = c_online, renumbered = c_online;
    shifted.origin->x += 1;
    renumbered.levels[14].id = 99;
    WriteTilingScheme(shifted, "shifted.xml");
    WriteTilingScheme(renumbered, "renumbered.xml");
    for (const char* name : {"shifted", "renumbered"})
        Run("ManageTileCache", {".", "RECREATE_ALL_TILES", name, "image.tif", "IMPORT_SCHEME", String(name) + ".xml",
                                c_level14, "--max_cached_scale=" + c_level15});
    Run("ExportTileCache", {"shifted", ".", "shifted", "TILE_PACKAGE"});
    ReplaceFile("notes.txt", "hello");
    {
        PackageWriter toolbox("tools.tpk");
        fs::create_directories(toolbox.Stage() / "t");
        ReplaceFile(toolbox.Stage() / "t/conf.xml", "<CacheInfo/>");
        toolbox.AddTree("t", toolbox.Stage() / "t", true);
        toolbox.Commit({.kind = "toolbox", .type = "Toolbox Package"});
    }
    struct Case {
        const char* name;
        StringArray values;
        int error;
    } cases[] = {
        {"another kind of file", {"cache", "notes.txt", c_level14}, 1053},
        {"a package of another kind", {"cache", "tools.tpk", c_level14}, 1481},
        {"no cache", {"cache", ".", c_level14}, 1511},
        {"a level numbered otherwise", {"cache", "renumbered", c_level14}, 1474},
        {"another origin", {"cache", "shifted", c_level14}, 1475},
        {"a package of another origin", {"cache", "shifted.tpk", c_level14}, 1475},
        {"a scale that is a word", {"cache", "renumbered", "abc"}, 840},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const ToolResult result = Try("ImportTileCache", test.values);
        EXPECT_EQ(result.ErrorId(), test.error) << result.Log();
    }
    // A source file of another kind is told as such, not as a place for a cache.
    const String told = Try("ImportTileCache", {"cache", "notes.txt", c_level14}).ErrorText();
    EXPECT_THAT(told, testing::StartsWith("Input file is not a tile package (*.tpk) file: "));
    EXPECT_THAT(told, testing::HasSubstr("notes.txt is a file of another kind. Give a .tpk, or the folder of a tile"));
}

TEST_F(TileCacheCopies, ACacheIsNeverItsOwnSourceAndTarget) {
    environment.overwriteOutputs = true;
    const String before = ReadFile("cache/conf.cdi");
    const std::pair<const char*, StringArray> cases[] = {
        {"ManageTileCache", {"cache", "RECREATE_ALL_TILES", "", "cache", "", "", c_level15}},
        {"ExportTileCache", {"cache", ".", "cache", "TILE_CACHE"}},
        {"ImportTileCache", {"cache", "cache", c_level15}},
    };
    for (const auto& [tool, values] : cases) {
        SCOPED_TRACE(tool);
        EXPECT_EQ(Try(tool, values).ErrorId(), 670);
    }
    EXPECT_EQ(ReadFile("cache/conf.cdi"), before);
}

TEST_F(TileCacheCopies, ACacheReadsAsARasterAndIsNeverWritten) {
    const RasterDataset cache = RasterDataset::Open("cache");
    EXPECT_EQ(std::tuple(String(cache.Format().title), cache.BandCount()), std::tuple(String("Tile Cache"), 3));
    // The finest level that holds tiles, over the extent that they were made for.
    EXPECT_DOUBLE_EQ(cache.Shape().grid.cellWidth, c_online.levels[15].resolution);
    Run("CopyRaster", {"cache", "copy.tif"});
    const PeerRaster copy = ReadWithGdal("copy.tif");
    EXPECT_EQ(copy.bands, 3);
    EXPECT_GT(*std::ranges::max_element(copy.cells[0]), 0);
    for (const auto& [tool, values] : std::vector<std::pair<const char*, StringArray>>{
             {"Mosaic", {"image.tif", "cache"}}, {"BuildPyramids", {"cache"}}, {"CalculateStatistics", {"cache"}}}) {
        SCOPED_TRACE(tool);
        EXPECT_EQ(Try(tool, values).ErrorId(), 1127);
    }
}

TEST_F(TileCacheCopies, ADamagedTileIsNamedByTheRunsThatDecodeIt) {
    // Exploded copies of the cache; one JPEG tile of level 15 of one cut in half, which the format library decodes
    // with a warning, and one PNG tile of it spoilt, which it cannot decode.
    Run("ExportTileCache", {"cache", ".", "spoilt", "TILE_CACHE", "EXPLODED", c_level15});
    Run("ExportTileCache", {"cache", ".", "other", "TILE_CACHE", "EXPLODED", c_level15});
    std::optional<fs::path> jpeg, png;
    for (const fs::directory_entry& entry :
         fs::recursive_directory_iterator(TileCache::Open("spoilt").LevelFolder(15))) {
        std::optional<fs::path>& kind = entry.path().extension() == ".jpg" ? jpeg : png;
        if (!kind && entry.is_regular_file())
            kind = entry.path();
    }
    ASSERT_TRUE(jpeg && png);
    const String bytes = ReadFile(*jpeg);
    ReplaceFile(*jpeg, bytes.substr(0, bytes.size() / 2) + "\xFF\xD9");
    const String warned = "A block of cells of a tile of spoilt is damaged: the format library gave what it could "
                          "read of it, which need not be what was stored.";
    // Read as a raster, as a source of tiles, and merged into the tiles of another cache.
    const std::pair<const char*, StringArray> calls[] = {
        {"CopyRaster", {"spoilt", "copy.tif"}},
        {"ManageTileCache",
         {".", "RECREATE_ALL_TILES", "again", "spoilt", "SYLVARONLINE_SCHEME", "", c_level15,
          "--max_cached_scale=" + c_level15}},
        {"ImportTileCache", {"other", "spoilt", c_level15, "#", "MERGE"}},
    };
    for (const auto& [tool, values] : calls) {
        SCOPED_TRACE(tool);
        const String log = Run(tool, values).Log();
        size_t times = 0;
        for (size_t at = log.find(warned); at != String::npos; at = log.find(warned, at + 1))
            ++times;
        EXPECT_EQ(times, 1u) << log;
        EXPECT_THAT(log, testing::Not(testing::HasSubstr("vsimem")));
    }
    // A tile that does not decode at all fails the run, which names the cache, not where the library read it.
    ReplaceFile(*png, ReadFile(*png).substr(0, 40) + String(64, '\xAB'));
    const String failed = Try("CopyRaster", {"spoilt", "again.tif"}).ErrorText();
    EXPECT_THAT(failed, testing::HasSubstr("Cannot decode a tile of spoilt: "));
    EXPECT_THAT(failed, testing::Not(testing::HasSubstr("vsimem")));
}

TEST_F(TileCacheCopies, ACopyOfTilesAsTheyAreNamesADamagedTileOnce) {
    // An exploded copy of level 15 with a PNG tile whose cells changed by a byte and a JPEG tile cut short.
    Run("ExportTileCache", {"cache", ".", "spoilt", "TILE_CACHE", "EXPLODED", c_level15});
    const TileCache spoilt = TileCache::Open("spoilt");
    std::optional<TileAddress> png, jpeg;
    for (const TileAddress& tile : Tiles("spoilt", 15)) {
        const bool isPng = fs::exists(ExplodedTilePath(spoilt, tile, "png"));
        std::optional<TileAddress>& kind = isPng ? png : jpeg;
        if (!kind)
            kind = tile;
    }
    ASSERT_TRUE(png && jpeg);
    const fs::path pngFile = ExplodedTilePath(spoilt, *png, "png"), jpegFile = ExplodedTilePath(spoilt, *jpeg, "jpg");
    String bytes = ReadFile(pngFile);
    bytes[bytes.size() / 2] ^= 0x10;
    ReplaceFile(pngFile, bytes);
    ReplaceFile(jpegFile, ReadFile(jpegFile).substr(0, 2000));
    const TileAddress first = std::min(*png, *jpeg);
    const String named = Format("A tile of spoilt is damaged, at level 15 (scale {}), row {}, column {}: ",
                                NumberText(c_online.levels[15].scale), first.row, first.column);
    const String why = first == *png ? "does not match its check sum" : "before the JPEG marker EOI";
    // A cache of level 14 alone, into which tiles of level 15 are merged as they are.
    Run("ExportTileCache", {"cache", ".", "coarse", "TILE_CACHE", "COMPACT", c_level14});
    Run("ExportTileCache", {"cache", ".", "whole", "TILE_CACHE", "COMPACT"});
    const struct {
        const char* tool;
        StringArray values;
        String cache;
    } calls[] = {
        {"ExportTileCache", {"spoilt", ".", "files", "TILE_CACHE", "EXPLODED"}, "spoilt"},
        {"ExportTileCache", {"spoilt", ".", "bundles", "TILE_CACHE", "COMPACT"}, "spoilt"},
        {"ImportTileCache", {"whole", "spoilt", c_level15, "#", "OVERWRITE"}, "spoilt"},
        {"ImportTileCache", {"coarse", "spoilt", c_level15, "#", "MERGE"}, "spoilt"},
        // The bundles that the damaged tiles went into, packed as they are.
        {"ExportTileCache", {"bundles", ".", "packed", "TILE_PACKAGE"}, "bundles"},
    };
    for (const auto& [tool, values, cache] : calls) {
        SCOPED_TRACE(Format("{} {}", tool, values[2]));
        const ToolResult result = Run(tool, values);
        std::vector<String> told;
        for (const GPMessage& message : result.messages) {
            if (message.type == MessageType::Warning && message.text.find("is damaged, at level") != String::npos)
                told.push_back(message.text);
        }
        ASSERT_EQ(told.size(), 1u) << result.Log();
        EXPECT_THAT(told[0], testing::StartsWith(ReplaceAll(named, "spoilt", String(cache))));
        EXPECT_THAT(told[0], testing::HasSubstr(why));
        EXPECT_THAT(told[0], testing::HasSubstr("It was copied as it is, as was one other damaged tile"));
    }
    EXPECT_EQ(ReadFile(ExplodedTilePath(TileCache::Open("files"), *jpeg, "jpg")), ReadFile(jpegFile));
    // Undamaged tiles pass without a word.
    EXPECT_THAT(Run("ExportTileCache", {"cache", ".", "clean", "TILE_CACHE", "EXPLODED"}).Log(),
                testing::Not(testing::HasSubstr("damaged")));

    // An elevation tile whose cells changed by a byte.
    MakeElevationCache("demx");
    const TileCache dem = TileCache::Open("demx");
    const std::vector<TileAddress> heights = Tiles("demx", 14);
    ASSERT_FALSE(heights.empty());
    const fs::path lerc = ExplodedTilePath(dem, heights.front(), "lerc");
    String cells = ReadFile(lerc);
    cells[cells.size() - 3] ^= 0x01;
    ReplaceFile(lerc, cells);
    EXPECT_THAT(Run("ExportTileCache", {"demx", ".", "demc", "TILE_CACHE", "COMPACT"}).Log(),
                testing::HasSubstr(Format("A tile of {} is damaged, at level 14 (scale {}), row {}, column {}: its "
                                          "LERC cells do not match their check sum. It was copied as it is, and",
                                          "demx", c_level14, heights.front().row, heights.front().column)));
}

TEST_F(TileCacheCopies, ATileCutShortAndClosedAgainIsNamed) {
    // A JPEG tile of the cache cut in half and closed again with its EOI marker, as a program that mends files does.
    Run("ExportTileCache", {"cache", ".", "cut", "TILE_CACHE", "EXPLODED", c_level15});
    const TileCache cut = TileCache::Open("cut");
    std::optional<TileAddress> jpeg;
    for (const TileAddress& tile : Tiles("cut", 15))
        if (!jpeg && fs::exists(ExplodedTilePath(cut, tile, "jpg")))
            jpeg = tile;
    ASSERT_TRUE(jpeg);
    const fs::path jpegFile = ExplodedTilePath(cut, *jpeg, "jpg");
    const String whole = ReadFile(jpegFile);
    ReplaceFile(jpegFile, whole.substr(0, whole.size() / 2) + "\xFF\xD9");
    EXPECT_THAT(Run("ExportTileCache", {"cut", ".", "cutc", "TILE_CACHE", "COMPACT"}).Log(),
                testing::ContainsRegex(Format("A tile of {} is damaged, at level 15 \\(scale [0-9.]+\\), row {}, "
                                              "column {}: its JPEG scan at byte [0-9]+ ends after [0-9]+ of the 256 "
                                              "block units of cells that its frame declares\\. It was copied as it is,",
                                              "cut", jpeg->row, jpeg->column)));

    // Elevation tiles of LERC's first version, as another program's writer makes them: one whole, one cut short.
    MakeElevationCache("demx");
    const TileCache dem = TileCache::Open("demx");
    const std::vector<TileAddress> heights = Tiles("demx", 14);
    ASSERT_GE(heights.size(), 2u);
    WriteWithGdal("first.mrf", "MRF", 256, 256, 1, GDT_Float32, {390000, 10, 0, 5820000, 0, -10}, std::nullopt,
                  [](int, int column, int row) { return 30.0 + column * 0.25 - row * 0.125; }, 32633,
                  {"COMPRESS=LERC", "OPTIONS=V1:1", "BLOCKSIZE=256"});
    const String blob = ReadFile("first.lrc");
    ASSERT_TRUE(blob.starts_with("CntZImage "));
    ReplaceFile(ExplodedTilePath(dem, heights[0], "lerc"), blob);
    ReplaceFile(ExplodedTilePath(dem, heights[1], "lerc"), blob.substr(0, blob.size() * 2 / 3));
    const ToolResult copied = Run("ExportTileCache", {"demx", ".", "demc", "TILE_CACHE", "COMPACT"});
    EXPECT_THAT(copied.Log(),
                testing::ContainsRegex(Format("A tile of {} is damaged, at level 14 \\(scale [0-9.]+\\), row {}, "
                                              "column {}: its LERC values at byte [0-9]+ claim [0-9]+ bytes, beyond "
                                              "its end at {}\\. It was copied as it is, and",
                                              "demx", heights[1].row, heights[1].column, blob.size() * 2 / 3)));
}

TEST_F(TileCacheCopies, ACacheThatExistsIsReplacedWhereOutputsMayBeOverwrittenAndSaysSo) {
    Run("ExportTileCache", {"cache", ".", "again", "TILE_CACHE", "EXPLODED"});
    EXPECT_EQ(Try("ExportTileCache", {"cache", ".", "again", "TILE_CACHE", "EXPLODED"}).ErrorId(), 258);
    environment.overwriteOutputs = true;
    const ToolResult replaced = Run("ExportTileCache", {"cache", ".", "again", "TILE_CACHE", "EXPLODED"});
    EXPECT_THAT(replaced.Log(), testing::HasSubstr("exists and will be replaced."));
    EXPECT_THAT(replaced.Log(), testing::Not(testing::HasSubstr("allow overwriting")));
}

}  // namespace
}  // namespace kessaline
