/*
 * Runs geoprocessing tools by name against small mosaic datasets and checks the stored items, the
 * files beside them and the cells that the mosaic shows. Each test starts from three adjoining
 * tiles, builds a mosaic dataset from them, changes rows or files, and then reads the result back
 * through a freshly opened dataset, an exported table or a raster copied out and read with GDAL.
 * Every path is relative to the working folder, so the tile files are state that a test may
 * rename, delete or rewrite between runs. Many tests repeat their steps in a .gpkg and a .gdb
 * workspace, and the last uses a database. Expected numbers follow from the tile layout: 400 m by
 * 300 m each, side by side from x = 500000, with the top at y = 4000000.
 */
#include "host/data/mosaic/mosaic_items.h"

#include <fstream>

#include "host/data/catalog.h"
#include "support/gdal_peer.h"
#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// A tile of 40 by 30 cells of 10 m whose cells hold `value`.
void Tile(const String& path, double left, double top, int value) {
    // The six numbers are a GDAL geotransform: left edge, cell width, 0, top edge, 0, negative
    // cell height. With 40 by 30 cells a tile ends at left + 400 and top - 300, an area of 120000.
    WriteWithGdal(path, "GTiff", 40, 30, 1, GDT_Byte, {left, 10, 0, top, 0, -10}, 0.0,
                  [=](int, int, int) { return value; });
}

// Googletest builds this fixture anew for each test, so the tiles are written again before every
// body. Tests can therefore move or delete them without putting them back.
class MosaicItems : public ToolTest {
protected:
    MosaicItems() {
        fs::create_directories("tiles");
        // The tiles touch without overlapping: a spans x 500000 to 500400, b to 500800 and c to
        // 501200. A copy of the whole mosaic is thus 120 columns wide, and the value of a cell
        // tells which tile it came from.
        Tile("tiles/a.tif", 500000, 4000000, 1);
        Tile("tiles/b.tif", 500400, 4000000, 2);
        Tile("tiles/c.tif", 500800, 4000000, 3);
    }

    // Creates the mosaic dataset and fills it from a folder. The tests rely on the items getting
    // the ids 1, 2 and 3 in the order a, b, c.
    void Make(const String& mosaic, const String& tiles = "tiles") {
        // Creating takes the workspace and the name apart, "one.gpkg" and "m", while adding takes
        // the joined path.
        const GPCatalogPath path(mosaic);
        Run("CreateMosaicDataset", {path.WorkspacePath(), path.NameInWorkspace(), "EPSG:32633"});
        Run("AddRastersToMosaicDataset", {mosaic, "Raster Dataset", tiles});
    }

    static StringArray Names(const String& mosaic) {
        StringArray names;
        // The dataset is a named local so that it outlives the loop. A temporary inside the range
        // expression would, before C++23, be destroyed before the first pass.
        const MosaicDataset dataset = MosaicDataset::Open(mosaic);
        for (const MosaicItem& item : dataset.Items())
            names.push_back(item.name);
        return names;
    }

    // Gives the stored raster paths in item order, so that two calls can be compared to show
    // whether a repair restored them exactly.
    static StringArray Rasters(const String& mosaic) {
        StringArray rasters;
        const MosaicDataset dataset = MosaicDataset::Open(mosaic);
        for (const MosaicItem& item : dataset.Items())
            rasters.push_back(item.raster);
        return rasters;
    }
};

