/*
 * Runs the raster catalog tools by name against small rasters written for each test, and checks
 * what they leave behind. The fixture lays out a folder of tiles with known places and cell
 * values, a tool loads them into a catalog, and the rows are then read back through GDAL or
 * through RasterCatalog and OpenItem. Most expectations are plain arithmetic on the tiles'
 * origins, cell size and values, so a change to the fixture reaches nearly every test. Managed
 * catalogs hold the rasters themselves and unmanaged ones hold paths to them, and many tests turn
 * on that difference. The last test needs no folder: it checks the replacement of path prefixes on
 * its own.
 */
#include "host/data/raster/raster_catalog.h"

#include <fstream>

#include <gdal_priv.h>
#include <gdal_rat.h>
#include <ogrsf_frmts.h>

#include "host/data/catalog.h"
#include "support/gdal_peer.h"
#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// An item as GDAL reads it back: its name, what its raster field holds as text, and its footprint's extent.
struct PeerItem {
    // For a managed item raster holds the bytes of a whole image file, for an unmanaged one the
    // path of its file.
    String name, raster;
    OGREnvelope footprint;
};

// Items come back in the order in which GDAL walks the layer, and the tests pick them by position.
// A workspace that does not open records a failure and gives an empty list, so callers assert the
// size before they index.
std::vector<PeerItem> ReadItemsWithGdal(const String& workspace, const String& catalog) {
    GDALDatasetUniquePtr dataset(GDALDataset::Open(workspace.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    EXPECT_TRUE(dataset) << workspace;
    if (!dataset)
        return {};
    OGRLayer* layer = dataset->GetLayerByName(catalog.c_str());
    EXPECT_TRUE(layer) << catalog;
    std::vector<PeerItem> items;
    for (const auto& feature : *layer) {
        PeerItem item{.name = feature->GetFieldAsString("Name")};
        int size = 0;
        // Reading the field as bytes with a length serves both kinds of catalog: image bytes may
        // hold zeros, at which a plain C string would end. The pointer belongs to the feature, so
        // the bytes are copied before the loop moves on.
        const GByte* bytes = feature->GetFieldAsBinary(feature->GetFieldIndex("Raster"), &size);
        item.raster.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
        feature->GetGeometryRef()->getEnvelope(&item.footprint);
        items.push_back(item);
    }
    return items;
}

// Each tile is 40 by 30 cells of 10 m, so 400 m wide and 300 m high. West and east lie side by
// side, top lies on west, and the place above east stays empty; together they span 80 by 60 cells.
// Each tile is filled with one value, which tells in any result where a cell came from.
class RasterCatalogs : public ToolTest {
protected:
    // The relative paths lead into the sandbox, which is why the tests can compare stored paths
    // with sandbox / "images/...".
    RasterCatalogs() {
        fs::create_directories("images/north");
        fs::create_directories("images/.hidden");
        // The transform starts at the upper left corner and steps down by 10 for each row, so top
        // is the northern edge: 4000000 gives a tile that reaches south to 3999700.
        const auto tile = [](const String& path, double left, double top, int value) {
            WriteWithGdal(path, "GTiff", 40, 30, 1, GDT_Byte, {left, 10, 0, top, 0, -10}, std::nullopt,
                          [value](int, int, int) { return value; });
        };
        tile("images/west.tif", 500000, 4000000, 1);
        tile("images/east.tif", 500400, 4000000, 2);
        tile("images/north/top.tif", 500000, 4000300, 3);
        // A walk that took this tile would show it as a fourth item, and a mosaic would grow to 90
        // rows.
        tile("images/.hidden/secret.tif", 500000, 4000600, 4);
    }

    // The catalog is called images like the folder of tiles: "images" alone is the folder,
    // workspace + "/images" the catalog. The four skipped values are the configuration and the
    // three spatial grid sizes, which puts management in ninth place.
    void MakeCatalog(const String& workspace, const String& management) {
        Run("CreateRasterCatalog", {workspace, "images", "EPSG:32633", "EPSG:32633", "#", "#", "#", "#", management});
    }
};

// Both workspaces go through the same steps on the same folder, so each pass has to leave the
// tiles as it found them.
TEST_F(RasterCatalogs, UnmanagedCatalogsListTheirRastersAndRepairTheirPaths) {
    for (const String workspace : {"items.gpkg", "items.gdb"}) {
        MakeCatalog(workspace, "UNMANAGED");
        const ToolResult loaded =
            Run("WorkspaceToRasterCatalog", {"images", workspace + "/images", "INCLUDE_SUBDIRECTORIES"});
        EXPECT_EQ(std::ranges::count_if(loaded.messages, [](const GPMessage& m) { return m.id == 86071; }), 2)
            << "a folder and the one below it, but no hidden one";

        std::vector<PeerItem> items = ReadItemsWithGdal(workspace, "images");
        ASSERT_EQ(items.size(), 3U) << workspace;
        // Sorted as one list, the folder north would fall between east.tif and west.tif; top.tif
        // comes last because a folder's own files go first.
        EXPECT_EQ(std::tuple(items[0].name, items[1].name, items[2].name),
                  std::tuple(String("east.tif"), String("west.tif"), String("top.tif")))
            << "each folder in the order of its names, before the folders below it";
        EXPECT_EQ(items[1].raster, sandbox / "images/west.tif");
        // From the tile's origin: 500000 + 40 * 10 = 500400 on the right and 4000000 - 30 * 10 =
        // 3999700 at the bottom.
        EXPECT_EQ(std::tuple(items[1].footprint.MinX, items[1].footprint.MaxX, items[1].footprint.MinY,
                             items[1].footprint.MaxY),
                  std::tuple(500000.0, 500400.0, 3999700.0, 4000000.0));

        // Moving the folder breaks one path of the three. The item was loaded last, so the report
        // names it by id 3 and gives the path still stored, not the new place.
        fs::rename("images/north", "moved");
        Run("ExportRasterCatalogPaths", {workspace + "/images", "BROKEN", "broken.csv"});
        EXPECT_EQ(ReadGrid("broken.csv", "SourceOID, Path"), (Grid{{3, sandbox / "images/north/top.tif"}}));
        // Paths compare without regard to case, on whole folder names.
        EXPECT_THAT(
            Run("RepairRasterCatalogPaths", {workspace + "/images", "FIX", sandbox / "IMAGES/NORTH", sandbox / "moved"})
                .Log(),
            testing::HasSubstr("The paths of 1 item were repaired."));
        // Repair changes the path within the row: the item of id 3 keeps its id, and the other two
        // paths stay as they were.
        Run("ExportRasterCatalogPaths", {workspace + "/images", "ALL", "all.csv"});
        EXPECT_EQ(
            ReadGrid("all.csv", "SourceOID, Path"),
            (Grid{{1, sandbox / "images/east.tif"}, {2, sandbox / "images/west.tif"}, {3, sandbox / "moved/top.tif"}}));

        // With east.tif gone, REMOVE has one broken item to drop. The item repaired above counts
        // as whole again, so two of the three remain.
        fs::remove("images/east.tif");
        Run("RepairRasterCatalogPaths", {workspace + "/images", "REMOVE"});
        EXPECT_EQ(ReadItemsWithGdal(workspace, "images").size(), 2U);
        // Puts the folder and the removed tile back for the next workspace. The new east.tif needs
        // the same origin and value as the fixture's, or the second pass would not start from the
        // same tiles.
        fs::rename("moved", "images/north");
        WriteWithGdal("images/east.tif", "GTiff", 40, 30, 1, GDT_Byte, {500400, 10, 0, 4000000, 0, -10}, std::nullopt,
                      [](int, int, int) { return 2; });
        for (const String file : {"broken.csv", "all.csv"})
            fs::remove(file);
    }
}

// Shows that a managed item depends on no file outside the catalog.
TEST_F(RasterCatalogs, ManagedItemsStandAlone) {
    MakeCatalog("items.gpkg", "MANAGED");
    // A file that no raster can be read from is left out with warning 551, and the rest are loaded.
    std::ofstream("images/broken.tif") << "no raster";
    EXPECT_TRUE(Run("WorkspaceToRasterCatalog", {"images", "items.gpkg/images"}).Warned(551));
    // The sources are deleted before an item is opened, so the cells read below can come from
    // nowhere but the table.
    fs::remove_all("images");

    const RasterCatalog catalog = RasterCatalog::Open(sandbox / "items.gpkg/images");
    EXPECT_TRUE(catalog.IsManaged());
    // Declared outside the loop so that the directory outlives the items opened with it, whose
    // paths are handed to GDAL.
    const TemporaryDirectory scratch;
    CursorPtr rows = catalog.GetTable().Search();
    std::vector<double> values;
    for (Row row; rows->Next(row);) {
        const RasterDataset item = catalog.OpenItem(row, scratch);
        EXPECT_EQ(item.Grid().columns, 40);
        values.push_back(ReadWithGdal(item.Path()).cells[0][0]);
    }
    // East comes before west by name. Subfolders were not asked for, so the value 3 of top.tif is
    // absent.
    EXPECT_EQ(values, (std::vector<double>{2, 1}));

    // A managed catalog stores no paths to list or repair, so both tools fail, each with its own
    // error id.
    EXPECT_EQ(Try("ExportRasterCatalogPaths", {"items.gpkg/images", "ALL", "paths.csv"}).ErrorId(), 1004);
    EXPECT_EQ(Try("RepairRasterCatalogPaths", {"items.gpkg/images", "REMOVE"}).ErrorId(), 5370);
}

/// Every tool that walks a folder takes the rasters that the catalogue lists there, of formats known by their
/// extension or only to the format library, and passes over, by name, a file of several rasters.
TEST_F(RasterCatalogs, ToolsThatWalkAFolderTakeTheRastersThatItListsAndNameThoseThatTheyPassOver) {
    // The header names no coordinate system, yet the raster is expected among the items loaded
    // below.
    std::ofstream("images/grid.asc") << "ncols 4\nnrows 3\nxllcorner 500000\nyllcorner 3999000\ncellsize 10\n"
                                        "1 2 3 4\n5 6 7 8\n9 10 11 12\n";
    WriteWithGdal("images/classes.envi", "ENVI", 40, 30, 1, GDT_Int16, {500000, 10, 0, 4000000, 0, -10}, std::nullopt,
                  [](int, int, int) { return 5; });
    {
        // The block ends the dataset's life, which closes the file before the tools walk the
        // folder.
        GDALDatasetUniquePtr cube(GetGDALDriverManager()->GetDriverByName("netCDF")->CreateMultiDimensional(
            "images/north/cube.nc", nullptr, nullptr));
        ASSERT_NE(cube, nullptr);
        const std::shared_ptr<GDALGroup> root = cube->GetRootGroup();
        const std::vector<std::shared_ptr<GDALDimension>> dimensions = {root->CreateDimension("y", "", "", 3),
                                                                        root->CreateDimension("x", "", "", 4)};
        // Two arrays over the same 3 by 4 dimensions make this a file of two subdatasets, with no
        // single raster to load. The 12 cells fill each array whole.
        for (const char* name : {"heat", "cold"}) {
            const std::vector<float> cells(12, 1);
            const GUInt64 start[] = {0, 0};
            const size_t count[] = {3, 4};
            ASSERT_TRUE(
                root->CreateMDArray(name, dimensions, GDALExtendedDataType::Create(GDT_Float32))
                    ->Write(start, count, nullptr, nullptr, GDALExtendedDataType::Create(GDT_Float32), cells.data()));
        }
    }

    MakeCatalog("items.gpkg", "MANAGED");
    const ToolResult loaded =
        Run("WorkspaceToRasterCatalog", {"images", "items.gpkg/images", "INCLUDE_SUBDIRECTORIES"});
    EXPECT_THAT(loaded.Log(), testing::HasSubstr("cube.nc is a file of 2 subdatasets"));
    EXPECT_TRUE(loaded.Warned(551));
    StringArray names;
    for (const PeerItem& item : ReadItemsWithGdal("items.gpkg", "images"))
        names.push_back(item.name);
    // The four rasters of the top folder come in the order of their names, then the one in north.
    // Neither cube.nc nor the hidden tile is among them.
    EXPECT_EQ(names, (StringArray{"classes.envi", "east.tif", "grid.asc", "west.tif", "top.tif"}));

    const ToolResult batch = Run("BatchBuildPyramidsAndCalculateStatistics", {"images", "INCLUDE_SUBDIRECTORIES"});
    // The six are the five rasters loaded above and cube.nc, which is counted though it is passed
    // over.
    EXPECT_THAT(batch.Log(), testing::HasSubstr("5 of 6 rasters were given pyramids or statistics."));
    EXPECT_THAT(batch.Log(), testing::HasSubstr("cube.nc was passed over"));
    for (const char* raster : {"images/grid.asc", "images/classes.envi"})
        EXPECT_TRUE(RasterDataset::Open(sandbox / raster).OpenStore()->GetStatistics(0)) << raster;
}

/// A managed item keeps what its raster has beside its cells, which a .tif cannot always hold: the colormap of cells
/// of 16 bits signed, the names of its classes; and messages name it as an item, not as the file it is read from.
TEST_F(RasterCatalogs, AManagedItemKeepsItsColormapAndClassesAndIsNamedAsAnItem) {
    // column % 3 gives the cells 0, 1 and 2, one for each of the three colours and class names set
    // below, in that order.
    WriteWithGdal("images/classes.img", "HFA", 40, 30, 1, GDT_Int16, {500000, 10, 0, 4000000, 0, -10}, std::nullopt,
                  [](int, int column, int) { return column % 3; });
    ColourWithGdal("images/classes.img", {{0, 0, 255}, {0, 200, 0}, {250, 250, 0}});
    NameClassesWithGdal("images/classes.img", "Class", GFU_Name, {"water", "forest", "field"});
    // A second band sets this raster apart from the others in the folder. It is there for the
    // refusal at the end; the exports before it pick a single item by name and do not meet it.
    WriteWithGdal("images/pair.tif", "GTiff", 40, 30, 2, GDT_Byte, {500800, 10, 0, 4000000, 0, -10}, std::nullopt,
                  [](int, int, int) { return 1; });
    // Exports one item to a raster dataset and checks that its cell type, colours and class names
    // came through. It is run for each of the three ways by which a raster enters a catalog.
    const auto expectWhole = [&](const String& catalog, const String& item) {
        SCOPED_TRACE(catalog);
        // The output takes its name from the workspace, "items.gpkg/images" giving "items.img", so
        // the three exports do not meet in one file.
        const String out = Format("{}.img", fs::path(catalog).parent_path().stem().string());
        Run("RasterCatalogToRasterDataset", {catalog, out, Format("Name = '{}'", item)});
        const PeerRaster whole = ReadWithGdal(out);
        EXPECT_EQ(whole.type, GDT_Int16);
        ASSERT_TRUE(whole.colormap);
        // The entry is the cell value followed by red, green and blue: value 1 is the second
        // colour given above.
        EXPECT_EQ(whole.colormap->at(1), (std::array<int, 4>{1, 0, 200, 0}));
        GDALDatasetUniquePtr dataset(GDALDataset::Open(out.c_str(), GDAL_OF_RASTER));
        const GDALRasterAttributeTable* table = dataset->GetRasterBand(1)->GetDefaultRAT();
        ASSERT_NE(table, nullptr);
        // GDAL answers -1 when no column has this usage, so the index is checked before it is
        // used.
        const int names = table->GetColOfUsage(GFU_Name);
        ASSERT_GE(names, 0);
        // Rows of the table count from 0 as the cells do, so row 2 is the third name.
        EXPECT_STREQ(table->GetValueAsString(2, names), "field");
    };
    // Loaded from a folder, copied in, and mosaicked in.
    MakeCatalog("items.gpkg", "MANAGED");
    // A log that mentions the colormap would mean that a message about it was given on the way in,
    // even if the export below looked right.
    EXPECT_THAT(Run("WorkspaceToRasterCatalog", {"images", "items.gpkg/images"}).Log(),
                testing::Not(testing::HasSubstr("colormap")));
    expectWhole("items.gpkg/images", "classes.img");
    MakeCatalog("copied.gpkg", "MANAGED");
    EXPECT_THAT(Run("CopyRaster", {"images/classes.img", "copied.gpkg/images"}).Log(),
                testing::Not(testing::HasSubstr("colormap")));
    expectWhole("copied.gpkg/images", "classes.img");
    MakeCatalog("mosaicked.gpkg", "MANAGED");
    EXPECT_THAT(
        Run("MosaicToNewRaster", {"images/classes.img", "mosaicked.gpkg/images", "m", "#", "16_BIT_SIGNED", "#", "1"})
            .Log(),
        testing::Not(testing::HasSubstr("colormap")));
    expectWhole("mosaicked.gpkg/images", "m");

    // Items of two band counts are refused by the item's name.
    const String refused = Try("RasterCatalogToRasterDataset", {"items.gpkg/images", "all.tif"}).ErrorText();
    // Without a where clause the export takes in pair.tif with its two bands beside rasters of
    // one. The message gives the item in the form that other tools accept as a path.
    EXPECT_THAT(refused, testing::HasSubstr("items.gpkg/images/Raster.Name = 'pair.tif'"));
    EXPECT_THAT(refused, testing::HasSubstr("with a where clause"));
    EXPECT_THAT(refused, testing::Not(testing::HasSubstr(".kessaline")));
}

// Follows one catalog through an added, a replaced and a placed item, so later steps count on the
// items that earlier ones left there.
TEST_F(RasterCatalogs, CopyRasterAddsAnItemOrReplacesOne) {
    MakeCatalog("items.gpkg", "MANAGED");
    // Opens the catalog anew at each call to see what the last tool wrote. The result is keyed by
    // name, so two items of one name would show as one entry, and it holds the cells themselves,
    // which stay readable after scratch is gone.
    const auto items = [&] {
        const RasterCatalog catalog = RasterCatalog::Open(sandbox / "items.gpkg/images");
        const TemporaryDirectory scratch;
        std::map<String, PeerRaster> found;
        CursorPtr rows = catalog.GetTable().Search();
        for (Row row; rows->Next(row);)
            found[row[*catalog.NameField()].ToText()] = ReadWithGdal(catalog.OpenItem(row, scratch).Path());
        return found;
    };
    // Named after the input when the output is the catalog; named by the output within it, replacing one so named.
    Run("CopyRaster", {"images/west.tif", "items.gpkg/images"});
    // The pixel type applies to the copy that the catalog keeps: the cells stay 2 while the type
    // goes from 8 to 16 bits.
    Run("CopyRaster", {"images/east.tif", "items.gpkg/images/other", "--pixel_type=16_BIT_UNSIGNED"});
    std::map<String, PeerRaster> copied = items();
    ASSERT_EQ(copied.size(), 2U);
    EXPECT_EQ(std::tuple(copied["west.tif"].cells[0][0], copied["west.tif"].type), std::tuple(1.0, GDT_Byte));
    EXPECT_EQ(std::tuple(copied["other"].cells[0][0], copied["other"].type), std::tuple(2.0, GDT_UInt16));
    EXPECT_TRUE(copied["other"].statistics);
    const auto idOf = [&](StringView name) {
        return ItemsNamed(RasterCatalog::Open(sandbox / "items.gpkg/images"), name).at(0);
    };
    // Taken before the replacement, to be compared with the id found after it.
    const ObjectId west = idOf("west.tif");
    // No overwriting is switched on for this. An item gives way to a copy of its name, while the
    // raster dataset at the end of the test is refused in the same situation.
    Run("CopyRaster", {"images/north/top.tif", "items.gpkg/images/west.tif"});
    copied = items();
    ASSERT_EQ(copied.size(), 2U);
    EXPECT_EQ(copied["west.tif"].cells[0][0], 3.0);
    EXPECT_EQ(idOf("west.tif"), west) << "the item replaced keeps its id";
    // An item copied into a catalog is named as it was.
    MakeCatalog("more.gpkg", "MANAGED");
    // The input is an item and not a file, so its name has to come from the catalog: "other".
    Run("CopyRaster", {CatalogItemPath(sandbox / "items.gpkg/images", "other"), "more.gpkg/images"});
    ASSERT_EQ(ReadItemsWithGdal("more.gpkg", "images").size(), 1U);
    EXPECT_EQ(ReadItemsWithGdal("more.gpkg", "images")[0].name, "other");
    // The first item is still west.tif, but it now holds the top tile, whose northern edge is
    // 4000300 instead of 4000000.
    EXPECT_EQ(ReadItemsWithGdal("items.gpkg", "images").front().footprint.MaxY, 4000300.0) << "the new footprint";

    // A managed item keeps the control points that place its input, and its footprint lies where they say.
    {
        // Opened for update so that the points go into the tile itself. The block closes the
        // dataset, and so writes them, before CopyRaster reads the file.
        GDALDatasetUniquePtr placed(GDALDataset::Open("images/west.tif", GDAL_OF_RASTER | GDAL_OF_UPDATE));
        ASSERT_TRUE(placed);
        GDAL_GCP points[4];
        // Gives each point an id and info string of its own, which GDALDeinitGCPs has to free.
        // SetGCPs keeps copies, so freeing them right after it is in order.
        GDALInitGCPs(4, points);
        // Each line is pixel, line, x and y for one corner of the tile. They lie 100 km east and
        // 1000 km north of the tile's first place, so a footprint taken from the old transform
        // could not pass.
        const double where[4][4] = {
            {0, 0, 600000, 5000000}, {40, 0, 600400, 5000000}, {0, 30, 600000, 4999700}, {40, 30, 600400, 4999700}};
        for (int i = 0; i < 4; ++i) {
            points[i].dfGCPPixel = where[i][0];
            points[i].dfGCPLine = where[i][1];
            points[i].dfGCPX = where[i][2];
            points[i].dfGCPY = where[i][3];
        }
        ASSERT_EQ(placed->SetGCPs(4, points, placed->GetSpatialRef()), CE_None);
        GDALDeinitGCPs(4, points);
    }
    Run("CopyRaster", {"images/west.tif", "items.gpkg/images/placed"});
    const RasterCatalog catalog = RasterCatalog::Open(sandbox / "items.gpkg/images");
    const TemporaryDirectory scratch;
    // The row is kept past the loop because opening the item takes the row, not just its id.
    std::optional<Row> found;
    CursorPtr rows = catalog.GetTable().Search();
    for (Row row; rows->Next(row);) {
        if (row.oid == idOf("placed"))
            found = row;
    }
    ASSERT_TRUE(found);
    GDALDatasetUniquePtr item(GDALDataset::Open(catalog.OpenItem(*found, scratch).Path().c_str(), GDAL_OF_RASTER));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GetGCPCount(), 4);
    // The item placed was added last, so it is the last one read.
    const OGREnvelope footprint = ReadItemsWithGdal("items.gpkg", "images").back().footprint;
    EXPECT_NEAR(footprint.MinX, 600000, 1e-6);
    EXPECT_NEAR(footprint.MaxY, 5000000, 1e-6);

    // An unmanaged catalog refers to the input.
    MakeCatalog("paths.gpkg", "UNMANAGED");
    // The pixel type asked for makes no converted copy here: the item still holds the path of the
    // input as it stands.
    Run("CopyRaster", {"images/east.tif", "paths.gpkg/images", "--pixel_type=16_BIT_UNSIGNED"});
    const std::vector<PeerItem> referred = ReadItemsWithGdal("paths.gpkg", "images");
    ASSERT_EQ(referred.size(), 1U);
    EXPECT_EQ(std::tuple(referred[0].name, referred[0].raster),
              std::tuple(String("east.tif"), sandbox / "images/east.tif"));
    // A raster dataset of the same name is still refused without overwriting.
    Run("CopyRaster", {"images/east.tif", "copy.tif"});
    EXPECT_EQ(Try("CopyRaster", {"images/west.tif", "copy.tif"}).ErrorId(), 258);
}

// Both tiles are uniform, so leaving out the value 1 removes every cell of one and none of the
// other.
TEST_F(RasterCatalogs, ManagedItemsCountTheirStatisticsAsTheEnvironmentSays) {
    MakeCatalog("items.gpkg", "MANAGED");
    // Every second column and row, and the cells of 1 left out, as NoData is.
    environment.Set("statistics", "STATISTICS 2 2 1");
    Run("WorkspaceToRasterCatalog", {"images", "items.gpkg/images"});
    const RasterCatalog catalog = RasterCatalog::Open(sandbox / "items.gpkg/images");
    const TemporaryDirectory scratch;
    CursorPtr rows = catalog.GetTable().Search();
    std::map<String, PeerRaster> items;
    for (Row row; rows->Next(row);) {
        const RasterDataset item = catalog.OpenItem(row, scratch);
        items[row[*catalog.NameField()].ToText()] = ReadWithGdal(item.Path());
    }
    // East holds nothing but 2, so its statistics stand. The skip factor and the value left out
    // are recorded beside them.
    ASSERT_TRUE(items["east.tif"].statistics);
    EXPECT_EQ((*items["east.tif"].statistics)[0], 2);
    EXPECT_EQ(items["east.tif"].bandMetadata["STATISTICS_SKIPFACTORX"], "2");
    EXPECT_EQ(items["east.tif"].bandMetadata["STATISTICS_EXCLUDEDVALUES"], "1");
    // West is all 1, so no cell is left to count, and the item gets no statistics rather than
    // figures over nothing.
    EXPECT_FALSE(items["west.tif"].statistics);
}

// The management type is not given, which shows that a catalog is managed by default. The catalog
// is then opened by the path that the tool returns, not by one put together here.
TEST_F(RasterCatalogs, ADatabaseKeepsManagedItems) {
    const TestDatabase database;
    const ToolResult created = Run("CreateRasterCatalog", {"db.brv", "images", "EPSG:32633", "EPSG:32633"});
    Run("WorkspaceToRasterCatalog", {"images", created.Output("out_raster_catalog")});
    const RasterCatalog catalog = RasterCatalog::Open(created.Output("out_raster_catalog"));
    EXPECT_TRUE(catalog.IsManaged());
    EXPECT_EQ(catalog.GetTable().Count(), 2);
    const TemporaryDirectory scratch;
    CursorPtr rows = catalog.GetTable().Search();
    Row row;
    ASSERT_TRUE(rows->Next(row));
    EXPECT_EQ(ReadWithGdal(catalog.OpenItem(row, scratch).Path()).cells[0][0], 2);
    EXPECT_EQ(row.shape.Envelope().xMin, 500400);
}

// A catalog has two coordinate systems: that of the raster column, given third, and that of the
// footprints, given fourth, which is the table's own.
TEST_F(RasterCatalogs, TheRasterColumnKeepsItsOwnSystem) {
    const TestDatabase database;
    for (const String workspace : {"items.gpkg", "items.gdb", "db.brv"}) {
        SCOPED_TRACE(workspace);
        // Rasters in geographic degrees, footprints in UTM.
        const ToolResult created = Run("CreateRasterCatalog", {workspace, "mixed", "EPSG:4326", "EPSG:32633"});
        const RasterCatalog catalog = RasterCatalog::Open(created.Output("out_raster_catalog"));
        EXPECT_TRUE(catalog.RasterReference().SameCoordinateSystem(SpatialReference::FromEpsg(4326)));
        EXPECT_TRUE(catalog.GetTable().GetSpatialReference().SameCoordinateSystem(SpatialReference::FromEpsg(32633)));
        // A template proposes both.
        const ToolResult copied = Run("CreateRasterCatalog", {workspace, "copied", "#", "#", "#", "#", "#", "#", "#",
                                                              created.Output("out_raster_catalog")});
        // Both systems were skipped in the call, so EPSG:4326 can have come from the template
        // alone.
        EXPECT_TRUE(RasterCatalog::Open(copied.Output("out_raster_catalog"))
                        .RasterReference()
                        .SameCoordinateSystem(SpatialReference::FromEpsg(4326)));
        // One system for both needs no note of its own.
        const ToolResult same = Run("CreateRasterCatalog", {workspace, "same", "EPSG:32633", "EPSG:32633"});
        const RasterCatalog plain = RasterCatalog::Open(same.Output("out_raster_catalog"));
        EXPECT_TRUE(plain.GetTable().GetFields()[plain.RasterField()].rasterSystem.empty());
    }
}

// The grid sizes are the sixth to eighth values of CreateRasterCatalog, and they are read back
// from the table's indexes after items have been loaded.
TEST_F(RasterCatalogs, CatalogsKeepTheirSpatialGrids) {
    const TestDatabase database;
    for (const String workspace : {"items.gpkg", "items.gdb", "db.brv"}) {
        SCOPED_TRACE(workspace);
        const ToolResult created =
            Run("CreateRasterCatalog", {workspace, "gridded", "EPSG:32633", "EPSG:32633", "#", "1000", "3000", "0"});
        const String catalog = created.Output("out_raster_catalog");
        Run("WorkspaceToRasterCatalog", {"images", catalog});
        EXPECT_EQ(SpatialGridOf(RasterCatalog::Open(catalog).GetTable().Indexes()), (SpatialGrid{1000, 3000, 0}));

        const ToolResult copied =
            Run("CopyRasterCatalogItems", {catalog, String(workspace) + "/copied", "#", "250", "0", "0"});
        const RasterCatalog copy = RasterCatalog::Open(copied.Output("out_raster_catalog"));
        // The copy has the sizes given to it, 250 and two zeros, and not the 1000 and 3000 of its
        // source.
        EXPECT_EQ(SpatialGridOf(copy.GetTable().Indexes()), (SpatialGrid{250, 0, 0}));
        EXPECT_EQ(copy.GetTable().Count(), 2);
    }
}

TEST_F(RasterCatalogs, MosaicsJoinACatalogAsItems) {
    MakeCatalog("items.gdb", "MANAGED");
    // Kept in a variable because the same call is made twice, the second time to meet its own
    // item.
    const StringArray values = {"images/west.tif;images/east.tif", "items.gdb/images", "both's", "#", "#", "#", "1"};
    const ToolResult made = Run("MosaicToNewRaster", values);
    // The quote in the name is doubled within the path, as in an SQL literal, so both's becomes
    // 'both''s'. The item itself keeps the single quote.
    EXPECT_THAT(made.Output("output_raster_dataset"), testing::EndsWith("items.gdb/images/Raster.Name = 'both''s'"));
    std::vector<PeerItem> items = ReadItemsWithGdal("items.gdb", "images");
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0].name, "both's");
    // A little-endian TIFF file begins with these characters, so the field holds the image and not
    // a path.
    EXPECT_TRUE(items[0].raster.starts_with("II*"));
    EXPECT_EQ(std::tuple(items[0].footprint.MinX, items[0].footprint.MaxX), std::tuple(500000.0, 500800.0));

    EXPECT_EQ(Try("MosaicToNewRaster", values).ErrorId(), 258) << "an item of that name is there";
    environment.overwriteOutputs = true;
    Run("MosaicToNewRaster", {"images/west.tif", "items.gdb/images", "both's", "#", "#", "#", "1"});
    items = ReadItemsWithGdal("items.gdb", "images");
    ASSERT_EQ(items.size(), 1U) << "it takes the place of the item of its name";
    // The new mosaic is made of west alone, so the right edge moves back from 500800 to 500400.
    // This shows that the item was replaced and not merely kept.
    EXPECT_EQ(items[0].footprint.MaxX, 500400.0);

    Run("CreateRasterCatalog", {"items.gdb", "paths", "#", "#", "#", "#", "#", "#", "UNMANAGED"});
    // An item here would have to be a path to a file, and the mosaic is given none of its own. The
    // refusal comes before any row is added.
    EXPECT_EQ(Try("MosaicToNewRaster", {"images/west.tif", "items.gdb/paths", "x", "#", "#", "#", "1"}).ErrorId(),
              1057);
    EXPECT_TRUE(ReadItemsWithGdal("items.gdb", "paths").empty());
}

