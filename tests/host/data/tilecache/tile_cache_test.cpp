/*
 * Builds tile caches from a small generated image and checks their configuration, tile addresses,
 * pixels and files on disk. The tests that make tiles write the image with `MakeImage`, set up a
 * folder with `MakeCache`, and fill it through `Generate`, which covers just the extent of the
 * source. What was made is then read back through the cache, as plain files, or with GDAL as an
 * independent peer. Both ways of storing are covered: exploded, with a file for each tile, and
 * compact, with bundles that hold many.
 */
#include "host/data/tilecache/tile_cache.h"

#include <fstream>

#include "host/geometry/projection.h"
#include "platform/directories.h"
#include "platform/parallel.h"
#include "support/gdal_peer.h"
#include "support/isolation.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// An RGB image of 300 x 200 cells of 10 m in UTM 33N, with a band of NoData in its first columns.
void MakeImage(const String& path, int epsg = 32633) {
    WriteWithGdal(
        path, "GTiff", 300, 200, 3, GDT_Byte, {500000, 10, 0, 5000000, 0, -10}, 0.0,
        [](int band, int column, int row) {
            if (column < 20)
                return 0.0;
            // The remainder is at most 249, so values run from 1 to 250 and never equal the NoData
            // value 0. With band 1, column 20 and row 0, for example, the value is 1 + 40 % 250 =
            // 41.
            return 1.0 + (column * (band + 1) + row * (3 - band) * 2) % 250;
        },
        epsg);
}

TilingScheme OnlineScheme(StringView format, int storage) {
    TilingScheme scheme = *InstalledTilingScheme("Sylvar_Online_Bing_Maps_Google_Maps.xml");
    scheme.tileFormat = format;
    scheme.storageFormat = storage;
    return scheme;
}

TileCache MakeCache(const String& folder, const TilingScheme& scheme) {
    fs::create_directories(folder);
    // The configuration has to be in the folder before `Open`, which reads the scheme from it.
    WriteTilingScheme(scheme, folder + "/conf.xml");
    return TileCache::Open(folder);
}

WKSEnvelope ExtentIn3857(const Raster& raster) {
    // The image is in UTM while the tiles lie in EPSG:3857, so the area to be tiled has to be
    // projected first.
    return Projector(raster.GetSpatialReference(), SpatialReference::FromEpsg(3857)).Project(raster.Grid().Extent());
}

TileRunCounts Generate(const TileCache& cache, const Raster& source, std::vector<int> levels,
                       TileMode mode = TileMode::All) {
    return GenerateTiles(cache, source, levels, mode, {ExtentIn3857(source), {}}, 0, [] {});
}

/// All files under a folder, by relative path, with their bytes.
std::map<String, String> FilesUnder(const fs::path& folder) {
    // Keyed by relative path, so the contents of two caches in different folders can be compared
    // directly.
    std::map<String, String> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = ReadFile(entry.path());
    }
    return files;
}

TEST(TileCache, ConfigurationRoundTrips) {
    const Sandbox sandbox;
    TilingScheme scheme = OnlineScheme("LERC", c_storageExploded);
    scheme.lercError = 0.1;
    scheme.compressionQuality = 80;
    scheme.packetSize = 64;
    // 0.1 + 0.2 is 0.30000000000000004 as a double, and the schemes are compared exactly below:
    // writing fewer than 17 significant digits would lose it. The text property likewise needs its
    // markup characters escaped.
    scheme.levels[3].resolution = 0.1 + 0.2;
    scheme.properties = {{"MinScale", 1e8 / 3}, {"Source", String("a <b> & \"c\"")}};
    WriteTilingScheme(scheme, "conf.xml");
    const std::optional<TilingScheme> read = ReadTilingScheme("conf.xml");
    ASSERT_TRUE(read);
    // The WKT is taken over from what was read, which leaves it out of the comparison.
    scheme.wkt = read->wkt;
    EXPECT_EQ(*read, scheme);
    EXPECT_EQ(read->levels.size(), 20u);
    // The property was written as "MinScale": names are looked up without regard to case.
    EXPECT_EQ(read->NumberProperty("minscale"), 1e8 / 3);

    // A damaged configuration is refused, naming it.
    fs::create_directory("broken");
    ReplaceFile("broken/conf.xml", "<CacheInfo><TileCacheInfo><TileCols>0</TileCols>");
    EXPECT_THAT(FailureOf([] { TileCache::Open("broken"); }).text, testing::HasSubstr("conf.xml"));
    // So is one with a whole number that no int holds, as the fuzzer found.
    for (const StringView element : {"<LevelID>1e308</LevelID>", "<LevelID>-9223372036854775808</LevelID>"}) {
        // Read afresh for each element, so just one value is damaged at a time. The 20 characters
        // replaced are the whole element of level 6.
        String text = ReadFile("conf.xml");
        text.replace(text.find("<LevelID>6</LevelID>"), 20, element);
        EXPECT_FALSE(ParseTilingScheme(text)) << element;
    }
}

