/*
 * Drives the mosaic dataset tools from creation through adding, footprints, seamlines, overviews,
 * caches, layers and deletion, and checks what they leave on disk. The tests work on small rasters
 * of known values and places and read the outcome back in two ways: through GDAL, as another
 * program sees the tables and rasters, and through MosaicDataset::Open, which gives the stored
 * items and definition. A dataset is made first, rasters are added next, and later tools work on
 * what is stored by then, so the order of the runs within a test matters. Several tests take their
 * expected cells or areas from GDAL's warper or polygonizer.
 */
#include "host/data/mosaic/mosaic_dataset.h"

#include <fstream>

#include <fcntl.h>
#include <gdal_alg.h>
#include <gdal_priv.h>
#include <ogrsf_frmts.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/data/catalog.h"
#include "host/data/messages.h"
#include "host/data/mosaic/mosaic_operations.h"
#include "support/another_run.h"
#include "support/gdal_peer.h"
#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// A tile of 40 by 30 cells of 10 m, its value `value`, with a collar of NoData (0) `collar` cells wide.
void Tile(const String& path, double left, double top, int value, int collar = 0) {
    // With a collar of 3 the data lies in columns 3 to 36 and rows 3 to 26, 34 by 24 cells; with 0
    // the tile is full. The value itself must not be 0, which would read as NoData. A tile is 400
    // m wide and 300 m high, the numbers from which the areas and extents in the tests are made.
    WriteWithGdal(path, "GTiff", 40, 30, 1, GDT_Byte, {left, 10, 0, top, 0, -10}, 0.0, [=](int, int column, int row) {
        const bool inCollar = column < collar || row < collar || column >= 40 - collar || row >= 30 - collar;
        return inCollar ? 0.0 : value;
    });
}

/// A layer of a workspace as GDAL reads it: each feature's fields by name and its shape's envelope and area.
struct PeerFeature {
    // Values are kept as text whatever the field's type, so the tests compare a cell size with
    // "10" and not with a number. A row without a shape, as in a plain table, keeps the area 0.
    std::map<String, String> fields;
    OGREnvelope envelope;
    double area = 0;
};

// Keeps the rows in the order in which GDAL gives them, on which the tests lean when they take
// items[0]. A workspace or layer that cannot be opened fails the test and gives an empty list:
// EXPECT with a return stands in for ASSERT, which a function that returns a value cannot use. A
// call whose result is dropped therefore still checks that the layer is there.
std::vector<PeerFeature> ReadLayerWithGdal(const String& workspace, const String& layerName) {
    GDALDatasetUniquePtr dataset(GDALDataset::Open(workspace.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
    EXPECT_TRUE(dataset) << workspace;
    if (!dataset)
        return {};
    OGRLayer* layer = dataset->GetLayerByName(layerName.c_str());
    EXPECT_TRUE(layer) << layerName;
    if (!layer)
        return {};
    std::vector<PeerFeature> features;
    for (const auto& feature : *layer) {
        PeerFeature read;
        for (int i = 0; i < feature->GetFieldCount(); ++i)
            read.fields[feature->GetFieldDefnRef(i)->GetNameRef()] = feature->GetFieldAsString(i);
        if (const OGRGeometry* shape = feature->GetGeometryRef()) {
            shape->getEnvelope(&read.envelope);
            // The area comes from different classes: a single polygon is an OGRSurface, whereas
            // several parts come as an OGRMultiSurface, which is no OGRSurface. Points and lines
            // match neither and leave the area 0.
            if (const auto* surface = dynamic_cast<const OGRSurface*>(shape))
                read.area = surface->get_Area();
            else if (const auto* multi = dynamic_cast<const OGRMultiSurface*>(shape))
                read.area = multi->toMultiPolygon()->get_Area();
        }
        features.push_back(read);
    }
    return features;
}

/// Of the cells of `shown` that have data, how many GDAL's warper gives the same value, warping `source` by `options`
/// onto the grid of `shown`, and how many it gives data at all.
std::pair<int, int> AlikeWithWarper(const PeerRaster& shown, const String& source, std::vector<String> options) {
    // The list is this function's own copy, so what is added here does not reach the caller.
    // GDAL's -te takes west, south, east and north: from a top of 4000300 and 60 rows of -10 m the
    // south edge is 4000300 - 600 = 3999700. Together with -ts this gives the peer the same grid,
    // so that cell i of one lies on cell i of the other.
    options.push_back("-te");
    // Seventeen significant digits carry a double through text unchanged; fewer could shift the
    // peer's grid by part of a cell and turn neighbouring cells into mismatches.
    for (const double edge : {shown.transform[0], shown.transform[3] + shown.rows * shown.transform[5],
                              shown.transform[0] + shown.columns * shown.transform[1], shown.transform[3]})
        options.push_back(Format("{:.17g}", edge));
    options.insert(options.end(), {"-ts", Format("{}", shown.columns), Format("{}", shown.rows)});
    WarpWithGdal(source, "peer.tif", options);
    const PeerRaster peer = ReadWithGdal("peer.tif");
    int compared = 0, alike = 0;
    for (size_t i = 0; i < shown.cells[0].size(); ++i) {
        const double ours = shown.cells[0][i], theirs = peer.cells[0][i];
        // The sources compared here have 0 as their NoData, and the peer is 0 where the warper
        // writes nothing, so a source must hold no 0 as data: the tests use values such as 1 +
        // (...) % 200. Cells that are empty on either side are skipped, which is why the callers
        // also ask that more than half of the grid was compared; a view that showed a single right
        // cell would otherwise pass with 1 of 1.
        if ((shown.noData && ours == *shown.noData) || theirs == 0)
            continue;
        ++compared;
        alike += ours == theirs;
    }
    return {alike, compared};
}

// Puts three tiles in place before each test: a from 500000 and 4000000, b east of it, and c north
// of a in a subfolder. They touch without overlapping and form an L, so nothing covers the corner
// above b. Added as a folder they get the object ids 1, 2 and 3 in the order a, b, c, which the
// tests use as Items()[0] to Items()[2].
class MosaicDatasets : public ToolTest {
protected:
    MosaicDatasets() {
        fs::create_directories("tiles/below");
        // b is written before a, so a listing in the order of creation would not pass for one by
        // name.
        Tile("tiles/b.tif", 500400, 4000000, 2);
        Tile("tiles/a.tif", 500000, 4000000, 1);
        Tile("tiles/below/c.tif", 500000, 4000300, 3);
    }

    // The tests name a workspace that is not there yet, or one in which the dataset's name is
    // still free. EPSG:32633 is UTM zone 33N in metres, so a cell of 10 in a tile is a cell size
    // of 10 in the items.
    void Make(const String& workspace, const String& name = "m") {
        Run("CreateMosaicDataset", {workspace, name, "EPSG:32633"});
    }
};

TEST_F(MosaicDatasets, TablesGdalReads) {
    for (const String workspace : {"one.gpkg", "one.gdb"}) {
        Make(workspace);
        const std::optional<DataElement> element = Describe(workspace + "/m");
        ASSERT_TRUE(element) << workspace;
        EXPECT_TRUE(element->Is(DatasetKind::MosaicDataset)) << workspace;
        for (const char* suffix : {"", "_boundary", "_seamlines", "_levels", "_log", "_analysis", "_definition"})
            EXPECT_TRUE(DatasetExists(workspace + "/m" + suffix)) << workspace << suffix;
        // The definition is a table of keys and values, and its number is kept as text. fields.at
        // throws where a field is missing, so a table of another shape fails the test too.
        const std::vector<PeerFeature> definition = ReadLayerWithGdal(workspace, "m_definition");
        EXPECT_TRUE(std::ranges::any_of(definition, [](const PeerFeature& row) {
            return row.fields.at("Key") == "version" && row.fields.at("Value") == "1";
        })) << workspace;
    }
}

TEST_F(MosaicDatasets, CreateRefusesFoldersUnknownSystemsAndBadNames) {
    EXPECT_EQ(Try("CreateMosaicDataset", {".", "m", "EPSG:32633"}).ErrorId(), 840);
    EXPECT_EQ(Try("CreateMosaicDataset", {"one.gpkg", "m", ""}).ErrorId(), 735) << "the coordinate system is required";
    const ToolResult badName = Try("CreateMosaicDataset", {"one.gpkg", "bad name", "EPSG:32633"});
    EXPECT_EQ(badName.ErrorId(), 354);
    EXPECT_THAT(badName.Log(), testing::HasSubstr("The name is either a reserved word or contains invalid characters"));
    Make("one.gpkg");
    // The name m was taken by the run just before, which 258 says. Another name in the same
    // geodatabase is no conflict: a later test makes a second dataset beside m.
    EXPECT_EQ(Try("CreateMosaicDataset", {"one.gpkg", "m", "EPSG:32633"}).ErrorId(), 258);
}

TEST_F(MosaicDatasets, TheCellSizeOfAnItemAcross180DegreesIsThatOfItsCellsOnTheMap) {
    // A world from -0.1 to 359.9 degrees in cells of 9: its middle cell reaches across 180 degrees, where a map of
    // Web Mercator is torn open.
    std::filesystem::create_directories("world");
    // The 40 columns of 9 degrees span 360, and the 20 rows go from 90 to -90. Column 19 covers
    // 170.9 to 179.9 degrees and column 20 covers 179.9 to 188.9, so column 20 is the one that
    // crosses 180. From 1 + column + row the test can tell which cell was read.
    WriteWithGdal(
        "world/world.tif", "GTiff", 40, 20, 1, GDT_Byte, {-0.1, 9, 0, 90, 0, -9}, std::nullopt,
        [](int, int column, int row) { return 1 + column + row; }, 4326);
    Run("CreateMosaicDataset", {"w.gpkg", "m", "EPSG:3857"});
    Run("AddRastersToMosaicDataset", {"w.gpkg/m", "Raster Dataset", "world"});
    const std::vector<PeerFeature> items = ReadLayerWithGdal("w.gpkg", "m");
    // LowPS is the mean of a cell's width and height on the map. At the equator 9 degrees of
    // longitude are 6378137 * pi / 20 = 1001875.417 m, and Web Mercator stretches the 9 degrees
    // north of it to 1006021.063 m, so about 1003948 is expected.
    ASSERT_EQ(items.size(), 1U);
    // 9 degrees along the equator, and as many from it northwards.
    EXPECT_NEAR(std::stod(items[0].fields.at("LowPS")), (1001875.417 + 1006021.063) / 2, 1);
    // Read at those cells, where it read as 2 x 4 cells of 20,039,581 m; west of 180 degrees east lie the columns
    // east of it, 175.5 west being 184.5 east, column 20.
    Run("CopyRaster", {"w.gpkg/m", "copy.tif"});
    const PeerRaster copy = ReadWithGdal("copy.tif");
    EXPECT_EQ(copy.columns, 40);
    EXPECT_GT(copy.rows, 50);
    // The first column of the copy has its centre at 175.5 degrees west, or 184.5 east, which
    // falls into column (184.5 + 0.1) / 9 = 20 of the world, rounded down. The row is worked out
    // from the map: the y of the middle row's centre is turned into a latitude by the inverse of
    // Web Mercator, then counted down from 90 in steps of 9.
    const int middle = copy.rows / 2;
    const double y = copy.transform[3] + (middle + 0.5) * copy.transform[5];
    const double latitude = std::atan(std::sinh(y / 6378137)) * 180 / std::numbers::pi;
    EXPECT_EQ(copy.cells[0][static_cast<size_t>(middle * copy.columns)], 1 + 20 + std::floor((90 - latitude) / 9));
}

TEST_F(MosaicDatasets, ProductDefinitionsFillTheBands) {
    // The # skips the number of bands, which the product then sets to 3, as the output num_bands
    // shows. The keyword NATURAL_COLOR_RGB is stored under the spelling NaturalColorRGB, so a
    // comparison with the stored product must use that one.
    const ToolResult made =
        Run("CreateMosaicDataset", {"one.gpkg", "rgb", "EPSG:32633", "#", "8_BIT_UNSIGNED", "NATURAL_COLOR_RGB"});
    EXPECT_EQ(made.Output("num_bands"), "3");
    const MosaicDataset mosaic = MosaicDataset::Open("one.gpkg/rgb");
    EXPECT_EQ(mosaic.Definition().product, "NaturalColorRGB");
    ASSERT_EQ(mosaic.Definition().bands.size(), 3U);
    EXPECT_EQ(mosaic.Definition().bands[0].name, "Red");
    EXPECT_EQ(mosaic.Definition().bandCount, 3);
    EXPECT_EQ(mosaic.Definition().pixelType, PixelType::U8);
}

TEST_F(MosaicDatasets, ItemsInAddingOrder) {
    for (const String workspace : {"one.gpkg", "one.gdb"}) {
        Make(workspace);
        // The items' stamps and the log's are the system's own, which are kept whole and go unsaid.
        const ToolResult added = Run("AddRastersToMosaicDataset", {workspace + "/m", "Raster Dataset", "tiles"});
        EXPECT_THAT(added.Log(), testing::Not(testing::AnyOf(testing::HasSubstr("microseconds"),
                                                             testing::HasSubstr("fractions of a second"))));
        const std::vector<PeerFeature> items = ReadLayerWithGdal(workspace, "m");
        ASSERT_EQ(items.size(), 3U) << workspace;
        EXPECT_EQ(std::tuple(items[0].fields.at("Name"), items[1].fields.at("Name"), items[2].fields.at("Name")),
                  std::tuple(String("a"), String("b"), String("c")))
            << "a folder's files by name, then its subfolders";
        EXPECT_EQ(items[0].fields.at("Raster"), CanonicalPath("tiles/a.tif"));
        // a reaches 400 m east from 500000 and 300 m south from 4000000, its top left corner.
        EXPECT_EQ(
            std::tuple(items[0].envelope.MinX, items[0].envelope.MaxX, items[0].envelope.MinY, items[0].envelope.MaxY),
            std::tuple(500000.0, 500400.0, 3999700.0, 4000000.0));
        EXPECT_EQ(items[0].fields.at("LowPS"), "10");
        EXPECT_EQ(items[0].fields.at("Category"), "1");
        EXPECT_EQ(items[0].fields.at("PixelType"), "8_BIT_UNSIGNED");
        const std::vector<PeerFeature> boundary = ReadLayerWithGdal(workspace, "m_boundary");
        ASSERT_EQ(boundary.size(), 1U);
        // The tiles share edges but no area, so the area of the union is the plain sum, 360000
        // square metres. A sliver lost or doubled along a shared edge would show here.
        EXPECT_DOUBLE_EQ(boundary[0].area, 3 * 400.0 * 300.0) << "the union of the footprints";
        // The three tiles have cells of 10 m, which makes one level, and the one run that added
        // them makes one row in the log.
        EXPECT_EQ(ReadLayerWithGdal(workspace, "m_levels").size(), 1U);
        EXPECT_EQ(ReadLayerWithGdal(workspace, "m_log").size(), 1U);
    }
}

TEST_F(MosaicDatasets, ATileReachedThroughALinkOrARelativePathIsKeptWhereItLies) {
    fs::create_directories("real/inner");
    fs::create_directories("elsewhere");
    Tile("real/inner/d.tif", 500000, 4000000, 1);
    Tile("elsewhere/e.tif", 500400, 4000000, 2);
    fs::create_directory_symlink("real", "linked");
    fs::create_symlink("../../elsewhere/e.tif", "real/inner/near.tif");
    // The expected paths have their links resolved: near.tif has to be stored as elsewhere/e.tif
    // and named e, after the file that it leads to. The link's own target is read from the folder
    // that holds the link, so from real/inner two steps up lead to the folder in which elsewhere
    // lies.
    const String real = fs::canonical("real/inner/d.tif").string(), far = fs::canonical("elsewhere/e.tif").string();
    Make("one.gpkg");
    // linked/inner holds d.tif and the link near.tif, so this run adds two items. The next one
    // names the same two by other spellings, and the count must stay 2.
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "linked/inner"});
    // Named again, by a link to its folder and a way out and back in, it is the same raster.
    Run("AddRastersToMosaicDataset",
        {"one.gpkg/m", "Raster Dataset", "linked/./inner/../inner/d.tif;elsewhere/../linked/inner/near.tif",
         "--duplicate_items_action=EXCLUDE_DUPLICATES"});
    const std::vector<PeerFeature> items = ReadLayerWithGdal("one.gpkg", "m");
    ASSERT_EQ(items.size(), 2U);
    EXPECT_EQ(std::pair(items[0].fields.at("Raster"), items[1].fields.at("Raster")), std::pair(real, far));
    EXPECT_EQ(std::pair(items[0].fields.at("Name"), items[1].fields.at("Name")), std::pair(String("d"), String("e")));
}

TEST_F(MosaicDatasets, AnIndexTableIsReadFromItsOwnFolderByTheFieldsItNames) {
    Make("one.gpkg");
    // An index as a tiling program writes it: paths relative to its own folder, in a field of its choosing.
    MakeTable("tiles/index.csv", "location TEXT, day TEXT",
              {{"a.tif", "2020-01-01T00:00:00Z"}, {"b.tif", "2020-01-02"}, {"below/c.tif", ""}});
    // Bogus is no keyword that is taken with a table, which 800 reports. The run must add nothing,
    // since exactly three items are counted after the next one.
    EXPECT_EQ(Try("AddRastersToMosaicDataset", {"one.gpkg/m", "Table", "tiles/index.csv", "--aux_inputs='' Bogus x"})
                  .ErrorId(),
              800);
    Run("AddRastersToMosaicDataset",
        {"one.gpkg/m", "Table", "tiles/index.csv", "--aux_inputs='' PathField location;'' DateField day"});
    const std::vector<PeerFeature> items = ReadLayerWithGdal("one.gpkg", "m");
    ASSERT_EQ(items.size(), 3U);
    EXPECT_EQ(items[0].fields.at("Raster"), CanonicalPath("tiles/a.tif"));
    EXPECT_EQ(items[2].fields.at("Raster"), CanonicalPath("tiles/below/c.tif"));
    // A day with a time and one without come out alike, at midnight UTC, and the empty text leaves
    // the date empty instead of keeping its raster out.
    EXPECT_EQ(items[0].fields.at("AcquisitionDate"), "2020/01/01 00:00:00+00");
    EXPECT_EQ(items[1].fields.at("AcquisitionDate"), "2020/01/02 00:00:00+00");
    EXPECT_EQ(items[2].fields.at("AcquisitionDate"), "");
    // A field named Location is found without being named.
    Make("two.gpkg");
    // The table spells its field in lower case, so the default name has to be matched without
    // regard to case.
    Run("AddRastersToMosaicDataset", {"two.gpkg/m", "Table", "tiles/index.csv"});
    EXPECT_EQ(ReadLayerWithGdal("two.gpkg", "m").size(), 3U);
}

