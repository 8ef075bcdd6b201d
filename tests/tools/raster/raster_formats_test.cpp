/*
 * Checks what the raster tools carry from one format to another (cells, coordinate systems,
 * NoData, colormaps, attribute tables, band names, scales) and what they say where a format cannot
 * hold it. The fixture writes two described sources, classes.tif and heights.tif, and the tests
 * add inputs of their own through GDAL or byte by byte. A tool is then called by name, through Run
 * where it is to succeed and Try where its outcome is examined, and the output is read back
 * through GDAL, often beside the tools' own reader. Messages are matched by their text, so a
 * change of wording in a tool has to be made here too. Paths are relative to the working folder,
 * which also serves to show that a refused call leaves nothing behind.
 */
#include <complex>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gdal_priv.h>
#include <gdal_rat.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>
#include <sys/stat.h>

#include "host/data/files/zip_archive.h"
#include "host/data/gpkg/sqlite.h"
#include "host/data/raster/raster_dataset.h"
#include "support/gdal_peer.h"
#include "support/tight_disk.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

// Systems that no authority has a code for, as other programs write them.
constexpr const char* c_albers = "+proj=aea +lat_0=23 +lon_0=-96 +lat_1=29.5 +lat_2=45.5 +x_0=0 +y_0=0 +datum=NAD83 "
                                 "+units=m +no_defs";
// The origin has coordinates to many decimals and the scale is not 1, so a format that rounds the
// parameters of a system or falls back to a similar one gives a system that SameSystem tells
// apart.
constexpr const char* c_stereographic = "+proj=sterea +lat_0=52.1561605555556 +lon_0=5.38763888888889 +k=0.9999079 "
                                        "+x_0=155000 +y_0=463000 +datum=WGS84 +units=m +no_defs";
// A transverse Mercator on 11.5 degrees east with scale 0.9997 is no UTM zone, whose scale is
// 0.9996, so the system has to be carried by its parameters and cannot be replaced by a zone's
// code.
constexpr const char* c_mercator = "+proj=tmerc +lat_0=0 +lon_0=11.5 +k=0.9997 +x_0=500000 +y_0=0 +datum=WGS84 "
                                   "+units=m +no_defs";

/// Gives a file a coordinate system of a PROJ string, and band 1 a colormap where `colours` is given, through GDAL.
void DescribeWithGdal(const String& path, const char* system, const std::vector<std::array<short, 3>>& colours = {}) {
    // Opened for update, the dataset is written back when the unique pointer closes it at the end
    // of the function. A caller may therefore read the file as soon as this returns, but not while
    // another handle still holds changes to it.
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
    // A fatal assertion returns from this helper alone and marks the test as failed; the calling
    // test goes on to its next statement, so further failures may follow from the first.
    ASSERT_NE(dataset, nullptr);
    OGRSpatialReference reference;
    ASSERT_EQ(reference.importFromProj4(system), OGRERR_NONE);
    dataset->SetSpatialRef(&reference);
    if (colours.empty())
        return;
    GDALColorTable table;
    // The index in the list is the cell value that the colour stands for, and the fourth component
    // 255 makes each entry opaque. A list of 256 colours thus describes the whole range of a byte.
    for (size_t value = 0; value < colours.size(); ++value) {
        const GDALColorEntry entry{colours[value][0], colours[value][1], colours[value][2], 255};
        table.SetColorEntry(static_cast<int>(value), &entry);
    }
    dataset->GetRasterBand(1)->SetColorTable(&table);
}

// Compares by meaning, through GDAL's IsSame, and not by text, since formats spell names and order
// parameters differently. Text that GDAL cannot parse on either side counts as a different system
// instead of stopping the test, so a missing system shows up as a failed expectation.
bool SameSystem(const String& wkt, const char* system) {
    OGRSpatialReference read, expected;
    return read.importFromWkt(wkt.c_str()) == OGRERR_NONE && expected.importFromProj4(system) == OGRERR_NONE &&
           read.IsSame(&expected);
}

// Gives each test two described rasters in its working folder: bytes with a colormap, and signed
// heights with a NoData value. Tests may change them in place, as the files are written again for
// the next test.
class RasterFormats : public ToolTest {
protected:
    RasterFormats() {
        // Land cover as other programs write it: classes of bytes, most of them 0, with a colormap that gives
        // several classes one colour, and no NoData, in the size of no whole tile.
        WriteWithGdal(
            "classes.tif", "GTiff", 84, 46, 1, GDT_Byte, {3092415, 30, 0, 59415, 0, -30}, std::nullopt,
            [](int, int column, int row) { return (column + row) % 5 == 0 ? 11 * (row % 9) : 0; }, 0);
        // All 256 entries start black and the loop then colours the multiples of 11, from 11 to
        // 253, which are 23 values. The remaining 256 - 23 = 233 values share black, the number
        // that a GeoPackage's warning about repeated colours has to give in a later test.
        std::vector<std::array<short, 3>> colours(256, {0, 0, 0});
        for (short value = 11; value < 256; value += 11)
            colours[value] = {static_cast<short>(value), 250, 0};
        DescribeWithGdal("classes.tif", c_albers, colours);
        WriteWithGdal(
            "heights.tif", "GTiff", 40, 50, 1, GDT_Int16, {178400, 40, 0, 334000, 0, -40}, -32768.0,
            [](int, int column, int row) { return column * 37 - row * 53; }, 0);
        // The heights run from 0 * 37 - 49 * 53 = -2597 in the lower left cell to 39 * 37 = 1443
        // in the upper right one. None is the NoData value -32768, so a comparison of whole cell
        // arrays does not depend on how a format treats empty cells.
        DescribeWithGdal("heights.tif", c_stereographic);
    }

    /// A run that writes rasters of two bands whose NoData values differ (`WriteBandsOfDifferentNoData`).
    struct BandsOfDifferentNoData {
        // The name of the tool comes first and its arguments follow in their places. Callers also
        // look up the output's path in this list, so its order matters beyond the call.
        std::vector<String> values;
        /// Where the output keeps one NoData for all bands, which it says.
        const char* said;
    };

    /// Runs `c` and checks that each band of its `output`, `columns` cells wide, keeps its own NoData (255 for all
    /// where `c.said`), which its cells hold where their input cell `in` held the band's own, or where no input covers
    /// them (none).
    void ExpectEmptyCellsKeptEmpty(const BandsOfDifferentNoData& c, const String& output, int columns,
                                   const std::function<std::optional<double>(int band, int column, int row)>& in) {
        // Names the output in the failures that follow, since the function is called in a loop and
        // its line numbers are the same for each case.
        SCOPED_TRACE(output);
        // The first entry picks the tool and the rest become its argument list, which is why the
        // constructor takes the range from the second element on. An entry without any values
        // would be read past its end.
        const ToolResult written = Run(c.values[0], {c.values.begin() + 1, c.values.end()});
        ASSERT_TRUE(written.ok) << written.Log();
        if (c.said)
            EXPECT_THAT(written.Log(), testing::HasSubstr(c.said));
        else
            EXPECT_THAT(written.Log(), testing::Not(testing::HasSubstr("NoData")));
        const PeerRaster read = ReadWithGdal(output);
        ASSERT_EQ(read.bands, 2);
        ASSERT_EQ(read.columns, columns);
        for (int band = 0; band < 2; ++band) {
            // The NoData value is asked band by band, as the single value that the whole raster
            // reports cannot show that the second band differs from the first.
            const std::optional<double> noData = NoDataOfBandWithGdal(output, band);
            ASSERT_TRUE(noData) << band;
            // Without a message expected, the bands keep 5 and 6. With one, the format has a
            // single value for the file and both bands must report 255, which is also the value
            // the message names.
            EXPECT_EQ(*noData, c.said ? 255.0 : band == 0 ? 5.0 : 6.0) << band;
            // The inputs of these runs have three rows, and a mosaic of them side by side has no
            // more, so the number is fixed while the width is passed in.
            for (int row = 0; row < 3; ++row) {
                for (int column = 0; column < columns; ++column) {
                    const std::optional<double> cell = in(band, column, row);
                    // A cell is expected empty if no input covers it or if it held its own band's
                    // NoData. The test is made per band: a 6 in band 2 turns into the output's
                    // NoData, while a 5 there is ordinary data and has to stay 5, although 5 is
                    // the NoData of band 1.
                    const double expected = !cell || *cell == (band == 0 ? 5 : 6) ? *noData : *cell;
                    // Cells are kept row after row, so column 2 of row 1 in a raster 4 wide is at
                    // index 1 * 4 + 2 = 6.
                    EXPECT_EQ(read.cells[band][static_cast<size_t>(row * columns + column)], expected)
                        << band << " " << column << " " << row;
                }
            }
        }
    }
};

TEST_F(RasterFormats, AFormatThatGdalKnowsByASidecarIsKnownFromTheListingOfAFolderThatIsKept) {
    // A raster of ENVI's, known by its header beside it.
    const auto writeEnvi = [](const String& stem) {
        // The header states 4 by 3 cells of one band in data type 1, one byte each, with no
        // offset, so the cells file must hold exactly 12 bytes. The .dat extension says nothing of
        // the format: without the .hdr beside it the file is not recognised.
        ReplaceFile(stem + ".hdr", "ENVI\nsamples = 4\nlines = 3\nbands = 1\nheader offset = 0\nfile type = ENVI "
                                   "Standard\ndata type = 1\ninterleave = bsq\nbyte order = 0\n");
        ReplaceFile(stem + ".dat", String(12, '\x07'));
    };
    fs::create_directory("in");
    writeEnvi("in/first");
    // Long enough unchanged for its listing to be kept, then changed again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Runs the copy and returns the size as text, or "unread" where GDAL cannot open the output.
    // One comparison with "4 3" thus covers both a missing output and one of the wrong size.
    const auto copied = [this](const String& input, const String& output) {
        Run("CopyRaster", {input, output});
        GDALDatasetUniquePtr read(GDALDataset::Open(output.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
        return read ? Format("{} {}", read->GetRasterXSize(), read->GetRasterYSize()) : String("unread");
    };
    EXPECT_EQ(copied("in/first.dat", "first.tif"), "4 3");
    // The second raster appears after the folder has been looked through for the first one. A
    // listing remembered from then would lack second.hdr, and the .dat would not be known as a
    // raster.
    writeEnvi("in/second");
    EXPECT_EQ(copied("in/second.dat", "second.tif"), "4 3");
    // After a further pause the folder counts as unchanged again, so the next copy covers the case
    // of a listing that is kept and does hold the second header.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(copied("in/second.dat", "again.tif"), "4 3");
}

TEST_F(RasterFormats, EachSystemOfAGeoPackageHasAnIdOfItsOwn) {
    // The order matters: two systems without a code go into one file, and then the first of them
    // again. Were both given the same id, the later system would replace the earlier one for every
    // table that refers to it.
    Run("CopyRaster", {"classes.tif", "both.gpkg/classes"});
    Run("CopyRaster", {"heights.tif", "both.gpkg/heights"});
    Run("CopyRaster", {"classes.tif", "both.gpkg/again"});
    EXPECT_TRUE(SameSystem(ReadWithGdal("GPKG:both.gpkg:classes").wkt, c_albers));
    EXPECT_TRUE(SameSystem(ReadWithGdal("GPKG:both.gpkg:heights").wkt, c_stereographic));
    // The third raster has to find the Albers system again although the stereographic one was
    // added in between, which it would miss if the last id added were simply taken.
    EXPECT_TRUE(SameSystem(ReadWithGdal("GPKG:both.gpkg:again").wkt, c_albers));
    // The same table is read through the tools' own reader as well, which finds the system through
    // the file's tables and not through GDAL.
    EXPECT_TRUE(SameSystem(RasterDataset::Open("both.gpkg/heights").Shape().wkt, c_stereographic));
}

TEST_F(RasterFormats, ASystemThatAnotherRegisterNumbersKeepsItsCodeInAGeoPackage) {
    // An Albers system of the contiguous United States that EPSG does not number, and another register that PROJ holds
    // does, as GDAL finds it. GDAL writes it into a .tif by its names and parameters, which read back without the
    // register's code, and so do the features.
    OGRSpatialReference albers;
    // The system is given by its parameters and so carries no code. FindMatches then searches the
    // registers that PROJ knows, and the best match comes first in the array it returns.
    albers.SetFromUserInput("+proj=aea +lat_0=37.5 +lon_0=-96 +lat_1=29.5 +lat_2=45.5 +x_0=0 +y_0=0 +datum=NAD83 "
                            "+units=m +no_defs");
    int matched = 0;
    int* confidence = nullptr;
    OGRSpatialReferenceH* matches = albers.FindMatches(nullptr, &matched, &confidence);
    ASSERT_GT(matched, 0);
    // The match is copied before the array is freed, since the handles in the array belong to it.
    // The confidences are a separate allocation and are released by CPLFree.
    const OGRSpatialReference registered(*OGRSpatialReference::FromHandle(matches[0]));
    OSRFreeSRSArray(matches);
    CPLFree(confidence);
    // Both the register and the code are taken from the match found at run time, so the test
    // follows whatever PROJ's database holds. The assertion after it keeps the case meaningful: a
    // code of EPSG would test the ordinary path.
    const String registry = registered.GetAuthorityName(nullptr), code = registered.GetAuthorityCode(nullptr);
    ASSERT_NE(registry, "EPSG");
    WriteWithGdal(
        "albers.tif", "GTiff", 10, 10, 1, GDT_Byte, {0, 1000, 0, 0, 0, -1000}, std::nullopt,
        [](int, int column, int) { return column; }, 0);
    String albersWkt;
    {
        // The block closes the dataset before the next one opens the file, since the system
        // reaches the file only when it is flushed.
        GDALDatasetUniquePtr dataset(GDALDataset::Open("albers.tif", GDAL_OF_RASTER | GDAL_OF_UPDATE));
        dataset->SetSpatialRef(&registered);
    }
    {
        GDALDatasetUniquePtr dataset(GDALDataset::Open("albers.tif", GDAL_OF_RASTER));
        // Establishes the starting point of the test: the system as read back from the .tif has
        // lost its register. A tool must then recover the code by itself, as it does not get it
        // from the input.
        ASSERT_EQ(dataset->GetSpatialRef()->GetAuthorityName(nullptr), nullptr);
        char* wkt = nullptr;
        dataset->GetSpatialRef()->exportToWkt(&wkt);
        // The text is copied into a string of our own, because GDAL allocates the WKT and CPLFree
        // releases it on the next line. The features made from it then have the system in the same
        // form as the raster.
        albersWkt = wkt;
        CPLFree(wkt);
    }
    MakeFeatures("in_memory/points", "id LONG", {{"POINT (100 -100)", 1}}, albersWkt);
    // The raster and the features go into one file in both orders, both.gpkg and points.gpkg, so
    // whichever writer comes second has to find the row that the first one made.
    Run("CopyRaster", {"albers.tif", "both.gpkg/cells"});
    Run("CopyFeatures", {"in_memory/points", "both.gpkg/points"});
    Run("CopyFeatures", {"in_memory/points", "points.gpkg/points"});
    Run("CopyRaster", {"albers.tif", "points.gpkg/cells"});
    // A raster of the file that is given the system anew.
    WriteWithGdal("utm.tif", "GTiff", 10, 10, 1, GDT_Byte, {0, 1000, 0, 0, 0, -1000}, std::nullopt,
                  [](int, int column, int) { return column; });
    // Here the table exists with another system before DefineProjection replaces it, so the row
    // for the new system is added by an edit in place and not by the writing of a raster.
    Run("CopyRaster", {"utm.tif", "defined.gpkg/cells"});
    Run("DefineProjection", {"defined.gpkg/cells", "albers.tif"});
    for (const char* file : {"both.gpkg", "points.gpkg", "defined.gpkg"}) {
        SCOPED_TRACE(file);
        GDALDatasetUniquePtr opened(GDALDataset::Open(file, GDAL_OF_VECTOR | GDAL_OF_RASTER));
        ASSERT_NE(opened, nullptr);
        // The join looks at the systems that tables refer to and leaves aside the rows that a new
        // GeoPackage holds beforehand. DISTINCT folds the raster and the features into one row if
        // they share an id; two rows would show that the system was stored twice.
        OGRLayer* rows = opened->ExecuteSQL("SELECT DISTINCT s.srs_id, organization, organization_coordsys_id FROM "
                                            "gpkg_spatial_ref_sys AS s JOIN gpkg_contents USING (srs_id)",
                                            nullptr, nullptr);
        ASSERT_NE(rows, nullptr);
        StringArray found;
        for (const auto& row : *rows)
            found.push_back(
                Format("{}|{}|{}", row->GetFieldAsInteger(0), row->GetFieldAsString(1), row->GetFieldAsInteger(2)));
        opened->ReleaseResultSet(rows);
        // The pattern puts the code first and last: for a register R and a code 7 it gives
        // "7|R|7". The id within the file therefore has to equal the code that the register gives
        // the system.
        EXPECT_EQ(found, StringArray{Format("{1}|{0}|{1}", registry, code)});
    }
}

TEST_F(RasterFormats, RastersAndFeaturesGoIntoAGeoPackageInAnyOrderEachInItsOwnSystem) {
    // GDAL writes the Int16 heights as a coverage, whose file has a second definition of each system; the classes
    // of bytes as tiles, whose file has none; features come from our own writer.
    MakeFeatures("in_memory/points", "id LONG", {{"POINT (500100 5200100)", 1}}, c_mercator);
    // The heights come both before and after the classes, and the features both first and last,
    // since the first writer creates the file's table of systems and the later ones have to fit
    // their rows into it.
    const std::vector<std::vector<const char*>> orders = {{"heights", "classes", "points"},
                                                          {"classes", "heights", "points"},
                                                          {"points", "heights", "classes"},
                                                          {"points", "classes", "heights"}};
    // Ties each name to the one system that it must have in every file, whatever was written
    // before it.
    const std::map<String, const char*> systems = {
        {"heights", c_stereographic}, {"classes", c_albers}, {"points", c_mercator}};
    for (size_t order = 0; order < orders.size(); ++order) {
        // Each order has a file of its own, so that what an earlier order left cannot supply a row
        // that a later one ought to write.
        const String file = Format("order{}.gpkg", order);
        SCOPED_TRACE(file);
        for (const char* name : orders[order]) {
            if (StringView(name) == "points")
                Run("CopyFeatures", {"in_memory/points", file + "/points"});
            else
                Run("CopyRaster", {Format("{}.tif", name), Format("{}/{}", file, name)});
        }
        for (const char* raster : {"heights", "classes"}) {
            EXPECT_TRUE(SameSystem(ReadWithGdal(Format("GPKG:{}:{}", file, raster)).wkt, systems.at(raster))) << raster;
            // The tools' own reader is asked as well as GDAL. The two find a table's system by
            // different code, and a definition stored in the second column alone could satisfy one
            // and not the other.
            EXPECT_TRUE(SameSystem(RasterDataset::Open(file + "/" + raster).Shape().wkt, systems.at(raster))) << raster;
            EXPECT_EQ(ReadWithGdal(Format("GPKG:{}:{}", file, raster)).cells,
                      ReadWithGdal(Format("{}.tif", raster)).cells);
        }
        // Opened for vectors alone, as the file holds tables of both kinds and the layer is looked
        // up by its name.
        GDALDatasetUniquePtr vectors(GDALDataset::Open(file.c_str(), GDAL_OF_VECTOR));
        ASSERT_NE(vectors, nullptr);
        const OGRSpatialReference* points = vectors->GetLayerByName("points")->GetSpatialRef();
        ASSERT_NE(points, nullptr);
        char* wkt = nullptr;
        points->exportToWkt(&wkt);
        EXPECT_TRUE(SameSystem(wkt, c_mercator)) << wkt;
        CPLFree(wkt);
        EXPECT_TRUE(SameSystem(Describe(file + "/points")->schema.geometry.spatialReference.Wkt(), c_mercator));
        // The extension of second definitions is claimed where the file has them, and only there.
        const auto count = [&](const char* query) {
            // Returns the single number of a count query. The feature is held by a unique pointer
            // and so is gone at the end of its statement, before the result set that it came from
            // is released.
            OGRLayer* result = vectors->ExecuteSQL(query, nullptr, nullptr);
            const GIntBig found = OGRFeatureUniquePtr(result->GetNextFeature())->GetFieldAsInteger64(0);
            vectors->ReleaseResultSet(result);
            return found;
        };
        // The first query gives 1 if the column of second definitions exists and the second gives
        // 1 if the extension is registered. Comparing the two accepts 1 with 1 and 0 with 0, so
        // each order may produce either kind of file, as long as the claim matches it.
        EXPECT_EQ(count("SELECT count(*) FROM pragma_table_info('gpkg_spatial_ref_sys') WHERE name = "
                        "'definition_12_063'"),
                  count("SELECT count(*) FROM gpkg_extensions WHERE extension_name = 'gpkg_crs_wkt'"));
    }
}

TEST_F(RasterFormats, AGeoPackageKeepsTheCellsOfThreeOrFourBandsOfBytes) {
    // Cells that JPEG tiles would change; the fourth band, which GDAL takes as transparency, is never 0.
    for (const int bands : {3, 4}) {
        const String name = Format("bands{}", bands);
        // The remainder of 254 plus 1 gives values from 1 to 254. The fourth band therefore has no
        // 0, which as transparency would make a cell vanish, and neighbouring cells differ by 37,
        // a pattern that lossy tiles could not return unchanged.
        WriteWithGdal(name + ".tif", "GTiff", 300, 260, bands, GDT_Byte, {0, 1, 0, 260, 0, -1}, std::nullopt,
                      [](int band, int column, int row) { return 1 + (column * 37 + row * 11 + band * 59) % 254; });
        Run("CopyRaster", {name + ".tif", name + ".gpkg/" + name});
        EXPECT_EQ(ReadWithGdal(Format("GPKG:{0}.gpkg:{0}", name)).cells, ReadWithGdal(name + ".tif").cells) << bands;
    }
    // JPEG is what is asked for.
    environment.Set("compression", "JPEG 75");
    // The setting belongs to the environment and applies to every later copy, so this comes after
    // the lossless ones. The cells must now differ from the source, which shows that the setting
    // reaches the tiles.
    Run("CopyRaster", {"bands3.tif", "rough.gpkg/bands3"});
    EXPECT_NE(ReadWithGdal("GPKG:rough.gpkg:bands3").cells, ReadWithGdal("bands3.tif").cells);
}

TEST_F(RasterFormats, AGeoPackageOfManyRowsOfTilesKeepsEveryCellAndTheRecordOfEachTile) {
    // Rasters of 2,100 by 2,100 cells, of nine rows of tiles, whose stripes are written apart and then join: reals in
    // tiles of TIFF and whole numbers of 16 bits in tiles of PNG, each tile with a record of its values, and cells of
    // NoData in a corner.
    const struct {
        // The cell type and the keyword by which the tool is asked for it are listed together; a
        // pair that did not match would test a conversion.
        GDALDataType type;
        const char* keyword;
    } cases[] = {{GDT_Float32, "32_BIT_FLOAT"}, {GDT_Int16, "16_BIT_SIGNED"}};
    // The file has to exist before the mosaic, which takes it as a workspace, and it already has a
    // table of features, so the tiles are added to a file in use.
    MakeFeatures("wide.gpkg/site", "code LONG", {{"POINT (1 1)", 1}});
    for (const auto& [type, keyword] : cases) {
        SCOPED_TRACE(keyword);
        const String name = Format("wide{}", static_cast<int>(type));
        WriteWithGdal(name + ".tif", "GTiff", 2100, 2100, 1, type, {0, 1, 0, 2100, 0, -1}, 0,
                      [&](int, int column, int row) {
                          // The empty corner of 300 by 300 cells is larger than a tile of 256, so
                          // one tile has no data at all while its neighbours are partly empty.
                          // Both cases are covered by the comparison below.
                          if (column < 300 && row < 300)
                              return 0.0;
                          const double value = 1 + (column * 7 + row * 13) % 250;
                          // The reals are quarters from 0.25 to 62.5, which 32 bits hold exactly,
                          // so equality can be asked of them. The whole numbers run from -99 to
                          // 150 and so exercise negative cells in tiles of PNG.
                          return type == GDT_Float32 ? value / 4 : value - 100;
                      });
        Run("MosaicToNewRaster", {name + ".tif", "wide.gpkg", name, "#", keyword, "#", "1"});
        const PeerRaster written = ReadWithGdal(Format("GPKG:wide.gpkg:{}", name)), given = ReadWithGdal(name + ".tif");
        ASSERT_EQ(std::pair(written.columns, written.rows), std::pair(2100, 2100));
        // The value is dereferenced for each empty cell below, so the test has to stop here if the
        // table has none.
        ASSERT_TRUE(written.noData);
        for (size_t i = 0; i < given.cells[0].size(); ++i) {
            // A cell of 0 is empty in the source wherever it lies, also outside the corner: among
            // the 16-bit cells a value of 100 becomes 100 - 100 = 0. It is therefore expected as
            // whatever NoData the output chose, and other cells as they were.
            const double expected = given.cells[0][i] == 0 ? *written.noData : given.cells[0][i];
            ASSERT_EQ(written.cells[0][i], expected) << i;
        }
        // Each tile's record names it.
        gpkg::Database database("wide.gpkg", "wide.gpkg");
        // The table of tiles has the raster's own name, which is joined into the statement as an
        // identifier; the name in the condition of the next query is a value and is bound instead.
        const std::optional<int64_t> tiles = database.Value("SELECT count(*) FROM " + name).ToInteger();
        // 2100 cells at 256 to a tile make 9 rows by 9 columns, 81 tiles. The lower bound tells
        // that the raster was stored at its full size in many tiles, without fixing whether empty
        // tiles are stored.
        EXPECT_GT(tiles.value_or(0), 60);
        // The join needs both the id of the tile and the name of its table, since the records of
        // all coverages of a file share one table and the ids start anew in each. A stripe that
        // kept its provisional ids would make the count fall short of the tiles.
        EXPECT_EQ(database
                      .Value("SELECT count(*) FROM gpkg_2d_gridded_tile_ancillary a JOIN " + name +
                                 " t ON t.id = a.tpudt_id WHERE a.tpudt_name = ?",
                             {Variant(name)})
                      .ToInteger(),
                  tiles);
    }
}

TEST_F(RasterFormats, AGeoPackageWritesTwoOrFourBandsOfBytesOnlyWhereTheLastIsTransparency) {
    // The last band is 0 wherever it is not tagged as transparency, where a GeoPackage would leave out every tile.
    const auto write = [](const String& name, int bands, GDALDataType type, bool alpha) {
        // The creation options keep GDAL from marking the extra band as transparency by itself, so
        // the colour interpretation is left to the step below.
        WriteWithGdal(name, "GTiff", 40, 30, bands, type, {0, 1, 0, 30, 0, -1}, std::nullopt,
                      [bands, alpha](int band, int column, int row) {
                          // The bands before the last hold 1 to 200 and the last holds 255 or 0. A
                          // 0 throughout a band taken as transparency would make all cells vanish,
                          // which is the loss that the refusal prevents.
                          return band + 1 < bands ? 1 + (column * 7 + row * 3 + band) % 200 : alpha ? 255 : 0;
                      },
                      32633, {"PHOTOMETRIC=MINISBLACK", "ALPHA=NO"});
        if (!alpha)
            return;
        GDALDatasetUniquePtr dataset(GDALDataset::Open(name.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
        ASSERT_NE(dataset, nullptr);
        // Bands count from 1 here, so the number of bands is also the index of the last one.
        dataset->GetRasterBand(bands)->SetColorInterpretation(GCI_AlphaBand);
    };
    write("two.tif", 2, GDT_Byte, false);
    write("four.tif", 4, GDT_Byte, false);
    write("wide.tif", 2, GDT_Int16, false);
    write("alpha.tif", 2, GDT_Byte, true);
    for (const auto& [input, output, tool] :
         std::vector<std::array<String, 3>>{{"two.tif", "two.gpkg/two", "CopyRaster"},
                                            {"four.tif", "four.gpkg/four", "CopyRaster"},
                                            {"two.tif", "bands.gpkg/two", "CompositeBands"}}) {
        SCOPED_TRACE(output);
        // CompositeBands is tried beside CopyRaster because it puts bands together itself and must
        // reach the same refusal by its own way of writing.
        const ToolResult refused = Try(tool, {input, output});
        EXPECT_FALSE(refused.ok);
        EXPECT_THAT(refused.ErrorText(),
                    testing::HasSubstr(Format("{} cannot be written from {} bands of bytes whose last band is not "
                                              "transparency: the format GeoPackage takes the last of 2 or 4 bands",
                                              output, input == "two.tif" ? 2 : 4)));
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("Composite Bands"));
        // Cuts "two.gpkg/two" at the slash to get the file, which must not have been created for a
        // table that is then refused.
        EXPECT_FALSE(fs::exists(output.substr(0, output.find('/'))));
    }
    // Cells wider than bytes are not sent to a pixel_type of bytes that would lose them as well.
    EXPECT_THAT(Try("CopyRaster", {"wide.tif", "wide.gpkg/wide"}).ErrorText(),
                testing::Not(testing::HasSubstr("pixel_type 8_BIT_UNSIGNED")));
    // A last band of transparency is written as it is.
    Run("CopyRaster", {"alpha.tif", "alpha.gpkg/alpha"});
    // With the band tagged, the same shape of raster is accepted, so the refusals above hinge on
    // the tag and not on the number of bands.
    EXPECT_EQ(ReadWithGdal("GPKG:alpha.gpkg:alpha").cells, ReadWithGdal("alpha.tif").cells);
    // Band numbers start at 0 in the tools' own description, so 1 is the second band, the one that
    // was tagged.
    EXPECT_EQ(RasterDataset::Open("alpha.gpkg/alpha").Shape().alphaBand, 1);
    // Copied out again, the raster must still have two bands: a reader that applied the
    // transparency would return other cells or fewer bands.
    Run("CopyRaster", {"alpha.gpkg/alpha", "back.tif"});
    EXPECT_EQ(ReadWithGdal("back.tif").cells, ReadWithGdal("alpha.tif").cells);
}

TEST_F(RasterFormats, ADtedFileIsWrittenOnlyOfOneBandOverOneDegree) {
    // A cell of level 0 from 9 E, 45 N, its posts on whole degrees at its edges.
    const std::array<double, 6> degree{9 - 0.5 / 120, 1.0 / 120, 0, 46 + 0.5 / 120, 0, -1.0 / 120};
    const auto height = [](int band, int column, int row) { return 100 * band + column - row; };
    WriteWithGdal("N45.tif", "GTiff", 121, 121, 1, GDT_Int16, degree, std::nullopt, height, 4326);
    WriteWithGdal("pair.tif", "GTiff", 121, 121, 2, GDT_Int16, degree, std::nullopt, height, 4326);
    // No system is passed, so the helper's default applies, the one that the refusal below names
    // as WGS 84 / UTM zone 33N. The number of cells is right for a .dt0, so it is the system that
    // stands in the way.
    WriteWithGdal("utm.tif", "GTiff", 121, 121, 1, GDT_Int16, {500000, 30, 0, 5000000, 0, -30}, std::nullopt, height);
    // 60 of the 121 columns cover about half of the degree, with cells of the right size, so only
    // the extent is wrong.
    WriteWithGdal("part.tif", "GTiff", 60, 121, 1, GDT_Int16, degree, std::nullopt, height, 4326);
    // Each row breaks one condition and meets the others: the bands, the system, the extent, and
    // the level, as the 121 posts of N45.tif suit a .dt0 and not a .dt1.
    for (const auto& [input, output, said] : std::vector<std::array<String, 3>>{
             {"pair.tif", "pair.dt0", "pair.dt0 cannot have 2 bands: the format .dt0 holds 1."},
             {"utm.tif", "utm.dt0",
              "utm.dt0 cannot be written: a DTED file holds one band of 16-bit heights over a "
              "cell of one degree in geographic coordinates, and the raster is in WGS 84 / UTM "
              "zone 33N, which is not geographic. Cut it into such cells with Raster To DTED"},
             {"part.tif", "part.dt0", "the raster has 60 by 121 cells"},
             {"N45.tif", "N45.dt1", "where a .dt1 file of the degree at 9, 45 has 1201 by 1201 posts"}}) {
        SCOPED_TRACE(output);
        const ToolResult refused = Try("CopyRaster", {input, output});
        EXPECT_FALSE(refused.ok);
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr(said));
        // Text with .kessaline in it would be a working name of the tool's own. The message has to
        // speak of the path that was given.
        EXPECT_THAT(refused.ErrorText(), testing::Not(testing::HasSubstr(".kessaline")));
        EXPECT_FALSE(fs::exists(output));
    }
    Run("CopyRaster", {"N45.tif", "N45.dt0"});
    const PeerRaster copy = ReadWithGdal("N45.dt0");
    // A grid that meets the conditions comes through unchanged, and its corner stays half a cell
    // outside the degree, which shows that posts are not mistaken for the corners of cells.
    EXPECT_EQ(copy.cells, ReadWithGdal("N45.tif").cells);
    EXPECT_DOUBLE_EQ(copy.transform[0], degree[0]);
    EXPECT_DOUBLE_EQ(copy.transform[3], degree[3]);
}

TEST_F(RasterFormats, AZipNamedForTheRasterThatItHoldsIsReadAsThatRaster) {
    // A tile of heights at 3 arc-seconds, as such tiles are handed out: zipped, the .zip named for the tile.
    const std::array<double, 6> degree{-110 - 0.5 / 1200, 1.0 / 1200, 0, 11 + 0.5 / 1200, 0, -1.0 / 1200};
    const auto height = [](int, int column, int row) { return column % 100 + row % 50; };
    WriteWithGdal("tile.tif", "GTiff", 1201, 1201, 1, GDT_Int16, degree, std::nullopt, height, 4326);
    CopyWithGdal("tile.tif", "N10W110.hgt", "SRTMHGT");
    ZipWriter zip("N10W110.hgt.zip");
    // The first argument and the second are equal here, so the member inside the archive bears the
    // name that the archive's own name gives without its .zip.
    zip.AddFile("N10W110.hgt", "N10W110.hgt");
    // The archive has to be closed before it is read, since a zip's directory of members is
    // written at its end.
    zip.Close();
    // With the loose tile gone, the archive is the one place from which the cells can come.
    fs::remove("N10W110.hgt");
    Run("CopyRaster", {"N10W110.hgt.zip", "copy.tif"});
    EXPECT_EQ(ReadWithGdal("copy.tif").cells, ReadWithGdal("tile.tif").cells);
}

TEST_F(RasterFormats, AGeoPackageKeepsTheValuesOfAColormapThatRepeatsItsColours) {
    // Its own record keeps the colours, which other programs do not read.
    EXPECT_THAT(Run("CopyRaster", {"classes.tif", "classes.gpkg/classes"}).Log(),
                testing::HasSubstr("classes.gpkg/classes does not keep all that its input holds: the colormap: kept "
                                   "only in a record of its own beside the tiles, which other programs do not read, "
                                   "as the format would give the values that share a colour, 233 of its 256 values, "
                                   "back as one of them."));
    // The cells are read by GDAL, which stands for the other programs of the message: the class
    // numbers are intact even though the colours are not offered to it.
    const PeerRaster source = ReadWithGdal("classes.tif");
    EXPECT_EQ(ReadWithGdal("GPKG:classes.gpkg:classes").cells, source.cells);
    // Read back by the tools, the colours are there too.
    Run("CopyRaster", {"classes.gpkg/classes", "back.tif"});
    const PeerRaster back = ReadWithGdal("back.tif");
    EXPECT_EQ(back.cells, source.cells);
    // Equality of the whole colormap includes the 233 values that share black. A colormap rebuilt
    // from distinct colours would have lost their number.
    EXPECT_EQ(back.colormap, source.colormap);
}

TEST_F(RasterFormats, EachFormatKeepsTheCellsAndTheSystemThatItCanHold) {
    const PeerRaster heights = ReadWithGdal("heights.tif");
    // The last name has no extension and so means a GRID, a folder of files; the others choose
    // their format by extension. All five have to take signed 16-bit cells and a system without a
    // code.
    for (const char* output : {"heights.mrf", "heights.img", "heights.jp2", "heights.bil", "heights_grid"}) {
        SCOPED_TRACE(output);
        Run("CopyRaster", {"heights.tif", output});
        const PeerRaster copy = ReadWithGdal(output);
        // The system is printed when the comparison fails, as the mere answer that two systems
        // differ does not show which parameter a format changed.
        EXPECT_TRUE(SameSystem(copy.wkt, c_stereographic)) << copy.wkt;
        EXPECT_EQ(copy.cells, heights.cells) << "JPEG 2000 is lossless unless a quality is asked for";
    }
    Run("CopyRaster", {"classes.tif", "classes.mrf"});
    EXPECT_TRUE(SameSystem(ReadWithGdal("classes.mrf").wkt, c_albers));
    EXPECT_EQ(ReadWithGdal("classes.mrf").cells, ReadWithGdal("classes.tif").cells);
    // A quality asked for makes it lossy.
    environment.Set("compression", "JPEG2000 10");
    // The setting is made after the lossless copies of the loop, as it would apply to them too.
    // The cells must differ now, which shows that the quality is passed on to the encoder.
    Run("CopyRaster", {"heights.tif", "rough.jp2"});
    EXPECT_NE(ReadWithGdal("rough.jp2").cells, heights.cells);
}

TEST_F(RasterFormats, ARasterOfOneCellOfOneByteIsWrittenInEveryLayoutOfAHeader) {
    // One cell of one byte is the smallest file there can be: the bytes of a row, a band and the
    // whole raster are all 1, so the three layouts have the same cells file and differ in their
    // headers alone.
    WriteWithGdal("cell.tif", "GTiff", 1, 1, 1, GDT_Byte, {130, 1, 0, 32, 0, -1}, std::nullopt,
                  [](int, int, int) { return 7; });
    for (const char* output : {"lines.bil", "bands.bsq", "cells.bip"}) {
        SCOPED_TRACE(output);
        Run("CopyRaster", {"cell.tif", output});
        EXPECT_EQ(ReadWithGdal(output).cells, std::vector<std::vector<double>>{{7}});
        // Takes the extension without its dot, so lines.bil gives back_bil.tif. The three results
        // have different names and do not meet.
        const String back = Format("back_{}.tif", fs::path(output).extension().string().substr(1));
        Run("CopyRaster", {output, back});
        EXPECT_EQ(ReadWithGdal(back).cells, std::vector<std::vector<double>>{{7}});
    }
}

TEST_F(RasterFormats, ATurnThatAFormatCannotHoldIsRefusedByName) {
    // The third number of the transform is the change of x from one row to the next. Here it is
    // -5, and the change of y along a row is -5 too, so the grid is turned; a north-up grid has 0
    // in both places.
    WriteWithGdal("turned.tif", "GTiff", 20, 10, 1, GDT_Int16, {1841001.75, 1.5, -5, 1144003.25, -5, -1.5},
                  std::nullopt, [](int, int column, int row) { return column + row; });
    for (const char* output : {"turned.img", "turned.jp2"}) {
        Run("CopyRaster", {"turned.tif", output});
        // Asking for the turn itself, and not just for success, shows that the format stores the
        // full transform and was not given an upright grid.
        EXPECT_EQ(ReadWithGdal(output).transform[2], -5) << output;
    }
    for (const char* output : {"meta.mrf", "lines.bil", "bands.bsq", "northgrid"}) {
        const ToolResult refused = Try("CopyRaster", {"turned.tif", output});
        EXPECT_FALSE(refused.ok) << output;
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("would lose the turn"));
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr(output));
        EXPECT_THAT(refused.ErrorText(), testing::Not(testing::HasSubstr(".kessaline")));
        // The refused output must be absent, because the next call writes to the same path and a
        // file left there would stand in its way.
        EXPECT_FALSE(fs::exists(output));
        // Laid north up, it is written.
        Run("CopyRaster", {"turned.tif", output, "--transform=Transform"});
        // The option resamples onto an upright grid, which these formats can describe, so the term
        // that was -5 in the source is 0 in the copy.
        EXPECT_EQ(ReadWithGdal(output).transform[2], 0) << output;
    }
}