TEST_F(MosaicItems, AddedItemsGetThumbnailsThatGoWithThem) {
    // A wide item of 16 bits, whose thumbnail is stretched to bytes and is 200 cells wide.
    fs::create_directories("wide");
    WriteWithGdal("wide/w.tif", "GTiff", 500, 100, 1, GDT_UInt16, {501200, 10, 0, 4000000, 0, -10}, 0.0,
                  [](int, int column, int) { return 1000 + column; });
    Run("CreateMosaicDataset", {"one.gpkg", "m", "EPSG:32633"});
    // All 16 arguments start as "#", and only the positions under test are filled. The array is
    // reused for both runs, with just the folder in add[2] changed.
    StringArray add(16, "#");
    add[0] = "one.gpkg/m";
    add[1] = "Raster Dataset";
    add[15] = "BUILD_THUMBNAILS";
    const String folder = ThumbnailFolder("one.gpkg/m");
    add[2] = "wide";
    // A run that stops, at any stage, leaves no thumbnail.
    StopAtEachStage("AddRastersToMosaicDataset", add, [&] { EXPECT_FALSE(fs::exists(folder)); });
    add[2] = "tiles";
    Run("AddRastersToMosaicDataset", add);
    const MosaicDataset mosaic = MosaicDataset::Open("one.gpkg/m");
    // The fourth item is w, so the staged runs above must have ended with one that completed, and
    // the stopped ones must have left no item behind.
    ASSERT_EQ(mosaic.Items().size(), 4u);
    for (const MosaicItem& item : mosaic.Items()) {
        // A thumbnail is found by the item's object id, not by its name: the item with oid 1 has
        // 1.png.
        const PeerRaster thumbnail = ReadWithGdal(Format("{}/{}.png", folder, item.oid));
        EXPECT_EQ(thumbnail.driver, "PNG");
        EXPECT_EQ(thumbnail.type, GDT_Byte);
        EXPECT_LE(std::max(thumbnail.columns, thumbnail.rows), 200) << item.name;
        if (item.name == "w") {
            EXPECT_EQ(thumbnail.columns, 200);
            // 500 by 100 cells are reduced by 2.5 to fit 200 columns, which leaves 100 / 2.5 = 40
            // rows.
            EXPECT_EQ(thumbnail.rows, 40);
            // The cells run from 1000 in the first column to 1499 in the last. Stretched to bytes,
            // these ends land near 0 and 255; the bounds of 10 and 245 leave room for resampling.
            EXPECT_LT(thumbnail.cells[0].front(), 10) << "the item's minimum is near black";
            EXPECT_GT(thumbnail.cells[0][199], 245) << "and its maximum near white";
        } else {
            EXPECT_EQ(thumbnail.columns, 40) << "a small item is shown at its own cells";
            // The byte tiles keep their values 1, 2 and 3, so no stretch is applied to them.
            EXPECT_EQ(thumbnail.cells[0][0], item.name == "a" ? 1 : item.name == "b" ? 2 : 3);
        }
    }
    // Its thumbnail goes with a removed item, and all go with the mosaic dataset.
    Run("RemoveMosaicDatasetItems", {"one.gpkg/m", "Name = 'b'"});
    EXPECT_EQ(fs::exists(folder + "/1.png"), true);
    // The dataset opened before the removal still lists b, which is how its oid can be looked up
    // after the row has gone.
    EXPECT_FALSE(fs::exists(
        Format("{}/{}.png", folder, std::ranges::find(mosaic.Items(), String("b"), &MosaicItem::name)->oid)));
    Run("DeleteMosaicDataset", {"one.gpkg/m"});
    EXPECT_FALSE(fs::exists(folder));
    // The folder that held the thumbnail folder must go as well, so that deleting leaves no empty
    // directory.
    EXPECT_FALSE(fs::exists(fs::path(folder).parent_path()));
}

TEST_F(MosaicItems, NothingNarrowsNothingGoes) {
    Make("one.gpkg/m");
    // With neither a query nor an extent the tool warns and removes nothing, rather than taking
    // every item.
    const ToolResult all = Run("RemoveMosaicDatasetItems", {"one.gpkg/m"});
    EXPECT_TRUE(all.Warned(1146));
    EXPECT_EQ(Names("one.gpkg/m"), (StringArray{"a", "b", "c"}));
    // The processing extent alone narrows them: to the items that it meets.
    environment.Set("extent", "500850 3999800 500900 3999900");
    Run("RemoveMosaicDatasetItems", {"one.gpkg/m"});
    EXPECT_EQ(Names("one.gpkg/m"), (StringArray{"a", "b"}));
}

TEST_F(MosaicItems, RemovedWithTheirFiles) {
    for (const String workspace : {"one.gpkg", "one.gdb"}) {
        const String mosaic = workspace + "/m";
        Make(mosaic);
        Run("RemoveMosaicDatasetItems", {mosaic, "Name = 'c'"});
        EXPECT_EQ(Names(mosaic), (StringArray{"a", "b"})) << workspace;
        // The boundary and the view shrink to the items left.
        const WKSEnvelope boundary = MosaicDataset::Open(mosaic).Boundary().Envelope();
        // 500800 is the right edge of b. Before the removal the boundary reached 501200, the right
        // edge of c.
        EXPECT_DOUBLE_EQ(boundary.xMax, 500800) << workspace;
        Run("CopyRaster", {mosaic, workspace + ".tif"});
        const PeerRaster view = ReadWithGdal(workspace + ".tif");
        // Two tiles of 40 columns are left. The first cell of the top row is from a and the last
        // from b.
        EXPECT_EQ(view.columns, 80) << workspace;
        EXPECT_EQ(view.cells[0].front(), 1);
        EXPECT_EQ(view.cells[0].back(), 2);
        // Removing the rest empties the boundary and the levels.
        Run("RemoveMosaicDatasetItems", {mosaic, "OBJECTID > 0"});
        EXPECT_TRUE(MosaicDataset::Open(mosaic).Items().empty());
        EXPECT_TRUE(MosaicDataset::Open(mosaic).Boundary().IsEmpty());
        EXPECT_TRUE(MosaicDataset::Open(mosaic).Levels().empty());
    }
}