TEST_F(MosaicDatasets, ARasterWithoutACoordinateSystemIsNamed) {
    fs::create_directories("bare");
    // The last argument, 0, writes the file without a coordinate system.
    WriteWithGdal(
        "bare/x.tif", "GTiff", 40, 30, 1, GDT_Byte, {500000, 10, 0, 4000000, 0, -10}, 0.0,
        [](int, int, int) { return 7; }, 0);
    Make("one.gpkg");
    const ToolResult bare = Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "bare"});
    EXPECT_TRUE(bare.Warned(86313));
    EXPECT_THAT(bare.Log(), testing::HasSubstr("x.tif has no coordinate system"));
    EXPECT_EQ(MosaicDataset::Open("one.gpkg/m").Items().size(), 1U) << "it is added all the same";
    // Its system given, or a system of its own, and there is nothing to say.
    EXPECT_FALSE(
        Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "bare", "--spatial_reference=EPSG:32633",
                                          "--duplicate_items_action=OVERWRITE_DUPLICATES"})
            .Warned(86313));
    EXPECT_FALSE(Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"}).Warned(86313));

    // Synchronize Mosaic Dataset crawls again as each add did: with the system that it gave its inputs, else naming a
    // new raster that has none.
    Make("two.gpkg");
    const auto bareTile = [](const String& name) {
        WriteWithGdal(
            name, "GTiff", 40, 30, 1, GDT_Byte, {500000, 10, 0, 4000000, 0, -10}, 0.0, [](int, int, int) { return 7; },
            0);
    };
    Run("AddRastersToMosaicDataset", {"two.gpkg/m", "Raster Dataset", "bare", "--spatial_reference=EPSG:32634"});
    fs::create_directories("bare2");
    bareTile("bare2/w.tif");
    // Two adds are now on record with different settings: bare with zone 34N given, bare2 with no
    // system given. Each folder then gains one new file, so y has to take the given system in
    // silence, while z is named in the log.
    Run("AddRastersToMosaicDataset", {"two.gpkg/m", "Raster Dataset", "bare2"});
    bareTile("bare/y.tif");
    bareTile("bare2/z.tif");
    const ToolResult synced = Run("SynchronizeMosaicDataset", {"two.gpkg/m", "#", "UPDATE_WITH_NEW_ITEMS"});
    EXPECT_THAT(synced.Log(), testing::HasSubstr("z.tif has no coordinate system"));
    EXPECT_THAT(synced.Log(), testing::Not(testing::HasSubstr("y.tif has no coordinate system")));
    StringArray names;
    for (const MosaicItem& item : MosaicDataset::Open("two.gpkg/m").Items())
        names.push_back(item.name);
    // x and w were there first and keep their places; y and z follow in the order of the adds
    // whose folders they lie in.
    EXPECT_EQ(names, (StringArray{"x", "w", "y", "z"}));
}

TEST_F(MosaicDatasets, AGivenCoordinateSystemIsProjectedIntoTheMosaicDatasets) {
    // Cells of 10 m in UTM zone 34N, where the file says nothing of it, shown in a mosaic dataset in zone 33N.
    fs::create_directories("bare");
    // The values run from 1 to 200 and change from each column and row to the next, so a cell read
    // one place off shows, and 0 stays free for NoData.
    const auto cell = [](int, int column, int row) { return 1 + (column * 7 + row * 3) % 200; };
    WriteWithGdal("bare/x.tif", "GTiff", 40, 30, 1, GDT_Byte, {500000, 10, 0, 4000000, 0, -10}, 0.0, cell, 0);
    OGRSpatialReference zone34, zone33;
    zone34.importFromEPSG(32634);
    zone33.importFromEPSG(32633);
    const std::unique_ptr<OGRCoordinateTransformation> across(OGRCreateCoordinateTransformation(&zone34, &zone33));
    OGREnvelope expected;
    // GDAL transforms coordinates in place, here in copies of each pair. All four corners are
    // merged, since zone 33N shows the rectangle slightly turned and different corners set the
    // sides of its envelope.
    for (auto [x, y] : std::initializer_list<std::pair<double, double>>{
             {500000, 4000000}, {500400, 4000000}, {500400, 3999700}, {500000, 3999700}}) {
        ASSERT_TRUE(across->Transform(1, &x, &y));
        expected.Merge(x, y);
    }
    // Compares within 1 m, a tenth of a cell. The lambda returns nothing, which lets it use
    // ASSERT; a failed ASSERT ends the lambda and not the test, so the text in when tells which of
    // the four calls it came from.
    const auto footprintLiesThere = [&](const String& when) {
        const std::vector<PeerFeature> items = ReadLayerWithGdal("one.gpkg", "m");
        ASSERT_EQ(items.size(), 1U) << when;
        const OGREnvelope& got = items[0].envelope;
        EXPECT_NEAR(got.MinX, expected.MinX, 1) << when;
        EXPECT_NEAR(got.MaxX, expected.MaxX, 1) << when;
        EXPECT_NEAR(got.MinY, expected.MinY, 1) << when;
        EXPECT_NEAR(got.MaxY, expected.MaxY, 1) << when;
    };
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "bare", "--spatial_reference=EPSG:32634"});
    footprintLiesThere("as added");
    // An easting of 500000 is the central meridian of zone 34N, 21 degrees east, which lies 6
    // degrees from that of zone 33N. So far out the scale of the projection is about 0.36 percent
    // larger at this latitude, which makes a cell of 10 m about 10.04 m.
    const double lowPS = MosaicDataset::Open("one.gpkg/m").Items().front().lowPS;
    EXPECT_GT(lowPS, 10.02) << "its cells are larger in the zone beside theirs";
    EXPECT_THAT(Run("AnalyzeMosaicDataset", {"one.gpkg/m", "#", "PERFORMANCE"}).Log(),
                testing::HasSubstr("in another coordinate system and not cached. [1 items]"));

    // The mosaic shows its cells where the warper puts them.
    Run("CopyRaster", {"one.gpkg/m", "shown.tif"});
    const PeerRaster shown = ReadWithGdal("shown.tif");
    EXPECT_NEAR(shown.transform[0], expected.MinX, 1);
    EXPECT_NEAR(shown.transform[3], expected.MaxY, 1);
    // The file names no system, so the warper is told the zone of the source. The item lies turned
    // within the copy's envelope and leaves empty wedges, hence the demand for only half the grid.
    // Five percent may differ, since two programs can pick different neighbours where a centre
    // falls close to the edge of a cell.
    const auto [alike, compared] =
        AlikeWithWarper(shown, "bare/x.tif", {"-s_srs", "EPSG:32634", "-t_srs", "EPSG:32633"});
    EXPECT_GT(compared, shown.columns * shown.rows / 2);
    EXPECT_GT(alike, 0.95 * compared);
    // Its cache, in the mosaic dataset's system, shows the same.
    Run("BuildItemCache", {"one.gpkg/m"});
    // Without a cache path the next copy would read the source again and say nothing about the
    // cache.
    ASSERT_FALSE(MosaicDataset::Open("one.gpkg/m").Items().front().cachePath.empty());
    Run("CopyRaster", {"one.gpkg/m", "cached.tif"});
    EXPECT_EQ(ReadWithGdal("cached.tif").cells, shown.cells);

    // Its footprints built again, and the item read again, lie there too, as does the raster exported from it.
    Run("BuildFootprints", {"one.gpkg/m", "#", "RADIOMETRY", "1", "254"});
    // The range 1 to 254 takes in the values 1 to 200, so the radiometric footprint must be the
    // whole image again. It is traced from the file's cells, whose coordinates are in zone 34N,
    // and has to be projected like the one made when the item was added.
    footprintLiesThere("radiometric footprint");
    Run("BuildFootprints", {"one.gpkg/m", "#", "GEOMETRY"});
    footprintLiesThere("geometric footprint");
    Run("SynchronizeMosaicDataset", {"one.gpkg/m", "#", "NO_NEW_ITEMS", "SYNC_ALL"});
    footprintLiesThere("synchronized");
    // Reading the source again must bring back the cell size as projected, and not the 10 m that
    // the file states.
    EXPECT_DOUBLE_EQ(MosaicDataset::Open("one.gpkg/m").Items().front().lowPS, lowPS);
    fs::create_directories("out");
    Run("ExportMosaicDatasetItems", {"one.gpkg/m", "out"});
    OGRSpatialReference exported;
    // With no prefix given, the file is named by the mosaic dataset and the item, m and x. The
    // export leaves the item in the system of its cells, so its WKT is compared with zone 34N and
    // not with the dataset's 33N.
    const PeerRaster item = ReadWithGdal("out/mx.tif");
    ASSERT_EQ(exported.importFromWkt(item.wkt.c_str()), OGRERR_NONE);
    EXPECT_TRUE(exported.IsSame(&zone34));

    // A system of its own that is forced aside is projected from the one given in its place.
    Make("two.gpkg");
    Run("AddRastersToMosaicDataset", {"two.gpkg/m", "Raster Dataset", "tiles/a.tif", "--spatial_reference=EPSG:32634",
                                      "--force_spatial_reference=FORCE_SPATIAL_REFERENCE"});
    // a.tif has the same corner and size as bare/x.tif, so the envelope worked out at the start
    // serves again, although a.tif states a system of its own.
    const std::vector<PeerFeature> forced = ReadLayerWithGdal("two.gpkg", "m");
    ASSERT_EQ(forced.size(), 1U);
    EXPECT_NEAR(forced[0].envelope.MinX, expected.MinX, 1);
    EXPECT_NEAR(forced[0].envelope.MaxY, expected.MaxY, 1);

    // A referenced mosaic dataset of it in degrees shows it there as well, at cells as large as its own there.
    Run("CreateReferencedMosaicDataset", {"one.gpkg/m", "one.gpkg/ref", "EPSG:4326"});
    Run("CopyRaster", {"one.gpkg/ref", "referenced.tif"});
    const PeerRaster referenced = ReadWithGdal("referenced.tif");
    // A cell size carried over without conversion would be 10 here; 10 m along a parallel at 36
    // degrees north are about 1.1e-4 degrees.
    EXPECT_NEAR(referenced.transform[1], 1.2e-4, 0.2e-4);
    const auto [same, all] = AlikeWithWarper(referenced, "bare/x.tif", {"-s_srs", "EPSG:32634", "-t_srs", "EPSG:4326"});
    EXPECT_GT(all, referenced.columns * referenced.rows / 2);
    EXPECT_GT(same, 0.95 * all);
}

TEST_F(MosaicDatasets, ALocalSystemPlacesNothingAndAnotherMosaicDatasetsItemsKeepTheirSystems) {
    // The cells of a picture, in a local system of metres, as image programs write them.
    fs::create_directories("local");
    WriteWithGdal(
        "local/x.tif", "GTiff", 40, 30, 1, GDT_Byte, {500000, 10, 0, 4000000, 0, -10}, 0.0,
        [](int, int, int) { return 7; }, 0);
    {
        // The block closes the dataset before a tool reads the file, since GDAL may hold back the
        // changed coordinate system until then.
        GDALDatasetUniquePtr local(GDALDataset::Open("local/x.tif", GDAL_OF_RASTER | GDAL_OF_UPDATE));
        ASSERT_TRUE(local);
        local->SetProjection(R"wkt(LOCAL_CS["Cartesian (Meter)",LOCAL_DATUM["Local Datum",0],UNIT["metre",1],)wkt"
                             R"wkt(AXIS["X",EAST],AXIS["Y",NORTH]])wkt");
    }
    Run("CreateMosaicDataset", {"one.gpkg", "m", "EPSG:4326"});
    const ToolResult refused = Try("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "local"});
    // The folder holds one raster and that one is refused, so the run as a whole fails with 86302
    // instead of ending with a warning.
    EXPECT_EQ(refused.ErrorId(), 86302);
    EXPECT_THAT(refused.Log(), testing::HasSubstr("is a local one, which places nothing on the earth. Give the "
                                                  "coordinate system of its cells as spatial_reference"));
    // Given, it is taken as one that has none takes it, without forcing it.
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "local", "--spatial_reference=EPSG:32633"});
    // Gives the west edge of the one item. An empty list gives 0.0, which fails the comparisons
    // below without an index past the end.
    const auto placed = [](const String& workspace) {
        const std::vector<PeerFeature> items = ReadLayerWithGdal(workspace, "m");
        EXPECT_EQ(items.size(), 1U) << workspace;
        return items.empty() ? 0.0 : items[0].envelope.MinX;
    };
    EXPECT_NEAR(placed("one.gpkg"), 15, 0.01) << "in degrees, at the central meridian of zone 33N";

    // The items of that mosaic dataset, added to another, lie there as well.
    Run("CreateMosaicDataset", {"two.gpkg", "m", "EPSG:3857"});
    Run("AddRastersToMosaicDataset", {"two.gpkg/m", "Mosaic Dataset", "one.gpkg/m"});
    // In Web Mercator x is the radius times the longitude in radians, which puts 15 degrees at
    // 1669792.36 m. The file itself still states its local system, so the second dataset can place
    // the item only by what the first one knows of it.
    EXPECT_NEAR(placed("two.gpkg"), 15 * 6378137 * std::numbers::pi / 180, 1);
    Run("CopyRaster", {"two.gpkg/m", "shown.tif"});
    EXPECT_NEAR(ReadWithGdal("shown.tif").transform[0], placed("two.gpkg"), 1e-6);
}

TEST_F(MosaicDatasets, ItemsOnAnotherDatumAreShiftedAsTheWarperShiftsThem) {
    // Cells of 10 m in NAD27 / UTM zone 17N, shown in a mosaic dataset in WGS 84 / UTM zone 17N, some 200 m apart.
    fs::create_directories("nad27");
    WriteWithGdal(
        "nad27/x.tif", "GTiff", 40, 30, 1, GDT_Byte, {500000, 10, 0, 4000000, 0, -10}, 0.0,
        [](int, int column, int row) { return 1 + (column * 7 + row * 3) % 200; }, 26717);
    OGRSpatialReference nad27, wgs84;
    nad27.importFromEPSG(26717);
    wgs84.importFromEPSG(32617);
    const std::unique_ptr<OGRCoordinateTransformation> shift(OGRCreateCoordinateTransformation(&nad27, &wgs84));
    // The corner is shifted in place: x and y go in as NAD27 and come out as WGS 84. The 0.01 m
    // allowed below is a tiny part of that shift, so the tool has to apply the same transformation
    // that GDAL picks.
    double x = 500000, y = 4000000;
    ASSERT_TRUE(shift->Transform(1, &x, &y));
    Run("CreateMosaicDataset", {"one.gpkg", "m", "EPSG:32617"});
    EXPECT_THAT(Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "nad27"}).Log(),
                testing::HasSubstr("Geographic transformation: NAD27 to WGS 84"))
        << "it says which";
    const std::vector<PeerFeature> items = ReadLayerWithGdal("one.gpkg", "m");
    ASSERT_EQ(items.size(), 1U);
    EXPECT_NEAR(items[0].envelope.MinX, x, 0.01);
    EXPECT_NEAR(items[0].envelope.MaxY, y, 0.01);

    Run("CopyRaster", {"one.gpkg/m", "shown.tif"});
    const PeerRaster shown = ReadWithGdal("shown.tif");
    // No -s_srs is given, since this file states its own system, unlike the bare one of an earlier
    // test.
    const auto [alike, compared] = AlikeWithWarper(shown, "nad27/x.tif", {"-t_srs", "EPSG:32617"});
    EXPECT_GT(compared, shown.columns * shown.rows / 2);
    EXPECT_GT(alike, 0.95 * compared);
}

TEST_F(MosaicDatasets, AnImageThatOnlyItsModelPlacesIsShownOrthoCorrected) {
    // Where its footprint lies, as the warper shows it through the model at the height about which it was fitted.
    fs::create_directories("rpc");
    // The values swing between 60 and 180 and so stay clear of 0, which the comparison below skips
    // as empty. They change by at most 60 / 9, about 7, from one column to the next.
    WriteRpcImageWithGdal("rpc/image.tif", 200, 200, c_peerRpc,
                          [](int c, int r) { return 120 + 60 * std::sin(c / 9.0) * std::cos(r / 13.0); });
    Run("CreateMosaicDataset", {"one.gpkg", "rpc", "EPSG:4326"});
    Run("AddRastersToMosaicDataset", {"one.gpkg/rpc", "Raster Dataset", "rpc"});
    Run("CopyRaster", {"one.gpkg/rpc", "shown.tif"});
    const PeerRaster shown = ReadWithGdal("shown.tif");
    // The model places a cell differently for each height, so the warper has to be told the height
    // at which the tool shows the image; another one would shift the peer against it. The edges
    // follow in the order west, south, east, north, as in AlikeWithWarper.
    std::vector<String> arguments = {"-rpc", "-to", "RPC_HEIGHT=500", "-t_srs", "EPSG:4326", "-te"};
    for (const double edge : {shown.transform[0], shown.transform[3] + shown.rows * shown.transform[5],
                              shown.transform[0] + shown.columns * shown.transform[1], shown.transform[3]})
        arguments.push_back(Format("{:.17g}", edge));
    arguments.insert(arguments.end(), {"-ts", Format("{}", shown.columns), Format("{}", shown.rows)});
    WarpWithGdal("rpc/image.tif", "peer.tif", arguments);
    const PeerRaster peer = ReadWithGdal("peer.tif");
    int compared = 0, alike = 0;
    // Two cells along each edge are skipped, where the two programs may treat the rim of the image
    // differently.
    for (int r = 2; r < shown.rows - 2; ++r) {
        for (int c = 2; c < shown.columns - 2; ++c) {
            const auto i = static_cast<size_t>(r * shown.columns + c);
            const double ours = shown.cells[0][i], theirs = peer.cells[0][i];
            if ((shown.noData && ours == *shown.noData) || theirs == 0)
                continue;
            ++compared;
            // With steps of up to 7 per column, a difference of 3 allows less than half a column
            // of displacement where the picture is steepest. AlikeWithWarper counts equal values
            // alone and would be too strict for this picture.
            alike += std::abs(ours - theirs) <= 3;
        }
    }
    EXPECT_GT(compared, shown.columns * shown.rows / 2) << "the image covers its footprint";
    EXPECT_GT(alike, 0.95 * compared);
}

TEST_F(MosaicDatasets, SameSourceIsDuplicate) {
    Make("one.gpkg");
    // NO_SUBFOLDERS is the twelfth argument, with # holding the places before it. Without it c
    // would be found already, and the next run would have nothing new to add.
    Run("AddRastersToMosaicDataset",
        {"one.gpkg/m", "Raster Dataset", "tiles", "#", "#", "#", "#", "#", "#", "#", "#", "NO_SUBFOLDERS"});
    EXPECT_EQ(MosaicDataset::Open("one.gpkg/m").Items().size(), 2U);
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles/./a.tif;tiles/below/c.tif", "#", "#", "#",
                                      "#", "#", "#", "#", "#", "#", "EXCLUDE_DUPLICATES"});
    const MosaicDataset mosaic = MosaicDataset::Open("one.gpkg/m");
    ASSERT_EQ(mosaic.Items().size(), 3U) << "a.tif is there already";
    EXPECT_EQ(mosaic.Items().back().name, "c");
    // c takes the id right after b's: the a.tif that was found again and left out has used none
    // up.
    EXPECT_EQ(mosaic.Items().back().oid, 3);
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles/a.tif"});
    EXPECT_EQ(MosaicDataset::Open("one.gpkg/m").Items().size(), 4U) << "duplicates are allowed by default";
}