TEST(TileCache, RecordsReplaceWhole) {
    const Sandbox sandbox;
    // Extents add up from call to call and are read back in the order they were appended, whereas
    // properties written twice below replace the earlier ones.
    AppendExtentToCdi("conf.cdi", {1, 2, 3, 4});
    AppendExtentToCdi("conf.cdi", {-1.5, 0.25, 7, 8e9});
    EXPECT_EQ(ReadCacheExtents("conf.cdi"), (std::vector<WKSEnvelope>{{1, 2, 3, 4}, {-1.5, 0.25, 7, 8e9}}));
    const std::vector<TilingProperty> properties = {
        {"MinScale", 591657527.591555}, {"MaxScale", 1128.497176}, {"CacheTileContentType", String("Map")}};
    WriteCacheProperties("conf.properties", properties);
    WriteCacheProperties("conf.properties", properties);
    EXPECT_EQ(ReadCacheProperties("conf.properties"), properties);
    // Neither value is a finite number: the first is not a number followed by digits, the second
    // is beyond the range of a double. Such properties are left out, and the rest of the file is
    // not refused.
    ReplaceFile("other.properties", "<Properties><Property name=\"MinScale\" type=\"double\">nan64000</Property>"
                                    "<Property name=\"MaxScale\" type=\"double\">1e999</Property></Properties>");
    EXPECT_TRUE(ReadCacheProperties("other.properties").empty());
    std::filesystem::remove("other.properties");
    // Nothing is left beside them.
    EXPECT_EQ(FilesUnder(".").size(), 2u);
}

TEST(TileCache, EstimatesCountTheTilesOfEachScale) {
    const TilingScheme scheme = OnlineScheme("PNG", c_storageCompact);
    // The four tiles of level 1 that meet at the world's centre, and the four of level 2.
    const WKSEnvelope centre{-1, -1, 1, 1};
    EXPECT_EQ(TilesOver(scheme, 1, centre).Count(), 4);
    // No level has the scale 12345, so it adds nothing, and the estimate is 4 + 4 = 8.
    const double scales[] = {scheme.levels[1].scale, scheme.levels[2].scale, 12345};
    EXPECT_EQ(EstimateJobTiles(scheme, centre, scales), 8);
    EXPECT_EQ(EstimateJobTiles(scheme, {-2e7, -2e7, 2e7, 2e7}, std::span(scales, 1)), 4);
    // Whole megabytes, rounded up.
    EXPECT_EQ(GetApproxCacheSizeInMB("PNG", 0), 0);
    EXPECT_EQ(GetApproxCacheSizeInMB("PNG", 1), 1);
    EXPECT_EQ(GetApproxCacheSizeInMB("jpeg", 1000), 12);
}

TEST(TileCache, ExplodedIsTheXyzGrid) {
    const TilingScheme scheme = OnlineScheme("PNG", c_storageExploded);
    // Berlin's Brandenburger Tor lies in tile 14/8800/5373 of the web XYZ grid.
    const WKSPoint gate = *Projector(SpatialReference::FromEpsg(4326), SpatialReference::FromEpsg(3857))
                               .Project(WKSPoint{13.377704, 52.516275});
    // An extent without width or height still meets the tile that it lies in. Rows count from the
    // top, as in the web grid.
    const TileRange range = TilesOver(scheme, 14, {gate.x, gate.y, gate.x, gate.y});
    EXPECT_EQ(range.firstColumn, 8800);
    EXPECT_EQ(range.firstRow, 5373);
    EXPECT_TRUE(TileGrid(scheme, {14, 8800, 5373}).Extent().Contains(gate));
    // This cache is made from a scheme alone, without a folder on disk: tile paths are worked out
    // from the address as level, column and row.
    const TileCache cache("cache", scheme);
    EXPECT_EQ(ExplodedTilePath(cache, {14, 8800, 5373}, "png"), fs::path("cache/_alllayers/14/8800/5373.png"));
}