TEST_F(MosaicItems, KeepingItemsTakesOnlyTheirCaches) {
    Make("one.gpkg/m");
    {
        // A cache file of the mosaic dataset's own, and one elsewhere, which is never removed.
        MosaicDataset mosaic = MosaicDataset::Open("one.gpkg/m");
        const String folder = DefaultCacheFolder(mosaic.Path());
        fs::create_directories(folder);
        Tile(folder + "/a.tif", 500000, 4000000, 1);
        Tile("elsewhere.tif", 500000, 4000000, 1);
        // Item takes an object id, so Item(1) is a, whereas Items()[1] counts from zero and is b.
        mosaic.Item(1).cachePath = folder + "/a.tif";
        mosaic.Item(2).cachePath = CanonicalPath("elsewhere.tif");
        // Each altered item is touched, and Finish is called once after all the changes. The block
        // then closes the dataset before a tool opens it.
        mosaic.Touch(1);
        mosaic.Touch(2);
        mosaic.Finish();
    }
    // The path is read before the run, because the tool empties the field and the test still has
    // to look for the file afterwards.
    const String cache = MosaicDataset::Open("one.gpkg/m").Item(1).cachePath;
    // The seventh argument keeps the rows. Only the cache file in the mosaic dataset's own cache
    // folder is deleted; the one outside it stays on disk although item 2 names it.
    Run("RemoveMosaicDatasetItems",
        {"one.gpkg/m", "OBJECTID IN (1, 2)", "#", "#", "#", "#", "NO_REMOVE_MOSAICDATASET_ITEMS"});
    EXPECT_EQ(Names("one.gpkg/m"), (StringArray{"a", "b", "c"}));
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_TRUE(fs::exists("elsewhere.tif"));
    EXPECT_TRUE(MosaicDataset::Open("one.gpkg/m").Item(1).cachePath.empty());
}

TEST_F(MosaicItems, RepairThereAndBack) {
    for (const String workspace : {"one.gpkg", "one.gdb"}) {
        const String mosaic = workspace + "/m";
        Make(mosaic);
        const StringArray start = Rasters(mosaic);
        // Renaming the folder breaks all three paths at once without touching the mosaic dataset,
        // which is why the export below lists three rows.
        fs::rename("tiles", "moved");
        Run("ExportMosaicDatasetPaths", {mosaic, workspace + "/broken", "#", "BROKEN"});
        EXPECT_EQ(ReadGrid(workspace + "/broken", "SourceOID, Type").size(), 3U) << workspace;
        // The table holds paths with forward slashes, so the stored path is brought to that form
        // before comparing.
        EXPECT_EQ(ReadColumn(workspace + "/broken", "Path").front(), Variant(fs::path(start[0]).generic_string()));

        // The folder "tiles" no longer exists here. That does no harm, as fs::absolute only builds
        // a path and does not need the target to exist.
        const String from = fs::absolute("tiles").string(), to = fs::absolute("moved").string();
        // The original folder in another case, and a pair given in the first two columns.
        Run("RepairMosaicDatasetPaths", {mosaic, Format("'{}' '{}'", ToUpper(from), to)});
        Run("ExportMosaicDatasetPaths", {mosaic, workspace + "/after", "#", "BROKEN"});
        EXPECT_TRUE(ReadGrid(workspace + "/after", "SourceOID").empty()) << workspace;
        Run("CopyRaster", {mosaic, workspace + ".tif"});
        EXPECT_EQ(ReadWithGdal(workspace + ".tif").columns, 120);

        fs::rename("moved", "tiles");
        // Here the pair stands in the second and third columns, with "#" filling the first. Both
        // layouts must be read alike.
        Run("RepairMosaicDatasetPaths", {mosaic, Format("# '{}' '{}'", to, from)});
        // The paths must equal the first ones exactly, including their case, although the earlier
        // repair matched an upper-case folder.
        EXPECT_EQ(Rasters(mosaic), start) << workspace;
    }
}

TEST_F(MosaicItems, ThePathsOfItemsThatCarryAFunctionAreThoseOfItsRasters) {
    Make("one.gpkg/m");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the next tool reads it. The two raw strings join into one JSON text that multiplies
    // the item's raster by 2.
    std::ofstream("double.json") << R"({"version": 1, "function": "Arithmetic", "arguments": {"Raster": )"
                                    R"({"variable": "Raster"}, "Raster2": 2, "Operation": "*"}})";
    Run("EditRasterFunction", {"one.gpkg/m", "EDIT_MOSAIC_DATASET_ITEM", "INSERT", "double.json"});
    Run("ExportMosaicDatasetPaths", {"one.gpkg/m", "paths.csv"});
    const String tiles = fs::absolute("tiles").generic_string();
    // The exported path is the tile's file and not the function wrapped around it, so a repair can
    // still find what to replace.
    EXPECT_EQ(
        ReadGrid("paths.csv", "SourceOID, Path, Type"),
        (Grid{{1, tiles + "/a.tif", "RASTER"}, {2, tiles + "/b.tif", "RASTER"}, {3, tiles + "/c.tif", "RASTER"}}));

    fs::rename("tiles", "moved");
    Run("ExportMosaicDatasetPaths", {"one.gpkg/m", "broken.csv", "#", "BROKEN"});
    EXPECT_EQ(ReadColumn("broken.csv", "SourceOID"), (Values{1, 2, 3}));
    EXPECT_THAT(Run("AnalyzeMosaicDataset", {"one.gpkg/m", "#", "PATHS"}).Log(),
                testing::HasSubstr("Items name a raster file that is not there. [3 items]"));
    const ToolResult repaired =
        Run("RepairMosaicDatasetPaths", {"one.gpkg/m", Format("'{}' '{}'", tiles, fs::absolute("moved").string())});
    EXPECT_THAT(repaired.Log(), testing::HasSubstr("The paths of 3 items were repaired."));
    Run("ExportMosaicDatasetPaths", {"one.gpkg/m", "after.csv", "#", "BROKEN"});
    EXPECT_TRUE(ReadGrid("after.csv", "SourceOID").empty());
    // The items still double their cells.
    Run("CopyRaster", {"one.gpkg/m", "doubled.tif"});
    const PeerRaster doubled = ReadWithGdal("doubled.tif");
    ASSERT_EQ(doubled.columns, 120);
    // The cells of a go from 1 to 2, and those of c, at the right end, from 3 to 6. A repair that
    // dropped the function would give 1 and 3.
    EXPECT_EQ(doubled.cells[0][0], 2);
    EXPECT_EQ(doubled.cells[0][119], 6);
}