TEST_F(MosaicDatasets, FailureLeavesItAsItWas) {
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles/a.tif"});
    std::ofstream("tiles/broken.tif") << "not a raster";
    const ToolResult some =
        Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles/broken.tif;tiles/b.tif"});
    EXPECT_TRUE(some.Warned(86301)) << "one that cannot be read is a warning";
    EXPECT_EQ(MosaicDataset::Open("one.gpkg/m").Items().size(), 2U);
    // A GeoTIFF cut in half opens, but half of its cells are not there: it is not added, and the warning says why.
    Tile("tiles/cut.tif", 500800, 4000000, 3);
    fs::resize_file("tiles/cut.tif", fs::file_size("tiles/cut.tif") / 2);
    const ToolResult cut =
        Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles/cut.tif;tiles/below/c.tif"});
    EXPECT_TRUE(cut.Warned(86301));
    EXPECT_THAT(cut.Log(), testing::ContainsRegex("cut.tif was not added.* ends early, .* cut short"));
    EXPECT_EQ(MosaicDataset::Open("one.gpkg/m").Items().size(), 3U) << "the others are added";
    // One that lacks only the end of its last block is not added either, though its footprint is read from its tags.
    WriteWithGdal("tiles/end.tif", "GTiff", 64, 64, 1, GDT_Byte, {500900, 10, 0, 4000000, 0, -10}, 0.0,
                  [](int, int column, int) { return column; }, 32633, {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"});
    // A block of 16 by 16 bytes takes 256 bytes, so 50 bytes less cut into the last of the 16
    // blocks and leave the other 15 whole.
    fs::resize_file("tiles/end.tif", fs::file_size("tiles/end.tif") - 50);
    const ToolResult end = Try("AddRastersToMosaicDataset",
                               {"one.gpkg/m", "Raster Dataset", "tiles/end.tif", "NO_CELL_SIZES", "NO_BOUNDARY"});
    // As the one input, end.tif makes the run fail with 86302; beside a raster that can be read,
    // as with cut.tif above, a file that ends early is the warning 86301.
    EXPECT_EQ(end.ErrorId(), 86302);
    EXPECT_THAT(end.Log(), testing::HasSubstr("end.tif was not added. The file is cut short: it ends at byte"));
    EXPECT_EQ(MosaicDataset::Open("one.gpkg/m").Items().size(), 3U);
    const ToolResult none = Try("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles/broken.tif"});
    EXPECT_EQ(none.ErrorId(), 86302) << "when none can be read, the run fails";
    // Inputs that lead to no raster add nothing, and say so; rasters that are there already were found.
    fs::create_directories("nothing");
    const ToolResult nothing = Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "nothing"});
    EXPECT_TRUE(nothing.Warned(86315));
    EXPECT_THAT(nothing.Log(), testing::HasSubstr("nothing, so nothing was added"));
    const ToolResult duplicate = Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles/a.tif",
                                                                   "--duplicate_items_action=EXCLUDE_DUPLICATES"});
    // 86315 is kept for inputs that lead to no raster. Here one was found, and the message counts
    // it as an item that is there already.
    EXPECT_FALSE(duplicate.Warned(86315));
    EXPECT_THAT(duplicate.Log(), testing::HasSubstr("Nothing was added to one.gpkg/m: of the 1 rasters found, 1 are "
                                                    "items of it already, which EXCLUDE_DUPLICATES leaves out."));
    const ToolResult unknownType = Try("AddRastersToMosaicDataset", {"one.gpkg/m", "Rastr Datset", "tiles/b.tif"});
    EXPECT_TRUE(unknownType.Warned(1159)) << "validation warns of a raster type that is not built in";
    EXPECT_EQ(unknownType.ErrorId(), 86302) << "and the run refuses it, saying what it did not do";
    EXPECT_THAT(unknownType.Log(), testing::HasSubstr("which is none of those read here. Did you mean \"Raster "
                                                      "Dataset\"?"));
    // This tracker cancels the run. tiles still holds rasters that would be added, so the three
    // items counted afterwards show that nothing of a cancelled run is stored.
    ProgressLog cancelled;
    cancelled.stopAt = 1;
    EXPECT_FALSE(Try("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"}, &cancelled).ok);
    const MosaicDataset after = MosaicDataset::Open("one.gpkg/m");
    EXPECT_EQ(after.Items().size(), 3U);
    // Three runs added something: a alone, then b beside broken.tif, then c beside cut.tif. The
    // runs that failed, were cancelled, or ended well without adding anything have no row.
    EXPECT_EQ(ReadLayerWithGdal("one.gpkg", "m_log").size(), 3U) << "neither failed run left a trace";
}

TEST_F(MosaicDatasets, LevelsFromCellSizes) {
    // Cells of 10, 12 (within 0.8 of 10), 30 and 100 m.
    WriteWithGdal("tiles/coarse.tif", "GTiff", 20, 10, 1, GDT_Byte, {500000, 30, 0, 4000000, 0, -30}, 0.0,
                  [](int, int, int) { return 5; });
    WriteWithGdal("tiles/near.tif", "GTiff", 20, 10, 1, GDT_Byte, {500000, 12, 0, 4000000, 0, -12}, 0.0,
                  [](int, int, int) { return 5; });
    WriteWithGdal("tiles/coarsest.tif", "GTiff", 20, 10, 1, GDT_Byte, {500000, 100, 0, 4000000, 0, -100}, 0.0,
                  [](int, int, int) { return 5; });
    Make("one.gpkg");
    // NO_CELL_SIZES skips the ranges here, so those compared below come from
    // CalculateCellSizeRanges.
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles", "NO_CELL_SIZES"});
    // 5 is the factor from the coarsest cell size to the end of its range, and 0.8 the ratio from
    // which two cell sizes count as one level: 10 / 12 = 0.83 joins 12 to 10, while 10 / 30 = 0.33
    // starts a new level.
    Run("CalculateCellSizeRanges", {"one.gpkg/m", "#", "#", "#", "5", "0.8", "UPDATE_ALL"});
    const MosaicDataset mosaic = MosaicDataset::Open("one.gpkg/m");
    // A level reaches from its own cell size to that of the next; the first starts at 0, and the
    // last ends at 100 * 5 = 500. The item near, with cells of 12 m, takes the range of the level
    // that it joined, 0 to 30.
    ASSERT_EQ(mosaic.Levels().size(), 3U);
    EXPECT_EQ(std::tuple(mosaic.Levels()[0].cellSize, mosaic.Levels()[0].minPS, mosaic.Levels()[0].maxPS),
              std::tuple(10.0, 0.0, 30.0));
    EXPECT_EQ(std::tuple(mosaic.Levels()[2].cellSize, mosaic.Levels()[2].minPS, mosaic.Levels()[2].maxPS),
              std::tuple(100.0, 100.0, 500.0));
    for (const MosaicItem& item : mosaic.Items()) {
        if (item.name == "near") {
            EXPECT_EQ(std::pair(item.minPS, item.maxPS), std::pair(0.0, 30.0));
        }
        if (item.name == "coarse") {
            EXPECT_EQ(std::pair(item.minPS, item.maxPS), std::pair(30.0, 100.0));
        }
    }
    // A factor of 1 would end the last level where it begins, and a ratio cannot be negative; each
    // has an error of its own.
    EXPECT_EQ(Try("CalculateCellSizeRanges", {"one.gpkg/m", "#", "#", "#", "1"}).ErrorId(), 1288);
    EXPECT_EQ(Try("CalculateCellSizeRanges", {"one.gpkg/m", "#", "#", "#", "#", "-0.1"}).ErrorId(), 1289);
}

/// The area that GDAL's polygonizer gives the cells of a band that are not 0.
double PolygonizedArea(const String& path) {
    // GDALPolygonize joins neighbouring cells of one value into a polygon and writes the value to
    // field 0. The band serves as its own mask, which keeps the cells of 0 out, so the sum of the
    // areas is the area of the data. The layer lives in memory and goes with its dataset.
    GDALDatasetUniquePtr raster(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("Memory");
    GDALDatasetUniquePtr vectors(memory->Create("", 0, 0, 0, GDT_Unknown, nullptr));
    OGRLayer* layer = vectors->CreateLayer("fp", nullptr, wkbPolygon, nullptr);
    OGRFieldDefn value("value", OFTInteger);
    layer->CreateField(&value);
    GDALRasterBand* band = raster->GetRasterBand(1);
    GDALPolygonize(band, band, layer, 0, nullptr, nullptr, nullptr);
    double area = 0;
    for (const auto& feature : *layer)
        area += feature->GetGeometryRef()->toPolygon()->get_Area();
    return area;
}

TEST_F(MosaicDatasets, FootprintsSayWhatTheProposedRangeLeavesOut) {
    // Heights below and above sea level, with a collar of 0, as a geoid's are.
    fs::create_directories("heights");
    // Columns 2 to 39 of rows 0 to 9 hold -22 to -59, which makes 38 * 10 = 380 cells below the
    // proposed minimum of 1, with -59 the lowest. The two columns of 0 lie below it as well, but
    // the message does not count them, and the 5s further down stay in the footprint.
    WriteWithGdal("heights/h.tif", "GTiff", 40, 30, 1, GDT_Int16, {500000, 10, 0, 4000000, 0, -10}, std::nullopt,
                  [](int, int column, int row) { return column < 2 ? 0.0
                                                        : row < 10 ? -20.0 - column
                                                                   : 5.0; });
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "heights/h.tif"});
    const ToolResult built = Run("BuildFootprints", {"one.gpkg/m", "#", "RADIOMETRY"});
    EXPECT_THAT(built.Log(), testing::HasSubstr("380 cells with data of item 1 ("));
    EXPECT_THAT(built.Log(), testing::HasSubstr("heights/h.tif), as its footprint reads them, lie below the minimum "
                                                "data value 1, down to -59, and are left out of its footprint. Give a "
                                                "minimum data value of -59 or less to keep them."));
    // A range that the user gives is what is asked.
    EXPECT_THAT(Run("BuildFootprints", {"one.gpkg/m", "#", "RADIOMETRY", "1", "254"}).Log(),
                testing::Not(testing::HasSubstr("left out of its footprint")));
}

TEST_F(MosaicDatasets, FootprintsAsPolygonized) {
    fs::create_directories("collar");
    Tile("collar/t.tif", 500000, 4000000, 50, 3);
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "collar/t.tif"});
    Run("BuildFootprints", {"one.gpkg/m", "#", "RADIOMETRY", "1", "254", "-1"});
    const std::vector<PeerFeature> items = ReadLayerWithGdal("one.gpkg", "m");
    ASSERT_EQ(items.size(), 1U);
    // The data inside the collar is 34 by 24 cells of 100 square metres each, 81600 in all. The
    // collar of three cells moves the top left corner 30 m inwards on both axes.
    EXPECT_DOUBLE_EQ(items[0].area, PolygonizedArea("collar/t.tif"));
    EXPECT_EQ(std::tuple(items[0].envelope.MinX, items[0].envelope.MaxY), std::tuple(500030.0, 3999970.0));
    const std::vector<PeerFeature> boundary = ReadLayerWithGdal("one.gpkg", "m_boundary");
    ASSERT_EQ(boundary.size(), 1U);
    EXPECT_DOUBLE_EQ(boundary[0].area, items[0].area) << "the boundary follows";

    Run("BuildFootprints", {"one.gpkg/m", "#", "GEOMETRY"});
    // GEOMETRY goes by the extent of the raster and takes the collar in again, which gives back
    // the full 120000 square metres.
    EXPECT_DOUBLE_EQ(ReadLayerWithGdal("one.gpkg", "m")[0].area, 400.0 * 300.0);
    EXPECT_EQ(Try("BuildFootprints", {"one.gpkg/m", "#", "RADIOMETRY", "1", "254", "3"}).ErrorId(), 1287);
}

TEST_F(MosaicDatasets, BoundaryIsUnion) {
    Make("one.gpkg");
    // NO_BOUNDARY leaves the boundary table in place but empty, so what is read from it below is
    // the work of BuildBoundary.
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles", "#", "NO_BOUNDARY"});
    EXPECT_TRUE(ReadLayerWithGdal("one.gpkg", "m_boundary").empty());
    Run("BuildBoundary", {"one.gpkg/m", "Name = 'a'"});
    EXPECT_DOUBLE_EQ(ReadLayerWithGdal("one.gpkg", "m_boundary")[0].area, 400.0 * 300.0);
    // APPEND keeps the part of a and joins b to it in the same row, which then holds 240000 square
    // metres. OVERWRITE, in the next run, starts over.
    Run("BuildBoundary", {"one.gpkg/m", "Name = 'b'", "APPEND"});
    EXPECT_DOUBLE_EQ(ReadLayerWithGdal("one.gpkg", "m_boundary")[0].area, 2 * 400.0 * 300.0);
    Run("BuildBoundary", {"one.gpkg/m", "#", "OVERWRITE", "ENVELOPE"});
    const PeerFeature envelope = ReadLayerWithGdal("one.gpkg", "m_boundary")[0];
    // The envelope spans 800 by 600 m, 480000 square metres, against the 360000 of the union.
    EXPECT_DOUBLE_EQ(envelope.area, 800.0 * 600.0) << "c lies above a, so the envelope takes the corner above b";
}

TEST_F(MosaicDatasets, ReadAsOneRaster) {
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
    Run("CopyRaster", {"one.gpkg/m", "copy.tif"});
    const PeerRaster copy = ReadWithGdal("copy.tif");
    // The mosaic starts at the top of c, 300 m above a, so row 30 is the first row of a and b. A
    // cell's index is row * 80 + column: 30 * 80 + 79 is the last column of b, and 79 the end of
    // row 0, where no tile lies.
    EXPECT_EQ(std::tuple(copy.columns, copy.rows), std::tuple(80, 60));
    EXPECT_EQ(copy.transform[0], 500000.0);
    EXPECT_EQ(copy.transform[3], 4000300.0);
    EXPECT_EQ(copy.cells[0][0], 3) << "c, above a";
    EXPECT_EQ(copy.cells[0][static_cast<size_t>(30 * 80)], 1) << "a";
    EXPECT_EQ(copy.cells[0][static_cast<size_t>(30 * 80 + 79)], 2) << "b";
    EXPECT_EQ(copy.cells[0][79], 0) << "nothing above b";
}

TEST_F(MosaicDatasets, ItemsOfCellsThatAreNotSquareAreShownOnTheirOwnCells) {
    // Two overlapping pieces of one raster of cells 7 m wide and 9 m high: the view keeps its cells, and so every one
    // of its values where it lies.
    fs::remove_all("tiles");
    fs::create_directories("tiles");
    // The value depends on the place in the whole raster and not in the piece, so both tiles hold
    // the same values in columns 15 to 19, which they share, and either may be shown there. Twenty
    // columns each, less the five shared, make 35. Values from 1 to 250 keep clear of the NoData
    // 0.
    const auto value = [](int x, int y) { return 1 + (x * 7 + y * 13) % 250; };
    for (const auto& [name, column, columns] : {std::tuple{"a", 0, 20}, {"b", 15, 20}})
        WriteWithGdal(Format("tiles/{}.tif", name), "GTiff", columns, 30, 1, GDT_Byte,
                      {500000.0 + column * 7, 7, 0, 4000000, 0, -9}, 0.0,
                      [=](int, int x, int y) { return value(column + x, y); });
    for (const char* workspace : {"one.gpkg", "one.gdb"}) {
        SCOPED_TRACE(workspace);
        Make(workspace);
        Run("AddRastersToMosaicDataset", {Format("{}/m", workspace), "Raster Dataset", "tiles"});
        const String copied = Format("{}.tif", workspace);
        const String log = Run("CopyRaster", {Format("{}/m", workspace), copied}).Log();
        EXPECT_THAT(log, testing::Not(testing::HasSubstr("square")));
        const PeerRaster copy = ReadWithGdal(copied);
        ASSERT_EQ(std::tuple(copy.columns, copy.rows, copy.transform[1], copy.transform[5]),
                  std::tuple(35, 30, 7.0, -9.0));
        EXPECT_EQ(std::tuple(copy.transform[0], copy.transform[3]), std::tuple(500000.0, 4000000.0));
        size_t wrong = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 35; ++x)
                wrong += copy.cells[0][static_cast<size_t>(y * 35 + x)] != value(x, y);
        EXPECT_EQ(wrong, 0u);
    }
    // Served at a width and a height of their own, or at the cells of a raster, the cells keep both; 0 and 0 stand
    // for the cells on which the dataset shows its items.
    int served = 0;
    // Each size is set on top of the one before it, so the order of the cases matters: 0 0 after
    // 14 18 reads back 14 18, whereas the single 0 at the end goes back to the items' own cells, 7
    // by 9. The path of a raster is kept as it was given.
    for (const auto& [size, width, height, kept] : {std::tuple{"14 18", 14.0, 18.0, "14 18"},
                                                    {"0 0", 14.0, 18.0, "14 18"},
                                                    {"tiles/a.tif", 7.0, 9.0, "tiles/a.tif"},
                                                    {"0", 7.0, 9.0, "7 9"}}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(
            Run("SetMosaicDatasetProperties", {"one.gpkg/m", Format("--cell_size={}", size)})["cell_size"].value.Text(),
            kept);
        const String copied = Format("served_{}.tif", served++);
        Run("CopyRaster", {"one.gpkg/m", copied});
        const PeerRaster copy = ReadWithGdal(copied);
        EXPECT_EQ(std::tuple(copy.transform[1], copy.transform[5]), std::tuple(width, -height));
        // The extent is 35 * 7 = 245 m by 30 * 9 = 270 m. At 14 by 18 m that makes 17.5 columns,
        // which are rounded up to 18 so that the last half is not lost, and 15 rows.
        EXPECT_EQ(std::tuple(copy.columns, copy.rows),
                  std::tuple(static_cast<int>(std::ceil(245 / width)), static_cast<int>(std::ceil(270 / height))));
    }
    // Items of one mean cell size whose cells differ in shape: one grid cannot keep both, and the view says so.
    WriteWithGdal("tiles/c.tif", "GTiff", 20, 20, 1, GDT_Byte, {500300, 9, 0, 4000000, 0, -7}, 0.0,
                  [](int, int, int) { return 3; });
    // Cells of 7 by 9 and of 9 by 7 have the same mean, 8, so neither kind is finer than the
    // other. The view then takes squares of 8.
    Make("two.gpkg");
    Run("AddRastersToMosaicDataset", {"two.gpkg/m", "Raster Dataset", "tiles"});
    EXPECT_THAT(Run("CopyRaster", {"two.gpkg/m", "two.tif"}).Log(),
                testing::HasSubstr("two.gpkg/m shows its items on square cells of 8: its finest items, such as "));
    EXPECT_EQ(ReadWithGdal("two.tif").transform[1], 8.0);
}

TEST_F(MosaicDatasets, TheScaleAndUnitOfItsItemsReachACopyOfTheMosaicDatasetOrOfALayer) {
    // Temperatures stored in hundredths of a degree: a copy of the mosaic dataset, or of a layer of it, reads as they
    // do, and items of different scales leave the copy without one, which is said.
    fs::remove_all("tiles");
    fs::create_directories("tiles");
    // The raster is written first and opened again for update to add its scale and unit; closing
    // it at the end of the lambda writes them out. A stored 203 at a scale of 0.01 reads as 2.03
    // degrees.
    const auto write = [](const String& path, double left, double scale) {
        WriteWithGdal(path, "GTiff", 6, 4, 1, GDT_Int16, {left, 10, 0, 4000000, 0, -10}, -999.0,
                      [](int, int column, int row) { return 100 * column + row; });
        GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
        dataset->GetRasterBand(1)->SetScale(scale);
        dataset->GetRasterBand(1)->SetUnitType("degree_C");
    };
    write("tiles/a.tif", 500000, 0.01);
    write("tiles/b.tif", 500060, 0.01);
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
    Run("MakeMosaicLayer", {"one.gpkg/m", "shown"});
    // For a band without a scale GDAL gives 1.0, and for one without a unit an empty text. The
    // copies of mixed scales are compared with these values further down.
    const auto read = [](const String& path) {
        GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
        GDALRasterBand* band = dataset->GetRasterBand(1);
        return std::tuple(String(band->GetUnitType()), band->GetScale(), dataset->GetRasterXSize());
    };
    for (const auto& [source, copy] : {std::pair{"one.gpkg/m", "m.tif"}, {"shown", "shown.tif"}}) {
        SCOPED_TRACE(source);
        Run("CopyRaster", {source, copy});
        EXPECT_EQ(read(copy), std::tuple(String("degree_C"), 0.01, 12));
    }
    // So does a chain of functions of the mosaic dataset's own, which reads the mosaic of its items.
    std::ofstream("first.json") << R"({"function": "ExtractBands",
        "arguments": {"Raster": {"variable": "Raster"}, "BandIDs": [1]}})";
    Run("EditRasterFunction", {"one.gpkg/m", "#", "INSERT", "first.json"});
    Run("CopyRaster", {"one.gpkg/m", "chain.tif"});
    EXPECT_EQ(read("chain.tif"), std::tuple(String("degree_C"), 0.01, 12));
    // Items that blend across their seamlines blend their stored cells, which the shared scale still turns into
    // values.
    const auto blend = [&](const String& mosaic) {
        // The blend width of 2 mixes the items on both sides of their common edge, so a copy has
        // to work out cells from two items instead of passing on those of one.
        Run("BuildSeamlines", {mosaic, "#", "NORTH_WEST", "#", "#", "#", "#", "VORONOI", "2", "BOTH"});
    };
    Make("blend.gpkg");
    Run("AddRastersToMosaicDataset", {"blend.gpkg/m", "Raster Dataset", "tiles"});
    blend("blend.gpkg/m");
    Run("CopyRaster", {"blend.gpkg/m", "blend.tif"});
    EXPECT_EQ(read("blend.tif"), std::tuple(String("degree_C"), 0.01, 12));
    // c counts in tenths where a and b count in hundredths: a stored 100 is 1 degree in a and 10
    // degrees in c, so one scale cannot serve a copy of all three.
    write("tiles/c.tif", 500120, 0.1);
    Make("two.gpkg");
    Run("AddRastersToMosaicDataset", {"two.gpkg/m", "Raster Dataset", "tiles"});
    for (const bool blended : {false, true}) {
        SCOPED_TRACE(blended ? "blended" : "not blended");
        if (blended)
            blend("two.gpkg/m");
        EXPECT_THAT(Run("CopyRaster", {"two.gpkg/m", "two.tif"}).Log(),
                    testing::HasSubstr("two.gpkg/m keeps the cells of band 1 without a scale and offset: its inputs "
                                       "store them by different ones"));
        EXPECT_EQ(read("two.tif"), std::tuple(String(), 1.0, 18));
        // Both rounds write two.tif. Its .aux.xml, where GDAL keeps what the format has no place
        // for, is removed too, so that nothing said of the first copy is read with the second.
        fs::remove("two.tif");
        fs::remove("two.tif.aux.xml");
    }
}