TEST_F(RasterFormats, TablesAndColormapsGoWhereTheFormatKeepsThem) {
    Run("AddAttributeTable", {"classes.tif"});
    // The row count of the table in the source is the measure for the copies. It is taken from the
    // tool's output as text, so it can be compared directly with the same output for another
    // raster.
    const String rows = Run("GetCount", {"classes.tif"}).Output("row_count");
    Run("CopyRaster", {"classes.tif", "classes.bil"});
    EXPECT_EQ(Run("GetCount", {"classes.bil"}).Output("row_count"), rows);
    // The colours of a .bil are kept in a file of their own beside it, so a copy that passed the
    // cells on and forgot the colours would show here.
    EXPECT_TRUE(fs::exists("classes.clr"));
    // A GRID widens bytes to 32 bits, and keeps their colours.
    Run("CopyRaster", {"classes.tif", "classgrid"});
    EXPECT_TRUE(fs::exists("classgrid.clr"));
    // Bytes and 32-bit cells of the same values have the same distinct values, so the table of the
    // wider copy must not gain or lose a row.
    EXPECT_EQ(Run("GetCount", {"classgrid"}).Output("row_count"), rows);
}

TEST_F(RasterFormats, BandsTypesAndSystemsThatAFormatCannotHoldAreRefusedByName) {
    // Six bands are more than a .png, a .jpg or a GeoPackage takes, while the cells are bytes,
    // which suit all three, so it is the count of bands that the refusal must speak of.
    WriteWithGdal("six.tif", "GTiff", 8, 6, 6, GDT_Byte, {0, 1, 0, 6, 0, -1}, std::nullopt,
                  [](int band, int column, int) { return band + column; });
    for (const char* output : {"six.png", "six.jpg", "six.gpkg/six"}) {
        const ToolResult refused = Try("CopyRaster", {"six.tif", output});
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr(Format("{} cannot have 6 bands", output)));
        EXPECT_THAT(refused.ErrorText(), testing::Not(testing::HasSubstr(".kessaline")));
    }
    // For an output inside a GeoPackage, the file would have to be made before the table. Its
    // absence shows that the bands were checked before that.
    EXPECT_FALSE(fs::exists("six.gpkg"));
    // A .gpkg holds one band of wider cells, and up to four of bytes.
    WriteWithGdal("trio.tif", "GTiff", 8, 6, 3, GDT_Int16, {0, 1, 0, 6, 0, -1}, std::nullopt,
                  [](int band, int column, int) { return 300 * band + column; });
    // Three bands would fit if they were bytes. The refusal has to give both limits, and the hint
    // about the pixel type is what the next call follows.
    const ToolResult wide = Try("CopyRaster", {"trio.tif", "trio.gpkg/trio"});
    EXPECT_THAT(wide.ErrorText(),
                testing::HasSubstr("trio.gpkg/trio cannot have 3 bands: the format GeoPackage holds "
                                   "1 of cells of 16_BIT_SIGNED, and 1, 2, 3 or 4 of 8_BIT_UNSIGNED"));
    EXPECT_THAT(wide.ErrorText(), testing::HasSubstr("pixel_type 8_BIT_UNSIGNED"));
    Run("CopyRaster",
        {"trio.tif", "trio.gpkg/trio", "--pixel_type=8_BIT_UNSIGNED", "--scale_pixel_value=ScalePixelValue"});
    // Scaled to bytes, the three bands are within the limit that the message stated, so the advice
    // in it leads to an output that is written.
    EXPECT_EQ(ReadWithGdal("GPKG:trio.gpkg:trio").bands, 3);
    // A GeoPackage holds rasters by name, which is said of the output before any cell is read.
    for (const auto& [tool, output] : std::vector<std::array<String, 2>>{
             {"CopyRaster", "out_rasterdataset"}, {"Resample", "out_raster"}, {"ProjectRaster", "out_raster"}}) {
        SCOPED_TRACE(tool);
        StringArray values{"classes.tif", "classes.gpkg"};
        // The tools take different numbers of required arguments: Resample needs a cell size and
        // ProjectRaster a system. Without them the call would fail for a missing argument instead
        // of for the name of the output.
        if (tool == "Resample")
            values.push_back("2");
        if (tool == "ProjectRaster")
            values.push_back("4326");
        const ToolResult refused = Try(tool, values);
        EXPECT_THAT(refused.ErrorText(),
                    testing::HasSubstr("Name the raster inside it, such as classes.gpkg/classes."));
        // Finds the first message of the type error among those of the run, since warnings or
        // plain messages may come before it.
        const auto error = std::ranges::find_if(
            refused.messages, [](const GPMessage& message) { return message.type == MessageType::Error; });
        // The iterator is dereferenced in the next line, which a run without an error message
        // would make invalid.
        ASSERT_NE(error, refused.messages.end());
        // The error has to be attached to the output parameter, whose name differs between the
        // tools, so that a caller can point at the argument at fault.
        EXPECT_EQ(error->parameter, output);
        EXPECT_FALSE(fs::exists("classes.gpkg"));
    }
    const ToolResult narrow = Try("CopyRaster", {"heights.tif", "heights.png"});
    EXPECT_THAT(narrow.ErrorText(), testing::HasSubstr("heights.png cannot hold cells of the type 16_BIT_SIGNED"));
    EXPECT_THAT(narrow.ErrorText(), testing::HasSubstr("pixel_type"));
    // The .hdr of a .bil, .bsq or .bip has no words for 64-bit reals.
    WriteWithGdal("reals.tif", "GTiff", 2, 2, 1, GDT_Float64, {0, 1, 0, 2, 0, -1}, std::nullopt,
                  [](int, int column, int row) { return column + row / 3.0; });
    // The three extensions share one kind of header, so each must refuse, and the .hdr, which
    // would be written beside the cells, must not be left behind either.
    for (const char* output : {"reals.bil", "reals.bsq", "reals.bip"}) {
        const ToolResult refused = Try("CopyRaster", {"reals.tif", output});
        EXPECT_THAT(refused.ErrorText(),
                    testing::HasSubstr(Format("{} cannot hold cells of the type 64_BIT, which the format", output)));
        EXPECT_FALSE(fs::exists(output));
        EXPECT_FALSE(fs::exists("reals.hdr"));
    }
    // A .ntf places its cells by degrees or in a UTM zone alone.
    EXPECT_THAT(Try("CopyRaster", {"classes.tif", "classes.ntf"}).ErrorText(),
                testing::HasSubstr("classes.ntf cannot keep its coordinate system"));
    EXPECT_FALSE(fs::exists("classes.ntf"));
}

TEST_F(RasterFormats, CellsThatTheOutputsFormatCannotHoldAreRefusedAsTheParametersAreChecked) {
    WriteWithGdal("four.tif", "GTiff", 8, 6, 4, GDT_Byte, {0, 1, 0, 6, 0, -1}, std::nullopt,
                  [](int band, int column, int) { return band + column; });
    // Thirds give cells that are no whole numbers, and the type is 32-bit real, which the .png,
    // .gif and .jpg of the cases below have no room for.
    WriteWithGdal("reals.tif", "GTiff", 8, 6, 1, GDT_Float32, {0, 1, 0, 6, 0, -1}, std::nullopt,
                  [](int, int column, int row) { return column + row / 3.0; });
    // Values that a feature's field gives, not whole: the cells of a conversion are reals.
    MakeFeatures("areas.gpkg/areas", "share DOUBLE, code LONG",
                 {{"POLYGON ((0 0, 4 0, 4 6, 0 6, 0 0))", 0.5, 1}, {"POLYGON ((4 0, 8 0, 8 6, 4 6, 4 0))", 1.25, 2}});
    // Lines and points come with fields of their own, since the tools that turn features into
    // rasters take the cell type from the field or from the statistic: share is a real, and the
    // MEAN of whole ranks gives reals as well.
    MakeFeatures("roads.gpkg/roads", "share DOUBLE", {{"LINESTRING (0 0, 8 6)", 0.5}, {"LINESTRING (0 6, 8 0)", 2.0}});
    MakeFeatures("wells.gpkg/wells", "rank LONG", {{"POINT (1 1)", 1}, {"POINT (5 5)", 2}});
    fs::create_directory("tiles");
    // The values 1000 to 1007 are beyond a byte yet within the 4095 of 12 bits, so they can go
    // into the JPEG of 12-bit cells made from this raster.
    WriteWithGdal("tiles/twelve.tif", "GTiff", 8, 6, 1, GDT_UInt16, {0, 1, 0, 6, 0, -1}, std::nullopt,
                  [](int, int column, int) { return 1000 + column; });
    // A JPEG of 12-bit cells, which other programs write; ours holds bytes alone.
    {
        // The inner block closes both datasets, so the JPEG is complete on disk before the tools
        // look at it. The copy is held by a temporary pointer, whose only use is the check that it
        // was made.
        const GDALDatasetUniquePtr twelve(GDALDataset::Open("tiles/twelve.tif", GDAL_OF_RASTER));
        ASSERT_NE(GDALDatasetUniquePtr(GetGDALDriverManager()->GetDriverByName("JPEG")->CreateCopy(
                      "twelve.jpg", twelve.get(), FALSE, nullptr, nullptr, nullptr)),
                  nullptr);
    }
    const String slope = R"({"function": "Slope", "arguments": {"Raster": {"variable": "Raster"}}})";
    const String bands = "cannot have 4 bands: the format .bmp holds 1 or 3.";
    // The placeholder takes the name of the format as the message gives it, which is the extension
    // of the file except where a format is asked for by name: reals.img with --format=GIF is
    // judged as a .gif.
    const String reals = "cannot hold cells of the type 32_BIT_FLOAT, which the format {} has no room for.";
    // The call lists the tool first and then its arguments. The output and the reason are joined
    // to the sentence that the message must contain, such as "four.bmp cannot have 4 bands: the
    // format .bmp holds 1 or 3."
    const struct {
        StringArray call;
        String output, why;
    } cases[] = {
        {{"CopyRaster", "four.tif", "four.bmp"}, "four.bmp", bands},
        {{"CopyRaster", "reals.tif", "reals.png"}, "reals.png", Format(reals, ".png")},
        {{"CopyRaster", "reals.tif", "reals.img", "--format=GIF"}, "reals.img", Format(reals, ".gif")},
        {{"CompositeBands", "four.tif", "stack.bmp"}, "stack.bmp", bands},
        {{"CompositeBands", "reals.tif;four.tif", "stack.jpg"}, "stack.jpg", Format(reals, ".jpg")},
        {{"Copy", "four.tif", "copy.bmp"}, "copy.bmp", bands},
        {{"ClipRaster", "four.tif", "0 0 4 6", "clip.bmp"}, "clip.bmp", bands},
        {{"MosaicToNewRaster", "four.tif", ".", "mosaic.bmp", "", "8_BIT_UNSIGNED", "", "4"}, "mosaic.bmp", bands},
        {{"CreateRasterDataset", ".", "empty.bmp", "1", "8_BIT_UNSIGNED", "", "4"}, "empty.bmp", bands},
        {{"PolygonToRaster", "areas.gpkg/areas", "share", "areas.png", "#", "#", "1"},
         "areas.png",
         Format(reals, ".png")},
        {{"PolylineToRaster", "roads.gpkg/roads", "share", "roads.jpg", "#", "#", "1"},
         "roads.jpg",
         Format(reals, ".jpg")},
        {{"PointToRaster", "wells.gpkg/wells", "rank", "wells.png", "MEAN", "#", "1"},
         "wells.png",
         Format(reals, ".png")},
        {{"GenerateRaster", slope, "slope.png", "Raster reals.tif"}, "slope.png", Format(reals, ".png")},
        {{"WorkspaceToRasterDataset", "tiles", "twelve.jpg"},
         "twelve.jpg",
         "cannot hold cells of the type 16_BIT_UNSIGNED, which the format .jpg has no room for."},
    };
    for (const auto& [call, output, why] : cases) {
        SCOPED_TRACE(Join(call, " "));
        const ToolResult refused = Try(call[0], StringArray(call.begin() + 1, call.end()));
        EXPECT_FALSE(refused.ok);
        const String said = output + " " + why;
        // The message must hang on one of the parameters, which is where checks made before the
        // run put their findings. An error raised while cells are written would appear in the log
        // and not here.
        EXPECT_TRUE(std::ranges::any_of(refused.parameters, [&](const Parameter& parameter) {
            return parameter.message && parameter.message->text.find(said) != String::npos;
        })) << refused.Log();
        // This line in the log would mean that the work had begun, so its absence adds that the
        // refusal came first.
        EXPECT_THAT(refused.Log(), testing::Not(testing::HasSubstr("Calculating Statistics")));
        // The output of this tool is twelve.jpg, an existing raster that it adds to, so the file
        // is there both before and after the refusal.
        if (call[0] != "WorkspaceToRasterDataset") {
            EXPECT_FALSE(fs::exists(output));
        }
    }
    // What the format holds is written, and a choice that makes the cells fit is taken as it is checked.
    Run("PolygonToRaster", {"areas.gpkg/areas", "code", "codes.png", "#", "#", "1"});
    // Three times four bands make twelve, which a .tif holds, so the limit of the .bmp above is
    // the format's and not the tool's.
    Run("CompositeBands", {"four.tif;four.tif;four.tif", "stack.tif"});
    // The reals that were refused for a .png above fit once a pixel type of bytes is asked for.
    // The check must therefore look at the type that will be written and not at that of the input.
    Run("CopyRaster", {"reals.tif", "reals.png", "--pixel_type=8_BIT_UNSIGNED"});
    Run("CopyRaster", {"four.tif", "four.png"});
    Run("CreateRasterDataset", {".", "empty.bmp", "1", "8_BIT_UNSIGNED", "", "3"});
}

/// The class names of a raster's attribute table as GDAL reads it, by the value of each row.
std::map<int, String> ClassNamesOf(const String& path, int band = 1) {
    // A raster that cannot be opened and one without a table both lead to a null table and an
    // empty map, so a caller sees a failed comparison and no crash.
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    const GDALRasterAttributeTable* table = dataset ? dataset->GetRasterBand(band)->GetDefaultRAT() : nullptr;
    std::map<int, String> names;
    // The value -1 marks a column that has not been found. The loop's condition tests the table
    // first, so a null table leaves both at -1 and the last loop is not entered.
    int value = -1, name = -1;
    for (int column = 0; table && column < table->GetColumnCount(); ++column) {
        if (table->GetNameOfCol(column) == String("Value"))
            value = column;
        if (table->GetNameOfCol(column) == String("Land Cover Class"))
            name = column;
    }
    // Serves tables that have no column of values: row n then stands for first + n * size. With a
    // first of 0 and a size of 1, row 11 is the class 11.
    double first = 0, size = 1;
    if (table)
        table->GetLinearBinning(&first, &size);
    // A row without a name is skipped, so that tables which list 100 or 256 rows compare equal as
    // long as they name the same classes.
    for (int row = 0; name >= 0 && row < table->GetRowCount(); ++row)
        if (const String text = table->GetValueAsString(row, name); !text.empty())
            names[value >= 0 ? table->GetValueAsInt(row, value) : static_cast<int>(first + row * size)] = text;
    return names;
}

String TextOf(const String& path) {
    // A file that is missing gives an empty string, as the stream's iterators are then at their
    // end at once. Checks for text fail on it, but checks that some text is absent hold, so those
    // need another check beside them.
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), {}};
}

TEST_F(RasterFormats, AnAttributeTableKeepsAllItsFields) {
    // Land cover as other programs write it: a table of colours, counts and class names by bins from 0, without a
    // field of values.
    {
        GDALDatasetUniquePtr dataset(GDALDataset::Open("classes.tif", GDAL_OF_RASTER | GDAL_OF_UPDATE));
        GDALDefaultRasterAttributeTable table;
        table.CreateColumn("Red", GFT_Integer, GFU_Red);
        table.CreateColumn("Histogram", GFT_Real, GFU_PixelCount);
        table.CreateColumn("Land Cover Class", GFT_String, GFU_Generic);
        // The table has no column of values, so the bins from 0 in steps of 1 are what ties a row
        // to its class. The tools must turn them into a field called Value.
        table.SetLinearBinning(0, 1);
        table.SetRowCount(100);
        // The counts say 10 for each multiple of 11 and 0 for the rest, which is not what the
        // raster holds. They can thus be told from counts that a tool makes itself.
        for (int row = 0; row < 100; ++row) {
            table.SetValue(row, 0, row);
            table.SetValue(row, 1, row % 11 == 0 ? 10.0 : 0.0);
            table.SetValue(row, 2, row == 11 ? "Open Water" : row == 22 ? "Developed, Open Space" : "");
        }
        ASSERT_EQ(dataset->GetRasterBand(1)->SetDefaultRAT(&table), CE_None);
    }
    Run("CopyRows", {"classes.tif", "rat.csv"});
    EXPECT_THAT(TextOf("rat.csv"), testing::StartsWith("Value,Count,Red,Land Cover Class\n"));
    // Reads as value 11, count 10, red 11 and the name. The count is the table's own, which shows
    // that the rows are taken from the table as it stands and not counted afresh.
    EXPECT_THAT(TextOf("rat.csv"), testing::HasSubstr("\n11,10,11,Open Water\n"));
    const std::map<int, String> expected{{11, "Open Water"}, {22, "Developed, Open Space"}};
    for (const char* output : {"a.tif", "b.img", "c.bil", "dgrid", "e.dat"}) {
        SCOPED_TRACE(output);
        const ToolResult copied = Run("CopyRaster", {"classes.tif", output});
        // A .bil has no place for class names in the files that other programs read, so the tool
        // has to say where they went. The other four formats keep the table, and a word about it
        // would be a false alarm.
        if (output == String("c.bil"))
            EXPECT_THAT(copied.Log(), testing::HasSubstr("only in the .aux.xml beside it"));
        else
            EXPECT_THAT(copied.Log(), testing::Not(testing::HasSubstr("attribute table")));
        // An .img holds the colours of the colormap in the table too; the copy counts its own cells of each class.
        Run("CopyRows", {output, "rows.csv"});
        EXPECT_THAT(TextOf("rows.csv"), testing::ContainsRegex("^Value,Count,Red,[A-Za-z,]*Land Cover Class\n"));
        // The copy's own count: class 11 lies on the rows 1, 10, 19, 28 and 37, in the columns
        // where column + row is a multiple of 5. These are 16, 17, 17, 17 and 17 cells, together
        // 84, in place of the 10 of the source's table.
        EXPECT_THAT(TextOf("rows.csv"), testing::ContainsRegex("\n11,84,11,[0-9,]*Open Water\n"));
        // The next turn of the loop writes a table of the same name, which has to be free by then.
        fs::remove("rows.csv");
        // GDAL reads a .bil's table from its .clr alone.
        if (output != String("c.bil")) {
            EXPECT_EQ(ClassNamesOf(output), expected);
        }
        // A class without a name in the table gets none in a .dat's header, rather than its number.
        if (output == String("e.dat")) {
            // The names are read as the header's own category list. It ends with a null pointer,
            // and its index is the class, so an empty entry has to be skipped where a class has no
            // name.
            GDALDatasetUniquePtr dataset(GDALDataset::Open(output, GDAL_OF_RASTER));
            std::map<int, String> named;
            if (char** names = dataset->GetRasterBand(1)->GetCategoryNames())
                for (int value = 0; names[value]; ++value)
                    if (*names[value])
                        named[value] = names[value];
            // The comma in the second name became a semicolon, because commas separate the names
            // in an ENVI header. With the comma kept, the classes after it would be counted one
            // too high.
            EXPECT_EQ(named, (std::map<int, String>{{11, "Open Water"}, {22, "Developed; Open Space"}}));
        }
    }
    // The colours are the colormap's, where the table's own colours say otherwise.
    EXPECT_EQ(ReadWithGdal("b.img").colormap, ReadWithGdal("classes.tif").colormap);
    // A format that has no place for the table says so.
    EXPECT_THAT(Run("CopyRaster", {"classes.tif", "classes.gpkg/classes"}).Log(),
                testing::HasSubstr("the attribute table (100 rows): left out, which the format GeoPackage cannot "
                                   "hold"));
    // Each band of a composite keeps the table of the band that it was made of.
    for (const char* output : {"stack.tif", "stack.img"}) {
        // Both bands are made from the same raster, so both tables have to be equal to it. A
        // format that kept a table for the first band alone would fail on the second.
        SCOPED_TRACE(output);
        EXPECT_THAT(Run("CompositeBands", {"classes.tif;classes.tif", output}).Log(),
                    testing::Not(testing::HasSubstr("attribute table")));
        EXPECT_EQ(ClassNamesOf(output, 1), expected);
        EXPECT_EQ(ClassNamesOf(output, 2), expected);
    }
}

TEST_F(RasterFormats, AnEnviHeaderKeepsTheColormap) {
    const ToolResult copied = Run("CopyRaster", {"classes.tif", "classes.dat"});
    EXPECT_THAT(copied.Log(), testing::Not(testing::HasSubstr("colormap")));
    // Two checks belong together here: the colours prove that the header holds the lookup, and the
    // cells that they were not replaced by the colours on the way.
    EXPECT_EQ(ReadWithGdal("classes.dat").colormap, ReadWithGdal("classes.tif").colormap);
    EXPECT_EQ(ReadWithGdal("classes.dat").cells, ReadWithGdal("classes.tif").cells);
    // The header and its .aux.xml describe the file by its name, not by the path where it was written first; so do
    // those of the pieces of a split, written elsewhere first too.
    EXPECT_THAT(TextOf("classes.hdr"), testing::HasSubstr("description = {\nclasses.dat}"));
    // The sidecar repeats the description in braces. It is written by GDAL from the path it was
    // given, so a working path would appear here if the file were moved without mending it.
    EXPECT_THAT(TextOf("classes.dat.aux.xml"), testing::HasSubstr("{classes.dat}"));
    // The extent is cut into 2 by 1 pieces, whose names get the numbers 0 and 1, and the extension
    // .ENV comes from the tool and is part of the description.
    Run("SplitRaster", {"classes.tif", ".", "piece", "NUMBER_OF_TILES", "ENVI", "#", "2 1"});
    EXPECT_THAT(TextOf("piece0.hdr"), testing::HasSubstr("description = {\npiece0.ENV}"));
    for (const char* sidecar : {"classes.hdr", "classes.dat.aux.xml", "piece0.hdr", "piece1.hdr"})
        EXPECT_THAT(TextOf(sidecar), testing::Not(testing::HasSubstr(fs::current_path().string()))) << sidecar;
}