TEST_F(MosaicItems, ExportsRastersAndCaches) {
    Make("one.gpkg/m");
    {
        MosaicDataset mosaic = MosaicDataset::Open("one.gpkg/m");
        // The cache path names a file that was never written, so item 2 has a good raster and a
        // broken cache.
        mosaic.Item(2).cachePath = CanonicalPath("tiles") + "/gone.tif";
        mosaic.Touch(2);
        mosaic.Finish();
    }
    Run("ExportMosaicDatasetPaths", {"one.gpkg/m", "paths.txt"});
    EXPECT_TRUE(fs::exists("paths.dbf")) << "a folder keeps its tables as .dbf files";
    // An item gives one row for each path: item 2 has its raster first and then its cache.
    EXPECT_EQ(ReadGrid("paths.dbf", "SourceOID, Type"),
              (Grid{{1, "RASTER"}, {2, "RASTER"}, {2, "ITEM_CACHE"}, {3, "RASTER"}}));
    Run("ExportMosaicDatasetPaths", {"one.gpkg/m", "caches.csv", "OBJECTID > 1", "BROKEN", "ITEM_CACHE"});
    EXPECT_EQ(ReadGrid("caches.csv", "SourceOID, Type"), (Grid{{2, "ITEM_CACHE"}}));
    // The output exists and overwriting is still off, so the run fails. Only after the flag is set
    // may the same path be written again.
    EXPECT_EQ(Try("ExportMosaicDatasetPaths", {"one.gpkg/m", "caches.csv"}).ErrorId(), 12);
    environment.overwriteOutputs = true;
    Run("ExportMosaicDatasetPaths", {"one.gpkg/m", "caches.csv", "#", "BROKEN"});
    // One row shows that the table was replaced; rows appended to the earlier one would make two.
    EXPECT_EQ(ReadGrid("caches.csv", "SourceOID").size(), 1U) << "replaced";
}

/// Asks the run to stop at its `stopAt`th question.
struct StopAtQuestion final : ITrackCancel {
    int stopAt = 0, asked = 0;
    // The count is raised before the comparison: with stopAt = 3 the answers are true, true,
    // false, and false from then on. A value of 1 stops at the first question.
    bool Continue() override { return ++asked < stopAt; }
};

TEST_F(MosaicItems, StaleBySource) {
    for (const String workspace : {"one.gpkg", "one.gdb"}) {
        const String mosaic = workspace + "/m", tiles = workspace + ".tiles";
        // Each workspace gets its own copy of the tiles, since the steps below delete and rewrite
        // them and the second pass needs the originals.
        fs::copy("tiles", tiles);
        Make(mosaic, tiles);
        // b is written anew, 400 m further south and with other cells; c is gone; d is new.
        fs::remove(tiles + "/b.tif");
        WriteWithGdal(tiles + "/b.tif", "GTiff", 40, 60, 1, GDT_Byte, {500400, 10, 0, 4000000, 0, -10}, 0.0,
                      [](int, int, int) { return 7; });
        fs::remove(tiles + "/c.tif");
        Tile(tiles + "/d.tif", 501200, 4000000, 4);

        // A copy of the view cannot be made without the missing item's cells, and says how to mend it.
        const ToolResult copied = Try("CopyRaster", {mosaic, workspace + ".broken.tif"});
        EXPECT_FALSE(copied.ok);
        EXPECT_THAT(copied.Log(),
                    testing::HasSubstr("c.tif, is missing: its file does not exist. Point it at the file's new "
                                       "place with Repair Mosaic Dataset Paths, or take it out"));

        const ToolResult kept = Run("SynchronizeMosaicDataset", {mosaic});
        // The message ends with the id of the item whose file is missing: 3, which is c.
        EXPECT_THAT(kept.Log(), testing::HasSubstr("1 items of " + mosaic +
                                                   " are missing their files and are kept as they "
                                                   "were: 3."));
        const MosaicDataset synced = MosaicDataset::Open(mosaic);
        EXPECT_EQ(synced.Items().size(), 3U) << "a broken item stays unless asked";
        // The new b has 60 rows of 10 m, so its lower edge is 4000000 - 600 = 3999400.
        EXPECT_DOUBLE_EQ(synced.Items()[1].shape.Envelope().yMin, 3999400) << workspace;
        EXPECT_DOUBLE_EQ(synced.Boundary().Envelope().yMin, 3999400) << "the boundary follows";

        Run("SynchronizeMosaicDataset", {mosaic, "#", "UPDATE_WITH_NEW_ITEMS", "--broken_items=REMOVE_BROKEN_ITEMS"});
        EXPECT_EQ(Names(mosaic), (StringArray{"a", "b", "d"})) << workspace;
        Run("SynchronizeMosaicDataset", {mosaic, "#", "UPDATE_WITH_NEW_ITEMS"});
        EXPECT_EQ(Names(mosaic), (StringArray{"a", "b", "d"})) << "a raster that is an item already is skipped";
        Run("CopyRaster", {mosaic, workspace + ".tif"});
        const PeerRaster view = ReadWithGdal(workspace + ".tif");
        EXPECT_EQ(view.rows, 60);
        // Cells are stored row by row. Row 59, column 45 lies below the 30 rows of a and within
        // columns 40 to 79 of b, so only the rewritten file can supply the 7.
        EXPECT_EQ(view.cells[0][view.columns * 59 + 45], 7) << "the new cells of b";
    }
}