// An item's path goes wherever a tool takes a raster, and what happens on writing depends on how
// the catalog is managed.
TEST_F(RasterCatalogs, ItemPathsAreReadAsRasters) {
    // A managed item is read from its table: the output of a mosaic goes on into the next tool.
    MakeCatalog("items.gdb", "MANAGED");
    const String item =
        Run("MosaicToNewRaster", {"images/west.tif;images/east.tif", "items.gdb/images", "both's", "#", "#", "#", "1"})
            .Output("output_raster_dataset");
    // Each point falls in one half of the mosaic: 500010 is 10 m from the left edge, in west, and
    // 500790 is in the last column, (500790 - 500000) / 10 = 79, in east.
    EXPECT_EQ(Run("GetCellValue", {item, "500010 3999990"}).Output("out_string"), "1");
    EXPECT_EQ(Run("GetCellValue", {item, "500790 3999990"}).Output("out_string"), "2");
    Run("CopyRaster", {item, "copy.tif"});
    const PeerRaster copy = ReadWithGdal("copy.tif");
    EXPECT_EQ(std::tuple(copy.columns, copy.rows), std::tuple(80, 30));
    // The cells of a band run row by row, so 0 and 79 are the two ends of the first of the
    // 80-column rows.
    EXPECT_EQ(std::tuple(copy.cells[0][0], copy.cells[0][79]), std::tuple(1.0, 2.0));
    EXPECT_THAT(Try("CalculateStatistics", {item}).ErrorText(), testing::HasSubstr("cannot be changed in place"))
        << "the copy read from the table would take the statistics, not the item";

    // An unmanaged item is the file it names, which takes what is written to it.
    MakeCatalog("items.gpkg", "UNMANAGED");
    Run("WorkspaceToRasterCatalog", {"images", "items.gpkg/images"});
    Run("CalculateStatistics", {"items.gpkg/images/Raster.Name = 'west.tif'"});
    EXPECT_TRUE(fs::exists("images/west.tif.aux.xml"));

    // A name that no item has, or a path that is no item's, is a raster that is not there.
    const int missing = Try("GetCellValue", {"images/none.tif", "500010 3999990"}).ErrorId();
    // Fixes what a plain missing file gives, so that the paths below are held to the very same
    // error.
    ASSERT_EQ(missing, 732);
    // What follows Name = has to be one quoted name. Run as a where clause, the second path would
    // match both items; in the third the doubled quotes belong to the name, which no item has. The
    // fourth names a table that does not exist.
    for (const String path :
         {"items.gpkg/images/Raster.Name = 'none.tif'", "items.gpkg/images/Raster.Name = 'x' OR Name <> 'x'",
          "items.gpkg/images/Raster.Name = 'x'' OR ''1''=''1'", "items.gpkg/nothing/Raster.Name = 'west.tif'"})
        EXPECT_EQ(Try("GetCellValue", {path, "500010 3999990"}).ErrorId(), missing) << path;
}