TEST_F(RasterFormats, AnEnviRasterChangedInPlaceKeepsItsDescriptionAndEachKeyOfItsHeaderOnce) {
    // A classification as another program writes it: the header names its classes and their colours, and has keys
    // of that program's own.
    std::ofstream("class.hdr") << "ENVI\ndescription = {\n  Create New File Result [Sat Jan 05 18:04:59 2013]}\n"
                                  "samples = 4\nlines   = 3\nbands   = 1\nheader offset = 0\n"
                                  "file type = ENVI Classification\ndata type = 2\ninterleave = bsq\n"
                                  "sensor type = Unknown\nclasses = 3\nclass lookup = {\n   0,   0,   0, 255,   0,"
                                  "   0,\n 255, 153,   0}\nclass names = {\n Unclassified, wet, dry}\nbyte order = 0\n"
                                  "map info = {Geographic Lat/Lon, 1.0000, 1.0000, -100.0, 63.0, 0.5, 0.5, WGS-84}\n"
                                  "x start = 161\n";
    // Twelve cells for the 4 by 3 of the header, in three classes 0, 1 and 2. The header's data
    // type 2 is a signed 16-bit number, hence the element type.
    const std::vector<int16_t> cells{0, 1, 2, 1, 2, 0, 1, 1, 2, 2, 0, 1};
    // Writes the memory of the vector as it is, 12 * 2 = 24 bytes. The header's byte order of 0
    // means least significant byte first, so this holds on a machine that stores its numbers that
    // way.
    std::ofstream("class.envi", std::ios::binary)
        .write(reinterpret_cast<const char*>(cells.data()), static_cast<std::streamsize>(cells.size() * 2));
    std::ofstream("colours.clr") << "0 10 20 30\n1 40 50 60\n2 70 80 90\n";
    // Counts the keys of the header by the text before " = ". A line that starts with a space
    // continues a list in braces and has no key. A key written a second time, as by an edit that
    // appends, gets the count 2.
    const auto keys = [] {
        std::map<String, int> counted;
        std::istringstream lines(TextOf("class.hdr"));
        for (String line; std::getline(lines, line);)
            if (const size_t equals = line.find(" = "); equals != String::npos && !line.starts_with(' '))
                ++counted[line.substr(0, equals)];
        return counted;
    };
    // The three edits follow one another on the same file, each finding the header as the last one
    // left it. Damage that shows only on the second rewriting is thus found too.
    for (const StringArray& call : {StringArray{"AddColormap", "class.envi", "#", "colours.clr"},
                                    StringArray{"DefineProjection", "class.envi", "EPSG:4326"},
                                    StringArray{"SetRasterProperties", "class.envi", "GENERIC", "#", "#", "1 2"}}) {
        SCOPED_TRACE(call[0]);
        Run(call[0], StringArray(call.begin() + 1, call.end()));
        EXPECT_THAT(
            TextOf("class.hdr"),
            testing::StartsWith("ENVI\ndescription = {\n  Create New File Result [Sat Jan 05 18:04:59 2013]}\n"));
        for (const auto& [key, count] : keys())
            EXPECT_EQ(count, 1) << key;
        // This key has no meaning to the format's reader and would be dropped by a header written
        // anew from what was read.
        EXPECT_EQ(keys().count("sensor type"), 1);
        // Other programs read the colours that were given.
        EXPECT_EQ(ReadWithGdal("class.envi").colormap,
                  (std::vector<std::array<int, 4>>{{0, 10, 20, 30}, {1, 40, 50, 60}, {2, 70, 80, 90}}));
        GDALDatasetUniquePtr read(GDALDataset::Open("class.envi", GDAL_OF_RASTER));
        ASSERT_NE(read, nullptr);
        char** names = read->GetRasterBand(1)->GetCategoryNames();
        // The names lose the space that follows each brace or comma in the header, and are
        // compared as a list, since their position gives the class. A missing list counts as
        // empty, so that the comparison fails without reading a null pointer.
        EXPECT_EQ(names ? StringArray(names, names + CSLCount(names)) : StringArray{},
                  (StringArray{"Unclassified", "wet", "dry"}));
    }
}
// The messages checked here depend on how the format places a raster: by the centres of its corner
// cells, in whole metres of a UTM zone or in whole seconds of arc.
TEST_F(RasterFormats, WhatANitfCannotPlaceIsNamed) {
    // A scene on SIRGAS 2000 in UTM 25S whose cells are no whole metres: a .ntf keeps WGS 84 and whole metres.
    WriteWithGdal(
        "scene.tif", "GTiff", 40, 30, 6, GDT_Byte, {288776.25, 28.5, 0, 9120760.75, 0, -28.5}, std::nullopt,
        [](int band, int column, int row) { return band * 20 + column + row; }, 31985);
    const ToolResult copied = Run("CopyRaster", {"scene.tif", "scene.ntf"});
    // SIRGAS 2000 and WGS 84 place the cells within a millimetre of each other: the datum's name is no change.
    EXPECT_THAT(copied.Log(), testing::Not(testing::HasSubstr("the coordinate system")));
    // The outer centres lie at 288776.25 + 14.25 = 288790.5 and, 39 cells on, at 289902. In whole
    // metres they are 288791 and 289902, so a cell measures 1111 / 39 = 28.487 and the corner
    // falls at 288791 - 14.244 = 288776.756, the number that the message begins with.
    EXPECT_THAT(copied.Log(), testing::HasSubstr("the exact place of its cells: the corner at (288776.7"));
    // Cells kept at their size are not named among what moved.
    WriteWithGdal(
        "degrees.tif", "GTiff", 10, 8, 1, GDT_Byte, {10.123456789, 0.5, 0, 50.7, 0, -0.5}, std::nullopt,
        [](int, int column, int row) { return column + row; }, 4326);
    // The first centre lies at 10.373456789 degrees, 1344.44 seconds past 10. The whole second
    // 1344 gives 10.373333 and, less half a cell, the corner 10.12333. The last centre moves by
    // the same amount, so the cell size stays 0.5 and must not be listed as changed.
    const String moved = Run("CopyRaster", {"degrees.tif", "degrees.ntf"}).Log();
    EXPECT_THAT(moved, testing::HasSubstr("the exact place of its cells: the corner at (10.12333"));
    EXPECT_THAT(moved, testing::HasSubstr("rather than (10.123456789, 50.7), the nearest that the format keeps"));
    EXPECT_THAT(moved, testing::Not(testing::HasSubstr("cells of")));
    // Whole metres and WGS 84 in a UTM zone are kept without a word.
    WriteWithGdal(
        "whole.tif", "GTiff", 40, 30, 1, GDT_Byte, {288776.5, 29, 0, 9120760.5, 0, -29}, std::nullopt,
        [](int, int column, int row) { return column + row; }, 32725);
    // The first centre is at 288776.5 + 14.5 = 288791 and 9120760.5 - 14.5 = 9120746, and the
    // cells measure 29, so every corner centre is a whole metre and nothing has to be said.
    EXPECT_THAT(Run("CopyRaster", {"whole.tif", "whole.ntf"}).Log(), testing::Not(testing::HasSubstr("WARNING")));
    // Corners that its field of UTM coordinates cannot hold are refused with the output's name.
    WriteWithGdal(
        "turned.tif", "GTiff", 20, 20, 1, GDT_Byte, {1841001.75, 1.5, -5, 1144003.25, -5, -1.5}, std::nullopt,
        [](int, int column, int row) { return column + row; }, 32611);
    // The first centre is 1841001.75 + 0.75 - 2.5 = 1841000 by 1144003.25 - 2.5 - 0.75 = 1144000,
    // the point that the message gives. The field for an easting has six digits, and this one
    // needs seven.
    const ToolResult refused = Try("CopyRaster", {"turned.tif", "turned.ntf"});
    EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("turned.ntf cannot place its cells: the format NITF gives "
                                                        "the centres of its corner cells in UTM zone 11N"));
    EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("(1841000, 1144000)"));
    EXPECT_FALSE(fs::exists("turned.ntf"));
    // Six bands go into an .mrf a band to a page.
    Run("CopyRaster", {"scene.tif", "scene.mrf"});
    // The same scene that loses precision in a .ntf goes into an .mrf with its six bands intact,
    // so the limits above belong to the one format.
    EXPECT_EQ(ReadWithGdal("scene.mrf").cells, ReadWithGdal("scene.tif").cells);
}

TEST_F(RasterFormats, StatisticsInASidecarThatTheFormatsReaderLeavesOutAreKept) {
    // GDAL writes an R raster's statistics into a .grd.aux.xml that its reader of the format never reads back.
    fs::create_directory("r");
    WriteWithGdal(
        "r/values.grd", "RRASTER", 30, 20, 1, GDT_Float32, {178400, 40, 0, 334000, 0, -40}, std::nullopt,
        [](int, int column, int row) { return column * 0.5 - row; }, 28992);
    // Makes the statistics that the later calls should find. The assertion after it makes sure
    // that they went into the sidecar, without which the rest would test nothing.
    Run("CalculateStatistics", {"r/values.grd"});
    ASSERT_TRUE(fs::exists("r/values.grd.aux.xml"));
    // All files are set back by an hour, so that a rewriting shows as a newer time however coarse
    // the clock of the file system is.
    const auto before = fs::file_time_type::clock::now() - std::chrono::hours(1);
    std::map<String, fs::file_time_type> stamps;
    for (const fs::directory_entry& entry : fs::directory_iterator("r")) {
        fs::last_write_time(entry.path(), before);
        stamps[entry.path().filename().string()] = before;
    }
    // Reads the folder again at each call, so a file that was added or removed also makes the
    // comparison with the noted times fail.
    const auto written = [] {
        std::map<String, fs::file_time_type> now;
        for (const fs::directory_entry& entry : fs::directory_iterator("r"))
            now[entry.path().filename().string()] = entry.last_write_time();
        return now;
    };
    // The tool has to find the statistics in the sidecar by itself, since GDAL's reader does not
    // offer them. If it missed them, it would compute them again and the times would change.
    Run("CalculateStatistics", {"r/values.grd", "#", "#", "#", "SKIP_EXISTING"});
    EXPECT_EQ(written(), stamps);
    // The batch tool has its own way of deciding what is up to date, so it is asked separately. It
    // has to report that it worked on 0 of 1 rasters and leave the times as they are.
    const ToolResult batch = Run("BatchBuildPyramidsAndCalculateStatistics", {"r", "#", "NONE"});
    EXPECT_THAT(batch.Log(), testing::HasSubstr("statistics of values.grd were computed with these skip factors"));
    EXPECT_THAT(batch.Log(), testing::HasSubstr("0 of 1 rasters"));
    EXPECT_EQ(written(), stamps);
    // Other skip factors are computed anew, and read back as such.
    Run("BatchBuildPyramidsAndCalculateStatistics", {"r", "#", "NONE", "--x_skip_factor=2"});
    // The same call twice: the first computes with the new factor, and the second has to recognise
    // that factor in what was kept. Without it the raster would count as worked on again.
    EXPECT_THAT(Run("BatchBuildPyramidsAndCalculateStatistics", {"r", "#", "NONE", "--x_skip_factor=2"}).Log(),
                testing::HasSubstr("0 of 1 rasters"));
}

TEST_F(RasterFormats, AFormatWhoseReaderBuildsNoPyramidsIsSaidToGetNone) {
    // GDAL's reader of an R raster takes no pyramids beside it; the batch goes on to its statistics.
    fs::create_directory("r");
    WriteWithGdal(
        "r/wide.grd", "RRASTER", 1024, 2, 1, GDT_Byte, {178400, 40, 0, 334000, 0, -40}, std::nullopt,
        [](int, int column, int) { return column % 7; }, 28992);
    // The text is used for both tools, in a warning and in an error, so the two cannot drift apart
    // in wording.
    const String none = "is of a format whose reader keeps no pyramids, so none are built for it. Copy it into a "
                        "format that keeps them, such as .tif or .img, to give it pyramids.";
    const ToolResult batch = Run("BatchBuildPyramidsAndCalculateStatistics", {"r"});
    // The message is compared whole and by its type, as the batch is to warn and go on. A part of
    // the text in an error would not do.
    EXPECT_TRUE(std::ranges::any_of(batch.messages, [&](const GPMessage& message) {
        return message.type == MessageType::Warning && message.text == "r/wide.grd " + none;
    })) << batch.Log();
    EXPECT_THAT(batch.Log(), testing::HasSubstr("1 of 1 rasters was given"));
    // The batch left statistics behind even though it could build no pyramids, so this call finds
    // them and has nothing to compute.
    EXPECT_THAT(Run("CalculateStatistics", {"r/wide.grd", "#", "#", "#", "SKIP_EXISTING"}).Log(),
                testing::Not(testing::HasSubstr("Calculating")));
    // Asked for pyramids alone, the tool has nothing else that it could do, so the same condition
    // is an error here.
    EXPECT_THAT(Try("BuildPyramids", {"r/wide.grd"}).ErrorText(), testing::HasSubstr("r/wide.grd " + none));
}

TEST_F(RasterFormats, StatisticsKeptBesideARasterChangeThatFileAloneAndTheRastersOwnFilesStayAsTheyAre) {
    // A .tif keeps them beside it by choice; the other formats have no place of their own for them.
    const struct {
        const char* file;
        const char* driver;
    } cases[] = {{"values.grd", "RRASTER"}, {"values.bmp", "BMP"}, {"values.mrf", "MRF"}, {"values.tif", "GTiff"}};
    for (const auto& [file, driver] : cases) {
        SCOPED_TRACE(file);
        // Each format starts with an empty folder, as the batch tool works on the folder as a
        // whole and would take up what the last turn left.
        fs::remove_all("r");
        fs::create_directory("r");
        const String path = Format("r/{}", file);
        WriteWithGdal(
            path, driver, 30, 20, 1, GDT_Byte, {178400, 40, 0, 334000, 0, -40}, std::nullopt,
            [](int, int column, int row) { return column + 3 * row; }, 28992);
        const String sidecar = path + ".aux.xml";
        // Each of the raster's own files, by its inode and the time it was written.
        const auto own = [&] {
            // The inode is noted beside the time, because a file that is written anew and renamed
            // over the old one gets another inode, even if its time were set back to the old one.
            std::map<String, std::pair<ino_t, int64_t>> files;
            for (const fs::directory_entry& entry : fs::directory_iterator("r")) {
                struct stat status {};
                // The sidecar is the one file that may change and is left out. A file whose status
                // cannot be read is left out as well, which would show as a difference to the
                // first reading.
                if (entry.path() != sidecar && stat(entry.path().c_str(), &status) == 0)
                    files[entry.path().filename().string()] = {
                        status.st_ino, status.st_mtim.tv_sec * 1'000'000'000 + status.st_mtim.tv_nsec};
            }
            return files;
        };
        const auto before = fs::file_time_type::clock::now() - std::chrono::hours(1);
        for (const fs::directory_entry& entry : fs::directory_iterator("r"))
            fs::last_write_time(entry.path(), before);
        const auto kept = own();
        // An empty map would equal another empty one, so the comparisons below would hold without
        // having looked at a file.
        ASSERT_FALSE(kept.empty());
        // Three ways to compute, with the skip factors 2, 3 and 4, so that each has to replace the
        // result of the one before it. The second says OVERWRITE, since statistics of another
        // factor exist by then.
        for (const StringArray& words :
             {StringArray{"CalculateStatistics", path, "2"},
              {"CalculateStatistics", path, "3", "#", "#", "OVERWRITE"},
              {"BatchBuildPyramidsAndCalculateStatistics", "r", "#", "NONE", "--x_skip_factor=4"}}) {
            SCOPED_TRACE(words.front());
            // The factor stands at different places in the calls: as the third word for
            // CalculateStatistics and inside an option of the batch.
            const String skip = words.front() == "CalculateStatistics" ? words[2] : "4";
            Run(words.front(), StringArray(words.begin() + 1, words.end()));
            EXPECT_EQ(own(), kept);
            ASSERT_TRUE(fs::exists(sidecar));
            EXPECT_THAT(ReadFile(sidecar),
                        testing::HasSubstr(Format("<MDI key=\"STATISTICS_SKIPFACTORX\">{}</MDI>", skip)));
            const std::optional<BandStatistics> statistics = RasterDataset::Open(path).OpenStore()->GetStatistics(0);
            // Read through the tools' own store, which must find what was put into the sidecar.
            // The assertion guards the accesses that follow.
            ASSERT_TRUE(statistics.has_value());
            EXPECT_EQ(statistics->skipX, std::stoi(skip));
            // The least value lies in the first cell, 0 + 3 * 0 = 0, which a run that skips cells
            // still takes in, as it starts from there.
            EXPECT_EQ(statistics->minimum, 0);
        }
    }
}

TEST_F(RasterFormats, AFileThatGdalReadsIsARasterWhateverItsExtension) {
    // An R raster: a .grd header beside its cells in a .gri.
    WriteWithGdal(
        "values.grd", "RRASTER", 30, 20, 1, GDT_Float32, {178400, 40, 0, 334000, 0, -40}, std::nullopt,
        [](int, int column, int row) { return column * 0.5 - row; }, 28992);
    // The .grd holds no cells itself, so this copy also shows that the .gri beside it is found.
    Run("CopyRaster", {"values.grd", "values.tif"});
    EXPECT_EQ(ReadWithGdal("values.tif").cells, ReadWithGdal("values.grd").cells);
    // Computing statistics changes what is kept of the raster, which is allowed here although the
    // format cannot be written, since they go beside it.
    Run("CalculateStatistics", {"values.grd"});
    // It is read, never written: every tool says so as its parameters are checked, before any work.
    for (const StringArray& call : {StringArray{"CopyRaster", "values.tif", "again.grd"},
                                    StringArray{"ClipRaster", "values.tif", "178400 333200 179600 334000", "again.grd"},
                                    StringArray{"Resample", "values.tif", "again.grd", "80"}}) {
        SCOPED_TRACE(call[0]);
        const ToolResult refused = Try(call[0], StringArray(call.begin() + 1, call.end()));
        // Looks at the messages of the parameters and not at the log, as in that place they are
        // known before a run begins. The extent given to ClipRaster is the whole raster, 30 by 20
        // cells of 40, so nothing but the format is at fault.
        EXPECT_TRUE(std::ranges::any_of(refused.parameters, [](const Parameter& parameter) {
            return parameter.message && parameter.message->text.find("only read") != String::npos;
        })) << "refused as the parameters are checked";
        EXPECT_THAT(refused.ErrorText(),
                    testing::HasSubstr("again.grd names a raster format that is only read: .grd files are read, never "
                                       "written."));
        EXPECT_THAT(refused.Log(), testing::Not(testing::HasSubstr("Calculating Statistics"))) << refused.Log();
    }
    // An ENVI file of another extension than its own.
    Run("CopyRaster", {"classes.tif", "classes.dat"});
    // The header stays classes.hdr, which is found by the stem and not by the extension of the
    // cells file.
    fs::rename("classes.dat", "classes.envi");
    Run("CopyRaster", {"classes.envi", "envi.tif"});
    EXPECT_EQ(ReadWithGdal("envi.tif").cells, ReadWithGdal("classes.tif").cells);
    // A raster named as a table would be, or with no extension, is a raster where a raster is taken.
    for (const char* named : {"notes.txt", "cea.csv", "cea"}) {
        SCOPED_TRACE(named);
        // The files are the same .tif under names that suggest text or a table, or nothing, so the
        // format can be known by the content alone.
        fs::copy_file("classes.tif", named);
        // The dot is replaced to keep the outputs apart: cea.csv gives cea_csv_copy.tif and cea
        // gives cea_copy.tif.
        const String copy = ReplaceAll(named, ".", "_") + "_copy.tif";
        Run("CopyRaster", {named, copy});
        EXPECT_EQ(ReadWithGdal(copy).cells, ReadWithGdal("classes.tif").cells);
        Run("CalculateStatistics", {named});
    }
    // A file that no format reads is named as such, and a text of numbers stays a file.
    std::ofstream("numbers.foo") << "1 2 3\n2 2 3\n1 3 4\n2 3 5\n";
    // Four lines of three numbers could pass for a grid. The message has to say that no format
    // reads the file, and no raster may be made out of the numbers.
    EXPECT_THAT(Try("CopyRaster", {"numbers.foo", "numbers.tif"}).ErrorText(),
                testing::HasSubstr("numbers.foo is not a raster: no raster format reads it"));
    // A file of no bytes is named empty, whatever its extension says.
    for (const char* empty : {"empty.tif", "empty.asc"}) {
        // A stream that is opened and destroyed in one statement leaves a file of 0 bytes.
        std::ofstream{empty};
        const String refused = Try("CopyRaster", {empty, "out.tif"}).ErrorText();
        EXPECT_THAT(refused, testing::HasSubstr(Format("{}: the file is empty, of 0 bytes", empty)));
        EXPECT_THAT(refused, testing::Not(testing::HasSubstr("not recognized")));
    }
}

TEST_F(RasterFormats, ACopyOfAMosaicDatasetLiesOnItsItemsCells) {
    // An item whose corner and cells are no round numbers, in a .gdb, which keeps the boundary on its grid.
    fs::create_directory("scenes");
    // The corner and the cell size have decimals that a geodatabase's grid of coordinates does not
    // keep, so a boundary stored on that grid differs slightly from the raster's true extent.
    WriteWithGdal(
        "scenes/scene.tif", "GTiff", 349, 352, 1, GDT_Byte,
        {288776.250000803, 28.4999999992745, 0, 9120760.75002874, 0, -28.4999999992745}, std::nullopt,
        [](int, int column, int row) { return (column + row) % 200 + 1; }, 31985);
    Run("CreateFileGDB", {".", "scenes.gdb"});
    Run("CreateMosaicDataset", {"scenes.gdb", "m", "EPSG:31985"});
    Run("AddRastersToMosaicDataset", {"scenes.gdb/m", "Raster Dataset", "scenes"});
    Run("CopyRaster", {"scenes.gdb/m", "copy.tif"});
    const PeerRaster copy = ReadWithGdal("copy.tif"), scene = ReadWithGdal("scenes/scene.tif");
    // An extent taken from the rounded boundary could reach a little past the cells and give one
    // column or row more. The size is compared first, since all the later indexes depend on it.
    EXPECT_EQ(std::tuple(copy.columns, copy.rows), std::tuple(349, 352));
    EXPECT_NEAR(copy.transform[0], scene.transform[0], 1e-6);
    EXPECT_NEAR(copy.transform[3], scene.transform[3], 1e-6);
    // Equal cells show that nothing was resampled: a grid shifted by a fraction of a cell could
    // still have passed the tolerance of the two checks before.
    EXPECT_EQ(copy.cells, scene.cells);
}

TEST_F(RasterFormats, WholeNumbersThatAGeoPackageWouldRoundAreRefused) {
    // A .gpkg keeps 32-bit whole numbers as 32-bit reals, which hold each exactly only up to 2^24.
    WriteWithGdal("wide.tif", "GTiff", 2, 1, 1, GDT_Int32, {0, 1, 0, 1, 0, -1}, std::nullopt,
                  [](int, int column, int) { return column == 0 ? 16777217 : 2000000001; });
    // Between 2^24 = 16777216 and twice that, 32-bit reals lie 2 apart, so 16777217 falls between
    // two of them. The first cell is thus the smallest positive whole number that would change.
    const ToolResult refused = Try("CopyRaster", {"wide.tif", "w.gpkg/wide"});
    EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("w.gpkg/wide cannot keep the whole number 16777217 exactly"));
    EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("pixel_type 32_BIT_FLOAT"));
    EXPECT_FALSE(fs::exists("w.gpkg"));
    // Asked for, reals are written rounded; whole numbers that reals hold exactly are written as they are.
    Run("CopyRaster", {"wide.tif", "w.gpkg/rounded", "--pixel_type=32_BIT_FLOAT"});
    // 16777217 becomes 16777216. Near two thousand million the reals lie 128 apart, and 2000000000
    // is a multiple of 128, so 2000000001 becomes that number.
    EXPECT_EQ(ReadWithGdal("GPKG:w.gpkg:rounded").cells[0], (std::vector<double>{16777216, 2000000000}));
    // Asked for as they are, they are written rounded, and the run says how many changed.
    const ToolResult asked = Run("CopyRaster", {"wide.tif", "w.gpkg/asked", "--pixel_type=32_BIT_SIGNED"});
    EXPECT_THAT(asked.Log(), testing::HasSubstr("w.gpkg/asked keeps 2 cells of 32_BIT_SIGNED rounded, as the format "
                                                "GeoPackage keeps them as 32-bit reals, such as 16777217 as 16777216"));
    // The cells are the same as with reals asked for. What differs is the message, as the type
    // asked for was a whole one and the rounding is the format's doing.
    EXPECT_EQ(ReadWithGdal("GPKG:w.gpkg:asked").cells[0], (std::vector<double>{16777216, 2000000000}));
    WriteWithGdal("exact.tif", "GTiff", 2, 1, 1, GDT_Int32, {0, 1, 0, 1, 0, -1}, std::nullopt,
                  [](int, int column, int) { return column == 0 ? -16777216 : 77; });
    // -16777216 is a power of 2 and 77 is small, so both are held exactly. The refusal has to go
    // by the values and not by the type alone, or this copy would fail.
    Run("CopyRaster", {"exact.tif", "w.gpkg/exact"});
    EXPECT_EQ(ReadWithGdal("GPKG:w.gpkg:exact").cells[0], (std::vector<double>{-16777216, 77}));
    // JPEG 2000 holds no more than 31 bits a cell: 32-bit cells are refused before anything is written.
    const ToolResult deep = Try("CopyRaster", {"wide.tif", "wide.jp2"});
    // The format's limit lies in the number of bits, so this refusal names the type and not a
    // value, unlike that of the GeoPackage.
    EXPECT_THAT(deep.ErrorText(), testing::HasSubstr("wide.jp2 cannot hold cells of the type 32_BIT_SIGNED"));
    EXPECT_FALSE(fs::exists("wide.jp2"));
}

TEST_F(RasterFormats, CellsThatAPixelTypeOrAFormatChangesAreCounted) {
    // Both cells change as 32-bit reals, which gives the count of 2 that several of the cases
    // expect.
    WriteWithGdal("wide.tif", "GTiff", 2, 1, 1, GDT_Int32, {0, 1, 0, 1, 0, -1}, std::nullopt,
                  [](int, int column, int) { return column == 0 ? 16777217 : 2000000001; });
    WriteWithGdal("fractions.tif", "GTiff", 4, 1, 1, GDT_Float32, {0, 1, 0, 1, 0, -1}, std::nullopt,
                  [](int, int column, int) {
                      // Taken to bytes, 3.5 is rounded to 4, 300 is held at 255 and -2 at 0, while
                      // 1 stays: three cells change, in three different ways.
                      return std::array{3.5, 300.0, -2.0, 1.0}[column];
                  });
    WriteWithGdal("reals.tif", "GTiff", 4, 1, 1, GDT_Float64, {0, 1, 0, 1, 0, -1}, std::nullopt,
                  [](int, int column, int) {
                      // As 32-bit reals 0.1 and 1e20 become their nearest neighbours, while 0.5
                      // and -2 are exact, so two cells change. The first of them is the example in
                      // the message, 0.1 as 0.10000000149011612.
                      return std::array{0.1, 0.5, 1e20, -2.0}[column];
                  });
    struct Case {
        String tool;
        StringArray arguments;
        /// What the run says of the cells changed; empty where none change.
        String said;
    };
    // The cases reach the count through different tools and for two different causes: a pixel
    // type, asked for or arrived at, and the storage of the format. The wording tells them apart,
    // "changed by their pixel type" from "rounded".
    const std::vector<Case> cases = {
        // The view's pixel type, asked for, as the refusal of a .gpkg suggests.
        {"CopyRaster",
         {"wide.tif", "w.gpkg/asked", "--pixel_type=32_BIT_FLOAT"},
         "w.gpkg/asked keeps 2 cells changed by their pixel type 32_BIT_FLOAT, which does not hold every value of "
         "32_BIT_SIGNED, such as 16777217 as 16777216."},
        {"CopyRaster",
         {"wide.tif", "w.tif", "--pixel_type=32_BIT_FLOAT"},
         "w.tif keeps 2 cells changed by their pixel type 32_BIT_FLOAT"},
        {"CopyRaster",
         {"fractions.tif", "f.tif", "--pixel_type=8_BIT_UNSIGNED"},
         "f.tif keeps 3 cells changed by their pixel type 8_BIT_UNSIGNED, which does not hold every value of "
         "32_BIT_FLOAT, such as 3.5 as 4."},
        {"CompositeBands",
         {"wide.tif;fractions.tif", "c.tif"},
         "c.tif keeps 2 cells changed by their pixel type 32_BIT_FLOAT"},
        {"MosaicToNewRaster",
         {"fractions.tif", ".", "m.tif", "", "", "", "1"},
         "m.tif keeps 3 cells changed by their pixel type 8_BIT_UNSIGNED"},
        {"MosaicToNewRaster",
         {"wide.tif", ".", "m32.tif", "", "32_BIT_FLOAT", "", "1"},
         "m32.tif keeps 2 cells changed by their pixel type 32_BIT_FLOAT"},
        // The cells that a format keeps for reals of 64 bits.
        {"CopyRaster",
         {"reals.tif", "r.gpkg/reals"},
         "r.gpkg/reals keeps 2 cells of 64_BIT rounded, as the format GeoPackage keeps them as 32-bit reals, such as "
         "0.1 as 0.10000000149011612."},
        {"CopyRaster", {"reals.tif", "realgrid"}, "realgrid keeps 2 cells of 64_BIT rounded"},
        // Nothing changes where the type holds every value.
        {"CopyRaster", {"wide.tif", "same.tif"}, ""},
        {"CopyRaster", {"fractions.tif", "wider.tif", "--pixel_type=64_BIT"}, ""},
        {"MosaicToNewRaster",
         {"fractions.tif;fractions.tif", ".", "mean.tif", "", "32_BIT_FLOAT", "", "1", "MEAN"},
         ""},
    };
    for (const Case& c : cases) {
        const ToolResult result = Run(c.tool, c.arguments);
        // An empty text stands for silence, and then neither of the two wordings may appear. The
        // first argument after the input names the output in most cases and so labels the failure.
        if (c.said.empty())
            EXPECT_THAT(result.Log(),
                        testing::Not(testing::AnyOf(testing::HasSubstr("changed"), testing::HasSubstr("rounded"))))
                << c.arguments[1];
        else
            EXPECT_THAT(result.Log(), testing::HasSubstr(c.said)) << c.arguments[1];
    }
    // Confirms that the cells are those that the message counts: 3.5, 300, -2 and 1 have become 4,
    // 255, 0 and 1.
    EXPECT_EQ(ReadWithGdal("f.tif").cells[0], (std::vector<double>{4, 255, 0, 1}));
    // A GRID keeps bytes as 16-bit cells, which hold what the asked type does not: the cells are the asked type's.
    WriteWithGdal("shorts.tif", "GTiff", 3, 1, 1, GDT_Int16, {0, 1, 0, 1, 0, -1}, std::nullopt,
                  [](int, int column, int) {
                      // 300 and -5 do not fit a byte, though they would fit the 16 bits in which
                      // the GRID stores it.
                      return std::array{300.0, -5.0, 7.0}[column];
                  });
    EXPECT_THAT(Run("CopyRaster", {"shorts.tif", "bytegrid", "--pixel_type=8_BIT_UNSIGNED"}).Log(),
                testing::HasSubstr("bytegrid keeps 2 cells changed by their pixel type 8_BIT_UNSIGNED"));
    // The cells are held to the range of the type asked for before they are stored, 300 as 255 and
    // -5 as 0. A check against the type of the file alone would have kept both values and counted
    // nothing.
    EXPECT_EQ(ReadWithGdal("bytegrid").cells[0], (std::vector<double>{255, 0, 7}));
    // A value beyond the range of the format's cells is refused, as whole numbers that they would round are.
    WriteWithGdal("huge.tif", "GTiff", 2, 1, 1, GDT_Float64, {0, 1, 0, 1, 0, -1}, std::nullopt,
                  [](int, int column, int) { return column == 0 ? 1e300 : 1; });
    // 1e300 lies far beyond the largest 32-bit real, about 3.4e38, so no rounding could give a
    // useful cell. The message has to name the value and the type that cannot hold it.
    EXPECT_THAT(Try("CopyRaster", {"huge.tif", "h.gpkg/huge"}).ErrorText(),
                testing::HasSubstr("The cell value 1e+300 does not fit the 32_BIT_FLOAT cells that h.gpkg/huge keeps"));

    // Cells computed a block at a time are checked as those copied are.
    MakeFeatures("shapes.gpkg/shapes", "code LONG",
                 {{"POLYGON ((0 0, 0 4, 4 4, 4 0, 0 0))", 16777217}, {"POLYGON ((5 0, 5 4, 9 4, 9 0, 5 0))", 7}});
    // The cells of this tool do not exist as a raster beforehand: they arise block by block while
    // it writes. The check must therefore work on each block, and a failure midway has to remove
    // the file that was begun.
    const ToolResult computed =
        Try("PolygonToRaster", {"shapes.gpkg/shapes", "code", "p.gpkg/codes", "CELL_CENTER", "#", "1"});
    EXPECT_THAT(computed.ErrorText(), testing::HasSubstr("p.gpkg/codes cannot keep the whole number 16777217 exactly"));
    EXPECT_FALSE(fs::exists("p.gpkg"));
    Run("PolygonToRaster", {"shapes.gpkg/shapes", "code", "p.tif", "CELL_CENTER", "#", "1"});
    // A .tif has whole numbers of 32 bits, so the same code arrives intact, which shows that the
    // tool itself did not go through reals.
    EXPECT_EQ(ReadWithGdal("p.tif").cells[0][0], 16777217);
}