TEST_F(MosaicItems, SynchronizedItemsGetPyramidsStatisticsCachesAndOverviews) {
    Make("one.gpkg/m");
    Run("DefineOverviews", {"one.gpkg/m", "#", "#", "#", "20", "#", "10", "10", "3"});
    Run("BuildOverviews", {"one.gpkg/m"});
    const String overBeside = DefaultOverviewFolder("one.gpkg/m") + "/L0_0_2.tif";
    // This overview's first cell shows b before the change. The same file is read again after the
    // synchronization to prove that it was rendered anew.
    EXPECT_EQ(ReadWithGdal(overBeside).cells[0][0], 2);
    // b has finer cells of another value now, enough of them for a pyramid level.
    fs::remove("tiles/b.tif");
    // 400 by 300 cells of 1 m cover the same ground as before. Only the cell size and the values
    // change, not the footprint.
    WriteWithGdal("tiles/b.tif", "GTiff", 400, 300, 1, GDT_Byte, {500400, 1, 0, 4000000, 0, -1}, 0.0,
                  [](int, int, int) { return 9; });
    const ToolResult run =
        Run("SynchronizeMosaicDataset", {"one.gpkg/m", "#", "#", "#", "#", "#", "UPDATE_OVERVIEWS", "BUILD_PYRAMIDS",
                                         "CALCULATE_STATISTICS", "BUILD_THUMBNAILS"});
    EXPECT_TRUE(fs::exists("tiles/b.tif.ovr")) << "pyramids of the item that changed";
    EXPECT_FALSE(fs::exists("tiles/a.tif.ovr"));
    const std::optional<BandStatistics> statistics = RasterDataset::Open("tiles/b.tif").OpenStore()->GetStatistics(0);
    // An assertion and not an expectation, because the next line dereferences the optional.
    ASSERT_TRUE(statistics);
    EXPECT_EQ(statistics->maximum, 9);
    const MosaicDataset synced = MosaicDataset::Open("one.gpkg/m");
    EXPECT_DOUBLE_EQ(synced.Items()[1].lowPS, 1);
    EXPECT_EQ(ReadWithGdal(overBeside).cells[0][0], 9) << "the overview over b is rendered anew";
    for (const MosaicItem& item : synced.Items())
        EXPECT_FALSE(item.stale) << item.name;
    EXPECT_TRUE(fs::exists(ThumbnailFolder("one.gpkg/m") + "/2.png")) << "a thumbnail of the item that changed";
    EXPECT_FALSE(fs::exists(ThumbnailFolder("one.gpkg/m") + "/1.png"));
    // A cache is made of every item, whether it changed or not.
    Run("SynchronizeMosaicDataset",
        {"one.gpkg/m", "#", "#", "SYNC_ALL", "#", "#", "#", "#", "#", "#", "BUILD_ITEM_CACHE"});
    const MosaicDataset cached = MosaicDataset::Open("one.gpkg/m");
    for (const MosaicItem& item : cached.Items()) {
        // Overviews are items of this mosaic dataset too, so the check for a cache is limited to
        // the primary ones.
        if (item.category == c_primaryItem) {
            EXPECT_TRUE(fs::exists(item.cachePath)) << item.name;
        }
    }
}

TEST_F(MosaicItems, FieldsNotNamedKeepTheirValues) {
    Make("one.gpkg/m");
    fs::remove("tiles/a.tif");
    // The tile moves 1000 m south. If every field were taken anew, CenterY would become 3998850
    // and the top of the shape 3999000.
    Tile("tiles/a.tif", 500000, 3999000, 1);
    Run("SynchronizeMosaicDataset",
        {"one.gpkg/m", "#", "#", "#", "#", "#", "#", "#", "#", "#", "#", "#", "#", "Raster;CenterX"});
    // The item is copied out, as the temporary dataset is gone once this statement ends.
    const MosaicItem item = MosaicDataset::Open("one.gpkg/m").Items()[0];
    EXPECT_DOUBLE_EQ(item.centerX, 500200);
    EXPECT_DOUBLE_EQ(item.centerY, 3999850) << "CenterY was not named";
    EXPECT_DOUBLE_EQ(item.shape.Envelope().yMax, 4000000) << "nor Shape";
}