TEST(TileCache, TilesAsGdalWarps) {
    const Sandbox sandbox;
    MakeImage("image.tif");
    const Raster source(RasterDataset::Open("image.tif"));
    const TileCache cache = MakeCache("cache", OnlineScheme("PNG", c_storageExploded));
    const TileRunCounts counts = Generate(cache, source, {15});
    ASSERT_GT(counts.written, 0);
    int compared = 0;
    // 2^20 is beyond the 32,768 columns and rows of level 15, so the range takes in the whole
    // level.
    for (const TileAddress& tile : cache.TilesIn(15, {0, 1 << 20, 0, 1 << 20})) {
        const fs::path file = ExplodedTilePath(cache, tile, "png");
        ASSERT_TRUE(fs::exists(file)) << file;
        const WKSEnvelope extent = TileGrid(cache.Scheme(), tile).Extent();
        // GDAL warps the image onto exactly the grid of the tile, 256 by 256 cells, and
        // `-dstalpha` adds a fourth band that tells where there is data.
        WarpWithGdal(
            "image.tif", "peer.tif",
            {"-t_srs", "EPSG:3857", "-te", NumberText(extent.xMin), NumberText(extent.yMin), NumberText(extent.xMax),
             NumberText(extent.yMax), "-ts", "256", "256", "-r", "bilinear", "-dstalpha", "-overwrite"});
        const PeerRaster ours = ReadWithGdal(file.string()), peer = ReadWithGdal("peer.tif");
        ASSERT_EQ(ours.columns, 256);
        // A tile with three bands has no alpha to read and counts as having data in all its cells.
        const bool opaque = ours.bands == 3;
        int different = 0;
        for (size_t i = 0; i < peer.cells[0].size(); ++i) {
            const bool peerHas = peer.cells[3][i] > 0;
            const bool oursHas = opaque || ours.cells[3][i] > 0;
            if (peerHas != oursHas) {
                ++different;
                continue;
            }
            // A difference of one is allowed for rounding. Colours are compared only where both
            // have data, and each band that is off counts by itself.
            for (int band = 0; band < 3 && peerHas; ++band)
                different += std::abs(peer.cells[band][i] - ours.cells[band][i]) > 1 ? 1 : 0;
        }
        // Only cells on the edge of the data may fall the other way.
        EXPECT_LE(different, 256) << file;
        ++compared;
    }
    // The tiles listed must be as many as the run reported, so none can be written without being
    // compared.
    EXPECT_EQ(compared, counts.written);
}

TEST(TileCache, EmptyTilesAreNotWritten) {
    const Sandbox sandbox;
    MakeImage("image.tif");
    const Raster source(RasterDataset::Open("image.tif"));
    for (const int storage : {c_storageExploded, c_storageCompact}) {
        SCOPED_TRACE(storage);
        const String folder = Format("cache{}", storage);
        const TileCache cache = MakeCache(folder, OnlineScheme("MIXED", storage));
        const TileRunCounts made = Generate(cache, source, {14, 16});
        ASSERT_GT(made.written, 0);
        const size_t tiles = cache.TilesIn(16, {0, 1 << 20, 0, 1 << 20}).size();
        // The first columns have no data: a tile that lies wholly on them is none.
        EXPECT_EQ(static_cast<int64_t>(tiles + cache.TilesIn(14, {0, 1 << 20, 0, 1 << 20}).size()), made.written);
        // Only missing tiles are made again; deleting over the source takes all of its level.
        EXPECT_EQ(Generate(cache, source, {14, 16}, TileMode::MissingOnly).written, 0);
        const TileRunCounts removed = Generate(cache, source, {16}, TileMode::Delete);
        EXPECT_EQ(removed.removed, static_cast<int64_t>(tiles));
        EXPECT_TRUE(cache.TilesIn(16, {0, 1 << 20, 0, 1 << 20}).empty());
        EXPECT_FALSE(cache.TilesIn(14, {0, 1 << 20, 0, 1 << 20}).empty());
        if (storage == c_storageCompact) {
            // With its last tile a bundle goes too, but the folder of the level stays:
            // `fs::is_empty` throws for a path that does not exist.
            EXPECT_TRUE(fs::is_empty(cache.LevelFolder(16)));
        }
    }
}