TEST_F(RasterFormats, WhatAFormatKeepsOnlyNearlyIsNamedWithHowNearly) {
    // A JPEG changes cells whatever it is given, at the quality of the compression environment.
    WriteWithGdal("bytes.tif", "GTiff", 16, 16, 1, GDT_Byte, {0, 1, 0, 16, 0, -1}, std::nullopt,
                  [](int, int column, int row) { return (column * 37 + row * 11) % 256; });
    EXPECT_THAT(Run("CopyRaster", {"bytes.tif", "b.jpg"}).Log(),
                testing::HasSubstr("b.jpg keeps its cells only nearly as they were: the format .jpg compresses them "
                                   "with loss, at the quality 75 of 100"));
    // The quality comes from the same setting by which the compression is chosen, and the message
    // must give the one in force: 75 before without a setting, 90 now.
    environment.Set("compression", "JPEG 90");
    EXPECT_THAT(Run("CopyRaster", {"bytes.tif", "c.jpg"}).Log(), testing::HasSubstr("at the quality 90 of 100"));
    EXPECT_THAT(Run("CopyRaster", {"bytes.tif", "c.png"}).Log(), testing::Not(testing::HasSubstr("nearly")));
    environment.Set("compression", "");

    // A system in US survey feet, which an ENVI header keeps in feet.
    WriteWithGdal("feet.tif", "GTiff", 4, 4, 1, GDT_Byte, {681480, 32.8, 0, 1913050, 0, -32.8}, std::nullopt,
                  [](int, int column, int row) { return column + row; });
    {
        GDALDatasetUniquePtr dataset(GDALDataset::Open("feet.tif", GDAL_OF_RASTER | GDAL_OF_UPDATE));
        OGRSpatialReference reference;
        // This system counts in US survey feet, a unit of 0.304800609601219 m, two parts in a
        // million longer than the international foot.
        ASSERT_EQ(reference.importFromEPSG(26771), OGRERR_NONE);
        dataset->SetSpatialRef(&reference);
    }
    // The message follows from the two feet: 500000 * 0.304800609601219 / 0.3048 = 500001.000002.
    // The northing near 1913050 feet is off by the same two millionths, some 3.8 feet or 1.2 m,
    // which is the distance that the message states.
    EXPECT_THAT(Run("CopyRaster", {"feet.tif", "feet.dat"}).Log(),
                testing::HasSubstr("feet.dat does not keep all that its input holds: the coordinate system: NAD27 / "
                                   "Illinois East kept as NAD27 / Illinois East, the nearest that the format holds "
                                   "(its unit US survey foot (0.304800609601219 m) becomes Foot (International) "
                                   "(0.3048 m), and its false_easting 500000 becomes 500001.000002, so that points "
                                   "move up to 1.2 m, 1.2 m at the corner of the extent). Write a .tif to keep "
                                   "them."));
}

TEST_F(RasterFormats, AnImgKeepsASystemThatNoAuthorityNames) {
    // UTM as a PROJ string gives a system named "unknown", which an .img keeps by its projection's name.
    WriteWithGdal("utm.tif", "GTiff", 5, 5, 1, GDT_Byte, {0, 2, 0, 10, 0, -2}, std::nullopt,
                  [](int, int column, int row) { return column + row; });
    // The string gives a zone, a datum and a unit but no name for the system. A format that keeps
    // systems by name has to make one up, which must not be taken for a change.
    constexpr const char* utm = "+proj=utm +zone=18 +datum=WGS84 +units=m +no_defs";
    DescribeWithGdal("utm.tif", utm);
    const ToolResult copied = Run("CopyRaster", {"utm.tif", "utm.img"});
    EXPECT_THAT(copied.Log(), testing::Not(testing::HasSubstr("coordinate system")));
    // The text of the system is repeated in the failure, since the name that the format chose is
    // what one would need to see.
    EXPECT_TRUE(SameSystem(ReadWithGdal("utm.img").wkt, utm)) << ReadWithGdal("utm.img").wkt;
    // A projection out of the copy shows that its system can be used and not just compared, which
    // needs the datum to be recognised.
    Run("ProjectRaster", {"utm.img", "geographic.tif", "EPSG:4326"});
}

TEST_F(RasterFormats, ADatumSpelledOtherwiseIsTheSameDatum) {
    // UTM 25S on a datum named "unknown" with GRS 1980 and a zero shift to WGS 84, which these formats write as
    // "D_unknown" on "GCS_GRS_1980_IUGG_1980", a GRID without the shift.
    constexpr const char* c_system =
        R"w(PROJCS["UTM Zone 25, Southern Hemisphere",GEOGCS["GRS 1980(IUGG, 1980)",DATUM["unknown",)w"
        R"w(SPHEROID["GRS80",6378137,298.257222101],TOWGS84[0,0,0,0,0,0,0]],PRIMEM["Greenwich",0],)w"
        R"w(UNIT["degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],)w"
        R"w(PARAMETER["central_meridian",-33],PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",500000],)w"
        R"w(PARAMETER["false_northing",10000000],UNIT["metre",1]])w";
    // The second system is given as an empty text, which the loop turns into the first one with
    // another shift. Both rasters are otherwise alike, so differing messages come from the shift.
    for (const auto& [source, system] : {std::pair("dem.tif", c_system), std::pair("moved.tif", "")}) {
        WriteWithGdal(source, "GTiff", 4, 4, 1, GDT_Int16, {288776.25, 90, 0, 9120760.75, 0, -90}, std::nullopt,
                      [](int, int column, int row) { return 10 * column + row; });
        GDALDatasetUniquePtr dataset(GDALDataset::Open(source, GDAL_OF_RASTER | GDAL_OF_UPDATE));
        ASSERT_NE(dataset, nullptr);
        OGRSpatialReference reference;
        // The same, but for a datum shifted 100 m from WGS 84.
        const String text = *system ? String(system) : ReplaceAll(c_system, "TOWGS84[0,", "TOWGS84[100,");
        ASSERT_EQ(reference.SetFromUserInput(text.c_str()), OGRERR_NONE);
        dataset->SetSpatialRef(&reference);
    }
    EXPECT_THAT(Run("CopyRaster", {"dem.tif", "i.img"}).Log(), testing::Not(testing::HasSubstr("WARNING")));
    // With the zero shift kept, a way from the nameless datum to WGS 84 exists. If the .img had
    // dropped it, this projection would have none.
    Run("ProjectRaster", {"i.img", "i_wgs.tif", "EPSG:4326"});
    // Without its zero shift no way to WGS 84 is known, so the formats that drop it say so; a GRID's prj.adf keeps
    // it, in GDAL's dialect.
    for (const char* output : {"b.bil", "e.dat"})
        EXPECT_THAT(Run("CopyRaster", {"dem.tif", output}).Log(),
                    testing::HasSubstr("its shift to WGS 84 (0, 0, 0, 0, 0, 0, 0) is left out"))
            << output;
    // Checks that the formats are told apart: the GRID stays silent where the .bil and the .dat
    // have to report the loss.
    EXPECT_THAT(Run("CopyRaster", {"dem.tif", "demgrid"}).Log(), testing::Not(testing::HasSubstr("coordinate system")));
    // A shift that the copy keeps as given is its datum.
    for (const char* output : {"moved.img", "movedgrid"}) {
        EXPECT_THAT(Run("CopyRaster", {"moved.tif", output}).Log(),
                    testing::Not(testing::HasSubstr("coordinate system")))
            << output;
        // The systems are compared through the tools' own reader, as it has to take the shift as
        // part of the datum in both the copy and the source.
        EXPECT_TRUE(RasterDataset::Open(output).GetSpatialReference().SameCoordinateSystem(
            RasterDataset::Open("moved.tif").GetSpatialReference()))
            << output;
    }
}

TEST_F(RasterFormats, AZeroShiftOfWgs84IsNoShiftLost) {
    // As another program's .vrt names its system: WGS 84 itself, with a shift of zeros to WGS 84.
    WriteWithGdal("z.tif", "GTiff", 5, 5, 1, GDT_Byte, {0, 2, 0, 10, 0, -2}, std::nullopt,
                  [](int, int column, int row) { return column + row; });
    CopyWithGdal("z.tif", "z.vrt", "VRT");
    // The .vrt is a text file whose system can be set without touching the .tif behind it, so the
    // explicit zero shift is written into it as another program would have left it.
    DescribeWithGdal("z.vrt", "+proj=utm +zone=18 +datum=WGS84 +ellps=WGS84 +towgs84=0,0,0");
    for (const char* output : {"z2.tif", "z.img", "b.bil", "e.dat"})
        EXPECT_THAT(Run("CopyRaster", {"z.vrt", output}).Log(), testing::Not(testing::HasSubstr("coordinate system")))
            << output;
}

TEST_F(RasterFormats, AZeroShiftOfADatumThatHasAWayToWgs84IsNoShiftLost) {
    // SIRGAS 2000 / UTM 25S, which EPSG leads to WGS 84, with a shift of zeros and one of 1, 2 and 3 m, in a .img.
    for (const auto& [path, shift] : {std::pair("zero.img", 0.0), std::pair("moved.img", 1.0)}) {
        // The two files are the same but for the shift, which is put into the datum by SetTOWGS84
        // after the system was made from its code. For the second file it is 1, 2 and 3 m.
        WriteWithGdal(path, "HFA", 4, 3, 1, GDT_Byte, {500000, 30, 0, 9000000, 0, -30}, std::nullopt,
                      [](int, int column, int row) { return column + row; });
        GDALDatasetUniquePtr dataset(GDALDataset::Open(path, GDAL_OF_RASTER | GDAL_OF_UPDATE));
        ASSERT_NE(dataset, nullptr);
        OGRSpatialReference reference;
        ASSERT_EQ(reference.importFromEPSG(31985), OGRERR_NONE);
        reference.SetTOWGS84(shift, 2 * shift, 3 * shift);
        dataset->SetSpatialRef(&reference);
    }
    EXPECT_THAT(Run("MosaicToNewRaster", {"zero.img", ".", "zero.tif", "#", "#", "#", "1"}).Log(),
                testing::Not(testing::HasSubstr("shift")));
    // A GeoPackage drops the shift of zeros as the .tif does. As EPSG already leads from this
    // datum to WGS 84, nothing is lost and nothing may be said.
    EXPECT_THAT(Run("CopyRaster", {"zero.img", "zero.gpkg/r"}).Log(), testing::Not(testing::HasSubstr("shift")));
    // A .tif names the system by its EPSG code alone: only a .img keeps the shift.
    const String moved = Run("MosaicToNewRaster", {"moved.img", ".", "moved.tif", "#", "#", "#", "1"}).Log();
    // The distance is the length of the shift: the square root of 1 + 4 + 9 is 3.74, given as 3.7
    // m. It is the same throughout the raster, hence the equal figure for the corner.
    EXPECT_THAT(moved, testing::HasSubstr(
                           "88030 : ./moved.tif does not keep all that its input holds: the coordinate "
                           "system: SIRGAS 2000 / UTM zone 25S kept as SIRGAS 2000 / UTM zone 25S, the nearest "
                           "that the format holds (its shift to WGS 84 (1, 2, 3, 0, 0, 0, 0) is left out, so that "
                           "points move up to 3.7 m, 3.7 m at the corner of the extent), which a .img keeps. "
                           "Write a .img to keep it."));
}

TEST_F(RasterFormats, ANetcdfFileThatCannotRecordASystemIsToldSoInOurWords) {
    {
        // Coordinates in degrees that name no system, as some models write them.
        GDALDatasetUniquePtr file(
            GetGDALDriverManager()->GetDriverByName("netCDF")->CreateMultiDimensional("sea.nc", nullptr, nullptr));
        // The netCDF driver is needed to make the file. Without this check a build of GDAL that
        // lacks it would fail on the null pointer in the next line.
        ASSERT_NE(file, nullptr);
        const std::shared_ptr<GDALGroup> root = file->GetRootGroup();
        const std::shared_ptr<GDALDimension> lat = root->CreateDimension("lat", "", "", 3),
                                             lon = root->CreateDimension("lon", "", "", 4);
        // Writes an array of one or two dimensions. The second entry of the counts is 1 for an
        // array of one, where it is not read, so both cases share one piece of code.
        const auto write = [&](const char* name, const std::vector<std::shared_ptr<GDALDimension>>& dimensions,
                               const std::vector<double>& values) {
            const std::shared_ptr<GDALMDArray> array =
                root->CreateMDArray(name, dimensions, GDALExtendedDataType::Create(GDT_Float64));
            const GUInt64 start[] = {0, 0};
            const size_t count[] = {dimensions[0]->GetSize(), dimensions.size() > 1 ? dimensions[1]->GetSize() : 1};
            ASSERT_TRUE(
                array->Write(start, count, nullptr, nullptr, GDALExtendedDataType::Create(GDT_Float64), values.data()));
        };
        // The coordinate variables bear the names of their dimensions, which is how readers of the
        // format find the place of the cells: latitudes from 10 to 30 and longitudes from 100 to
        // 130 in steps of 10.
        write("lat", {lat}, {10, 20, 30});
        write("lon", {lon}, {100, 110, 120, 130});
        write("tos", {lat, lon}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    }
    // The last argument gives the system that the input lacks, which makes the tool try to record
    // it in the file. That attempt fails, and the run still has to succeed with the system it was
    // given.
    const ToolResult projected =
        Run("ProjectRaster", {"sea.nc", "sea.tif", "EPSG:3857", "NEAREST", "100000", "#", "#", "EPSG:4326"});
    EXPECT_THAT(projected.Log(),
                testing::HasSubstr("Cannot record the coordinate system of sea.nc: the file already holds a variable "
                                   "or attribute of a name that the change would give another, as one written by "
                                   "another program may. Copy the raster into a .tif or .img with Copy Raster"));
    // The lower-case word would come from the format library's own error text, which the sentence
    // above is to replace.
    EXPECT_THAT(projected.Log(), testing::Not(testing::HasSubstr("netcdf")));
}

/// A netCDF-4 file, through the format library's arrays: `arrays` on the dimensions y and x, of the lengths given,
/// whose coordinates place cells of 10 m from (500000, 4000030) down; `bands` more before them, where not 0.
void WriteNetcdf4(const char* path, int64_t bands, int64_t rows, int64_t columns,
                  const std::function<void(GDALGroup&, const std::vector<std::shared_ptr<GDALDimension>>&)>& arrays) {
    // The file is finished when this pointer closes it at the end of the function. The groups and
    // arrays handed to the callback belong to it and must not be kept beyond the call.
    GDALDatasetUniquePtr file(
        GetGDALDriverManager()->GetDriverByName("netCDF")->CreateMultiDimensional(path, nullptr, nullptr));
    ASSERT_NE(file, nullptr);
    const std::shared_ptr<GDALGroup> root = file->GetRootGroup();
    std::vector<std::shared_ptr<GDALDimension>> dimensions;
    // The extra dimension goes first, because the last two dimensions of an array are taken as
    // rows and columns and those before them as bands.
    if (bands > 0)
        dimensions.push_back(root->CreateDimension("b", "", "", static_cast<GUInt64>(bands)));
    // The coordinates are those of the centres: 4000025 down in steps of 10, and 500005 up. The
    // outer edges lie half a cell further out, at 4000030 and 500000.
    for (const auto& [name, length, first, step] :
         {std::tuple{"y", rows, 4000025.0, -10.0}, std::tuple{"x", columns, 500005.0, 10.0}}) {
        dimensions.push_back(root->CreateDimension(name, "", "", static_cast<GUInt64>(length)));
        const std::shared_ptr<GDALMDArray> along =
            root->CreateMDArray(name, {dimensions.back()}, GDALExtendedDataType::Create(GDT_Float64));
        // One place for each index, first + step * i. With four columns they are 500005, 500015,
        // 500025 and 500035.
        std::vector<double> places(static_cast<size_t>(length));
        for (size_t i = 0; i < places.size(); ++i)
            places[i] = first + step * static_cast<double>(i);
        const GUInt64 start[] = {0};
        const size_t count[] = {places.size()};
        ASSERT_TRUE(
            along->Write(start, count, nullptr, nullptr, GDALExtendedDataType::Create(GDT_Float64), places.data()));
    }
    // The callback gets the dimensions in the order bands, y, x or just y, x, and creates its
    // arrays on them, so that they share the coordinates written above.
    arrays(*root, dimensions);
}

/// Writes `value` into every cell of `array`.
void FillArray(GDALMDArray& array, double value) {
    // Works for an array of any number of dimensions: the counts are the full lengths, their
    // product is the number of values, and the write starts at 0 in each. For 600 bands of 4 by 4
    // cells that makes 9600 values.
    std::vector<size_t> count;
    size_t cells = 1;
    for (const auto& dimension : array.GetDimensions()) {
        count.push_back(static_cast<size_t>(dimension->GetSize()));
        cells *= count.back();
    }
    const std::vector<double> values(cells, value);
    const std::vector<GUInt64> start(count.size(), 0);
    // The values are handed over as 64-bit reals, and the library converts them to the type of the
    // array, so one function fills whole numbers and reals alike.
    ASSERT_TRUE(array.Write(start.data(), count.data(), nullptr, nullptr, GDALExtendedDataType::Create(GDT_Float64),
                            values.data()));
}

TEST_F(RasterFormats, AZarrStoreIsReadByItsArraysAndNamesThem) {
    {
        GDALDatasetUniquePtr store(
            GetGDALDriverManager()->GetDriverByName("Zarr")->CreateMultiDimensional("store.zarr", nullptr, nullptr));
        ASSERT_NE(store, nullptr);
        const std::shared_ptr<GDALGroup> root = store->GetRootGroup();
        // The array and its two dimensions are made in one expression. The whole block then ends,
        // which closes the store, so its files are complete before the tools read them.
        FillArray(*root->CreateMDArray("cells",
                                       {root->CreateDimension("y", "", "", 3), root->CreateDimension("x", "", "", 4)},
                                       GDALExtendedDataType::Create(GDT_Int32)),
                  5);
    }
    // The store is a folder and can hold several arrays, so it is no raster by itself. The name
    // that the message offers is the one that the next call uses, quotes included.
    const ToolResult refused = Try("CopyRaster", {"store.zarr", "copy.tif"});
    EXPECT_EQ(refused.ErrorId(), 840);
    EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("It is a Zarr store, whose arrays are read each on its own, by "
                                                        "the name that the format library gives it: "
                                                        "ZARR:\"store.zarr\":/cells. Give one of them."));
    Run("CopyRaster", {"ZARR:\"store.zarr\":/cells", "copy.tif"});
    // Index 11 is the last of the 3 by 4 cells, so the array was read to its end.
    EXPECT_EQ(ReadWithGdal("copy.tif").cells.at(0).at(11), 5);
}

TEST_F(RasterFormats, ANetcdf4FileOfManyBandsTakesItsStatistics) {
    // With 600 bands the file is far from the usual handful, while its 4 by 4 cells keep it small.
    // What is tested is the place where one record per band is put.
    WriteNetcdf4("bands.nc", 600, 4, 4, [](GDALGroup& root, const auto& dimensions) {
        FillArray(*root.CreateMDArray("v", dimensions, GDALExtendedDataType::Create(GDT_Int16)), 7);
    });
    Run("CalculateStatistics", {"bands.nc"});
    // The four numbers are minimum, maximum, mean and standard deviation. For cells that are all 7
    // they are 7, 7, 7 and 0.
    EXPECT_EQ(ReadWithGdal("bands.nc").statistics, (std::array<double, 4>{7, 7, 7, 0}));
}

TEST_F(RasterFormats, ACopyOfANetcdfVariableKeepsWhatItsTimeAxisMeansAndLeavesWhatTellsOfTheFile) {
    // Two months of a calendar without leap days, in a file with a history, a title and its conventions.
    WriteNetcdf4("months.nc", 0, 3, 4, [](GDALGroup& root, const auto& dimensions) {
        // Creates a text attribute on a group or an array, which share the method but no common
        // type that would do here, hence the generic parameter.
        const auto text = [](auto& owner, const char* name, const char* value) {
            ASSERT_TRUE(owner.CreateAttribute(name, {}, GDALExtendedDataType::CreateString())->Write(value));
        };
        const std::shared_ptr<GDALDimension> time = root.CreateDimension("time", "", "", 2);
        const std::shared_ptr<GDALMDArray> days =
            root.CreateMDArray("time", {time}, GDALExtendedDataType::Create(GDT_Float64));
        // The numbers mean something only together with the calendar: counted from 1 January 2000,
        // day 59 is 1 March without leap days, but 29 February in the usual calendar, as 2000 is a
        // leap year.
        const double values[] = {31, 59};
        const GUInt64 start[] = {0};
        const size_t count[] = {2};
        ASSERT_TRUE(days->Write(start, count, nullptr, nullptr, GDALExtendedDataType::Create(GDT_Float64), values));
        text(*days, "units", "days since 2000-01-01");
        text(*days, "calendar", "noleap");
        text(root, "history", "made by hand");
        text(root, "title", "Two months");
        text(root, "Conventions", "CF-1.8");
        const std::shared_ptr<GDALMDArray> cells =
            root.CreateMDArray("v", {time, dimensions[0], dimensions[1]}, GDALExtendedDataType::Create(GDT_Int16));
        FillArray(*cells, 7);
        text(*cells, "long_name", "sevens");
    });
    const ToolResult copied = Run("CopyRaster", {"months.nc", "months.tif"});
    // This is the message that lists what a copy does not keep. The history and the conventions
    // are left out on purpose and must not be reported by it.
    EXPECT_FALSE(copied.Warned(88030)) << copied.Log();
    std::map<String, String> items;
    {
        GDALDatasetUniquePtr copy(GDALDataset::Open("months.tif", GDAL_OF_RASTER));
        // The list may be null and ends with a null pointer, and both are covered by the
        // condition. Each entry has the form key=value and is split at the first equals sign, so a
        // value may contain another.
        for (char** item = copy->GetMetadata(); item && *item; ++item) {
            const String text = *item;
            items.emplace(text.substr(0, text.find('=')), text.substr(text.find('=') + 1));
        }
    }
    EXPECT_EQ(items["time#units"], "days since 2000-01-01");
    EXPECT_EQ(items["time#calendar"], "noleap");
    EXPECT_EQ(items["NC_GLOBAL#title"], "Two months");
    // These tell how the file came about or how it is laid out, or belong to another axis, and
    // would be untrue of a .tif. The last key is looked for under the name of the dimension x.
    for (const char* own : {"NC_GLOBAL#history", "NC_GLOBAL#Conventions", "NETCDF_DIM_EXTRA", "x#long_name"})
        EXPECT_FALSE(items.contains(own)) << own;
    // They are compared, and what tells of the file is not.
    EXPECT_EQ(Run("RasterCompare", {"months.nc", "months.tif"}).Output("compare_status"), "true");
    {
        GDALDatasetUniquePtr copy(GDALDataset::Open("months.tif", GDAL_OF_RASTER | GDAL_OF_UPDATE));
        // Changes one item of the copy alone, so the comparison that was true before has a single
        // reason to fail.
        ASSERT_EQ(copy->SetMetadataItem("time#calendar", "standard"), CE_None);
    }
    const ToolResult changed = Run("RasterCompare", {"months.nc", "months.tif"});
    EXPECT_EQ(changed.Output("compare_status"), "false");
    // The difference has to be named by its key. A mere answer of false could come from some other
    // difference as well.
    EXPECT_THAT(changed.Log(), testing::HasSubstr("time#calendar"));
}

TEST_F(RasterFormats, ANetcdfVariableOfNoNumbersIsRefusedByItsType) {
    WriteNetcdf4("odd.nc", 0, 3, 4, [](GDALGroup& root, const auto& dimensions) {
        // This is the one variable of numbers in the file, which the messages about the other two
        // have to offer instead. Its cells are filled, as it is copied at the end.
        FillArray(*root.CreateMDArray("t2m", dimensions, GDALExtendedDataType::Create(GDT_Float32)), 280);
        root.CreateMDArray("label", dimensions, GDALExtendedDataType::CreateString());
        // A compound of a 32-bit real at byte 0 and a 16-bit number at byte 4. They take 6 bytes
        // of the 8 that the type is declared with, and the rest is padding.
        std::vector<std::unique_ptr<GDALEDTComponent>> members;
        members.push_back(std::make_unique<GDALEDTComponent>("temp", 0, GDALExtendedDataType::Create(GDT_Float32)));
        members.push_back(std::make_unique<GDALEDTComponent>("qual", 4, GDALExtendedDataType::Create(GDT_Int16)));
        root.CreateMDArray("obs", dimensions, GDALExtendedDataType::Create("obs_t", 8, std::move(members)));
    });
    const String numbers = "Give one of the file's subdatasets of numbers instead, such as NETCDF:";
    // Each variable comes with the words that describe its type, text in one case and the list of
    // the members in the other.
    for (const auto& [variable, said] :
         {std::pair{"label", "holds text, not cells: it is [3x4] label (string)"},
          std::pair{"obs", "holds values of a netCDF compound of temp, qual, not cells: it is [3x4] obs (compound of "
                           "temp, qual)"}}) {
        SCOPED_TRACE(variable);
        const ToolResult refused = Try("CopyRaster", {Format("NETCDF:\"odd.nc\":{}", variable), "copy.tif"});
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr(said));
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr(numbers));
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("odd.nc\":t2m, [3x4] t2m (32-bit floating-point)."));
        // The file is whole and readable, so the word would put the blame in the wrong place.
        EXPECT_THAT(refused.ErrorText(), testing::Not(testing::HasSubstr("damaged")));
    }
    Run("CopyRaster", {"NETCDF:\"odd.nc\":t2m", "t2m.tif"});
}

TEST_F(RasterFormats, SubdatasetsOnOneGridOfWhichOnlyOneHasASystemAreNamedSo) {
    WriteNetcdf4("two.nc", 0, 3, 4, [](GDALGroup& root, const auto& dimensions) {
        OGRSpatialReference utm;
        utm.importFromEPSG(32618);
        for (const char* name : {"a", "b"}) {
            const std::shared_ptr<GDALMDArray> array =
                root.CreateMDArray(name, dimensions, GDALExtendedDataType::Create(GDT_Float64));
            FillArray(*array, 1);
            // The names are compared as text, since two pointers to equal literals need not be the
            // same. The first array gets a system and the second none, while both lie on the same
            // dimensions.
            if (name == StringView("a"))
                array->SetSpatialRef(&utm);
        }
    });
    // The whole text is compared, because it consists of parts that are put together from the
    // file: the numbers and names of both subdatasets and the system of the first.
    EXPECT_EQ(Try("ExtractSubdataset", {"two.nc", "whole.tif"}).ErrorText(),
              "The subdataset 1 (b) lies on the cells of 0 (a), the first, but has no coordinate system, where it has "
              "WGS 84 / UTM zone 18N, so it makes no one raster with it. Extract it into a raster of its own, give it "
              "the coordinate system of the first (Define Projection), and join them with Composite Bands.");
}

TEST_F(RasterFormats, AFileOfSubdatasetsIsNamedAsOneWithHowToGiveOne) {
    {
        GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("netCDF");
        ASSERT_NE(driver, nullptr);
        GDALDatasetUniquePtr file(driver->CreateMultiDimensional("two.nc", nullptr, nullptr));
        ASSERT_NE(file, nullptr);
        const std::shared_ptr<GDALGroup> root = file->GetRootGroup();
        // Both variables share these dimensions and thus one grid. They have no coordinates, so
        // the raster is placed by its cells alone.
        const std::vector<std::shared_ptr<GDALDimension>> dimensions = {root->CreateDimension("y", "", "", 3),
                                                                        root->CreateDimension("x", "", "", 4)};
        // The two fill values, 5 and -2, tell the variables apart wherever cells are read back
        // below.
        for (const auto& [name, value] : {std::pair{"heat", 5.0F}, std::pair{"cold", -2.0F}}) {
            const std::shared_ptr<GDALMDArray> array =
                root->CreateMDArray(name, dimensions, GDALExtendedDataType::Create(GDT_Float32));
            const std::vector<float> cells(12, value);
            const GUInt64 start[] = {0, 0};
            const size_t count[] = {3, 4};
            ASSERT_TRUE(
                array->Write(start, count, nullptr, nullptr, GDALExtendedDataType::Create(GDT_Float32), cells.data()));
        }
    }
    // Named as the user gave it.
    const String file = "two.nc";
    // Several of the tools need a second raster to work on. It has the size and type of the
    // variables, so that the subdatasets are the one reason for a refusal.
    WriteWithGdal("target.tif", "GTiff", 4, 3, 1, GDT_Float32, {0, 1, 0, 3, 0, -1}, std::nullopt,
                  [](int, int, int) { return 1; });
    const std::vector<std::pair<const char*, StringArray>> calls = {
        {"CopyRaster", {"two.nc", "two.tif"}},
        {"CalculateStatistics", {"two.nc"}},
        {"BuildPyramids", {"two.nc"}},
        {"BatchBuildPyramidsAndCalculateStatistics", {"two.nc"}},
        {"Mosaic", {"two.nc", "target.tif"}},
        {"MosaicToNewRaster", {"two.nc", ".", "mosaic.tif", "#", "32_BIT_FLOAT", "#", "1"}},
        {"RasterCompare", {"target.tif", "two.nc"}},
        {"GenerateExcludeArea", {"two.nc", "exclude.tif", "8_BIT", "COLOR_MASK"}}};
    // Tools that copy, compute, mosaic, compare and mask get the same file. The check has to sit
    // where they all open their input, as each must give the same account of it.
    for (const auto& [tool, arguments] : calls) {
        SCOPED_TRACE(tool);
        const ToolResult refused = Try(tool, arguments);
        EXPECT_FALSE(refused.ok);
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("is a file of 2 subdatasets, not one raster"));
        // The example has to be a name that can be given to a tool as it stands. It repeats the
        // path as the user wrote it and not an absolute one.
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr(Format("such as NETCDF:\"{}\":heat", file)));
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("1: [3x4] cold (32-bit floating-point)"));
        EXPECT_THAT(refused.ErrorText(), testing::Not(testing::HasSubstr("unexpectedly")));
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr(file + " is a file"));
    }
    EXPECT_FALSE(fs::exists("two.tif"));
    EXPECT_FALSE(fs::exists("mosaic.tif"));
    // Subdatasets are numbered from 0 in the order of the file, so 1 is cold, whose cells are -2.
    Run("ExtractSubdataset", {"two.nc", "cold.tif", "1"});
    EXPECT_EQ(ReadWithGdal("cold.tif").cells[0], std::vector<double>(12, -2));
    // The cells of the subdatasets chosen are checked against the output's format before the run.
    const ToolResult unheld = Try("ExtractSubdataset", {"two.nc", "cold.png", "1"});
    EXPECT_THAT(unheld["out_raster"].message ? unheld["out_raster"].message->text : "",
                testing::HasSubstr("cold.png cannot hold cells of the type 32_BIT_FLOAT"))
        << unheld.Log();
    // One of them named as the format library names it is a raster, its file given as a path of the run's own.
    Run("CopyRaster", {"NETCDF:\"two.nc\":heat", "heat.tif"});
    // The variable heat is filled with 5, so its cells can be told from those of cold.
    EXPECT_EQ(ReadWithGdal("heat.tif").cells[0], std::vector<double>(12, 5));
    // So it is to a raster function, whose relative paths start in its folder, within the quotes too.
    Run("GenerateRaster", {R"({"function": "Arithmetic", "arguments": {"Raster": "NETCDF:\"two.nc\":heat", )"
                           R"("Raster2": 2, "Operation": "MULTIPLY"}})",
                           "twice.tif"});
    // Each cell is 5 * 2 = 10. The result shows that the function took the name with its inner
    // quotes as one raster and found the file from its own folder.
    EXPECT_EQ(ReadWithGdal("twice.tif").cells[0], std::vector<double>(12, 10));
    // It is read, not changed.
    EXPECT_THAT(Try("CalculateStatistics", {Format("NETCDF:\"{}\":cold", file)}).ErrorText(),
                testing::HasSubstr(":cold is one raster of a file of several, which is read as a raster but not "
                                   "changed as one. Extract it first"));
}