TEST_F(RasterCatalogs, FootprintIsTheExtent) {
    MakeCatalog("items.gdb", "UNMANAGED");
    Run("CreateRasterCatalog", {"items.gdb", "degrees", "EPSG:4326", "EPSG:4326", "#", "#", "#", "#", "UNMANAGED"});
    // The tiles are in UTM and this catalog is in degrees. The tool warns and adds nothing, and
    // the same folder loads in full once projection is asked for.
    EXPECT_TRUE(Try("WorkspaceToRasterCatalog", {"images", "items.gdb/degrees"}).Warned(551))
        << "without projection on the fly, rasters in another system are left out";
    EXPECT_TRUE(ReadItemsWithGdal("items.gdb", "degrees").empty());

    Run("WorkspaceToRasterCatalog", {"images", "items.gdb/degrees", "NONE", "PROJECT_ONFLY"});
    const std::vector<PeerItem> items = ReadItemsWithGdal("items.gdb", "degrees");
    ASSERT_EQ(items.size(), 2U);
    // UTM zone 33 at 36 degrees north: the west tile starts on the central meridian, 15 degrees east.
    EXPECT_NEAR(items[1].footprint.MinX, 15.0, 1e-6);
    EXPECT_NEAR(items[1].footprint.MaxY, 36.14, 0.01);
    // At this latitude a degree of longitude is about 90 km, so the 400 m of the tile span some
    // 0.0044 degrees.
    EXPECT_GT(items[1].footprint.MaxX, 15.004);
}