TEST_F(MosaicItems, AKillLeavesItAsItWas) {
    Make("one.gpkg/m");
    fs::remove("tiles/b.tif");
    Tile("tiles/b.tif", 500400, 3990000, 5);
    Tile("tiles/d.tif", 501200, 4000000, 4);
    // The names show whether d was added, and the lower edge of the boundary whether b was moved:
    // 3999700 before, 3989700 after.
    const auto state = [&] {
        const MosaicDataset mosaic = MosaicDataset::Open("one.gpkg/m");
        return std::pair(Names("one.gpkg/m"), mosaic.Boundary().Envelope().yMin);
    };
    const auto before = state();
    // Each pass stops the tool one question later than the pass before. A run that asks fewer than
    // stopAt questions completes and ends the loop, so every point at which the tool asks is
    // covered.
    for (int stopAt = 1;; ++stopAt) {
        StopAtQuestion stop;
        stop.stopAt = stopAt;
        const ToolResult run = Try("SynchronizeMosaicDataset", {"one.gpkg/m", "#", "UPDATE_WITH_NEW_ITEMS"}, &stop);
        if (run.ok)
            break;
        // An unchanged state is also what the next pass needs, since it must start from the same
        // mosaic dataset. The limit below keeps a tool that never completes from looping without
        // end.
        ASSERT_EQ(state(), before) << "stopped at question " << stopAt;
        ASSERT_LT(stopAt, 200);
    }
    EXPECT_NE(state(), before);
}

TEST_F(MosaicItems, CandidatesByOverlap) {
    const auto candidates = [](const String& mosaic) {
        std::vector<int64_t> marks;
        const MosaicDataset dataset = MosaicDataset::Open(mosaic);
        for (const MosaicItem& item : dataset.Items())
            marks.push_back(item.extra.at("Candidate").ToInteger().value_or(-1));
        return marks;
    };
    for (const String workspace : {"one.gpkg", "one.gdb"}) {
        const String mosaic = workspace + "/m";
        Make(mosaic);
        // d covers b whole and half of a and of c; b and d are each covered whole by the others, and of the two
        // the later goes, which loses no area.
        const String tiles = workspace + ".tiles";
        fs::create_directories(tiles);
        // d has 80 columns and spans x 500200 to 501000: the right half of a, the whole of b and
        // the left half of c.
        WriteWithGdal(tiles + "/d.tif", "GTiff", 80, 30, 1, GDT_Byte, {500200, 10, 0, 4000000, 0, -10}, 0.0,
                      [](int, int, int) { return 4; });
        Run("AddRastersToMosaicDataset", {mosaic, "Raster Dataset", tiles});
        Run("ComputeMosaicCandidates", {mosaic});
        EXPECT_EQ(candidates(mosaic), (std::vector<int64_t>{1, 1, 1, 0})) << workspace;
        // A layer's query chooses the candidates: without a, b lies under d whole and goes, and d then stays; a keeps
        // its mark.
        const String layer = "without_a_" + workspace.substr(4);
        Run("MakeMosaicLayer", {mosaic, layer, "Name <> 'a'"});
        Run("ComputeMosaicCandidates", {layer});
        // d goes back from 0 to 1, so the marks of the chosen items are worked out afresh and not
        // only lowered.
        EXPECT_EQ(candidates(mosaic), (std::vector<int64_t>{1, 0, 1, 1})) << workspace;
        // No overlap exceeds the whole.
        Run("ComputeMosaicCandidates", {mosaic, "1"});
        EXPECT_EQ(candidates(mosaic), (std::vector<int64_t>{1, 1, 1, 1})) << workspace;
        // Side by side, a, b and c overlap nowhere, so that none goes however low the limit.
        Run("RemoveMosaicDatasetItems", {mosaic, "Name = 'd'"});
        Run("ComputeMosaicCandidates", {mosaic, "0.1", "0.05"});
        EXPECT_EQ(candidates(mosaic), (std::vector<int64_t>{1, 1, 1})) << workspace;
    }
}