/// A netCDF file of variables of 32-bit reals, each filled with its value and on a grid of its size, and of text, as
/// other programs write them beside their cells (the names of instruments, codes of quality).
void WriteNetcdfWithGdal(const String& path, const std::vector<std::tuple<const char*, float, size_t>>& reals,
                         const std::vector<const char*>& texts = {}) {
    // Made through the multidimensional interface, as the usual way of writing a raster offers no
    // variables of text and none on grids of different widths in one file.
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("netCDF");
    ASSERT_NE(driver, nullptr);
    // The classic format keeps text as characters.
    const char* classic[] = {"FORMAT=NC", nullptr};
    GDALDatasetUniquePtr file(driver->CreateMultiDimensional(path.c_str(), nullptr, const_cast<char**>(classic)));
    ASSERT_NE(file, nullptr);
    const std::shared_ptr<GDALGroup> root = file->GetRootGroup();
    const std::shared_ptr<GDALDimension> rows = root->CreateDimension("y", "", "", 3);
    // Keeps one dimension for each width, named x4 or x5 for example. Variables of equal width
    // thus share a dimension and lie on one grid, while different widths give grids that cannot be
    // joined.
    std::map<size_t, std::shared_ptr<GDALDimension>> columns;
    for (const auto& [name, value, width] : reals) {
        if (!columns.contains(width))
            columns[width] = root->CreateDimension(Format("x{}", width), "", "", width);
        const std::shared_ptr<GDALMDArray> array =
            root->CreateMDArray(name, {rows, columns[width]}, GDALExtendedDataType::Create(GDT_Float32));
        // Three rows of the given width: a width of 4 makes 12 cells and one of 5 makes 15.
        const std::vector<float> cells(3 * width, value);
        const GUInt64 start[] = {0, 0};
        const size_t count[] = {3, width};
        ASSERT_TRUE(
            array->Write(start, count, nullptr, nullptr, GDALExtendedDataType::Create(GDT_Float32), cells.data()));
    }
    for (const char* name : texts) {
        const std::shared_ptr<GDALMDArray> array =
            root->CreateMDArray(name, {rows}, GDALExtendedDataType::CreateString(8));
        // One word for each of the three rows, shorter than the eight characters that the variable
        // reserves, so that text of a fixed width is padded as it would be in such files.
        const char* words[] = {"PRES", "TEMP", "PSAL"};
        const GUInt64 start[] = {0};
        const size_t count[] = {3};
        ASSERT_TRUE(array->Write(start, count, nullptr, nullptr, GDALExtendedDataType::CreateString(), words));
    }
}

TEST_F(RasterFormats, AFileOfSubdatasetsIsWrittenWholeAndItsTextIsNoRaster) {
    WriteNetcdfWithGdal("profile.nc", {{"heat", 5, 4}, {"cold", -2, 4}}, {"label"});
    // Without a choice the whole file is written: its subdatasets of cells as bands, its text named as left out.
    const ToolResult whole = Run("ExtractSubdataset", {"profile.nc", "whole.tif"});
    EXPECT_THAT(whole.Log(), testing::HasSubstr("whole.tif is written from 2 subdatasets that hold cells of "));
    EXPECT_THAT(whole.Log(), testing::HasSubstr("Left out are 1 subdataset that holds text, which gives no band: "
                                                "2 (label)."));
    // The order of the bands is that of the subdatasets, heat with its 5 first and cold with its
    // -2 second.
    EXPECT_EQ(ReadWithGdal("whole.tif").cells,
              (std::vector<std::vector<double>>{std::vector<double>(12, 5), std::vector<double>(12, -2)}));
    // Text is refused up front as what it is, named with a subdataset to give instead, by every tool that reads it.
    const String label = Format("NETCDF:\"{}\":label", fs::absolute("profile.nc").string());
    // The last call names the text by its number in the file, the others by the library's name for
    // it. Both ways must lead to the same refusal.
    const std::vector<std::pair<const char*, StringArray>> calls = {
        {"CopyRaster", {label, "label.tif"}},
        {"CalculateStatistics", {label}},
        {"GetCellValue", {label, "1 1"}},
        {"Resample", {label, "label2.tif", "2"}},
        {"ExtractSubdataset", {"profile.nc", "label3.tif", "2"}}};
    for (const auto& [tool, arguments] : calls) {
        SCOPED_TRACE(tool);
        const ToolResult refused = Try(tool, arguments);
        EXPECT_FALSE(refused.ok);
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("holds text, not cells"));
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("heat (32-bit floating-point)"));
        EXPECT_THAT(refused.ErrorText(),
                    testing::Not(testing::AnyOf(testing::HasSubstr("NetCDF:"), testing::HasSubstr("cut short"))));
    }
    // None of the three calls that name an output may have left one.
    EXPECT_FALSE(fs::exists("label.tif") || fs::exists("label2.tif") || fs::exists("label3.tif"));

    // Subdatasets on grids of their own make no one raster, chosen or whole: those that differ are named.
    WriteNetcdfWithGdal("mixed.nc", {{"heat", 5, 4}, {"wide", 1, 5}});
    // The same refusal is asked for once with no choice and once with both subdatasets chosen,
    // since the two take different paths through the tool.
    for (const StringArray& arguments :
         {StringArray{"mixed.nc", "mixed.tif"}, StringArray{"mixed.nc", "mixed.tif", "0;1"}}) {
        const ToolResult refused = Try("ExtractSubdataset", arguments);
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("The subdataset 1 (wide) does not lie on the cells of 0 "
                                                            "(heat), the first"));
    }
    EXPECT_FALSE(fs::exists("mixed.tif"));
    Run("ExtractSubdataset", {"mixed.nc", "wide.tif", "1"});
    // One subdataset alone is always on one grid and can be taken out: 3 rows of 5 cells, all 1.
    EXPECT_EQ(ReadWithGdal("wide.tif").cells[0], std::vector<double>(15, 1));
}

/// Keeps the first part of a file, as a copy or a download that stopped would.
void CutShort(const String& path, double part) {
    // The product is cut down to a whole number of bytes: 606 bytes at 0.9 give 545.4 and thus
    // 545. The file keeps its beginning and so its signature, and just its end is missing.
    const auto size = static_cast<uintmax_t>(static_cast<double>(fs::file_size(path)) * part);
    fs::resize_file(path, size);
}

TEST_F(RasterFormats, ARasterKeptInStripsIsCopiedCellForCellWhateverItsBlocks) {
    // One row in each strip, wider than a block and not a whole number of blocks either way: its rows are read
    // across their whole width, and every cell of each band lands in the tiles of the copy.
    const auto cells = [](int band, int column, int row) { return (band + 1) * 1000 + (column * 7 + row * 13) % 997; };
    WriteWithGdal("strips.tif", "GTiff", 700, 300, 3, GDT_Int16, {0, 1, 0, 300, 0, -1}, -1.0, cells, 32633,
                  {"BLOCKYSIZE=1", "COMPRESS=LZW"});
    // Makes sure that the option had its effect and the file really has blocks of 700 by 1. With
    // other blocks the test would pass without reading a strip.
    ASSERT_EQ(ReadWithGdal("strips.tif").block, (std::array<int, 2>{700, 1}));
    for (const String copy : {"copy.tif", "copy.img"}) {
        Run("CopyRaster", {"strips.tif", copy});
        const PeerRaster copied = ReadWithGdal(copy);
        // The number of bands is checked before the loops index into them.
        ASSERT_EQ(copied.bands, 3) << copy;
        for (int band = 0; band < 3; ++band)
            for (int row = 0; row < 300; row += 37)
                for (int column = 0; column < 700; column += 29)
                    ASSERT_EQ(copied.cells[band][static_cast<size_t>(row * 700 + column)], cells(band, column, row))
                        << copy << " band " << band << " at " << column << ", " << row;
    }
}

TEST_F(RasterFormats, AFileCutShortIsNamedAsSuchAndADamagedOneAsDamaged) {
    const auto cells = [](int, int column, int row) { return (column * 7 + row * 13) % 251; };
    // Cells in tiles, in strips without compression, in a file whose header lies at its end, in bare lines, in text
    // and in a JPEG.
    WriteWithGdal("tiles.tif", "GTiff", 300, 300, 1, GDT_Byte, {0, 1, 0, 300, 0, -1}, std::nullopt, cells, 32633,
                  {"TILED=YES", "COMPRESS=LZW", "BLOCKXSIZE=64", "BLOCKYSIZE=64"});
    WriteWithGdal("strips.tif", "GTiff", 300, 300, 1, GDT_Byte, {0, 1, 0, 300, 0, -1}, std::nullopt, cells);
    WriteWithGdal("image.img", "HFA", 300, 300, 1, GDT_Byte, {0, 1, 0, 300, 0, -1}, std::nullopt, cells);
    WriteWithGdal("lines.bil", "EHdr", 300, 300, 1, GDT_Byte, {0, 1, 0, 300, 0, -1}, std::nullopt, cells);
    WriteWithGdal("whole.tif", "GTiff", 300, 300, 1, GDT_Byte, {0, 1, 0, 300, 0, -1}, std::nullopt, cells);
    CopyWithGdal("whole.tif", "text.asc", "AAIGrid");
    CopyWithGdal("whole.tif", "photo.jpg", "JPEG");
    WriteNetcdfWithGdal("grid.nc", {{"heat", 5, 300}});
    // Files that say how long they are: by an HDF5 superblock, boxes, chunks and blocks up to a trailer.
    CopyWithGdal("whole.tif", "grid4.nc", "netCDF", {"FORMAT=NC4"});
    CopyWithGdal("whole.tif", "coded.jp2", "JP2OpenJPEG");
    CopyWithGdal("whole.tif", "chunks.png", "PNG");
    CopyWithGdal("whole.tif", "blocks.gif", "GIF");
    // The list mixes formats that state their length with others, like the lines of a .bil or the
    // text of an ASCII grid, where the missing part has to be worked out from the size of the
    // raster.
    const std::vector<const char*> files = {"tiles.tif", "strips.tif", "image.img", "lines.bil",
                                            "text.asc",  "photo.jpg",  "grid.nc",   "grid4.nc",
                                            "coded.jp2", "chunks.png", "blocks.gif"};
    std::map<String, uintmax_t> sizes;
    for (const char* file : files) {
        // The size is noted before the cut, as it is the byte that the message must say the file
        // reaches.
        sizes[file] = fs::file_size(file);
        CutShort(file, 0.6);
    }
    // Where the file's structure tells its length, that is the length told.
    for (const char* file : {"grid4.nc", "coded.jp2", "tiles.tif"})
        EXPECT_THAT(Try("CopyRaster", {file, "copy.tif"}).ErrorText(),
                    testing::HasSubstr(Format("the file ends early, after {} bytes, where what it says of itself "
                                              "reaches byte {}, so it has been cut short",
                                              fs::file_size(file), sizes[file])))
            << file;
    // A .jp2, which takes changes only beside it, in its .aux.xml, is refused by an edit in place as the others are.
    EXPECT_THAT(Try("SetRasterProperties", {"coded.jp2", "ELEVATION"}).ErrorText(),
                testing::ContainsRegex("^Cannot change the raster .*coded.jp2: the file ends early"));
    // The refused edit would have gone into this sidecar and not into the .jp2, so the cut file
    // itself could not have stopped it.
    EXPECT_FALSE(fs::exists("coded.jp2.aux.xml"));
    // Every file is used for two calls: a copy, which reads cells while it writes, and statistics,
    // which read them alone.
    for (const char* file : files) {
        for (const StringArray& call :
             {StringArray{"CopyRaster", file, "copy.tif"}, StringArray{"CalculateStatistics", file}}) {
            SCOPED_TRACE(call[0] + " " + file);
            const ToolResult refused = Try(call[0], StringArray(call.begin() + 1, call.end()));
            EXPECT_FALSE(refused.ok);
            // The name has to be followed by a colon and preceded by a space, which rules out a
            // longer path or a working name around it.
            EXPECT_THAT(refused.ErrorText(), testing::HasSubstr(Format(" {}: ", file)));
            EXPECT_THAT(refused.ErrorText(), testing::ContainsRegex("ends early, after [0-9]+ bytes, .*so it has been "
                                                                    "cut short.*Give a whole copy of it."));
            // The format library's words stay its own.
            EXPECT_THAT(refused.ErrorText(),
                        testing::Not(testing::ContainsRegex("TIFF|VSIF|HFA|JPEG|line [0-9]|libpng|DGif|segment")));
            EXPECT_FALSE(fs::exists("copy.tif"));
        }
    }
    // Cells that are there but cannot be decoded are damaged, not cut short.
    WriteWithGdal("damaged.tif", "GTiff", 300, 300, 1, GDT_Byte, {0, 1, 0, 300, 0, -1}, std::nullopt, cells, 32633,
                  {"COMPRESS=DEFLATE"});
    {
        std::fstream file("damaged.tif", std::ios::in | std::ios::out | std::ios::binary);
        // Goes to the middle of the file, where the compressed cells lie, and overwrites 512 bytes
        // there. The length stays the same, so the file's structure is whole and the decoder is
        // what fails.
        file.seekp(static_cast<std::streamoff>(fs::file_size("damaged.tif") / 2));
        const String noise(512, '\xA5');
        file.write(noise.data(), static_cast<std::streamsize>(noise.size()));
    }
    const ToolResult damaged = Try("CopyRaster", {"damaged.tif", "copy.tif"});
    EXPECT_THAT(damaged.ErrorText(), testing::HasSubstr("damaged.tif: its cells are damaged"));
    EXPECT_THAT(damaged.ErrorText(),
                testing::Not(testing::AnyOf(testing::HasSubstr("cut short"), testing::HasSubstr("Deflate"))));
    // A .jp2 whose box claims a length beyond every address is damaged, and its boxes are read no further.
    {
        std::ofstream file("boxes.jp2", std::ios::binary);
        // Writes the lowest bytes of a number with the highest first, as the boxes of the format
        // want: the number 20 in 4 bytes becomes 0, 0, 0, 20.
        const auto bigEndian = [&](uint64_t value, int bytes) {
            for (int i = bytes - 1; i >= 0; --i)
                file.put(static_cast<char>((value >> (8 * i)) & 0xFF));
        };
        file.write("\0\0\0\x0CjP  \r\n\x87\n", 12);
        // The second box starts at byte 12, after the signature. It is 20 bytes long, 4 of them
        // its length and 16 its name and content, so the next box starts at 32.
        bigEndian(20, 4);
        file.write("ftypjp2 \0\0\0\0jp2 ", 16);
        // At byte 32, a box of a length of 64 bits that would bring the next one round to byte 0.
        bigEndian(1, 4);
        file.write("jp2h", 4);
        // The length is 2^64 - 32. Added to the start at 32 it gives 2^64, which wraps round to 0
        // in 64 bits, so a reader that follows it without a check starts again at the first box
        // and does not end.
        bigEndian(~uint64_t{0} - 31, 8);
        file.write(String(64, '\0').data(), 64);
    }
    EXPECT_THAT(Try("CopyRaster", {"boxes.jp2", "copy.tif"}).ErrorText(), testing::HasSubstr("boxes.jp2"));
    // So is a BigTIFF whose directory counts more entries than any file could hold.
    {
        std::ofstream file("entries.tif", std::ios::binary);
        // The header of a BigTIFF: the byte order, the number 43, offsets of 8 bytes, and the
        // first directory at byte 16, directly after it.
        file.write("II\x2B\0\x08\0\0\0\x10\0\0\0\0\0\0\0", 16);
        // The count of entries has its highest byte set and is thus 2^63. Multiplied by the size
        // of an entry it no longer fits 64 bits, so the check must not go by the product alone.
        file.write("\0\0\0\0\0\0\0\x80", 8);
        file.write(String(64, '\0').data(), 64);
    }
    EXPECT_THAT(Try("CopyRaster", {"entries.tif", "copy.tif"}).ErrorText(), testing::HasSubstr("entries.tif"));
    // A file that holds its cells elsewhere, of which that file is gone, names it.
    CopyWithGdal("whole.tif", "source.tif", "GTiff");
    // The .vrt refers to source.tif and holds no cells. It stays whole when that file is removed,
    // so the message has to be about the other file.
    CopyWithGdal("source.tif", "view.vrt", "VRT");
    fs::remove("source.tif");
    EXPECT_THAT(Try("CopyRaster", {"view.vrt", "copy.tif"}).ErrorText(),
                testing::HasSubstr(Format("it keeps its cells in {}, which is not there. Give the raster with every "
                                          "file that it keeps beside it.",
                                          fs::absolute("source.tif").string())));
}

/// Moves the blocks of an .img that GDAL wrote to the end of the file, after its entries, as other programs lay them
/// out, so that a file cut within them still opens.
void PutImgBlocksLast(const String& path) {
    // The file is read whole into memory, changed there, and written back over itself at the end.
    // The new content is longer, so nothing of the old remains after it.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    String bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Reads a 32-bit number at any offset. The copy avoids a read from an address that is not
    // aligned, and the bytes are taken in the machine's own order, which has to be least
    // significant first as in the file.
    const auto number = [&](size_t at) {
        uint32_t value = 0;
        std::memcpy(&value, bytes.data() + at, 4);
        return value;
    };
    // The band's state: its type lies 88 bytes into its entry, its data 16 bytes in; its blocks follow 22 bytes
    // into the data, 14 bytes each: a file code, an offset, a size.
    const size_t type = bytes.find(String("Edms_State\0", 11), bytes.find("RasterDMS"));
    // The numbers below are offsets from this position, so a layout in which the text is not found
    // has to stop the helper before it reads at a wrong place.
    ASSERT_NE(type, String::npos);
    // From the type one goes back 88 bytes to the start of the entry and 16 on to the pointer to
    // its data. The number of blocks then stands 14 bytes into that data.
    const size_t data = number(type - 88 + 16), count = number(data + 14);
    ASSERT_GT(count, 4U);
    for (size_t block = 0; block < count; ++block) {
        const size_t info = data + 22 + 14 * block;
        // The end of the bytes so far is where the next copy of a block will begin. It is taken
        // before the block is appended, since the size changes with it.
        const uint32_t at = static_cast<uint32_t>(bytes.size());
        bytes += bytes.substr(number(info + 2), number(info + 6));
        // Points the entry at the copy. The block's old bytes stay where they were and are no
        // longer referred to, so the file grows while its cells read the same.
        std::memcpy(bytes.data() + info + 2, &at, 4);
    }
    file.seekp(0);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(RasterFormats, AVrtThatComputesItsCellsWithCodeIsNamedAsSuchAndTheCodeIsNeverRun) {
    WriteWithGdal(
        "heights.tif", "GTiff", 10, 10, 1, GDT_Int16, {9, 0.1, 0, 46, 0, -0.1}, std::nullopt,
        [](int, int column, int) { return column; }, 4326);
    ReplaceFile("doubled.vrt", R"(<VRTDataset rasterXSize="10" rasterYSize="10">
  <GeoTransform>9, 0.1, 0, 46, 0, -0.1</GeoTransform>
  <VRTRasterBand dataType="Float32" band="1" subClass="VRTDerivedRasterBand">
    <PixelFunctionType>doubled</PixelFunctionType>
    <PixelFunctionLanguage>Python</PixelFunctionLanguage>
    <PixelFunctionCode><![CDATA[
def doubled(in_ar, out_ar, *args, **kwargs):
    open("ran", "w").write("ran")
    out_ar[:] = in_ar[0] * 2
]]></PixelFunctionCode>
    <SimpleSource><SourceFilename relativeToVRT="1">heights.tif</SourceFilename><SourceBand>1</SourceBand></SimpleSource>
  </VRTRasterBand>
</VRTDataset>
)");
    // Also where the environment of the run tells the library to trust such code.
    const auto run = [&](const StringArray& call, const char* trusted) {
        // The variable is set for this call and removed after it, so the setting of one turn does
        // not reach the next. A null pointer leaves it unset, which is the ordinary case.
        if (trusted)
            ::setenv("GDAL_VRT_ENABLE_PYTHON", trusted, 1);
        // The first word is the tool's name. The result is kept until the variable has been
        // removed and then returned.
        ToolResult result = Try(call[0], StringArray(call.begin() + 1, call.end()));
        ::unsetenv("GDAL_VRT_ENABLE_PYTHON");
        return result;
    };
    // The null pointer needs its cast so that the list has one element type. The three settings
    // are none, one that permits all code and one that permits chosen modules.
    for (const char* trusted : {static_cast<const char*>(nullptr), "YES", "TRUSTED_MODULES"})
        for (const StringArray& call : {StringArray{"CopyRaster", "doubled.vrt", "doubled.tif"},
                                        StringArray{"CalculateStatistics", "doubled.vrt"}}) {
            SCOPED_TRACE(call[0] + (trusted ? String(" with GDAL_VRT_ENABLE_PYTHON=") + trusted : String()));
            // The refusal must be the same whatever the setting, as it is the content of the file
            // that decides.
            const ToolResult refused = run(call, trusted);
            EXPECT_EQ(refused.ErrorText(),
                      "Cannot read doubled.vrt: it computes its cells with Python code that it "
                      "holds, which is never run here. Give a raster of the cells themselves, such "
                      "as a .tif that the program that made it writes.");
            EXPECT_THAT(refused.Log(), testing::Not(testing::HasSubstr("GDAL_VRT"))) << "no option of the library";
        }
    // The code in the file would create this file when run. Its absence is the proof that it was
    // not run in any of the calls, whatever their messages said.
    EXPECT_FALSE(fs::exists("ran"));
}

TEST_F(RasterFormats, AVrtReadsNoMemoryByItsAddressAndRawBytesOnlyInItsOwnFolder) {
    fs::create_directories("vrts/deeper");
    // The raw bytes are 50, as many as the 10 by 5 cells of the .vrt. The file outside is filled
    // with 7 and the one inside with 5, so a value tells which was read.
    ReplaceFile("outside.raw", String(50, '\x07'));
    ReplaceFile("vrts/deeper/inside.raw", String(50, '\x05'));
    // Wraps the text of a band into a whole .vrt of 10 by 5 cells. The files that follow thus
    // differ in nothing but the source of their band.
    const auto vrt = [](const String& band) {
        return Format(R"(<VRTDataset rasterXSize="10" rasterYSize="5"><GeoTransform>0, 1, 0, 5, 0, -1</GeoTransform>{}
</VRTDataset>)",
                      band);
    };
    // Builds a band that reads bytes directly: the first cell at offset 0, one byte from cell to
    // cell and 10 from row to row. The second argument says whether the name counts from the
    // folder of the .vrt.
    const auto raw = [](const String& file, const char* relative) {
        return Format(R"(<VRTRasterBand dataType="Byte" band="1" subClass="VRTRawRasterBand">)"
                      R"(<SourceFilename relativetoVRT="{}">{}</SourceFilename><ImageOffset>0</ImageOffset>)"
                      R"(<PixelOffset>1</PixelOffset><LineOffset>10</LineOffset></VRTRasterBand>)",
                      relative, file);
    };
    ReplaceFile("vrts/memory.vrt",
                vrt(R"(<VRTRasterBand dataType="Byte" band="1"><SimpleSource>)"
                    R"(<SourceFilename relativeToVRT="0">MEM:::DATAPOINTER=0x1000,PIXELS=10,LINES=5)"
                    R"(</SourceFilename><SourceBand>1</SourceBand></SimpleSource></VRTRasterBand>)"));
    ReplaceFile("vrts/nested.vrt", vrt(R"(<VRTRasterBand dataType="Byte" band="1"><SimpleSource>)"
                                       R"(<SourceFilename relativeToVRT="1">memory.vrt</SourceFilename>)"
                                       R"(<SourceBand>1</SourceBand></SimpleSource></VRTRasterBand>)"));
    ReplaceFile("vrts/up.vrt", vrt(raw("../outside.raw", "1")));
    ReplaceFile("vrts/absolute.vrt", vrt(raw(fs::absolute("outside.raw").string(), "0")));
    // The link itself lies in a folder below the .vrt while its target lies outside. A check of
    // the path as written would let it through, so it has to be resolved first.
    fs::create_symlink(fs::absolute("outside.raw"), "vrts/deeper/link.raw");
    ReplaceFile("vrts/linked.vrt", vrt(raw("deeper/link.raw", "1")));
    ReplaceFile("vrts/inside.vrt", vrt(raw("deeper/inside.raw", "1")));
    // The refusals name the file in which the source stands. For nested.vrt that is memory.vrt,
    // which it refers to, so the sources have to be followed through files that refer to others.
    const struct {
        const char* input;
        String refusal;
    } cases[] = {
        {"vrts/memory.vrt", "Cannot read vrts/memory.vrt: its source MEM:::DATAPOINTER=0x1000 names cells at an "
                            "address in the memory of the program that reads it, not a file"},
        {"vrts/nested.vrt", "Cannot read vrts/memory.vrt: its source MEM:::DATAPOINTER=0x1000 names cells"},
        {"MEM:::DATAPOINTER=0x1000,PIXELS=10,LINES=5", "does not exist or is in no supported format"},
        {"vrts/up.vrt", "Cannot read vrts/up.vrt: its band 1 takes its bytes raw from ../outside.raw, which lies "
                        "outside the folder of the .vrt."},
        {"vrts/absolute.vrt", Format("Cannot read vrts/absolute.vrt: its band 1 takes its bytes raw from {}, which "
                                     "lies outside the folder",
                                     fs::absolute("outside.raw").string())},
        {"vrts/linked.vrt", "its band 1 takes its bytes raw from deeper/link.raw, which lies outside"},
    };
    for (const auto& [input, refusal] : cases) {
        SCOPED_TRACE(input);
        const ToolResult refused = Try("CopyRaster", {input, "copy.tif"});
        EXPECT_FALSE(refused.ok);
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr(refusal));
        // The name of the output is the same for every case, so a file left by one would also show
        // in the next.
        EXPECT_FALSE(fs::exists("copy.tif"));
    }
    // A raw band of a file below its folder is read as before.
    Run("CopyRaster", {"vrts/inside.vrt", "inside.tif"});
    // The value is 5, that of the file inside the folder, which shows both that the raw band was
    // read and that it was the right file.
    EXPECT_EQ(ReadWithGdal("inside.tif").cells.at(0).at(0), 5);
}

TEST_F(RasterFormats, AnOutputAmongTheFormatLibrarysOwnFilesIsRefusedByName) {
    WriteWithGdal(
        "bytes.tif", "GTiff", 20, 10, 1, GDT_Byte, {0, 1, 0, 10, 0, -1}, std::nullopt,
        [](int, int column, int row) { return column + row; }, 32633);
    // The names cover a root with and without a slash, a file below it and capital letters, since
    // the library takes its prefixes in either case. The second of each pair is the part that the
    // message must name, spelled as it was given.
    for (const auto& [output, root] :
         {std::pair{"/vsimem/", "/vsimem"}, std::pair{"/vsistdout/", "/vsistdout"}, std::pair{"/vsimem", "/vsimem"},
          std::pair{"/vsimem/a.tif", "/vsimem"}, std::pair{"/VSIZIP/a.zip/b.tif", "/VSIZIP"}}) {
        SCOPED_TRACE(output);
        const ToolResult refused = Try("CopyRaster", {"bytes.tif", output});
        EXPECT_EQ(refused.ErrorId(), 210);
        EXPECT_THAT(refused.ErrorText(),
                    testing::HasSubstr(Format("{} names the format library's own files, in memory, in transit or in "
                                              "archives, not a folder; give the output a path in a folder.",
                                              root)));
    }
    ReplaceFile("p.geojson", R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},)"
                             R"("geometry":{"type":"Point","coordinates":[1,2]}}]})");
    // A tool for features meets the same names, so the check cannot belong to the rasters alone.
    EXPECT_EQ(Try("CopyFeatures", {"p.geojson", "/vsimem/f.gpkg/f"}).ErrorId(), 210);
    // A path without its last part could have been given a sidecar in the root of the real file
    // system, which is the trace looked for here.
    EXPECT_FALSE(fs::exists("/vsimem.aux.xml"));
}