TEST_F(RasterCatalogs, TurnedRastersKeepTheirPlace) {
    // A quarter turn: the 40 columns run north, the 30 rows east.
    fs::create_directories("turned");
    // x grows by 10 with the row and y by 10 with the column, so the origin is the lower left
    // corner of the extent: 30 rows reach 500300 and 40 columns reach 4000400.
    const std::array<double, 6> turned = {500000, 0, 10, 4000000, 10, 0};
    WriteWithGdal("turned/quarter.tif", "GTiff", 40, 30, 1, GDT_Byte, turned, std::nullopt,
                  [](int, int column, int) { return column; });
    MakeCatalog("items.gpkg", "MANAGED");
    Run("WorkspaceToRasterCatalog", {"turned", "items.gpkg/images"});
    const std::vector<PeerItem> items = ReadItemsWithGdal("items.gpkg", "images");
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(
        std::tuple(items[0].footprint.MinX, items[0].footprint.MinY, items[0].footprint.MaxX, items[0].footprint.MaxY),
        std::tuple(500000.0, 4000000.0, 500300.0, 4000400.0));
    // The bytes of the field are a complete file, so they can be written out and read as one. The
    // stream is a temporary that closes at the end of the statement, before GDAL opens the file.
    std::ofstream("item.tif", std::ios::binary) << items[0].raster;
    const PeerRaster item = ReadWithGdal("item.tif");
    // The stored raster keeps its turned transform and its cells in their first order; it is not
    // resampled to face north.
    EXPECT_EQ(std::vector<double>(item.transform, item.transform + 6),
              std::vector<double>(turned.begin(), turned.end()));
    EXPECT_EQ(item.cells, ReadWithGdal("turned/quarter.tif").cells);
}