TEST_F(MosaicDatasets, ItemsThatCoverTheWholeViewKeepTheirClassesTheirColoursAndNames) {
    // Two halves of a land cover of classes 0 to 2, bytes without a NoData or statistics, with the same colours and
    // names of their classes.
    fs::remove_all("tiles");
    fs::create_directories("tiles");
    const std::vector<std::array<short, 3>> colours = {{0, 0, 0}, {255, 0, 0}, {0, 0, 255}};
    for (const auto& [path, left] : {std::pair{"tiles/a.tif", 500000.0}, {"tiles/b.tif", 500060.0}}) {
        WriteWithGdal(path, "GTiff", 6, 4, 1, GDT_Byte, {left, 10, 0, 4000000, 0, -10}, std::nullopt,
                      [](int, int column, int row) { return (column + row) % 3; });
        ColourWithGdal(path, colours);
        NameClassesWithGdal(path, "Class", GFU_Name, {"none", "heath", "water"});
    }
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
    Run("CopyRaster", {"one.gpkg/m", "m.tif"});
    const PeerRaster copy = ReadWithGdal("m.tif");
    EXPECT_FALSE(copy.noData);
    // (column + row) % 3 is 0 in 8 of the 24 cells of each half, so 16 zeros have to be there
    // still: class 0 is data, and a view without empty cells needs no value for NoData.
    EXPECT_EQ(std::ranges::count(copy.cells[0], 0.0), 16);
    // The colormap and the table that the items share are the view's.
    ASSERT_TRUE(copy.colormap);
    EXPECT_EQ((*copy.colormap)[1], (std::array{1, 255, 0, 0}));
    EXPECT_EQ(copy.ratRows, 3);
    // A layer of coarser cells interpolates between the classes, and says that they are lost.
    Run("MakeMosaicLayer", {"one.gpkg/m", "coarse", "--cell_size=20"});
    // The mean of classes 0 and 2 would read as class 1, so the colours and names of the classes
    // do not fit interpolated cells.
    EXPECT_THAT(Run("CopyRaster", {"coarse", "coarse.tif"}).Log(),
                testing::HasSubstr("coarse has no colormap or attribute table: its inputs, such as "));
    EXPECT_FALSE(ReadWithGdal("coarse.tif").colormap);
    // With a gap between them, the view's empty cells take a NoData.
    WriteWithGdal("tiles/b.tif", "GTiff", 6, 4, 1, GDT_Byte, {500080, 10, 0, 4000000, 0, -10}, std::nullopt,
                  [](int, int column, int row) { return (column + row) % 3; });
    // b now starts at 500080, two cells beyond the end of a at 500060, which leaves two columns
    // that no item covers.
    Make("two.gpkg");
    Run("AddRastersToMosaicDataset", {"two.gpkg/m", "Raster Dataset", "tiles"});
    Run("CopyRaster", {"two.gpkg/m", "two.tif"});
    EXPECT_TRUE(ReadWithGdal("two.tif").noData);
}

TEST_F(MosaicDatasets, ReadAgainAfterEachCommit) {
    // Changes that follow one another within a tick of the clock, each read as a raster by the same process.
    Make("one.gpkg");
    // Each copy has a name of its own, so its columns come from this run. A view kept from before
    // the change would still give 40 columns after b was added, and 80 after it was removed.
    const auto columnsOfCopy = [&](const String& copy) {
        Run("CopyRaster", {"one.gpkg/m", copy});
        return ReadWithGdal(copy).columns;
    };
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles/a.tif"});
    EXPECT_EQ(columnsOfCopy("a.tif"), 40);
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles/b.tif"});
    EXPECT_EQ(columnsOfCopy("ab.tif"), 80);
    Run("RemoveMosaicDatasetItems", {"one.gpkg/m", "Name = 'b'"});
    EXPECT_EQ(columnsOfCopy("a_again.tif"), 40);
}

TEST_F(MosaicDatasets, CellsThatNoItemShowsAreNoData) {
    // Items of 16 bits without NoData or statistics: what nothing covers, above b, or what a layer's query leaves out,
    // is the greatest value of the type that no item holds, declared as the copy's NoData.
    fs::remove_all("tiles");
    fs::create_directories("tiles");
    // The places are whole numbers here, and adding 0.0 below turns them into doubles: within the
    // braces of the transform an int variable does not convert to double by itself.
    for (const auto& [name, left, top, value] :
         {std::tuple{"a", 500000, 4000000, 1}, {"b", 500400, 4000000, 2}, {"c", 500000, 4000300, 3}})
        WriteWithGdal(Format("tiles/{}.tif", name), "GTiff", 40, 30, 1, GDT_Int16,
                      {left + 0.0, 10, 0, top + 0.0, 0, -10}, std::nullopt, [=](int, int, int) { return value; });
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
    Run("CopyRaster", {"one.gpkg/m", "copy.tif"});
    const PeerRaster copy = ReadWithGdal("copy.tif");
    // 32767 is the greatest signed value of 16 bits, and is free since the items hold 1, 2 and 3.
    EXPECT_EQ(copy.noData, 32767);
    EXPECT_EQ(copy.cells[0][79], 32767) << "nothing above b";
    EXPECT_EQ(copy.cells[0][static_cast<size_t>(30 * 80 + 79)], 2) << "b";
    Run("MakeMosaicLayer", {"one.gpkg/m", "onlyA", "Name = 'a'"});
    Run("CopyRaster", {"onlyA", "onlyA.tif"});
    // The layer keeps the extent of the whole dataset, 80 by 60 cells, so the same indexes still
    // point at a and b. The cells of b are empty through the query alone.
    const PeerRaster onlyA = ReadWithGdal("onlyA.tif");
    EXPECT_EQ(onlyA.noData, 32767);
    EXPECT_EQ(onlyA.cells[0][static_cast<size_t>(30 * 80)], 1) << "a";
    EXPECT_EQ(onlyA.cells[0][static_cast<size_t>(30 * 80 + 79)], 32767) << "b, which the query leaves out";
    // The mosaic dataset's own NoData comes first.
    Run("DefineMosaicDatasetNoData", {"one.gpkg/m", "1", "ALL_BANDS -1"});
    Run("CopyRaster", {"one.gpkg/m", "own.tif"});
    const PeerRaster own = ReadWithGdal("own.tif");
    EXPECT_EQ(own.noData, -1);
    EXPECT_EQ(own.cells[0][79], -1);
}

TEST_F(MosaicDatasets, CopiedAsTheItemsStoreTheirCells) {
    // Items of 16 bits larger than a block, side by side, and one below the first alone: the blocks that they cover
    // whole are copied as the items store them, and those with cells that nothing covers get the copy's NoData.
    fs::remove_all("tiles");
    fs::create_directories("tiles");
    // x and y are counted from the corner of the mosaic, so a block taken from the wrong item or
    // put in the wrong place shows as a wrong value.
    const auto value = [](int x, int y) { return 1 + (x * 7 + y * 3) % 30000; };
    for (const auto& [name, column, row] : {std::tuple{"a", 0, 0}, {"b", 600, 0}, {"c", 0, 500}})
        WriteWithGdal(Format("tiles/{}.tif", name), "GTiff", 600, 500, 1, GDT_UInt16,
                      {500000.0 + column * 10, 10, 0, 4000000.0 - row * 10, 0, -10}, std::nullopt,
                      [=](int, int x, int y) { return value(column + x, row + y); });
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
    Run("CopyRaster", {"one.gpkg/m", "copy.tif"});
    const PeerRaster copy = ReadWithGdal("copy.tif");
    ASSERT_EQ(std::tuple(copy.columns, copy.rows), std::tuple(1200, 1000));
    ASSERT_TRUE(copy.noData);
    // From column 600 and row 500 on nothing covers the view, so that quarter must hold the
    // NoData; elsewhere the value is worked out again from its place. The mismatches are counted,
    // which gives one message for 1200000 cells.
    size_t wrong = 0;
    for (int y = 0; y < copy.rows; ++y)
        for (int x = 0; x < copy.columns; ++x)
            wrong +=
                copy.cells[0][static_cast<size_t>(y) * 1200 + x] != (x >= 600 && y >= 500 ? *copy.noData : value(x, y));
    EXPECT_EQ(wrong, 0u);
}

TEST_F(MosaicDatasets, ALayerOfCoarserCellsIsCopiedAsItShowsThem) {
    // Items of 16 bits side by side, shown by a layer at twice their cell size: its bilinear cells, the means of two
    // by two, some of them ties, are copied each rounded to the nearest even number, as the values that it shows.
    fs::remove_all("tiles");
    fs::create_directories("tiles");
    const auto value = [](int x, int y) { return 1 + (x * x * 3 + y * y * 5 + x * y) % 29989; };
    for (const auto& [name, column] : {std::pair{"a", 0}, {"b", 600}})
        WriteWithGdal(Format("tiles/{}.tif", name), "GTiff", 600, 500, 1, GDT_UInt16,
                      {500000.0 + column * 10, 10, 0, 4000000.0, 0, -10}, std::nullopt,
                      [=](int, int x, int y) { return value(column + x, y); });
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
    Run("MakeMosaicLayer", {"one.gpkg/m", "coarse", "--cell_size=20"});
    Run("CopyRaster", {"coarse", "copy.tif"});
    const PeerRaster copy = ReadWithGdal("copy.tif");
    ASSERT_EQ(std::tuple(copy.columns, copy.rows), std::tuple(600, 250));
    size_t wrong = 0, ties = 0;
    for (int y = 0; y < copy.rows; ++y)
        for (int x = 0; x < copy.columns; ++x) {
            // The four cells beneath a coarse cell are added up, and their mean is a tie when the
            // sum divided by 4 leaves 2. A sum of 10 gives 2.5, which std::nearbyint rounds to 2
            // in the default mode, and a sum of 14 gives 3.5, which it rounds to 4. Rounding
            // halves upwards would make the first one 3.
            const int sum =
                value(2 * x, 2 * y) + value(2 * x + 1, 2 * y) + value(2 * x, 2 * y + 1) + value(2 * x + 1, 2 * y + 1);
            ties += sum % 4 == 2;
            wrong += copy.cells[0][static_cast<size_t>(y) * 600 + x] != std::nearbyint(sum / 4.0);
        }
    // Of the 600 * 250 = 150000 cells, more than 10000 must be ties, or the rounding to even would
    // hardly be put to use.
    EXPECT_GT(ties, 10000u);
    EXPECT_EQ(wrong, 0u);
}

TEST_F(MosaicDatasets, UncoveredCellsTakeAValueThatNoItemHolds) {
    // Byte items without a NoData of the mosaic dataset: c lies above a, and nothing above b. a holds 0 in its first
    // row, which stays data wherever the items' statistics, or else their cells, show a value that none holds; where
    // they hold every value, a mask marks the cells that no item covers, and the copy keeps it.
    struct Case {
        const char* what;
        // Whether a, b and c all get statistics before they are added. Where this is false, a
        // alone still gets them if 254 is expected, which is how the fifth case mixes statistics
        // with counted cells.
        bool statistics;
        // The value of c's first row. 255 takes the greatest byte, so the next one down that is
        // free is 254.
        int cTop;
        // c's own NoData, if any. At 7 it empties the first column of c below its top row, and it
        // can serve the whole view because a holds 0 and 1 and b holds 2.
        std::optional<double> cNoData;
        // The NoData that the copy has to declare. It is not compared where a mask is expected
        // instead.
        double expected;
        // Fills c with row * 40 + column modulo 256. Its 1200 cells go through the 256 values more
        // than four times, so no byte is left to stand for an empty cell.
        bool everyValue = false;
    } cases[] = {
        {"statistics leave 255 free", true, 3, std::nullopt, 255},
        {"c's own NoData is free in a and b", true, 255, 7, 7},
        {"statistics show no free value: the cells of all are counted", true, 255, std::nullopt, 254},
        {"no statistics: their cells are counted", false, 3, std::nullopt, 255},
        {"a's statistics and the cells of b and c", false, 255, std::nullopt, 254},
        {"every value is held: a mask", false, 255, std::nullopt, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rasters, geodatabase and copy go before each case, so that no statistics or items of the
        // case before take part.
        fs::remove_all("tiles");
        fs::remove_all("one.gpkg");
        fs::remove("copy.tif");
        fs::create_directories("tiles");
        WriteWithGdal("tiles/a.tif", "GTiff", 40, 30, 1, GDT_Byte, {500000, 10, 0, 4000000, 0, -10}, std::nullopt,
                      [](int, int, int row) { return row == 0 ? 0 : 1; });
        WriteWithGdal("tiles/b.tif", "GTiff", 40, 30, 1, GDT_Byte, {500400, 10, 0, 4000000, 0, -10}, std::nullopt,
                      [](int, int, int) { return 2; });
        WriteWithGdal("tiles/c.tif", "GTiff", 40, 30, 1, GDT_Byte, {500000, 10, 0, 4000300, 0, -10}, c.cNoData,
                      [&](int, int column, int row) {
                          return c.everyValue ? (row * 40 + column) % 256 : row == 0 ? c.cTop : column == 0 ? 7 : 3;
                      });
        if (c.statistics || c.expected == 254)
            Run("CalculateStatistics", {"tiles/a.tif"});
        if (c.statistics)
            for (const char* name : {"b", "c"})
                Run("CalculateStatistics", {Format("tiles/{}.tif", name)});
        Make("one.gpkg");
        Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
        const ToolResult run = Run("CopyRaster", {"one.gpkg/m", "copy.tif"});
        // Each case ends with a free value or with a mask. So the log may neither say that cells
        // with data may hold the NoData too, nor warn that something was not kept.
        EXPECT_EQ(run.Log().find("may hold too"), String::npos) << run.Log();
        EXPECT_FALSE(run.Warned(msg::NotKept.id)) << run.Log();
        const PeerRaster copy = ReadWithGdal("copy.tif");
        if (c.everyValue) {
            EXPECT_FALSE(copy.noData);
            GDALDatasetUniquePtr dataset(GDALDataset::Open("copy.tif", GDAL_OF_RASTER));
            // A mask band is 0 where a cell is empty, whatever value is stored there. The values
            // alone could not tell here, since 0 is data in a and c.
            std::vector<uint8_t> valid(static_cast<size_t>(copy.columns) * copy.rows);
            ASSERT_EQ(
                dataset->GetRasterBand(1)->GetMaskBand()->RasterIO(GF_Read, 0, 0, copy.columns, copy.rows, valid.data(),
                                                                   copy.columns, copy.rows, GDT_Byte, 0, 0),
                CE_None);
            EXPECT_EQ(valid[79], 0) << "nothing above b";
            EXPECT_EQ(std::ranges::count(valid, 0), 40 * 30) << "only the cells that no item covers";
        } else {
            EXPECT_EQ(copy.noData, c.expected);
            EXPECT_EQ(copy.cells[0][79], c.expected) << "nothing above b";
        }
        EXPECT_EQ(copy.cells[0][static_cast<size_t>(30 * 80)], 0) << "a's first row";
        EXPECT_EQ(copy.cells[0][static_cast<size_t>(31 * 80 + 79)], 2) << "b";
    }
}

TEST_F(MosaicDatasets, ValuesThatItemsMakeWhereTheyMeetStayData) {
    // Two items over the same cells, each with the NoData value 50 in its corner and 49 and 51 as data, crosswise:
    // their mean or blend is 50, which a NoData of the view taken from an item would make empty.
    struct Case {
        const char* what;
        const char* op;
        bool statistics;
        // Puts 255 and 0 into cells 10 and 11, the last two, of both items, so that neither end of
        // the byte range is free.
        bool extremes;
        // The NoData expected of the copy. FIRST makes no new values, so the items' own 50 can
        // stay. A mean or a blend lies between the values that go into it, so an end of the byte
        // range that no item reaches cannot come out of it by chance.
        double expected;
    } cases[] = {
        {"FIRST shows the items' own values", "FIRST", true, false, 50},
        {"MEAN: the least value lies below every item's statistics", "MEAN", true, false, 0},
        {"BLEND", "BLEND", true, false, 0},
        {"MEAN without statistics: the greatest value, which no cell holds", "MEAN", false, false, 255},
        {"MEAN of items that hold both ends: the least, said", "MEAN", false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("tiles");
        fs::remove_all("one.gpkg");
        fs::remove("copy.tif");
        fs::create_directories("tiles");
        for (const int first : {49, 51}) {
            const String item = Format("tiles/{}.tif", first);
            // Where column + row is even, 49.tif holds 49 and 51.tif holds 51; where it is odd,
            // they hold 51 and 49. The mean is (49 + 51) / 2 = 50 in both cases. Cell 0 holds 50
            // in both items, so it is their NoData and truly empty.
            WriteWithGdal(item, "GTiff", 4, 3, 1, GDT_Byte, {500000, 10, 0, 4000000, 0, -10}, 50.0,
                          [&](int, int column, int row) {
                              if (column + row == 0)
                                  return 50;
                              if (c.extremes && row == 2)
                                  return column == 2 ? 255 : column == 3 ? 0 : first;
                              return (column + row) % 2 == 0 ? first : 100 - first;
                          });
            if (c.statistics)
                Run("CalculateStatistics", {item});
        }
        Make("one.gpkg");
        Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
        Run("SetMosaicDatasetProperties", {"one.gpkg/m", Format("--mosaic_operator={}", c.op)});
        const String log = Run("CopyRaster", {"one.gpkg/m", "copy.tif"}).Log();
        EXPECT_EQ(log.find("may hold too") != String::npos, c.extremes) << log;
        if (c.extremes) {
            EXPECT_THAT(log, testing::HasSubstr("one.gpkg/m gives the cells that no item covers the NoData value 0, "
                                                "which cells with data of its items may hold too: its items' values "
                                                "are averaged where they meet"));
        }
        const PeerRaster copy = ReadWithGdal("copy.tif");
        EXPECT_EQ(copy.noData, c.expected);
        EXPECT_EQ(copy.cells[0][0], c.expected) << "no item has data";
        // cell % 4 is the column and cell / 4 the row. FIRST shows 49.tif, which comes first by
        // name, so even places give 49 and odd ones 51. Cells 10 and 11 hold 255 and 0 in the case
        // of the extremes and are passed over.
        for (int cell = 1; cell < 12; ++cell) {
            if (c.extremes && cell >= 10)
                continue;
            const double own = (cell % 4 + cell / 4) % 2 == 0 ? 49 : 51;
            EXPECT_EQ(copy.cells[0][static_cast<size_t>(cell)], String(c.op) == "FIRST" ? own : 50) << cell;
        }
    }
    // Cells of one item interpolated between 49 and 51, on coarser cells, give 50 too.
    fs::remove_all("tiles");
    fs::create_directories("tiles");
    WriteWithGdal("tiles/one.tif", "GTiff", 9, 6, 1, GDT_Byte, {500000, 10, 0, 4000000, 0, -10}, 50.0,
                  [](int, int column, int row) { return column + row == 0 ? 50
                                                        : column % 2 == 0 ? 49
                                                                          : 51; });
    Run("CalculateStatistics", {"tiles/one.tif"});
    Make("two.gpkg");
    Run("AddRastersToMosaicDataset", {"two.gpkg/m", "Raster Dataset", "tiles"});
    // At 15 m the centres of the new cells fall between those of the data: the first, at 7.5 m,
    // lies a quarter of the way from 49 at 5 m to 51 at 15 m, which gives 49.5 and rounds to 50.
    // The item uses 50 as its NoData, so the view has to choose another value.
    Run("SetMosaicDatasetProperties", {"two.gpkg/m", "--cell_size=15", "--resampling_type=BILINEAR"});
    Run("CopyRaster", {"two.gpkg/m", "coarser.tif"});
    const PeerRaster coarser = ReadWithGdal("coarser.tif");
    ASSERT_TRUE(coarser.noData);
    EXPECT_EQ(*coarser.noData, 0);
    // Of the 6 by 4 cells one is empty, the corner. Had the view kept 50, the interpolated cells
    // would be counted as empty with it.
    EXPECT_EQ(std::ranges::count(coarser.cells[0], *coarser.noData), 1) << "the corner alone";
}

TEST_F(MosaicDatasets, EachBandOfAnItemHasNoDataInItsOwnValues) {
    // Two copies of a raster whose band 1 has no data in 5 and holds 6, and band 2 the other way round.
    fs::create_directories("bands");
    WriteBandsOfDifferentNoData("bands/a.img", 500000);
    // b.img is a copy in the same place, so the mean of the two equals either one, and the same
    // expected cells serve FIRST and MEAN.
    fs::copy_file("bands/a.img", "bands/b.img");
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "bands"});
    // Each band's cells are empty in its own NoData and in the value that Define Mosaic Dataset NoData gave it alone.
    const auto expectCells = [](const String& output, std::array<double, 2> defined) {
        // defined holds one more empty value for each band; -1 and -1 are passed as long as none
        // was defined. A cell is expected to be empty if its input is the band's own NoData, 5 or
        // 6, or that value. What marks it in the output is read from the same band of the output,
        // as the two may differ.
        const PeerRaster read = ReadWithGdal(output);
        ASSERT_EQ(read.bands, 2);
        for (int band = 0; band < 2; ++band) {
            const std::optional<double> noData = NoDataOfBandWithGdal(output, band);
            ASSERT_TRUE(noData) << band;
            for (int cell = 0; cell < 12; ++cell) {
                const double in = CellOfBandsOfDifferentNoData(band, cell % 4, cell / 4);
                const bool empty = in == (band == 0 ? 5 : 6) || in == defined[static_cast<size_t>(band)];
                EXPECT_EQ(read.cells[static_cast<size_t>(band)][static_cast<size_t>(cell)], empty ? *noData : in)
                    << "band " << band + 1 << ", cell " << cell;
            }
        }
    };
    for (const char* op : {"FIRST", "MEAN"}) {
        SCOPED_TRACE(op);
        Run("SetMosaicDatasetProperties", {"one.gpkg/m", Format("--mosaic_operator={}", op)});
        fs::remove(Format("{}.img", op));
        Run("CopyRaster", {"one.gpkg/m", Format("{}.img", op)});
        expectCells(Format("{}.img", op), {-1, -1});
    }
    // Row 1, column 0: band 1 has no data there, band 2 holds 5.
    EXPECT_EQ(Run("GetCellValue", {"one.gpkg/m", "500000.5 1.5"}).Output("out_string"), "NoData\n5");
    Run("DefineMosaicDatasetNoData", {"one.gpkg/m", "2", "BAND_1 22;BAND_2 11"});
    Run("CopyRaster", {"one.gpkg/m", "defined.img"});
    // Each value was given to one band alone: were 22 applied to band 2 as well, a 22 there would
    // turn empty and differ from its input.
    expectCells("defined.img", {22, 11});
}