TEST_F(RasterFormats, ComplexCellsAreCopiedWithBothPartsAndReadByTheirRealPartsWhereComputedWith) {
    // 10 by 10 cells of 16-bit complex numbers, whose parts differ from cell to cell.
    const auto real = [](int column, int row) { return column + 3 * row - 12; };
    const auto imaginary = [](int column, int row) { return 7 * column - row; };
    {
        GDALDatasetUniquePtr made(
            GetGDALDriverManager()->GetDriverByName("GTiff")->Create("complex.tif", 10, 10, 1, GDT_CInt16, nullptr));
        ASSERT_NE(made, nullptr);
        double transform[6] = {0, 1, 0, 10, 0, -1};
        made->SetGeoTransform(transform);
        OGRSpatialReference reference;
        reference.importFromEPSG(32633);
        made->SetSpatialRef(&reference);
        // The parts are laid down in turn, real and then imaginary, which is how a complex cell of
        // two 16-bit numbers lies in memory. 100 cells thus take 200 numbers.
        std::vector<int16_t> parts;
        for (int row = 0; row < 10; ++row)
            for (int column = 0; column < 10; ++column)
                parts.insert(parts.end(),
                             {static_cast<int16_t>(real(column, row)), static_cast<int16_t>(imaginary(column, row))});
        ASSERT_EQ(
            made->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 10, 10, parts.data(), 10, 10, GDT_CInt16, 0, 0, nullptr),
            CE_None);
    }
    // Reads a band as 64-bit complex numbers whatever it holds, which gives real cells an
    // imaginary part of 0. The type and the size come back through the references, and they stay
    // as they were if the file cannot be opened.
    const auto cellsOf = [](const String& path, GDALDataType& type, int& columns, int& rows) {
        GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
        std::vector<std::complex<double>> cells;
        if (!dataset)
            return cells;
        type = dataset->GetRasterBand(1)->GetRasterDataType();
        columns = dataset->GetRasterXSize();
        rows = dataset->GetRasterYSize();
        cells.resize(static_cast<size_t>(columns * rows));
        EXPECT_EQ(dataset->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, columns, rows, cells.data(), columns, rows,
                                                      GDT_CFloat64, 0, 0, nullptr),
                  CE_None);
        return cells;
    };
    // This sentence is expected where parts are dropped, and its absence where they are kept, so
    // both branches at the end use the one text.
    const String word = "holds complex cells (CInt16), of which the tools read the real parts alone where they compute";
    struct Case {
        String tool;
        StringArray arguments;
        String output;
        // An output cell (column, row) is compared with the input cell (this column + column *
        // step, this row + row * step), which describes a cut as well as a thinning with one rule.
        GDALDataType type;
        // The input's cell at each output cell: its first column and row and the step between them.
        int column, row, step, columns, rows;
        // Whether the imaginary parts are kept, or the real parts alone, with a word of it.
        bool whole;
        String said;
    };
    // The clip to "2 3 7 8" starts at column 2 and, as y counts up from the lower edge, at row 10
    // - 8 = 2. In the resampling to cells of 2 the centre of an output cell lies on the edge
    // between two input cells, and the second is taken: 1, 3, 5 and so on.
    const std::vector<Case> cases = {
        {"CopyRaster", {"complex.tif", "copy.tif"}, "copy.tif", GDT_CInt16, 0, 0, 1, 10, 10, true, {}},
        // An .img has complex cells of reals alone, which hold every 16-bit number.
        {"CopyRaster", {"complex.tif", "copy.img"}, "copy.img", GDT_CFloat32, 0, 0, 1, 10, 10, true, {}},
        {"ClipRaster", {"complex.tif", "2 3 7 8", "clip.tif"}, "clip.tif", GDT_CInt16, 2, 2, 1, 5, 5, true, {}},
        {"Resample", {"complex.tif", "coarse.tif", "2", "NEAREST"}, "coarse.tif", GDT_CInt16, 1, 1, 2, 5, 5, true, {}},
        // A pixel type asked for computes the cells anew, of their real parts.
        {"CopyRaster",
         {"complex.tif", "real.tif", "", "", "", "", "", "32_BIT_FLOAT"},
         "real.tif",
         GDT_Float32,
         0,
         0,
         1,
         10,
         10,
         false,
         word},
        {"CopyRaster",
         {"complex.tif", "copy.mrf"},
         "copy.mrf",
         GDT_Float64,
         0,
         0,
         1,
         10,
         10,
         false,
         "copy.mrf holds the real parts alone of the complex cells (COMPLEX_16_BIT_SIGNED) of its input: the format "
         ".mrf has no place for complex cells"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.tool + " " + each.output);
        const ToolResult result = Run(each.tool, each.arguments);
        ASSERT_TRUE(result.ok) << result.Log();
        GDALDataType type = GDT_Unknown;
        int columns = 0, rows = 0;
        const std::vector<std::complex<double>> cells = cellsOf(each.output, type, columns, rows);
        // The types are compared by name, so a failure says CInt16 and not a number.
        EXPECT_EQ(GDALGetDataTypeName(type), String(GDALGetDataTypeName(each.type)));
        ASSERT_EQ(columns, each.columns);
        ASSERT_EQ(rows, each.rows);
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                // For the coarse raster, output column 3 gives 1 + 3 * 2 = 7, the input column
                // whose cell it has to hold.
                const int c = each.column + column * each.step, r = each.row + row * each.step;
                const std::complex<double> cell = cells[static_cast<size_t>(row * columns + column)];
                EXPECT_EQ(cell.real(), real(c, r)) << column << " " << row;
                // Where the real parts alone were kept, the imaginary part has to read as 0, and a
                // leftover value would mean that the cells were written with the wrong layout.
                EXPECT_EQ(cell.imag(), each.whole ? imaginary(c, r) : 0) << column << " " << row;
            }
        }
        if (each.said.empty())
            EXPECT_THAT(result.Log(), testing::Not(testing::HasSubstr("complex.tif " + word)));
        else
            EXPECT_THAT(result.Log(), testing::HasSubstr(each.said));
    }
}

TEST_F(RasterFormats, ARasterThatNamesASystemThatNoAuthorityKnowsIsReadWithoutOne) {
    WriteWithGdal(
        "heights.tif", "GTiff", 4, 3, 1, GDT_Int16, {9, 0.1, 0, 46, 0, -0.1}, std::nullopt,
        [](int, int column, int row) { return column + 10 * row; }, 4326);
    // The file reads its cells from heights.tif, which has a valid system. The one that the .vrt
    // states in its place has a code that no register has.
    ReplaceFile("unknown.vrt", R"(<VRTDataset rasterXSize="4" rasterYSize="3">
  <SRS>EPSG:999999</SRS>
  <GeoTransform>9, 0.1, 0, 46, 0, -0.1</GeoTransform>
  <VRTRasterBand dataType="Int16" band="1">
    <SimpleSource><SourceFilename relativeToVRT="1">heights.tif</SourceFilename><SourceBand>1</SourceBand></SimpleSource>
  </VRTRasterBand>
</VRTDataset>
)");
    // It opens, and only its system is unknown: it is neither damaged nor in another format.
    const ToolResult copy = Run("CopyRaster", {"unknown.vrt", "copy.tif"});
    EXPECT_THAT(copy.Log(), testing::HasSubstr("unknown.vrt names a coordinate system that no authority known here "
                                               "defines, so its cells are read without one. Give them theirs with "
                                               "Define Projection."));
    // The library's own complaint about the code would contain this word, and the sentence above
    // is there in its stead.
    EXPECT_THAT(copy.Log(), testing::Not(testing::HasSubstr("PROJ")));
    const PeerRaster copied = ReadWithGdal("copy.tif");
    // The copy has no system at all. Taking the one of heights.tif would be a guess, as the .vrt
    // says otherwise.
    EXPECT_EQ(copied.wkt, "");
    EXPECT_EQ(copied.cells[0], ReadWithGdal("heights.tif").cells[0]);
}

TEST_F(RasterFormats, AFileCutShortThatStillOpensIsWarnedOfWhereItOpens) {
    // A height model's cells in an .img whose blocks lie last, and a picture whose georeference lies after its cells,
    // as in r-cran-stars' olinda_dem_utm25s.tif and geomatrix.tif.
    const auto heights = [](int, int column, int row) { return 20 + (column * 3 + row * 5) % 90; };
    WriteWithGdal("olinda.img", "HFA", 200, 150, 1, GDT_Int16, {290000, 30, 0, 9120000, 0, -30}, std::nullopt, heights,
                  32725);
    // After this the cells are the last thing in the file, so a cut takes blocks away and leaves
    // the entries that describe them.
    PutImgBlocksLast("olinda.img");
    // Whole, each is read without a word.
    EXPECT_EQ(Run("CopyRaster", {"olinda.img", "whole.tif"}).Log().find("cut short"), String::npos);
    // The last cell is that of column 199, row 149: 20 + (597 + 745) % 90 = 20 + 82 = 102. It lies
    // in the last block moved, so all the moved blocks are reached.
    EXPECT_EQ(ReadWithGdal("whole.tif").cells[0].back(), heights(0, 199, 149));
    const uintmax_t imgSize = fs::file_size("olinda.img");
    // A block has 64 by 64 cells of 2 bytes, 8192 bytes. Four of them are 32768, and 100 bytes
    // more reach into the block before, so some blocks are missing altogether and one in part.
    fs::resize_file("olinda.img", imgSize - 4 * 64 * 64 * 2 - 100);
    {
        std::ofstream file("geomatrix.tif", std::ios::binary);
        // Writes the first bytes of a 64-bit number, which are its lowest on a machine that stores
        // the least significant byte first, the order that the header's "II" announces.
        const auto put = [&](uint64_t value, int bytes) { file.write(reinterpret_cast<const char*>(&value), bytes); };
        // Ten entries, then 400 cells in one strip, then the tie point and the cell size, to byte 606.
        file.write("II*\0\x08\0\0\0", 8);
        put(10, 2);
        // The header has 8 bytes, the directory 2 + 10 * 12 + 4 = 126, so the strip starts at 134.
        // Its 400 cells end at 534, where the tie point's six numbers begin, and the three of the
        // cell size follow at 582 and end at 606.
        const uint32_t strip = 8 + 2 + 10 * 12 + 4, tie = strip + 400, scale = tie + 48;
        for (const auto& [tag, type, count, value] : std::vector<std::array<uint32_t, 4>>{{256, 3, 1, 20},
                                                                                          {257, 3, 1, 20},
                                                                                          {258, 3, 1, 8},
                                                                                          {259, 3, 1, 1},
                                                                                          {262, 3, 1, 1},
                                                                                          {273, 4, 1, strip},
                                                                                          {277, 3, 1, 1},
                                                                                          {279, 4, 1, 400},
                                                                                          {33550, 12, 3, scale},
                                                                                          {33922, 12, 6, tie}}) {
            // An entry takes 12 bytes: the tag, the type, the count and either the value itself
            // or, where it is longer than 4 bytes, the offset at which it lies. The last two
            // entries are of that second kind.
            put(tag, 2);
            put(type, 2);
            put(count, 4);
            put(value, 4);
        }
        put(0, 4);
        for (int cell = 0; cell < 400; ++cell)
            put(static_cast<uint64_t>(cell % 251), 1);
        // The first six numbers tie the cell at (0, 0) to the point (1000, 2000), and the last
        // three give cells of 10 by 10. They are copied through a 64-bit integer, so that the
        // helper can write them.
        for (const double number : {0.0, 0.0, 0.0, 1000.0, 2000.0, 0.0, 10.0, 10.0, 0.0}) {
            uint64_t bits = 0;
            std::memcpy(&bits, &number, 8);
            put(bits, 8);
        }
    }
    EXPECT_EQ(Run("CopyRaster", {"geomatrix.tif", "placed.tif"}).Log().find("cut short"), String::npos);
    // Reads the x of the tie point, so the hand-made file is known to be placed before it is cut.
    EXPECT_EQ(ReadWithGdal("placed.tif").transform[0], 1000);
    // 606 bytes become 545, which is past the end of the cells at 534 and within the tie point.
    // All the cells are there, and it is the place of the raster that has been lost.
    CutShort("geomatrix.tif", 0.9);
    // A whole raster whose pyramids beside it, in an .ovr or an .aux, are cut short.
    for (const char* name : {"ovr.tif", "aux.tif"}) {
        WriteWithGdal(name, "GTiff", 300, 300, 1, GDT_Byte, {0, 1, 0, 300, 0, -1}, std::nullopt, heights, 32633,
                      {"TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=64"});
        GDALDatasetUniquePtr dataset(GDALDataset::Open(name, GDAL_OF_RASTER | GDAL_OF_READONLY));
        ASSERT_NE(dataset, nullptr);
        const int levels[] = {2, 4};
        // The option makes GDAL put the pyramids into an .aux in place of an .ovr. It is set for
        // the one file and taken back at once, since it would hold for the thread and thus for
        // what follows.
        CPLSetThreadLocalConfigOption("USE_RRD", name == String("aux.tif") ? "YES" : nullptr);
        // Opened for reading only, the dataset cannot take the pyramids into itself, so they go
        // into a file beside it. The levels 2 and 4 halve and quarter the 300 cells.
        ASSERT_EQ(dataset->BuildOverviews("NEAREST", 2, levels, 0, nullptr, nullptr, nullptr), CE_None);
        CPLSetThreadLocalConfigOption("USE_RRD", nullptr);
    }
    ASSERT_TRUE(fs::exists("ovr.tif.ovr") && fs::exists("aux.aux"));
    for (const char* name : {"ovr.tif", "aux.tif"})
        EXPECT_EQ(Run("GetCellValue", {name, "10 10"}).Log().find("cut short"), String::npos) << name;
    // The rasters stay whole and only the files beside them are shortened, after the loop above
    // has shown that they gave no warning before.
    CutShort("ovr.tif.ovr", 0.6);
    CutShort("aux.aux", 0.6);
    // An .img that keeps the blocks of its two bands in a file of their own, as large ones do, that is cut short.
    WriteWithGdal("spill.img", "HFA", 300, 200, 2, GDT_Int16, {290000, 30, 0, 9120000, 0, -30}, std::nullopt, heights,
                  32725, {"USE_SPILL=YES", "BLOCKSIZE=64"});
    // The small .img holds the description and the .ige the blocks. If the option had no effect
    // there would be no such file and the cut below would have nothing to work on.
    ASSERT_TRUE(fs::exists("spill.ige"));
    EXPECT_EQ(Run("GetCellValue", {"spill.img", "295000 9115000"}).Log().find("cut short"), String::npos);
    // Taken before the cut, like the size of the first .img, as the message has to give the byte
    // that the blocks ought to reach.
    const uintmax_t spillSize = fs::file_size("spill.ige");
    CutShort("spill.ige", 0.6);

    // The texts are put together after the cuts, so file_size gives the shortened lengths, while
    // the full ones come from the values noted before.
    const struct {
        const char* raster;
        String told;
    } cases[] = {
        {"olinda.img", Format("olinda.img: the file ends early, after {} bytes, where what it says of itself reaches "
                              "byte {}, so it has been cut short",
                              fs::file_size("olinda.img"), imgSize)},
        {"geomatrix.tif", Format("geomatrix.tif: the file ends early, after {} bytes, where what it says of itself "
                                 "reaches byte 606, so it has been cut short",
                                 fs::file_size("geomatrix.tif"))},
        {"ovr.tif", "ovr.tif: its pyramid file ovr.tif.ovr ends early"},
        {"aux.tif", "aux.tif: its pyramid file aux.aux ends early"},
        {"spill.img", Format("spill.img: its file of cells {} ends early, after {} bytes, where what the raster says "
                             "of its blocks reaches byte {}, so it has been cut short",
                             "spill.ige", fs::file_size("spill.ige"), spillSize)},
    };
    for (const auto& [raster, told] : cases) {
        // The copy still succeeds: the raster opens, and the cells that are there are written. The
        // warning is then the one sign that the result may be incomplete.
        const ToolResult copied = Run("CopyRaster", {raster, "copy.tif"});
        EXPECT_THAT(copied.Log(), testing::HasSubstr(told)) << raster;
        EXPECT_THAT(copied.Log(), testing::HasSubstr("Give a whole copy of it")) << raster;
        fs::remove("copy.tif");
        // An edit in place refuses it, leaving nothing beside it, unless only its pyramids are cut.
        const ToolResult edited = Try("SetRasterProperties", {raster, "ELEVATION"});
        // Pyramids can be built again from the cells, so a raster with a cut pyramid may still be
        // changed. The text of the expected message tells which kind of case this is.
        const bool pyramidsCut = told.find("pyramid") != String::npos;
        EXPECT_EQ(edited.ok, pyramidsCut) << raster;
        if (!pyramidsCut) {
            EXPECT_THAT(edited.ErrorText(), testing::StartsWith("Cannot change the raster ")) << raster;
            EXPECT_THAT(edited.ErrorText(), testing::HasSubstr(told)) << raster;
            // An edit that was refused after its sidecar had been written would leave the raster
            // described by it, so its absence is part of the refusal.
            EXPECT_FALSE(fs::exists(String(raster) + ".aux.xml")) << raster;
        }
    }
    // What the cut pyramids fail to give is told of them, not as damage of the whole file.
    const std::unique_ptr<RasterStore> level = RasterDataset::Open("ovr.tif").OpenStore()->OpenOverview(1);
    // Overview 1 is the second level, a quarter of 300 cells, thus 75 by 75.
    std::vector<double> cells(75 * 75);
    try {
        level->Read(0, {0, 0, 75, 75}, cells.data());
        // Reaching this line means that the read returned without an exception, which would pass
        // cells off as read that are not in the file.
        ADD_FAILURE() << "read the cut pyramid";
    } catch (const Error& error) {
        EXPECT_THAT(error.what(), testing::HasSubstr("ovr.tif.ovr ends early"));
        EXPECT_THAT(error.what(), testing::Not(testing::HasSubstr("damaged")));
    }
}

TEST_F(RasterFormats, AChangeThatTheFormatCannotHoldIsToldInOurWordsWithWhatToDo) {
    const auto cells = [](int, int column, int row) { return (column + row) % 9; };
    // The three sources have the types whose limits are compared below: bytes, whole numbers of 16
    // bits with a sign, and 32-bit reals.
    WriteWithGdal("bytes.tif", "GTiff", 20, 10, 1, GDT_Byte, {0, 1, 0, 10, 0, -1}, std::nullopt, cells, 32633);
    WriteWithGdal("whole.tif", "GTiff", 20, 10, 1, GDT_Int16, {0, 1, 0, 10, 0, -1}, std::nullopt, cells, 32633);
    WriteWithGdal("reals.tif", "GTiff", 20, 10, 1, GDT_Float32, {0, 1, 0, 10, 0, -1}, std::nullopt, cells, 32633);
    // Each source goes into the format that will be asked to hold something it cannot. The format
    // is therefore reached through a raster that the tools wrote themselves.
    for (const auto& [from, to] : std::vector<std::pair<const char*, const char*>>{{"bytes.tif", "bytes.gpkg/b"},
                                                                                   {"whole.tif", "whole.gpkg/w"},
                                                                                   {"reals.tif", "reals.gdb/r"},
                                                                                   {"bytes.tif", "bytes.bmp"}})
        Run("CopyRaster", {from, to});
    std::ofstream("colours.clr") << "0 255 0 0\n1 0 255 0\n";
    // A placeholder in the text stands for the raster as the user named it, which is the first
    // argument of the call. Texts without one are parts of a message that do not contain the name.
    const struct {
        StringArray call;
        const char* said;
    } c_cases[] = {
        // A .tif and the file of a .gdb keep colormaps of some types of cells only.
        {{"AddColormap", "whole.tif", "#", "colours.clr"},
         "Cannot store the colormap of {}: its format keeps a colormap only of cells of the type 8_BIT_UNSIGNED or "
         "16_BIT_UNSIGNED"},
        {{"AddColormap", "reals.gdb/r", "#", "colours.clr"}, "Copy the raster with Copy Raster and one of these"},
        // A GeoPackage takes them as it is written, with or without a word of the format library.
        {{"AddColormap", "bytes.gpkg/b", "#", "colours.clr"},
         "{}: a GeoPackage takes a colormap only as the raster is written, and only of cells of the type "
         "8_BIT_UNSIGNED"},
        {{"AddColormap", "whole.gpkg/w", "#", "colours.clr"}, "a GeoPackage takes a colormap only as the raster"},
        // Nor does it keep an attribute table, which it would drop without a word.
        {{"AddAttributeTable", "bytes.gpkg/b"},
         "Cannot store the attribute table of {}: a GeoPackage keeps no attribute table of a raster. Copy the raster "
         "with Copy Raster to a .tif or .img"},
        {{"AddAttributeTable", "whole.gpkg/w"}, "a GeoPackage keeps no attribute table of a raster"},
        {{"SetRasterProperties", "whole.gpkg/w", "#", "#", "#", "1 5"},
         "Cannot set the NoData value of {}: a GeoPackage keeps the NoData value of cells of the type 16_BIT_SIGNED "
         "only as the raster is written. Copy the raster into it with Copy Raster and a nodata_value of 5."},
        // A NoData value that no cell could have, which formats refuse or keep as another.
        {{"SetRasterProperties", "bytes.gpkg/b", "#", "#", "#", "1 300"},
         "Cannot set the NoData value of {}: no cell of the type 8_BIT_UNSIGNED can have the value 300"},
        {{"SetRasterProperties", "reals.tif", "#", "#", "#", "1 1e40"},
         "no cell of the type 32_BIT_FLOAT can have the value 1e+40"},
        // A .bmp of bytes always has one.
        {{"DeleteColormap", "bytes.bmp"}, "Cannot remove the colormap of {}: a .bmp of 8-bit cells always keeps one"},
    };
    for (const auto& [call, said] : c_cases) {
        SCOPED_TRACE(Join(call, " "));
        const ToolResult refused = Try(call[0], StringArray(call.begin() + 1, call.end()));
        EXPECT_FALSE(refused.ok);
        // Fills in call[1], the path that was given, so a message that spoke of the file inside
        // the .gdb or of a GPKG: name would not match.
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr(Format(said, call[1])));
        // Named as the user names it, in our words.
        EXPECT_THAT(refused.ErrorText(), testing::Not(testing::ContainsRegex("SetColorTable|Invalid nodata|GPKG:|"
                                                                             "kessaline\\.raster|damaged, or its")));
    }
    // What was refused is unchanged.
    EXPECT_FALSE(ReadWithGdal("whole.tif").colormap.has_value());
    // Pyramids of the values of a colormap are not blended by JPEG, in Build Pyramids and in the batch tool alike.
    WriteWithGdal("large.tif", "GTiff", 1100, 1030, 1, GDT_Byte, {0, 1, 0, 1030, 0, -1}, std::nullopt, cells, 32633);
    fs::create_directories("coloured");
    Run("CopyRaster", {"large.tif", "coloured/large.gif"});
    for (const auto& [tool, input] : std::vector<std::pair<const char*, const char*>>{
             {"BuildPyramids", "coloured/large.gif"}, {"BatchBuildPyramidsAndCalculateStatistics", "coloured"}}) {
        // The second tool must build the pyramids itself, so those of the first are removed. In
        // the first turn there are none, and removing a missing file does no harm.
        fs::remove("coloured/large.gif.ovr");
        const ToolResult built = Run(tool, {input, "--compression_type=JPEG"});
        EXPECT_THAT(built.Log(), testing::HasSubstr(Format("JPEG compression would blend the values of the colormap of "
                                                           "{} into values of other colours, so its pyramids are "
                                                           "compressed with LZ77 instead.",
                                                           "coloured/large.gif")))
            << tool;
        // The message promises pyramids with another compression, and this shows that they exist,
        // so the run did not just skip them.
        EXPECT_GT(ReadWithGdal("coloured/large.gif").overviews, 0) << tool;
    }
    // A compression that does not hold the cells is refused before anything is written.
    for (const auto& [compression, said] : std::vector<std::pair<const char*, const char*>>{
             {"JPEG 80", "cannot be compressed with JPEG: it holds cells of 8 bits without sign, and these are "
                         "16_BIT_SIGNED. Choose a compression that holds any cells, such as LZ77 or LZW, or none."},
             {"JPEG_YCbCr", "cannot be compressed with JPEG_YCBCR: it holds three bands of red, green and blue, and "
                            "the raster has 1."},
         }) {
        // The setting is replaced in each turn and applies to the outputs of that turn, a .tif and
        // a raster of a .gdb, which have to refuse in the same words.
        environment.Set("compression", compression);
        for (const char* output : {"squeezed.tif", "squeezed.gdb/s"}) {
            // "JPEG 80" is tried on the 16-bit cells and "JPEG_YCbCr" on the single band of bytes.
            // The space in the prefix tells the two apart, and each raster breaks the one rule
            // that the message states.
            const ToolResult refused =
                Try("CopyRaster", {StringView(compression).starts_with("JPEG ") ? "whole.tif" : "bytes.tif", output});
            EXPECT_THAT(refused.ErrorText(), testing::HasSubstr(Format("{} {}", output, said))) << compression;
            EXPECT_THAT(refused.ErrorText(), testing::Not(testing::HasSubstr("JPEGSetupEncode"))) << compression;
        }
    }
    // One that the format does not know is left out with a word, where the format library said none.
    environment.Set("compression", "LZ78");
    EXPECT_THAT(Run("CopyRaster", {"bytes.tif", "plain.gdb/p"}).Log(),
                testing::HasSubstr(Format("{} is written without compression: the format GDB Raster knows no "
                                          "compression LZ78, only NONE, LZW",
                                          "plain.gdb/p")));
}

/// The names of a dataset's bands and the items of its header and of its bands' headers, as GDAL reads them.
struct PeerHeader {
    // The position in this list and in that of the items is the band, counted from 0, so two
    // headers are equal only if the same band has the same name and the same items.
    std::vector<String> names;
    std::map<String, String> items;
    std::vector<std::map<String, String>> bandItems;

    // The default comparison takes in all three members, so a field added later is compared
    // without a change here.
    bool operator==(const PeerHeader&) const = default;
};

PeerHeader HeaderWithGdal(const String& path, const StringArray& keys) {
    const GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    PeerHeader header;
    // A file that cannot be opened gives an empty header, which differs from any that has a band
    // and so fails the comparison without ending the test.
    if (!dataset)
        return header;
    const auto itemsOf = [&](GDALMajorObject& object) {
        std::map<String, String> items;
        // Looks for the given keys alone, because formats add items of their own, which would make
        // headers differ that agree in what matters. A key without a value is left out of the map.
        for (const String& key : keys)
            if (const char* value = object.GetMetadataItem(key.c_str()))
                items[key] = value;
        return items;
    };
    header.items = itemsOf(*dataset);
    for (int band = 1; band <= dataset->GetRasterCount(); ++band) {
        // One name is added for each band, even an empty one, so that the positions of the later
        // bands are kept.
        header.names.emplace_back(dataset->GetRasterBand(band)->GetDescription());
        header.bandItems.push_back(itemsOf(*dataset->GetRasterBand(band)));
    }
    return header;
}

TEST_F(RasterFormats, CopiesKeepTheNamesOfBandsAndTheItemsOfHeadersOrSayWhatTheyLeave) {
    // A shift grid as other programs write it: bands named for what they hold, one pointing west, and the systems
    // that it shifts between.
    const StringArray keys{"SYSTEM_F", "SYSTEM_T", "positive_value"};
    // The first band has no items and the second has one, so a format that keeps items for the
    // file alone or attaches them to the wrong band is told apart.
    const PeerHeader grid{.names = {"Latitude Offset (arc seconds)", "Longitude Offset (arc seconds)"},
                          .items = {{"SYSTEM_F", "DHDN90"}, {"SYSTEM_T", "ETRS89"}},
                          .bandItems = {{}, {{"positive_value", "west"}}}};
    // Puts the names and items of the header above onto a raster that exists. It is used for two
    // rasters, which therefore agree and can be mosaicked with their header kept.
    const auto describe = [&](const String& path) {
        const GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
        for (const auto& [key, value] : grid.items)
            dataset->SetMetadataItem(key.c_str(), value.c_str());
        // The list counts from 0 and GDAL's bands from 1, hence the band + 1 in the calls.
        for (int band = 0; band < std::ssize(grid.names); ++band) {
            dataset->GetRasterBand(band + 1)->SetDescription(grid.names[static_cast<size_t>(band)].c_str());
            for (const auto& [key, value] : grid.bandItems[static_cast<size_t>(band)])
                dataset->GetRasterBand(band + 1)->SetMetadataItem(key.c_str(), value.c_str());
        }
    };
    WriteWithGdal(
        "shift.tif", "GTiff", 6, 8, 2, GDT_Float32, {5, 0.5, 0, 55, 0, -0.5}, std::nullopt,
        [](int band, int column, int row) { return band + column * 0.25 + row; }, 4326);
    describe("shift.tif");
    fs::create_directories("envi");
    for (const char* output : {"copy.tif", "copy.img", "copy.gdb/c", "envi/copy.dat", "copy.mrf", "copy.bil"}) {
        const ToolResult copied = Run("CopyRaster", {"shift.tif", output});
        EXPECT_THAT(copied.Log(), testing::Not(testing::HasSubstr("keeps no name"))) << output;
        EXPECT_THAT(copied.Log(), testing::Not(testing::HasSubstr("leaves out"))) << output;
        // The .gdb is no format that GDAL opens as a raster by this path, so the file that keeps
        // the cells is read directly: the raster c of copy.gdb lies in kessaline.raster.c.tif.
        const String read = StringView(output) == "copy.gdb/c" ? String("copy.gdb/kessaline.raster.c.tif") : output;
        EXPECT_EQ(HeaderWithGdal(read, keys), grid) << output;
    }
    // One band, taken out by a function raster, keeps its name.
    std::ofstream("second.afr") << R"({"version": 1, "function": "ExtractBands", "arguments": {"Raster": "shift.tif", )"
                                   R"("BandIDs": [2]}})";
    Run("CopyRaster", {"second.afr", "second.tif"});
    // The function takes band 2, so the name has to be the second of the list. The first would
    // mean that the names were copied by position in the output.
    EXPECT_EQ(HeaderWithGdal("second.tif", keys).names, std::vector<String>{grid.names[1]});
    // A mosaic keeps what its inputs agree on.
    WriteWithGdal(
        "east.tif", "GTiff", 6, 8, 2, GDT_Float32, {8, 0.5, 0, 55, 0, -0.5}, std::nullopt,
        [](int band, int column, int row) { return band + column + row; }, 4326);
    describe("east.tif");
    Run("MosaicToNewRaster", {"shift.tif;east.tif", ".", "mosaic.tif", "#", "32_BIT_FLOAT", "#", "2"});
    const PeerHeader mosaic = HeaderWithGdal("mosaic.tif", keys);
    // The items of the bands are not part of this comparison, just the names and the items of the
    // file, on which both inputs agree.
    EXPECT_EQ(std::pair(mosaic.names, mosaic.items), std::pair(grid.names, grid.items));
    // A GeoPackage keeps the items of the header but has no place for a band's name or items.
    WriteWithGdal(
        "grain.tif", "GTiff", 6, 6, 1, GDT_Byte, {0, 1, 0, 6, 0, -1}, std::nullopt,
        [](int, int column, int row) { return (column + row) % 3; }, 32633);
    {
        const GDALDatasetUniquePtr dataset(GDALDataset::Open("grain.tif", GDAL_OF_RASTER | GDAL_OF_UPDATE));
        dataset->SetMetadataItem("SYSTEM_F", "DHDN90");
        dataset->GetRasterBand(1)->SetDescription("grain");
        dataset->GetRasterBand(1)->SetMetadataItem("positive_value", "west");
    }
    // The raster has one item for the file and one for its band, besides the name of the band. The
    // GeoPackage takes the first and has to report the other two separately.
    const ToolResult packed = Run("CopyRaster", {"grain.tif", "grain.gpkg/grain"});
    EXPECT_THAT(packed.Log(), testing::HasSubstr("grain.gpkg/grain does not keep all that its input holds: the name "
                                                 "of band 1 (\"grain\"): left out, which the format GeoPackage "
                                                 "cannot hold"));
    EXPECT_THAT(packed.Log(), testing::HasSubstr("the items of its bands' headers: positive_value of band 1 left out, "
                                                 "which the format GeoPackage cannot hold. Write a .tif to keep "
                                                 "them."));
    // The item of the file arrived, and the map has no other of the keys, so the band's item was
    // not moved into the file's.
    EXPECT_EQ(HeaderWithGdal("grain.gpkg", keys).items, (std::map<String, String>{{"SYSTEM_F", "DHDN90"}}));
}