// A layer's name stands where a catalog's path would, and its where clause limits what the tools
// touch.
TEST_F(RasterCatalogs, LayersSelectCopyAndDeleteItems) {
    MakeCatalog("items.gpkg", "MANAGED");
    Run("WorkspaceToRasterCatalog", {"images", "items.gpkg/images"});
    Run("MakeRasterCatalogLayer", {"items.gpkg/images", "west", "Name = 'west.tif'"});
    Run("CopyRasterCatalogItems", {"west", "items.gpkg/copy"});
    const std::vector<PeerItem> copied = ReadItemsWithGdal("items.gpkg", "copy");
    ASSERT_EQ(copied.size(), 1U);
    EXPECT_EQ(copied[0].name, "west.tif");
    EXPECT_TRUE(copied[0].raster.starts_with("II*")) << "the GeoTIFF goes with the item";
    EXPECT_TRUE(RasterCatalog::Open(sandbox / "items.gpkg/copy").IsManaged());

    // The layer selects west.tif alone, so that row leaves the catalog beneath it and east.tif
    // stays.
    Run("DeleteRasterCatalogItems", {"west"});
    const std::vector<PeerItem> left = ReadItemsWithGdal("items.gpkg", "images");
    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(left[0].name, "east.tif");
}

// The three tiles touch without overlapping, so each quarter of a mosaic shows one tile's value,
// or no data in the quarter that none covers.
TEST_F(RasterCatalogs, CatalogsAndFoldersMosaicIntoOneRaster) {
    MakeCatalog("items.gpkg", "MANAGED");
    Run("WorkspaceToRasterCatalog", {"images", "items.gpkg/images", "INCLUDE_SUBDIRECTORIES"});
    // Ordered by name, descending: west, top, east; the last laid down wins where they overlap.
    Run("RasterCatalogToRasterDataset",
        {"items.gpkg/images", "all.tif", "#", "LAST", "#", "Name", "NONE", "16_BIT_UNSIGNED"});
    // The items span 500000 to 500800 and 3999700 to 4000300, which is 80 columns and 60 rows of
    // 10 m.
    const PeerRaster all = ReadWithGdal("all.tif");
    EXPECT_EQ(std::tuple(all.columns, all.rows, all.type), std::tuple(80, 60, GDT_UInt16));
    // A pixel type that the output's format cannot hold is refused as the parameters are checked.
    const ToolResult reals = Try("RasterCatalogToRasterDataset",
                                 {"items.gpkg/images", "all.png", "#", "LAST", "#", "Name", "NONE", "32_BIT_FLOAT"});
    EXPECT_THAT(reals["out_raster_dataset"].message ? reals["out_raster_dataset"].message->text : "",
                testing::HasSubstr("all.png cannot hold cells of the type 32_BIT_FLOAT"))
        << reals.Log();
    EXPECT_FALSE(fs::exists("all.png"));
    // The index is row * columns + column. Row 30 is the first of the lower half, below the 30
    // rows of top.
    EXPECT_EQ(all.cells[0][30 * 80 + 0], 1) << "west, in the lower left";
    EXPECT_EQ(all.cells[0][0], 3) << "top, in the upper left";
    // The gap has no data: the items name no NoData, and hold none of the top value.
    EXPECT_EQ(all.noData, 65535);
    EXPECT_EQ(all.cells[0][79], 65535) << "nothing in the upper right";
    EXPECT_EQ(all.cells[0][59 * 80 + 79], 2) << "east, in the lower right";

    Run("RasterCatalogToRasterDataset", {"items.gpkg/images", "west.tif", "Name = 'west.tif'"});
    EXPECT_EQ(ReadWithGdal("west.tif").columns, 40);

    // Into the environment's output coordinate system; 500000 E lies on the zone's central meridian, 15 E.
    environment.Set("outputCoordinateSystem", "EPSG:4326");
    Run("RasterCatalogToRasterDataset", {"items.gpkg/images", "degrees.tif", "#", "LAST", "#", "Name", "NONE"});
    environment.Set("outputCoordinateSystem", "");
    const PeerRaster degrees = ReadWithGdal("degrees.tif");
    EXPECT_EQ(SpatialReference::Parse(degrees.wkt).EpsgCode(), 4326);
    EXPECT_NEAR(degrees.transform[0], 15.0, 1e-4);
    EXPECT_NEAR(degrees.transform[3], 36.1474, 1e-3);
    // A cell of 10 m is about 0.0001 degrees, so a cell size carried over unprojected would fail
    // here by far.
    EXPECT_LT(degrees.transform[1], 0.001);
    EXPECT_EQ(degrees.cells[0][0], 3) << "top, in the upper left";
    // The grid's last row and column reach beyond the items' edges.
    EXPECT_EQ(degrees.cells[0][(degrees.rows - 3) * degrees.columns - 3], 2) << "east, in the lower right";

    // The dataset is created with a cell size but no extent, and the 80 by 60 cells checked below
    // come from the rasters loaded into it.
    Run("CreateRasterDataset", {".", "target.tif", "10", "8_BIT_UNSIGNED", "EPSG:32633"});
    Run("WorkspaceToRasterDataset", {"images", "target.tif", "INCLUDE_SUBDIRECTORIES", "MAXIMUM"});
    const PeerRaster target = ReadWithGdal("target.tif");
    EXPECT_EQ(std::tuple(target.columns, target.rows), std::tuple(80, 60));
    EXPECT_EQ(target.cells[0][0], 3);
    EXPECT_EQ(target.cells[0][59 * 80 + 79], 2);
}