TEST(TileCache, SameOnAnyThreads) {
    const Sandbox sandbox;
    MakeImage("image.tif");
    const Raster source(RasterDataset::Open("image.tif"));
    std::map<String, String> first;
    for (const int threads : {1, 4}) {
        // In force until the end of this pass. The pass with one thread gives the files that the
        // pass with four must match byte for byte, configuration included.
        const ThreadLimit limit(threads);
        const String folder = Format("cache{}", threads);
        const TileCache cache = MakeCache(folder, OnlineScheme("PNG8", c_storageCompact));
        // Level 11 reads a reduced copy of the source, level 15 the source itself.
        Generate(cache, source, {11, 15});
        EXPECT_FALSE(cache.TilesIn(11, {0, 1 << 20, 0, 1 << 20}).empty());
        const std::map<String, String> files = FilesUnder(folder);
        if (first.empty())
            first = files;
        else
            EXPECT_TRUE(files == first);
    }
}

TEST(TileCache, BundlesAppearWhole) {
    const Sandbox sandbox;
    const TileCache cache = MakeCache("cache", OnlineScheme("PNG", c_storageCompact));
    {
        // Any tile of a bundle can name it. Level 3 of this scheme has just 8 columns, but bundles
        // go by address alone, so column 130 serves here.
        BundleWriter bundle(cache, {3, 130, 5});
        bundle.Put({3, 130, 5}, std::string("first"));
        bundle.Put({3, 255, 127}, std::string("last"));
        bundle.Commit();
    }
    // The name holds the first row and column of the bundle, rounded down to multiples of 128:
    // column 200 gives 128 and row 100 gives 0.
    EXPECT_EQ(BundlePath(cache, {3, 200, 100}), fs::path("cache/_alllayers/3/R0C128.bundle"));
    {
        // Another tile of the same bundle opens it again, with the tiles that were committed
        // before.
        BundleWriter bundle(cache, {3, 140, 7});
        EXPECT_TRUE(bundle.HadTile({3, 130, 5}));
        bundle.Put({3, 131, 5}, std::string("second"));
        // Putting no bytes removes the tile.
        bundle.Put({3, 255, 127}, std::nullopt);
        // Until it commits, readers see the bundle as it was.
        EXPECT_EQ(cache.ReadTile({3, 255, 127}), "last");
        bundle.Commit();
    }
    // Tiles that the second writer did not touch are carried over into the new bundle, and a
    // removed one reads as nothing, not as an error.
    EXPECT_EQ(cache.ReadTile({3, 130, 5}), "first");
    EXPECT_EQ(cache.ReadTile({3, 131, 5}), "second");
    EXPECT_EQ(cache.ReadTile({3, 255, 127}), std::nullopt);
    EXPECT_EQ(cache.TilesIn(3, {0, 1000, 0, 1000}), (std::vector<TileAddress>{{3, 130, 5}, {3, 131, 5}}));
    // Both commits end in the same file, with no temporary one left beside it.
    EXPECT_EQ(FilesUnder("cache/_alllayers").size(), 1u);
}

TEST(TileCache, DamagedBundlesAreRefused) {
    const Sandbox sandbox;
    const TileCache cache = MakeCache("cache", OnlineScheme("PNG", c_storageCompact));
    BundleWriter bundle(cache, {2, 1, 1});
    bundle.Put({2, 1, 1}, std::string(1000, 'x'));
    bundle.Commit();
    const fs::path path = BundlePath(cache, {2, 1, 1});
    const String whole = ReadFile(path);
    // Respectively, the file ends ten bytes short, ends within its header, or has its full length
    // but a wrong beginning.
    const std::pair<const char*, String> cases[] = {
        {"cut", whole.substr(0, whole.size() - 10)},
        {"header", whole.substr(0, 20)},
        {"magic", "XXXXXXXX" + whole.substr(8)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // Every case starts from the whole bytes, so damage does not add up. The same cache reads
        // them all, so it must look at the file again each time, and its error must name that
        // file.
        ReplaceFile(path, bytes);
        EXPECT_THAT(FailureOf([&] { cache.ReadTile({2, 1, 1}); }).text, testing::HasSubstr(path.string()));
    }
}

}  // namespace
}  // namespace kessaline