TEST_F(RasterFormats, ARasterBeyondTheSizeThatAFormatHoldsIsRefusedBeforeItIsWritten) {
    // 70000 columns are more than either limit, 65500 for a .jpg and 65535 for a .gif, and two
    // rows keep the raster small. One raster thus serves for both.
    WriteWithGdal(
        "wide.tif", "GTiff", 70000, 2, 1, GDT_Byte, {0, 1, 0, 2, 0, -1}, std::nullopt,
        [](int, int column, int) { return column % 7; }, 32633);
    for (const auto& [output, most] :
         std::vector<std::pair<const char*, const char*>>{{"wide.jpg", "65500 of each, as many as libjpeg writes"},
                                                          {"wide.gif", "65535 of each, as many as its header holds"}}) {
        const ToolResult refused = Try("CopyRaster", {"wide.tif", output});
        // The message must be on the output parameter, which means that the size was compared
        // while the parameters were checked. The assertion also guards the access to its text.
        ASSERT_TRUE(refused["out_rasterdataset"].message.has_value()) << output;
        EXPECT_THAT(
            refused["out_rasterdataset"].message->text,
            testing::HasSubstr(Format("{} cannot have 70000 columns and 2 rows: the format {} holds at most {}.",
                                      output, fs::path(output).extension().string(), most)))
            << output;
        EXPECT_FALSE(fs::exists(output)) << output;
    }
    // Where the environment gives the copy another grid, the write refuses it before any cell is written.
    environment.Set("cellSize", "1");
    const ToolResult refused = Try("CopyRaster", {"wide.tif", "wide.jpg"});
    EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("wide.jpg cannot have 70000 columns and 2 rows"));
    EXPECT_FALSE(fs::exists("wide.jpg"));
    // A .png has no such limit at this size, so the refusals above are about the formats. The path
    // is taken from the result of the run itself.
    EXPECT_EQ(ReadWithGdal(Run("CopyRaster", {"wide.tif", "wide.png"}).Output("out_rasterdataset")).columns, 70000);
}

TEST_F(RasterFormats, AnImgOfClassesHasAModeAndMedianThatItsCellsHold) {
    // Half of the cells 1, a few -1 and 3, the rest 0: its histogram's bins are narrower than a class.
    WriteWithGdal("classes16.tif", "GTiff", 10, 10, 1, GDT_Int16, {0, 1, 0, 10, 0, -1}, std::nullopt,
                  [](int, int column, int row) {
                      // The rows 0 to 4 give 50 cells of 1. Of the other 50, the first three
                      // columns give 15 cells of 3, the last corner one of -1, and 34 remain 0.
                      return row < 5 ? 1 : column < 3 ? 3 : row == 9 && column == 9 ? -1 : 0;
                  });
    Run("CopyRaster", {"classes16.tif", "classes16.img"});
    const PeerRaster image = ReadWithGdal("classes16.img");
    // The mode is 1 with its 50 cells. In order, -1 and the zeros take the first 35 places and the
    // ones the places 36 to 85, so the median is 1 as well. Read off as the middle or edge of a
    // narrow bin, either could be a fraction that no cell holds.
    EXPECT_EQ(std::pair(image.bandMetadata.at("STATISTICS_MODE"), image.bandMetadata.at("STATISTICS_MEDIAN")),
              std::pair(String("1"), String("1")));
}

TEST_F(RasterFormats, TheCompressionSettingCompressesEveryNewRaster) {
    MakeFeatures("shapes.gpkg/squares", "code LONG",
                 {{"POLYGON ((0 0, 0 40, 40 40, 40 0, 0 0))", 7}, {"POLYGON ((40 0, 40 40, 80 40, 80 0, 40 0))", 9}});
    MakeFeatures("shapes.gpkg/wells", "code LONG", {{"POINT (5 5)", 3}, {"POINT (75 35)", 4}});
    // Set after the features are made and before the tools run. LZ77 is the tools' name for what
    // GDAL reports as DEFLATE, which is the value expected below.
    environment.Set("compression", "LZ77");
    Run("PolygonToRaster", {"shapes.gpkg/squares", "code", "polygons.tif", "CELL_CENTER", "#", "1"});
    Run("PointToRaster", {"shapes.gpkg/wells", "code", "points.tif", "MOST_FREQUENT", "#", "1"});
    Run("CreateRandomRaster", {".", "random.tif", "UNIFORM 0 1", "0 0 80 40", "1"});
    // A tool's own compression holds over the setting.
    Run("CreateRasterDataset", {".", "empty.tif", "1", "8_BIT_UNSIGNED", "#", "1", "--compression=LZW"});
    // The first three files come from tools that compute their cells in different ways and take
    // the setting from the environment. The last was given LZW, which differs from it and so shows
    // which of the two won.
    for (const auto& [file, compression] : std::vector<std::pair<const char*, const char*>>{
             {"polygons.tif", "DEFLATE"}, {"points.tif", "DEFLATE"}, {"random.tif", "DEFLATE"}, {"empty.tif", "LZW"}}) {
        const GDALDatasetUniquePtr dataset(GDALDataset::Open(file, GDAL_OF_RASTER));
        ASSERT_NE(dataset, nullptr) << file;
        const char* item = dataset->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE");
        // An uncompressed file has no such item, and the null pointer is replaced by "none", so
        // that the failure reads as a difference of two words.
        EXPECT_STREQ(item ? item : "none", compression) << file;
    }
}

TEST_F(RasterFormats, ARasterOnADiskThatCannotBeWrittenIsToldSoWithWhatToDo) {
    const SmallDisk disk(fs::absolute("disk"), 4);
    // Whether the disk could be mounted depends on the rights of the user who runs the tests.
    // Without it the working folder's own disk would be used, and filling or locking that is out
    // of the question.
    if (!disk.Mounted())
        GTEST_SKIP() << "Only a user who may mount a file system makes a disk read-only.";
    WriteWithGdal(
        "bytes.tif", "GTiff", 20, 10, 1, GDT_Byte, {0, 1, 0, 10, 0, -1}, std::nullopt,
        [](int, int column, int row) { return column + row; }, 32633);
    // Both rasters are made while the disk can still be written, as they are what the later calls
    // try to change.
    Run("CopyRaster", {"bytes.tif", "disk/image.img"});
    Run("CopyRaster", {"bytes.tif", "disk/grid"});
    // A full disk names a raster of a .gdb by its name there, not by the file that keeps it.
    WriteWithGdal(
        "reals.tif", "GTiff", 400, 400, 1, GDT_Float32, {0, 1, 0, 400, 0, -1}, std::nullopt,
        [](int, int column, int row) { return column * 0.5 + row; }, 32633);
    Run("CreateFileGDB", {"disk", "full.gdb"});
    // The raster has 400 * 400 = 160000 cells of 4 bytes, 640000 in all, and 65536 bytes are left
    // free, so the lack of room is known before a cell is written.
    disk.FillLeaving(64 << 10);
    const ToolResult full = Try("CopyRaster", {"reals.tif", "disk/full.gdb/reals"});
    EXPECT_THAT(full.ErrorText(), testing::StartsWith("Cannot create the raster disk/full.gdb/reals: its cells need "
                                                      "at least 640.0 KB of disk, and"));
    EXPECT_THAT(full.ErrorText(), testing::Not(testing::HasSubstr("kessaline.raster")));
    // Gives back more room than the small copy below needs. With the disk still full, a refusal
    // could be for want of room and not because it is read-only.
    disk.FillLeaving(1 << 20);
    // Locks the disk by mounting it again as read-only. The files on it stay as they are, so a
    // failure to change them comes from the disk and not from their permissions.
    ASSERT_EQ(mount(nullptr, fs::absolute("disk").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    for (const StringArray& call :
         {StringArray{"CopyRaster", "bytes.tif", "disk/copy.tif"}, StringArray{"CalculateStatistics", "disk/image.img"},
          StringArray{"SetRasterProperties", "disk/image.img", "#", "#", "#", "1 7"},
          StringArray{"CalculateStatistics", "disk/grid"}}) {
        SCOPED_TRACE(call[0]);
        const ToolResult refused = Try(call[0], StringArray(call.begin() + 1, call.end()));
        EXPECT_FALSE(refused.ok);
        // The calls differ in whether they write a new file or into an existing one, and both
        // wordings begin alike up to the optional "in".
        EXPECT_THAT(refused.ErrorText(), testing::ContainsRegex("^Cannot write (in )?disk"));
        EXPECT_THAT(refused.ErrorText(),
                    testing::HasSubstr("its disk is read-only, so that nothing on it can change. Write to a folder on "
                                       "a disk that can be written, or copy what is to change there"));
        EXPECT_THAT(refused.ErrorText(), testing::Not(testing::HasSubstr("Read-only file system")));
        // A GRID is named as a whole, not by its header.
        EXPECT_THAT(refused.ErrorText(), testing::Not(testing::HasSubstr("hdr.adf")));
    }
}

TEST_F(RasterFormats, ARasterLargerThanTheFreeSpaceIsRefusedBeforeItsFirstBlockInEveryFormat) {
    // A million by a million bytes: a terabyte of cells, more than the disks here hold, in every format's limits but
    // a GRID's, whose one file of cells holds 4 GB: that limit is named first, as room would not help.
    const auto huge = [](int64_t side) {
        // Gives a raster of any size in a few lines of text. Its band has no source, so its cells
        // read as its NoData value and take no room on the disk, however large it claims to be.
        return Format(R"(<VRTDataset rasterXSize="{0}" rasterYSize="{0}">
  <SRS>EPSG:3857</SRS>
  <GeoTransform>0, 1, 0, 0, 0, -1</GeoTransform>
  <VRTRasterBand dataType="Byte" band="1"><NoDataValue>0</NoDataValue></VRTRasterBand>
</VRTDataset>)",
                      side);
    };
    // A million squared is 10^12 cells of one byte, some 1000 GB.
    ReplaceFile("huge.vrt", huge(1'000'000));
    fs::create_directory("out");
    for (const char* output : {"out/a.tif", "out/a.img", "out/a.bil", "out/a.bsq", "out/a.bip", "out/a.dat",
                               "out/a.env", "out/a.ntf", "out/a.mrf", "out/a.png", "out/grid", "out/a.gpkg/r"}) {
        SCOPED_TRACE(output);
        const ToolResult refused = Try("CopyRaster", {"huge.vrt", output});
        EXPECT_FALSE(refused.ok);
        // The doubled braces are a single pair after formatting, so the pattern asks for at least
        // four digits before the point. For the GRID another sentence is expected, as its limit is
        // examined first.
        EXPECT_THAT(refused.ErrorText(),
                    testing::ContainsRegex(
                        StringView(output) == "out/grid"
                            ? String("^A GRID of 1000000 by 1000000 cells is too large to be written")
                            : Format("^Cannot create the raster {}: its cells need at least [0-9]{{4,}}.[0-9] GB of "
                                     "disk, and [0-9.]+ GB are free there",
                                     output)));
        // Formats that need several files or a folder could leave one of them behind, so the
        // folder as a whole is looked at. It also makes each turn start from the same state.
        EXPECT_TRUE(fs::is_empty("out")) << "nothing is written";
        // Nor is anything announced that it would have done.
        EXPECT_THAT(refused.Log(), testing::Not(testing::HasSubstr("Calculating Statistics")));
    }
    // Compressed cells may take less: there the format's own limit speaks, in our words.
    ReplaceFile("wide.vrt", huge(4'000'000));
    // With compression the size on disk cannot be foretold from the number of cells, so the check
    // of the free room does not apply and the next limit comes into play.
    environment.Set("compression", "RLE");
    const ToolResult blocks = Try("CopyRaster", {"wide.vrt", "out/c.img"});
    EXPECT_THAT(blocks.ErrorText(),
                testing::StartsWith("Cannot create the raster out/c.img: it would hold more cells than its format "
                                    "can index."));
    EXPECT_TRUE(fs::is_empty("out"));
}

TEST_F(RasterFormats, DefineProjectionRecordsTheSystemOfARasterWhereItsFormatKeepsIt) {
    // The 0 at the end leaves the raster without a system, which is the state that the tool is to
    // change.
    WriteWithGdal(
        "plain.tif", "GTiff", 20, 10, 1, GDT_Byte, {500000, 1, 0, 4000010, 0, -1}, std::nullopt,
        [](int, int column, int row) { return column + row; }, 0);
    // GDAL's own places: the header, the file beside it; a GRID's prj.adf.
    const struct {
        // The first path is the one given to the tools and the second the one that GDAL opens.
        // They differ for the rasters inside a GeoPackage and inside a .gdb.
        const char *path, *gdal;
    } c_rasters[] = {{"d.tif", "d.tif"},
                     {"d.img", "d.img"},
                     {"d.png", "d.png"},
                     {"d.bil", "d.bil"},
                     {"d.jp2", "d.jp2"},
                     {"d.gpkg/d", "GPKG:d.gpkg:d"},
                     {"d.gdb/d", "d.gdb/kessaline.raster.d.tif"},
                     {"grid", "grid"}};
    OGRSpatialReference utm;
    utm.importFromEPSG(32633);
    for (const auto& [path, gdal] : c_rasters) {
        SCOPED_TRACE(path);
        Run("CopyRaster", {"plain.tif", path});
        // The system is given by its bare code. The copy before it had none, so whatever is read
        // afterwards was put there by this call.
        Run("DefineProjection", {path, "32633"});
        OGRSpatialReference read;
        ASSERT_EQ(read.importFromWkt(ReadWithGdal(gdal).wkt.c_str()), OGRERR_NONE);
        // Compared with the system made from the code, and read through GDAL alone, so it must be
        // in a place where other programs look for it.
        EXPECT_TRUE(read.IsSame(&utm));
        EXPECT_TRUE(RasterDataset::Open(path).GetSpatialReference().IsProjected());
    }
    // An ASCII grid keeps it in the .prj of its stem, where its readers look, not beside it in an .aux.xml.
    std::ofstream("d.asc") << "ncols 3\nnrows 2\nxllcorner 500000\nyllcorner 4000000\ncellsize 1\n1 2 3\n4 5 6\n";
    // The text format has no field for a system, so it must go into a file beside it. Both readers
    // are asked, and the sidecar of the general kind must not appear.
    Run("DefineProjection", {"d.asc", "32633"});
    {
        OGRSpatialReference read;
        ASSERT_EQ(read.importFromWkt(ReadWithGdal("d.asc").wkt.c_str()), OGRERR_NONE);
        EXPECT_TRUE(read.IsSame(&utm));
        EXPECT_TRUE(RasterDataset::Open("d.asc").GetSpatialReference().IsProjected());
        EXPECT_FALSE(fs::exists("d.asc.aux.xml"));
    }
    // A raster that has a system is told that it is replaced, and takes the new one.
    OGRSpatialReference other;
    other.importFromEPSG(32632);
    for (const char* path : {"d.tif", "grid", "d.asc"}) {
        SCOPED_TRACE(path);
        // The warning is expected because each of these has got a system in the steps above. The
        // three formats keep it in three different places: inside the file, in a file of the
        // folder and in a .prj.
        EXPECT_TRUE(Run("DefineProjection", {path, "32632"}).Warned(132));
        OGRSpatialReference read;
        ASSERT_EQ(read.importFromWkt(ReadWithGdal(path).wkt.c_str()), OGRERR_NONE);
        EXPECT_TRUE(read.IsSame(&other));
    }
    // A format that keeps a system only as it is written, or only some systems, says so before anything changes.
    Run("CopyRaster", {"plain.tif", "d.mrf"});
    EXPECT_THAT(Try("DefineProjection", {"d.mrf", "32633"}).ErrorText(),
                testing::HasSubstr("The format MRF keeps a coordinate system only as the raster is written."));
    // The .tif now has a system in a UTM zone, which this format holds, so the copy is made. The
    // Lambert system asked for next is one that it has no field for.
    Run("CopyRaster", {"d.tif", "d.ntf"});
    const ToolResult lambert = Try("DefineProjection", {"d.ntf", "3035"});
    EXPECT_THAT(lambert.ErrorText(), testing::HasSubstr("its format does not hold this coordinate system. Project the "
                                                        "raster (Project Raster) into a system that the format holds"));
    EXPECT_THAT(lambert.ErrorText(), testing::Not(testing::HasSubstr("NITF only")));
}

TEST_F(RasterFormats, DefineProjectionKeepsTheShiftToWgs84OfTheSystemInEveryFormat) {
    WriteWithGdal(
        "plain.tif", "GTiff", 20, 10, 1, GDT_Byte, {500000, 1, 0, 4000010, 0, -1}, std::nullopt,
        [](int, int column, int row) { return column + row; }, 0);
    std::ofstream("d.asc") << "ncols 3\nnrows 2\nxllcorner 500000\nyllcorner 4000000\ncellsize 1\n1 2 3\n4 5 6\n";
    const char* shifted = "+proj=utm +zone=31 +ellps=intl +towgs84=-87,-98,-121,0,0,0,0 +units=m +no_defs";
    // The system is parsed by the tools' own class, as the comparison below is to include the
    // shift to WGS 84, here -87, -98 and -121 m.
    const SpatialReference meant = SpatialReference::Parse(shifted);
    for (const char* path : {"d.bil", "grid", "d.asc", "d.tif", "d.img"}) {
        SCOPED_TRACE(path);
        // The ASCII grid was written by hand above, as the tools are not asked to write that
        // format here.
        if (!StringView(path).ends_with(".asc"))
            Run("CopyRaster", {"plain.tif", path});
        const String log = Run("DefineProjection", {path, shifted}).Log();
        EXPECT_THAT(log, testing::Not(testing::HasSubstr("cannot hold all of the coordinate system")));
        EXPECT_TRUE(RasterDataset::Open(path).GetSpatialReference().SameCoordinateSystem(meant));
        // The second call gives a system by its code. A shift left over from the first in a file
        // beside the raster would be read together with it, and the code would no longer be
        // recognised.
        Run("DefineProjection", {path, "32631"});
        EXPECT_EQ(RasterDataset::Open(path).GetSpatialReference().EpsgCode(), 32631);
    }
}

TEST_F(RasterFormats, ACopyKeepsTheKindOfValuesThatTheRasterWasGivenWhereItKeepsTheValues) {
    WriteWithGdal(
        "classes.tif", "GTiff", 20, 10, 1, GDT_Byte, {500000, 1, 0, 4000010, 0, -1}, std::nullopt,
        [](int, int column, int row) { return (column + row) % 5; }, 32633);
    // The kind is recorded as the item DataType of the raster, and it is set on the source before
    // any copy is made.
    Run("SetRasterProperties", {"classes.tif", "THEMATIC"});
    for (const char* copy : {"c.tif", "c.img", "c.gpkg/c", "c.gdb/c", "c.bil"}) {
        SCOPED_TRACE(copy);
        Run("CopyRaster", {"classes.tif", copy});
        // The item is read through the tools' own reader, which has to find it in the place that
        // each of the five formats offers. A missing item becomes an empty text in the comparison.
        const std::map<String, String> items = RasterDataset::Open(copy).Properties();
        EXPECT_EQ(items.contains("DataType") ? items.at("DataType") : String(), "THEMATIC");
    }
    // Values that a copy changes are of no kind that the source was given.
    Run("CopyRaster", {"classes.tif", "wide.tif", "#", "#", "#", "#", "#", "32_BIT_FLOAT"});
    // The copy as reals might hold the same numbers, but it was asked to change their type, so the
    // item must not be carried over.
    EXPECT_FALSE(RasterDataset::Open("wide.tif").Properties().contains("DataType"));
}

TEST_F(RasterFormats, ACopyOfCellsThatArePointsKeepsThemPoints) {
    // Cells that stand for the points at their centres, on a north-up grid and on a turned one.
    const auto cells = [](int, int column, int row) { return column + 3 * row; };
    WriteWithGdal("points.tif", "GTiff", 20, 10, 1, GDT_Byte, {500000, 10, 0, 4000100, 0, -10}, std::nullopt, cells,
                  32633);
    WriteWithGdal("turned.tif", "GTiff", 20, 20, 1, GDT_Byte, {1841001.75, 1.5, -5, 1144003.25, -5, -1.5}, std::nullopt,
                  cells, 32611);
    for (const char* path : {"points.tif", "turned.tif"}) {
        GDALDatasetUniquePtr dataset(GDALDataset::Open(path, GDAL_OF_RASTER | GDAL_OF_UPDATE));
        // The item alone is changed, and the transform in the file stays that of the edges, so the
        // two have to be written together in the copy.
        ASSERT_EQ(dataset->SetMetadataItem("AREA_OR_POINT", "Point"), CE_None);
    }
    for (const auto& [from, to] : {std::pair("points.tif", "copy.tif"), std::pair("turned.tif", "turned_copy.tif")}) {
        SCOPED_TRACE(to);
        Run("CopyRaster", {from, to});
        const PeerRaster source = ReadWithGdal(from), copy = ReadWithGdal(to);
        EXPECT_EQ(copy.metadata.at("AREA_OR_POINT"), "Point");
        // The transform is compared exactly. Mistaking the meaning of the item once would move the
        // copy by half a cell, 5 m for the first raster, while the cells would still be equal.
        EXPECT_TRUE(std::equal(std::begin(copy.transform), std::end(copy.transform), std::begin(source.transform)));
        EXPECT_EQ(copy.cells, source.cells);
    }
    // Cells resampled onto another grid are areas again.
    Run("Resample", {"points.tif", "coarse.tif", "20"});
    // The cells of 20 m are made from several of 10 m, so they no longer stand for single points.
    EXPECT_EQ(ReadWithGdal("coarse.tif").metadata.at("AREA_OR_POINT"), "Area");
    // A coverage in a GeoPackage tells other readers whether its cells are areas or points.
    for (const char* kind : {"Area", "Point"}) {
        SCOPED_TRACE(kind);
        const String source = Format("{}.tif", kind), table = Format("GPKG:coverages.gpkg:{}", kind);
        WriteWithGdal(source, "GTiff", 20, 10, 1, GDT_Int16, {500000, 10, 0, 4000100, 0, -10}, std::nullopt, cells,
                      32633);
        // The temporary pointer closes the file at the end of the statement, which writes the item
        // before the tool opens it.
        GDALDatasetUniquePtr(GDALDataset::Open(source.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE))
            ->SetMetadataItem("AREA_OR_POINT", kind);
        Run("CopyRaster", {source, Format("coverages.gpkg/{}", kind)});
        const PeerRaster original = ReadWithGdal(source), copy = ReadWithGdal(table);
        EXPECT_EQ(copy.metadata.at("AREA_OR_POINT"), kind);
        // For both kinds the place has to be that of the source. The GeoPackage records the kind
        // in its own terms, and its reader must not shift the grid on that account.
        EXPECT_TRUE(std::ranges::equal(copy.transform, original.transform));
        EXPECT_EQ(copy.cells, original.cells);
    }
}

TEST_F(RasterFormats, ScaleAndOffsetGoWhereTheFormatKeepsThem) {
    WriteWithGdal("scaled.tif", "GTiff", 5, 5, 2, GDT_Byte, {0, 2, 0, 10, 0, -2}, std::nullopt,
                  [](int band, int column, int row) { return band + column + row; });
    // Each pair is a scale and an offset for one band. They differ between the bands, so a format
    // that keeps one pair for the file would fail on the second.
    ScaleWithGdal("scaled.tif", {{5, 10}, {4, 2}});
    const auto scalingOf = [](const String& path, int band) {
        GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
        return std::pair{dataset->GetRasterBand(band)->GetScale(), dataset->GetRasterBand(band)->GetOffset()};
    };
    Run("CreateFileGDB", {".", "s.gdb"});
    for (const char* output : {"a.tif", "b.img", "c.bil", "d.jp2", "egrid", "s.gdb/f", "g.mrf"}) {
        SCOPED_TRACE(output);
        const ToolResult copied = Run("CopyRaster", {"scaled.tif", output});
        // Nothing may be said of the scale, as these formats keep it. For the .bil and the GRID
        // this has to hold although their cells files have no field for it.
        EXPECT_THAT(copied.Log(), testing::Not(testing::HasSubstr("scale")));
        const String read = output == String("s.gdb/f") ? "s.gdb/kessaline.raster.f.tif" : output;
        EXPECT_EQ(scalingOf(read, 1), std::pair(5.0, 10.0));
        EXPECT_EQ(scalingOf(read, 2), std::pair(4.0, 2.0));
        // The cells are those stored, unscaled, as GDAL reads them.
        EXPECT_EQ(ReadWithGdal(read).cells, ReadWithGdal("scaled.tif").cells);
    }
    // A format that has no place for them says so: a .gpkg's coverage of reals, which its readers do not scale,
    // and its rasters of several bands.
    WriteWithGdal("reals.tif", "GTiff", 5, 5, 1, GDT_Float32, {0, 2, 0, 10, 0, -2}, std::nullopt,
                  [](int, int column, int row) { return column + row / 4.0; });
    ScaleWithGdal("reals.tif", {{5, 10}});
    // The cells are reals, which a coverage stores as they are. The numbers 5 and 10 in the
    // message are those of the source, which is the one place where they remain.
    const ToolResult lost = Run("CopyRaster", {"reals.tif", "s.gpkg/reals"});
    EXPECT_THAT(lost.Log(), testing::HasSubstr("s.gpkg/reals does not keep all that its input holds: the scale and "
                                               "offset of band 1: 5 and 10 left out, so that its cells read as they "
                                               "are stored rather than as the values they stand for: the format "
                                               "keeps them only for one band of whole numbers of 16 bits or fewer "
                                               "without a colormap"));
    // The stored cells are unchanged: leaving the scale out must not mean applying it silently.
    EXPECT_EQ(ReadWithGdal("GPKG:s.gpkg:reals").cells, ReadWithGdal("reals.tif").cells);
    WriteWithGdal("three.tif", "GTiff", 5, 5, 3, GDT_Byte, {0, 2, 0, 10, 0, -2}, std::nullopt,
                  [](int band, int column, int row) { return band + column + row; });
    ScaleWithGdal("three.tif", {{5, 10}, {5, 10}, {5, 10}});
    EXPECT_THAT(Run("CopyRaster", {"three.tif", "s.gpkg/three"}).Log(),
                testing::HasSubstr("s.gpkg/three does not keep all that its input holds: the scale and offset of "
                                   "band 1: 5 and 10 left out"));
    // One band of bytes goes into a coverage of 16-bit cells, whose readers apply the scale.
    WriteWithGdal("single.tif", "GTiff", 5, 5, 1, GDT_Byte, {0, 2, 0, 10, 0, -2}, 255.0,
                  [](int, int column, int row) { return column + row == 0 ? 255 : 40 * column + row; });
    // The bytes run up to 40 * 4 + 4 = 164 and 255 marks the empty corner. With the scale, the
    // cell at column 1, row 0 stands for 40 * 0.5 + 10 = 30.
    ScaleWithGdal("single.tif", {{0.5, 10}});
    const ToolResult bytes = Run("CopyRaster", {"single.tif", "s.gpkg/one"});
    EXPECT_THAT(bytes.Log(), testing::HasSubstr("s.gpkg/one keeps its cells of 8_BIT_UNSIGNED with their scale 0.5 "
                                                "and offset 10, which the format GeoPackage applies as it is read"));
    EXPECT_THAT(bytes.Log(), testing::Not(testing::HasSubstr("without their scale")));
    // GDAL reads every cell as the value that it stands for, and the corner as NoData.
    const auto expectValues = [](const PeerRaster& read, const std::function<double(int, int)>& value) {
        EXPECT_EQ(read.type, GDT_Float32);
        ASSERT_TRUE(read.noData);
        for (int row = 0; row < 5; ++row) {
            for (int column = 0; column < 5; ++column) {
                const double cell = read.cells[0][static_cast<size_t>(row * 5 + column)];
                EXPECT_NEAR(cell, column + row == 0 ? *read.noData : value(column, row), 1e-4) << column << " " << row;
            }
        }
    };
    // The rule repeats that of the source cell with the scale applied, so a scale used twice or
    // not at all would be far outside the tolerance.
    expectValues(ReadWithGdal("GPKG:s.gpkg:one"), [](int column, int row) { return (40 * column + row) * 0.5 + 10; });
    // Its coverage of 16-bit whole numbers keeps them, and every reader reads the values that the cells stand for.
    WriteWithGdal("short.tif", "GTiff", 5, 5, 1, GDT_Int16, {0, 2, 0, 10, 0, -2}, -999.0,
                  [](int, int column, int row) { return column + row == 0 ? -999 : 1000 * column + row; });
    // With a scale of 0.01 and an offset of -5, the values reach from 1 * 0.01 - 5 = -4.99 to 4004
    // * 0.01 - 5 = 35.04, and the NoData of -999 is no such value.
    ScaleWithGdal("short.tif", {{0.01, -5}});
    const ToolResult kept = Run("CopyRaster", {"short.tif", "s.gpkg/short"});
    EXPECT_THAT(kept.Log(), testing::HasSubstr("s.gpkg/short keeps its cells of 16_BIT_SIGNED with their scale 0.01 "
                                               "and offset -5, which the format GeoPackage applies as it is read"));
    EXPECT_THAT(kept.Log(), testing::Not(testing::HasSubstr("without their scale")));
    const PeerRaster values = ReadWithGdal("GPKG:s.gpkg:short");
    // Column 0, row 1 holds 1 and stands for -4.99. The point (1, 7) queried next lies in that
    // cell, as the rows are 2 high and start at 10, and its text has the digits of the nearest
    // 32-bit real.
    expectValues(values, [](int column, int row) { return (1000 * column + row) * 0.01 - 5; });
    // Our own tools read the same values, as does a copy, and count them as values.
    EXPECT_EQ(Run("GetCellValue", {"s.gpkg/short", "1 7"}).Output("out_string"), "-4.9899998");
    Run("CopyRaster", {"s.gpkg/short", "back.tif"});
    const PeerRaster back = ReadWithGdal("back.tif");
    EXPECT_EQ(back.cells, values.cells);
    EXPECT_EQ(back.noData, values.noData);
    // A scale of 1 and an offset of 0 are GDAL's way of saying that there is none. The copy holds
    // the values themselves, so a scale kept along with them would be applied a second time.
    EXPECT_EQ(scalingOf("back.tif", 1), std::pair(1.0, 0.0));
    ASSERT_TRUE(back.statistics);
    EXPECT_NEAR((*back.statistics)[0], -4.99, 1e-4) << "the least value";

    // A mosaic into it keeps its 16-bit cells and their scale, the new cells stored by it, as in any other format.
    WriteWithGdal("patch.tif", "GTiff", 3, 3, 1, GDT_Int16, {6, 2, 0, 10, 0, -2}, std::nullopt,
                  [](int, int column, int row) { return 3000 + 10 * column + row; });
    // The patch has a scale of 0.02 where the target has 0.01. Its first cell, 3000, stands for
    // 3000 * 0.02 - 5 = 55, which the target has to store as 6000.
    ScaleWithGdal("patch.tif", {{0.02, -5}});
    // It says nothing of the scale that the raster kept before; a copy of another scale over it does.
    EXPECT_THAT(Run("Mosaic", {"patch.tif", "s.gpkg/short", "LAST"}).Log(), testing::Not(testing::HasSubstr("keeps")));
    {
        GDALDatasetUniquePtr file(GDALDataset::Open("s.gpkg", GDAL_OF_RASTER | GDAL_OF_VECTOR));
        OGRLayer* coverage = file->ExecuteSQL("SELECT datatype, scale, offset FROM gpkg_2d_gridded_coverage_ancillary "
                                              "WHERE tile_matrix_set_name = 'short'",
                                              nullptr, nullptr);
        const OGRFeatureUniquePtr row(coverage->GetNextFeature());
        // The whole numbers of a coverage have no sign, so they are stored 32768 higher and the
        // offset makes up for it. The cell 1 is stored as 32769, and 32769 * 0.01 + (0.01 * -32768
        // - 5) is again -4.99.
        EXPECT_EQ(std::tuple(String(row->GetFieldAsString(0)), row->GetFieldAsDouble(1), row->GetFieldAsDouble(2)),
                  std::tuple(String("integer"), 0.01, 0.01 * -32768 - 5));
        file->ReleaseResultSet(coverage);
    }
    const PeerRaster mosaicked = ReadWithGdal("GPKG:s.gpkg:short");
    // The target reaches from x 0 to 10 and the patch from 6 to 12, in cells of 2, so the result
    // has 6 columns and still 5 rows.
    ASSERT_EQ(std::tuple(mosaicked.columns, mosaicked.rows), std::tuple(6, 5));
    for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 6; ++column) {
            const double cell = mosaicked.cells[0][static_cast<size_t>(row * 6 + column)];
            // Columns 3 to 5 of the first three rows come from the patch and are compared as
            // values. Column 5 below them is covered by neither raster and is empty, and the rest
            // must be exactly what it was before.
            if (column >= 3 && row < 3)
                EXPECT_NEAR(cell, (3000 + 10 * (column - 3) + row) * 0.02 - 5, 1e-4) << column << " " << row;
            else if (column == 5)
                EXPECT_EQ(cell, *mosaicked.noData) << row;
            else
                EXPECT_EQ(cell, values.cells[0][static_cast<size_t>(row * 5 + column)]) << column << " " << row;
        }
    }
    // The copy goes to the name of the raster just mosaicked, which is refused unless overwriting
    // is allowed.
    environment.overwriteOutputs = true;
    EXPECT_THAT(Run("CopyRaster", {"single.tif", "s.gpkg/short"}).Log(),
                testing::HasSubstr("s.gpkg/short keeps its cells of 8_BIT_UNSIGNED with their scale 0.5"));
}