TEST_F(MosaicItems, ImportsShapesByJoinValue) {
    for (const String workspace : {"one.gpkg", "one.gdb"}) {
        const String mosaic = workspace + "/m", shapes = workspace + "/shapes";
        Make(mosaic);
        const String inner =
            "POLYGON ((500100 3999900, 500300 3999900, 500300 3999800, 500100 3999800, 500100 3999900))";
        const String other =
            "POLYGON ((500500 3999900, 500700 3999900, 500700 3999800, 500500 3999800, 500500 3999900))";
        // The name "a" occurs twice, so the join has to choose, while "x" matches no item. The
        // Item numbers 2 and 3 match object ids, and 9 matches none.
        MakeFeatures(shapes, "Name TEXT 20, Item LONG", {{inner, "a", 2}, {other, "a", 9}, {other, "x", 3}});
        const ToolResult byName = Run("ImportMosaicGeometry", {mosaic, "FOOTPRINT", "Name", shapes, "Name"});
        EXPECT_TRUE(byName.Log().find("join value a") != String::npos) << byName.Log();
        {
            const MosaicDataset dataset = MosaicDataset::Open(mosaic);
            // The polygon is 200 m by 100 m, which makes 20000. An untouched footprint keeps its
            // 400 m by 300 m, or 120000.
            EXPECT_DOUBLE_EQ(dataset.Items()[0].shape.Area(), 20000) << "the polygon of the lowest id, " << workspace;
            EXPECT_DOUBLE_EQ(dataset.Items()[1].shape.Area(), 120000) << "unmatched items keep theirs";
        }
        // Numbers meet numbers: the item ids 2 and 3 in a field of whole numbers.
        Run("ImportMosaicGeometry", {mosaic, "FOOTPRINT", "OBJECTID", shapes, "Item"});
        {
            const MosaicDataset dataset = MosaicDataset::Open(mosaic);
            // Item 2 takes the first polygon, from x = 500100, and item 3 the third, from x =
            // 500500.
            EXPECT_DOUBLE_EQ(dataset.Items()[1].shape.Envelope().xMin, 500100) << workspace;
            EXPECT_DOUBLE_EQ(dataset.Items()[2].shape.Envelope().xMin, 500500) << workspace;
        }
        // Seamlines are there to replace once Build Seamlines has made them.
        const StringArray seamlines{mosaic, "SEAMLINE", "ItemOID", shapes, "Item"};
        // The same arguments fail here and succeed below; the only step between the two is
        // building the seamlines.
        EXPECT_EQ(Try("ImportMosaicGeometry", seamlines).ErrorId(), 1980) << workspace;
        Run("BuildSeamlines", {mosaic, "#", "NORTH_WEST", "#", "#", "#", "#", "GEOMETRY"});
        // Items 1 and 2 have one footprint now, which the first takes: the seamline of item 3 alone is replaced.
        EXPECT_THAT(Run("ImportMosaicGeometry", seamlines).Log(), testing::HasSubstr("1 shape was imported"));
        Run("ImportMosaicGeometry", {mosaic, "BOUNDARY", "OBJECTID", shapes, "OBJECTID"});
        EXPECT_DOUBLE_EQ(MosaicDataset::Open(mosaic).Boundary().Area(), 20000) << workspace;
        MakeFeatures(workspace + "/points", "Name TEXT 20", {{"POINT (500100 3999900)", "a"}});
        // Points cannot serve as footprints, so the tool refuses them although the join value "a"
        // would match.
        EXPECT_EQ(Try("ImportMosaicGeometry", {mosaic, "FOOTPRINT", "Name", workspace + "/points", "Name"}).ErrorId(),
                  840);
        // A feature class given as the mosaic dataset is refused on it with the tool's own message, and no more is
        // asked of it: its unknown coordinate system on the other side is not.
        MakeFeatures("in_memory/nowhere", "Name TEXT 20", {{inner, "a"}}, "");
        const ToolResult notMosaic =
            Try("ImportMosaicGeometry", {shapes, "FOOTPRINT", "Name", "in_memory/nowhere", "Name"});
        EXPECT_EQ(notMosaic.ErrorId(), 732) << notMosaic.Log();
        EXPECT_THAT(notMosaic.Log(), testing::Not(testing::HasSubstr("coordinate system"))) << workspace;
    }
}

TEST_F(MosaicItems, MergedByTheirBlockFieldsValue) {
    Make("one.gpkg/m");
    {
        MosaicDataset mosaic = MosaicDataset::Open("one.gpkg/m");
        mosaic.Item(1).groupName = "west";
        mosaic.Touch(1);
        mosaic.Finish();
    }
    // a is alone in its group; b and c, which have no value, are one group and merge.
    Run("MergeMosaicDatasetItems", {"one.gpkg/m", "#", "GroupName"});
    // The merged item carries the name of its first member, so b stands for b and c.
    EXPECT_EQ(Names("one.gpkg/m"), (StringArray{"a", "b"}));
    EXPECT_EQ(Try("MergeMosaicDatasetItems", {"one.gpkg/m", "#", "Nothing"}).ErrorId(), 800);
}

TEST_F(MosaicItems, MergeThenSplit) {
    for (const String workspace : {"one.gpkg", "one.gdb"}) {
        const String mosaic = workspace + "/m";
        Make(mosaic);
        Run("CopyRaster", {mosaic, workspace + ".before.tif"});
        const StringArray start = Rasters(mosaic);
        // A limit of zero items for each merged item is refused before anything is changed, as the
        // merge below still finds all three.
        EXPECT_EQ(Try("MergeMosaicDatasetItems", {mosaic, "#", "#", "0"}).ErrorId(), 864);
        // Two at a time: a and b merge, c stays alone.
        Run("MergeMosaicDatasetItems", {mosaic, "#", "#", "2"});
        {
            const MosaicDataset merged = MosaicDataset::Open(mosaic);
            ASSERT_EQ(merged.Items().size(), 2U) << workspace;
            // The merged item is a new row placed after c, so it stands at index 1 and c at index
            // 0.
            EXPECT_EQ(merged.Items()[1].name, "a") << "the first member's fields";
            EXPECT_DOUBLE_EQ(merged.Items()[1].shape.Area(), 240000) << "the union of the footprints";
        }
        Run("CopyRaster", {mosaic, workspace + ".merged.tif"});
        EXPECT_EQ(ReadWithGdal(workspace + ".merged.tif").cells, ReadWithGdal(workspace + ".before.tif").cells);
        Run("ExportMosaicDatasetPaths", {mosaic, workspace + "/paths", "#", "ALL", "RASTER"});
        // c keeps the id 3, and the merged item has the id 4. That id comes twice, once for each
        // member's file.
        EXPECT_EQ(ReadGrid(workspace + "/paths", "SourceOID"), (Grid{{3}, {4}, {4}})) << "the members' files";

        // Repairing reaches the members too.
        const String from = fs::absolute("tiles").string(), to = fs::absolute("moved").string();
        // No folder is renamed here, so the new paths point at nothing. The split that follows
        // must therefore work from the stored paths alone.
        Run("RepairMosaicDatasetPaths", {mosaic, Format("'{}' '{}'", from, to)});
        Run("SplitMosaicDatasetItems", {mosaic});
        // The members come back as new rows after c, not in their former places.
        EXPECT_EQ(Names(mosaic), (StringArray{"c", "a", "b"})) << workspace;
        Run("RepairMosaicDatasetPaths", {mosaic, Format("'{}' '{}'", to, from)});
        StringArray after = Rasters(mosaic), expected = start;
        // Sorting undoes the new order c, a, b. The expected list needs none, as a, b and c were
        // added in that order from one folder.
        std::ranges::sort(after);
        EXPECT_EQ(after, expected) << workspace;
        Run("CopyRaster", {mosaic, workspace + ".split.tif"});
        EXPECT_EQ(ReadWithGdal(workspace + ".split.tif").cells, ReadWithGdal(workspace + ".before.tif").cells);
    }
}