TEST_F(MosaicDatasets, ReadByManyThreadsAtOnce) {
    // Large enough to be read in many windows at once, each thread through a view of its own.
    fs::create_directories("large");
    // The four tiles lie side by side, 2400 by 600 cells in all, and each is filled with its own
    // number, 1 to 4, so a window read through the wrong tile shows.
    for (int i = 0; i < 4; ++i) {
        WriteWithGdal(Format("large/t{}.tif", i), "GTiff", 600, 600, 1, GDT_Byte,
                      {500000.0 + 600 * i, 1, 0, 4000000, 0, -1}, 0.0, [=](int, int, int) { return i + 1.0; });
    }
    Make("large.gpkg");
    Run("AddRastersToMosaicDataset", {"large.gpkg/m", "Raster Dataset", "large"});
    // Threads meet differently from run to run, so the copy is made three times.
    for (int run = 0; run < 3; ++run) {
        const String copy = Format("copy{}.tif", run);
        Run("CopyRaster", {"large.gpkg/m", copy});
        const PeerRaster read = ReadWithGdal(copy);
        ASSERT_EQ(std::tuple(read.columns, read.rows), std::tuple(2400, 600));
        // One cell is read for each tile, in the last row and halfway across: for i = 2 that is
        // column 600 * 2 + 300 = 1500, which has to hold 3.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(read.cells[0][static_cast<size_t>(599 * 2400 + 600 * i + 300)], i + 1) << i;
    }
}

TEST_F(MosaicDatasets, MovesWhole) {
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
    // The copy goes from a GeoPackage into a file geodatabase under another name, so its side
    // tables have to become copy_boundary and so on. The rename then has to carry them along,
    // since the tools find them by the name of the mosaic dataset.
    CopyDataset("one.gpkg/m", "two.gdb/copy");
    EXPECT_EQ(MosaicDataset::Open("two.gdb/copy").Items().size(), 3U);
    RenameDataset("two.gdb/copy", "two.gdb/renamed");
    EXPECT_FALSE(DatasetExists("two.gdb/copy_boundary"));
    EXPECT_EQ(MosaicDataset::Open("two.gdb/renamed").Items().size(), 3U);
    DeleteDataset("two.gdb/renamed");
    // The main table and its six side tables go together when the dataset is deleted by its own
    // name. The one in one.gpkg, from which it was copied, stays.
    for (const char* suffix : {"", "_boundary", "_seamlines", "_levels", "_log", "_analysis", "_definition"})
        EXPECT_FALSE(DatasetExists(String("two.gdb/renamed") + suffix)) << suffix;
    EXPECT_TRUE(IsMosaicDataset("one.gpkg/m"));
}

TEST_F(MosaicDatasets, DeleteTakesTablesAndChosenFolders) {
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
    const String overviews = DefaultOverviewFolder("one.gpkg/m"), cache = DefaultCacheFolder("one.gpkg/m");
    // The folders are made by hand and stay empty, which is enough to see which of them the tool
    // removes.
    fs::create_directories(overviews);
    fs::create_directories(cache);
    Run("DeleteMosaicDataset", {"one.gpkg/m", "NO_DELETE_OVERVIEW_IMAGES"});
    for (const char* suffix : {"", "_boundary", "_levels", "_definition"})
        EXPECT_FALSE(DatasetExists(String("one.gpkg/m") + suffix)) << suffix;
    // The overviews stay because the run asked for that; the cache was not mentioned and goes.
    EXPECT_TRUE(fs::exists(overviews));
    EXPECT_FALSE(fs::exists(cache));
    EXPECT_FALSE(fs::exists(fs::path(cache).parent_path())) << "the geodatabase's cache folder, left empty";
    EXPECT_TRUE(fs::exists("tiles/a.tif")) << "the rasters stay";
    MakeTable("one.gpkg/plain", "Key TEXT", {{"a"}});
    EXPECT_EQ(Try("DeleteMosaicDataset", {"one.gpkg/plain"}).ErrorId(), 840) << "only a mosaic dataset";
    EXPECT_TRUE(DatasetExists("one.gpkg/plain"));
}

TEST_F(MosaicDatasets, ExportsEachKindOfGeometry) {
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
    // Nothing made out.gpkg before, so the export has to. The query leaves a and c, whose ids are
    // 1 and 3; a row keeps the id of its item in ItemOID, as c becomes the second row of the new
    // table.
    Run("ExportMosaicDatasetGeometry", {"one.gpkg/m", "out.gpkg/footprints", "Name <> 'b'"});
    const std::vector<PeerFeature> footprints = ReadLayerWithGdal("out.gpkg", "footprints");
    ASSERT_EQ(footprints.size(), 2U);
    EXPECT_EQ(std::pair(footprints[0].fields.at("ItemOID"), footprints[1].fields.at("Name")),
              std::pair(String("1"), String("c")));
    Run("ExportMosaicDatasetGeometry", {"one.gpkg/m", "out.gpkg/boundary", "#", "BOUNDARY"});
    EXPECT_DOUBLE_EQ(ReadLayerWithGdal("out.gpkg", "boundary").at(0).area, 3 * 400.0 * 300.0);
    Run("ExportMosaicDatasetGeometry", {"one.gpkg/m", "out.gpkg/levels", "#", "LEVEL"});
    const std::vector<PeerFeature> levels = ReadLayerWithGdal("out.gpkg", "levels");
    ASSERT_EQ(levels.size(), 1U);
    EXPECT_EQ(levels[0].fields.at("CellSize"), "10");
}

TEST_F(MosaicDatasets, DirtyAreaIsWhatChangedSince) {
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
    // 2020-01-01 lies before the stamps that the items got in this run, so the area is that of all
    // three tiles. A date in 2999 lies after them, and gives a layer that is there but holds no
    // row.
    Run("ComputeDirtyArea", {"one.gpkg/m", "#", "2020-01-01", "out.gpkg/all"});
    EXPECT_DOUBLE_EQ(ReadLayerWithGdal("out.gpkg", "all").at(0).area, 3 * 400.0 * 300.0);
    Run("ComputeDirtyArea", {"one.gpkg/m", "#", "2999-01-01", "out.gpkg/none"});
    EXPECT_TRUE(ReadLayerWithGdal("out.gpkg", "none").empty());
    EXPECT_EQ(Try("ComputeDirtyArea", {"one.gpkg/m", "#", "yesterday", "out.gpkg/bad"}).ErrorId(), 368);
    // An output name that its geodatabase cannot take, by its characters or by its first one.
    EXPECT_EQ(Try("ComputeDirtyArea", {"one.gpkg/m", "#", "2020-01-01", "one.gpkg/dirty-area"}).ErrorId(), 354);
    EXPECT_EQ(Try("ComputeDirtyArea", {"one.gpkg/m", "#", "2020-01-01", "one.gpkg/1dirty"}).ErrorId(), 361);
}

TEST_F(MosaicDatasets, SeamlinesRankTheItems) {
    // b overlaps a by half; GEOMETRY gives the first ranked its whole footprint.
    Tile("tiles/b.tif", 500200, 4000000, 2);
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset",
        {"one.gpkg/m", "Raster Dataset", "tiles", "#", "#", "#", "#", "#", "#", "#", "#", "NO_SUBFOLDERS"});
    // a covers 500000 to 500400 and b now 500200 to 500600. a is ranked first and keeps its 120000
    // square metres, which leaves b the 200 m beyond it, 60000.
    Run("BuildSeamlines", {"one.gpkg/m", "#", "NORTH_WEST", "#", "#", "#", "#", "GEOMETRY"});
    std::vector<PeerFeature> seamlines = ReadLayerWithGdal("one.gpkg", "m_seamlines");
    ASSERT_EQ(seamlines.size(), 2U);
    EXPECT_EQ(seamlines[0].fields.at("ItemOID"), "1") << "a lies nearer the north-west corner";
    EXPECT_DOUBLE_EQ(seamlines[0].area, 400.0 * 300.0);
    EXPECT_DOUBLE_EQ(seamlines[1].area, 200.0 * 300.0);
    Run("CopyRaster", {"one.gpkg/m", "first.tif"});
    // Cell 30 lies in the first row, from 500300 to 500310. The two tiles overlap in columns 20 to
    // 39.
    EXPECT_EQ(ReadWithGdal("first.tif").cells[0][30], 1) << "a where they overlap";

    Run("BuildSeamlines", {"one.gpkg/m", "#", "NORTH_WEST", "DESCENDING", "#", "#", "#", "GEOMETRY"});
    seamlines = ReadLayerWithGdal("one.gpkg", "m_seamlines");
    // DESCENDING turns the ranking round, so the first row is now that of b, which gets its whole
    // footprint.
    EXPECT_EQ(seamlines[0].fields.at("ItemOID"), "2");
    Run("CopyRaster", {"one.gpkg/m", "second.tif"});
    EXPECT_EQ(ReadWithGdal("second.tif").cells[0][30], 2) << "b where they overlap";

    // The centres of the two footprints lie at 500200 and 500400, so the line between them falls
    // on 500300 and gives each item 300 by 300 m. Together they still cover the 600 m of the
    // union.
    Run("BuildSeamlines", {"one.gpkg/m", "#", "NORTH_WEST", "#", "#", "#", "#", "VORONOI"});
    seamlines = ReadLayerWithGdal("one.gpkg", "m_seamlines");
    ASSERT_EQ(seamlines.size(), 2U);
    EXPECT_DOUBLE_EQ(seamlines[0].area, 300.0 * 300.0) << "the cells part halfway between the centres";
    EXPECT_DOUBLE_EQ(seamlines[0].area + seamlines[1].area, 600.0 * 300.0);
    // BY_ATTRIBUTE ranks by how close LowPS comes to a base value, which soon cannot be read as
    // for a field of numbers.
    EXPECT_EQ(
        Try("BuildSeamlines", {"one.gpkg/m", "#", "BY_ATTRIBUTE", "#", "LowPS", "soon", "#", "GEOMETRY"}).ErrorId(),
        368);
}

TEST_F(MosaicDatasets, SeamlinesBlendOverTheirBands) {
    // a (100) and b (200) overlap from 500200 to 500400 m; their VORONOI seamlines meet at 500300 m, the edge of
    // column 30 of the mosaic. A band of 10 cells or 100 m takes a share of the other item that grows evenly.
    fs::remove_all("tiles");
    fs::create_directories("tiles");
    for (const auto& [name, left, value] : {std::tuple{"a", 500000.0, 100}, {"b", 500200.0, 200}})
        WriteWithGdal(Format("tiles/{}.tif", name), "GTiff", 40, 30, 1, GDT_Byte, {left, 10, 0, 4000000, 0, -10}, 0.0,
                      [=](int, int, int) { return value; });
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
    struct Case {
        const char *type, *width, *units;
        // The values expected in one row of the copy, by column.
        std::map<int, double> columns;
    };
    // Over ten cells the share of b grows by a tenth per column, taken at the centre of a cell.
    // With BOTH the band covers columns 25 to 34: column 25 has 0.5 / 10 of b, which gives 105,
    // and column 29 has 4.5 / 10, which gives 145. INSIDE puts the same steps before the edge, in
    // columns 20 to 29, and OUTSIDE after it, in 30 to 39. 100 m in ground units are the same ten
    // cells.
    for (const Case& blend : {
             Case{"BOTH", "10", "PIXELS", {{24, 100}, {25, 105}, {29, 145}, {30, 155}, {34, 195}, {35, 200}}},
             Case{"BOTH", "100", "GROUND_UNITS", {{24, 100}, {29, 145}, {30, 155}, {35, 200}}},
             Case{"INSIDE", "10", "PIXELS", {{19, 100}, {20, 105}, {29, 195}, {30, 200}}},
             Case{"OUTSIDE", "10", "PIXELS", {{29, 100}, {30, 105}, {39, 195}, {45, 200}}},
         }) {
        Run("BuildSeamlines", {"one.gpkg/m", "#", "NORTH_WEST", "#", "#", "#", "#", "VORONOI", blend.width, blend.type,
                               "#", "#", blend.units});
        EXPECT_EQ(MosaicDataset::Open("one.gpkg/m").Seamlines().at(0).blendType,
                  static_cast<int>(EqualsNoCase(blend.type, "BOTH")     ? 1
                                   : EqualsNoCase(blend.type, "INSIDE") ? 2
                                                                        : 3));
        const String copied = Format("{}_{}.tif", blend.type, blend.units);
        Run("CopyRaster", {"one.gpkg/m", copied});
        const PeerRaster copy = ReadWithGdal(copied);
        // The mosaic is 60 columns wide, and row 15 lies halfway down, away from the upper and
        // lower edges. A difference of 1 takes in the rounding to bytes.
        for (const auto& [column, value] : blend.columns)
            EXPECT_NEAR(copy.cells[0][static_cast<size_t>(15 * 60 + column)], value, 1)
                << blend.type << " " << blend.units << ", column " << column;
    }
}

TEST_F(MosaicDatasets, SeamlinesOfSmallItemsWithWhatIsProposed) {
    // Items of 400 cells, whose proposed minimum region size would be 0 cells, below what the parameter takes.
    fs::remove_all("tiles");
    fs::create_directories("tiles");
    for (const auto& [name, left] : {std::pair{"a", 500000.0}, {"b", 500100.0}})
        WriteWithGdal(Format("tiles/{}.tif", name), "GTiff", 20, 20, 1, GDT_Byte, {left, 10, 0, 4000000, 0, -10}, 0.0,
                      [](int, int, int) { return 5; });
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
    // The sort order and the method are given and the rest is left to the defaults, which have to
    // be values that the tool accepts. The items overlap by half, and each still has to get a
    // seamline.
    for (const char* method : {"GEOMETRY", "VORONOI"}) {
        Run("BuildSeamlines", {"one.gpkg/m", "#", "NORTH_WEST", "#", "#", "#", "#", method});
        EXPECT_EQ(ReadLayerWithGdal("one.gpkg", "m_seamlines").size(), 2U) << method;
    }
}

TEST_F(MosaicDatasets, RadiometricSeamlinesFollowWhereTheItemsAgree) {
    // a and b overlap from 500200 to 500400 m; they differ everywhere but in the column from 500310 to 500320 m.
    fs::remove_all("tiles");
    fs::create_directories("tiles");
    // The column is found by its place on the ground: 500310 is column 31 of a and column 11 of b.
    // There both hold 50, while elsewhere in the overlap 100 meets 200.
    const auto tile = [](const String& path, double left, double value) {
        WriteWithGdal(path, "GTiff", 40, 30, 1, GDT_Byte, {left, 10, 0, 4000000, 0, -10}, 0.0,
                      [=](int, int column, int) { return left + column * 10 == 500310 ? 50.0 : value; });
    };
    tile("tiles/a.tif", 500000, 100);
    tile("tiles/b.tif", 500200, 200);
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
    // RADIOMETRY has to cut along the column where the two agree, within a cell of 500320.
    // GEOMETRY gives a its whole footprint, up to 500400, which shows that the first result does
    // come from the cells.
    for (const auto& [method, right] : {std::pair{"RADIOMETRY", 500320.0}, {"GEOMETRY", 500400.0}}) {
        Run("BuildSeamlines", {"one.gpkg/m", "#", "NORTH_WEST", "#", "#", "#", "#", method});
        const std::vector<PeerFeature> seamlines = ReadLayerWithGdal("one.gpkg", "m_seamlines");
        ASSERT_EQ(seamlines.size(), 2U) << method;
        EXPECT_EQ(seamlines[0].fields.at("ItemOID"), "1") << method;
        EXPECT_NEAR(seamlines[0].envelope.MaxX, right, 10.0) << method;
        // The two seamlines have to add up to the union, 600 by 300 m: a gap would make the sum
        // smaller, an overlap larger.
        EXPECT_NEAR(seamlines[0].area + seamlines[1].area, 600.0 * 300.0, 1.0) << method << ": no gap, no overlap";
    }
    // An area of interest that is not there, or a view point that is not given, fails the run.
    EXPECT_EQ(Try("BuildSeamlines",
                  {"one.gpkg/m", "#", "#", "#", "#", "#", "#", "GEOMETRY", "#", "#", "#", "#", "#", "missing.gpkg/aoi"})
                  .ErrorId(),
              732);
    EXPECT_EQ(
        Try("BuildSeamlines", {"one.gpkg/m", "#", "CLOSEST_TO_VIEWPOINT", "#", "#", "#", "#", "GEOMETRY"}).ErrorId(),
        368);
}