TEST_F(RasterFormats, ATypeOrANoDataThatTheFormatKeepsOtherwiseIsSaid) {
    // A .gpkg keeps 32-bit whole numbers as reals, and the NoData of 16-bit ones as -32768; a GRID takes a NoData of
    // its own by the range of its values.
    WriteWithGdal("whole.tif", "GTiff", 3, 2, 1, GDT_Int32, {0, 1, 0, 2, 0, -1}, -9999.0,
                  [](int, int column, int row) { return column + row == 0 ? -9999 : 100000 + column; });
    WriteWithGdal("short.tif", "GTiff", 3, 2, 1, GDT_Int16, {0, 1, 0, 2, 0, -1}, -999.0,
                  [](int, int column, int row) { return column + row == 0 ? -999 : 10 * column - 5; });
    WriteWithGdal("bytes.tif", "GTiff", 3, 2, 1, GDT_Byte, {0, 1, 0, 2, 0, -1}, std::nullopt,
                  [](int, int column, int row) { return column + row; });
    // The values run from 252 to 255, so 255 is taken by data and a byte has no value left to mark
    // an empty cell. In bytes.tif the values end at 3 and 255 is free, hence the two different
    // types expected of a GRID.
    WriteWithGdal("full.tif", "GTiff", 3, 2, 1, GDT_Byte, {0, 1, 0, 2, 0, -1}, std::nullopt,
                  [](int, int column, int row) { return 252 + column + row; });
    // Holds the call with the tool first, the name by which GDAL opens the result, the type and
    // NoData it must have there, and the words in which the tool reports the change.
    struct Case {
        std::vector<String> values;
        const char* read;
        GDALDataType type;
        double noData;
        const char* said;
    };
    const Case cases[] = {
        {{"CopyRaster", "whole.tif", "k.gpkg/whole"},
         "GPKG:k.gpkg:whole",
         GDT_Float32,
         -9999,
         "k.gpkg/whole keeps its cells of 32_BIT_SIGNED as 32_BIT_FLOAT, the nearest type that the format GeoPackage "
         "has"},
        {{"CopyRaster", "short.tif", "k.gpkg/short"},
         "GPKG:k.gpkg:short",
         GDT_Int16,
         -32768,
         "k.gpkg/short has the NoData value -32768 in place of -999: the format GeoPackage keeps a NoData value of its "
         "own for cells of 16_BIT_SIGNED"},
        {{"SplitRaster", "short.tif", "tiles", "s", "NUMBER_OF_TILES", "GRID", "#", "1 1"},
         "tiles/s0",
         GDT_Int16,
         -32768,
         "tiles/s0 has the NoData value -32768 in place of -999: the format GRID"},
        {{"SplitRaster", "bytes.tif", "tiles", "b", "NUMBER_OF_TILES", "GRID", "#", "1 1"},
         "tiles/b0",
         GDT_Byte,
         255,
         "tiles/b0 has the NoData value 255, which it was not given: the format GRID gives cells without data a value "
         "of its own"},
        {{"SplitRaster", "full.tif", "tiles", "f", "NUMBER_OF_TILES", "GRID", "#", "1 1"},
         "tiles/f0",
         GDT_Int16,
         -32768,
         "tiles/f0 keeps its cells of 8_BIT_UNSIGNED as 16_BIT_SIGNED: the format GRID stores whole numbers in "
         "32 bits, which other programs, and every copy of it, read in the narrowest type that holds its values and "
         "its NoData value"},
        // Every band that moves is named, with its own.
        {{"MosaicToNewRaster", "bands.img", ".", "bgrid", "#", "32_BIT_SIGNED", "#", "2"},
         "bgrid",
         GDT_Int32,
         -2147483647,
         "bgrid has the NoData value -2147483647 in place of 5 of band 1 and 6 of band 2: the format GRID keeps a "
         "NoData value of its own for cells of 32_BIT_SIGNED, which its cells without data take. Write a .img to "
         "keep each band's."},
    };
    // The input of the last case, whose two bands have the NoData values 5 and 6. A GRID replaces
    // both, and the message has to list them with their bands.
    WriteBandsOfDifferentNoData("bands.img", 0);
    fs::create_directory("tiles");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.read);
        const ToolResult written = Run(c.values[0], {c.values.begin() + 1, c.values.end()});
        EXPECT_THAT(written.Log(), testing::HasSubstr(c.said));
        const PeerRaster read = ReadWithGdal(c.read);
        EXPECT_EQ(read.type, c.type);
        EXPECT_EQ(read.noData, std::optional(c.noData));
        // The first cell is the empty one in the inputs that have a NoData value. The two files
        // excluded have none, so their first cell is data.
        if (c.values[1] != "bytes.tif" && c.values[1] != "full.tif") {
            EXPECT_EQ(read.cells[0][0], c.noData) << "the cell without data";
        }
    }
    // A format that keeps them as they are says nothing of them.
    for (const char* input : {"whole.tif", "short.tif", "bytes.tif", "full.tif"}) {
        // The copies go into a .tif like the sources, under names such as copy_whole.tif. The type
        // and the NoData are then kept, and either wording in the log would be false.
        const ToolResult copied = Run("CopyRaster", {input, Format("copy_{}", input)});
        EXPECT_THAT(copied.Log(), testing::Not(testing::HasSubstr("NoData"))) << input;
        EXPECT_THAT(copied.Log(), testing::Not(testing::HasSubstr("keeps its cells"))) << input;
    }
}

TEST_F(RasterFormats, BandsOfDifferentNoDataKeepTheirEmptyCellsEmpty) {
    WriteBandsOfDifferentNoData("two.img", 0);
    // Shows that the input really has a value of its own for the second band, as the cases would
    // otherwise pass with one value for both.
    ASSERT_EQ(NoDataOfBandWithGdal("two.img", 1), std::optional(6.0));
    // The same cells once more as two files of one band, each with its own NoData, so that
    // CompositeBands has to bring the two values together itself.
    for (int band = 0; band < 2; ++band) {
        WriteWithGdal(Format("band{}.tif", band + 1), "GTiff", 4, 3, 1, GDT_Byte, {0, 1, 0, 3, 0, -1},
                      band == 0 ? 5.0 : 6.0,
                      [&](int, int column, int row) { return CellOfBandsOfDifferentNoData(band, column, row); });
    }
    const BandsOfDifferentNoData cases[] = {
        {{"CopyRaster", "two.img", "copy.img"}, nullptr},
        {{"CompositeBands", "band1.tif;band2.tif", "stack.img"}, nullptr},
        {{"CopyRaster", "two.img", "copy.tif"},
         "copy.tif has the NoData value 255 for all its bands in place of 5 and 6"},
        {{"CopyRaster", "two.img", "copy.bil"},
         "copy.bil has the NoData value 255 for all its bands in place of 5 and 6"},
        {{"CopyRaster", "two.img", "copy.mrf"}, nullptr},
        {{"CopyRaster", "two.img", "envi.dat"},
         "envi.dat has the NoData value 255 for all its bands in place of 5 and 6"},
        {{"CompositeBands", "band1.tif;band2.tif", "stack.tif"},
         "stack.tif has the NoData value 255 for all its bands in place of 5 and 6"},
    };
    // The output is the last argument in all of these calls, and it is 4 cells wide like its
    // inputs. There is no cell that lies outside the input, so the function returns a value for
    // each.
    for (const BandsOfDifferentNoData& c : cases)
        ExpectEmptyCellsKeptEmpty(c, c.values.back(), 4, [](int band, int column, int row) {
            return CellOfBandsOfDifferentNoData(band, column, row);
        });
}

TEST_F(RasterFormats, AMosaicIntoATargetSaysTheCellsWithDataThatHoldItsNoData) {
    // A target of 4 x 3 cells whose NoData is 255, and an input two columns east, beyond it, whose first row holds 255.
    struct Case {
        const char* what;
        std::optional<double> inputNoData;
        std::vector<String> given;
        const char* said;
    } cases[] = {
        {"an input without NoData, copied as it is stored",
         std::nullopt,
         {},
         "4 cells with data that go into target.tif hold 255, its NoData, and have no data in it"},
        {"an input with a NoData",
         0.0,
         {},
         "4 cells with data that go into target.tif hold 255, its NoData, and have no data in it"},
        {"a NoData given, which keeps them", std::nullopt, {"--nodata_value=0"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The files are written anew for each case, as the mosaic changes the target in place. Its
        // columns 0 to 2 hold 1 and the last is empty.
        WriteWithGdal("target.tif", "GTiff", 4, 3, 1, GDT_Byte, {0, 1, 0, 3, 0, -1}, 255.0,
                      [](int, int column, int) { return column < 3 ? 1 : 255; });
        // The input starts at x 2 and so covers the columns 2 to 5 of the enlarged target. Its
        // first row holds 255 in four cells, which is the number in the message.
        WriteWithGdal("input.tif", "GTiff", 4, 3, 1, GDT_Byte, {2, 1, 0, 3, 0, -1}, c.inputNoData,
                      [](int, int, int row) { return row == 0 ? 255 : 7; });
        std::vector<String> values{"input.tif", "target.tif", "LAST"};
        values.insert(values.end(), c.given.begin(), c.given.end());
        const String log = Run("Mosaic", values).Log();
        if (c.said)
            EXPECT_THAT(log, testing::HasSubstr(c.said));
        else
            EXPECT_THAT(log, testing::Not(testing::HasSubstr("hold 255")));
        const PeerRaster read = ReadWithGdal("target.tif");
        // The target of 4 columns grows by the two that the input reaches beyond it.
        ASSERT_EQ(read.columns, 6);
        ASSERT_TRUE(read.noData);
        // Without an argument the target keeps 255, and with --nodata_value=0 it changes to 0,
        // which turns the 255 into ordinary data.
        EXPECT_EQ(*read.noData, c.said ? 255 : 0);
        // The cells read 255 in every case. What differs is the NoData beside it, and so whether
        // they count as data.
        for (int column = 2; column < 6; ++column)
            EXPECT_EQ(read.cells[0][static_cast<size_t>(column)], 255) << column;
    }
}

TEST_F(RasterFormats, MosaicsOfBandsOfDifferentNoDataKeepTheirEmptyCellsEmpty) {
    // Two such rasters with two columns between them, which no input covers.
    fs::create_directories("images");
    // The second argument is the x at which the raster starts. The western one covers the columns
    // 0 to 3 and the eastern one 6 to 9, so 4 and 5 belong to neither.
    WriteBandsOfDifferentNoData("images/west.img", 0);
    WriteBandsOfDifferentNoData("images/east.img", 6);
    // The target of the last case is a copy of the western raster, to which the eastern one is
    // added in place, so the result covers the same ten columns as the new mosaics.
    fs::copy_file("images/west.img", "target.img");
    // The catalog holds the two images as items, which gives the mosaicking of a catalog the same
    // input as the list of files.
    Run("CreateRasterCatalog", {"items.gpkg", "images"});
    Run("WorkspaceToRasterCatalog", {"images", "items.gpkg/images"});
    const BandsOfDifferentNoData cases[] = {
        {{"MosaicToNewRaster", "images/west.img;images/east.img", ".", "new.img", "#", "#", "#", "2"}, nullptr},
        {{"MosaicToNewRaster", "images/west.img;images/east.img", ".", "new.tif", "#", "#", "#", "2"},
         "new.tif has the NoData value 255 for all its bands in place of 5 and 6"},
        {{"RasterCatalogToRasterDataset", "items.gpkg/images", "catalog.img"}, nullptr},
        {{"RasterCatalogToRasterDataset", "items.gpkg/images", "catalog.tif"},
         "catalog.tif has the NoData value 255 for all its bands in place of 5 and 6"},
        {{"Mosaic", "images/east.img", "target.img"}, nullptr},
    };
    // MosaicToNewRaster ends with the number of bands, "2", and its output is the third argument,
    // at index 3 after the tool's name. The other calls end with their output.
    for (const BandsOfDifferentNoData& c : cases)
        ExpectEmptyCellsKeptEmpty(c, c.values.back() == "2" ? c.values[3] : c.values.back(), 10,
                                  [](int band, int column, int row) -> std::optional<double> {
                                      // These two columns get their cells from no input, which the
                                      // empty optional stands for, and must hold the NoData of
                                      // each band.
                                      if (column >= 4 && column < 6)
                                          return std::nullopt;
                                      // The eastern raster repeats the pattern of the western one
                                      // 6 columns on, so column 7 of the mosaic is column 1 of its
                                      // input.
                                      return CellOfBandsOfDifferentNoData(band, column % 6, row);
                                  });
}

TEST_F(RasterFormats, TheClassesOfAnEnviFileKeepTheirNames) {
    // A classification as ENVI writes it: 16-bit cells, and a colour and a name for each class in the header.
    WriteWithGdal(
        "classes16.dat", "ENVI", 6, 4, 1, GDT_Int16, {0, 1, 0, 4, 0, -1}, std::nullopt,
        [](int, int column, int) { return column % 3; }, 4326);
    {
        GDALDatasetUniquePtr dataset(GDALDataset::Open("classes16.dat", GDAL_OF_RASTER | GDAL_OF_UPDATE));
        GDALColorTable table;
        // The classes 0, 1 and 2 get reds of 0, 100 and 200, so each has a colour of its own.
        for (short value = 0; value < 3; ++value) {
            const GDALColorEntry colour{static_cast<short>(value * 100), 0, 0, 255};
            table.SetColorEntry(value, &colour);
        }
        dataset->GetRasterBand(1)->SetColorTable(&table);
        const char* names[] = {"Unclassified", "water", "forest", nullptr};
        // The list of names ends with a null pointer and is copied by the dataset, so the local
        // array may go out of scope. The cast is needed as the interface takes pointers that are
        // not constant.
        dataset->GetRasterBand(1)->SetCategoryNames(const_cast<char**>(names));
    }
    // The header keeps its name, classes16.hdr, and is still found for the cells file under the
    // new extension.
    fs::rename("classes16.dat", "classes16.envi");
    // Looks in the two places where formats put the names of classes: the list of categories of
    // the band and, if that gives none, the column of the attribute table that is marked as a
    // name.
    const auto namesOf = [](const String& path) {
        GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
        GDALRasterBand* band = dataset->GetRasterBand(1);
        std::vector<String> names;
        if (char** categories = band->GetCategoryNames())
            for (; *categories; ++categories)
                names.emplace_back(*categories);
        if (const GDALRasterAttributeTable* table = band->GetDefaultRAT(); table && names.empty()) {
            const int field = table->GetColOfUsage(GFU_Name);
            // The loop does not run for a table without such a column, as the field is then -1,
            // and the result is empty.
            for (int row = 0; field >= 0 && row < table->GetRowCount(); ++row)
                names.emplace_back(table->GetValueAsString(row, field));
        }
        return names;
    };
    const std::vector<String> expected = {"Unclassified", "water", "forest"};
    for (const char* output : {"a.img", "b.bil", "cgrid", "d.dat", "e.tif"}) {
        SCOPED_TRACE(output);
        const ToolResult copied = Run("CopyRaster", {"classes16.envi", output});
        // GDAL reads a .bil's table from its .clr alone, which has no names: the names that the .aux.xml keeps for
        // this system are said to be there only.
        if (output == String("b.bil")) {
            EXPECT_THAT(copied.Log(), testing::HasSubstr("only in the .aux.xml beside it"));
        } else {
            EXPECT_THAT(copied.Log(), testing::Not(testing::HasSubstr("attribute table")));
            EXPECT_EQ(namesOf(output), expected);
        }
        // The table is read through the tools for every output, the .bil included, so the names
        // are available to them even where GDAL does not see them.
        Run("CopyRows", {output, "rows.csv"});
        EXPECT_THAT(TextOf("rows.csv"), testing::HasSubstr(",forest\n"));
        fs::remove("rows.csv");
        EXPECT_EQ(ReadWithGdal(output).cells, ReadWithGdal("classes16.envi").cells);
    }
    // A .tif keeps a colormap of 8 and 16 bits unsigned alone: its cells are written, and the colours named as lost.
    EXPECT_THAT(Run("CopyRaster", {"classes16.envi", "f.tif"}).Log(),
                testing::HasSubstr("f.tif keeps no colormap: the format .tif holds none of cells of 16_BIT_SIGNED, so "
                                   "the colours of its 3 values are lost"));
    // The .img keeps the colours of 16-bit cells with a sign, which the .tif before it could not,
    // so the loss is that of one format.
    EXPECT_EQ(ReadWithGdal("a.img").colormap, ReadWithGdal("classes16.envi").colormap);

    // A land cover whose table names its classes in a text field of no marked use: an ENVI header names them so.
    WriteWithGdal("cover.tif", "GTiff", 3, 1, 1, GDT_Byte, {0, 1, 0, 1, 0, -1}, std::nullopt,
                  [](int, int column, int) { return column; });
    // Its header separates the names by commas, so that a comma in a name would make two.
    NameClassesWithGdal("cover.tif", "Land Cover Class", GFU_Generic, {"", "Open Water", "Developed, Open Space"});
    EXPECT_THAT(Run("CopyRaster", {"cover.tif", "cover.dat"}).Log(),
                testing::HasSubstr("cover.dat does not keep all that its input holds: the names of its classes: 1 "
                                   "named with semicolons for their commas, which the format separates the names by, "
                                   "such as \"Developed, Open Space\" as \"Developed; Open Space\", which the format "
                                   ".dat cannot hold."));
    // The first class has no name and must stay an empty entry, since a missing one would shift
    // the names after it to the wrong classes.
    EXPECT_EQ(namesOf("cover.dat"), (std::vector<String>{"", "Open Water", "Developed; Open Space"}));
}

TEST_F(RasterFormats, ARasterWithoutAGeoreferenceIsWrittenWithoutOne) {
    // A picture, as a camera writes it: cells without a place or a system.
    {
        // Created without a transform and a system, the file is as bare as a picture. All its
        // cells are 7, as it is the place and not the content that is examined.
        GDALDatasetUniquePtr picture(
            GetGDALDriverManager()->GetDriverByName("GTiff")->Create("picture.tif", 6, 4, 1, GDT_Byte, nullptr));
        std::vector<GByte> cells(24, 7);
        ASSERT_EQ(picture->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 6, 4, cells.data(), 6, 4, GDT_Byte, 0, 0),
                  CE_None);
    }
    for (const char* output : {"a.tif", "b.png", "c.img", "d.mrf"}) {
        SCOPED_TRACE(output);
        const ToolResult copied = Run("CopyRaster", {"picture.tif", output});
        GDALDatasetUniquePtr copy(GDALDataset::Open(output, GDAL_OF_RASTER));
        double transform[6];
        // A format that gives every raster a place keeps the one that it is read at, and says so.
        if (output == String("d.mrf")) {
            ASSERT_EQ(copy->GetGeoTransform(transform), CE_None);
            // The picture is read with its last row on the x axis and cells of 1 by 1, so the
            // upper edge of its 4 rows is at y 4.
            EXPECT_EQ(transform[3], 4);
            EXPECT_THAT(copied.Log(), testing::HasSubstr("the want of a place: the format places every raster"));
        } else {
            // GDAL answers with an error where a raster has no transform of its own, and that is
            // the answer wanted here. A default grid written into the file would be reported as a
            // real one.
            EXPECT_NE(copy->GetGeoTransform(transform), CE_None);
            EXPECT_THAT(copied.Log(), testing::Not(testing::HasSubstr("place")));
        }
        // A place could also have been put into the sidecar, so it is examined if there is one.
        EXPECT_FALSE(fs::exists(output + String(".aux.xml")) &&
                     TextOf(output + String(".aux.xml")).find("GeoTransform") != String::npos);
    }
    // A .gpkg places every raster: a picture is named as placed where it is read, but a raster placed on that very
    // grid keeps its place without a word.
    WriteWithGdal(
        "unit.tif", "GTiff", 6, 4, 1, GDT_Byte, {0, 1, 0, 4, 0, -1}, std::nullopt,
        [](int, int column, int) { return column; }, 0);
    // The two inputs are read on the very same grid, the one by default and the other by its own
    // transform. The message must depend on whether the file states it.
    for (const auto& [input, warned] : {std::pair{"picture.tif", true}, std::pair{"unit.tif", false}}) {
        SCOPED_TRACE(input);
        const String output = Format("{}.gpkg/cells", fs::path(input).stem().string());
        const ToolResult copied = Run("CopyRaster", {input, output});
        EXPECT_EQ(copied.Log().find("the want of a place") != String::npos, warned) << copied.Log();
        GDALDatasetUniquePtr copy(
            GDALDataset::Open(Format("GPKG:{}.gpkg:cells", fs::path(input).stem().string()).c_str(), GDAL_OF_RASTER));
        ASSERT_TRUE(copy);
        double transform[6];
        ASSERT_EQ(copy->GetGeoTransform(transform), CE_None);
        // Both end up on the same grid, so the warning is the only difference between the two
        // results.
        EXPECT_EQ((std::vector<double>(transform, transform + 6)), (std::vector<double>{0, 1, 0, 4, 0, -1}));
    }
    // Nor does a .tif drop that place, copied or drawn afresh from the cells; a picture stays without one.
    Run("MosaicToNewRaster", {"unit.tif", ".", "unit_mosaic.tif", "#", "8_BIT_UNSIGNED", "#", "1"});
    Run("MosaicToNewRaster", {"picture.tif", ".", "picture_mosaic.tif", "#", "8_BIT_UNSIGNED", "#", "1"});
    double placed[6];
    // The raster with a stated place keeps it in a mosaic, even though the numbers are those of
    // the default grid. The picture, put through the same tool, has to come out without one.
    EXPECT_EQ(GDALDatasetUniquePtr(GDALDataset::Open("unit_mosaic.tif", GDAL_OF_RASTER))->GetGeoTransform(placed),
              CE_None);
    EXPECT_NE(GDALDatasetUniquePtr(GDALDataset::Open("picture_mosaic.tif", GDAL_OF_RASTER))->GetGeoTransform(placed),
              CE_None);
    Run("CopyRaster", {"unit.tif", "unit_copy.tif"});
    GDALDatasetUniquePtr unitCopy(GDALDataset::Open("unit_copy.tif", GDAL_OF_RASTER));
    double unitTransform[6];
    EXPECT_EQ(unitCopy->GetGeoTransform(unitTransform), CE_None);
    // A .ntf places cells by a system alone: cells with a place and no system are refused before GDAL fails.
    WriteWithGdal(
        "placed.tif", "GTiff", 6, 4, 1, GDT_Byte, {100, 10, 0, 500, 0, -10}, std::nullopt,
        [](int, int column, int) { return column; }, 0);
    // The cells have a place in numbers but no system to tell what the numbers mean, and this
    // format has to state a zone or degrees.
    EXPECT_THAT(Try("CopyRaster", {"placed.tif", "placed.ntf"}).ErrorText(),
                testing::HasSubstr("placed.ntf cannot place its cells: the format NITF places cells only by degrees "
                                   "or in a UTM zone, and the raster has no coordinate system"));
    EXPECT_FALSE(fs::exists("placed.ntf"));
}

TEST_F(RasterFormats, CellsCutOrResampledFromARasterWithoutAGeoreferenceSayWhereTheirPlaceComesFrom) {
    // A picture of 6 by 4 cells whose cells tell their row and column as they are read: 10 * row + column.
    {
        GDALDatasetUniquePtr picture(
            GetGDALDriverManager()->GetDriverByName("GTiff")->Create("picture.tif", 6, 4, 1, GDT_Byte, nullptr));
        std::vector<GByte> cells(24);
        // Cell 8 of the list is column 2 of row 1 and holds 10 * 1 + 2 = 12, so each value names
        // the row and the column from which it came.
        for (int cell = 0; cell < 24; ++cell)
            cells[cell] = static_cast<GByte>(10 * (cell / 6) + cell % 6);
        ASSERT_EQ(picture->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 6, 4, cells.data(), 6, 4, GDT_Byte, 0, 0),
                  CE_None);
    }
    WriteWithGdal(
        "unit.tif", "GTiff", 6, 4, 1, GDT_Byte, {0, 1, 0, 4, 0, -1}, std::nullopt,
        [](int, int column, int row) { return 10 * row + column; }, 0);
    // The text is shared by all the outputs below, which add the corner and the cell size. The
    // explanation must be the same whichever tool took the cells.
    const String word = "does not keep all that its input holds: the want of a place: its cells come from a raster "
                        "without a georeference, which is read with its last row on the x axis and cells of 1 by 1, "
                        "so that its corner lies at ";
    // The rectangle is read on that grid: y from 1 to 3 holds the rows read second and third.
    const ToolResult clipped = Run("ClipRaster", {"picture.tif", "1 1 4 3", "clip.tif"});
    EXPECT_THAT(clipped.Log(), testing::HasSubstr("clip.tif " + word + "(1, 3) with cells of 1 by 1;"));
    const PeerRaster clip = ReadWithGdal("clip.tif");
    EXPECT_EQ((std::vector<double>(clip.transform, clip.transform + 6)), (std::vector<double>{1, 1, 0, 3, 0, -1}));
    // The six cells are the columns 1 to 3 of row 1 and then of row 2. Had y been counted from the
    // top, the first row of the result would still be row 1, so the corner at y 3 is checked as
    // well.
    EXPECT_EQ(clip.cells.at(0), (std::vector<double>{11, 12, 13, 21, 22, 23}));
    // A .gpkg is told the same, not that its format placed the raster.
    EXPECT_THAT(Run("ClipRaster", {"picture.tif", "1 1 4 3", "clip.gpkg/cells"}).Log(),
                testing::HasSubstr("clip.gpkg/cells " + word + "(1, 3) with cells of 1 by 1;"));
    // Larger cells start at the same corner, (0, 4), and the message has to give their size of 2
    // and not the 1 of the grid that was read.
    EXPECT_THAT(Run("Resample", {"picture.tif", "half.tif", "2"}).Log(),
                testing::HasSubstr("half.tif " + word + "(0, 4) with cells of 2 by 2;"));
    // So are the cells that a raster function cuts from it.
    const String cut = R"({"function": "Clip", "arguments": {"Raster": {"variable": "Raster"}, "Extent": "1 1 4 3"}})";
    EXPECT_THAT(Run("GenerateRaster", {cut, "function_clip.tif", "Raster picture.tif"}).Log(),
                testing::HasSubstr("function_clip.tif " + word + "(1, 3) with cells of 1 by 1;"));
    EXPECT_EQ(ReadWithGdal("function_clip.tif").cells, clip.cells);
    // And those that a layer clips from it.
    LayerStore::Session().Add({.name = "cut",
                               .kind = LayerKind::RasterLayer,
                               .raster = RasterSource{.dataset = "picture.tif", .clipArea = WKSEnvelope{1, 1, 4, 3}}});
    // The name cut is a layer of the session, not a file. The clip area belongs to its source and
    // has the same rectangle as the other calls.
    EXPECT_THAT(Run("CopyRaster", {"cut", "layer_clip.tif"}).Log(),
                testing::HasSubstr("layer_clip.tif " + word + "(1, 3) with cells of 1 by 1;"));
    EXPECT_EQ(ReadWithGdal("layer_clip.tif").cells, clip.cells);
    // Cells with a place of their own, even that very grid, keep it without a word.
    EXPECT_THAT(Run("ClipRaster", {"unit.tif", "1 1 4 3", "unit_clip.tif"}).Log(),
                testing::Not(testing::HasSubstr("place")));
    // The cells are the same as those cut from the picture, so the silence comes from the stated
    // place alone.
    EXPECT_EQ(ReadWithGdal("unit_clip.tif").cells, clip.cells);
}

TEST_F(RasterFormats, RealsWhoseNoDataAGridCannotHoldKeepTheirCellsWithoutDataEmptyThere) {
    // 64-bit reals whose NoData lies beyond what the 32 bits of a GRID's cells hold.
    constexpr double c_cells[] = {1e97, 1.5, -2.25};
    WriteWithGdal("wide.tif", "GTiff", 4, 3, 1, GDT_Float64, {500000, 10, 0, 4000000, 0, -10}, 1e97,
                  [&](int, int column, int row) { return c_cells[(row * 4 + column) % 3]; });
    Run("CopyRaster", {"wide.tif", "wgrid"});
    const PeerRaster grid = ReadWithGdal("wgrid");
    EXPECT_EQ(grid.type, GDT_Float32);
    // The GRID chooses a NoData value that its cells can hold. The test does not fix which, but
    // needs one for the comparison below.
    ASSERT_TRUE(grid.noData);
    ASSERT_EQ(grid.cells[0].size(), 12U);
    // The cells repeat in threes, counted along the rows, so the indexes 0, 3, 6 and 9 were empty
    // in the source and must hold the GRID's own NoData. An infinity or the largest real there
    // would read as data.
    for (size_t i = 0; i < grid.cells[0].size(); ++i)
        EXPECT_EQ(grid.cells[0][i], i % 3 == 0 ? *grid.noData : c_cells[i % 3]) << i;
}

TEST_F(RasterFormats, AGridPastTheSizeOfItsOneFileIsRefusedNamingTheLimitAndAFormatThatHoldsIt) {
    // A band without sources reads as zeros: nothing is read before the refusal.
    std::ofstream("wide.vrt") << R"(<VRTDataset rasterXSize="32768" rasterYSize="32768">)"
                              << R"(<GeoTransform>500000, 1, 0, 4000000, 0, -1</GeoTransform>)"
                              << R"(<VRTRasterBand dataType="Byte" band="1"/></VRTDataset>)";
    // 32768 squared is 1073741824 cells, the 1073 million of the message. At the 32 bits that a
    // GRID uses for a cell they take 2^32 bytes, which just reaches the limit of 4 GB.
    const ToolResult result = Try("CopyRaster", {"wide.vrt", "gw"});
    EXPECT_FALSE(result.ok);
    EXPECT_THAT(result.ErrorText(), testing::HasSubstr("A GRID of 32768 by 32768 cells is too large to be written: a "
                                                       "GRID holds its cells in one file of at most 4 GB, some 1073 "
                                                       "million cells. Write to a .tif instead."));
    // A GRID is a folder, so its absence shows that the size was compared before anything was
    // created.
    EXPECT_FALSE(fs::exists("gw"));
}

}  // namespace
}  // namespace kessaline