TEST_F(MosaicItems, MergingChangesNoCellThatTheMosaicShows) {
    // b overlaps a by half, and the mosaic shows the greater of them there.
    Tile("tiles/b.tif", 500200, 4000000, 2);
    fs::remove("tiles/c.tif");
    Make("one.gpkg/m");
    Run("SetMosaicDatasetProperties", {"one.gpkg/m", "--mosaic_operator=MAX"});
    Run("CopyRaster", {"one.gpkg/m", "before.tif"});
    const PeerRaster before = ReadWithGdal("before.tif");
    // Column 30 is at x = 500300, inside both a, which ends at 500400, and b, which now starts at
    // 500200. The greater of 1 and 2 is shown.
    EXPECT_EQ(before.cells[0][30], 2) << "the greater, where they overlap";
    Run("MergeMosaicDatasetItems", {"one.gpkg/m"});
    ASSERT_EQ(MosaicDataset::Open("one.gpkg/m").Items().size(), 1U);
    Run("CopyRaster", {"one.gpkg/m", "merged.tif"});
    // With one item left there is nothing for the mosaic to combine, so the merged item itself
    // must give the 2 in the overlap.
    EXPECT_EQ(ReadWithGdal("merged.tif").cells, before.cells);
    Run("SplitMosaicDatasetItems", {"one.gpkg/m"});
    Run("CopyRaster", {"one.gpkg/m", "split.tif"});
    EXPECT_EQ(ReadWithGdal("split.tif").cells, before.cells);
}

TEST_F(MosaicItems, RasterCatalogPathToolsTakeAMosaicDataset) {
    Make("one.gpkg/m");
    fs::rename("tiles", "moved");
    Run("ExportRasterCatalogPaths", {"one.gpkg/m", "BROKEN", "one.gpkg/broken"});
    EXPECT_EQ(ReadGrid("one.gpkg/broken", "SourceOID"), (Grid{{1}, {2}, {3}}));
    // The folders are given by their relative names here, and all three stored paths must still be
    // found and repaired.
    Run("RepairRasterCatalogPaths", {"one.gpkg/m", "FIX", "tiles", "moved"});
    Run("ExportRasterCatalogPaths", {"one.gpkg/m", "BROKEN", "one.gpkg/after"});
    EXPECT_TRUE(ReadGrid("one.gpkg/after", "SourceOID").empty());
    fs::remove("moved/b.tif");
    // REMOVE drops the items whose file is missing. Only b's was deleted, so a and c stay.
    Run("RepairRasterCatalogPaths", {"one.gpkg/m", "REMOVE"});
    EXPECT_EQ(Names("one.gpkg/m"), (StringArray{"a", "c"}));
}

TEST_F(MosaicItems, InADatabase) {
    // No later line names this object, but it stays in scope until the last check, while every
    // mosaic path goes through db.brv.
    const TestDatabase database;
    Make("db.brv/m");
    Run("RemoveMosaicDatasetItems", {"db.brv/m", "Name = 'c'"});
    EXPECT_EQ(Names("db.brv/m"), (StringArray{"a", "b"}));
    fs::rename("tiles", "moved");
    const String from = fs::absolute("tiles").string(), to = fs::absolute("moved").string();
    Run("RepairMosaicDatasetPaths", {"db.brv/m", Format("'{}' '{}'", from, to)});
    Run("ExportMosaicDatasetPaths", {"db.brv/m", "db.brv/paths", "#", "BROKEN"});
    EXPECT_TRUE(ReadGrid("db.brv/paths", "SourceOID").empty());
    Run("MergeMosaicDatasetItems", {"db.brv/m"});
    Run("SplitMosaicDatasetItems", {"db.brv/m"});
    // With c removed, merging leaves a single item, and its members come back in the order a, b.
    EXPECT_EQ(Names("db.brv/m"), (StringArray{"a", "b"}));
    Run("CopyRaster", {"db.brv/m", "db.tif"});
    // Two tiles of 40 columns remain, read through the paths that were repaired to the renamed
    // folder.
    EXPECT_EQ(ReadWithGdal("db.tif").columns, 80);
}

}  // namespace
}  // namespace kessaline