// The workspace holds a feature class beside the catalog, so a table that exists but is no catalog
// can be told from one that is missing.
TEST_F(RasterCatalogs, RefusesWhatIsNoCatalog) {
    MakeFeatures("items.gpkg/roads", "kind TEXT", {{"POLYGON ((0 0, 0 1, 1 1, 0 0))", "a"}});
    MakeCatalog("items.gpkg", "UNMANAGED");
    // A name that starts with a digit, a name already taken, and a feature class in place of a
    // catalog, for two tools. The last entry fails without a numbered error, so its id is 0 and
    // its text is checked after the loop.
    const std::tuple<String, StringArray, int> refusals[] = {
        {"CreateRasterCatalog", {"items.gpkg", "1images"}, 447},
        {"CreateRasterCatalog", {"items.gpkg", "images"}, 258},
        {"WorkspaceToRasterCatalog", {"images", "items.gpkg/roads"}, 5369},
        {"ExportRasterCatalogPaths", {"items.gpkg/roads", "ALL", "paths.csv"}, 5369},
        {"RepairRasterCatalogPaths", {"items.gpkg/images", "FIX", "#", "#"}, 0},
    };
    for (const auto& [tool, values, id] : refusals)
        EXPECT_EQ(Try(tool, values).ErrorId(), id) << tool << ' ' << values[1];
    EXPECT_THAT(Try("RepairRasterCatalogPaths", {"items.gpkg/images", "FIX", "#", "#"}).ErrorText(),
                testing::HasSubstr("Invalid original and new path strings."));
    EXPECT_THAT(Try("ExportRasterCatalogPaths", {"items.gpkg/roads", "ALL", "paths.csv"}).ErrorText(),
                testing::StartsWith("Not a valid raster catalog: "));
    // The refused export must not leave an output file behind.
    EXPECT_FALSE(fs::exists("paths.csv"));
}