TEST_F(MosaicDatasets, OverviewsOfMoreBandsThanAJpegTileHoldsKeepTheirCells) {
    // Six bands of bytes, 10 to 60, which the tiles of JPEG compress band by band.
    fs::create_directory("six");
    WriteWithGdal("six/bands.tif", "GTiff", 40, 30, 6, GDT_Byte, {500000, 10, 0, 4000000, 0, -10}, std::nullopt,
                  [](int band, int, int) { return 10.0 * (band + 1); });
    Run("CreateMosaicDataset", {"six.gpkg", "m", "EPSG:32633", "6", "8_BIT_UNSIGNED"});
    Run("AddRastersToMosaicDataset", {"six.gpkg/m", "Raster Dataset", "six"});
    // Sets cells of 20 m, tiles of 10 by 10 cells and a factor of 2 from level to level. The tiles
    // are named by level, row and column, so L0_0_0 is the first one of the finest level.
    Run("DefineOverviews", {"six.gpkg/m", "#", "#", "#", "20", "#", "10", "10", "2"});
    Run("BuildOverviews", {"six.gpkg/m"});
    // The first cell lies in data of one value for each band, so the 2 allowed below covers the
    // loss of JPEG, while bands that were swapped or mixed would be off by 5 or more.
    const PeerRaster tile = ReadWithGdal(DefaultOverviewFolder("six.gpkg/m") + "/L0_0_0.tif");
    ASSERT_EQ(tile.bands, 6);
    for (int band = 0; band < 6; ++band)
        EXPECT_NEAR(tile.cells[static_cast<size_t>(band)][0], 10.0 * (band + 1), 2) << band;
}

TEST_F(MosaicDatasets, OverviewsOfCellsOtherThanBytesTakeLzwByDefaultAndAreRefusedJpegBeforeAnyTileIsMade) {
    fs::create_directory("heights");
    WriteWithGdal("heights/h.tif", "GTiff", 40, 30, 1, GDT_Float32, {500000, 10, 0, 4000000, 0, -10}, std::nullopt,
                  [](int, int column, int row) { return 0.5 * column - row; });
    WriteWithGdal("heights/u.tif", "GTiff", 40, 30, 1, GDT_UInt16, {600000, 10, 0, 4000000, 0, -10}, std::nullopt,
                  [](int, int column, int row) { return 1000 + column + row; });
    // A first Build Overviews, and one defined with the defaults, of reals and of 16 bits, which JPEG does not hold.
    for (const char* kind : {"h", "u"}) {
        SCOPED_TRACE(kind);
        // There are two datasets for each kind, such as h and hd: the first builds its overviews
        // without having defined them, the second defines them but names no compression.
        const String mosaic = Format("{}.gpkg/m", kind), defined = Format("{}d.gpkg/m", kind);
        for (const String& path : {mosaic, defined}) {
            // Cutting the last two characters, /m, leaves the workspace.
            Run("CreateMosaicDataset", {path.substr(0, path.size() - 2), "m", "EPSG:32633"});
            Run("AddRastersToMosaicDataset", {path, "Raster Dataset", Format("heights/{}.tif", kind)});
        }
        Run("BuildOverviews", {mosaic});
        Run("DefineOverviews", {defined, "#", "#", "#", "20", "#", "10", "10", "2"});
        Run("BuildOverviews", {defined});
        for (const String& path : {mosaic, defined})
            EXPECT_TRUE(fs::exists(DefaultOverviewFolder(path) + "/L0_0_0.tif")) << path;
    }
    // Define Overviews takes JPEG without an objection, and Build Overviews refuses it once it
    // sees the cells. hd has tiles from the LZW run by then, which must outlast the refusal.
    Run("DefineOverviews", {"hd.gpkg/m", "#", "#", "#", "20", "#", "10", "10", "2", "#", "#", "JPEG"});
    const ToolResult refused = Try("BuildOverviews", {"hd.gpkg/m"});
    EXPECT_FALSE(refused.ok);
    EXPECT_THAT(refused.Log(),
                testing::HasSubstr("cannot be compressed with JPEG, as they are defined to be: it holds cells of "
                                   "8 bits without sign, and these are 32_BIT_FLOAT. Define them again with "
                                   "Define Overviews"));
    // The tile built before can still be read. Its first cell of 20 m averages the four values 0,
    // 0.5, -1 and -0.5, which is -0.25.
    EXPECT_NEAR(ReadWithGdal(DefaultOverviewFolder("hd.gpkg/m") + "/L0_0_0.tif").cells[0][0], -0.25, 1);
}

TEST_F(MosaicDatasets, JpegOverviewsOfClassesSayWhatTheyLoseAndAnotherCompressionBuildsThemAgain) {
    // Classes 1 to 3 in stripes, with a border of NoData 255.
    fs::create_directory("classes");
    WriteWithGdal("classes/c.tif", "GTiff", 40, 30, 1, GDT_Byte, {500000, 10, 0, 4000000, 0, -10}, 255.0,
                  [](int, int column, int row) {
                      // The border is two cells wide: columns 0, 1, 38 and 39 and rows 0, 1, 28
                      // and 29 hold 255. Inside, column / 5 divides whole numbers, so each class
                      // forms stripes of up to five columns.
                      return column < 2 || row < 2 || column > 37 || row > 27 ? 255.0 : 1.0 + (column / 5) % 3;
                  });
    Run("AddAttributeTable", {"classes/c.tif"});
    Run("CreateMosaicDataset", {"c.gpkg", "m", "EPSG:32633"});
    Run("AddRastersToMosaicDataset", {"c.gpkg/m", "Raster Dataset", "classes"});
    // The list ends with the resampling method, so one more entry adds the compression as the next
    // argument and leaves the rest of the definition as it was.
    StringArray define{"c.gpkg/m", "#", "#", "#", "20", "#", "10", "10", "2", "#", "NEAREST"};
    Run("DefineOverviews", define);
    EXPECT_THAT(Run("BuildOverviews", {"c.gpkg/m"}).Log(),
                testing::AllOf(testing::HasSubstr("The overviews of c.gpkg/m are compressed as JPEG, with loss at "
                                                  "quality 80"),
                               testing::HasSubstr("makes data of cells without data (NoData 255) next to them. "
                                                  "Define them again with Define Overviews and "
                                                  "--compression_method=LZW")));
    // The tiles that were built are stale once their cells are defined otherwise, and are built again.
    define.push_back("LZW");
    Run("DefineOverviews", define);
    EXPECT_THAT(Run("BuildOverviews", {"c.gpkg/m"}).Log(), testing::Not(testing::HasSubstr("JPEG")));
    const PeerRaster tile = ReadWithGdal(DefaultOverviewFolder("c.gpkg/m") + "/L0_0_0.tif");
    std::set<double> values(tile.cells[0].begin(), tile.cells[0].end());
    // NEAREST makes no new values and LZW changes none, so the tile can hold the classes and the
    // NoData and nothing between them.
    EXPECT_EQ(values, (std::set<double>{1, 2, 3, 255}));
}

TEST_F(MosaicDatasets, OverviewsCoverTheMosaicLevelByLevel) {
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
    // Tiles of 10 by 10 cells; the first level at 20 m, then 60 m, which one tile covers.
    Run("DefineOverviews", {"one.gpkg/m", "#", "#", "#", "20", "#", "10", "10", "3"});
    MosaicDataset defined = MosaicDataset::Open("one.gpkg/m");
    // The map points into the items of defined, which has to stay alive and unchanged as long as
    // the map is used. The state after the build is read into an object of its own.
    std::map<String, const MosaicItem*> tiles;
    for (const MosaicItem& item : defined.Items()) {
        if (item.category == c_overviewItem)
            tiles[item.name] = &item;
    }
    // At 20 m a tile is 200 m wide, so 800 by 600 m take 4 columns and 3 rows; in the top row,
    // columns 2 and 3 lie above b, outside the boundary. At 60 m a tile covers 600 m, which takes
    // 2 by 1, and at 180 m one covers 1800 m.
    EXPECT_EQ(tiles.size(), 10U + 2U + 1U)
        << "4 by 3 tiles at 20 m over 800 by 600 m less the two that miss the boundary, 2 at 60 m, then one at 180 m";
    // Defining adds the tiles as items before they are rendered, and the flag stale tells Build
    // Overviews what is left to do.
    EXPECT_TRUE(tiles.at("L0_0_0")->stale);
    Run("BuildOverviews", {"one.gpkg/m"});
    const MosaicDataset built = MosaicDataset::Open("one.gpkg/m");
    for (const MosaicItem& item : built.Items()) {
        if (item.category != c_overviewItem)
            continue;
        EXPECT_FALSE(item.stale) << item.name;
        EXPECT_TRUE(fs::exists(item.raster)) << item.raster;
    }
    const PeerRaster top = ReadWithGdal(DefaultOverviewFolder("one.gpkg/m") + "/L2_0_0.tif");
    // Two steps by the factor 3 lead from 20 to 180 m. At that size at least 5 columns and 4 rows
    // are needed to reach over 800 by 600 m.
    EXPECT_EQ(top.transform[1], 180.0);
    EXPECT_GE(top.columns * 180, 800);
    EXPECT_GE(top.rows * 180, 600);
    const PeerRaster corner = ReadWithGdal(DefaultOverviewFolder("one.gpkg/m") + "/L0_2_0.tif");
    // Row 2 starts 400 m below the top of the mosaic, 4000300, and so at 3999900, which lies
    // within a.
    EXPECT_EQ(corner.cells[0][0], 1) << "a, at 20 m";
    EXPECT_FALSE(tiles.contains("L0_0_3")) << "beside c, outside the boundary";
    // With neither defining nor generating asked for, the run has nothing to do, which is an error
    // of its own.
    EXPECT_EQ(Try("BuildOverviews", {"one.gpkg/m", "#", "NO_DEFINE_MISSING_TILES", "NO_GENERATE_OVERVIEWS"}).ErrorId(),
              1228);
    // In a .gdb the tiles are files of the same names in a folder within it.
    Make("one.gdb");
    Run("AddRastersToMosaicDataset", {"one.gdb/m", "Raster Dataset", "tiles"});
    Run("DefineOverviews", {"one.gdb/m", "#", "#", "#", "20", "#", "10", "10", "3"});
    Run("BuildOverviews", {"one.gdb/m"});
    EXPECT_EQ(ReadWithGdal(DefaultOverviewFolder("one.gdb/m") + "/L2_0_0.tif").transform[1], 180.0);
    const MosaicDataset inGdb = MosaicDataset::Open("one.gdb/m");
    for (const MosaicItem& item : inGdb.Items())
        EXPECT_TRUE(item.category != c_overviewItem || fs::exists(item.raster)) << item.raster;
}

TEST_F(MosaicDatasets, OverviewsGoStaleBelowWhatChanged) {
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
    Run("DefineOverviews", {"one.gpkg/m", "#", "#", "#", "20", "#", "10", "10", "3"});
    Run("BuildOverviews", {"one.gpkg/m"});
    // Opens the dataset anew for each call, so that the flags are those that the last tool stored.
    const auto stale = [] {
        std::set<String> names;
        for (const MosaicItem& item : MosaicDataset::Open("one.gpkg/m").Items())
            if (item.category == c_overviewItem && item.stale)
                names.insert(item.name);
        return names;
    };
    ASSERT_TRUE(stale().empty());
    const String folder = DefaultOverviewFolder("one.gpkg/m");
    // The time at which a tile was written tells whether it was rendered again. The flag could
    // not, since it is cleared after a build for old and new tiles alike.
    const auto written = [&](const char* tile) { return fs::last_write_time(folder + "/" + tile + ".tif"); };
    const auto farBefore = written("L0_2_3");
    // a's footprint shrinks by its new collar: the tiles over a go stale, and those over b alone stay.
    Tile("tiles/a.tif", 500000, 4000000, 1, 3);
    // The change of a footprint is what marks the tiles. L0_2_3 covers 500600 to 500800, where b
    // lies alone, so it has no part in a change of a; the one tile at 180 m lies over all of them.
    Run("BuildFootprints", {"one.gpkg/m", "Name = 'a'", "RADIOMETRY", "1", "254", "-1"});
    const std::set<String> afterFootprints = stale();
    EXPECT_TRUE(afterFootprints.contains("L0_2_0"));
    EXPECT_TRUE(afterFootprints.contains("L2_0_0")) << "the coarsest level lies over a too";
    EXPECT_FALSE(afterFootprints.contains("L0_2_3"));
    EXPECT_THAT(
        Run("AnalyzeMosaicDataset", {"one.gpkg/m", "#", "STALE"}).Log(),
        testing::HasSubstr(Format("Overview tiles are stale: run Build Overviews to render them again. [{} items]",
                                  afterFootprints.size())));
    Run("BuildOverviews", {"one.gpkg/m"});
    EXPECT_TRUE(stale().empty());
    EXPECT_EQ(written("L0_2_3"), farBefore) << "a tile that was not stale is not rendered again";
    // The tile is 10 cells wide, so 9 * 10 is the first cell of its last row, from 500000 to
    // 500020 and from 3999700 to 3999720. That is inside the collar of 30 m at the lower left
    // corner of a.
    EXPECT_EQ(ReadWithGdal(folder + "/L0_2_0.tif").cells[0][static_cast<size_t>(9 * 10)], 0)
        << "a's collar, seen at last";
    // Seamlines, each over its item, and how the items are combined change what the tiles show.
    Run("BuildSeamlines", {"one.gpkg/m", "#", "NORTH_WEST", "#", "#", "#", "#", "GEOMETRY"});
    EXPECT_TRUE(stale().contains("L0_2_3"));
    Run("BuildOverviews", {"one.gpkg/m"});
    ASSERT_TRUE(stale().empty());
    // MAX changes how the items combine wherever they meet, and the tiles are not sorted by
    // whether they do: the one over b alone goes stale too.
    Run("SetMosaicDatasetProperties", {"one.gpkg/m", "--mosaic_operator=MAX"});
    EXPECT_TRUE(stale().contains("L0_2_3"));
}

TEST_F(MosaicDatasets, AddedRastersGetPyramidsStatisticsAndOverviews) {
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles/a.tif"});
    Run("DefineOverviews", {"one.gpkg/m", "#", "#", "#", "20", "#", "10", "10", "3"});
    Run("BuildOverviews", {"one.gpkg/m"});
    // Fine enough cells for a pyramid level, beside a.
    fs::create_directories("fine");
    WriteWithGdal("fine/d.tif", "GTiff", 400, 300, 1, GDT_Byte, {500400, 1, 0, 4000000, 0, -1}, 0.0,
                  [](int, int, int) { return 9; });
    // Sixteen arguments, all # at first, so that the options can be set by their position: index 5
    // is for the overviews, and 13 to 15 for pyramids, statistics and thumbnails.
    StringArray add(16, "#");
    add[0] = "one.gpkg/m";
    add[1] = "Raster Dataset";
    add[2] = "fine";
    add[5] = "UPDATE_OVERVIEWS";
    add[13] = "BUILD_PYRAMIDS";
    add[14] = "CALCULATE_STATISTICS";
    add[15] = "BUILD_THUMBNAILS";
    const ToolResult added = Run("AddRastersToMosaicDataset", add);
    EXPECT_TRUE(fs::exists("fine/d.tif.ovr"));
    const std::optional<BandStatistics> statistics = RasterDataset::Open("fine/d.tif").OpenStore()->GetStatistics(0);
    ASSERT_TRUE(statistics);
    EXPECT_EQ(statistics->mean, 9);
    EXPECT_FALSE(added.Warned(0));
    // The overviews reach over d now, and show it.
    const MosaicDataset mosaic = MosaicDataset::Open("one.gpkg/m");
    bool shown = false;
    for (const MosaicItem& item : mosaic.Items()) {
        if (item.category != c_overviewItem)
            continue;
        EXPECT_FALSE(item.stale) << item.name;
        // An overview tile that starts at 500400 or east of it lies beyond a, where d is the one
        // raster with data. At least one such tile has to show the 9 of d in its first cell.
        shown = shown || (item.shape.Envelope().xMin >= 500400 && ReadWithGdal(item.raster).cells[0][0] == 9);
    }
    EXPECT_TRUE(shown);
}

TEST_F(MosaicDatasets, TheFolderThatHoldsAMosaicDatasetGivesNoneOfItsOwnFiles) {
    // Its overview tiles and thumbnails lie in folders beside the geodatabase, in the folder that is added again.
    fs::create_directories("d");
    fs::copy_file("tiles/a.tif", "d/a.tif");
    Make("d/m.gpkg");
    Run("AddRastersToMosaicDataset", {"d/m.gpkg/m", "Raster Dataset", "d", "--build_thumbnails=BUILD_THUMBNAILS"});
    Run("DefineOverviews", {"d/m.gpkg/m", "#", "#", "#", "20", "#", "10", "10", "3"});
    Run("BuildOverviews", {"d/m.gpkg/m"});
    // Both folders have to be there, or the second crawl would have nothing of the dataset's own
    // to step over.
    ASSERT_TRUE(fs::exists("d/m.gpkg.overviews"));
    ASSERT_TRUE(fs::exists("d/m.gpkg.thumbnails"));
    Run("AddRastersToMosaicDataset",
        {"d/m.gpkg/m", "Raster Dataset", "d", "--duplicate_items_action=EXCLUDE_DUPLICATES"});
    // The overview tiles are items of another category and are left out, so a tile or a thumbnail
    // that the crawl had taken for a raster would stand beside a in this list.
    std::vector<String> primary;
    for (const MosaicItem& item : MosaicDataset::Open("d/m.gpkg/m").Items())
        if (item.category == c_primaryItem)
            primary.push_back(item.name);
    EXPECT_EQ(primary, std::vector<String>{"a"});
}

TEST_F(MosaicDatasets, ThematicOverviewsKeepTheirClasses) {
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
    // The type of the source is the last of 36 arguments; # leaves the others as they are.
    StringArray properties(36, "#");
    properties[0] = "one.gpkg/m";
    properties[35] = "THEMATIC";
    Run("SetMosaicDatasetProperties", properties);
    // These nine arguments name neither a resampling method nor a compression, so the tool picks
    // both. For classes it takes NEAREST and LZW, since the mean of classes 1 and 3 would read as
    // class 2.
    const StringArray define{"one.gpkg/m", "#", "#", "#", "20", "#", "10", "10", "3"};
    Run("DefineOverviews", define);
    const OverviewDefinition thematic =
        OverviewDefinition::Parse(MosaicDataset::Open("one.gpkg/m").Definition().overviews);
    EXPECT_EQ(thematic.resampling, "NEAREST");
    EXPECT_EQ(thematic.compression, "LZW");
    // Neither a loss nor blending of classes.
    StringArray lossy = define;
    lossy.insert(lossy.end(), {"#", "BILINEAR", "JPEG"});
    EXPECT_EQ(Try("DefineOverviews", lossy).ErrorId(), 800);
    // With NONE in the place of JPEG the run is no longer refused, although BILINEAR still stands
    // before it; the definition says NEAREST all the same, so the method asked for gives way to
    // the type of the source.
    lossy[11] = "NONE";
    Run("DefineOverviews", lossy);
    EXPECT_EQ(OverviewDefinition::Parse(MosaicDataset::Open("one.gpkg/m").Definition().overviews).resampling,
              "NEAREST");
}

TEST_F(MosaicDatasets, ThematicOverviewsShowOnlyTheClassesOfTheItems) {
    // Classes 3 and 1000 of 16 bits, side by side in each row: every cell of every overview is one of them.
    fs::remove_all("tiles");
    fs::create_directories("tiles");
    for (const auto& [name, left] : {std::pair{"a", 500000.0}, {"b", 500400.0}})
        WriteWithGdal(Format("tiles/{}.tif", name), "GTiff", 40, 30, 1, GDT_UInt16, {left, 10, 0, 4000000, 0, -10},
                      std::nullopt, [](int, int column, int row) { return (column + row) % 3 == 0 ? 1000 : 3; });
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
    Run("SetMosaicDatasetProperties", {"one.gpkg/m", "--data_source_type=THEMATIC"});
    // 25 m are two and a half cells of 10 m, so the edges of the overview cells do not fall on
    // those of the items. A step that averages would bring values between 3 and 1000 into the
    // tiles, at this level or a coarser one.
    Run("DefineOverviews", {"one.gpkg/m", "#", "#", "#", "25", "#", "10", "10", "3"});
    Run("BuildOverviews", {"one.gpkg/m"});
    int tiles = 0;
    const MosaicDataset mosaic = MosaicDataset::Open("one.gpkg/m");
    for (const MosaicItem& item : mosaic.Items()) {
        if (item.category != c_overviewItem)
            continue;
        ++tiles;
        const PeerRaster tile = ReadWithGdal(item.raster);
        EXPECT_EQ(tile.type, GDT_UInt16) << item.name;
        // Where a tile declares no NoData the optional is empty and unequal to any number, so each
        // of its cells must then be a class.
        for (const double cell : tile.cells[0])
            ASSERT_TRUE(cell == 3 || cell == 1000 || cell == tile.noData) << item.name << ": " << cell;
    }
    // Without overview items the loop would have compared nothing.
    EXPECT_GT(tiles, 1);
}

/// Starts the program on a tool, as another user would, with its messages in `log`.
pid_t StartProgram(const StringArray& words, const String& log) {
    // execv wants an array of pointers to writable characters that ends with a null pointer, the
    // first being the program's name. The pointers lead into owned, which is therefore filled
    // beforehand and must not grow afterwards, as that could move its strings.
    std::vector<String> owned{KESSALINE_COMMAND};
    owned.insert(owned.end(), words.begin(), words.end());
    std::vector<char*> arguments;
    for (String& word : owned)
        arguments.push_back(word.data());
    arguments.push_back(nullptr);
    const pid_t program = fork();
    // The child sends its output and its errors to the log and becomes the program. The last line
    // is reached only if execv fails; _exit then leaves without flushing buffers or running
    // handlers that were copied from the test, and 127 is the code that a shell gives for a
    // command it cannot start. The parent gets the child's id and has to wait for it.
    if (program == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        execv(KESSALINE_COMMAND, arguments.data());
        _exit(127);
    }
    return program;
}

TEST_F(MosaicDatasets, TwoProgramsAddingAtOnceTakeTurns) {
    Make("one.gpkg");
    // Each adds a row of tiles of its own, slowly enough that the runs meet.
    for (const String folder : {"north", "south"}) {
        fs::create_directories(folder);
        // Forty tiles of 400 m make a row 16 km long. The rows lie right above one another and
        // touch without overlapping, so the areas add up exactly.
        for (int i = 0; i < 40; ++i)
            Tile(Format("{}/t{:02}.tif", folder, i), 500000 + i * 400, folder == "north" ? 4000300 : 4000000, i + 1);
    }
    // Both programs are started before either is waited for, which lets them run at the same time.
    const pid_t north =
        StartProgram({"AddRastersToMosaicDataset", "one.gpkg/m", "Raster Dataset", "north"}, "north.log");
    const pid_t south =
        StartProgram({"AddRastersToMosaicDataset", "one.gpkg/m", "Raster Dataset", "south"}, "south.log");
    for (const auto& [program, log] : {std::pair{north, "north.log"}, {south, "south.log"}}) {
        int status = -1;
        waitpid(program, &status, 0);
        // A program that was ended by a signal has no exit code, so WIFEXITED is asked first. If
        // either test fails, the program's own messages are shown.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(log);
    }
    // The second waited for the first, and read what it added before adding its own.
    const MosaicDataset mosaic = MosaicDataset::Open("one.gpkg/m");
    std::set<String> rasters;
    for (const MosaicItem& item : mosaic.Items())
        rasters.insert(item.raster);
    // Had one run written its items over those of the other, 40 would be left. The set of raster
    // paths shows that the 80 are different tiles and not one row added twice.
    EXPECT_EQ(mosaic.Items().size(), 80U);
    EXPECT_EQ(rasters.size(), 80U);
    EXPECT_NEAR(mosaic.Boundary().Area(), 80 * 400.0 * 300.0, 1.0) << "the boundary holds both rows";
    EXPECT_EQ(mosaic.Levels().size(), 1U);
}

TEST_F(MosaicDatasets, NoDataByBand) {
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
    Run("DefineMosaicDatasetNoData", {"one.gpkg/m", "1", "BAND_1 '1 2'", "#", "Name = 'a'"});
    const MosaicDataset mosaic = MosaicDataset::Open("one.gpkg/m");
    // The quotes keep 1 and 2 together as two NoData values of band 1. The query limits the change
    // to a, so b still has the 0 that its file declares.
    EXPECT_EQ(mosaic.Items()[0].noData, "1 2");
    EXPECT_EQ(mosaic.Items()[1].noData, "0") << "b was not chosen, and keeps its raster's";
    // A bare band number names the band; every row is read; a band without a range keeps (0, -1).
    Run("DefineMosaicDatasetNoData", {"one.gpkg/m", "3", "#", "'2' 10 200;BAND_3 1 9"});
    // A range from 0 to -1 ends before it begins and so stands for none. The rows may name bands 2
    // and 3 in either form, as '2' or as BAND_3, and the ranges are stored in the order of the
    // bands.
    EXPECT_EQ(MosaicDataset::Open("one.gpkg/m").Items()[0].validRange, "0 -1;10 200;1 9");
    // ALL_BANDS beside a row for a single band, and a row for band 2 where there is one band, are
    // both 1336. Giving neither NoData values nor ranges is 622, and a count of 0 bands is 1290.
    EXPECT_EQ(Try("DefineMosaicDatasetNoData", {"one.gpkg/m", "2", "ALL_BANDS 0;BAND_1 3"}).ErrorId(), 1336);
    EXPECT_EQ(Try("DefineMosaicDatasetNoData", {"one.gpkg/m", "1"}).ErrorId(), 622);
    EXPECT_EQ(Try("DefineMosaicDatasetNoData", {"one.gpkg/m", "1", "BAND_2 3"}).ErrorId(), 1336);
    EXPECT_EQ(Try("DefineMosaicDatasetNoData", {"one.gpkg/m", "0", "ALL_BANDS 3"}).ErrorId(), 1290);
}

TEST_F(MosaicDatasets, ToolsTakeOnlyTheItemsInTheProcessingExtent) {
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
    Run("DefineOverviews", {"one.gpkg/m", "#", "#", "#", "20", "#", "10", "10"});
    // NO_GENERATE_OVERVIEWS leaves the tiles as they were defined, so that the flag stale tells
    // later which ones the run within the extent has rendered.
    Run("BuildOverviews", {"one.gpkg/m", "#", "#", "NO_GENERATE_OVERVIEWS"});
    // Within item a only.
    environment.Set("extent", "500100 3999800 500300 3999900");
    // The extent holds for the tools from here to the end of the test. It lies within the 500000
    // to 500400 of a, so b and c are passed over without a query that names them.
    Run("BuildItemCache", {"one.gpkg/m"});
    Run("ExportMosaicDatasetGeometry", {"one.gpkg/m", "one.gpkg/footprints", "Category = 1", "FOOTPRINT"});
    fs::create_directories("out");
    Run("ExportMosaicDatasetItems", {"one.gpkg/m", "out", "item_", "Category = 1"});
    Run("BuildOverviews", {"one.gpkg/m"});
    const MosaicDataset mosaic = MosaicDataset::Open("one.gpkg/m");
    for (const MosaicItem& item : mosaic.Items()) {
        // Only a may have a cache. A tile of the overviews is measured by whether it meets the
        // footprint of a, so those over b or c alone have to be stale still.
        if (item.category == c_primaryItem)
            EXPECT_EQ(item.cachePath.empty(), item.name != "a") << item.name;
        else
            EXPECT_EQ(item.stale, !item.shape.Envelope().Intersects(mosaic.Items()[0].shape.Envelope())) << item.name;
    }
    EXPECT_EQ(ReadGrid("one.gpkg/footprints", "@oid").size(), 1U);
    EXPECT_TRUE(fs::exists("out/item_a.tif"));
    EXPECT_FALSE(fs::exists("out/item_b.tif"));
    // A raster outside the extent is not added, and its file is left as it is.
    Tile("tiles/far.tif", 600000, 4000000, 4);
    // far.tif lies some 100 km east of the extent. Its stamp is taken before the run, since
    // building pyramids could change the file or put an .ovr beside it.
    const FileStamp far = FileStamp::Of("tiles/far.tif");
    Run("AddRastersToMosaicDataset",
        {"one.gpkg/m", "Raster Dataset", "tiles/far.tif;tiles/a.tif", "--build_pyramids=BUILD_PYRAMIDS"});
    const std::vector<MosaicItem> added = MosaicDataset::Open("one.gpkg/m").Items();
    // a, b and c were there already, and a comes in once more because duplicates are allowed
    // unless the run says otherwise.
    EXPECT_EQ(std::ranges::count(added, c_primaryItem, &MosaicItem::category), 4) << "a again, but not far";
    EXPECT_EQ(FileStamp::Of("tiles/far.tif"), far);
    EXPECT_FALSE(fs::exists("tiles/far.tif.ovr"));
}

TEST_F(MosaicDatasets, AMosaicLayerNarrowsTheToolsToTheItemsThatItShows) {
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
    Run("MakeMosaicLayer", {"one.gpkg/m", "shown", "Name <> 'a'"});
    // Two filters meet: the layer shows b and c, the query of this run leaves a and b, and b alone
    // passes both. The export below has no query of its own and takes the two items of the layer.
    Run("BuildItemCache", {"shown", "Name <> 'c'"});
    Run("ExportMosaicDatasetGeometry", {"shown", "one.gpkg/footprints"});
    const MosaicDataset mosaic = MosaicDataset::Open("one.gpkg/m");
    EXPECT_EQ(std::tuple(mosaic.Items()[0].cachePath.empty(), mosaic.Items()[1].cachePath.empty(),
                         mosaic.Items()[2].cachePath.empty()),
              std::tuple(true, false, true))
        << "b only: the layer leaves out a, the query c";
    EXPECT_EQ(ReadGrid("one.gpkg/footprints", "@oid").size(), 2U);
}

TEST_F(MosaicDatasets, ExportedItemsAreNamedAfterThem) {
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
    fs::create_directories("out");
    Run("ExportMosaicDatasetItems", {"one.gpkg/m", "out", "item_", "Name <> 'c'", "TIFF"});
    EXPECT_TRUE(fs::exists("out/item_a.tif"));
    EXPECT_TRUE(fs::exists("out/item_b.tif"));
    EXPECT_FALSE(fs::exists("out/item_c.tif"));
    EXPECT_EQ(ReadWithGdal("out/item_b.tif").cells[0][0], 2);
    // A file that is there stays, unless outputs may be replaced.
    EXPECT_EQ(Try("ExportMosaicDatasetItems", {"one.gpkg/m", "out", "item_", "Name = 'a'"}).ErrorId(), 258);
    // Also one that another run writes while this one writes its own, and then none of this one's appear.
    fs::create_directories("later");
    // The underscore keeps the name apart from export, a keyword of C++. The tracker is what lets
    // another run come in between.
    const auto export_ = [&](ITrackCancel* tracker) {
        return Try("ExportMosaicDatasetItems", {"one.gpkg/m", "later", "#", "Name <> 'c'"}, tracker);
    };
    // Once this run has prepared mb.tif, the tracker starts a CopyRaster that puts a file of that
    // name into the folder first. One of the two outputs can then no longer take its place, so the
    // run ends in 258 and must not leave the other, ma.tif, behind either.
    AnotherRunOnceStaged another("later", "mb.tif", [&] { Run("CopyRaster", {"out/item_b.tif", "later/mb.tif"}); });
    EXPECT_EQ(export_(&another).ErrorId(), 258);
    EXPECT_FALSE(fs::exists("later/ma.tif"));
    // Clipped to an extent, each item only where it covers it.
    fs::create_directories("clipped");
    // The extent takes 500300 to 500400 from a and 500400 to 500500 from b, ten columns each, and
    // the upper 200 m of both, twenty rows. c lies outside it.
    Run("ExportMosaicDatasetItems",
        {"one.gpkg/m", "clipped", "#", "Name <> 'c'", "TIFF", "#", "EXTENT", "500300 3999800 500500 4000000"});
    EXPECT_EQ(ReadWithGdal("clipped/ma.tif").columns, 10);
    EXPECT_EQ(ReadWithGdal("clipped/mb.tif").columns, 10);
    EXPECT_EQ(ReadWithGdal("clipped/mb.tif").rows, 20);
    // Clipped to the shapes of a feature class, or of those selected in its layer: their extent, and NoData beyond
    // them. The second square, which the layer leaves out, would reach into c.
    MakeFeatures("shapes.gpkg/clip", "",
                 {{"POLYGON ((500300 3999800, 500300 4000000, 500500 4000000, 500300 3999800))"},
                  {"POLYGON ((500000 4000100, 500000 4000200, 500100 4000200, 500100 4000100, 500000 4000100))"}});
    // Id 1 is the triangle. The square lies between 500000 and 500100 and between 4000100 and
    // 4000200, within c.
    MakeLayer("first", "shapes.gpkg/clip").selection = IdSet({1});
    const struct {
        const char *shapes, *folder;
        // Taken whole, the class reaches from 500000, where the square starts, so a gives all of
        // its 40 columns. With the triangle alone the clip starts at 500300, which leaves 10.
        int aColumns;
        // c is reached by the square and not by the triangle, so it is exported for the class and
        // skipped for the layer.
        bool cExported;
    } cases[] = {{"shapes.gpkg/clip", "by_class", 40, true}, {"first", "by_layer", 10, false}};
    for (const auto& [shapes, folder, aColumns, cExported] : cases) {
        SCOPED_TRACE(shapes);
        fs::create_directories(folder);
        Run("ExportMosaicDatasetItems", {"one.gpkg/m", folder, "#", "#", "TIFF", "#", "FEATURE_CLASS", shapes});
        const PeerRaster a = ReadWithGdal(Format("{}/ma.tif", folder)), b = ReadWithGdal(Format("{}/mb.tif", folder));
        EXPECT_EQ(std::pair(a.columns, a.rows), std::pair(aColumns, 20));
        EXPECT_EQ(std::pair(b.columns, b.rows), std::pair(10, 20));
        // Below the triangle's long side, from (500300, 3999800) to (500500, 4000000), is outside it.
        EXPECT_EQ(b.cells[0].front(), 2);
        // The last cell is at the lower right, below the slanted side, and has to be empty. A byte
        // cannot be -1, so an output that declares no NoData fails here as well.
        EXPECT_EQ(b.cells[0].back(), b.noData.value_or(-1));
        EXPECT_EQ(fs::exists(Format("{}/mc.tif", folder)), cExported);
    }
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

TEST_F(MosaicDatasets, ItemCacheIsReadInsteadOfTheSource) {
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset",
        {"one.gpkg/m", "Raster Dataset", "tiles", "#", "#", "#", "#", "#", "#", "#", "#", "NO_SUBFOLDERS"});
    Run("BuildItemCache", {"one.gpkg/m"});
    const MosaicDataset cached = MosaicDataset::Open("one.gpkg/m");
    for (const MosaicItem& item : cached.Items()) {
        // The caches are named by object id, so two items of one name keep files of their own.
        EXPECT_EQ(item.cachePath, DefaultCacheFolder("one.gpkg/m") + Format("/{}.tif", item.oid));
        EXPECT_TRUE(fs::exists(item.cachePath)) << item.cachePath;
    }
    const PeerRaster first = ReadWithGdal(cached.Items()[0].cachePath);
    EXPECT_EQ(std::tuple(first.columns, first.rows, first.cells[0][0]), std::tuple(40, 30, 1));
    // Run again, with the folder that it now offers, it keeps the cache that holds and writes anew that of the item
    // whose source changed; the definition names the mosaic dataset's own folder, which moves with it, as none.
    const FileStamp ofA = FileStamp::Of(cached.Items()[0].cachePath), ofB = FileStamp::Of(cached.Items()[1].cachePath);
    // b now holds 5 in place of 2, so its cache no longer matches the source and has to be written
    // again, while the file of a has to keep its stamp.
    Tile("tiles/b.tif", 500400, 4000000, 5);
    const ToolResult again = Run("BuildItemCache", {"one.gpkg/m"});
    EXPECT_EQ(again["item_cache_folder"].value.Text(), DefaultCacheFolder("one.gpkg/m"));
    EXPECT_EQ(FileStamp::Of(cached.Items()[0].cachePath), ofA);
    EXPECT_NE(FileStamp::Of(cached.Items()[1].cachePath), ofB);
    EXPECT_EQ(ReadWithGdal(cached.Items()[1].cachePath).cells[0][0], 5);
    EXPECT_THAT(MosaicDataset::Open("one.gpkg/m").Definition().cache, testing::HasSubstr(R"("folder":"")"));
    // The mosaic reads the cache, so that it shows an item whose source has gone.
    fs::remove("tiles/a.tif");
    Run("CopyRaster", {"one.gpkg/m", "mosaic.tif"});
    EXPECT_EQ(ReadWithGdal("mosaic.tif").cells[0][0], 1);
    // Half the cells, at a factor of 2.
    Run("BuildItemCache", {"one.gpkg/m", "Name = 'b'", "#", "#", "#", "LOSSY", "50", "#", "#", "#", "2"});
    // The factor of 2 turns the 40 columns of b into 20. The query leaves a out, whose cache keeps
    // its full size until the next run.
    EXPECT_EQ(ReadWithGdal(MosaicDataset::Open("one.gpkg/m").Items()[1].cachePath).columns, 20);
    // Generated again under that definition, a, whose cache other settings wrote, is cached anew; b stays.
    Tile("tiles/a.tif", 500000, 4000000, 1);
    const FileStamp ofHalfB = FileStamp::Of(MosaicDataset::Open("one.gpkg/m").Items()[1].cachePath);
    // NO_DEFINE_CACHE keeps the settings of the run before instead of going back to the defaults,
    // so a comes out at 20 columns although no factor is given here. b was cached by these
    // settings already, and its file must not be written again.
    Run("BuildItemCache", {"one.gpkg/m", "#", "NO_DEFINE_CACHE"});
    EXPECT_EQ(ReadWithGdal(MosaicDataset::Open("one.gpkg/m").Items()[0].cachePath).columns, 20);
    EXPECT_EQ(FileStamp::Of(MosaicDataset::Open("one.gpkg/m").Items()[1].cachePath), ofHalfB);
    EXPECT_EQ(Try("BuildItemCache", {"one.gpkg/m", "#", "NO_DEFINE_CACHE", "NO_GENERATE_CACHE"}).ErrorId(), 1319);
    Run("CreateFileGDB", {".", "other.gdb"});
    EXPECT_EQ(Try("BuildItemCache", {"one.gpkg/m", "#", "#", "#", "other.gdb"}).ErrorId(), 86304);
    // In a .gdb the cache is files of the same names in a folder within it, and the cache is built again there.
    Make("other.gdb");
    Run("AddRastersToMosaicDataset", {"other.gdb/m", "Raster Dataset", "tiles/b.tif"});
    Run("BuildItemCache", {"other.gdb/m"});
    const ToolResult inGdb = Run("BuildItemCache", {"other.gdb/m", "#", "#", "#", "#", "LOSSY"});
    EXPECT_EQ(inGdb["item_cache_folder"].value.Text(), "other.gdb");
    // b.tif is the first raster added to this dataset, so its cache is 1.tif whatever its name.
    EXPECT_EQ(MosaicDataset::Open("other.gdb/m").Items()[0].cachePath, DefaultCacheFolder("other.gdb/m") + "/1.tif");
    EXPECT_TRUE(fs::exists(DefaultCacheFolder("other.gdb/m") + "/1.tif"));
}