// A prefix matches whole path elements, without regard to case and with both kinds of slash alike.
// Where it does not match, there is no result, which is different from a path left unchanged.
TEST(RasterCatalogPaths, WholePathElements) {
    const std::tuple<StringView, StringView, std::optional<String>> cases[] = {
        {"/data/a/x.tif", "/data/a", "/new/x.tif"},
        {"/DATA/A/x.tif", "/data/a/", "/new/x.tif"},
        {"C:\\data\\a\\x.tif", "c:/data/a", "/new/x.tif"},
        {"/data/ab/x.tif", "/data/a", std::nullopt},
        {"/data/a/x.tif", "/other", std::nullopt},
        {"/data/a/x.tif", "*", "/new/x.tif"},
        {"/data/a", "/data/a", "/new"},
        {"/data/a/", "/data/a", "/new"},
        {"/data/a//b\\x.tif", "/data/a", "/new//b/x.tif"},
        {"/data", "/data/a", std::nullopt},
        {"/data/a/x.tif", "", std::nullopt},
        {"data/a/x.tif", "/data/a", std::nullopt},
        {"/data/a//x.tif", "/data/a//", "/new/x.tif"},
        {"/data/a/x.tif", "/data/a//", std::nullopt},
        {"/data/a//", "/data/a", "/new/"},
        {"/data/x.tif", "/", "/new/data/x.tif"},
        {"/data/a", "/data/a/x", std::nullopt},
        // Case is folded beyond ASCII too.
        {"/Données/A/x.tif", "/DONNÉES/a", "/new/x.tif"},
        {"/data/\u212A/x.tif", "/data/k", "/new/x.tif"},
    };
    // The new prefix ends in a slash in every case, and the results show that it is not doubled:
    // "/new/" and "x.tif" give "/new/x.tif", and with nothing left over the result is "/new".
    for (const auto& [path, from, expected] : cases)
        EXPECT_EQ(ReplacePathPrefix(path, from, "/new/"), expected) << path << " " << from;
}

}  // namespace
}  // namespace kessaline