TEST_F(MosaicDatasets, AnalysisCountsTheItemsOfEachFinding) {
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
    fs::remove("tiles/below/c.tif");
    const ToolResult result = Run("AnalyzeMosaicDataset", {"one.gpkg/m", "#", "PATHS;RASTER;STATISTICS;INFORMATION"});
    EXPECT_THAT(result.Log(), testing::HasSubstr("Error: High: Items name a raster file that is not there. [1 items]"));
    EXPECT_THAT(result.Log(), testing::HasSubstr("Error: High: Items have a raster that cannot be opened. [1 items]"));
    EXPECT_THAT(result.Log(), testing::HasSubstr("Message: 3 primary items, 0 overview tiles"));
    const std::vector<PeerFeature> findings = ReadLayerWithGdal("one.gpkg", "m_analysis");
    // The raster of c is gone, so c is found twice, once by its path and once as a raster that
    // cannot be opened. With the missing statistics and the summary that makes four rows.
    ASSERT_EQ(findings.size(), 4U);
    EXPECT_EQ(findings[0].fields.at("ResultId"), "301") << "errors first, in the order of their codes";
    EXPECT_EQ(findings[1].fields.at("ResultId"), "401");
    // c is not counted here, since a raster that cannot be opened has no statistics to ask for.
    EXPECT_EQ(findings[2].fields.at("ItemCount"), "2") << "a and b have no statistics";
    // Only the paths, now that c is there again.
    Tile("tiles/below/c.tif", 500000, 4000300, 3);
    // The check is named in lower case, which has to do as well. Each run replaces the findings of
    // the one before, so with the path whole again the table is left empty.
    Run("AnalyzeMosaicDataset", {"one.gpkg/m", "#", "paths"});
    EXPECT_TRUE(ReadLayerWithGdal("one.gpkg", "m_analysis").empty());
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

TEST_F(MosaicDatasets, SchemaGainsTheSideTablesAskedFor) {
    Make("one.gpkg");
    Run("AlterMosaicDatasetSchema", {"one.gpkg/m", "COLOR_CORRECTION;STEREO", "'Raster Dataset';Table;Lidar", "#"});
    EXPECT_TRUE(fs::exists("one.gpkg"));
    // The rows are not needed: the call fails the test if GDAL does not find the layer.
    ReadLayerWithGdal("one.gpkg", "m_colorcorrection");
    ReadLayerWithGdal("one.gpkg", "m_stereo");
    EXPECT_THAT(FieldNames("one.gpkg/m"), testing::HasSubstr("AcquisitionDate"));
    EXPECT_THAT(MosaicDataset::Open("one.gpkg/m").Definition().sideTables,
                testing::ElementsAre("_colorcorrection", "_stereo"));
    // Items added now fill the raster type's fields; the side tables move with the mosaic dataset.
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
    Run("Copy", {"one.gpkg/m", "one.gpkg/copy"});
    ReadLayerWithGdal("one.gpkg", "copy_stereo");
    // An empty side table that is no longer asked for goes; editor tracking adds its fields.
    Run("AlterMosaicDatasetSchema", {"one.gpkg/m", "STEREO", "#", "EDITOR_TRACKING"});
    // The list of side tables is taken as all that is wanted, so naming STEREO alone drops the
    // other one. It holds no rows, so nothing is lost with it.
    EXPECT_FALSE(DatasetExists("one.gpkg/m_colorcorrection"));
    EXPECT_TRUE(DatasetExists("one.gpkg/m_stereo"));
    EXPECT_THAT(FieldNames("one.gpkg/m"), testing::HasSubstr("last_edited_user"));
    // Tools that rewrite items leave those fields to the tracking, which fills them.
    Run("BuildFootprints", {"one.gpkg/m", "#", "GEOMETRY"});
    // Building footprints rewrites the rows of the items. An empty text here would mean that the
    // tool had written over the field instead of leaving it to the tracking.
    EXPECT_NE(ReadLayerWithGdal("one.gpkg", "m").at(0).fields["last_edited_user"], "");
    const ToolResult warned = Run("AlterMosaicDatasetSchema", {"one.gpkg/m", "#", "Lidar;Table"});
    EXPECT_TRUE(warned.Warned(1196));
    EXPECT_TRUE(warned.Warned(1197));
}

TEST_F(MosaicDatasets, ReferencedMosaicShowsTheSourcesItems) {
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
    // In a geodatabase, the items that the query leaves; in a folder, a .amd file of all.
    Run("CreateReferencedMosaicDataset", {"one.gpkg/m", "one.gpkg/ref", "#", "#", "#", "Name <> 'c'"});
    const MosaicDataset referenced = MosaicDataset::Open("one.gpkg/ref");
    EXPECT_TRUE(referenced.IsReferenced());
    ASSERT_EQ(referenced.Items().size(), 2U);
    // The referenced dataset has items of its own that name the same raster files, so no cells are
    // copied.
    EXPECT_EQ(referenced.Items()[0].raster, MosaicDataset::Open("one.gpkg/m").Items()[0].raster);
    EXPECT_FALSE(referenced.Boundary().IsEmpty());
    Run("CreateReferencedMosaicDataset", {"one.gpkg/m", "all.amd"});
    // The dataset inside the file bears the file's name without its ending.
    EXPECT_EQ(MosaicDataset::Open("all.amd/all").Items().size(), 3U);
    ReadLayerWithGdal("all.amd", "all_definition");
    // The file stands for the mosaic dataset in it, as the run that made it named it.
    Run("CopyRaster", {"all.amd", "all.tif"});
    EXPECT_EQ(ReadWithGdal("all.tif").cells[0][0], 3) << "c, north-west";
    // The tools that build refuse it; a source that cannot be read leaves the output that is there as it was.
    EXPECT_EQ(Try("BuildFootprints", {"one.gpkg/ref"}).ErrorId(), 1325);
    // tiles/a.tif is a raster and no mosaic dataset, so the run fails after it was given an output
    // that exists. The two items counted next show that the output was not cleared beforehand.
    EXPECT_NE(Try("CreateReferencedMosaicDataset", {"tiles/a.tif", "one.gpkg/ref"}, nullptr).ErrorId(), 0);
    EXPECT_EQ(MosaicDataset::Open("one.gpkg/ref").Items().size(), 2U);
    // Source and output may not be the same, since writing the output would take away the items
    // that it is to show.
    EXPECT_EQ(Try("CreateReferencedMosaicDataset", {"one.gpkg/m", "one.gpkg/m"}).ErrorId(), 86308);
    Run("DeleteMosaicDataset", {"all.amd"});
    EXPECT_FALSE(fs::exists("all.amd"));
}

TEST_F(MosaicDatasets, AReferencedMosaicDatasetMovesToOneNewSource) {
    Make("one.gpkg");
    Make("one.gpkg", "other");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
    Run("CreateReferencedMosaicDataset", {"one.gpkg/m", "one.gpkg/ref"});
    // One row, whose new path a geodatabase can hold; both refusals are 622, saying why.
    const ToolResult two = Try("RepairMosaicDatasetPaths", {"one.gpkg/ref", "# one.gpkg/m one.gpkg/other;# a b"});
    // A row holds a field, here left open by #, then the old path and the new one. A referenced
    // dataset has a single source, so a second row has nothing to apply to.
    EXPECT_EQ(two.ErrorId(), 622);
    EXPECT_NE(two.ErrorText().find("only have one record"), String::npos) << two.ErrorText();
    const ToolResult nowhere = Try("RepairMosaicDatasetPaths", {"one.gpkg/ref", "# one.gpkg/m nothere/x"});
    EXPECT_EQ(nowhere.ErrorId(), 622);
    EXPECT_NE(nowhere.ErrorText().find("not a valid raster catalog or mosaic dataset"), String::npos);
    Run("RepairMosaicDatasetPaths", {"one.gpkg/ref", "# one.gpkg/m one.gpkg/other"});
    // The stored path is compared by its end, since the folder in which the test runs may stand
    // before it.
    EXPECT_TRUE(MosaicDataset::Open("one.gpkg/ref").Definition().referencedSource.ends_with("one.gpkg/other"));
}

TEST_F(MosaicDatasets, ReferencedItemsShownByLevelOfDetail) {
    // Here the source is a raster catalog and no mosaic dataset, and UNMANAGED leaves the tiles
    // where they are. Its three rows have the ids 1 to 3, from which the scales are worked out
    // below.
    Run("CreateRasterCatalog", {"one.gpkg", "cat", "EPSG:32633", "EPSG:32633", "#", "#", "#", "#", "UNMANAGED"});
    Run("WorkspaceToRasterCatalog", {"tiles", "one.gpkg/cat", "INCLUDE_SUBDIRECTORIES"});
    Run("AddField", {"one.gpkg/cat", "MapScale", "DOUBLE"});
    Run("CalculateField", {"one.gpkg/cat", "MapScale", "[OBJECTID] * 10000"});
    // At 1:10000, 1:20000 and 1:30000: each shown from the finer scale's cells to the coarser's.
    Run("CreateReferencedMosaicDataset", {"one.gpkg/cat", "one.gpkg/lod", "--lod_field=MapScale"});
    const MosaicDataset lod = MosaicDataset::Open("one.gpkg/lod");
    ASSERT_EQ(lod.Items().size(), 3U);
    // Turns a map scale into a cell size: a dot on a screen of 96 to the inch is 0.0254 / 96 m
    // wide and covers 10000 times as much on the ground, about 2.65 m. The items at twice and
    // three times that scale have cells of 2 * cell and 3 * cell.
    const double cell = 10000 * 0.0254 / 96;
    EXPECT_EQ(lod.Items()[0].minPS, 0);
    EXPECT_NEAR(lod.Items()[0].maxPS, 2 * cell, 1e-9);
    EXPECT_NEAR(lod.Items()[1].minPS, cell, 1e-9);
    EXPECT_NEAR(lod.Items()[1].maxPS, 3 * cell, 1e-9);
    // The last item has no coarser one after it to end its range, so it ends at ten times its own
    // 3 * cell.
    EXPECT_NEAR(lod.Items()[2].minPS, 2 * cell, 1e-9);
    EXPECT_NEAR(lod.Items()[2].maxPS, 30 * cell, 1e-9) << "the coarsest, up to the maximum range factor";
    // A scale kept as text is read as its number.
    Run("AddField", {"one.gpkg/cat", "ScaleText", "TEXT"});
    Run("CalculateField", {"one.gpkg/cat", "ScaleText", "[MapScale]"});
    Run("CreateReferencedMosaicDataset", {"one.gpkg/cat", "one.gpkg/bytext", "--lod_field=ScaleText"});
    EXPECT_NEAR(MosaicDataset::Open("one.gpkg/bytext").Items()[1].maxPS, 3 * cell, 1e-9);
    // The cell size fields set the ranges only together.
    Run("AddField", {"one.gpkg/cat", "Finest", "DOUBLE"});
    Run("CalculateField", {"one.gpkg/cat", "Finest", "[OBJECTID]"});
    Run("CreateReferencedMosaicDataset", {"one.gpkg/cat", "one.gpkg/one", "--minPS_field=Finest"});
    // Finest would give item 3 the value 3. Without its partner the field is not used, and the
    // item keeps 0.
    EXPECT_EQ(MosaicDataset::Open("one.gpkg/one").Items()[2].minPS, 0);
    Run("CreateReferencedMosaicDataset",
        {"one.gpkg/cat", "one.gpkg/both", "--minPS_field=Finest", "--maxPS_field=MapScale"});
    // Given both fields, the values are taken as they stand: 3 from the id, and 3 * 10000 from
    // MapScale, which is not turned into a cell size when it is used this way.
    EXPECT_EQ(MosaicDataset::Open("one.gpkg/both").Items()[2].minPS, 3);
    EXPECT_EQ(MosaicDataset::Open("one.gpkg/both").Items()[2].maxPS, 30000);
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

TEST_F(MosaicDatasets, UpgradeBringsAnOlderDefinitionToTheCurrentOne) {
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
    {
        // A new dataset is made with 1, so 0 marks the definition as an older one. Finish stores
        // the change, and the block lets go of the object before a tool opens the dataset.
        MosaicDataset older = MosaicDataset::Open("one.gpkg/m");
        MosaicDefinition definition = older.Definition();
        definition.version = 0;
        older.SetDefinition(std::move(definition));
        older.Finish();
    }
    // A tool that would change the dataset refuses it as long as its definition is older. The same
    // call goes through once it has been upgraded.
    EXPECT_EQ(Try("BuildBoundary", {"one.gpkg/m"}).ErrorId(), 1244);
    Run("UpgradeDataset", {"one.gpkg/m"});
    const MosaicDataset upgraded = MosaicDataset::Open("one.gpkg/m");
    EXPECT_FALSE(upgraded.IsOlderVersion());
    EXPECT_EQ(upgraded.Items().size(), 3U);
    Run("BuildBoundary", {"one.gpkg/m"});
    EXPECT_EQ(Try("UpgradeDataset", {"tiles/a.tif"}).ErrorId(), 1267);
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

TEST_F(MosaicDatasets, SpatialIndexOfTheCatalog) {
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
    // Asks the table of the catalog whether any of its indexes is a spatial one, on a dataset
    // opened anew each time, so that the answer is what the last tool stored.
    const auto spatial = [] {
        const std::vector<TableIndex> indexes = MosaicDataset::Open("one.gpkg/m").OpenTable()->Indexes();
        return std::ranges::any_of(indexes, &TableIndex::spatial);
    };
    EXPECT_TRUE(spatial());
    Run("RemoveSpatialIndex", {"one.gpkg/m"});
    EXPECT_FALSE(spatial());
    Run("CreateSpatialIndex", {"one.gpkg/m"});
    EXPECT_TRUE(spatial());
    // The index serves searches alone, so taking it away and building it again must not touch the
    // items.
    EXPECT_EQ(MosaicDataset::Open("one.gpkg/m").Items().size(), 3U);
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

TEST_F(MosaicDatasets, RegisterRasterMovesEachItem) {
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
    // Each line is a link, from x and y to x and y with tabs between them, and each moves 50 m to
    // the east. POLYORDER0 is a plain shift, which fits the three without a remainder.
    std::ofstream("links.txt") << "500100\t3999900\t500150\t3999900\n500300\t3999800\t500350\t3999800\n"
                                  "500200\t4000200\t500250\t4000200\n";
    Run("RegisterRaster", {"one.gpkg/m", "REGISTER", "#", "links.txt", "POLYORDER0"});
    const MosaicDataset registered = MosaicDataset::Open("one.gpkg/m");
    // b started at 500400 and the other two at 500000, so what remains after the subtraction is
    // the shift.
    for (const MosaicItem& item : registered.Items())
        EXPECT_NEAR(item.shape.Envelope().xMin - (item.name == "b" ? 500400 : 500000), 50, 1e-6) << item.name;
    // The raster file itself has moved and not just the footprint of its item.
    EXPECT_EQ(ReadWithGdal("tiles/b.tif").transform[0], 500450);
    // An item whose raster is gone is named, and the others are registered all the same.
    fs::remove("tiles/below/c.tif");
    // The links are applied again to where the rasters lie now, so b goes on from 500450 to
    // 500500. The message names c by its object id, 3.
    const ToolResult partly = Run("RegisterRaster", {"one.gpkg/m", "REGISTER", "#", "links.txt", "POLYORDER0"});
    EXPECT_NE(partly.Log().find("Failed to register raster item: 3."), String::npos) << partly.Log();
    EXPECT_EQ(ReadWithGdal("tiles/b.tif").transform[0], 500500);
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

TEST_F(MosaicDatasets, BatchStatisticsOfItemsByBlockAndOfTheMosaic) {
    Make("one.gpkg");
    Run("AddRastersToMosaicDataset", {"one.gpkg/m", "Raster Dataset", "tiles"});
    Run("BatchBuildPyramidsAndCalculateStatistics",
        {"one.gpkg/m", "#", "NONE", "CALCULATE_STATISTICS", "#", "#", "ESTIMATE_STATISTICS"});
    // a, b and c are 1, 2 and 3 everywhere: the mosaic's mean is theirs, weighted alike.
    const std::optional<BandStatistics> whole = RasterDataset::Open("one.gpkg/m").OpenStore()->GetStatistics(0);
    ASSERT_TRUE(whole);
    EXPECT_EQ(std::tuple(whole->minimum, whole->maximum), std::tuple(1.0, 3.0));
    // The tiles have the same number of cells, so each counts alike: (1 + 2 + 3) / 3 = 2.
    EXPECT_DOUBLE_EQ(whole->mean, 2.0);
    // One block of all three: each item takes the statistics of all.
    Run("BatchBuildPyramidsAndCalculateStatistics",
        {"one.gpkg/m", "#", "NONE", "CALCULATE_STATISTICS", "#", "RasterType", "#", "#", "#", "#", "#", "#", "#", "#",
         "#", "OVERWRITE"});
    // The items are grouped by RasterType, which is the same for the three, so they form one
    // block. The run before had left statistics, which OVERWRITE lets this one replace. a.tif now
    // declares a mean of 2 and a maximum of 3, although its cells are all 1.
    const std::optional<BandStatistics> a = RasterDataset::Open("tiles/a.tif").OpenStore()->GetStatistics(0);
    ASSERT_TRUE(a);
    EXPECT_DOUBLE_EQ(a->mean, 2.0);
    EXPECT_EQ(a->maximum, 3.0);
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

TEST_F(MosaicDatasets, StoredInADatabaseToo) {
    // The database has to be there before the first tool runs and until the last one is done, so
    // this object comes first in the test. db.brv then stands where the other tests name a .gpkg
    // or a .gdb.
    const TestDatabase database;
    Make("db.brv");
    Run("AddRastersToMosaicDataset", {"db.brv/m", "Raster Dataset", "tiles"});
    Run("BuildSeamlines", {"db.brv/m", "#", "NORTH_WEST", "#", "#", "#", "#", "GEOMETRY"});
    const MosaicDataset mosaic = MosaicDataset::Open("db.brv/m");
    EXPECT_EQ(mosaic.Items().size(), 3U);
    // The tiles touch without overlapping, so the ranking takes nothing from any of them and there
    // is a seamline for each.
    EXPECT_EQ(mosaic.Seamlines().size(), 3U);
    Run("CopyRaster", {"db.brv/m", "db.tif"});
    // The first cell belongs to c, at the north-west corner, as it does when the dataset lies in a
    // file.
    EXPECT_EQ(ReadWithGdal("db.tif").cells[0][0], 3);
    Run("DeleteMosaicDataset", {"db.brv/m"});
    EXPECT_FALSE(IsMosaicDataset("db.brv/m"));
}

}  // namespace
}  // namespace kessaline
