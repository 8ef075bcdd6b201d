/*
 * Runs the raster tools by name on small rasters whose cells follow a formula, and compares what
 * they leave on disk, report and refuse with values worked out from that formula. A test mostly
 * writes its input through GDAL, calls a tool with Run where it is to succeed or Try where a
 * refusal is examined, and reads the output back through GDAL rather than the host's own reader.
 * The fixtures put their inputs into the current directory, and tests also share one environment
 * object, so settings made for one step are reset before steps that must not see them. Steps
 * within a test often build on files of earlier ones.
 */
#include <fstream>
#include <future>
#include <numeric>
#include <set>
#include <thread>

#include <gdal_rat.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>
#include <sys/stat.h>

#include "host/data/catalog.h"
#include "host/data/gpkg/sqlite.h"
#include "host/data/raster/raster_dataset.h"
#include "host/data/read_notices.h"
#include "platform/directories.h"
#include "support/another_run.h"
#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

// A GDAL geotransform: x of the upper left corner, cell width, row shear, y of that corner, column
// shear, cell height. The height is negative because rows run south, so the cell of column c and
// row r has its centre at x = 500005 + 10c, y = 3999995 - 10r. Column 3 of row 1, for example, is
// centred on 500035, 3999985.
constexpr std::array<double, 6> c_origin = {500000, 10, 0, 4000000, 0, -10};

// Gives its tests one shared input, heights.tif, written anew for each test. Tests here that
// change that file, by statistics, pyramids or properties, therefore do not disturb one another,
// but within a test a later step sees what an earlier one stored.
class RasterTools : public ToolTest {
protected:
    // The cell of column c and row r holds (3c + r) % 4096, which lets a test predict a value from
    // its place: column 1198 of row 0 holds 3594. The sums run up to 4693, so they wrap and the
    // whole range from 0 to 4095 occurs. Both sides exceed 1024 cells, which is enough for
    // pyramids to be built, and no height equals the NoData value.
    RasterTools() {
        // 16-bit heights from 0 to 4095, with 65535 as NoData in the last column.
        WriteWithGdal("heights.tif", "GTiff", 1200, 1100, 1, GDT_UInt16, c_origin, 65535.0,
                      [](int, int column, int row) { return column == 1199 ? 65535 : (column * 3 + row) % 4096; });
    }
};

// Checks type, format, NoData and value range of one copy at once. The 16-bit heights must be
// squeezed into bytes while one byte value stays reserved, and the .img must come out with
// statistics of the new cells rather than of the old ones.
TEST_F(RasterTools, CopyRasterScalesIntoAnotherTypeAndFormat) {
    Run("CalculateStatistics", {"heights.tif"});
    const ToolResult copied = Run("CopyRaster", {"heights.tif", "bytes.img", "--pixel_type=8_BIT_UNSIGNED",
                                                 "--scale_pixel_value=ScalePixelValue", "--nodata_value=255"});
    // The copy's own log is examined, not that of the Calculate Statistics run before it:
    // stretched cells differ from the input's, so they need statistics of their own.
    EXPECT_THAT(copied.Log(), testing::HasSubstr("Calculating Statistics..."));
    const PeerRaster bytes = ReadWithGdal("bytes.img");
    EXPECT_EQ(std::tuple(bytes.driver, bytes.type, bytes.noData), std::tuple(String("HFA"), GDT_Byte, 255.0));
    // 0 to 4095 spans 12 bits, so the stretch maps it onto 0 to 254 and leaves 255 to NoData.
    EXPECT_EQ(*std::ranges::max_element(bytes.cells[0]), 255);
    // Index 1199 is the last cell of the first row, where the input holds 65535. Cells of a band
    // are kept row after row, so the index is row * columns + column throughout.
    EXPECT_EQ(bytes.cells[0][1199], 255) << "NoData stays NoData";
    EXPECT_EQ(bytes.cells[0][0], 0);
    // Column 1198 holds 3594, which a stretch of 4095 onto 254 takes to about 223. A stretch onto
    // the full 255 would let the highest heights collide with NoData, which this bound and the
    // next one guard against.
    EXPECT_LE(bytes.cells[0][1198], 254);
    ASSERT_TRUE(bytes.statistics);
    // Statistics are kept as minimum, maximum, mean and standard deviation, so index 1 is the
    // maximum. The cells themselves reach 255, and the maximum may not: the NoData cells must have
    // been left out of the count.
    EXPECT_LE((*bytes.statistics)[1], 254);
}

// GDAL writes PNG, JPEG and GIF by copying a finished dataset, not by filling a new one block by
// block. The tool therefore needs some intermediate raster, and the test checks that statistics
// reach the output and that nothing named as scratch stays in the folder.
TEST_F(RasterTools, FormatsWrittenOnlyAsCopiesKeepTheirStatisticsBeside) {
    Run("CopyRaster",
        {"heights.tif", "bytes.tif", "--pixel_type=8_BIT_UNSIGNED", "--scale_pixel_value=ScalePixelValue"});
    // The source is the stretched bytes.tif because JPEG and GIF hold 8 bits a cell here. Its 1200
    // by 1100 cells must come through unchanged in number, whichever format follows.
    for (const char* output : {"copy.png", "copy.jpg", "copy.gif"}) {
        SCOPED_TRACE(output);
        Run("CopyRaster", {"bytes.tif", output});
        const PeerRaster copy = ReadWithGdal(output);
        EXPECT_EQ(std::tuple(copy.columns, copy.rows), std::tuple(1200, 1100));
        EXPECT_TRUE(copy.statistics);
    }
    // This looks at the folder once the three copies are done, so it also catches an intermediate
    // file that one copy left and a later one did not clear.
    for (const auto& entry : fs::directory_iterator("."))
        EXPECT_EQ(entry.path().string().find("scratch"), String::npos) << entry.path();
}

// The same call runs three times. The first makes the raster, the second meets it with overwriting
// off and is refused with 258, and the third, with overwriting on, succeeds but carries the same
// number as a warning. The message id thus stays the same while its severity follows the setting.
TEST_F(RasterTools, ANewRasterThatReplacesAnotherSaysSo) {
    const StringArray values{".", "random.tif", "INTEGER 1 9", "500000 5760000 500100 5760100", "10"};
    Run("CreateRandomRaster", values);
    EXPECT_EQ(Try("CreateRandomRaster", values).ErrorId(), 258);
    environment.overwriteOutputs = true;
    const ToolResult replaced = Run("CreateRandomRaster", values);
    EXPECT_TRUE(replaced.Warned(258));
    EXPECT_THAT(replaced.Log(), testing::HasSubstr("exists and will be replaced"));
}

// The output folder "." and the name west.tif together make the path of the input. Overwriting is
// on, so the ordinary check for an existing output would let the run through, and the raster would
// be replaced while it is being read.
TEST_F(RasterTools, ANewRasterNamedAfterItsOwnInputIsRefusedBeforeItRuns) {
    WriteWithGdal("west.tif", "GTiff", 30, 20, 1, GDT_Byte, c_origin, std::nullopt, [](int, int, int) { return 1; });
    environment.overwriteOutputs = true;
    const ToolResult refused = Try("MosaicToNewRaster", {"west.tif", ".", "west.tif", "#", "8_BIT_UNSIGNED", "#", "1"});
    // The message is looked up on the parameter that carries the name, which is where a user would
    // correct it. The ASSERT matters, since the next lines dereference the optional message.
    ASSERT_TRUE(refused["raster_dataset_name_with_extension"].message.has_value());
    EXPECT_EQ(refused["raster_dataset_name_with_extension"].message->id, 670);
    EXPECT_EQ(refused["raster_dataset_name_with_extension"].message->type, MessageType::Error);
    // No warning that west.tif will be replaced may appear beside the error: the refusal has to
    // come first, and the input's cells are read afterwards to show that they still hold 1.
    EXPECT_FALSE(refused.Warned(258));
    EXPECT_EQ(ReadWithGdal("west.tif").cells[0][0], 1);
}

// Simulates two runs that race for one output name. A first pass of the copy counts how often the
// run asks its tracker whether to go on; the real pass then lets another run make the output at
// that last question. The late run has to lose with 88031 and leave the other's raster in place,
// with overwriting off and on, for a plain file and for a raster inside a GeoPackage.
TEST_F(RasterTools, ANewRasterThatAnotherRunMakesMeanwhileStays) {
    WriteWithGdal("other.tif", "GTiff", 20, 10, 1, GDT_UInt16, c_origin, {}, [](int, int, int) { return 7; });
    // Overwriting replaces what was there as the run began, and the run that loses says why.
    for (const bool overwrite : {false, true}) {
        environment.overwriteOutputs = overwrite;
        for (const char* output : {"copy.tif", "copies.gpkg/copy"}) {
            SCOPED_TRACE(Format("{} {}", output, overwrite));
            // The tracker is a parameter so that the very same call can first be counted and then
            // be interrupted. Were the two calls to differ, the number of questions counted would
            // not point at the same moment in the second.
            const auto copy = [&](ITrackCancel* tracker) {
                return Try("CopyRaster", {"heights.tif", output}, tracker);
            };
            // The count comes from a complete run whose output is deleted again, so that the run
            // under test begins without it. The callback then creates the output from other.tif
            // while the first run is still at work.
            AnotherRunAt another(QuestionsAsked(copy, [&] { DeleteDataset(output); }), [&] {
                Run("CopyRaster", {"other.tif", output});
            });
            const ToolResult lost = copy(&another);
            EXPECT_EQ(lost.ErrorId(), 88031);
            EXPECT_THAT(lost.Log(), testing::HasSubstr("was made by another run while this one was writing it"));
            // The width tells whose raster survived: other.tif has 20 columns and heights.tif
            // 1200.
            EXPECT_EQ(RasterDataset::Open(output).Grid().columns, 20);
        }
    }
}

// The part of the path after the .gpkg names a table in the file, which GDAL opens as
// GPKG:file:table. The file does not exist before this copy, so the tool has to create it. Type,
// NoData and cells must all match the input, with no stretch.
TEST_F(RasterTools, CopyRasterWritesIntoAGeoPackageByItsPath) {
    Run("CopyRaster", {"heights.tif", "copies.gpkg/heights"});
    const PeerRaster copy = ReadWithGdal("GPKG:copies.gpkg:heights");
    EXPECT_EQ(std::tuple(copy.type, copy.bands, copy.noData), std::tuple(GDT_UInt16, 1, 65535.0));
    EXPECT_EQ(copy.cells, ReadWithGdal("heights.tif").cells);
}

// Exercises the route for large rasters into a GeoPackage, where tiles are prepared apart and then
// moved into the file. With 2304 = 9 * 256 the raster covers exactly 9 by 9 tiles of 256 cells, so
// 81 is the number that the counts below must meet. 2304 * 2304 is 5308416 cells, above the 4
// million named below.
TEST_F(RasterTools, ALargeRasterGoesIntoAGeoPackageTileForTileThroughStripesThatItLetsGoOf) {
    // Of more than 4 million cells, nine rows of tiles: written a stripe at a time on several threads, each moved into
    // the file in its place. Bytes as images, and reals with NoData, whose tiles carry their own scales.
    constexpr int c_side = 2304;
    // The two rows differ in how tiles are encoded: bytes without NoData, and reals with -1 as
    // NoData. The value -1 cannot arise from the formula below, whose results start at 0.
    for (const auto& [name, type, noData] : {std::tuple("bytes", GDT_Byte, std::optional<double>()),
                                             std::tuple("reals", GDT_Float32, std::optional<double>(-1))}) {
        const String input = Format("{}.tif", name), output = Format("large.gpkg/{}", name);
        WriteWithGdal(input, "GTiff", c_side, c_side, 1, type, c_origin, noData,
                      [&](int, int column, int row) {
                          if (noData && column == row)
                              return *noData;
                          // The remainders run from 0 to 250. For reals they become quarters plus
                          // the row, at most 62.5 + 2303 = 2365.5, which 32-bit reals hold
                          // exactly; the cells can therefore be compared for equality without a
                          // tolerance.
                          const int value = (column * 7 + row * 13) % 251;
                          return type == GDT_Byte ? value : value * 0.25 + row;
                      },
                      32633, {"TILED=YES"});
        Run("CopyRaster", {input, output});
        const PeerRaster copy = ReadWithGdal(Format("GPKG:large.gpkg:{}", name));
        EXPECT_EQ(std::tuple(copy.columns, copy.rows, copy.noData), std::tuple(c_side, c_side, noData)) << name;
        // Whole cell lists are compared, so a tile put in a wrong place fails here even when the
        // tile counts below are right.
        EXPECT_EQ(copy.cells, ReadWithGdal(input).cells) << name;
        gpkg::Database database("large.gpkg", "large.gpkg");
        // Every tile once, with an id of its own; of reals, each with its own row of scales.
        const String count = Format(
            "SELECT count(*), count(DISTINCT id), count(DISTINCT tile_column || ',' || tile_row) FROM \"{}\"", name);
        // One query returns three numbers: rows, distinct ids and distinct places. If a tile were
        // written twice, or two threads used one id, the first number would part from the others.
        // No zoom level is given, so tiles of an unasked pyramid level would also push the count
        // above 81.
        const gpkg::Record tiles = database.Records(count).at(0);
        EXPECT_EQ(std::tuple(tiles[0].Integer(), tiles[1].Integer(), tiles[2].Integer()), std::tuple(81, 81, 81))
            << name;
        // The ancillary table describes the tiles of gridded coverages, which is how the reals are
        // stored. Counting distinct tile ids for this table name shows that no tile shares or
        // lacks its row.
        if (noData) {
            EXPECT_EQ(database
                          .Value("SELECT count(DISTINCT tpudt_id) FROM gpkg_2d_gridded_tile_ancillary WHERE "
                                 "tpudt_name = ?",
                                 {Variant(String(name))})
                          .Integer(),
                      81);
        }
    }
    // No stripe is left beside the file.
    for (const auto& entry : fs::recursive_directory_iterator("."))
        EXPECT_THAT(entry.path().string(), testing::Not(testing::HasSubstr("stripe")));
}

// Guards the writing of tiles when GDAL's block cache is too small for what the threads hold at
// once. One row of tiles is 7000 * 256 = 1792000 bytes for one band, already more than the 1048576
// bytes allowed below, and three times that for three bands. Blocks are then pushed out while they
// are still being filled.
TEST_F(RasterTools, AWideRasterGoesIntoAGeoPackageWholeThoughItsBlocksLeaveASmallCacheOnOtherThreads) {
    // Rows of tiles wider than the shared cache holds: the stripes written at once on several threads each let go of
    // the others' blocks, and a tile written from part of its rows lost the rest. Both routes, the copy of the whole
    // file (of a view) and the rows written as they come, and of three bands, whose tiles take a block of each.
    constexpr int c_columns = 7000, c_rows = 2600;
    // A cache of 1 MiB.
    const char* const before = CPLGetConfigOption("GDAL_CACHEMAX", nullptr);
    // The option is copied into a string before it is changed, because the pointer that
    // CPLGetConfigOption returns need not stay valid once the option is set again. Whether it was
    // set at all is kept apart from its text, through the null pointer.
    const String kept = before ? String(before) : String();
    const GIntBig cache = GDALGetCacheMax64();
    CPLSetConfigOption("GDAL_CACHEMAX", "1");
    // GDAL reads GDAL_CACHEMAX when it first needs the limit, and the line above has just asked
    // for it. Setting the option alone would come too late, so the limit itself is set as well.
    GDALSetCacheMax64(GIntBig(1) << 20);
    // Puts the cache back when the test ends by whatever way. The ASSERT checks below return early
    // on failure, and the limit is global to the process, so later tests would otherwise run with
    // 1 MiB. The struct refers to the saved string rather than owning it; that string is declared
    // earlier and so is destroyed later.
    const struct Restored {
        const String& kept;
        bool had;
        GIntBig cache;
        ~Restored() {
            // A null pointer removes the option, which differs from setting it to an empty text;
            // the flag decides between the two.
            CPLSetConfigOption("GDAL_CACHEMAX", had ? kept.c_str() : nullptr);
            GDALSetCacheMax64(cache);
        }
    } restored{kept, before != nullptr, cache};
    // Both band counts go through both tools into one GeoPackage, under the names copied1,
    // mosaic1, copied3 and mosaic3, so the later ones are also added to a file that already holds
    // rasters.
    for (const int bands : {1, 3}) {
        SCOPED_TRACE(bands);
        const String input = Format("wide{}.tif", bands);
        WriteWithGdal(input, "GTiff", c_columns, c_rows, bands, GDT_Byte, c_origin, std::nullopt,
                      [](int band, int column, int row) {
                          // A multiplicative hash scatters the values, so that neighbouring cells
                          // and bands differ and a tile filled from the wrong rows cannot match by
                          // accident. The unsigned factors make the products wrap instead of
                          // overflowing a signed int.
                          return static_cast<double>((static_cast<uint32_t>(column * 2654435761u) ^
                                                      static_cast<uint32_t>(row * 40503u + band * 977u)) %
                                                     251);
                      },
                      32633, {"TILED=YES"});
        const PeerRaster given = ReadWithGdal(input);
        for (const char* tool : {"CopyRaster", "MosaicToNewRaster"}) {
            SCOPED_TRACE(tool);
            const String name = Format("{}{}", EqualsNoCase(tool, "CopyRaster") ? "copied" : "mosaic", bands);
            if (EqualsNoCase(tool, "CopyRaster"))
                Run(tool, {input, Format("wide.gpkg/{}", name)});
            else
                Run(tool, {input, "wide.gpkg", name, "#", "8_BIT_UNSIGNED", "#", Format("{}", bands)});
            const PeerRaster copy = ReadWithGdal(Format("GPKG:wide.gpkg:{}", name));
            ASSERT_EQ(copy.bands, bands);
            for (int band = 0; band < bands; ++band) {
                const auto& want = given.cells[static_cast<size_t>(band)];
                const auto& got = copy.cells[static_cast<size_t>(band)];
                // The sizes have to agree before the count below, since inner_product walks as
                // many cells of the second list as the first one has.
                ASSERT_EQ(got.size(), want.size());
                // Used as a counter: not_equal_to gives 1 for each pair that differs and plus adds
                // them up from 0. A failure then reports how many of the 18.2 million cells are
                // wrong, which tells a lost tile from a wholly wrong band.
                const auto differing = std::inner_product(want.begin(), want.end(), got.begin(), int64_t{0},
                                                          std::plus<>(), std::not_equal_to<>());
                EXPECT_EQ(differing, 0) << "band " << band + 1;
            }
        }
    }
}

// Goes through several settings one after another on the same files: cell size, output coordinate
// system, and NoData values that are awkward to pass as text. Each environment setting is cleared
// before the next step, since a leftover cell size would also reshape the later copies.
TEST_F(RasterTools, CopyRasterFollowsTheEnvironmentAndRefusesBadNoData) {
    environment.Set("cellSize", "20");
    Run("CopyRaster", {"heights.tif", "coarse.tif"});
    const PeerRaster coarse = ReadWithGdal("coarse.tif");
    // Doubling the cell from 10 to 20 halves 1200 by 1100 cells to 600 by 550, and transform[1] is
    // the cell width.
    EXPECT_EQ(std::tuple(coarse.columns, coarse.rows, coarse.transform[1]), std::tuple(600, 550, 20.0));
    EXPECT_EQ(coarse.noData, 65535.0);
    environment.Set("cellSize", "");
    // The output coordinate system takes the copy into it.
    environment.Set("outputCoordinateSystem", "EPSG:4326");
    Run("CopyRaster", {"heights.tif", "degrees.tif"});
    EXPECT_EQ(SpatialReference::Parse(ReadWithGdal("degrees.tif").wkt).EpsgCode(), 4326);
    environment.Set("outputCoordinateSystem", "");

    // Reals whose NoData is not a number propose it as "nan", which is taken back.
    environment.Set("cellSize", "");
    // The first column is NaN and the rest are 0.5, 1 and 1.5. The copy has to accept the proposed
    // text as a NoData value and still recognise it as not a number.
    WriteWithGdal("reals.tif", "GTiff", 4, 3, 1, GDT_Float32, c_origin, std::nan(""),
                  [](int, int column, int) { return column == 0 ? std::nan("") : column * 0.5; });
    const ToolResult reals = Run("CopyRaster", {"reals.tif", "reals_copy.tif"});
    EXPECT_EQ(reals["nodata_value"].value.Text(), "nan");
    const PeerRaster copied = ReadWithGdal("reals_copy.tif");
    ASSERT_TRUE(copied.noData);
    // NaN is unequal to itself, so an equality check could not succeed here; has_value and isnan
    // are tested instead.
    EXPECT_TRUE(std::isnan(*copied.noData));
    EXPECT_EQ(copied.cells[0][1], 0.5);
    WriteWithGdal("halves.tif", "GTiff", 4, 3, 1, GDT_Float64, c_origin, -0.5,
                  [](int, int column, int) { return column * 0.5; });
    // The proposed NoData is shown in exponent form with six decimals. Half is exact in that form,
    // which is why the value returns unchanged from the text.
    EXPECT_EQ(Run("CopyRaster", {"halves.tif", "halves_copy.tif"})["nodata_value"].value.Text(), "-5.000000e-01");
    EXPECT_EQ(ReadWithGdal("halves_copy.tif").noData, -0.5);
    // The lowest 32-bit real, a common NoData, stays exactly that.
    const double lowest = std::numeric_limits<float>::lowest();
    // The lowest float needs more digits than the six decimals of the proposed text: read back
    // from -3.402823e+38 it would be a different number, and the NoData cells would turn into
    // data. The comparison below is therefore exact, for the NoData and for the cell.
    WriteWithGdal("lowest.tif", "GTiff", 4, 3, 1, GDT_Float32, c_origin, lowest,
                  [&](int, int column, int) { return column == 0 ? lowest : column * 0.5; });
    Run("CopyRaster", {"lowest.tif", "lowest_copy.tif"});
    const PeerRaster kept = ReadWithGdal("lowest_copy.tif");
    EXPECT_EQ(std::tuple(kept.noData, kept.cells[0][0]), std::tuple(std::optional(lowest), lowest));

    const ToolResult refused = Try("CopyRaster", {"heights.tif", "zero.tif", "--nodata_value=none"});
    EXPECT_FALSE(refused.ok);
    // Besides refusing the text, the tool must not have created the output first. The last check
    // covers a copy onto its own input, which fails as well.
    EXPECT_FALSE(fs::exists("zero.tif"));
    EXPECT_FALSE(Try("CopyRaster", {"heights.tif", "heights.tif"}).ok);
}

// Covers the two options of Copy Raster that rewrite individual cells: widening one-bit cells and
// turning a background value into NoData. Both change the values that statistics would be computed
// from.
TEST_F(RasterTools, CopyRasterTurnsOneBitIntoEightBitAndDropsTheBackground) {
    WriteWithGdal("bits.tif", "GTiff", 40, 30, 1, GDT_Byte, c_origin, std::nullopt,
                  [](int, int column, int row) { return (column + row) % 2; }, 32633, {"NBITS=1"});
    const ToolResult eight = Run("CopyRaster", {"bits.tif", "eight.tif", "--onebit_to_eightbit=OneBitTo8Bit"});
    EXPECT_THAT(eight.Log(), testing::Not(testing::HasSubstr("Calculating Statistics...")))
        << "cells copied one by one, statistics always computed";
    const PeerRaster bytes = ReadWithGdal("eight.tif");
    // GDAL reports a depth below 8 bits as NBITS in the band's metadata. The output must not carry
    // it over, or readers would still take the band as one bit deep.
    EXPECT_EQ(std::tuple(bytes.type, bytes.bandMetadata.count("NBITS")), std::tuple(GDT_Byte, size_t{0}));
    // With 40 columns, index 40 is the first cell of row 1. Its column and row add up to 1, so it
    // turns into 255 as index 1 does, while index 0 stays 0.
    EXPECT_EQ(std::tuple(bytes.cells[0][0], bytes.cells[0][1], bytes.cells[0][40]), std::tuple(0.0, 255.0, 255.0));
    ASSERT_TRUE(bytes.statistics);
    EXPECT_EQ((*bytes.statistics)[1], 255);
    EXPECT_FALSE(Try("CopyRaster", {"bits.tif", "eight.mrf", "--onebit_to_eightbit=OneBitTo8Bit"}).ok);
    EXPECT_FALSE(fs::exists("eight.mrf"));

    // Background cells become NoData: the input's, a given one, or the background value itself.
    Run("CopyRaster", {"heights.tif", "nozeros.tif", "--background_value=0"});
    const PeerRaster kept = ReadWithGdal("nozeros.tif");
    // Without a NoData value given, the input's 65535 takes the place of the background 0. The
    // neighbour in column 1 holds 3 and must stay, which shows that only the background was
    // replaced.
    EXPECT_EQ(std::tuple(kept.noData, kept.cells[0][0], kept.cells[0][1]), std::tuple(65535.0, 65535.0, 3.0));
    Run("CopyRaster", {"heights.tif", "given.tif", "--background_value=3", "--nodata_value=9999"});
    const PeerRaster given = ReadWithGdal("given.tif");
    // Two kinds of cells end up on the given value 9999: the background 3 in column 1, and the
    // last column, which was NoData under the input's 65535. No height reaches 9999, so it cannot
    // be mistaken for data.
    EXPECT_EQ(std::tuple(given.noData, given.cells[0][1], given.cells[0][1199]), std::tuple(9999.0, 9999.0, 9999.0));
    WriteWithGdal("plain.tif", "GTiff", 4, 3, 1, GDT_Byte, c_origin, std::nullopt,
                  [](int, int column, int) { return column; });
    Run("CopyRaster", {"plain.tif", "plain_copy.tif", "--background_value=2"});
    const PeerRaster plain = ReadWithGdal("plain_copy.tif");
    // Neither the input nor the call names a NoData value, so the background 2 takes that role
    // itself. Its cells drop out of the statistics: each row leaves 0, 1 and 3 with a mean of 4/3,
    // where counting the 2 as well would give 1.5.
    EXPECT_EQ(plain.noData, 2.0);
    ASSERT_TRUE(plain.statistics);
    EXPECT_EQ(std::tuple((*plain.statistics)[0], (*plain.statistics)[1]), std::tuple(0.0, 3.0));
    EXPECT_NEAR((*plain.statistics)[2], 4.0 / 3, 1e-9) << "the background is left out";

    // So they do on the grid of an applied transformation, where they are not blended into their neighbours either:
    // with the band's own NoData, and without.
    for (const std::optional<double> own : {std::optional(200.0), std::optional<double>()}) {
        SCOPED_TRACE(own.value_or(-1));
        // The file is written a second time with the same name but without NoData, so the first
        // version is removed before that.
        fs::remove("turned.tif");
        // The two shear terms of 1 tilt the grid, so applying the transformation needs a
        // resampling. The left half holds the background 0 and the right half 100; row 7 is set to
        // 200 where the band has a NoData value of its own.
        WriteWithGdal("turned.tif", "GTiff", 60, 50, 1, GDT_Byte, {500000, 10, 1, 4000000, 1, -10}, own,
                      [&](int, int column, int row) { return row == 7 && own ? 200
                                                             : column < 30   ? 0
                                                                             : 100; });
        // Bilinear weighing would produce values between 0 and 100 along the boundary at column 30
        // if the background took part. The background must therefore be masked before the cells
        // are resampled, not afterwards.
        environment.Set("resamplingMethod", "BILINEAR");
        const String output = own ? "warped.tif" : "warped_plain.tif";
        Run("CopyRaster",
            {"turned.tif", output, "--background_value=0", "--nodata_value=200", "--transform=Transform"});
        const PeerRaster warped = ReadWithGdal(output);
        // A second term of 0 shows that the output grid is no longer tilted, so the cells really
        // went through the resampling.
        EXPECT_EQ(std::tuple(warped.transform[2], warped.noData), std::tuple(0.0, 200.0));
        std::map<double, int64_t> values;
        for (const double value : warped.cells[0])
            ++values[value];
        EXPECT_EQ(values.size(), 2) << "only the data, 100, and NoData";
        // The input has 30 columns of 100 over 50 rows, 1500 cells, or 1470 without row 7.
        // Requiring more than 1000 rules out an output in which the masking swallowed the data.
        EXPECT_GT(values[100], 1000);
    }
}

/// Gives band 1 of a file a colormap, through GDAL.
void PaintWithGdal(const String& path, const std::vector<std::array<short, 4>>& entries) {
    GDALDatasetH dataset = GDALOpen(path.c_str(), GA_Update);
    // ASSERT returns from this helper only, not from the test that calls it. A failure here is
    // recorded, and the caller goes on with an uncoloured raster.
    ASSERT_NE(dataset, nullptr);
    GDALColorTableH table = GDALCreateColorTable(GPI_RGB);
    for (const auto& [value, red, green, blue] : entries) {
        const GDALColorEntry entry{red, green, blue, 255};
        GDALSetColorEntry(table, value, &entry);
    }
    // The band makes its own copy of the table, so the one created here is still ours and is
    // destroyed afterwards. Closing the dataset then writes the colours out, which has to happen
    // before a tool opens the file.
    GDALSetRasterColorTable(GDALGetRasterBand(dataset, 1), table);
    GDALDestroyColorTable(table);
    GDALClose(dataset);
}

// Complements the stripe test above with what travels beside the cells: colours, cell
// registration, statistics and pyramids. 2100 by 2050 gives 4305000 cells, and since neither side
// is a multiple of 256, the last column and the last row of tiles are partly empty. Both sides
// still need nine tiles, 81 in all.
TEST_F(RasterTools, ALargeRasterGoesIntoAGeoPackageAsItsRowsAreWrittenWithAllItKeeps) {
    // Of more than 4 million cells, whose tiles are written as their rows come: three bands of bytes, 16-bit integers
    // with NoData and bytes with colours; with pyramids and statistics, as a copy through a whole file had them.
    constexpr int c_columns = 2100, c_rows = 2050;
    environment.Set("pyramid", "PYRAMIDS -1 NEAREST");
    // Shared by the three inputs so that the expected maximum is known: the remainders reach 250
    // in each band, and the band number shifts the pattern so that exchanged bands would show.
    const auto value = [](int band, int column, int row) { return (column * 7 + row * 13 + band * 5) % 251; };
    for (const auto& [name, bands, type, noData] : {std::tuple("rgb", 3, GDT_Byte, std::optional<double>()),
                                                    std::tuple("shorts", 1, GDT_Int16, std::optional(-9.0)),
                                                    std::tuple("colours", 1, GDT_Byte, std::optional<double>())}) {
        SCOPED_TRACE(name);
        const String input = Format("{}.tif", name);
        WriteWithGdal(input, "GTiff", c_columns, c_rows, bands, type, c_origin, noData,
                      [&](int band, int column, int row) {
                          if (noData && column == row)
                              return *noData;
                          // The 16-bit cells run from -12000 to 250 * 100 - 12000 = 13000 in steps
                          // of 100. The NoData value -9 is no such step, so it marks the diagonal
                          // and nothing else.
                          return type == GDT_Int16 ? value(band, column, row) * 100.0 - 12000
                                                   : value(band, column, row);
                      },
                      32633, {"TILED=YES"});
        if (EqualsNoCase(name, "colours"))
            PaintWithGdal(input, {{0, 10, 20, 30}, {1, 200, 0, 0}, {250, 0, 0, 200}});
        // Cells of points, which the copy is told once its cells are written.
        if (EqualsNoCase(name, "rgb")) {
            // The file is reopened for update because the mark belongs to the dataset's metadata,
            // not to its cells. Only the rgb input gets it, which lets the check below also prove
            // that the other copies do not gain it.
            GDALDatasetH dataset = GDALOpen(input.c_str(), GA_Update);
            ASSERT_NE(dataset, nullptr);
            GDALSetMetadataItem(dataset, "AREA_OR_POINT", "Point", nullptr);
            GDALClose(dataset);
        }
        Run("CopyRaster", {input, Format("rows.gpkg/{}", name)});
        const PeerRaster copy = ReadWithGdal(Format("GPKG:rows.gpkg:{}", name));
        // This raster is not const, since its NoData cells are rewritten below to the value that
        // the copy uses. After that the cell lists can be compared as a whole.
        PeerRaster given = ReadWithGdal(input);
        // The coverage's own NoData stands for the input's.
        EXPECT_EQ(std::tuple(copy.columns, copy.rows, copy.bands, copy.noData.has_value()),
                  std::tuple(c_columns, c_rows, bands, noData.has_value()));
        // Only band 0 is translated, which is enough: the one input with a NoData value has a
        // single band. For the other two the condition is false and the cells stay as they are.
        for (double& cell : given.cells[0])
            cell = noData && cell == *noData ? *copy.noData : cell;
        EXPECT_EQ(copy.cells, given.cells);
        EXPECT_GT(copy.overviews, 0);
        // Both sides are truth values: the copy must say Point exactly when the input is rgb. The
        // contains test comes first because at throws when the key is absent.
        EXPECT_EQ(copy.metadata.contains("AREA_OR_POINT") && copy.metadata.at("AREA_OR_POINT") == "Point",
                  EqualsNoCase(name, "rgb"));
        // Colours and statistics are read through the host's own store, as GDAL's view of the
        // GeoPackage is used here for cells, metadata and pyramids.
        const std::unique_ptr<RasterStore> store = RasterDataset::Open(Format("rows.gpkg/{}", name)).OpenStore();
        if (EqualsNoCase(name, "colours")) {
            const std::optional<std::vector<ColormapEntry>> colours = store->GetColormap(0);
            ASSERT_TRUE(colours.has_value());
            EXPECT_TRUE(std::ranges::any_of(*colours, [](const ColormapEntry& entry) {
                return entry.value == 1 && entry.red == 200 && entry.green == 0 && entry.blue == 0;
            }));
        }
        const std::optional<BandStatistics> statistics = store->GetStatistics(0);
        ASSERT_TRUE(statistics.has_value());
        EXPECT_EQ(statistics->maximum, type == GDT_Int16 ? 250 * 100 - 12000 : 250);
        // Every tile of the full resolution once.
        gpkg::Database database("rows.gpkg", "rows.gpkg");
        // Pyramid levels live in the same table under lower zoom levels. Restricting the count to
        // the greatest one keeps the tiles of the full resolution, which must be 81, with 81
        // distinct places.
        const gpkg::Record tiles =
            database
                .Records(Format("SELECT count(*), count(DISTINCT tile_column || ',' || tile_row) FROM \"{0}\" WHERE "
                                "zoom_level = (SELECT max(zoom_level) FROM \"{0}\")",
                                name))
                .at(0);
        EXPECT_EQ(std::tuple(tiles[0].Integer(), tiles[1].Integer()), std::tuple(81, 81));
    }
    for (const auto& entry : fs::recursive_directory_iterator("."))
        EXPECT_THAT(entry.path().string(), testing::AllOf(testing::Not(testing::HasSubstr("stripe")),
                                                          testing::Not(testing::HasSubstr("scratch"))));
    // A run stopped as its tiles are written leaves neither the raster nor any part of it.
    CancelSoon stopping(std::chrono::milliseconds(20));
    // The environment still asks for pyramids and the input has three bands, so there is work left
    // after 20 milliseconds. E_ABORT tells a stopped run from a failed one, and the two checks
    // that follow make sure that neither a table nor a stripe file remains.
    EXPECT_EQ(Try("CopyRaster", {"rgb.tif", "rows.gpkg/stopped"}, &stopping).status, E_ABORT);
    EXPECT_FALSE(RasterExists("rows.gpkg/stopped"));
    for (const auto& entry : fs::recursive_directory_iterator("."))
        EXPECT_THAT(entry.path().string(), testing::Not(testing::HasSubstr("stripe")));
}

// Takes a raster from colour indexes to three bands and back, then tries an image with far more
// colours than a colormap can hold, and finally the inputs for which the reverse option is not
// offered.
TEST_F(RasterTools, CopyRasterTurnsColormapsIntoRgbAndBack) {
    WriteWithGdal("classes.tif", "GTiff", 30, 20, 1, GDT_Byte, c_origin, std::nullopt,
                  [](int, int column, int row) { return row == 0 ? 5 : column % 3; });
    // The first row holds 5, which gets no entry here. That makes it the case of a value without a
    // colour, besides the three values that have one.
    PaintWithGdal("classes.tif", {{0, 10, 20, 30}, {1, 200, 0, 0}, {2, 0, 0, 250}});
    Run("CopyRaster", {"classes.tif", "rgb.tif", "--colormap_to_RGB=ColormapToRGB", "--nodata_value=0"});
    const PeerRaster rgb = ReadWithGdal("rgb.tif");
    EXPECT_EQ(std::tuple(rgb.bands, rgb.type, rgb.noData, rgb.colormap.has_value()),
              std::tuple(3, GDT_Byte, 0.0, false));
    // Gathers the three bands at one cell index into a colour, so that colours of either raster
    // can be compared as a whole.
    const auto colour = [&](const PeerRaster& raster, size_t at) {
        return std::array{raster.cells[0][at], raster.cells[1][at], raster.cells[2][at]};
    };
    // Rows have 30 cells, so the indexes 30 to 32 are the first three cells of row 1, with the
    // values 0, 1 and 2. Row 0 is avoided because it holds the value without an entry.
    EXPECT_EQ(colour(rgb, 30), (std::array{10.0, 20.0, 30.0}));
    EXPECT_EQ(colour(rgb, 31), (std::array{200.0, 0.0, 0.0}));
    EXPECT_EQ(colour(rgb, 32), (std::array{0.0, 0.0, 250.0}));
    EXPECT_EQ(colour(rgb, 0), (std::array{0.0, 0.0, 0.0})) << "5 has no entry, and so no data";

    // Back: each of the four colours keeps an entry of its own, and the cells point to it.
    ToolResult validated = Run("CopyRaster", {"rgb.tif", "indexes.tif", "--RGB_to_Colormap=RGBToColormap"});
    EXPECT_TRUE(validated["RGB_to_Colormap"].enabled);
    const PeerRaster indexes = ReadWithGdal("indexes.tif");
    EXPECT_EQ(std::tuple(indexes.bands, indexes.type, indexes.noData), std::tuple(1, GDT_Byte, 0.0));
    ASSERT_TRUE(indexes.colormap);
    // Besides the first cells of row 1, index 75 is column 15 of row 2 and index 599 the last cell
    // of the raster. They stand for values 0 and 2 away from the place where the colours were
    // first met.
    for (size_t at : {30, 31, 32, 75, 599}) {
        // A cell is used as the position of its entry. An entry holds the value first and then
        // red, green and blue, which is why the comparison starts at index 1.
        const auto entry = (*indexes.colormap)[static_cast<size_t>(indexes.cells[0][at])];
        EXPECT_EQ((std::array{double(entry[1]), double(entry[2]), double(entry[3])}), colour(rgb, at)) << at;
    }
    EXPECT_EQ(indexes.cells[0][0], 0) << "no data stays so, and no colour takes its entry";
    // The black of the NoData cells and the dark colour of value 0 are different things: the
    // latter has to get an entry other than 0, or its cells would vanish as no data.
    EXPECT_NE(indexes.cells[0][30], 0);

    // Many colours share at most 256 entries, each near the colours of its cells.
    WriteWithGdal("photo.tif", "GTiff", 256, 256, 3, GDT_Byte, c_origin, std::nullopt,
                  [](int band, int column, int row) { return band == 0   ? column
                                                             : band == 1 ? row
                                                                         : 255 - column; });
    Run("CopyRaster", {"photo.tif", "photo_indexes.tif", "--RGB_to_Colormap=RGBToColormap"});
    // Column and row differ in each of the 65536 cells and go into the red and green bands, so
    // that no two cells share a colour. At least 65280 of them must therefore share an entry with
    // another.
    const PeerRaster photo = ReadWithGdal("photo.tif"), quantized = ReadWithGdal("photo_indexes.tif");
    ASSERT_TRUE(quantized.colormap);
    EXPECT_LE(quantized.colormap->size(), 256u);
    double worst = 0;
    for (size_t at = 0; at < photo.cells[0].size(); ++at) {
        const auto entry = (*quantized.colormap)[static_cast<size_t>(quantized.cells[0][at])];
        for (int band = 0; band < 3; ++band)
            worst = std::max(worst, std::abs(photo.cells[band][at] - entry[band + 1]));
    }
    EXPECT_LE(worst, 32);

    // Colormap to RGB on three bands writes them unchanged; RGB To Colormap is only for three bands of 8 bits.
    Run("CopyRaster", {"photo.tif", "same.tif", "--colormap_to_RGB=ColormapToRGB"});
    EXPECT_EQ(ReadWithGdal("same.tif").cells, photo.cells);
    ToolResult single = Try("CopyRaster", {"classes.tif", "single.tif", "--RGB_to_Colormap=RGBToColormap"});
    // The switch is turned off for an input of one band, and the value given for it is then
    // ignored: the copy still succeeds with its one band instead of failing.
    EXPECT_FALSE(single["RGB_to_Colormap"].enabled);
    EXPECT_EQ(ReadWithGdal("single.tif").bands, 1);
    // The first pair fails the condition by the asked depth of 16 bits, the second by the output
    // format. The input has three bytes bands in both, so the input alone does not decide whether
    // the option is offered.
    for (const StringArray& values : {StringArray{"photo.tif", "wide.tif", "--pixel_type=16_BIT_UNSIGNED"},
                                      StringArray{"photo.tif", "photo.jpg"}}) {
        ToolResult off = Try("CopyRaster", values);
        EXPECT_FALSE(off["RGB_to_Colormap"].enabled) << values[1];
    }
}

// A fourth band may be transparency or something else, such as near infrared, and the cells do not
// tell which. The two inputs therefore differ in what the file declares, through the ALPHA
// creation option, and three tools are run on the one that declares it.
TEST_F(RasterTools, CopiesOfAnImageKeepItsTransparencyBand) {
    WriteWithGdal("rgba.tif", "GTiff", 64, 48, 4, GDT_Byte, c_origin, std::nullopt,
                  [](int band, int column, int) { return band == 3 ? (column < 32 ? 0 : 255) : 40 * band; }, 32633,
                  {"ALPHA=YES"});
    WriteWithGdal("rgbn.tif", "GTiff", 64, 48, 4, GDT_Byte, c_origin, std::nullopt,
                  [](int band, int, int) { return 40 * band; }, 32633, {"ALPHA=UNSPECIFIED"});
    // Band numbers in GDAL start at 1, so 4 is the last band. The file is opened anew for each
    // question and closed when the lambda returns.
    const auto lastBand = [](const char* path) {
        GDALDatasetUniquePtr file(GDALDataset::Open(path, GDAL_OF_RASTER | GDAL_OF_READONLY));
        return file->GetRasterBand(4)->GetColorInterpretation();
    };
    Run("CopyRaster", {"rgba.tif", "copy.tif"});
    Run("Resample", {"rgba.tif", "coarse.tif", "20"});
    // The rectangle covers columns 10 to 49 and so contains both the transparent cells, left of
    // column 32, and the opaque ones.
    Run("ClipRaster", {"rgba.tif", "500100 3999600 500500 4000000", "clip.tif"});
    Run("CopyRaster", {"rgbn.tif", "near.tif"});
    for (const char* path : {"copy.tif", "coarse.tif", "clip.tif"})
        EXPECT_EQ(lastBand(path), GCI_AlphaBand) << path;
    EXPECT_EQ(ReadWithGdal("copy.tif").cells, ReadWithGdal("rgba.tif").cells);
    EXPECT_NE(lastBand("near.tif"), GCI_AlphaBand) << "a fourth band is transparency only where the image says so";
}

TEST_F(RasterTools, WorkspaceToRasterDatasetTurnsColormapsIntoRgbBeforeCountingBands) {
    fs::create_directory("tiles");
    WriteWithGdal("tiles/classes.tif", "GTiff", 30, 20, 1, GDT_Byte, c_origin, std::nullopt,
                  [](int, int column, int) { return column % 2; });
    PaintWithGdal("tiles/classes.tif", {{0, 10, 20, 30}, {1, 200, 0, 0}});
    // The target lies beside the folder tiles, not in it, so it is not itself among the rasters
    // that the tool loads.
    Run("CreateRasterDataset", {".", "rgb.tif", "10", "8_BIT_UNSIGNED", "EPSG:32633", "3"});
    // One band meets a target of three and is refused with 157. The same call with the conversion
    // succeeds next, so the number of bands must be compared after the colormap was turned into
    // colours.
    EXPECT_EQ(Try("WorkspaceToRasterDataset", {"tiles", "rgb.tif"}).ErrorId(), 157);
    Run("WorkspaceToRasterDataset", {"tiles", "rgb.tif", "--colormap_to_RGB=ColormapToRGB"});
    const PeerRaster rgb = ReadWithGdal("rgb.tif");
    // The target began as an empty raster and has taken the 30 by 20 cells of its one input.
    ASSERT_EQ(std::tuple(rgb.bands, rgb.columns, rgb.rows), std::tuple(3, 30, 20));
    EXPECT_EQ((std::array{rgb.cells[0][0], rgb.cells[1][0], rgb.cells[2][0]}), (std::array{10.0, 20.0, 30.0}));
    EXPECT_EQ((std::array{rgb.cells[0][1], rgb.cells[1][1], rgb.cells[2][1]}), (std::array{200.0, 0.0, 0.0}));
}
// The list of keywords depends on where the output goes, so it can be known only after the output
// path is given. The check reads it from the parameter's domain after a run, for two tools with
// the same geodatabase, and then for a plain folder, where it must be empty.
TEST_F(RasterTools, OutputsOfferTheConfigurationKeywordsOfTheirWorkspace) {
    Run("CreateFileGDB", {".", "city"});
    const ToolResult copied = Run("CopyRaster", {"heights.tif", "city.gdb/heights"});
    const std::span<const Domain::Code> codes = copied["config_keyword"].domain.Codes();
    ASSERT_GT(codes.size(), 1u);
    EXPECT_EQ(codes.front().name, "") << "first the keyword that sets none";
    EXPECT_EQ(codes[1].name, "DEFAULTS");
    EXPECT_EQ(Run("CreateRasterDataset", {"city.gdb", "empty"})["config_keyword"].domain.Names(),
              copied["config_keyword"].domain.Names());
    EXPECT_TRUE(Run("CopyRaster", {"heights.tif", "plain.tif"})["config_keyword"].domain.Names().empty())
        << "a folder has none";
}

// Runs through refusals that can be decided from the parameters alone and expects a number of its
// own for each. The folder must still be empty after them, so the checks have to come before
// anything is created.
TEST_F(RasterTools, CreateRasterDatasetChecksNamesAndTypesByFormat) {
    fs::create_directory("out");
    const std::tuple<StringArray, int> refusals[] = {
        {{"out", "abcdefghijklmn"}, 472},
        {{"out", "abcdefghij", "#", "#", "#", "3"}, 392},
        {{"out", "heights.bil"}, 445},
        {{"out", "heights.png", "#", "32_BIT_FLOAT"}, 446},
        {{"out", "heights.jp2", "#", "8_BIT_SIGNED"}, 676},
        {{"out", "heights.tif", "#", "#", "#", "0"}, 422},
    };
    // The first two names show the limits for a GRID: 14 letters are too many for one band, and 10
    // are too many for three. The other cases vary the extension, the cell type against the
    // extension, and the band count 0.
    for (const auto& [values, id] : refusals) {
        const ToolResult result = Try("CreateRasterDataset", values);
        EXPECT_EQ(result.ErrorId(), id) << values[1] << ": " << result.ErrorText();
    }
    EXPECT_THAT(Try("CreateRasterDataset", {"out", "heights.bil"}).ErrorText(),
                testing::HasSubstr("Use .bmp, .gif, .img, .jpg, .jp2, .png or .tif, or none for a GRID."));
    EXPECT_TRUE(fs::is_empty("out"));

    Run("CreateRasterDataset", {"out", "empty.tif", "5", "16_BIT_SIGNED", "EPSG:32633", "2"});
    const PeerRaster empty = ReadWithGdal("out/empty.tif");
    // No extent is given, so the new raster is a single cell of NoData. The mark EMPTY in its
    // metadata is what tells it from a real raster of one cell, and Mosaic takes the mark away
    // once the raster is filled.
    EXPECT_EQ(std::tuple(empty.columns, empty.rows, empty.bands, empty.type), std::tuple(1, 1, 2, GDT_Int16));
    EXPECT_EQ(empty.cells[0][0], empty.noData);
    EXPECT_EQ(empty.metadata.at("EMPTY"), "YES");
    EXPECT_EQ(Try("CreateRasterDataset", {"out", "empty.tif"}).ErrorId(), 258);
}

// The block size comes from two sources, the tile_size parameter of Create Raster Dataset and the
// tileSize environment of the other tools. Formats that cannot follow it must say what they stored
// instead, and formats without tiles stay silent.
TEST_F(RasterTools, ATileSizeIsTheBlockSizeOfEveryFormatThatStoresBlocks) {
    Run("CreateFileGDB", {".", "city"});
    // Create Raster Dataset's own, 128 by 128 unless it is given, kept by a mosaic into it.
    Run("CreateRasterDataset", {".", "plain.tif", "10", "16_BIT_UNSIGNED", "EPSG:32633"});
    EXPECT_EQ(ReadWithGdal("plain.tif").block, (std::array{128, 128}));
    for (const auto& [folder, name] : {std::pair(".", "target.tif"), {".", "target.img"}, {"city.gdb", "target"}})
        Run("CreateRasterDataset", {folder, name, "10", "16_BIT_UNSIGNED", "EPSG:32633", "--tile_size=64 32"});
    EXPECT_EQ(ReadWithGdal("target.tif").block, (std::array{64, 32}));
    EXPECT_EQ(ReadWithGdal("city.gdb/kessaline.raster.target.tif").block, (std::array{64, 32}));
    // An .img has square blocks: 64 by 32 becomes 64 by 64, where the .tif and the raster in the
    // geodatabase keep the oblong.
    EXPECT_EQ(ReadWithGdal("target.img").block, (std::array{64, 64}));
    Run("Mosaic", {"heights.tif", "target.tif"});
    // The mosaic enlarges the one-cell target to 1200 columns. The block size has to survive that,
    // although the target's cells are laid out anew.
    const PeerRaster grown = ReadWithGdal("target.tif");
    EXPECT_EQ(std::tuple(grown.columns, grown.block), std::tuple(1200, std::array{64, 32}));

    // Every tool that writes through the host takes the setting.
    environment.Set("tileSize", "128 64");
    // Each row gives the path for the tool, the file for GDAL to open, the blocks expected there,
    // and the text of the warning. A raster in the geodatabase is a .tif inside its folder under a
    // prefixed name. An .img makes 128 by 128 out of 128 by 64, a GRID has 256 by 4, and a .png is
    // read a row of 1200 cells at a time.
    const std::tuple<const char*, const char*, std::array<int, 2>, const char*> outputs[] = {
        {"copy.tif", "copy.tif", {128, 64}, ""},
        {"copy.mrf", "copy.mrf", {128, 64}, ""},
        {"copy.jp2", "copy.jp2", {128, 64}, ""},
        {"copies.gpkg/copy", "copies.gpkg", {128, 64}, ""},
        {"city.gdb/copy", "city.gdb/kessaline.raster.copy.tif", {128, 64}, ""},
        {"copy.img",
         "copy.img",
         {128, 128},
         "copy.img is stored in blocks of 128 by 128 cells rather than the tile "
         "size 128 by 64 asked: the format .img keeps square blocks"},
        {"grid1",
         "grid1",
         {256, 4},
         "grid1 is stored in blocks of 256 by 4 cells rather than the tile size 128 by "
         "64 asked"},
        {"copy.png", "copy.png", {1200, 1}, ""},
    };
    for (const auto& [output, file, block, warning] : outputs) {
        SCOPED_TRACE(output);
        const ToolResult copied = Run("CopyRaster", {"heights.tif", output});
        EXPECT_EQ(ReadWithGdal(file).block, block);
        // An empty warning is a demand too: the log may then not speak of blocks at all, so a
        // needless remark fails as well as a missing one.
        if (*warning)
            EXPECT_THAT(copied.Log(), testing::HasSubstr(warning));
        else
            EXPECT_THAT(copied.Log(), testing::Not(testing::HasSubstr("blocks of")));
    }
    // The format .ntf is reached through another tool, which shows that the setting is not
    // particular to Copy Raster.
    Run("ClipRaster", {"heights.tif", "500000 3990000 505000 4000000", "clip.ntf"});
    EXPECT_EQ(ReadWithGdal("clip.ntf").block, (std::array{128, 64}));
}

TEST_F(RasterTools, StatisticsOfComputedRealsAreThoseOfTheCellsAsStored) {
    // Values computed in doubles and stored as reals of 32 bits are rounded as they are stored: the statistics that
    // the output keeps are those of its cells, not of the values before rounding.
    MakeFeatures("wells.gpkg/wells", "rank LONG",
                 {{"POINT (5 5)", 1},
                  {"POINT (6 6)", 2},
                  {"POINT (7 4)", 1},
                  {"POINT (15 25)", 2},
                  {"POINT (16 26)", 2},
                  {"POINT (17 24)", 3},
                  {"POINT (35 5)", 4}});
    // The three groups of points fall into separate cells of 10 units. Their means are 4/3 from
    // the ranks 1, 2, 1, then 7/3 from 2, 2, 3, and 4. The first two have no exact form in 32
    // bits, so the stored cell differs from the mean as computed in double.
    Run("PointToRaster", {"wells.gpkg/wells", "rank", "mean.tif", "MEAN", "#", "10"});
    Run("GenerateRaster",
        {R"({"function": "Arithmetic", "arguments": {"Raster": "heights.tif", "Raster2": 1000, "Operation": "/"}})",
         "thousandths.tif"});
    Run("GenerateRaster",
        {R"({"function": "Arithmetic", "arguments": {"Raster": "heights.tif", "Raster2": 0.3, "Operation": "*"}})",
         "thirds.tif"});
    for (const char* path : {"mean.tif", "thousandths.tif", "thirds.tif"}) {
        SCOPED_TRACE(path);
        const PeerRaster written = ReadWithGdal(path);
        // The whole test rests on the outputs being 32-bit reals; with doubles there would be no
        // rounding to tell apart.
        ASSERT_EQ(written.type, GDT_Float32);
        ASSERT_TRUE(written.statistics);
        int64_t count = 0;
        // The sums are kept in long double so that their own error stays below the tolerances.
        // Squaring in double loses nothing, because the square of a 32-bit real needs at most 48
        // binary digits.
        long double sum = 0, squares = 0;
        double least = c_infinity, most = -c_infinity;
        for (const double cell : written.cells[0]) {
            // NaN is tested by itself, as a comparison with the NoData value would not find it.
            if (std::isnan(cell) || (written.noData && cell == *written.noData))
                continue;
            ++count;
            sum += cell;
            squares += cell * cell;
            least = std::min(least, cell);
            most = std::max(most, cell);
        }
        ASSERT_GT(count, 0);
        const long double exactMean = sum / static_cast<long double>(count);
        const auto mean = static_cast<double>(exactMean);
        // The deviation is that of the whole population, the root of the mean square less the
        // squared mean, and not an estimate divided by count - 1.
        const auto deviation =
            static_cast<double>(std::sqrt(squares / static_cast<long double>(count) - exactMean * exactMean));
        // The file keeps them in 14 digits.
        const auto kept = [](double value) { return std::strtod(Format("{:.14g}", value).c_str(), nullptr); };
        // Minimum and maximum are cells of the raster, so they must match exactly once passed
        // through the same 14 digits. Mean and deviation also depend on the order of summing and
        // get a small relative tolerance.
        EXPECT_EQ((*written.statistics)[0], kept(least));
        EXPECT_EQ((*written.statistics)[1], kept(most));
        EXPECT_NEAR((*written.statistics)[2], mean, 1e-13 * std::abs(mean));
        EXPECT_NEAR((*written.statistics)[3], deviation, 1e-11 * deviation);
    }
}

// Statistics can be gathered while the cells are written or by a separate pass over the finished
// file. The test holds both routes to the same result, down to the histogram and the band's
// metadata.
TEST_F(RasterTools, StatisticsKeptAsANewTifIsWrittenAreThoseCalculatedOfItAfterwards) {
    Run("GenerateRaster", {R"({"function": "Hillshade", "arguments": {"Raster": "heights.tif"}})", "shade.tif"});
    Run("CopyRaster", {"heights.tif", "copy.tif"});
    for (const char* path : {"shade.tif", "copy.tif"}) {
        SCOPED_TRACE(path);
        // Only the .tif is copied, not what lies beside it. The .aux.xml is removed as well, since
        // the previous round may have left one for again.tif that describes other cells.
        std::filesystem::copy_file(path, "again.tif", std::filesystem::copy_options::overwrite_existing);
        std::filesystem::remove("again.tif.aux.xml");
        Run("CalculateStatistics", {"again.tif"});
        const PeerRaster written = ReadWithGdal(path), again = ReadWithGdal("again.tif");
        ASSERT_TRUE(written.statistics);
        EXPECT_EQ(written.statistics, again.statistics);
        ASSERT_TRUE(written.histogram);
        EXPECT_EQ(written.histogram, again.histogram);
        // Comparing the metadata as a whole covers the entries that the two lines above do not
        // name, such as the skip factors.
        EXPECT_EQ(written.bandMetadata, again.bandMetadata);
    }
}

// A skip factor of 0 would not move on from the first cell and is refused with 1808. The second
// call combines skipping with values to ignore.
TEST_F(RasterTools, CalculateStatisticsSkipsAndIgnores) {
    EXPECT_EQ(Try("CalculateStatistics", {"heights.tif", "0", "3"}).ErrorId(), 1808);
    Run("CalculateStatistics", {"heights.tif", "4", "4", "0;1"});
    const PeerRaster read = ReadWithGdal("heights.tif");
    EXPECT_EQ(read.bandMetadata.at("STATISTICS_SKIPFACTORX"), "4");
    // Only cells in every fourth column and row count, and all of them hold multiples of 4.
    EXPECT_EQ((*read.statistics)[0], 4);
    // The cells counted have columns 4i and rows 4j and hold (12i + 4j) % 4096, a multiple of 4.
    // With 0 ignored the least is 4, and 4092 is the last multiple below 4096. The NoData column
    // 1199 is not among them, since 1199 is no multiple of 4.
    EXPECT_EQ((*read.statistics)[1], 4092);
}

// An .img can keep two counts, a histogram for its statistics and the count column of its
// attribute table. Calculating with skip factors must renew the first and leave the second alone.
TEST_F(RasterTools, CalculateStatisticsWithSkipFactorsStoresTheHistogramOfTheCellsThatItCounted) {
    // An .img of 64 by 64 cells of classes 1 to 6 with its table of values, which counts every cell.
    Run("CreateRandomRaster", {".", "classes.tif", "INTEGER 1 6", "0 0 640 640", "10"});
    Run("CopyRaster", {"classes.tif", "classes.img"});
    const int rows = ReadWithGdal("classes.img").ratRows;
    // Adds up the histogram to the number of cells that it counted, and gives 0 when there is
    // none. The file is read anew at each call, since it changes between them.
    const auto counted = [] {
        const std::optional<std::vector<GUIntBig>> histogram = ReadWithGdal("classes.img").histogram;
        return histogram ? std::accumulate(histogram->begin(), histogram->end(), GUIntBig{0}) : 0;
    };
    Run("CalculateStatistics", {"classes.img"});
    EXPECT_EQ(counted(), 64u * 64);
    // Every fourth column and row: the histogram is of those cells, not the one that the whole count left.
    Run("CalculateStatistics", {"classes.img", "4", "4"});
    // 64 columns and rows with every fourth one taken leave 16 by 16, 256 cells, against 4096
    // before.
    EXPECT_EQ(counted(), 16u * 16);
    EXPECT_EQ(ReadWithGdal("classes.img").bandMetadata.at("STATISTICS_SKIPFACTORX"), "4");
    // The table of values, whose counts the format keeps where other programs read its own histogram, still counts
    // every cell: Calculate Statistics changes no table of values.
    const PeerRaster after = ReadWithGdal("classes.img");
    EXPECT_EQ(after.ratRows, rows);
    GUIntBig tabled = 0;
    // The table's counts are one text with bars between the numbers. The last piece may be empty
    // after a closing bar, and stoull throws on an empty text, so it counts as 0.
    for (const String& count : Split(after.bandMetadata.at("STATISTICS_HISTOBINVALUES"), '|'))
        tabled += count.empty() ? 0 : std::stoull(count);
    EXPECT_EQ(tabled, 64u * 64);
}

// Checks a fast count of bytes against a plain loop over the same formula. The width 1027 leaves
// three cells over when it is split into fours, and NoData lies at 200, in the middle of the
// values, so that it has to be taken out of the histogram and not just off its end.
TEST_F(RasterTools, CalculateStatisticsOfBytesCountsEveryValueButNoDataAndLeavesThePyramidsAsTheyAre) {
    // A width that no run of four cells divides, and NoData within the values.
    const auto value = [](int column, int row) { return (column * 7 + row * 13) % 256; };
    WriteWithGdal("bytes.tif", "GTiff", 1027, 1030, 1, GDT_Byte, c_origin, 200.0,
                  [&](int, int column, int row) { return value(column, row); });
    Run("BuildPyramids", {"bytes.tif"});
    // The inode number identifies the file itself rather than its content. A pyramid file that was
    // deleted and written anew would in general show another number, even with the same bytes.
    const auto inode = [] {
        struct stat status {};
        EXPECT_EQ(stat("bytes.tif.ovr", &status), 0);
        return status.st_ino;
    };
    const ino_t pyramids = inode();
    for (const int skip : {1, 3}) {
        SCOPED_TRACE(skip);
        Run("CalculateStatistics", {"bytes.tif", std::to_string(skip), std::to_string(skip)});
        double count = 0, sum = 0, squares = 0;
        // The loops step by the skip factor from row and column 0, the same cells that the tool is
        // to take. With a factor of 3 the last column is 1026, the last one of the raster.
        for (int row = 0; row < 1030; row += skip) {
            for (int column = 0; column < 1027; column += skip) {
                if (const int cell = value(column, row); cell != 200) {
                    ++count;
                    sum += cell;
                    squares += double(cell) * cell;
                }
            }
        }
        const PeerRaster read = ReadWithGdal("bytes.tif");
        ASSERT_TRUE(read.statistics && read.histogram);
        const double mean = sum / count;
        EXPECT_EQ((*read.statistics)[0], 0);
        EXPECT_EQ((*read.statistics)[1], 255);
        // The file keeps 14 digits.
        EXPECT_NEAR((*read.statistics)[2], mean, 1e-10);
        EXPECT_NEAR((*read.statistics)[3], std::sqrt(squares / count - mean * mean), 1e-10);
        // The sum over the bins must equal the cells counted by the loop, which leaves the NoData
        // cells out; the bin 200 has to be empty as a consequence.
        EXPECT_EQ(std::accumulate(read.histogram->begin(), read.histogram->end(), GUIntBig{0}), count);
        EXPECT_EQ(read.histogram->at(200), 0u);
        // Only the statistics change: the pyramids are the very file that Build Pyramids wrote.
        EXPECT_EQ(inode(), pyramids);
    }
}

// GDAL keeps these cells as bytes with a mark that they are signed. The test follows them through
// statistics, a widening copy, a narrowing copy and a plain copy, in which a reading as 0 to 255
// would show at once.
TEST_F(RasterTools, SignedBytesAreCountedAndCopiedFromMinus128To127) {
    // Each column holds its number less 128, stored as the byte of that signed value.
    WriteWithGdal("signed.tif", "GTiff", 256, 4, 1, GDT_Byte, c_origin, std::nullopt,
                  [](int, int column, int) { return (column + 128) % 256; }, 32633, {"PIXELTYPE=SIGNEDBYTE"});
    Run("CalculateStatistics", {"signed.tif"});
    const PeerRaster read = ReadWithGdal("signed.tif");
    ASSERT_TRUE(read.statistics);
    // Each of the values from -128 to 127 fills one column of four cells. Their sum is -128 for
    // 256 columns, so the mean is -0.5; read as unsigned bytes it would be 127.5.
    EXPECT_EQ((*read.statistics)[0], -128);
    EXPECT_EQ((*read.statistics)[1], 127);
    EXPECT_EQ((*read.statistics)[2], -0.5);

    Run("CopyRaster", {"signed.tif", "wide.tif", "--pixel_type=16_BIT_SIGNED"});
    const PeerRaster wide = ReadWithGdal("wide.tif");
    // The bytes 128, 255 and 127 stand in the columns 0, 127 and 255. Widened by their sign they
    // become -128, -1 and 127.
    EXPECT_EQ(std::tuple(wide.cells[0][0], wide.cells[0][127], wide.cells[0][255]), std::tuple(-128, -1, 127));
    Run("CopyRaster", {"wide.tif", "back.tif", "--pixel_type=8_BIT_SIGNED"});
    // The values return to the same bytes, so the narrowing neither stretches nor clips them.
    EXPECT_EQ(ReadWithGdal("back.tif").cells, read.cells);
    // Copied as they are stored, the cells are counted as they are written: the same statistics.
    Run("CopyRaster", {"signed.tif", "same.tif"});
    const PeerRaster same = ReadWithGdal("same.tif");
    EXPECT_EQ(same.cells, read.cells);
    EXPECT_EQ(same.statistics, read.statistics);
}

// Shows how parameters and the environment mix. Skip factors are taken as a pair from one source,
// while the values to ignore of both sources are joined.
TEST_F(RasterTools, CalculateStatisticsTakesSkipFactorsFromTheEnvironment) {
    // Unless both are given, both come from it, a skip below 1 counting as 1; its values to ignore follow those given.
    environment.Set("statistics", "STATISTICS 4 0 7;9");
    const ToolResult calculated = Run("CalculateStatistics", {"heights.tif", "2", "#", "5"});
    // The call gives 2 for the columns and leaves the rows open, so the pair is incomplete and the
    // 4 of the environment wins even over the given 2. The environment's 0 counts as 1. The
    // ignored 5 comes first, then 7 and 9.
    EXPECT_EQ(std::tuple(calculated.Output("x_skip_factor"), calculated.Output("y_skip_factor"),
                         calculated.Output("ignore_values")),
              std::tuple("4", "1", "5;7;9"));
    const PeerRaster read = ReadWithGdal("heights.tif");
    EXPECT_EQ(
        std::tuple(read.bandMetadata.at("STATISTICS_SKIPFACTORX"), read.bandMetadata.at("STATISTICS_SKIPFACTORY")),
        std::tuple("4", "1"));
    // With both factors given, the environment's pair is left aside.
    EXPECT_EQ(Run("CalculateStatistics", {"heights.tif", "2", "3"}).Output("x_skip_factor"), "2");

    // A GRID counts every cell.
    Run("CopyRaster", {"heights.tif", "heightgrid"});
    // The factors and the value to ignore are passed in full, but a GRID is counted whole: the
    // outputs report what was used, 1 and 1 with nothing ignored, and not what was asked.
    const ToolResult grid = Run("CalculateStatistics", {"heightgrid", "4", "4", "0"});
    EXPECT_EQ(std::tuple(grid.Output("x_skip_factor"), grid.Output("y_skip_factor"), grid.Output("ignore_values")),
              std::tuple("1", "1", ""));
}

// Computes the expected statistics cell by cell from the geometry of the polygons. Cells in the
// overlap of the two squares may count once only, and the triangle reaches across the raster's
// edge at 12000, past the NoData column.
TEST_F(RasterTools, CalculateStatisticsOverAnAreaCountsTheCellsInTheUnionOfItsPolygons) {
    // Two overlapping squares over columns 10-29 and 20-39, rows 10-29 and 20-39, and a triangle over the right edge,
    // where the NoData column 1199 lies.
    MakeFeatures("area.gpkg/area", "name TEXT 10",
                 {{"POLYGON ((500100 3999900, 500300 3999900, 500300 3999700, 500100 3999700, 500100 3999900))", "a"},
                  {"POLYGON ((500200 3999800, 500400 3999800, 500400 3999600, 500200 3999600, 500200 3999800))", "b"},
                  {"POLYGON ((511960 3999900, 512100 3999900, 512100 3999700, 511960 3999900))", "edge"}});
    double sum = 0, least = 1e9, most = -1;
    int count = 0;
    // The columns stop before 1199, the NoData column, so the loop needs no further test for it
    // although the triangle covers that place.
    for (int row = 0; row < 1100; ++row) {
        for (int column = 0; column < 1199; ++column) {
            const double x = column * 10 + 5, y = -row * 10 - 5;  // from the raster's upper left
            const bool inSquares = (column >= 10 && column < 30 && row >= 10 && row < 30) ||
                                   (column >= 20 && column < 40 && row >= 20 && row < 40);
            // Below the top edge and above the line from (11960, -100) to (12100, -300).
            const bool inTriangle = y < -100 && y > -100 - (x - 11960) * 200 / 140;
            // A union, not a sum over polygons: a cell in both squares passes this test once.
            // Counting it twice would move the mean.
            if (inSquares || inTriangle) {
                const double value = (column * 3 + row) % 4096;
                sum += value, ++count, least = std::min(least, value), most = std::max(most, value);
            }
        }
    }
    // The squares hold at most 39 * 3 + 39 = 156, while the triangle begins near column 1196 with
    // values of about 3598. A maximum above 3500 therefore proves that the reference count reached
    // the triangle.
    ASSERT_GT(most, 3500);  // the triangle takes part
    Run("CalculateStatistics", {"heights.tif", "#", "#", "#", "#", "area.gpkg/area"});
    const PeerRaster read = ReadWithGdal("heights.tif");
    ASSERT_TRUE(read.statistics);
    EXPECT_EQ((*read.statistics)[0], least);
    EXPECT_EQ((*read.statistics)[1], most);
    EXPECT_NEAR((*read.statistics)[2], sum / count, 1e-9);

    // Skip factors read a grid coarser by them, and are noted.
    Run("CalculateStatistics", {"heights.tif", "2", "2", "#", "#", "area.gpkg/area"});
    const PeerRaster skipped = ReadWithGdal("heights.tif");
    EXPECT_EQ(skipped.bandMetadata.at("STATISTICS_SKIPFACTORX"), "2");

    // An area beside the raster counts nothing, says so, and leaves the statistics that it has.
    MakeFeatures("beside.gpkg/area", "name TEXT 10",
                 {{"POLYGON ((400100 3999900, 400300 3999900, 400300 3999700, 400100 3999900))", "far"}});
    EXPECT_THAT(Run("CalculateStatistics", {"heights.tif", "#", "#", "#", "#", "beside.gpkg/area"}).Log(),
                testing::HasSubstr("The area of interest beside.gpkg/area covers no cell with data of heights.tif"));
    // The comparison is with the statistics of the previous call, with its factors of 2: a count
    // of no cells must not wipe out or replace them.
    EXPECT_EQ(ReadWithGdal("heights.tif").statistics, skipped.statistics);
}

// Follows the decision whether pyramids are built, and with which compression. Halving 1200 by
// 1100 cells gives three levels, the last one 150 cells wide.
TEST_F(RasterTools, BuildPyramidsHalvesLargeRastersOnly) {
    Run("BuildPyramids", {"heights.tif", "#", "#", "BILINEAR", "LZ77"});
    EXPECT_EQ(ReadWithGdal("heights.tif").overviews, 3);
    EXPECT_TRUE(fs::exists("heights.tif.ovr"));
    // JPEG does not fit the 16-bit heights in this tool: it warns with 1888 and still leaves three
    // levels, rather than failing.
    EXPECT_TRUE(Run("BuildPyramids", {"heights.tif", "#", "#", "#", "JPEG"}).Warned(1888));
    EXPECT_EQ(ReadWithGdal("heights.tif").overviews, 3);

    Run("CreateRasterDataset", {".", "small.tif"});
    // The raster has one cell, so there is nothing to halve; the run succeeds with the warning
    // 1274 and writes no .ovr file.
    EXPECT_TRUE(Run("BuildPyramids", {"small.tif"}).Warned(1274));
    EXPECT_FALSE(fs::exists("small.tif.ovr"));

    // DEFAULT is held to the depth that JPEG takes where the dataset's own cells are compressed with it: 16 bits
    // warn and build, 32 bits are refused.
    WriteWithGdal("deep.tif", "GTiff", 1100, 16, 1, GDT_UInt16, c_origin, std::nullopt,
                  [](int, int column, int) { return column; });
    // The .jp2 is made through GDAL from the .tif with the same cells, so the two differ in their
    // own compression and not in depth or size. That lets the next checks tie the warning to the
    // compression.
    CopyWithGdal("deep.tif", "deep.jp2", "JP2OpenJPEG");
    EXPECT_TRUE(Run("BuildPyramids", {"deep.jp2"}).Warned(1888));
    EXPECT_EQ(ReadWithGdal("deep.jp2").overviews, 3);
    EXPECT_FALSE(Run("BuildPyramids", {"deep.tif"}).Warned(1888)) << "not compressed with JPEG";
    EXPECT_FALSE(Run("BuildPyramids", {"deep.jp2", "0"}).Warned(1888)) << "no levels, no depth to check";
    WriteWithGdal("wide.tif", "GTiff", 1100, 16, 1, GDT_UInt32, c_origin, std::nullopt,
                  [](int, int column, int) { return column; });
    CopyWithGdal("wide.tif", "wide.jp2", "JP2OpenJPEG", {"NBITS=20"});
    // For 32-bit cells there is no fallback: the run fails, and the message stands on the
    // compression parameter. The column numbers up to 1099 fit easily in the 20 bits that the file
    // is given.
    EXPECT_EQ(Try("BuildPyramids", {"wide.jp2"})["compression_type"].message->id, 1523);
}

/// The cells of each level of band `band`'s pyramids, as the band stores them, and the sizes of the levels.
std::vector<std::pair<std::array<int, 2>, std::vector<std::byte>>> PyramidCells(const String& path, int band) {
    // The bands are counted from 0 here and from 1 in GDAL. Without pyramids the result is an
    // empty list, which callers check before they compare.
    const GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    GDALRasterBand& own = *dataset->GetRasterBand(band + 1);
    std::vector<std::pair<std::array<int, 2>, std::vector<std::byte>>> levels;
    for (int level = 0; level < own.GetOverviewCount(); ++level) {
        GDALRasterBand& pyramid = *own.GetOverview(level);
        const int columns = pyramid.GetXSize(), rows = pyramid.GetYSize();
        // The buffer is sized in the band's own type and each level is read at its full size, so
        // GDAL neither converts nor resamples. The bytes are thus what the pyramid stores, and two
        // levels can be compared bit for bit.
        std::vector<std::byte> cells(static_cast<size_t>(columns) * rows *
                                     GDALGetDataTypeSizeBytes(own.GetRasterDataType()));
        EXPECT_EQ(pyramid.RasterIO(GF_Read, 0, 0, columns, rows, cells.data(), columns, rows, own.GetRasterDataType(),
                                   0, 0, nullptr),
                  CE_None);
        levels.push_back({{columns, rows}, std::move(cells)});
    }
    return levels;
}

// Compares the host's own nearest pyramids with those that GDAL builds of an identical file. The
// cases are rasters at least 1024 cells long on one side, so that pyramids are made, with narrow
// strips, odd sizes, various block layouts and types that take different paths.
TEST_F(RasterTools, NearestPyramidsHoldTheCellsThatTheFormatLibraryPicks) {
    // Each level of NEAREST holds what GDAL's own overviews of the same cells hold, on sides that its factors divide
    // and on sides that they do not, of every type, with and without NoData, of one band and of two.
    struct Case {
        int columns, rows, bands;
        GDALDataType type;
        std::optional<double> noData;
        std::vector<String> options;
    };
    const std::vector<Case> cases = {
        {1, 1100, 1, GDT_Byte, std::nullopt, {}},
        {2, 1030, 1, GDT_Int16, -1.0, {}},
        {3, 1027, 1, GDT_UInt16, 7.0, {"TILED=YES"}},
        {255, 1100, 1, GDT_Float32, -9999.0, {}},
        {257, 1025, 1, GDT_Byte, 0.0, {"TILED=YES"}},
        {1000, 1024, 1, GDT_Byte, std::nullopt, {"TILED=YES"}},
        {1031, 1029, 1, GDT_UInt16, std::nullopt, {"TILED=YES"}},
        {1024, 2048, 1, GDT_Byte, 3.0, {"TILED=YES"}},
        {2048, 1024, 1, GDT_Byte, -128.0, {"PIXELTYPE=SIGNEDBYTE", "BLOCKYSIZE=3"}},
        {1536, 1024, 1, GDT_Int16, -32768.0, {"TILED=YES", "BLOCKXSIZE=512", "BLOCKYSIZE=512"}},
        {1024, 1024, 1, GDT_Float32, std::nullopt, {"TILED=YES"}},
        {1024, 1280, 1, GDT_UInt32, std::nullopt, {"TILED=YES"}},
        {1024, 1024, 1, GDT_Int32, 0.0, {}},
        {2048, 1024, 1, GDT_Float64, std::nullopt, {"TILED=YES"}},
        {1024, 1024, 2, GDT_UInt16, std::nullopt, {"TILED=YES", "INTERLEAVE=BAND"}},
        {1024, 1024, 2, GDT_Byte, std::nullopt, {"TILED=YES", "INTERLEAVE=PIXEL"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(
            Format("{} by {} by {} of {}", test.columns, test.rows, test.bands, GDALGetDataTypeName(test.type)));
        // Values that differ from cell to cell in every bit that the type holds, NoData among them, NaN among reals.
        const auto value = [&](int band, int column, int row) {
            // The hash depends on band, column and row, so a cell picked one place off is noticed.
            // Shifting by 7 drops the lowest bits, which vary least from cell to cell under this
            // product.
            const uint64_t hash = (static_cast<uint64_t>(band * 7919 + column) * 2654435761u + row * 40503u) >> 7;
            if (test.noData && hash % 13 == 0)
                return *test.noData;
            switch (test.type) {
                // For the signed case, recognised by its NoData of -128, the range is moved down
                // to -128 to 127. The remaining cases cover the full range of their type,
                // including its negative half.
                case GDT_Byte: return static_cast<double>(hash % 256) - (test.noData == -128.0 ? 128 : 0);
                case GDT_UInt16: return static_cast<double>(hash % 65536);
                case GDT_Int16: return static_cast<double>(hash % 65536) - 32768;
                case GDT_UInt32: return static_cast<double>(hash % 4294967296u);
                case GDT_Int32: return static_cast<double>(hash % 4294967296u) - 2147483648.0;
                // Among reals, one hash in 17 gives NaN, which is distinct from the NoData cells
                // set above. The division by 7 fills the low digits, so a loss of precision would
                // be seen.
                default: return hash % 17 == 0 ? std::nan("") : static_cast<double>(hash % 1000003) / 7.0 + 1e-9;
            }
        };
        // The names are used again for each case, and pyramids left by the previous one would
        // otherwise be found beside a raster that they do not belong to.
        fs::remove("ours.tif.ovr");
        fs::remove("gdal.tif.ovr");
        WriteWithGdal("ours.tif", "GTiff", test.columns, test.rows, test.bands, test.type, c_origin, test.noData, value,
                      32633, test.options);
        // The copy is taken before the pyramids are built, so GDAL starts from the same cells and
        // the same block layout, without any of our levels.
        fs::copy_file("ours.tif", "gdal.tif", fs::copy_options::overwrite_existing);
        Run("BuildPyramids", {"ours.tif"});
        // GDAL's own, of the factors that ours took, as the tool sets GDAL to build them.
        std::vector<int> factors;
        // Recovers the factor of each level from its size. For 1031 cells a level of 516 gives a
        // ratio of 1.998, whose logarithm is just below 1; rounding makes it 1 and the factor 2.
        // Without the rounding, sides that do not divide evenly would give the wrong factor.
        for (const auto& [size, cells] : PyramidCells("ours.tif", 0))
            factors.push_back(
                1 << static_cast<int>(std::lround(
                    std::log2(static_cast<double>(std::max(test.columns, test.rows)) / std::max(size[0], size[1])))));
        // With no levels, the loops below would compare nothing and pass.
        ASSERT_FALSE(factors.empty());
        {
            // The option affects how GDAL cuts its work into pieces and is global, so it is
            // removed right after the build. The block around it closes the dataset, which writes
            // the overviews out before they are read back.
            CPLSetConfigOption("GDAL_OVR_CHUNK_MAX_SIZE", "2097152");
            const GDALDatasetUniquePtr gdal(GDALDataset::Open("gdal.tif", GDAL_OF_RASTER));
            EXPECT_EQ(gdal->BuildOverviews("NEAREST", static_cast<int>(factors.size()), factors.data(), 0, nullptr,
                                           nullptr, nullptr),
                      CE_None);
            CPLSetConfigOption("GDAL_OVR_CHUNK_MAX_SIZE", nullptr);
        }
        for (int band = 0; band < test.bands; ++band) {
            const auto ours = PyramidCells("ours.tif", band), gdal = PyramidCells("gdal.tif", band);
            ASSERT_EQ(ours.size(), gdal.size());
            for (size_t level = 0; level < ours.size(); ++level) {
                EXPECT_EQ(ours[level].first, gdal[level].first) << "level " << level;
                // Comparing bytes rather than numbers lets NaN cells match themselves, and tells
                // apart values that print alike.
                EXPECT_TRUE(ours[level].second == gdal[level].second) << "band " << band << ", level " << level;
            }
        }
    }
}

// Reads in binary mode, so that the text is the file's bytes unchanged. A file that cannot be
// opened gives an empty text rather than an error.
String FileText(const String& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The counts gathered while building pyramids are reused only when they still describe the raster.
// Each case runs three rounds against a twin that never had pyramids: nothing changed, the cells
// rewritten, and the NoData value changed. The sidecar files must be the same byte for byte.
TEST_F(RasterTools, CalculateStatisticsAfterBuildPyramidsStoresWhatItStoresOfTheRasterAlone) {
    // Build Pyramids counts the cells that it reads for the Calculate Statistics that follows it in the process: what
    // that stores is what it stores of the raster alone, of whole numbers of each width, and where the cells or their
    // NoData change between the two.
    struct Case {
        int bands;
        GDALDataType type;
        std::optional<double> noData;
        std::vector<String> options;
    };
    const std::vector<Case> cases = {
        {1, GDT_Byte, 3.0, {"TILED=YES"}},
        {1, GDT_Byte, -128.0, {"PIXELTYPE=SIGNEDBYTE"}},
        {1, GDT_UInt16, std::nullopt, {"TILED=YES"}},
        {1, GDT_Int16, -32768.0, {"TILED=YES"}},
        {2, GDT_UInt16, 0.0, {"TILED=YES", "INTERLEAVE=BAND"}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(Format("{} of {}", test.bands, GDALGetDataTypeName(test.type)));
        // Returns a function for one seed. The seed is captured by value, since the returned
        // function outlives the parameter; the case is captured by reference and lives through the
        // whole loop.
        const auto cells = [&](int seed) {
            return [&test, seed](int band, int column, int row) {
                const int value = (column * 31 + row * 17 + band * 7 + seed) % 251;
                // The factor 211 spreads the 16-bit values up to 250 * 211 = 52750, beyond the
                // signed range. The signed bytes, known by their NoData, run from -128 to 122.
                return test.type == GDT_UInt16 ? value * 211.0 : test.noData == -128.0 ? value - 128.0 : value;
            };
        };
        const auto write = [&](const String& path, int seed) {
            // Both sidecars go before a file is written again. An old .aux.xml would otherwise
            // supply statistics or a NoData value of the previous round, and an old .ovr its
            // pyramids.
            for (const char* sidecar : {".ovr", ".aux.xml"})
                fs::remove(path + sidecar);
            WriteWithGdal(path, "GTiff", 1024, 1024, test.bands, test.type, c_origin, test.noData, cells(seed), 32633,
                          test.options);
        };
        write("alone.tif", 0);
        write("after.tif", 0);
        Run("CalculateStatistics", {"alone.tif"});
        Run("BuildPyramids", {"after.tif"});
        Run("CalculateStatistics", {"after.tif"});
        EXPECT_EQ(FileText("after.tif.aux.xml"), FileText("alone.tif.aux.xml"));

        // Other cells, written over those that the pyramids counted.
        write("alone.tif", 5);
        // The file is written with seed 0, gets its pyramids, and is then rewritten with seed 5 in
        // the same size and type. Nothing but the cells and the file itself tells that the counts
        // are out of date.
        write("after.tif", 0);
        Run("BuildPyramids", {"after.tif"});
        write("after.tif", 5);
        Run("CalculateStatistics", {"alone.tif"});
        Run("CalculateStatistics", {"after.tif"});
        EXPECT_EQ(FileText("after.tif.aux.xml"), FileText("alone.tif.aux.xml")) << "cells written again";

        // Another NoData, kept beside the file, which the counted cells did not leave out.
        write("alone.tif", 0);
        write("after.tif", 0);
        Run("BuildPyramids", {"after.tif"});
        for (const char* path : {"alone.tif", "after.tif"}) {
            // The file is opened for reading only, so GDAL puts the new NoData value into the
            // .aux.xml beside it and the .tif stays untouched. A check of the .tif alone would not
            // notice the change.
            const GDALDatasetUniquePtr dataset(GDALDataset::Open(path, GDAL_OF_RASTER));
            for (int band = 1; band <= test.bands; ++band)
                dataset->GetRasterBand(band)->SetNoDataValue(test.type == GDT_UInt16 ? 211 : 1);
        }
        Run("CalculateStatistics", {"alone.tif"});
        Run("CalculateStatistics", {"after.tif"});
        // The new values, 211 for unsigned 16-bit cells and 1 otherwise, do occur among the cells.
        // They were counted as data during the build and must now be left out, so reusing those
        // counts would give other statistics.
        EXPECT_EQ(FileText("after.tif.aux.xml"), FileText("alone.tif.aux.xml")) << "NoData set between";
    }
}

// Runs the same build on two identical files. If the order in which threads finish decided where a
// block goes, the files would differ in their layout even though their cells agree.
TEST_F(RasterTools, CompressedPyramidsAreTheSameBytesFromRunToRun) {
    // Their blocks are compressed on many threads, and written in one order.
    WriteWithGdal("first.tif", "GTiff", 2048, 2048, 1, GDT_UInt16, c_origin, std::nullopt,
                  [](int, int column, int row) { return (column * 7 + row * 13) % 4001 + (column * row) % 3; }, 32633,
                  {"TILED=YES"});
    fs::copy_file("first.tif", "second.tif");
    for (const char* path : {"first.tif", "second.tif"})
        Run("BuildPyramids", {path, "#", "#", "NEAREST", "LZ77"});
    EXPECT_EQ(FileText("first.tif.ovr"), FileText("second.tif.ovr"));
    const GDALDatasetUniquePtr pyramids(GDALDataset::Open("first.tif.ovr", GDAL_OF_RASTER));
    // The tool's name LZ77 appears as DEFLATE in a TIFF. The check makes sure that the blocks were
    // compressed at all, without which the comparison above would show little.
    EXPECT_STREQ(pyramids->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE"), "DEFLATE");
}

// Uses a 16-bit twin as the reference for signed bytes. Both hold the same numbers, so their
// averaged pyramids must agree up to rounding, whereas averaging the raw bytes 156 and 100 would
// give 128, which is -128 when read as signed.
TEST_F(RasterTools, PyramidsOfSignedBytesAreMadeFromSignedValues) {
    // Stripes of -100 and 100 with -128 as NoData, as signed bytes and as 16-bit integers: their first pyramids are
    // alike, the stripes' mean 0 (GDAL alone would give -128).
    const auto stripes = [](int, int column, int row) {
        return column == 9 && row == 9 ? -128 : column % 2 ? 100 : -100;
    };
    // The bytes are the signed values modulo 256: -100 is stored as 156, -128 as 128, and 100 as
    // itself. The NoData value is still given as the signed number.
    WriteWithGdal("narrow.tif", "GTiff", 1100, 16, 1, GDT_Byte, c_origin, -128.0,
                  [&](int band, int column, int row) { return (stripes(band, column, row) + 256) % 256; }, 32633,
                  {"PIXELTYPE=SIGNEDBYTE"});
    WriteWithGdal("wide.tif", "GTiff", 1100, 16, 1, GDT_Int16, c_origin, -128.0, stripes);
    const auto firstPyramid = [&](const char* name, bool signedBytes) {
        Run("BuildPyramids", {name, "#", "#", "BILINEAR"});
        const std::unique_ptr<GDALDataset> dataset(GDALDataset::Open(name, GDAL_OF_RASTER));
        GDALRasterBand* pyramid = dataset->GetRasterBand(1)->GetOverview(0);
        std::vector<int16_t> cells(static_cast<size_t>(pyramid->GetXSize()) * pyramid->GetYSize());
        EXPECT_EQ(pyramid->RasterIO(GF_Read, 0, 0, pyramid->GetXSize(), pyramid->GetYSize(), cells.data(),
                                    pyramid->GetXSize(), pyramid->GetYSize(), GDT_Int16, 0, 0, nullptr),
                  CE_None);
        // GDAL hands the signed bytes over as 0 to 255. Casting to int8_t turns 156 back into
        // -100, after which the two lists hold the same kind of numbers.
        if (signedBytes)
            for (int16_t& cell : cells)
                cell = static_cast<int8_t>(cell);
        return cells;
    };
    const std::vector<int16_t> narrow = firstPyramid("narrow.tif", true);
    const std::vector<int16_t> wide = firstPyramid("wide.tif", false);
    // A mean that ends in a half is rounded up, where 16 bits round it away from 0.
    for (size_t i = 0; i < narrow.size(); ++i)
        EXPECT_TRUE(narrow[i] == wide[i] || narrow[i] == wide[i] + 1) << i << ": " << narrow[i] << ", " << wide[i];
    // Index 100 lies in the first row, far from the NoData cell at column 9 of row 9, so the
    // stripes cancel out there exactly.
    EXPECT_EQ(narrow[100], 0);
}

// The pyramid environment holds level, technique and compression in one text. It fills in as a
// whole where no level is given, and stays out as a whole where one is.
TEST_F(RasterTools, BuildPyramidsTakesEmptyOptionsFromTheEnvironment) {
    environment.Set("pyramid", "PYRAMIDS 2 BILINEAR LZ77");
    const ToolResult built = Run("BuildPyramids", {"heights.tif"});
    EXPECT_EQ(
        std::tuple(built.Output("pyramid_level"), built.Output("resample_technique"), built.Output("compression_type")),
        std::tuple("2", "BILINEAR", "LZ77"));
    // The outputs tell what the tool decided; the number of overviews tells that it was also done.
    // The heights would get three levels by themselves, so 2 comes from the environment.
    EXPECT_EQ(ReadWithGdal("heights.tif").overviews, 2);
    // Levels given keep the environment out, for all five options.
    EXPECT_EQ(Run("BuildPyramids", {"heights.tif", "1"}).Output("resample_technique"), "NEAREST");
    EXPECT_EQ(ReadWithGdal("heights.tif").overviews, 1);
    // So does the batch tool, with the statistics environment's skip factors and values to ignore.
    environment.Set("statistics", "STATISTICS 2 2 9");
    const ToolResult batch = Run("BatchBuildPyramidsAndCalculateStatistics", {"heights.tif"});
    EXPECT_EQ(std::tuple(batch.Output("pyramid_level"), batch.Output("x_skip_factor"), batch.Output("ignore_values")),
              std::tuple("2", "2", "9"));
    environment.Set("statistics", "");
    environment.Set("pyramid", "");

    // A quality out of range is taken back to 75; it applies to JPEG only.
    const ToolResult jpeg = Run("BuildPyramids", {"heights.tif", "#", "#", "#", "JPEG", "0"});
    // The quality 0 is replaced for JPEG, and the 16-bit cells add the warning 1888. With LZ77
    // even the quality 101 passes, because it plays no part there.
    EXPECT_EQ(jpeg.Output("compression_quality"), "75");
    EXPECT_TRUE(jpeg.Warned(1888));
    EXPECT_TRUE(Run("BuildPyramids", {"heights.tif", "#", "#", "#", "LZ77", "101"}).ok);
    // JPEG with YCbCr is offered for three bands of bytes only.
    EXPECT_FALSE(Try("BuildPyramids", {"heights.tif", "#", "#", "#", "JPEG_YCbCr"}).ok);
    WriteWithGdal("rgb.tif", "GTiff", 1100, 1024, 3, GDT_Byte, c_origin, std::nullopt,
                  [](int band, int column, int row) { return (band * 80 + column + row) % 256; });
    Run("BuildPyramids", {"rgb.tif", "#", "#", "#", "JPEG_YCbCr"});
    // The image has 1100 by 1024 cells in three bands of bytes, the one kind of raster for which
    // the YCbCr form is taken; the single band of heights above is refused.
    EXPECT_EQ(ReadWithGdal("rgb.tif").overviews, 3);
}

// The first point lies in column 3 of row 1, which holds 3 * 3 + 1 = 10. The second lies in column
// 1199, where NoData stands. The third lies far outside the raster and gives the same word instead
// of an error.
TEST_F(RasterTools, GetCellValueReadsEachBand) {
    EXPECT_EQ(Run("GetCellValue", {"heights.tif", "500035 3999985"}).Output("out_string"), "10");
    // The list 1;1 names band 1 twice and gives a line for each mention, so the output follows the
    // list and not the set of bands.
    EXPECT_EQ(Run("GetCellValue", {"heights.tif", "511995 3999985", "1;1"}).Output("out_string"), "NoData\nNoData");
    EXPECT_EQ(Run("GetCellValue", {"heights.tif", "1 1"}).Output("out_string"), "NoData");
    // Only the bands that the raster has are offered.
    EXPECT_FALSE(Try("GetCellValue", {"heights.tif", "500035 3999985", "2"}).ok);
    // A scaled band's cell gives the value that it stands for, as its scale and offset make it, in their decimals,
    // here of a scale of 0.01 stored in 32 bits; its NoData stays.
    WriteWithGdal("scaled.tif", "GTiff", 2, 1, 2, GDT_Int16, c_origin, -1.0, [](int band, int column, int) {
        return column == 1 ? -1 : band == 0 ? 2685 : 17;
    });
    // The scale 0.01 is passed as a 32-bit real, which is slightly less than 0.01. Multiplied out,
    // 2685 would show as 26.8499994; the tool must give 26.85. The second band gives 17 * 2.5 +
    // 52.5 = 95.
    ScaleWithGdal("scaled.tif", {{static_cast<float>(0.01), 0}, {2.5, 52.5}});
    EXPECT_EQ(Run("GetCellValue", {"scaled.tif", "500005 3999995"}).Output("out_string"), "26.85\n95");
    // The NoData test has to come before the scaling: with the scale applied, the stored -1 of the
    // second band would read as 50.
    EXPECT_EQ(Run("GetCellValue", {"scaled.tif", "500015 3999995"}).Output("out_string"), "NoData\nNoData");
}

// Shows the two ways of fitting a rectangle to cells. By default the output keeps the input's grid
// and grows to whole cells; with MAINTAIN_EXTENT it keeps the rectangle's corner and gives up the
// grid.
TEST_F(RasterTools, ClipRasterTakesWholeCellsOrKeepsTheExtent) {
    Run("ClipRaster", {"heights.tif", "500015 3999905 500101 3999990", "clip.tif"});
    const PeerRaster clip = ReadWithGdal("clip.tif");
    // The rectangle from x 500015 to 500101 touches the columns 1 to 10, so the clip starts at
    // 500010 and is 10 wide. From y 3999990 down to 3999905 it touches nine rows, of which the
    // last is taken whole.
    EXPECT_EQ(std::tuple(clip.columns, clip.rows, clip.transform[0], clip.transform[3]),
              std::tuple(10, 9, 500010.0, 3999990.0));
    // The first cell of the clip is column 1 of row 1 in the input.
    EXPECT_EQ(clip.cells[0][0], 1 * 3 + 1);

    // 100 by 50 map units at 10 m cells with a 0.2 cell remainder: the columns grow to 11, the rows stay 5.
    Run("ClipRaster", {"heights.tif", "500000 3999948 500102 3999998", "kept.tif", "#", "#", "#", "MAINTAIN_EXTENT"});
    const PeerRaster kept = ReadWithGdal("kept.tif");
    // The width of 102 units makes 10.2 cells, rounded up to 11, and the height of 50 exactly 5.
    // The corner at 3999998 is off the input's rows, so the cells had to be resampled onto a new
    // grid.
    EXPECT_EQ(std::tuple(kept.columns, kept.rows, kept.transform[0], kept.transform[3]),
              std::tuple(11, 5, 500000.0, 3999998.0));

    EXPECT_NE(Try("ClipRaster", {"heights.tif", "500000 3999948 500102 3999998", "bad.tif", "#", "x"}).ErrorId(), -1);
    EXPECT_FALSE(fs::exists("bad.tif"));
}

// A NaN loses itself easily: it compares unequal to itself, and converting it to or from text or
// integers may turn it into 0. The test takes it by three routes, from the input, from the
// parameter in two spellings, and as the filling outside a clipping shape.
TEST_F(RasterTools, ClipRasterKeepsANoDataOfRealsThatIsNoNumber) {
    // As other programs write reals that have no value: NoData is NaN.
    WriteWithGdal("gaps.tif", "GTiff", 4, 4, 1, GDT_Float32, {0, 10, 0, 40, 0, -10}, std::nan(""),
                  [](int, int column, int row) { return row == 0 ? std::nan("") : column + row; });
    // Its extent is two by two cells, of which it leaves out the lower left.
    MakeFeatures("cut.gpkg/area", "name TEXT 10", {{"POLYGON ((0 40, 20 40, 20 20, 12 20, 12 30, 0 30, 0 40))", "a"}});
    // Taken from the input, given as "nan", and outside the shapes: the NoData stays NaN, never 0.
    for (const std::vector<String>& arguments :
         {std::vector<String>{"gaps.tif", "0 10 30 40", "taken.tif"},
          std::vector<String>{"gaps.tif", "0 10 30 40", "given.tif", "#", "nan"},
          std::vector<String>{"gaps.tif", "#", "shaped.tif", "cut.gpkg/area", "NaN", "ClippingGeometry"}}) {
        Run("ClipRaster", arguments);
        const PeerRaster clip = ReadWithGdal(arguments[2]);
        // The third argument is the output's path, which also identifies the case in a failure
        // message.
        ASSERT_TRUE(clip.noData) << arguments[2];
        EXPECT_TRUE(std::isnan(*clip.noData)) << arguments[2];
        EXPECT_TRUE(std::isnan(clip.cells[0][0])) << arguments[2];
    }
    // The rectangle is three cells wide, so index 4 is column 1 of row 1 and holds 2. It shows
    // that data is not lost along with the NaN row.
    EXPECT_EQ(ReadWithGdal("taken.tif").cells[0][4], 1 + 1);
    const PeerRaster shaped = ReadWithGdal("shaped.tif");
    // In the shape's extent of two by two cells, index 2 is the lower left cell. Its centre at 5,
    // 25 lies outside the shape, since the edge there runs at x 12; index 3, with its centre at
    // 15, 25, lies inside.
    EXPECT_TRUE(std::isnan(shaped.cells[0][2]));
    EXPECT_EQ(shaped.cells[0][3], 1 + 1);
}

// Clips by shapes from three kinds of feature stores and checks each of the 2500 cells against the
// geometry. The far square must not matter, because the rectangle is typed and the square does not
// reach it.
TEST_F(RasterTools, ClipRasterToShapesKeepsTheCellsWhoseCentresLieInTheirUnion) {
    // Two overlapping squares, a closed line and a square far off; heights.tif has 10 m cells from (500000 4000000).
    MakeFeatures("cut.gpkg/areas", "name TEXT 10",
                 {{"POLYGON ((500100 3999900, 500300 3999900, 500300 3999700, 500100 3999700, 500100 3999900))", "a"},
                  {"POLYGON ((500200 3999800, 500400 3999800, 500400 3999600, 500200 3999600, 500200 3999800))", "b"},
                  {"POLYGON ((600000 3000000, 600100 3000000, 600100 2999900, 600000 3000000))", "far"}});
    MakeFeatures("cut.gpkg/ring", "name TEXT 10",
                 {{"LINESTRING (500000 4000000, 500050 4000000, 500050 3999950, 500000 4000000)", "closed"}});
    MakeFeatures("cut.gpkg/stops", "name TEXT 10", {{"POINT (500150 3999850)", "stop"}});
    // The same shapes from every kind of store of features.
    Run("CopyFeatures", {"cut.gpkg/areas", "cut.shp"});
    Run("CopyFeatures", {"cut.gpkg/areas", "cut.gdb/areas"});
    for (const char* shapes : {"cut.gpkg/areas", "cut.shp", "cut.gdb/areas"}) {
        SCOPED_TRACE(shapes);
        // The output has the same name for each store and overwriting is off, so the previous one
        // has to go first.
        fs::remove("shapes.tif");
        Run("ClipRaster",
            {"heights.tif", "500000 3999500 500500 4000000", "shapes.tif", shapes, "#", "ClippingGeometry"});
        const PeerRaster clipped = ReadWithGdal("shapes.tif");
        ASSERT_EQ(std::tuple(clipped.columns, clipped.rows, clipped.noData),
                  std::tuple(50, 50, std::optional(65535.0)));
        int kept = 0;
        for (int row = 0; row < 50; ++row) {
            for (int column = 0; column < 50; ++column) {
                const double x = column * 10 + 5, y = 500 - row * 10 - 5;  // from the clip's lower left
                // The centres end in 5 while the squares' edges are round hundreds, so no centre
                // falls on an edge and strict comparisons are enough.
                const bool inside =
                    (x > 100 && x < 300 && y > 200 && y < 400) || (x > 200 && x < 400 && y > 100 && y < 300);
                const double cell = clipped.cells[0][static_cast<size_t>(row * 50 + column)];
                kept += inside;
                EXPECT_EQ(cell, inside ? (column * 3 + row) % 4096 : 65535.0) << column << " " << row;
            }
        }
        // Two squares of 20 by 20 cells that share 10 by 10 make 400 + 400 - 100 = 700 cells. The
        // loop counts them itself, which guards the test's own geometry.
        EXPECT_EQ(kept, 700);
    }

    // A line that closes bounds an area; a NoData value given is that of the cells outside.
    Run("ClipRaster",
        {"heights.tif", "500000 3999900 500100 4000000", "ring.tif", "cut.gpkg/ring", "7", "ClippingGeometry"});
    const PeerRaster ring = ReadWithGdal("ring.tif");
    EXPECT_EQ(ring.noData, 7.0);
    EXPECT_EQ(ring.cells[0][0], 0);    // the centre of the corner cell lies inside the triangle
    EXPECT_EQ(ring.cells[0][9], 7.0);  // the far corner does not

    // Points bound no area, and "#" gives no template at all. Both leave nothing to clip by, so
    // both end with the same error and without an output.
    for (const char* points : {"cut.gpkg/stops", "#"}) {
        EXPECT_EQ(Try("ClipRaster",
                      {"heights.tif", "500000 3999500 500500 4000000", "none.tif", points, "#", "ClippingGeometry"})
                      .ErrorId(),
                  1566);
        EXPECT_FALSE(fs::exists("none.tif"));
    }
}

// Clipping to a shape or projecting leaves cells without data, for which an input without NoData
// offers no value. One has to be found that no kept cell holds, and the test sets up a byte raster
// with a single free value and one with none.
TEST_F(RasterTools, ANoDataThatTheInputLacksIsAValueThatNoKeptCellHolds) {
    // Bytes without NoData, from 143 in the upper left down to 0 and from 255 down again, the one 254 made 255; and
    // a copy that holds all 256 values.
    const auto value = [](int column, int row) { return (399 - (row * 20 + column)) % 256; };
    // The values count down from 399 modulo 256, so index 144 holds 255 and index 145 would hold
    // 254. Making that cell 255 as well frees 254, and both cells of 255 lie in row 7, inside the
    // upper left half.
    WriteWithGdal("bytes.tif", "GTiff", 20, 20, 1, GDT_Byte, c_origin, std::nullopt,
                  [&](int, int column, int row) { return value(column, row) == 254 ? 255 : value(column, row); });
    WriteWithGdal("full.tif", "GTiff", 20, 20, 1, GDT_Byte, c_origin, std::nullopt,
                  [&](int, int column, int row) { return value(column, row); });
    // The upper left half, which holds both cells of 255, and a square around it all.
    MakeFeatures("cut.gpkg/half", "name TEXT 10",
                 {{"POLYGON ((500000 4000000, 500200 4000000, 500000 3999800, 500000 4000000))", "a"}});
    MakeFeatures("cut.gpkg/all", "name TEXT 10",
                 {{"POLYGON ((499900 4000100, 500300 4000100, 500300 3999700, 499900 3999700, 499900 4000100))", "a"}});
    const auto count = [](const PeerRaster& raster, double cell) { return std::ranges::count(raster.cells[0], cell); };

    Run("ClipRaster", {"bytes.tif", "#", "clip.tif", "cut.gpkg/half", "#", "ClippingGeometry"});
    const PeerRaster clip = ReadWithGdal("clip.tif");
    EXPECT_EQ(std::tuple(clip.type, clip.noData), std::tuple(GDT_Byte, std::optional(254.0)));
    // The last cell is farthest from the triangle's right angle, so it must carry the new NoData
    // value.
    EXPECT_EQ(clip.cells[0][19 * 20 + 19], 254) << "outside the triangle";
    EXPECT_EQ(count(clip, 255), 2) << "the cells of 255 keep their value";

    Run("ProjectRaster", {"bytes.tif", "projected.tif", "EPSG:4326"});
    const PeerRaster projected = ReadWithGdal("projected.tif");
    EXPECT_EQ(projected.noData, 254.0);
    // Projecting turns the grid and leaves empty corners, which take 254 too. The cells of 255
    // must still be there as data.
    EXPECT_GT(count(projected, 255), 0);

    // Where every value is held the type widens, unless the user fixed it: then the run says what is lost.
    Run("ClipRaster", {"full.tif", "#", "wide.tif", "cut.gpkg/all", "#", "ClippingGeometry"});
    const PeerRaster wide = ReadWithGdal("wide.tif");
    // The input holds all 256 bytes, so no byte can mark the empty cells. The output becomes
    // unsigned 16-bit with 65535, and the input's values stay as they were.
    EXPECT_EQ(std::tuple(wide.type, wide.noData), std::tuple(GDT_UInt16, std::optional(65535.0)));
    // Over 400 cells the countdown reaches 0 twice, at the indexes 143 and 399, and 255 once, at
    // 144.
    EXPECT_EQ(std::tuple(count(wide, 0), count(wide, 255)), std::tuple(2, 1));
    // The pieces of a split keep the type of their raster.
    fs::create_directory("tiles");
    const ToolResult split = Run("SplitRaster", {"full.tif", "tiles", "plot", "POLYGON_FEATURES", "TIFF", "#", "#", "#",
                                                 "#", "#", "#", "#", "cut.gpkg/half"});
    // A split keeps bytes, so its NoData of 255 coincides with the one cell of 255 in that half.
    // The log has to state this loss of one cell.
    EXPECT_THAT(split.Log(), testing::HasSubstr("1 cells with data of"));
    const PeerRaster piece = ReadWithGdal("tiles/plot0_0.TIF");
    EXPECT_EQ(std::tuple(piece.type, piece.noData), std::tuple(GDT_Byte, std::optional(255.0)));
}

// The rectangle starts 5 cells left of the input and 5 above it. Three ways lead to such an
// output: the extent environment of Resample and the two modes of Clip Raster. All must mark the
// uncovered cells with a NoData value, since a filling of 0 would look like data here.
TEST_F(RasterTools, CellsThatAnOutputHasBeyondItsInputHaveNoData) {
    // Bytes without NoData, 0 among them, on 10 m cells from (500000 4000000); rectangles reach 5 cells beyond its
    // upper left corner.
    const auto value = [](int column, int row) { return (column + row * 20) % 250; };
    WriteWithGdal("bytes.tif", "GTiff", 20, 20, 1, GDT_Byte, c_origin, std::nullopt,
                  [&](int, int column, int row) { return value(column, row); });
    const String beyond = "499950 3999850 500100 4000050";
    environment.Set("extent", beyond);
    Run("Resample", {"bytes.tif", "resampled.tif", "10"});
    environment.Set("extent", "");
    Run("ClipRaster", {"bytes.tif", beyond, "kept.tif", "#", "#", "#", "MAINTAIN_EXTENT"});
    Run("ClipRaster", {"bytes.tif", beyond, "cut.tif"});
    for (const char* path : {"kept.tif", "cut.tif", "resampled.tif"}) {
        SCOPED_TRACE(path);
        const PeerRaster out = ReadWithGdal(path);
        ASSERT_EQ(std::tuple(out.columns, out.rows, out.transform[0], out.transform[3]),
                  std::tuple(15, 20, 499950.0, 4000050.0));
        ASSERT_TRUE(out.noData);
        // Five columns over the full 20 rows, and the remaining 10 columns over the 5 upper rows:
        // 100 + 50 cells. An exact count also proves that the value chosen is not held by a cell
        // of data.
        EXPECT_EQ(std::ranges::count(out.cells[0], *out.noData), 5 * 20 + 5 * 10);
        EXPECT_EQ(out.cells[0][4], *out.noData);
        // Row 5 and column 5 of the output are the input's first cell, which holds 0 and must stay
        // data. The last cell, row 19 and column 14, is the input's column 9 of row 14, with (9 +
        // 280) % 250 = 39.
        EXPECT_EQ(out.cells[0][5 * 15 + 5], value(0, 0));
        EXPECT_EQ(out.cells[0][19 * 15 + 14], value(9, 14));
    }
    // Nothing of the input lies in a rectangle beside it.
    for (const char* extent : {"NO_MAINTAIN_EXTENT", "MAINTAIN_EXTENT"}) {
        // A rectangle without any overlap is an error in either mode, rather than an output of
        // NoData alone. The same holds below for a shape that lies elsewhere.
        const ToolResult outside =
            Try("ClipRaster", {"bytes.tif", "400000 3000000 400100 3000100", "outside.tif", "#", "#", "#", extent});
        EXPECT_THAT(outside.ErrorText(), testing::HasSubstr("lies wholly outside bytes.tif"));
        EXPECT_FALSE(fs::exists("outside.tif"));
    }
    MakeFeatures("far.gpkg/area", "name TEXT 10",
                 {{"POLYGON ((400000 3000000, 400100 3000000, 400100 2999900, 400000 3000000))", "far"}});
    EXPECT_EQ(Try("ClipRaster", {"bytes.tif", "#", "outside.tif", "far.gpkg/area", "#", "ClippingGeometry"}).ErrorId(),
              1566);
    EXPECT_FALSE(fs::exists("outside.tif"));
}

// Gathers the cases in which a template or the raster lacks a coordinate system, or the template
// lacks shapes. In the first two the run goes on and states its assumption; in the last it stops
// and names the template rather than some other parameter.
TEST_F(RasterTools, TemplatesWithoutASystemOrShapesAreNamedAsSuch) {
    // A drawing has no coordinate system of its own: its shapes are taken as in the raster's, which the run says.
    MakeFeatures("plain.gpkg/area", "name TEXT 10",
                 {{"POLYGON ((500100 3999900, 500300 3999900, 500300 3999700, 500100 3999700, 500100 3999900))", "a"}},
                 "Unknown");
    MakeFeatures("plain.gpkg/path", "name TEXT 10", {{"LINESTRING (500100 3999900, 500300 3999700)", "a"}}, "Unknown");
    Run("ExporttoCAD", {"plain.gpkg/area", "DXF_R2007", "area.dxf"});
    Run("ExporttoCAD", {"plain.gpkg/path", "DXF_R2007", "path.dxf"});
    // The case depends on the drawing having no projection file beside it; with one, the template
    // would have a system and the message would not be due.
    ASSERT_FALSE(fs::exists("area.prj"));
    const ToolResult clip =
        Run("ClipRaster", {"heights.tif", "#", "clip.tif", "area.dxf/Polygon", "#", "ClippingGeometry"});
    EXPECT_THAT(clip.Log(), testing::HasSubstr("area.dxf/Polygon has no coordinate system, so its coordinates are "
                                               "taken to be in that of the raster"));
    const PeerRaster cut = ReadWithGdal("clip.tif");
    // The square of 200 units spans 20 cells each way, starting at its own corner. The coordinates
    // were therefore used as they stand, without a projection.
    EXPECT_EQ(std::tuple(cut.columns, cut.rows, cut.transform[0], cut.transform[3]),
              std::tuple(20, 20, 500100.0, 3999900.0));
    // Also where the rectangle is typed, and only the shapes come from the template.
    EXPECT_THAT(Run("ClipRaster", {"heights.tif", "500000 3999500 500500 4000000", "typed.tif", "area.dxf/Polygon", "#",
                                   "ClippingGeometry"})
                    .Log(),
                testing::HasSubstr("area.dxf/Polygon has no coordinate system"));
    const ToolResult statistics = Run("CalculateStatistics", {"heights.tif", "#", "#", "#", "#", "area.dxf/Polygon"});
    EXPECT_THAT(statistics.Log(), testing::HasSubstr("area.dxf/Polygon has no coordinate system"));
    // So is a template that has one over a raster that has none.
    WriteWithGdal(
        "nowhere.tif", "GTiff", 50, 50, 1, GDT_Byte, c_origin, std::nullopt, [](int, int, int) { return 1; }, 0);
    MakeFeatures("placed.gpkg/area", "name TEXT 10",
                 {{"POLYGON ((500100 3999900, 500300 3999900, 500300 3999700, 500100 3999700, 500100 3999900))", "a"}});
    // The raster is written with the code 0 and thus without a system, while the template has one.
    // The message is turned round accordingly and says that the template's coordinates are taken
    // as they are.
    EXPECT_THAT(Run("ClipRaster", {"nowhere.tif", "#", "placed.tif", "placed.gpkg/area"}).Log(),
                testing::HasSubstr("The raster has no coordinate system, so the coordinates of placed.gpkg/area"));

    // A template whose class holds no shape gives no rectangle, which is said of the template.
    for (const char* shapes : {"ClippingGeometry", "NONE"}) {
        // The drawing holds a line only, so its class of polygons exists but is empty. Whether the
        // shapes or only their extent were asked for, there is no rectangle to derive.
        const ToolResult none = Try("ClipRaster", {"heights.tif", "#", "none.tif", "path.dxf/Polygon", "#", shapes});
        EXPECT_THAT(none.ErrorText(),
                    testing::HasSubstr("The template path.dxf/Polygon gives no rectangle to clip to"));
        EXPECT_NE(none.ErrorId(), 735);
        EXPECT_FALSE(fs::exists("none.tif"));
    }
}

// Projects a rectangle to degrees by GDAL's own library and gives it to the tool as a template.
// The tool has to bring it back into the raster's system, where it should cover about the original
// 20 by 10 cells.
TEST_F(RasterTools, ClipRasterTakesTemplatesAndItsOwnExtentWhereTheOutputLies) {
    // A template of features in geographic coordinates over the rectangle 500100 3999800 500300 3999900.
    OGRSpatialReference utm, geographic;
    utm.importFromEPSG(32633);
    geographic.importFromEPSG(4326);
    // Without this, EPSG:4326 would take latitude first. The coordinates are written into the
    // polygon's text as x and y, so longitude has to come first.
    utm.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    geographic.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    const std::unique_ptr<OGRCoordinateTransformation> toDegrees(OGRCreateCoordinateTransformation(&utm, &geographic));
    String ring;
    // The pair is taken by value, because Transform overwrites x and y in place with the degrees.
    // The first corner is repeated at the end, as a polygon's ring must close.
    for (auto [x, y] : std::initializer_list<std::pair<double, double>>{
             {500100, 3999900}, {500300, 3999900}, {500300, 3999800}, {500100, 3999800}, {500100, 3999900}}) {
        ASSERT_TRUE(toDegrees->Transform(1, &x, &y));
        ring += Format("{}{:.10f} {:.10f}", ring.empty() ? "" : ", ", x, y);
    }
    MakeFeatures("degrees.gpkg/area", "name TEXT 10", {{Format("POLYGON (({}))", ring), "a"}}, "EPSG:4326");
    Run("ClipRaster", {"heights.tif", "#", "from_degrees.tif", "degrees.gpkg/area"});
    const PeerRaster clip = ReadWithGdal("from_degrees.tif");
    // The projected rectangle bulges a little, and cells are taken whole.
    EXPECT_NEAR(clip.transform[0], 500100, 10);
    EXPECT_NEAR(clip.transform[3], 3999900, 10);
    EXPECT_NEAR(clip.columns, 20, 2);
    EXPECT_NEAR(clip.rows, 10, 2);

    // Without a template the rectangle is the input's extent in the output coordinate system: all of it is kept.
    environment.Set("outputCoordinateSystem", "EPSG:4326");
    const ToolResult whole = Run("ClipRaster", {"heights.tif", "#", "whole.tif"});
    const PeerRaster projected = ReadWithGdal("whole.tif");
    EXPECT_THAT(projected.wkt, testing::HasSubstr("4326"));
    // These are lower bounds only: projecting 1200 by 1100 cells changes their number somewhat,
    // and the test merely rules out that a part of the raster was cut off.
    EXPECT_GT(projected.columns, 1000);
    EXPECT_GT(projected.rows, 900);
    EXPECT_THAT(whole.Output("rectangle"), testing::Not(testing::StartsWith("500000")));
}

// Puts two bad names through five tools, so that the rules belong to the store and not to one
// tool. Each combination has to be refused before a file appears.
TEST_F(RasterTools, NewRastersKeepToTheNameRulesOfTheirStore) {
    Run("CreateFileGDB", {".", "rasters.gdb"});
    const std::map<String, StringArray> tools = {{"Resample", {"heights.tif", "{}", "20"}},
                                                 {"ClipRaster", {"heights.tif", "500000 3999000 500100 4000000", "{}"}},
                                                 {"CopyRaster", {"heights.tif", "{}"}},
                                                 {"Flip", {"heights.tif", "{}"}},
                                                 {"ProjectRaster", {"heights.tif", "{}", "EPSG:32632"}}};
    // A GRID of one band takes 13 bytes at most; a raster in a .gdb no dot.
    for (const auto& [output, stored, id] : std::initializer_list<std::tuple<const char*, const char*, int>>{
             {"abcdefghijklmn", "abcdefghijklmn", 472},
             {"rasters.gdb/two.parts", "rasters.gdb/kessaline.raster.two.parts.tif", 445}}) {
        for (const auto& [tool, values] : tools) {
            SCOPED_TRACE(tool + " " + output);
            // The call is copied and its placeholder replaced, so the table of tools stays intact
            // for the second name. The placeholder stands at a different position from tool to
            // tool.
            StringArray given = values;
            std::ranges::replace(given, String("{}"), String(output));
            EXPECT_EQ(Try(tool, given).ErrorId(), id);
            EXPECT_FALSE(fs::exists(stored));
        }
    }
    Run("CopyRaster", {"heights.tif", "abcdefghijklm"});
    // Thirteen letters are still taken, one less than the name refused above. AIG is GDAL's name
    // for the binary GRID format.
    EXPECT_EQ(ReadWithGdal("abcdefghijklm").driver, "AIG");
    EXPECT_EQ(Try("CreateRandomRaster", {".", "abcdefghijklmn"}).ErrorId(), 472);
    EXPECT_EQ(Try("CreateRandomRaster", {"rasters.gdb", "two.parts"}).ErrorId(), 445);
    // A GRID of several bands takes 9 characters at most.
    EXPECT_EQ(Try("CompositeBands", {"heights.tif;heights.tif", "abcdefghij"}).ErrorId(), 392);
    EXPECT_FALSE(fs::exists("abcdefghij"));
}

// Sets the statistics and pyramid environments once and runs four tools under them. The outputs
// must carry both, with the skip factors that the setting names.
TEST_F(RasterTools, RasterOutputsTakeTheRasterEnvironments) {
    // Statistics counted as the setting says, and the pyramids that it asks for, there when the output appears.
    environment.Set("statistics", "STATISTICS 4 4");
    environment.Set("pyramid", "PYRAMIDS 1");
    for (const auto& [tool, output] : std::initializer_list<std::pair<const char*, const char*>>{
             {"Resample", "resampled.tif"}, {"CopyRaster", "copied.tif"}, {"Flip", "flipped.tif"}}) {
        SCOPED_TRACE(tool);
        Run(tool, {"heights.tif", output});
        const PeerRaster shaped = ReadWithGdal(output);
        EXPECT_EQ(shaped.bandMetadata.at("STATISTICS_SKIPFACTORX"), "4");
        // One level comes from the setting; the tool would build three of a raster of this size if
        // left to itself.
        EXPECT_EQ(shaped.overviews, 1);
    }
    Run("MosaicToNewRaster", {"heights.tif", ".", "mosaicked.tif", "#", "16_BIT_UNSIGNED", "#", "1"});
    const PeerRaster mosaicked = ReadWithGdal("mosaicked.tif");
    EXPECT_EQ(std::tuple(mosaicked.bandMetadata.at("STATISTICS_SKIPFACTORX"), mosaicked.overviews), std::tuple("4", 1));
    // None under "NONE", but cells copied one by one always get theirs.
    environment.Set("statistics", "NONE");
    environment.Set("pyramid", "");
    const ToolResult bare = Run("CopyRaster", {"heights.tif", "bare.tif"});
    // With NONE, a copy that leaves the cells unchanged neither computes nor mentions statistics.
    EXPECT_THAT(bare.Log(), testing::Not(testing::HasSubstr("Calculating Statistics...")));
    EXPECT_FALSE(ReadWithGdal("bare.tif").statistics);
    Run("CopyRaster", {"heights.tif", "background.tif", "--background_value=0"});
    // Replacing a background value takes a pass over the cells, and the output gets its statistics
    // from it even though the setting says NONE.
    EXPECT_TRUE(ReadWithGdal("background.tif").statistics);
}

// A failure on a worker thread of GDAL does not come back as the result of the write call that
// caused it. The test provokes one that arises only while a tile is compressed and requires that
// the run fails, cites it and leaves no file.
TEST_F(RasterTools, AFailureOnTheThreadsThatCompressBlocksFailsTheRun) {
    // JPEG takes tiles of at most 65535 cells a side; the format library finds that out on the threads on which it
    // compresses them, and left the tile out of the file.
    WriteWithGdal("wide.tif", "GTiff", 65536, 16, 1, GDT_Byte, c_origin, std::nullopt,
                  [](int, int column, int row) { return (column + row) % 200; });
    environment.Set("compression", "JPEG 75");
    environment.Set("tileSize", "65536 16");
    // One tile as wide as the raster has 65536 cells, one more than JPEG takes. Both tools write
    // through the same settings, so both have to notice the failure.
    for (const char* tool : {"CopyRaster", "Resample"}) {
        SCOPED_TRACE(tool);
        const ToolResult failed = Try(tool, {"wide.tif", "jpeg.tif"});
        EXPECT_THAT(failed.ErrorText(),
                    testing::HasSubstr("Cannot write jpeg.tif: JPEGPreEncode:Strip/tile too large"));
        EXPECT_FALSE(fs::exists("jpeg.tif"));
    }
    // The tile size is the environment's.
    environment.Set("compression", "LZ77");
    environment.Set("tileSize", "512 32");
    Run("CopyRaster", {"wide.tif", "tiled.tif"});
    const GDALDatasetUniquePtr tiled(GDALDataset::Open("tiled.tif", GDAL_OF_RASTER));
    int columns = 0, rows = 0;
    tiled->GetRasterBand(1)->GetBlockSize(&columns, &rows);
    // The same raster with another compression and small tiles is written without complaint, which
    // shows that the width of the raster itself was not the obstacle.
    EXPECT_EQ(std::pair(columns, rows), std::pair(512, 32));
}

/// JPEG.tif and DEFLATE.tif, tiled 1024 by 1024 bytes, the second half of one tile of each spoilt: JPEG decodes it
/// with a warning, DEFLATE fails.
void WriteSpoiltTiles() {
    // Prepares damage of known place and kind. The two compressions differ in how they take it:
    // one still yields cells, the other yields an error.
    for (const char* compression : {"JPEG", "DEFLATE"}) {
        const String name = Format("{}.tif", compression);
        WriteWithGdal(name, "GTiff", 1024, 1024, 1, GDT_Byte, c_origin, std::nullopt,
                      [](int, int column, int row) { return (column + row) % 251; }, 32633,
                      {"TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", Format("COMPRESS={}", compression)});
        uint64_t offset = 0, size = 0;
        {
            const GDALDatasetUniquePtr read(GDALDataset::Open(name.c_str(), GDAL_OF_RASTER));
            // GDAL gives the place of a tile in the file through the TIFF metadata domain, by
            // column and row from 0. Tile 1, 1 covers the columns and rows 256 to 511, well inside
            // the raster. The block closes the dataset before the file is changed underneath it.
            offset = std::stoull(read->GetRasterBand(1)->GetMetadataItem("BLOCK_OFFSET_1_1", "TIFF"));
            size = std::stoull(read->GetRasterBand(1)->GetMetadataItem("BLOCK_SIZE_1_1", "TIFF"));
        }
        // Opening for both input and output keeps the content; opening for output alone would
        // empty the file first.
        std::fstream file(name, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(offset + size / 2));
        // Overwrites from the middle of the tile and spares its last two bytes. For a tile of 1000
        // bytes that is 498 bytes from position 500 on. The length stays the same, so the offsets
        // of the other tiles remain right.
        file << String(size - size / 2 - 2, compression == String("JPEG") ? '\0' : '\xAB');
    }
}

// Counts how often a text occurs, moving on by one character after each hit. The tests need the
// number, since a warning repeated for each thread or block would be as wrong as a missing one.
size_t TimesSaid(StringView log, StringView text) {
    size_t times = 0;
    for (size_t at = log.find(text); at != StringView::npos; at = log.find(text, at + 1))
        ++times;
    return times;
}

/// Another run, of no raster, lives in the process while it lives.
class AnotherRunMeanwhile {
public:
    // Starts a thread that holds a notices scope and returns only once that scope exists. Without
    // the wait, the caller's tool could start before the other run is there, and the test would
    // check nothing.
    AnotherRunMeanwhile()
        : m_thread([this] {
              const ReadNotices::Scope notices;
              m_begun.set_value();
              // The thread rests here until the destructor sets the second promise, so the scope
              // lives exactly as long as the object and is closed on the thread that opened it.
              m_ended.get_future().wait();
          }) {
        m_begun.get_future().wait();
    }
    ~AnotherRunMeanwhile() {
        // The order matters: the thread has to be released before it is joined, or the join would
        // wait forever.
        m_ended.set_value();
        m_thread.join();
    }

private:
    // The promises are declared before the thread, and members are initialised in that order. The
    // thread uses both at once, so they must exist when it starts.
    std::promise<void> m_begun, m_ended;
    std::thread m_thread;
};

// Messages of GDAL normally reach the caller's error handler, but those raised on GDAL's own
// worker threads do not belong to any run by themselves. The test requires that they are
// attributed to the run whose call set the threads to work, alone and with a second run in the
// process.
TEST_F(RasterTools, WhatTheFormatLibrarySaysOnItsOwnThreadsReachesTheRun) {
    // With GDAL_NUM_THREADS the format library decodes and resamples tiles on threads of its own, for the run whose
    // call set them to work, whether or not another run lives meanwhile: the pyramids of BILINEAR are its own.
    CPLSetConfigOption("GDAL_NUM_THREADS", "4");
    // A shared_ptr calls its deleter even when it holds a null pointer, so this resets the option
    // at the end of the test, also after an early return.
    const std::shared_ptr<void> reset(nullptr, [](void*) { CPLSetConfigOption("GDAL_NUM_THREADS", nullptr); });
    const String warned = "A block of cells that the format library decoded on a thread of its own is damaged: it "
                          "gave what it could read of it, which need not be what was stored.";
    for (const bool alone : {true, false}) {
        SCOPED_TRACE(alone ? "alone" : "with another run");
        // The files are written anew for each pass, as pyramids and statistics of the first would
        // otherwise spare the second from decoding the damaged tile.
        WriteSpoiltTiles();
        std::optional<AnotherRunMeanwhile> another;
        if (!alone)
            another.emplace();
        for (const StringArray& call : {StringArray{"BuildPyramids", "JPEG.tif", "#", "#", "BILINEAR"},
                                        {"Resample", "JPEG.tif", "coarse.tif", "2"}}) {
            SCOPED_TRACE(call[0]);
            // Removing the outputs makes each call decode the tile itself. Pyramids left by the
            // first tool could also serve the second one, whose cells are coarser.
            fs::remove("coarse.tif");
            fs::remove("JPEG.tif.ovr");
            const String log = Run(call[0], StringArray(call.begin() + 1, call.end())).Log();
            // One sentence for the damaged tile, however many threads met it or however often the
            // tile was decoded. The library's own wording may not slip through beside it.
            EXPECT_EQ(TimesSaid(log, warned), 1u) << log;
            EXPECT_THAT(log, testing::Not(testing::HasSubstr("JPEGLib")));
        }
    }
    // A failure there is the run's, in our words.
    const String failure = Try("BuildPyramids", {"DEFLATE.tif"}).ErrorText();
    EXPECT_THAT(failure, testing::HasSubstr("DEFLATE.tif: its cells are damaged, so that the format library cannot "
                                            "decode them."));
    EXPECT_THAT(failure, testing::Not(testing::HasSubstr("ZIPDecode")));
    const GDALDatasetUniquePtr failed(GDALDataset::Open("DEFLATE.tif", GDAL_OF_RASTER));
    // The run failed while its levels were being built, so the file may not keep a part of them.
    EXPECT_EQ(failed->GetRasterBand(1)->GetOverviewCount(), 0);
}

// The counterpart for threads of the host's own pools, where the raster being read is known. The
// message therefore names the file, which it could not do in the test above.
TEST_F(RasterTools, WhatTheFormatLibrarySaysOnOurThreadsReachesTheRunThatReads) {
    WriteSpoiltTiles();
    // Another run lives in the process meanwhile, so that the threads of our pools must know whose work they do.
    const AnotherRunMeanwhile another;
    const String warned = "A block of cells of JPEG.tif is damaged: the format library gave what it could read of it, "
                          "which need not be what was stored.";
    // Three ways of reading cells: a copy, a count and a clip. The clip's rectangle covers the
    // columns and rows 200 to 599 and with them the spoilt tile, so the damage lies on its path
    // too.
    const std::vector<StringArray> calls = {{"CopyRaster", "{}.tif", "{}_copy.tif"},
                                            {"CalculateStatistics", "{}.tif"},
                                            {"ClipRaster", "{}.tif", "502000 3994000 506000 3998000", "{}_clip.tif"}};
    // Puts the raster's name into the arguments and leaves out the first item, which is the tool's
    // name. The same list thus serves both the JPEG and the DEFLATE file.
    const auto of = [](const StringArray& call, StringView raster) {
        StringArray values;
        for (auto value = call.begin() + 1; value != call.end(); ++value)
            values.push_back(ReplaceAll(*value, "{}", raster));
        return values;
    };
    for (const StringArray& call : calls) {
        SCOPED_TRACE(call[0]);
        const String log = Run(call[0], of(call, "JPEG")).Log();
        EXPECT_EQ(TimesSaid(log, warned), 1u) << log;
        EXPECT_THAT(log, testing::Not(testing::HasSubstr("JPEGLib")));
        // A block that cannot be decoded fails the run, which names the raster.
        EXPECT_THAT(Try(call[0], of(call, "DEFLATE")).ErrorText(),
                    testing::HasSubstr("DEFLATE.tif: its cells are damaged, so that the format library cannot decode "
                                       "them."));
    }
}

// The first half shows the environment's method being used, by name and by effect: two outputs of
// the same size must differ in their cells. The second half takes the cell size from the output's
// coordinate system, since none is given.
TEST_F(RasterTools, ResampleFollowsTheEnvironment) {
    // A resampling left empty is the environment's.
    environment.Set("resamplingMethod", "BILINEAR");
    EXPECT_EQ(Run("Resample", {"heights.tif", "smooth.tif", "20"}).Output("resampling_type"), "BILINEAR");
    Run("Resample", {"heights.tif", "near.tif", "20", "NEAREST"});
    EXPECT_NE(ReadWithGdal("smooth.tif").cells, ReadWithGdal("near.tif").cells);
    environment.Set("resamplingMethod", "");

    // The output coordinate system takes the raster into it, its cells measured there.
    environment.Set("outputCoordinateSystem", "EPSG:4326");
    const ToolResult geographic = Run("Resample", {"heights.tif", "degrees.tif"});
    const double shown = ParseDouble(geographic.Output("cell_size")).value_or(0);
    // Ten metres are about 0.00009 degrees of latitude, so the bounds leave a factor of about two
    // on either side. A size still in metres would miss them by far.
    EXPECT_GT(shown, 5e-5);
    EXPECT_LT(shown, 2e-4);
    const PeerRaster degrees = ReadWithGdal("degrees.tif");
    EXPECT_THAT(degrees.wkt, testing::HasSubstr("4326"));
    EXPECT_DOUBLE_EQ(degrees.transform[1], shown);
    EXPECT_NEAR(degrees.columns, 1200, 200);
}

TEST_F(RasterTools, ResampleRefusesCellsItCannotMake) {
    Run("Resample", {"heights.tif", "coarse.tif", "25", "BILINEAR"});
    const PeerRaster coarse = ReadWithGdal("coarse.tif");
    // The input is 12000 by 11000 units, which makes 480 by 440 cells of 25.
    EXPECT_EQ(std::tuple(coarse.columns, coarse.rows, coarse.transform[1]), std::tuple(480, 440, 25.0));
    EXPECT_TRUE(coarse.statistics);
    // A width and a height, with as many blanks between them as the parameter takes.
    Run("Resample", {"heights.tif", "oblong.tif", "20  30"});
    const PeerRaster oblong = ReadWithGdal("oblong.tif");
    // The height is stored with a negative sign, as rows run south.
    EXPECT_EQ(std::tuple(oblong.transform[1], oblong.transform[5]), std::tuple(20.0, -30.0));
    EXPECT_EQ(Try("Resample", {"heights.tif", "bad.tif", "0"}).ErrorId(), 996);
    // A cell of 30000 is larger than the raster in both directions, so no whole cell would come of
    // it. It has an error number apart from that of the size 0, which is no size at all.
    EXPECT_EQ(Try("Resample", {"heights.tif", "bad.tif", "30000"}).ErrorId(), 995);
    WriteWithGdal("real.tif", "GTiff", 4, 4, 1, GDT_Float32, c_origin, std::nullopt, [](int, int, int) { return 1.5; });
    // A majority counts equal values, which makes sense for whole numbers; the raster of reals is
    // refused.
    EXPECT_EQ(Try("Resample", {"real.tif", "bad.tif", "20", "MAJORITY"}).ErrorId(), 1847);
    EXPECT_FALSE(fs::exists("bad.tif"));
}

// Two routes lead to a bilinear cell, a quick one where all cells have data and a careful one that
// tests each. The twin rasters hold the same values, and the NoData of the second lies above the
// 59999 that the formula reaches at most, so it switches the route without touching a cell.
TEST_F(RasterTools, ResampleWeighsCellsAlikeWithAndWithoutNoData) {
    // Bilinear cells of whole numbers that all have data are weighed at once; a NoData that no cell holds sends
    // each through the tests of every source cell. Both give the same cells, also at the edges and at a cell size
    // that does not divide the source's, and the weights of the four nearest cells where they are all inside.
    const auto value = [](int, int column, int row) { return (column * 37 + row * 101 + column * row) % 60000; };
    WriteWithGdal("plain.tif", "GTiff", 700, 500, 1, GDT_UInt16, c_origin, std::nullopt, value);
    WriteWithGdal("guarded.tif", "GTiff", 700, 500, 1, GDT_UInt16, c_origin, 65535.0, value);
    // The sizes enlarge, enlarge by an uneven ratio, and shrink the cells. With 13.7 the target
    // centres fall at ever different places between the source's, which exercises many weights.
    for (const String size : {"25", "13.7", "4"}) {
        Run("Resample", {"plain.tif", "plain" + size + ".tif", size, "BILINEAR"});
        Run("Resample", {"guarded.tif", "guarded" + size + ".tif", size, "BILINEAR"});
        EXPECT_EQ(ReadWithGdal("plain" + size + ".tif").cells, ReadWithGdal("guarded" + size + ".tif").cells) << size;
    }
    // At 25 m, the centre of the cell (1, 1) lies 3.25 source cells from the centre of the first, along both axes:
    // three quarters of the weight go to column and row 3, a quarter to column and row 4.
    const PeerRaster at25 = ReadWithGdal("plain25.tif");
    // The four source cells hold 423, 463, 527 and 568. Weighted with 0.75 * 0.75, twice 0.75 *
    // 0.25, and 0.25 * 0.25, they give 459.0625, so the output must hold 459.
    const double expected =
        0.5625 * value(0, 3, 3) + 0.1875 * value(0, 4, 3) + 0.1875 * value(0, 3, 4) + 0.0625 * value(0, 4, 4);
    // Column and row are both 1, hence the index columns + 1. The cell is a whole number, so the
    // expectation is rounded as well.
    EXPECT_EQ(at25.cells[0][static_cast<size_t>(at25.columns + 1)], std::nearbyint(expected));
}

// Compares where the output has data, not which values it has, with GDAL's warper as the
// reference. The input combines a round hole, thin diagonals and a jagged left edge, so that cells
// of 13 units meet NoData in many positions.
TEST_F(RasterTools, ResampledCellsWhoseCentresFallOnNoDataHaveNone) {
    // Heights with a hole of NoData, and ragged edges of it, resampled to cells that do not divide the source's.
    WriteWithGdal("holed.tif", "GTiff", 80, 60, 1, GDT_Int16, c_origin, -32768.0, [](int, int column, int row) {
        const bool hole = std::hypot(column - 40, row - 30) < 12 || (column + row) % 17 == 0 || column < row / 5;
        return hole ? -32768 : column * 11 + row * 7;
    });
    for (const char* method : {"BILINEAR", "CUBIC"}) {
        SCOPED_TRACE(method);
        const String output = Format("{}.tif", method), peer = Format("gdal_{}.tif", method);
        Run("Resample", {"holed.tif", output, "13", method});
        const PeerRaster ours = ReadWithGdal(output);
        // The extent is taken from our own output, so that both rasters have the same grid and can
        // be compared index by index. The lower edge and the right edge are worked out from the
        // number of cells.
        WarpWithGdal("holed.tif", peer,
                     {"-r", ToLower(method), "-tr", "13", "13", "-te", Format("{}", ours.transform[0]),
                      Format("{}", ours.transform[3] - ours.rows * 13),
                      Format("{}", ours.transform[0] + ours.columns * 13), Format("{}", ours.transform[3])});
        const PeerRaster theirs = ReadWithGdal(peer);
        ASSERT_EQ(ours.cells[0].size(), theirs.cells[0].size());
        int differ = 0;
        // Each term is 1 where one raster has data and the other has none. Differences between two
        // data values do not count here.
        for (size_t i = 0; i < ours.cells[0].size(); ++i)
            differ += (ours.cells[0][i] == -32768) != (theirs.cells[0][i] == -32768);
        EXPECT_EQ(differ, 0);
    }
}

// A raster's statistics and pyramids lie in files of their own beside it. Copy, Rename and Delete
// have to treat them as parts of the raster, or a later raster of the same name would inherit the
// pyramids of another.
TEST_F(RasterTools, CopyRenameAndDeleteMoveTheSidecars) {
    Run("CalculateStatistics", {"heights.tif"});
    Run("BuildPyramids", {"heights.tif"});
    Run("Copy", {"heights.tif", "copy.tif"});
    EXPECT_TRUE(fs::exists("copy.tif.ovr"));
    Run("Rename", {"copy.tif", "moved.tif"});
    EXPECT_FALSE(fs::exists("copy.tif.ovr"));
    // The pyramids are found under the new name, so they were moved along rather than left or
    // lost.
    EXPECT_EQ(ReadWithGdal("moved.tif").overviews, 3);
    Run("Delete", {"moved.tif"});
    EXPECT_FALSE(fs::exists("moved.tif.ovr"));
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

// The output stacks three bands of bytes and one of 16 bits in the order of the list, and takes
// the wider type for all of them. Values of 1 to 3 mark the first three bands by their number.
TEST_F(RasterTools, CompositeBandsStacksInTheOrderGiven) {
    WriteWithGdal("rgb.tif", "GTiff", 1200, 1100, 3, GDT_Byte, c_origin, std::nullopt,
                  [](int band, int, int) { return band + 1; });
    Run("CompositeBands", {"rgb.tif;heights.tif", "stack.tif"});
    const PeerRaster stack = ReadWithGdal("stack.tif");
    ASSERT_EQ(stack.bands, 4);
    EXPECT_EQ(stack.type, GDT_UInt16);
    // Index 5 is column 5 of row 0, where the heights hold 15.
    EXPECT_EQ(std::tuple(stack.cells[0][5], stack.cells[2][5], stack.cells[3][5]), std::tuple(1.0, 3.0, 15.0));
    // The output coordinate system takes the stack into it.
    environment.Set("outputCoordinateSystem", "EPSG:4326");
    Run("CompositeBands", {"rgb.tif;heights.tif", "degrees.tif"});
    EXPECT_EQ(SpatialReference::Parse(ReadWithGdal("degrees.tif").wkt).EpsgCode(), 4326);
    // A raster wholly outside the first gives bands of NoData alone, and says so; one that overlaps says nothing.
    WriteWithGdal("far.tif", "GTiff", 10, 10, 2, GDT_Byte, {900000, 10, 0, 4000000, 0, -10}, 0.0,
                  [](int, int, int) { return 1; });
    // The second raster lies 400 km east of the first. Its two bands become bands 2 and 3 of the
    // stack, and the message has to name exactly these.
    const ToolResult apart = Run("CompositeBands", {"heights.tif;far.tif", "apart.tif"});
    EXPECT_THAT(apart.Log(), testing::HasSubstr("far.tif lies wholly outside the output, whose extent is "));
    EXPECT_THAT(apart.Log(), testing::HasSubstr(": its bands 2 to 3 hold NoData alone. Choose rasters that overlap."));
    EXPECT_THAT(Run("CompositeBands", {"rgb.tif;heights.tif", "near.tif"}).Log(),
                testing::Not(testing::HasSubstr("outside")));
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

// One operation is offered as a tool and as a raster function, and the two must agree in type,
// NoData and cells. The second raster of each pair is smaller than the first, so that the question
// of the uncovered cells arises.
TEST_F(RasterTools, TheCompositeBandsFunctionGivesNoDataBeyondARasterAsTheToolDoes) {
    const auto byColumn = [](int, int column, int) { return column; };
    WriteWithGdal("wide.tif", "GTiff", 20, 10, 1, GDT_Byte, c_origin, std::nullopt, byColumn);
    WriteWithGdal("half.tif", "GTiff", 10, 10, 1, GDT_Byte, c_origin, std::nullopt,
                  [](int, int column, int row) { return column + row; });
    WriteWithGdal("reals.tif", "GTiff", 10, 10, 1, GDT_Float32, c_origin, std::nullopt,
                  [](int, int column, int) { return column / 2.0; });
    // Every value of a byte, within the grid of the first.
    WriteWithGdal("big.tif", "GTiff", 32, 16, 1, GDT_Byte, c_origin, std::nullopt, byColumn);
    WriteWithGdal("every.tif", "GTiff", 16, 16, 1, GDT_Byte, c_origin, std::nullopt,
                  [](int, int column, int row) { return row * 16 + column; });
    // The pairs cover bytes with bytes, bytes with reals, and a second raster that holds all 256
    // byte values. In the last, no byte is left to mark the cells beyond it.
    for (const StringArray& rasters : {StringArray{"wide.tif", "half.tif"}, StringArray{"wide.tif", "reals.tif"},
                                       StringArray{"big.tif", "every.tif"}}) {
        const String both = Format("{};{}", rasters[0], rasters[1]);
        SCOPED_TRACE(both);
        Run("CompositeBands", {both, "tool.tif"});
        // Braces are doubled because Format takes single ones for its placeholders; what the tool
        // gets is ordinary JSON.
        Run("GenerateRaster", {Format(R"({{"function": "CompositeBands", "arguments": {{"Rasters": ["{}", "{}"]}}}})",
                                      rasters[0], rasters[1]),
                               "function.tif"});
        const PeerRaster tool = ReadWithGdal("tool.tif"), function = ReadWithGdal("function.tif");
        ASSERT_TRUE(function.noData);
        EXPECT_EQ(std::tuple(function.type, *function.noData, function.cells),
                  std::tuple(tool.type, *tool.noData, tool.cells));
        // The cells beyond the second raster have no data.
        EXPECT_EQ(function.cells[1].back(), *function.noData);
        fs::remove("tool.tif");
        fs::remove("function.tif");
    }
    // As the tool, the function says where a raster lies wholly outside the first, or has no coordinate system.
    WriteWithGdal("far.tif", "GTiff", 10, 10, 1, GDT_Byte, {900000, 10, 0, 4000000, 0, -10}, 0.0,
                  [](int, int, int) { return 1; });
    WriteWithGdal(
        "bare.tif", "GTiff", 10, 10, 1, GDT_Byte, c_origin, 0.0, [](int, int, int) { return 1; }, 0);
    for (const char* function : {"CompositeBands", "Arithmetic"}) {
        // The two functions name their inputs differently: one takes a list, the other two
        // separate arguments. The inner text is built first and then set into the outer braces.
        const String arguments =
            Format(EqualsNoCase(function, "Arithmetic") ? R"("Raster": "wide.tif", "Raster2": "{}", "Operation": "+")"
                                                        : R"("Rasters": ["wide.tif", "{}"])",
                   "far.tif");
        EXPECT_THAT(
            Run("GenerateRaster", {Format(R"({{"function": "{}", "arguments": {{{}}}}})", function, arguments),
                                   Format("{}_far.tif", function)})
                .Log(),
            testing::HasSubstr(Format("far.tif lies wholly outside the grid of the raster function {}, whose extent is "
                                      "500000 3999900 500200 4000000: it has no data on it.",
                                      function)));
    }
    // The code 0 leaves bare.tif without a coordinate system. The function goes on and names the
    // system that it assumed, that of the first raster in the list.
    EXPECT_THAT(
        Run("GenerateRaster",
            {R"({"function": "CompositeBands", "arguments": {"Rasters": ["wide.tif", "bare.tif"]}})", "bare_c.tif"})
            .Log(),
        testing::HasSubstr("bare.tif has no coordinate system, so the raster function CompositeBands takes its "
                           "coordinates to be in that of its first raster, WGS 84 / UTM zone 33N."));
}

/// The functions that pass cells on as they are keep their classes, as Copy Raster does.
TEST_F(RasterTools, FunctionsThatPassCellsOnKeepTheirColormapAndClasses) {
    // The position in the list is the class: 0 black, 1 red and 2 blue. The same positions carry
    // the class names written below.
    const std::vector<std::array<short, 3>> colours = {{0, 0, 0}, {255, 0, 0}, {0, 0, 255}};
    WriteWithGdal("land.tif", "GTiff", 30, 20, 1, GDT_Byte, c_origin, std::nullopt,
                  [](int, int column, int) { return column % 3; });
    ColourWithGdal("land.tif", colours);
    NameClassesWithGdal("land.tif", "Class", GFU_Name, {"none", "heath", "water"});
    // Four functions that choose bands or cells but do not compute new values. The inner texts
    // lack their outer braces, which Format adds as doubled ones in the call.
    for (const char* arguments :
         {R"("function": "Identity", "arguments": {"Raster": "land.tif"})",
          R"("function": "ExtractBands", "arguments": {"Raster": "land.tif", "BandIDs": [1]})",
          R"("function": "Clip", "arguments": {"Raster": "land.tif",
                                      "Extent": "500000 3999900 500100 4000000"})",
          R"("function": "CompositeBands", "arguments": {"Rasters": ["land.tif", "land.tif"]})"}) {
        SCOPED_TRACE(arguments);
        Run("GenerateRaster", {Format("{{{}}}", arguments), "classes.tif"});
        const PeerRaster classes = ReadWithGdal("classes.tif");
        ASSERT_TRUE(classes.colormap);
        // An entry starts with its value, so the class 2 has to come out as 2 followed by blue.
        EXPECT_EQ((*classes.colormap)[2], (std::array<int, 4>{2, 0, 0, 255}));
        EXPECT_EQ(classes.ratRows, 3);
        fs::remove("classes.tif");
    }
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

// Colours can be stored in more than one place: the colormap, colour columns of the attribute
// table, and the header of an ENVI file. Deleting the colormap must clear them all, or the next
// reader would bring the colours back, but the class names have to stay.
TEST_F(RasterTools, ADeletedColormapLeavesNoColoursInTheTableOrTheHeaderForTheNextReader) {
    const std::vector<std::array<short, 3>> colours = {{0, 0, 0}, {255, 0, 0}, {0, 0, 255}};
    // A .tif whose table of classes gives their colours too, as the colormap does.
    WriteWithGdal("land.tif", "GTiff", 30, 20, 1, GDT_Byte, c_origin, std::nullopt,
                  [](int, int column, int) { return column % 3; });
    ColourWithGdal("land.tif", colours);
    NameClassesWithGdal("land.tif", "Class", GFU_Name, {"none", "heath", "water"}, colours);
    // An ENVI classification, whose header gives its classes' names and colours.
    WriteWithGdal("land.envi", "ENVI", 30, 20, 1, GDT_Byte, c_origin, std::nullopt,
                  [](int, int column, int) { return column % 3; });
    // The header is extended as text, so that it carries the classes' colours and names in ENVI's
    // own form. The ASSERT that follows confirms that GDAL reads the colours from there, without
    // which their removal would prove nothing.
    std::ofstream("land.hdr", std::ios::app)
        << "classes = 3\nclass lookup = {\n 0, 0, 0, 255, 0, 0,\n 0, 0, 255}\nclass names = {\n none, heath, water}\n";
    ASSERT_TRUE(ReadWithGdal("land.envi").colormap);
    for (const char* raster : {"land.tif", "land.envi"}) {
        SCOPED_TRACE(raster);
        Run("DeleteColormap", {raster});
        EXPECT_FALSE(ReadWithGdal(raster).colormap);
        // Our next read sees none either, and the classes keep their names.
        const String copied = Format("{}.img", raster);
        // Reading through our own tool is a second test besides GDAL: the copy would take over
        // colours that our reader still finds somewhere.
        Run("CopyRaster", {raster, copied});
        const PeerRaster copy = ReadWithGdal(copied);
        EXPECT_FALSE(copy.colormap);
        EXPECT_EQ(copy.ratRows, 3);
        // A second deletion finds nothing and reports 235, so the first was complete.
        EXPECT_EQ(Try("DeleteColormap", {raster}).ErrorId(), 235);
    }
    const String header = ReadFile("land.hdr");
    EXPECT_EQ(header.find("class lookup"), String::npos) << header;
    EXPECT_NE(header.find("heath"), String::npos) << header;

    // A table written anew keeps the names of its fields, as another program called its counts Histogram.
    WriteWithGdal("counted.tif", "GTiff", 30, 20, 1, GDT_Byte, c_origin, std::nullopt,
                  [](int, int column, int) { return column % 3; });
    // Lists the column names of band 1's table, and an empty list where there is no table, since
    // the loop condition tests the pointer first.
    const auto fieldsOf = [](const char* path) {
        GDALDatasetUniquePtr dataset(GDALDataset::Open(path, GDAL_OF_RASTER));
        const GDALRasterAttributeTable* table = dataset->GetRasterBand(1)->GetDefaultRAT();
        std::vector<String> names;
        for (int column = 0; table && column < table->GetColumnCount(); ++column)
            names.emplace_back(table->GetNameOfCol(column));
        return names;
    };
    {
        GDALDatasetUniquePtr dataset(GDALDataset::Open("counted.tif", GDAL_OF_RASTER | GDAL_OF_UPDATE));
        // The columns are marked by their use as well as by name. Red is a colour and must go;
        // Histogram is a count under an unusual name and Land Cover Class a name, and both must
        // keep what they are called.
        GDALDefaultRasterAttributeTable table;
        table.CreateColumn("Class", GFT_Integer, GFU_MinMax);
        table.CreateColumn("Red", GFT_Integer, GFU_Red);
        table.CreateColumn("Histogram", GFT_Real, GFU_PixelCount);
        table.CreateColumn("Land Cover Class", GFT_String, GFU_Name);
        table.SetRowCount(3);
        for (int row = 0; row < 3; ++row) {
            table.SetValue(row, 0, row);
            table.SetValue(row, 1, colours[static_cast<size_t>(row)][0]);
            table.SetValue(row, 2, 200.0);
            table.SetValue(row, 3, std::array{"none", "heath", "water"}[static_cast<size_t>(row)]);
        }
        ASSERT_EQ(dataset->GetRasterBand(1)->SetDefaultRAT(&table), CE_None);
    }
    Run("DeleteColormap", {"counted.tif"});
    EXPECT_EQ(fieldsOf("counted.tif"), (std::vector<String>{"Class", "Histogram", "Land Cover Class"}));
    // The 600 cells fall evenly into three classes, hence 200 each. The counts are found although
    // their column is not named Count, as they are recognised by their use.
    EXPECT_EQ(ReadWithGdal("counted.tif").ratCounts, (std::vector<double>{200, 200, 200}));
}

TEST_F(RasterTools, AttributeTablesAndColormapsComeAndGo) {
    WriteWithGdal("classes.tif", "GTiff", 30, 20, 1, GDT_Byte, c_origin, 0.0,
                  [](int, int column, int) { return column % 3; });
    EXPECT_EQ(Try("DeleteRasterAttributeTable", {"classes.tif"}).ErrorId(), 236);
    Run("AddAttributeTable", {"classes.tif"});
    // The cells hold 0, 1 and 2, and a third of them is 0, which is NoData and gets no row.
    EXPECT_EQ(ReadWithGdal("classes.tif").ratRows, 2) << "the values 1 and 2; 0 is NoData";
    Run("DeleteRasterAttributeTable", {"classes.tif"});
    EXPECT_EQ(ReadWithGdal("classes.tif").ratRows, 0);
    // An .img written with its statistics, of signed values far apart: it takes a table, and drops it, as a .tif.
    WriteWithGdal("signed.tif", "GTiff", 30, 20, 1, GDT_Int16, c_origin, -999.0, [](int, int column, int) {
        return std::array{-180, 5, 3297}[column % 3];
    });
    Run("CopyRaster", {"signed.tif", "signed.img"});
    Run("AddAttributeTable", {"signed.img"});
    // Values from -180 to 3297 spread widely, so equal bins of a histogram would not separate them
    // into single values. The table still needs a row for each of the three, with 200 cells.
    EXPECT_EQ(ReadWithGdal("signed.img").ratCounts, (std::vector<double>{200, 200, 200}));
    Run("DeleteRasterAttributeTable", {"signed.img"});
    EXPECT_EQ(ReadWithGdal("signed.img").ratRows, 0);
    EXPECT_EQ(Try("DeleteRasterAttributeTable", {"signed.img"}).ErrorId(), 236);
    EXPECT_EQ(Try("AddAttributeTable", {"heights.tif"}).ErrorId(), -1);
    WriteWithGdal("real.tif", "GTiff", 4, 4, 1, GDT_Float32, c_origin, std::nullopt, [](int, int, int) { return 1.5; });
    EXPECT_EQ(Try("AddAttributeTable", {"real.tif"}).ErrorId(), 423);

    EXPECT_EQ(Try("DeleteColormap", {"classes.tif"}).ErrorId(), 235);
    // Each line of a .clr file gives a value and its red, green and blue. The value 0 is left out,
    // being NoData in this raster.
    std::ofstream("colours.clr") << "1 255 0 0\n2 0 0 255\n";
    Run("AddColormap", {"classes.tif", "#", "colours.clr"});
    const PeerRaster coloured = ReadWithGdal("classes.tif");
    ASSERT_TRUE(coloured.colormap);
    EXPECT_EQ((*coloured.colormap)[2], (std::array{2, 0, 0, 255}));
    Run("CopyRaster", {"classes.tif", "copy.tif"});
    Run("DeleteColormap", {"classes.tif"});
    EXPECT_FALSE(ReadWithGdal("classes.tif").colormap);
    // The colours come back from a raster this time, copy.tif, which was written before they were
    // deleted. The "#" for the file is simply omitted.
    Run("AddColormap", {"classes.tif", "copy.tif"});
    EXPECT_TRUE(ReadWithGdal("classes.tif").colormap);
    // A .tif keeps a colormap on its first band alone: a stack of two says which it lost, and why.
    EXPECT_THAT(
        Run("CompositeBands", {"classes.tif;classes.tif", "stack.tif"}).Log(),
        testing::HasSubstr("stack.tif keeps no colormap on band 2: the format .tif holds one only on the first "
                           "band, so the colours of its 256 values are lost. Write a .img to keep them on every "
                           "band."));
    EXPECT_TRUE(ReadWithGdal("stack.tif").colormap);
    WriteWithGdal("rgb.tif", "GTiff", 30, 20, 3, GDT_Byte, c_origin, std::nullopt, [](int, int, int) { return 1; });
    // One band and three make four, and a .tif holds a colormap for a single band of an image. The
    // message gives this as the reason, unlike the one above, which concerns the second band.
    EXPECT_THAT(Run("CompositeBands", {"classes.tif;rgb.tif", "four.tif"}).Log(),
                testing::HasSubstr("four.tif keeps no colormap: the format .tif holds none in a raster of 4 bands, so "
                                   "the colours of its 256 values are lost. Write a .img to keep them."));
    // On the first of two bands it loses one of cells that it holds none of, for that reason.
    WriteWithGdal("signed.img", "HFA", 30, 20, 1, GDT_Int16, c_origin, std::nullopt,
                  [](int, int column, int) { return column % 3; });
    ColourWithGdal("signed.img", {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}});
    // The cells are signed 16-bit, which is what rules out the colormap here. The check after it
    // makes sure that the number of bands is not blamed.
    const String signedStack = Run("CompositeBands", {"signed.img;signed.img", "pair.tif"}).Log();
    EXPECT_THAT(signedStack, testing::HasSubstr("pair.tif keeps no colormap: the format .tif holds none of cells of "
                                                "16_BIT_SIGNED, so the colours of its 3 values are lost."));
    EXPECT_THAT(signedStack, testing::Not(testing::HasSubstr("holds none in a raster of 2 bands")));
    std::ofstream("broken.clr") << "1 300 0 0\n";
    // The red value 300 exceeds 255, so the file is refused as broken. The last call uses a raster
    // without colours as the source and gets an error of its own.
    EXPECT_EQ(Try("AddColormap", {"classes.tif", "#", "broken.clr"}).ErrorId(), 199);
    EXPECT_EQ(Try("AddColormap", {"heights.tif", "heights.tif"}).ErrorId(), 250);
}

// Interpolating between class numbers gives numbers that stand for no class: halfway between 1 and
// 9 lies 5, which has no colour. The test runs tools that interpolate and tools that do not, and
// ties the fate of colormap and table to that.
TEST_F(RasterTools, ResamplingBetweenClassesDropsTheirColormapAndTableAndSaysSo) {
    // Three classes in stripes, with a table and colours: bilinear or cubic cells between them are no class.
    WriteWithGdal("classes.tif", "GTiff", 30, 20, 1, GDT_Byte, c_origin, 0.0, [](int, int column, int) {
        // The classes change after every three columns, so cells of 7 units, or a projected grid,
        // have centres near many boundaries.
        return std::array{1, 4, 9}[column / 3 % 3];
    });
    Run("AddAttributeTable", {"classes.tif"});
    PaintWithGdal("classes.tif", {{1, 255, 0, 0}, {4, 0, 255, 0}, {9, 0, 0, 255}});
    struct Case {
        StringArray call;
        const char* resampling;
        bool keeps;
    };
    // The last field tells whether the classes survive. Clip and Copy keep them even under an
    // interpolating environment: their rectangle falls on the input's cell edges, or there is
    // none, so that no cell is computed anew.
    const std::vector<Case> cases{
        {{"Resample", "classes.tif", "out.tif", "7", "BILINEAR"}, "", false},
        {{"Resample", "classes.tif", "out.tif", "7", "CUBIC"}, "", false},
        {{"Resample", "classes.tif", "out.tif", "7", "NEAREST"}, "", true},
        {{"Resample", "classes.tif", "out.tif", "7", "MAJORITY"}, "", true},
        {{"ProjectRaster", "classes.tif", "out.tif", "EPSG:32632", "BILINEAR"}, "", false},
        {{"MosaicToNewRaster", "classes.tif", ".", "out.tif", "#", "#", "7", "1"}, "BILINEAR", false},
        {{"ClipRaster", "classes.tif", "500050 3999850 500250 3999950", "out.tif"}, "CUBIC", true},
        {{"CopyRaster", "classes.tif", "out.tif"}, "BILINEAR", true},
    };
    for (const auto& [call, resampling, keeps] : cases) {
        SCOPED_TRACE(Join(call, " ") + " " + resampling);
        fs::remove("out.tif");
        fs::remove("out.tif.aux.xml");
        environment.Set("resamplingMethod", resampling);
        const ToolResult result = Run(call[0], StringArray(call.begin() + 1, call.end()));
        const PeerRaster out = ReadWithGdal("out.tif");
        std::set<double> values(out.cells[0].begin(), out.cells[0].end());
        // 0 is the input's NoData and 255 may mark empty cells, so both are left aside. What
        // remains must be exactly the three classes where they are kept, and a different number
        // where cells were interpolated.
        values.erase(0);
        values.erase(255);
        EXPECT_EQ(values.size() == 3, keeps) << values.size();
        EXPECT_EQ(out.colormap.has_value(), keeps);
        EXPECT_EQ(out.ratRows > 0, keeps);
        if (keeps)
            EXPECT_THAT(result.Log(), testing::Not(testing::HasSubstr("no colormap")));
        else
            EXPECT_THAT(result.Log(),
                        testing::HasSubstr("out.tif has no colormap and attribute table of band 1 of classes.tif: its "
                                           "cells are resampled by "));
    }
    environment.Set("resamplingMethod", "");
}

// The mosaic's grid follows the first input, whose cells fit it. The second starts at 500305, half
// a cell off the first one's edge at 500300, so only its cells need resampling. That is enough to
// spoil the classes of the whole output.
TEST_F(RasterTools, AMosaicThatInterpolatesTheClassesOfOneInputKeepsTheColoursOfNone) {
    // The same classes twice, one beside the other, the second off the first's cells by half a cell: read bilinearly,
    // its cells lie between classes, so the mosaic's cells are no classes, and the first's colours go with them.
    for (const auto& [name, left] : {std::pair{"classes.tif", 500000.0}, {"shifted.tif", 500305.0}}) {
        WriteWithGdal(name, "GTiff", 30, 20, 1, GDT_Byte, {left, 10, 0, 4000000, 0, -10}, 0.0,
                      [](int, int column, int) {
                          return std::array{1, 4, 9}[column / 3 % 3];
                      });
        PaintWithGdal(name, {{1, 255, 0, 0}, {4, 0, 255, 0}, {9, 0, 0, 255}});
    }
    Run("AddAttributeTable", {"classes.tif"});
    Run("AddAttributeTable", {"shifted.tif"});
    struct Case {
        const char *resampling, *colormapMode;
        bool keeps;
    };
    // The colormap mode varies with the method, which shows that neither FIRST, LAST nor MATCH
    // rescues the colours. NEAREST is the counterpart: it picks whole classes and keeps them.
    for (const auto& [resampling, mode, keeps] : {Case{"BILINEAR", "FIRST", false}, Case{"CUBIC", "LAST", false},
                                                  Case{"BILINEAR", "MATCH", false}, Case{"NEAREST", "FIRST", true}}) {
        SCOPED_TRACE(Format("{} {}", resampling, mode));
        fs::remove("out.tif");
        fs::remove("out.tif.aux.xml");
        environment.Set("resamplingMethod", resampling);
        const ToolResult result =
            Run("MosaicToNewRaster", {"classes.tif;shifted.tif", ".", "out.tif", "#", "#", "10", "1", "FIRST", mode});
        const PeerRaster out = ReadWithGdal("out.tif");
        EXPECT_EQ(out.colormap.has_value(), keeps);
        EXPECT_EQ(out.ratRows > 0, keeps);
        if (!keeps) {
            EXPECT_THAT(result.Log(), testing::HasSubstr("out.tif has no colormap and attribute table of classes.tif "
                                                         "either: its cells are mosaicked with those of shifted.tif, "
                                                         "interpolated between its classes"));
        }
    }
    environment.Set("resamplingMethod", "");
}

// A world file refers to the centre of the first cell, not to its corner. The corner at 500000,
// 4000000 with cells of 10 therefore gives 500005 and 3999995.
TEST_F(RasterTools, CreateWorldFileWritesTheCellCentreOfTheCorner) {
    Run("CreateWorldFile", {"heights.tif"});
    std::ifstream file("heights.tfw");
    const String content{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(content, "10\n0\n0\n-10\n500005\n3999995\n");
    CreateWorkspace("city.gdb");
    Run("CopyRaster", {"heights.tif", "city.gdb/heights"});
    // A raster in a geodatabase has no folder of its own kind to put a world file in, and the tool
    // refuses it with 962.
    EXPECT_EQ(Try("CreateWorldFile", {"city.gdb/heights"}).ErrorId(), 962);
}

// In this geotransform x depends on the row alone and y on the column alone. Code that assumes
// upright rasters would divide by a cell width of 0, so reading a cell, writing the world file and
// projecting are all tried.
TEST_F(RasterTools, TurnedRastersAnswerWhereTheirCellsLie) {
    // A quarter turn: the 30 columns run north, the 20 rows east.
    WriteWithGdal("turned.tif", "GTiff", 30, 20, 1, GDT_Int16, {500000, 0, 10, 4000000, 10, 0}, std::nullopt,
                  [](int, int column, int row) { return column + 100 * row; });
    // 7 rows east and 12 columns north.
    EXPECT_EQ(Run("GetCellValue", {"turned.tif", "500075 4000125"}).Output("out_string"), "712");
    // The x of 500250 corresponds to row 25, beyond the 20 rows.
    EXPECT_EQ(Run("GetCellValue", {"turned.tif", "500250 4000125"}).Output("out_string"), "NoData");
    Run("CreateWorldFile", {"turned.tif"});
    std::ifstream file("turned.tfw");
    const String content{std::istreambuf_iterator<char>(file), {}};
    // The six lines are the two column steps, the two row steps and the centre of the first cell.
    // The zeros and tens change places against an upright raster, and the centre lies north of the
    // corner because columns run north.
    EXPECT_EQ(content, "0\n10\n10\n0\n500005\n4000005\n");
    // Projected where its cells lie, as GDAL's warper projects it.
    Run("ProjectRaster", {"turned.tif", "projected.tif", "EPSG:32632"});
    WarpWithGdal("turned.tif", "peer.tif", {"-t_srs", "EPSG:32632"});
    const PeerRaster ours = ReadWithGdal("projected.tif"), peer = ReadWithGdal("peer.tif");
    // The two projections may choose slightly different cells. Corner positions are therefore
    // allowed to differ by one cell and the total width by two, but not the place as a whole.
    EXPECT_NEAR(ours.transform[1], peer.transform[1], 0.1);
    EXPECT_NEAR(ours.transform[0], peer.transform[0], ours.transform[1]);
    EXPECT_NEAR(ours.transform[3], peer.transform[3], ours.transform[1]);
    EXPECT_NEAR(ours.columns * ours.transform[1], peer.columns * peer.transform[1], 2 * ours.transform[1]);
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

// Random cells must depend on the seed and not on how the work is divided among threads. The same
// call is repeated with a single thread and compared cell by cell.
TEST_F(RasterTools, CreateRandomRasterRepeatsItsSeed) {
    const StringArray call{".", "dice.tif", "INTEGER 1 6", "0 0 3000 2000", "10"};
    environment.Set("randomGenerator", "7");
    Run("CreateRandomRaster", call);
    const PeerRaster first = ReadWithGdal("dice.tif");
    EXPECT_EQ(std::tuple(first.columns, first.rows, first.type), std::tuple(300, 200, GDT_Byte));
    EXPECT_EQ(*std::ranges::min_element(first.cells[0]), 1);
    EXPECT_EQ(*std::ranges::max_element(first.cells[0]), 6);
    EXPECT_EQ(first.ratRows, 6);
    ASSERT_TRUE(first.statistics);
    // The mean of 1 to 6 is 3.5. Over 60000 cells its random error is about 0.007, so a tolerance
    // of 0.05 is wide enough for chance and narrow enough to catch a bias.
    EXPECT_NEAR((*first.statistics)[2], 3.5, 0.05);
    {
        // Lives only within this block, so the rasters made after it are written without the
        // limit.
        const ThreadLimit one(1);
        environment.overwriteOutputs = true;
        Run("CreateRandomRaster", call);
    }
    EXPECT_EQ(ReadWithGdal("dice.tif").cells, first.cells);

    Run("CreateRandomRaster", {".", "heights.img", "NORMAL 100 15", "0 0 3000 2000", "10"});
    const PeerRaster heights = ReadWithGdal("heights.img");
    EXPECT_EQ(heights.type, GDT_Float32);
    EXPECT_NEAR((*heights.statistics)[3], 15, 0.5);

    for (const char* refused : {"NORMAL x", "UNIFORM 5 1", "POISSON", "CAUCHY 0 1"}) {
        const ToolResult result = Try("CreateRandomRaster", {".", "bad.tif", refused});
        // The message is tied to the distribution parameter. The texts cover a number that is
        // none, bounds in reverse order, a missing parameter and an unknown name.
        EXPECT_EQ(result["distribution"].message.has_value(), true) << refused;
        EXPECT_FALSE(result.ok);
    }
    for (const char* cell : {"0", "-5"})
        EXPECT_EQ(Try("CreateRandomRaster", {".", "bad.tif", "#", "0 0 10 10", cell}).ErrorId(), 996) << cell;
    EXPECT_FALSE(fs::exists("bad.tif"));
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

// A rule in the nodata environment decides which value marks empty cells and what happens to data
// that already holds it. Four cells are enough to tell the rules apart, as they contain both ends
// of the byte range.
TEST_F(RasterTools, CopyRasterTakesItsNoDataByTheEnvironmentsRule) {
    // One cell of each kind: the least value, NoData, the greatest value, and one between.
    WriteWithGdal("four.tif", "GTiff", 4, 1, 1, GDT_Byte, c_origin, 9.0, [](int, int column, int) {
        return std::array{0, 9, 255, 100}[column];
    });
    struct Case {
        const char *rule, *noDataValue;
        GDALDataType type;
        double noData;
        std::vector<double> cells;
    };
    // MAXIMUM sets NoData to 255 and lets the cell of 255 merge with it, while MAP_DOWN first
    // moves that cell to 254. MINIMUM and map_up do the same at 0, the latter moving 0 to 1.
    // PROMOTION widens the type and touches no data. The lower case in one row shows that case
    // does not matter.
    const Case cases[] = {
        {"", "#", GDT_Byte, 9, {0, 9, 255, 100}},
        {"NONE", "#", GDT_Byte, 9, {0, 9, 255, 100}},
        {"MAXIMUM", "#", GDT_Byte, 255, {0, 255, 255, 100}},
        {"MINIMUM", "#", GDT_Byte, 0, {0, 0, 255, 100}},
        {"MAP_DOWN", "#", GDT_Byte, 255, {0, 255, 254, 100}},
        {"map_up", "#", GDT_Byte, 0, {1, 0, 255, 100}},
        {"PROMOTION", "#", GDT_UInt16, 65535, {0, 65535, 255, 100}},
        // A NoData value given is taken as it is.
        {"MAXIMUM", "7", GDT_Byte, 7, {0, 7, 255, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Format("{} {}", c.rule, c.noDataValue));
        environment.Set("nodata", c.rule);
        Run("CopyRaster", {"four.tif", "copy.tif", "#", "#", c.noDataValue});
        const PeerRaster copy = ReadWithGdal("copy.tif");
        EXPECT_EQ(std::tuple(copy.type, copy.noData, copy.cells[0]),
                  std::tuple(c.type, std::optional(c.noData), c.cells));
        // The next case writes the same name, so both the raster and its sidecar are removed; a
        // NoData value left in the sidecar could otherwise be taken for that of the new file.
        fs::remove("copy.tif");
        fs::remove("copy.tif.aux.xml");
    }
    EXPECT_THROW(environment.Set("nodata", "HIGHEST"), Error);
    environment.Set("nodata", "");
}

// A NoData value set afterwards is useful only if other programs find it. For each format the
// value must either be visible to a plain GDAL read or be refused with the reason, and in the
// latter case nothing may have changed.
TEST_F(RasterTools, SetRasterPropertiesKeepsANoDataWhereOtherProgramsReadItOrRefusesIt) {
    WriteWithGdal("bytes.tif", "GTiff", 20, 10, 1, GDT_Byte, c_origin, std::nullopt,
                  [](int, int column, int) { return column; });
    WriteWithGdal("holes.tif", "GTiff", 20, 10, 1, GDT_Byte, c_origin, 0.0,
                  [](int, int column, int) { return column; });
    Run("CreateFileGDB", {".", "store"});
    // GDAL reads what lies beside a file, as other programs do.
    const auto readNoData = [](const String& path) {
        // Turns on the reading of .aux.xml files for this thread alone and resets it once the file
        // is open.
        CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", "YES");
        const GDALDatasetUniquePtr read(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
        CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", nullptr);
        int has = 0;
        // GetNoDataValue returns a number even when there is none, so the flag decides whether it
        // counts.
        const double value = read->GetRasterBand(1)->GetNoDataValue(&has);
        return has ? std::optional(value) : std::nullopt;
    };
    // The fields are the input, the output, the name under which GDAL opens it, and the start of
    // the refusal's reason, empty where the value can be set. The last row uses an input with
    // NoData of its own, for which a .png behaves differently from one without.
    const std::tuple<const char*, const char*, String, const char*> formats[] = {
        {"bytes.tif", "a.tif", "a.tif", ""},
        {"bytes.tif", "b.bil", "b.bil", ""},
        {"bytes.tif", "c.bsq", "c.bsq", ""},
        {"bytes.tif", "d.bip", "d.bip", ""},
        {"bytes.tif", "e.dat", "e.dat", ""},
        {"bytes.tif", "f.png", "f.png", ""},
        {"bytes.tif", "g.bmp", "g.bmp", ""},
        {"bytes.tif", "h.jpg", "h.jpg", ""},
        {"bytes.tif", "i.ntf", "i.ntf", ""},
        {"bytes.tif", "j.jp2", "j.jp2", ""},
        {"bytes.tif", "k.img", "k.img", ""},
        {"bytes.tif", "store.gdb/l", "store.gdb/kessaline.raster.l.tif", ""},
        {"bytes.tif", "m.gpkg/m", "GPKG:m.gpkg:m", ""},
        {"bytes.tif", "n.gif", "n.gif", "the format GIF keeps a NoData value only as the raster is written"},
        {"bytes.tif", "o.mrf", "o.mrf", "the format MRF keeps a NoData value only as the raster is written"},
        {"holes.tif", "p.png", "p.png", "the format PNG keeps a NoData value only as the raster is written, or where"},
    };
    for (const auto& [input, output, file, refusal] : formats) {
        SCOPED_TRACE(output);
        Run("CopyRaster", {input, output});
        const std::optional<double> before = readNoData(file);
        // The text 1 7 is a row of a table: band 1 gets the value 7.
        const ToolResult set = Try("SetRasterProperties", {output, "#", "#", "#", "1 7"});
        if (*refusal) {
            EXPECT_THAT(set.ErrorText(), testing::StartsWith("The NoData value 7 cannot be set on "));
            EXPECT_THAT(set.ErrorText(), testing::HasSubstr(Format("{}: {}", output, refusal)));
            EXPECT_EQ(readNoData(file), before);
        } else {
            EXPECT_TRUE(set.ok) << set.ErrorText();
            EXPECT_EQ(readNoData(file), 7.0);
            // Both readers must see the value; one that is kept in a place known only to the host
            // would fail the line before.
            EXPECT_EQ(RasterDataset::Open(output).NoData(0), 7.0) << "and our own reader";
        }
    }
    // A format that is only read is named by its extension, and the way out is one that Copy Raster takes.
    std::ofstream("q.asc") << "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n1 2\n3 4\n";
    EXPECT_EQ(Try("SetRasterProperties", {"q.asc", "#", "#", "#", "1 7"}).ErrorText(),
              "The NoData value 7 cannot be set on q.asc: the format .asc keeps a NoData value only as the raster is "
              "written, so that no other program would read it. Copy the raster with Copy Raster and a nodata_value "
              "of 7 into a format that keeps one, such as .tif or .img.");
    // The file's own -9999 stays in force after the refusal.
    EXPECT_EQ(readNoData("q.asc"), -9999.0);
}

TEST_F(RasterTools, SetRasterPropertiesRefusesANoDataThatTheFormatWouldPutOnBandsNotGivenIt) {
    WriteWithGdal("bands.tif", "GTiff", 20, 10, 3, GDT_Byte, c_origin, std::nullopt,
                  [](int band, int column, int) { return band + column; });
    Run("CreateFileGDB", {".", "store"});
    // Reads the bands through the host, counted from 0, while the tool's text counts from 1. A
    // band without a value gives an empty optional, which can be compared with the rest.
    const auto noDataOf = [](const String& path) {
        std::vector<std::optional<double>> bands;
        const RasterDataset read = RasterDataset::Open(path);
        for (int band = 0; band < read.BandCount(); ++band)
            bands.push_back(read.NoData(band));
        return bands;
    };
    const std::optional<double> none;
    for (const char* output : {"a.tif", "store.gdb/b", "c.img"}) {
        SCOPED_TRACE(output);
        Run("CopyRaster", {"bands.tif", output});
        const ToolResult one = Try("SetRasterProperties", {output, "#", "#", "#", "2 7"});
        // The .img goes its own way and leaves the loop early: one band alone, then different
        // values on the three bands, both with success.
        if (output == String("c.img")) {
            EXPECT_TRUE(one.ok) << one.ErrorText();
            EXPECT_EQ(noDataOf(output), (std::vector{none, std::optional(7.0), none}));
            Run("SetRasterProperties", {output, "#", "#", "#", "1 5;2 6;3 6"});
            EXPECT_EQ(noDataOf(output), (std::vector{std::optional(5.0), std::optional(6.0), std::optional(6.0)}));
            continue;
        }
        EXPECT_THAT(one.ErrorText(), testing::HasSubstr(Format("cannot be set on some bands of {} alone", output)));
        EXPECT_THAT(one.ErrorText(), testing::HasSubstr("so bands 1, 3 would take it too"));
        EXPECT_EQ(noDataOf(output), (std::vector{none, none, none}));
        // Values that differ by band are refused for that, not as a value that the format keeps nowhere.
        EXPECT_THAT(Try("SetRasterProperties", {output, "#", "#", "#", "1 5;2 6;3 6"}).ErrorText(),
                    testing::StartsWith(Format("The NoData values 5 on band 1, 6 on band 2, 6 on band 3 cannot be set "
                                               "on {}: the format ",
                                               output)));
        EXPECT_EQ(noDataOf(output), (std::vector{none, none, none}));
        // Given to every band, it is set.
        Run("SetRasterProperties", {output, "#", "#", "#", "1 7;2 7;3 7"});
        EXPECT_EQ(noDataOf(output), std::vector(3, std::optional(7.0)));
    }
}

// Sets several properties in one call and then goes through malformed input, a format with a fixed
// NoData value, and a raster in a GeoPackage. In that last case the change must not disturb what
// else the file holds.
TEST_F(RasterTools, SetRasterPropertiesStoresWhatItIsGiven) {
    std::ofstream("statistics.xml") << "<RasterStatistics><Band><min>1</min><max>4000</max><mean>2000.5</mean>"
                                       "<stddev>300</stddev></Band></RasterStatistics>";
    Run("SetRasterProperties", {"heights.tif", "ELEVATION", "#", "statistics.xml", "1 0", "SOURCE survey"});
    const PeerRaster read = ReadWithGdal("heights.tif");
    // The numbers are those of the XML file and not of the cells, whose maximum is 4095: the tool
    // stores the statistics as given and does not compute them.
    EXPECT_EQ(read.statistics, (std::array{1.0, 4000.0, 2000.5, 300.0}));
    EXPECT_EQ(read.noData, 0.0);
    EXPECT_EQ(read.metadata.at("DataType"), "ELEVATION");
    EXPECT_EQ(read.metadata.at("SOURCE"), "survey");

    EXPECT_EQ(Try("SetRasterProperties", {"heights.tif", "#", "1 -5 10 5 1"}).ErrorId(), 1192);
    std::ofstream("empty.xml") << "<RasterStatistics></RasterStatistics>";
    EXPECT_EQ(Try("SetRasterProperties", {"heights.tif", "#", "#", "empty.xml"}).ErrorId(), 1193);
    // Both tables offer the bands that the raster has, and a refusal names the column and what a row gives.
    EXPECT_EQ(Try("SetRasterProperties", {"heights.tif", "#", "2 0 10 5 1"}).ErrorText(),
              "Band Index of row 1: \"2\" is not one of 1. A row gives Band Index, Min, Max, Mean and Std Dev, in "
              "this order.");
    EXPECT_EQ(Try("SetRasterProperties", {"heights.tif", "#", "ELEVATION"}).ErrorText(),
              "Band Index of row 1: \"ELEVATION\" is not one of 1. A row gives Band Index, Min, Max, Mean and Std "
              "Dev, in this order.");
    EXPECT_EQ(Try("SetRasterProperties", {"heights.tif", "#", "#", "#", "1 7;2 7"}).ErrorText(),
              "Band Index of row 2: \"2\" is not one of 1. A row gives Band Index and NoData Value, in this order.");
    EXPECT_EQ(ReadWithGdal("heights.tif").noData, 0.0);
    // A GRID's NoData is fixed by its cells' type: another is refused naming it, and nothing is changed.
    Run("CopyRaster", {"heights.tif", "grid"});
    // Asks the GRID for its own value instead of naming it here. The refused call also asked for
    // ELEVATION, and the last call shows that giving the present value again is accepted, since it
    // changes nothing.
    const double own = *ReadWithGdal("grid").noData;
    EXPECT_THAT(Try("SetRasterProperties", {"grid", "ELEVATION", "#", "#", "1 7"}).ErrorText(),
                testing::HasSubstr(Format("is the format's own, {}, and cannot be changed to 7", NumberText(own))));
    EXPECT_EQ(ReadWithGdal("grid").noData, own);
    Run("SetRasterProperties", {"grid", "#", "#", "#", Format("1 {}", NumberText(own))});

    // A GeoPackage's raster is changed in a draft of the file, whose tables then replace its own; the metadata
    // that they replace go.
    // What else the file holds stays as it was.
    MakeFeatures("store.gpkg/stops", "name TEXT 10", {{"POINT (500150 3999850)", "stop"}});
    Run("CopyRaster", {"heights.tif", "store.gpkg/heights"});
    Run("CopyRaster", {"heights.tif", "store.gpkg/other"});
    const PeerRaster other = ReadWithGdal("GPKG:store.gpkg:other");
    // Counts the rows of the metadata table through SQL. Each change writes its metadata anew, so
    // rows that were added but not removed would make the number grow.
    const auto metadataRows = [] {
        GDALDatasetUniquePtr file(GDALDataset::Open("store.gpkg", GDAL_OF_RASTER | GDAL_OF_VECTOR | GDAL_OF_READONLY));
        OGRLayer* counted = file->ExecuteSQL("SELECT count(*) FROM gpkg_metadata", nullptr, nullptr);
        const OGRFeatureUniquePtr row(counted->GetNextFeature());
        const GIntBig count = row->GetFieldAsInteger64(0);
        file->ReleaseResultSet(counted);
        return count;
    };
    Run("SetRasterProperties", {"store.gpkg/heights", "ELEVATION", "#", "statistics.xml", "#", "SOURCE survey"});
    const GIntBig rows = metadataRows();
    const PeerRaster stored = ReadWithGdal("GPKG:store.gpkg:heights");
    EXPECT_EQ(std::pair(stored.metadata.at("DataType"), stored.metadata.at("SOURCE")),
              std::pair(String("ELEVATION"), String("survey")));
    EXPECT_EQ(RasterDataset::Open("store.gpkg/heights").OpenStore()->GetStatistics(0)->maximum, 4000);
    Run("CalculateStatistics", {"store.gpkg/heights", "2", "2"});
    EXPECT_EQ(RasterDataset::Open("store.gpkg/heights").OpenStore()->GetStatistics(0)->skipX, 2);
    Run("BuildPyramids", {"store.gpkg/heights"});
    EXPECT_EQ(ReadWithGdal("GPKG:store.gpkg:heights").overviews, 3);
    // Two more changes, statistics and pyramids, came after the count was taken. The number is the
    // same, so they replaced rows instead of piling them up.
    EXPECT_EQ(metadataRows(), rows);
    EXPECT_EQ(ReadGrid("store.gpkg/stops", "name, @wkt"), (Grid{{"stop", "POINT (500150 3999850)"}}));
    // The second raster and the table of stops are the bystanders: their content must have come
    // through the exchange of the file's tables unchanged. The check after it looks for drafts
    // left in the folder.
    EXPECT_EQ(ReadWithGdal("GPKG:store.gpkg:other").cells, other.cells);
    EXPECT_TRUE(std::ranges::none_of(fs::directory_iterator("."), [](const fs::directory_entry& entry) {
        return entry.path().filename().string().starts_with(".kessaline");
    }));
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

// The tracker both receives the progress and can ask for a stop. The first two runs look at what
// is reported, and the third stops a copy early and expects no output.
TEST_F(RasterTools, RasterOperationsReportProgressAndStopWhenAsked) {
    ProgressLog log;
    ASSERT_TRUE(Try("CopyRaster", {"heights.tif", "copy.tif"}, &log).ok);
    // The blocks written, then the tiles counted for the statistics, each run up to its end.
    ASSERT_GE(log.shown.size(), 4);
    EXPECT_TRUE(std::ranges::is_sorted(log.shown | std::views::take(3)));
    // A step is a pair of the position and the end of its range. Some step has to reach its end,
    // otherwise a progress bar would stop short.
    EXPECT_TRUE(std::ranges::any_of(log.shown, [](const auto& step) { return step.first == step.second; }));

    ProgressLog pyramids;
    ASSERT_TRUE(Try("BuildPyramids", {"copy.tif"}, &pyramids).ok);
    EXPECT_TRUE(std::ranges::any_of(pyramids.shown, [](const auto& step) { return step.second == 100; }));

    ProgressLog impatient;
    impatient.stopAt = 2;
    const ToolResult stopped = Try("CopyRaster", {"heights.tif", "stopped.tif"}, &impatient);
    // A stop is reported by its status rather than as an error of the tool, and the half-written
    // file must be gone.
    EXPECT_EQ(stopped.status, E_ABORT);
    EXPECT_FALSE(fs::exists("stopped.tif"));
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

// Tools made for tables accept a raster by way of its attribute table. The rows of the raster are
// 1 1 1 1, then 1 1 2 2, then 2 2 3 3, which gives the counts used below.
TEST_F(RasterTools, TableToolsReadTheAttributeTable) {
    // Values 1, 2 and 3 in 6, 4 and 2 cells.
    WriteWithGdal("classes.tif", "GTiff", 4, 3, 1, GDT_Byte, c_origin, std::nullopt, [](int, int column, int row) {
        return row == 2 && column >= 2 ? 3 : row == 2 || (row == 1 && column >= 2) ? 2 : 1;
    });
    const ToolResult unbuilt = Try("GetCount", {"classes.tif"});
    // Without a table the tools have nothing to read. The message has to name the tool that makes
    // one, which is then run.
    EXPECT_EQ(unbuilt.ErrorId(), 229);
    EXPECT_THAT(unbuilt.ErrorText(), testing::HasSubstr("Add Attribute Table"));
    Run("AddAttributeTable", {"classes.tif"});
    EXPECT_EQ(Run("GetCount", {"classes.tif"}).Output("row_count"), "3");
    Run("CopyRows", {"classes.tif", "rows.dbf"});
    EXPECT_EQ(ReadGrid("rows.dbf", "Value, Count"), (Grid{{1, 6.0}, {2, 4.0}, {3, 2.0}}));
    Run("SummaryStatistics", {"classes.tif", "total.dbf", "Count SUM; Value MAX"});
    // The counts 6, 4 and 2 add up to the 12 cells of the raster.
    EXPECT_EQ(ReadGrid("total.dbf", "SUM_Count, MAX_Value"), (Grid{{12.0, 3}}));
    Run("Frequency", {"classes.tif", "frequency.dbf", "Count"});
    // Each count occurs once, so the frequencies are 1, and the rows come in ascending order of
    // the counts and not of the values.
    EXPECT_EQ(ReadGrid("frequency.dbf", "FREQUENCY, Count"), (Grid{{1, 2.0}, {1, 4.0}, {1, 6.0}}));
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

// The two inputs are 30 columns wide and the second starts 20 columns east, so they overlap in the
// columns 20 to 29 and the mosaic is 50 wide. Later parts leave gaps between inputs, change cell
// size and system, and mix values in the overlap.
TEST_F(RasterTools, MosaicToNewRasterCoversItsInputs) {
    WriteWithGdal("west.tif", "GTiff", 30, 20, 1, GDT_Byte, c_origin, std::nullopt, [](int, int, int) { return 1; });
    WriteWithGdal("east.tif", "GTiff", 30, 20, 1, GDT_Byte, {500200, 10, 0, 4000000, 0, -10}, std::nullopt,
                  [](int, int, int) { return 2; });
    const ToolResult first = Run("MosaicToNewRaster", {"west.tif;east.tif", ".", "both.tif", "#", "16_BIT_UNSIGNED",
                                                       "#", "1", "first", "REJECT"});
    // REJECT takes the loading route of other systems, which names each input.
    EXPECT_EQ(std::ranges::count_if(first.messages, [](const GPMessage& m) { return m.id == 86071; }), 2);
    const PeerRaster both = ReadWithGdal("both.tif");
    EXPECT_EQ(std::tuple(both.columns, both.rows, both.type), std::tuple(50, 20, GDT_UInt16));
    // Column 19 belongs to the west alone, 20 is the first of the overlap, and 49 belongs to the
    // east alone.
    EXPECT_EQ(both.cells[0][19], 1);
    EXPECT_EQ(both.cells[0][20], 1) << "FIRST keeps the west where they overlap";
    EXPECT_EQ(both.cells[0][49], 2);
    EXPECT_FALSE(both.statistics) << "no statistics without the statistics environment";
    // The gap between inputs that name no NoData has none: a value that neither holds.
    WriteWithGdal("far.tif", "GTiff", 30, 20, 1, GDT_Byte, {500600, 10, 0, 4000000, 0, -10}, std::nullopt,
                  [](int, int, int) { return 255; });
    Run("MosaicToNewRaster", {"west.tif;far.tif", ".", "gap.tif", "#", "8_BIT_UNSIGNED", "#", "1"});
    const PeerRaster gap = ReadWithGdal("gap.tif");
    // From 500000 to the end of the far raster at 500900 there are 90 columns, of which 30 to 59
    // are covered by neither. The inputs hold 1 and 255, so the highest free byte is 254.
    EXPECT_EQ(std::tuple(gap.columns, gap.noData), std::tuple(90, std::optional(254.0)));
    EXPECT_EQ(std::tuple(gap.cells[0][0], gap.cells[0][40], gap.cells[0][89]), std::tuple(1.0, 254.0, 255.0));

    // Heights whose NoData -999 bytes do not hold, and some of which bytes hold only as 255: the empty cells take a
    // value that no cell of the mosaic holds, where they were written as cells of 0.
    for (const auto& [name, left] : {std::pair("h1.tif", 500000.0), std::pair("h2.tif", 500300.0)})
        WriteWithGdal(name, "GTiff", 30, 20, 1, GDT_Int16, {left, 10, 0, 4000000, 0, -10}, -999.0,
                      [](int, int column, int row) { return column < 3 ? -999
                                                            : row < 5  ? 300 + row
                                                                       : column; });
    const ToolResult heights =
        Run("MosaicToNewRaster", {"h1.tif;h2.tif", ".", "h.tif", "#", "8_BIT_UNSIGNED", "#", "1"});
    EXPECT_THAT(heights.Log(), testing::HasSubstr("h.tif has the NoData value 254 in place of -999"));
    const PeerRaster h = ReadWithGdal("h.tif");
    EXPECT_EQ(h.noData, std::optional(254.0));
    // In both inputs three columns over 20 rows are empty, 120 cells together. An exact count
    // shows that no height fell onto the chosen value.
    EXPECT_EQ(std::ranges::count(h.cells[0], 254.0), 2 * 3 * 20);
    // Heights from 300 on are cut to 255 when stored as bytes, and that is why 255 was not
    // available as NoData. Row 6 lies below the high rows and holds its column number, 5.
    EXPECT_EQ(std::tuple(h.cells[0][0], h.cells[0][5], h.cells[0][6 * 60 + 5]), std::tuple(254.0, 255.0, 5.0));

    environment.Set("statistics", "STATISTICS 2 2");
    Run("MosaicToNewRaster", {"west.tif;east.tif", ".", "sum.tif", "#", "#", "20", "1", "SUM"});
    const PeerRaster sum = ReadWithGdal("sum.tif");
    // 20 m cells: 500 m wide is 25 whole cells.
    EXPECT_EQ(std::tuple(sum.columns, sum.rows, sum.transform[1]), std::tuple(25, 10, 20.0));
    // The cell 12 spans the input columns 24 and 25, inside the overlap, where 1 and 2 add up to
    // 3.
    EXPECT_EQ(sum.cells[0][12], 3);
    ASSERT_TRUE(sum.statistics);
    EXPECT_EQ(sum.bandMetadata.at("STATISTICS_SKIPFACTORX"), "2");
    environment.Set("statistics", "");

    // Inputs of another system are shown in the mosaic's; 500000 E lies on the zone's central meridian, 15 E.
    Run("MosaicToNewRaster", {"west.tif;east.tif", ".", "degrees.tif", "EPSG:4326", "#", "#", "1", "LAST"});
    const PeerRaster degrees = ReadWithGdal("degrees.tif");
    EXPECT_EQ(SpatialReference::Parse(degrees.wkt).EpsgCode(), 4326);
    EXPECT_NEAR(degrees.transform[0], 15.0, 1e-4);
    // The last columns are avoided, since the edge of a projected raster may run across them; the
    // third from the end lies safely in the eastern input.
    EXPECT_EQ(std::tuple(degrees.cells[0][0], degrees.cells[0][degrees.columns - 3]), std::tuple(1.0, 2.0));

    // A mean or a blend makes values that neither input holds, such as their NoData 60 between 59 and 61 and between
    // 58 and 62: those cells keep their data, and only the cells that no input covers are empty.
    WriteWithGdal("low.img", "HFA", 30, 20, 2, GDT_Byte, c_origin, 60.0, [](int band, int column, int) {
        return column < 2 ? 60 : band == 1 ? 59 : 58;
    });
    WriteWithGdal("high.img", "HFA", 30, 20, 2, GDT_Byte, {500100, 10, 0, 4000000, 0, -10}, 60.0,
                  [](int band, int, int) { return band == 1 ? 61 : 62; });
    for (const char* op : {"MEAN", "BLEND"})
        for (const char* format : {"tif", "img"}) {
            const String output = Format("{}.{}", ToLower(op), format);
            SCOPED_TRACE(output);
            const ToolResult made =
                Run("MosaicToNewRaster", {"low.img;high.img", ".", output, "#", "8_BIT_UNSIGNED", "#", "2", op});
            EXPECT_THAT(made.Log(), testing::Not(testing::HasSubstr("its NoData")));
            const PeerRaster between = ReadWithGdal(output);
            for (int band = 0; band < 2; ++band) {
                const std::optional<double> noData = NoDataOfBandWithGdal(output, band);
                ASSERT_TRUE(noData);
                // The output must choose another NoData value, as 60 is now a result. The count
                // then finds the two uncovered columns of 20 rows, and the cells of 60 are there
                // as data.
                EXPECT_NE(*noData, 60.0);
                const std::vector<double>& cells = between.cells[static_cast<size_t>(band)];
                EXPECT_EQ(std::ranges::count(cells, *noData), 2 * 20) << "band " << band + 1;
                EXPECT_GT(std::ranges::count(cells, 60.0), 0) << "band " << band + 1;
            }
        }

    const std::tuple<StringArray, int> refusals[] = {
        {{"west.tif;heights.tif", ".", "x.tif", "#", "#", "#", "3"}, 157},
        {{"west.tif", ".", "abcdefghijklmn", "#", "#", "#", "1"}, 472},
        {{"west.tif", ".", "x.tiff", "#", "#", "#", "1"}, 445},
        {{"west.tif", ".", "x.png", "#", "32_BIT_FLOAT", "#", "1"}, 446},
        {{"west.tif", ".", "both.tif", "#", "#", "#", "1"}, 258},
    };
    // The last case names the mosaic made at the start of this test, which still exists, and
    // overwriting is off.
    for (const auto& [values, id] : refusals)
        EXPECT_EQ(Try("MosaicToNewRaster", values).ErrorId(), id) << values[2];
    // The refusal names the extensions that the tool takes, the raw bands among them.
    EXPECT_THAT(Try("MosaicToNewRaster", {"west.tif", ".", "x.mrf", "#", "#", "#", "1"}).ErrorText(),
                testing::HasSubstr("x.mrf has no extension of a raster format that this tool writes. Use .bmp, .gif, "
                                   ".img, .jpg, .jp2, .png, .tif, .bil, .bsq, .bip or .dat, or none for a GRID."));
    // Of several inputs with other bands, the first is named, however many threads open them.
    const ToolResult differing = Try("MosaicToNewRaster", {"heights.tif;west.tif", ".", "x.tif", "#", "#", "#", "3"});
    EXPECT_NE(differing.ErrorText().find("heights.tif"), String::npos) << differing.ErrorText();
    // Both inputs have too few bands. The message names the first of the list, whichever thread
    // found its error first, so the wording does not change from run to run.
    EXPECT_EQ(differing.ErrorText().find("west.tif"), String::npos) << differing.ErrorText();
    EXPECT_FALSE(fs::exists("x.tif"));
    // No bands: 422, and the inputs' bands are still compared.
    const ToolResult none = Try("MosaicToNewRaster", {"west.tif", ".", "x.tif", "#", "#", "#", "0"});
    // Two errors are reported in one go, each on its own parameter. A band count of 0 does not
    // stop the comparison with the inputs.
    EXPECT_EQ(none["number_of_bands"].message->id, 422);
    EXPECT_EQ(none["input_rasters"].message->id, 157);
    // Without a band count no band count is wrong: a GRID name is not held to the length of one band's.
    const ToolResult unbanded = Try("MosaicToNewRaster", {"west.tif;heights.tif", ".", "abcdefghijklmn"});
    EXPECT_FALSE(unbanded.ok);
    // The band count is missing, which is an error by itself. The rules that depend on it, for the
    // name of a GRID and the bands of the inputs, must keep silent rather than assume a number.
    EXPECT_TRUE(std::ranges::none_of(unbanded.messages, [](const GPMessage& m) { return m.id == 472 || m.id == 157; }))
        << unbanded.ErrorText();
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

// For rasters, Append works as a mosaic into an existing raster. The target starts empty and takes
// the extent of both inputs.
TEST_F(RasterTools, AppendMosaicsRastersIntoTheTarget) {
    WriteWithGdal("west.tif", "GTiff", 30, 20, 1, GDT_Byte, c_origin, std::nullopt, [](int, int, int) { return 1; });
    WriteWithGdal("east.tif", "GTiff", 30, 20, 1, GDT_Byte, {500200, 10, 0, 4000000, 0, -10}, std::nullopt,
                  [](int, int, int) { return 2; });
    Run("CreateRasterDataset", {".", "target.tif", "10", "8_BIT_UNSIGNED", "EPSG:32633"});
    Run("Append", {"west.tif;east.tif", "target.tif"});
    const PeerRaster target = ReadWithGdal("target.tif");
    EXPECT_EQ(std::tuple(target.columns, target.rows), std::tuple(50, 20));
    EXPECT_EQ(std::tuple(target.cells[0][0], target.cells[0][25], target.cells[0][49]), std::tuple(1.0, 2.0, 2.0))
        << "the last input laid down wins where they overlap";

    // Each input is first cut to the extent, with as many whole cells as round to its width.
    environment.Set("extent", "500000 3999900 500105 4000000");
    Run("CreateRasterDataset", {".", "cut.tif", "10", "8_BIT_UNSIGNED", "EPSG:32633"});
    Run("Append", {"west.tif", "cut.tif"});
    const PeerRaster cut = ReadWithGdal("cut.tif");
    // The extent is 105 units wide, which is 10.5 cells and rounds to 11; the height of 100 gives
    // 10 rows. The input itself has 30 columns, so it really was cut.
    EXPECT_EQ(std::tuple(cut.columns, cut.rows), std::tuple(11, 10));
}

// DTED files cover one degree each, with posts on the degree lines themselves. The test checks
// which degrees get a file, how the grid lies, and how the number of columns falls towards the
// poles.
TEST_F(RasterTools, RasterToDtedCutsCellsOfADegree) {
    // 9 to 10.001 degrees east, 45 to 46 north, and 60 to 61 north, in WGS 84.
    WriteWithGdal(
        "south.tif", "GTiff", 1001, 100, 1, GDT_Int16, {9, 0.001, 0, 46, 0, -0.01}, std::nullopt,
        [](int, int column, int row) { return column + row; }, 4326);
    WriteWithGdal(
        "north.tif", "GTiff", 100, 100, 1, GDT_Int16, {9, 0.01, 0, 61, 0, -0.01}, std::nullopt,
        [](int, int, int) { return 7; }, 4326);
    fs::create_directory("dted");
    Run("RasterToDTED", {"south.tif", "dted", "dted_1", "NEAREST"});
    // Less than three posts into the next degree makes no cell there.
    EXPECT_FALSE(fs::exists("dted/DTED1/E010"));
    const PeerRaster cell = ReadWithGdal("dted/DTED1/E009/N45.DT1");
    EXPECT_EQ(std::tuple(cell.driver, cell.columns, cell.rows), std::tuple(String("DTED"), 1201, 1201));
    // Level 1 has 1200 steps a degree and so 1201 posts, including both edges. The posts are cell
    // centres, so the raster's corner lies half a step outside the degree.
    EXPECT_NEAR(cell.transform[0], 9 - 0.5 / 1200, 1e-9);
    EXPECT_NEAR(cell.transform[3], 46 + 0.5 / 1200, 1e-9);
    // The post at 9.5 east, 45.5 north: column 500 and row 50 of the input.
    EXPECT_EQ(cell.cells[0][600 * 1201 + 600], 550);

    Run("RasterToDTED", {"north.tif", "dted", "DTED_0"});
    const PeerRaster north = ReadWithGdal("dted/DTED0/E009/N60.DT0");
    // Level 0 has 121 posts a degree from north to south. At 60 degrees north the spacing of the
    // columns is doubled, leaving 120 / 2 + 1 = 61.
    EXPECT_EQ(std::pair(north.columns, north.rows), std::pair(61, 121));
    EXPECT_EQ(north.cells[0][60 * 61 + 30], 7);

    // South of the equator a cell takes the zone of its northern edge: S80 spans 80 to 79 degrees south.
    WriteWithGdal(
        "far_south.tif", "GTiff", 100, 200, 1, GDT_Int16, {9, 0.01, 0, -79, 0, -0.01}, std::nullopt,
        [](int, int, int) { return 3; }, 4326);
    WriteWithGdal(
        "mid_south.tif", "GTiff", 100, 100, 1, GDT_Int16, {9, 0.01, 0, -49, 0, -0.01}, std::nullopt,
        [](int, int, int) { return 4; }, 4326);
    Run("RasterToDTED", {"far_south.tif", "dted", "DTED_0"});
    Run("RasterToDTED", {"mid_south.tif", "dted", "DTED_0"});
    // A file is named after its southern edge, so S80 reaches up to 79 degrees. The columns are
    // 120 divided by 6, 4 and 1, plus one: 21, 31 and 121. Taking the southern edge for the zone
    // would give S80 the wrong width.
    for (const auto& [name, columns] : std::initializer_list<std::pair<const char*, int>>{
             {"dted/DTED0/E009/S81.DT0", 21}, {"dted/DTED0/E009/S80.DT0", 31}, {"dted/DTED0/E009/S50.DT0", 121}}) {
        const PeerRaster southern = ReadWithGdal(name);
        EXPECT_EQ(std::pair(southern.columns, southern.rows), std::pair(columns, 121)) << name;
    }

    WriteWithGdal(
        "pair.tif", "GTiff", 4, 4, 2, GDT_Int16, {9, 0.01, 0, 46, 0, -0.01}, std::nullopt,
        [](int, int, int) { return 1; }, 4326);
    // A DTED cell holds one height a post, so a raster of two bands is refused.
    EXPECT_EQ(Try("RasterToDTED", {"pair.tif", "dted"}).ErrorId(), 5387);
}

// DTED stores whole numbers, so heights with fractions change. The run has to say how many posts
// that concerns, while an input of whole numbers must pass without the remark.
TEST_F(RasterTools, RasterToDtedCountsThePostsThatItsWholeNumbersChange) {
    // Heights of a quarter metre over 9 to 10 east, 60 to 61 north, and the same as whole numbers.
    for (const auto& [name, type, height] : {std::tuple("reals.tif", GDT_Float32, 7.25), {"whole.tif", GDT_Int16, 7.0}})
        WriteWithGdal(
            name, "GTiff", 100, 100, 1, type, {9, 0.01, 0, 61, 0, -0.01}, std::nullopt,
            [height](int, int, int) { return height; }, 4326);
    fs::create_directory("dted");
    const ToolResult whole = Run("RasterToDTED", {"whole.tif", "dted", "DTED_0", "NEAREST"});
    EXPECT_THAT(whole.Log(), testing::Not(testing::HasSubstr("changed: the format holds heights")));
    // The second run writes the same file as the first, so overwriting is needed.
    environment.overwriteOutputs = true;
    const ToolResult reals = Run("RasterToDTED", {"reals.tif", "dted", "DTED_0", "NEAREST"});
    const PeerRaster cell = ReadWithGdal("dted/DTED0/E009/N60.DT0");
    // Counts the posts with data in the file itself, -32767 being the void. As each height of 7.25
    // changes, the number in the message has to be the same. The full cell has 61 * 121 = 7381
    // posts.
    const auto posts = std::ranges::count_if(cell.cells[0], [](double post) { return post != -32767; });
    EXPECT_GT(posts, 7000);
    EXPECT_THAT(reals.Log(), testing::HasSubstr(Format("keep {} posts changed: the format holds heights as whole "
                                                       "numbers from -32768 to 32767, so that the height 7.25 of "
                                                       "cells of 32_BIT_FLOAT became 7.",
                                                       posts)));
}

TEST_F(RasterTools, RasterToDtedResamplesBilinearlyUnlessTold) {
    WriteWithGdal(
        "slope.tif", "GTiff", 300, 300, 1, GDT_Int16, {9.2, 0.002, 0, 45.8, 0, -0.002}, std::nullopt,
        [](int, int column, int row) { return column * 7 + row * 3; }, 4326);
    // The folder is removed before each run, so that the posts read are those of this run and no
    // earlier file stands in the way.
    const auto posts = [&](const StringArray& values) {
        fs::remove_all("dted");
        Run("RasterToDTED", values);
        return ReadWithGdal("dted/DTED1/E009/N45.DT1").cells;
    };
    const auto nearest = posts({"slope.tif", "dted", "DTED_1", "NEAREST"});
    const auto bilinear = posts({"slope.tif", "dted", "DTED_1", "BILINEAR"});
    EXPECT_NE(nearest, bilinear);
    // With nothing said, the result equals the bilinear one; with the environment set, it equals
    // the nearest one. The first comparison above ensures that the two can be told apart on this
    // slope.
    EXPECT_EQ(posts({"slope.tif", "dted"}), bilinear);
    environment.Set("resamplingMethod", "NEAREST");
    EXPECT_EQ(posts({"slope.tif", "dted"}), nearest) << "the environment stands for the parameter left out";
}

// The input spans three by two degrees, six cells. Data lies in the western degree, in both its
// cells, and in a single input cell at the north-eastern corner, so three cells are left without
// any.
TEST_F(RasterTools, RasterToDtedWritesNoCellWithoutData) {
    // 20 to 23 degrees east, 40 to 42 north, with data west of 20.95 degrees and in the north-east corner only.
    WriteWithGdal(
        "coast.tif", "GTiff", 300, 200, 1, GDT_Int16, {20, 0.01, 0, 42, 0, -0.01}, -9999.0,
        [](int, int column, int row) { return column < 95 || (column == 299 && row == 0) ? 100 + row : -9999; }, 4326);
    fs::create_directory("dted");
    const ToolResult run = Run("RasterToDTED", {"coast.tif", "dted", "DTED_0", "NEAREST"});
    EXPECT_THAT(run.Log(), testing::HasSubstr("3 of the 6 cells hold no data, so no file is written for them."));
    for (const auto& [name, written] :
         std::initializer_list<std::pair<const char*, bool>>{{"dted/DTED0/E020/N40.DT0", true},
                                                             {"dted/DTED0/E020/N41.DT0", true},
                                                             {"dted/DTED0/E021/N40.DT0", false},
                                                             {"dted/DTED0/E021/N41.DT0", false},
                                                             {"dted/DTED0/E022/N40.DT0", false},
                                                             {"dted/DTED0/E022/N41.DT0", true}})
        EXPECT_EQ(fs::exists(name), written) << name;
    // The folder of a degree of longitude is made only when a file goes into it.
    EXPECT_FALSE(fs::exists("dted/DTED0/E021")) << "no folder without cells";
    // One post of the corner cell has data; the others are void, as the format has it.
    const PeerRaster corner = ReadWithGdal("dted/DTED0/E022/N41.DT0");
    EXPECT_EQ(corner.noData, -32767.0);
    // The post in row 1 and column 119 lies at 22.9917 east and 41.9917 north, inside the one
    // corner cell with data, which holds 100 + 0. The middle of the file is void.
    EXPECT_EQ(std::pair(corner.cells[0][121 + 119], corner.cells[0][60 * 121 + 60]), std::pair(100.0, -32767.0));

    // A raster without any data writes nothing.
    WriteWithGdal(
        "sea.tif", "GTiff", 100, 100, 1, GDT_Int16, {20, 0.01, 0, 42, 0, -0.01}, -9999.0,
        [](int, int, int) { return -9999; }, 4326);
    fs::create_directory("empty");
    // The message changes to the singular for one cell, and the output folder stays empty.
    EXPECT_THAT(Run("RasterToDTED", {"sea.tif", "empty", "DTED_0"}).Log(),
                testing::HasSubstr("1 of the 1 cells holds no data, so no file is written for it."));
    EXPECT_TRUE(fs::is_empty("empty"));
    // A missing output folder is made, a file in its place refused.
    Run("RasterToDTED", {"coast.tif", "made/here", "DTED_0"});
    EXPECT_TRUE(fs::exists("made/here/DTED0/E020/N40.DT0"));
    std::ofstream("taken") << "a file";
    // A file called taken stands where the folder should be; the tool must not replace it or write
    // beside it.
    EXPECT_EQ(Try("RasterToDTED", {"coast.tif", "taken"}).ErrorId(), 5388);
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

// Mosaic changes an existing raster: the target grows to the east and its cells, NoData and
// statistics have to be right afterwards. The steps build on one another, since base.tif is
// changed again further down.
TEST_F(RasterTools, MosaicGrowsTheTargetAndReplacesItWhole) {
    WriteWithGdal("base.tif", "GTiff", 30, 20, 1, GDT_Byte, c_origin, 0.0,
                  [](int, int column, int) { return column < 5 ? 0 : 1; });
    WriteWithGdal("east.tif", "GTiff", 30, 20, 1, GDT_Byte, {500200, 10, 0, 4000000, 0, -10}, std::nullopt,
                  [](int, int, int) { return 2; });
    Run("CalculateStatistics", {"base.tif"});
    Run("Mosaic", {"east.tif", "base.tif", "LAST"});
    const PeerRaster base = ReadWithGdal("base.tif");
    EXPECT_EQ(std::pair(base.columns, base.rows), std::pair(50, 20));
    EXPECT_EQ(base.cells[0][0], 0) << "NoData where neither has data";
    EXPECT_EQ(base.cells[0][10], 1);
    EXPECT_EQ(base.cells[0][25], 2) << "LAST puts the input over the target";
    // The target had statistics before, so it has them afterwards, and the maximum of 2 comes from
    // the new cells. Keeping the old ones would give 1.
    ASSERT_TRUE(base.statistics) << "the statistics that it had are computed again";
    EXPECT_EQ((*base.statistics)[1], 2);

    Run("Mosaic", {"east.tif", "base.tif", "FIRST", "#", "2"});
    // With 2 as the background value, the input has no data at all, so the run adds nothing. The 2
    // at column 25 was put there by the mosaic before.
    EXPECT_EQ(ReadWithGdal("base.tif").cells[0][25], 2) << "the background value 2 of the input is no data";

    // An empty target takes the inputs' extent on its own cells.
    Run("CreateRasterDataset", {".", "empty.tif", "10", "8_BIT_UNSIGNED", "EPSG:32633"});
    Run("Mosaic", {"base.tif;east.tif", "empty.tif", "MAXIMUM"});
    const PeerRaster filled = ReadWithGdal("empty.tif");
    EXPECT_EQ(std::pair(filled.columns, filled.rows), std::pair(50, 20));
    EXPECT_EQ(filled.cells[0][49], 2);
    // Once filled, the raster loses the mark of an empty one, so the next mosaic treats its cells
    // as data.
    EXPECT_FALSE(filled.metadata.contains("EMPTY"));

    // An input of another system is shown in the target's; 500000 E lies on the zone's central meridian, 15 E.
    WriteWithGdal(
        "degrees.tif", "GTiff", 20, 60, 1, GDT_Byte, {15.0015, 0.0001, 0, 36.146, 0, -0.0001}, std::nullopt,
        [](int, int, int) { return 3; }, 4326);
    Run("Mosaic", {"degrees.tif", "base.tif", "LAST"});
    const PeerRaster both = ReadWithGdal("base.tif");
    // Finds a cell by map coordinates, because the mosaic may have moved the corner. The cell
    // height is negative and is turned round for the division.
    const auto at = [&both](double x, double y) {
        const auto column = static_cast<int>((x - both.transform[0]) / both.transform[1]);
        const auto row = static_cast<int>((both.transform[3] - y) / -both.transform[5]);
        return both.cells[0][static_cast<size_t>(row * both.columns + column)];
    };
    // The first point lies within the strip of degrees that was laid on top, the second a hundred
    // metres west of it, where the old value must still stand.
    EXPECT_EQ(std::pair(at(500250, 3999900), at(500100, 3999850)), std::pair(3.0, 1.0));

    // A target without NoData grown past a gap: the gap has no data, and the target's 0 stay data.
    WriteWithGdal("plain.tif", "GTiff", 10, 10, 1, GDT_Byte, c_origin, std::nullopt, [](int, int, int) { return 0; });
    WriteWithGdal("beyond.tif", "GTiff", 10, 10, 1, GDT_Byte, {500200, 10, 0, 4000000, 0, -10}, std::nullopt,
                  [](int, int, int) { return 2; });
    Run("Mosaic", {"beyond.tif", "plain.tif"});
    const PeerRaster grown = ReadWithGdal("plain.tif");
    ASSERT_EQ(std::pair(grown.columns, grown.noData.has_value()), std::pair(30, true));
    // The target covers the columns 0 to 9 and the input 20 to 29. Column 15 is in the gap and
    // gets a NoData value newly chosen, which may not be 0, as the target's own cells are 0.
    EXPECT_EQ(std::tuple(grown.cells[0][0], grown.cells[0][15], grown.cells[0][25]),
              std::tuple(0.0, *grown.noData, 2.0));

    EXPECT_EQ(Try("Mosaic", {"heights.tif", "base.tif", "#", "#", "#", "#", "#", "1"}).ErrorId(), 169);
    WriteWithGdal("pair.tif", "GTiff", 4, 4, 2, GDT_Byte, c_origin, std::nullopt, [](int, int, int) { return 1; });
    EXPECT_EQ(Try("Mosaic", {"pair.tif", "base.tif"}).ErrorId(), 157);
}

// A mosaic reads the target, builds a larger one and puts it in place. Two at once would lose the
// work of one, so the tools take a lock on the target first. Three tools that change a raster this
// way are tried against a lock held by the test.
TEST_F(RasterTools, ToolsThatMosaicIntoARasterTakeItOneAtATime) {
    WriteWithGdal("base.tif", "GTiff", 30, 20, 1, GDT_Byte, c_origin, 0.0, [](int, int, int) { return 1; });
    fs::create_directory("tiles");
    WriteWithGdal("tiles/east.tif", "GTiff", 30, 20, 1, GDT_Byte, {500200, 10, 0, 4000000, 0, -10}, std::nullopt,
                  [](int, int, int) { return 2; });
    const String before = ReadFile("base.tif");
    const std::vector<std::pair<String, StringArray>> runs = {
        {"Mosaic", {"tiles/east.tif", "base.tif"}},
        {"WorkspaceToRasterDataset", {"tiles", "base.tif"}},
        {"Append", {"tiles/east.tif", "base.tif"}},
    };
    // While another run holds the target, each fails, names it and leaves it as it was.
    {
        // The lock lasts to the end of the block. After that the same three calls have to succeed,
        // which shows that the refusals left nothing locked behind.
        const DatasetLock held = RasterDataset::Open("base.tif").LockForEdit();
        for (const auto& [tool, values] : runs) {
            SCOPED_TRACE(tool);
            const ToolResult refused = Try(tool, values);
            EXPECT_FALSE(refused.ok);
            EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("base.tif"));
            // The file is compared byte for byte, so even a rewritten header would be noticed.
            EXPECT_TRUE(ReadFile("base.tif") == before);
        }
    }
    for (const auto& [tool, values] : runs) {
        SCOPED_TRACE(tool);
        Run(tool, values);
        EXPECT_EQ(ReadWithGdal("base.tif").columns, 50);
    }
}

// Follows the messages of the batch tool by their numbers, in order. The numbers tell which step
// was taken for a raster, which was passed over and why.
TEST_F(RasterTools, BatchPyramidsAndStatisticsSayWhatEachRasterGets) {
    fs::create_directories("few");
    WriteWithGdal("few/small.tif", "GTiff", 30, 20, 1, GDT_Byte, c_origin, std::nullopt,
                  [](int, int column, int row) { return column + row; });
    // Messages without a number of their own are left out, so that the expected lists contain the
    // numbered ones only.
    const auto ids = [](const ToolResult& result) {
        std::vector<int> found;
        for (const GPMessage& message : result.messages) {
            if (message.id > 0)
                found.push_back(message.id);
        }
        return found;
    };
    // Too small for pyramids, and without statistics: it gets statistics only.
    const ToolResult first = Run("BatchBuildPyramidsAndCalculateStatistics", {"few"});
    EXPECT_EQ(ids(first), (std::vector<int>{86068, 1274, 86069, 86199}));
    EXPECT_THAT(first.Log(), testing::HasSubstr("1 of 1 rasters"));
    // Statistics computed as asked are kept; other skip factors compute them anew.
    EXPECT_EQ(ids(Run("BatchBuildPyramidsAndCalculateStatistics", {"few", "#", "NONE"})),
              (std::vector<int>{86069, 86070, 86199}));
    EXPECT_EQ(ids(Run("BatchBuildPyramidsAndCalculateStatistics", {"few", "#", "NONE", "#", "#", "#", "#", "2"})),
              (std::vector<int>{86069, 86199}));
    // Each raster passed over is named, so that the words of one are not those of another.
    WriteWithGdal("few/other.tif", "GTiff", 30, 20, 1, GDT_Byte, c_origin, std::nullopt,
                  [](int, int column, int) { return column; });
    Run("BatchBuildPyramidsAndCalculateStatistics", {"few", "#", "NONE"});
    // The call is made twice: the first also computes the statistics of the new raster, and the
    // second finds both done, so that both names must appear.
    const String kept = Run("BatchBuildPyramidsAndCalculateStatistics", {"few", "#", "NONE"}).Log();
    for (const char* name : {"other.tif", "small.tif"})
        EXPECT_THAT(kept,
                    testing::HasSubstr(Format("The statistics of {} were computed with these skip factors", name)));
}

// The batch is run with several instances and then one after the other, and the results are
// compared. Further parts cover a list file, the rasters of one GeoPackage, files that must stay
// untouched, and pyramids without their first level.
TEST_F(RasterTools, BatchPyramidsAndStatisticsGiveTheSameOnAnyInstanceCount) {
    fs::create_directories("tiles/deeper");
    for (const String name : {"tiles/a.tif", "tiles/b.img", "tiles/deeper/c.tif"})
        WriteWithGdal(name, name.ends_with("img") ? "HFA" : "GTiff", 1100, 1030, 1, GDT_Byte, c_origin, std::nullopt,
                      [](int, int column, int row) { return (column + row) % 200; });
    Run("BatchBuildPyramidsAndCalculateStatistics", {"tiles", "NONE"});
    EXPECT_EQ(ReadWithGdal("tiles/a.tif").overviews, 3);
    EXPECT_TRUE(ReadWithGdal("tiles/b.img").statistics);
    EXPECT_FALSE(ReadWithGdal("tiles/deeper/c.tif").statistics) << "subfolders only when asked";

    environment.Set("parallelProcessingFactor", "3");
    Run("BatchBuildPyramidsAndCalculateStatistics", {"tiles", "#", "#", "#", "#", "#", "#", "2", "2"});
    const PeerRaster parallel = ReadWithGdal("tiles/deeper/c.tif");
    environment.Set("parallelProcessingFactor", "#");
    // The list has an empty line between its two paths, which must be passed over rather than
    // taken for a raster.
    std::ofstream("list.txt") << "tiles/a.tif\n\ntiles/deeper/c.tif\n";
    // The statistics already have the factors 2 and 2 from the parallel run. OVERWRITE is needed
    // to have them computed again, or the comparison would be between the same numbers.
    Run("BatchBuildPyramidsAndCalculateStatistics",
        {"list.txt", "#", "#", "#", "#", "#", "#", "2", "2", "#", "#", "#", "#", "#", "#", "OVERWRITE"});
    const PeerRaster sequential = ReadWithGdal("tiles/deeper/c.tif");
    EXPECT_EQ(parallel.overviews, 3);
    EXPECT_EQ(parallel.statistics, sequential.statistics);
    EXPECT_EQ(parallel.histogram, sequential.histogram);
    EXPECT_EQ(sequential.bandMetadata.at("STATISTICS_SKIPFACTORX"), "2");

    // The rasters of a GeoPackage, changed in a draft of it, go back into it together.
    Run("CopyRaster", {"tiles/a.tif", "tiles.gpkg/a"});
    Run("CopyRaster", {"tiles/b.img", "tiles.gpkg/b"});
    const PeerRaster unchanged = ReadWithGdal("GPKG:tiles.gpkg:b");
    Run("BatchBuildPyramidsAndCalculateStatistics",
        {"tiles.gpkg", "#", "#", "#", "#", "#", "#", "2", "2", "#", "#", "#", "#", "#", "#", "OVERWRITE"});
    for (const char* name : {"a", "b"}) {
        SCOPED_TRACE(name);
        const PeerRaster batched = ReadWithGdal(Format("GPKG:tiles.gpkg:{}", name));
        EXPECT_EQ(batched.overviews, 3);
        // Both rasters were written from the same formula, one through a .tif and one through an
        // .img, so the cells of b serve as the reference for a as well.
        EXPECT_EQ(batched.cells, unchanged.cells);
        const std::optional<BandStatistics> kept =
            RasterDataset::Open(Format("tiles.gpkg/{}", name)).OpenStore()->GetStatistics(0);
        ASSERT_TRUE(kept);
        EXPECT_EQ(std::pair(kept->skipX, kept->skipY), std::pair(2, 2));
    }
    EXPECT_TRUE(std::ranges::none_of(fs::directory_iterator("."), [](const fs::directory_entry& entry) {
        return entry.path().filename().string().starts_with(".kessaline");
    }));

    // A .tif keeps its own file: what the batch computes goes beside it, and overrides what the file held.
    Run("CalculateStatistics", {"tiles/a.tif"});
    const String before = ReadFile("tiles/a.tif");
    Run("BatchBuildPyramidsAndCalculateStatistics",
        {"tiles/a.tif", "#", "#", "#", "#", "#", "#", "3", "3", "#", "#", "#", "#", "#", "#", "OVERWRITE"});
    // The .tif is the same byte for byte, and yet the next line finds the factor 3: it is read
    // from the file beside the raster, which takes precedence over what the raster itself holds.
    EXPECT_TRUE(ReadFile("tiles/a.tif") == before);
    EXPECT_EQ(ReadWithGdal("tiles/a.tif").bandMetadata.at("STATISTICS_SKIPFACTORX"), "3");

    // Without the first level, the pyramids start at a quarter of the size.
    for (const char* tool : {"BuildPyramids", "BatchBuildPyramidsAndCalculateStatistics"}) {
        SCOPED_TRACE(tool);
        fs::copy_file("tiles/a.tif", "skipped.tif", fs::copy_options::overwrite_existing);
        // The name is used for both tools, so the first one's pyramids are removed. Of the raster
        // only the .tif itself was copied, without the pyramids of the original.
        fs::remove("skipped.tif.ovr");
        const StringArray values = tool == StringView("BuildPyramids")
                                       ? StringArray{"skipped.tif", "#", "SKIP_FIRST"}
                                       : StringArray{"skipped.tif", "#", "#", "NONE",       "#", "#", "#", "#",
                                                     "#",           "#", "#", "SKIP_FIRST", "#", "#", "#", "OVERWRITE"};
        Run(tool, values);
        GDALDatasetUniquePtr skipped(GDALDataset::Open("skipped.tif", GDAL_OF_RASTER | GDAL_OF_READONLY));
        ASSERT_EQ(skipped->GetRasterBand(1)->GetOverviewCount(), 2);
        // The usual first level would be 550 cells wide. Skipping it leaves two of the three,
        // starting at 1100 / 4 = 275.
        EXPECT_EQ(skipped->GetRasterBand(1)->GetOverview(0)->GetXSize(), 275);
    }
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

// Has its own heights.tif of 1000 by 600 cells, in the same pattern but not square in shape, so
// that fitting it to square tiles changes the cells visibly.
class RasterToGeoPackageTool : public ToolTest {
protected:
    // The highest value is 3 * 998 + 599 = 3593, below 4096, so the remainder never wraps here and
    // heights rise steadily to the lower right.
    RasterToGeoPackageTool() {
        WriteWithGdal("heights.tif", "GTiff", 1000, 600, 1, GDT_UInt16, c_origin, 65535.0,
                      [](int, int column, int row) { return column == 999 ? 65535 : (column * 3 + row) % 4096; });
    }
};

// Goes through the tiling schemes from the simplest one. Rasters are added to the same GeoPackage
// one after the other, and the first is read again later to show that it did not change.
TEST_F(RasterToGeoPackageTool, StretchesIntoBytesOnSquareTiles) {
    const ToolResult squeezed = Run("RasterToGeoPackage", {"heights.tif", "maps.gpkg", "heights"});
    EXPECT_NE(squeezed.Log().find("has cells of 19.53125 by 11.71875 rather than 10 by 10: the tiling scheme TILED "
                                  "lays the raster's extent on 512 by 512 cells"),
              String::npos)
        << squeezed.Log();
    const PeerRaster heights = ReadWithGdal("GPKG:maps.gpkg:heights");
    // 1000 by 600 cells squeeze to 512 by 512; the heights, up to 3593, span 12 bits, stretched onto 0 to 254, as
    // every fifth column and row counts them.
    EXPECT_EQ(std::tuple(heights.columns, heights.rows, heights.bands, heights.type),
              std::tuple(512, 512, 1, GDT_Byte));
    EXPECT_EQ(heights.noData, 255.0);
    // The extent of 10000 by 6000 units is laid on 512 by 512 cells, so a cell is 19.53125 wide
    // and 11.71875 high. This is also what the log must say.
    EXPECT_EQ(heights.transform[1], 10 * 1000 / 512.0);
    std::vector<double> data;
    std::ranges::copy_if(heights.cells[0], std::back_inserter(data), [](double value) { return value != 255; });
    const auto [least, most] = std::ranges::minmax(data);
    EXPECT_EQ(least, 0);
    // Counting every fifth column and row, the greatest height seen is 3 * 995 + 595 = 3580.
    // Stretched from 0 to 4095 onto 0 to 254 it becomes about 222; one unit is allowed for the
    // rounding.
    EXPECT_NEAR(most, 254 * 3580 / 4095.0, 1);
    // Some cells must be NoData, from the last column of the input; the minimum and maximum above
    // were taken without them.
    EXPECT_LT(data.size(), heights.cells[0].size());

    // Bytes go as they are, beside the first raster; the web-mercator tiling moves them into its system.
    WriteWithGdal("bytes.tif", "GTiff", 64, 64, 3, GDT_Byte, c_origin, std::nullopt,
                  [](int band, int column, int) { return band * 50 + column; });
    Run("RasterToGeoPackage", {"bytes.tif", "maps.gpkg", "bytes", "GOOGLE_EARTH_WEB_MERCATOR"});
    EXPECT_EQ(SpatialReference::Parse(ReadWithGdal("GPKG:maps.gpkg:bytes").wkt).EpsgCode(), 3857);
    EXPECT_EQ(ReadWithGdal("GPKG:maps.gpkg:heights").cells, heights.cells);
    // Cells that the tiles keep are not told of.
    EXPECT_EQ(Run("RasterToGeoPackage", {"bytes.tif", "maps.gpkg", "plain"}).Log().find("rather than"), String::npos);
    // A raster of 64 by 64 bytes needs neither a stretch nor other cells, so it goes into its tile
    // unchanged and the log does not mention a cell size.
    EXPECT_EQ(ReadWithGdal("GPKG:maps.gpkg:plain").cells, ReadWithGdal("bytes.tif").cells);
    // The output coordinate system takes the raster into it.
    environment.Set("outputCoordinateSystem", "EPSG:4326");
    Run("RasterToGeoPackage", {"bytes.tif", "maps.gpkg", "degrees"});
    EXPECT_EQ(SpatialReference::Parse(ReadWithGdal("GPKG:maps.gpkg:degrees").wkt).EpsgCode(), 4326);
}

// A run can be stopped at different points of its writing, and GDAL may raise errors of its own
// when its work is cut off. The user should read of the cancellation alone, whichever question was
// answered with no.
TEST_F(RasterToGeoPackageTool, ARunCancelledWhileItWritesSaysSoAlone) {
    const auto convert = [&](ITrackCancel* tracker) {
        return Try("RasterToGeoPackage", {"heights.tif", "maps.gpkg", "heights"}, tracker);
    };
    // Learns the number of questions from a full run, whose file is then removed. The loop after
    // it stops the run at the last question first and goes back to the middle.
    const int questions = QuestionsAsked(convert, [] { std::filesystem::remove("maps.gpkg"); });
    // Each question from the last back to the middle of the run, where the tiles are being written.
    for (int nth = questions; nth > questions / 2; --nth) {
        struct StopAt final : ITrackCancel {
            // Says yes until the question numbered nth is reached and no from then on. With nth at
            // 3, two questions are answered with yes.
            bool Continue() override { return ++asked < nth; }
            int nth = 0, asked = 0;
        } stop;
        // The limit is set after construction, since the local struct cannot use the loop's
        // variable by itself.
        stop.nth = nth;
        const ToolResult cancelled = convert(&stop);
        ASSERT_EQ(cancelled.status, E_ABORT) << nth;
        EXPECT_EQ(cancelled.ErrorText(), "The run was cancelled.") << nth << ": " << cancelled.Log();
    }
}

// A scheme file fixes origin, tile size and the resolutions of the levels. The output has to take
// its cell size and the places of its tiles from the file, and not from the raster.
TEST_F(RasterToGeoPackageTool, LaysTilesOutByASchemeFile) {
    // A geographic scheme of two levels, from one tile of 180 degrees.
    std::ofstream("scheme.xml")
        << "<CacheInfo><TileCacheInfo><SpatialReference><WKID>4326</WKID></SpatialReference>"
           "<TileOrigin><X>-180</X><Y>90</Y></TileOrigin><TileCols>256</TileCols><TileRows>256</TileRows>"
           "<DPI>96</DPI><LODInfos>"
           "<LODInfo><LevelID>0</LevelID><Scale>295829355.45</Scale><Resolution>0.703125</Resolution></LODInfo>"
           "<LODInfo><LevelID>1</LevelID><Scale>147914677.73</Scale><Resolution>0.3515625</Resolution></LODInfo>"
           "</LODInfos></TileCacheInfo></CacheInfo>";
    WriteWithGdal(
        "world.tif", "GTiff", 100, 50, 1, GDT_Byte, {0, 0.4, 0, 40, 0, -0.4}, std::nullopt,
        [](int, int column, int) { return column; }, 4326);
    Run("RasterToGeoPackage", {"world.tif", "world.gpkg", "world", "FROM_FILE", "scheme.xml"});
    const PeerRaster world = ReadWithGdal("GPKG:world.gpkg:world");
    // The cells of 0.4 degrees lie between the two resolutions, 0.703125 and 0.3515625, and the
    // finer one is used, so no detail is lost.
    EXPECT_EQ(world.transform[1], 0.3515625);
    // The tiles start at -180 and are 256 * 0.3515625 = 90 degrees wide. The raster's left edge
    // must be a whole number of tiles from there.
    EXPECT_EQ(std::fmod(world.transform[0] + 180, 0.3515625 * 256), 0);

    // The levels suggested reach from the raster's coarsest pyramid to its own cells; a range of two levels or more
    // suggests pyramids of the GeoPackage.
    String levels;
    // Each level halves the one before: 0.703125, 0.3515625, 0.17578125 and so on. With five
    // levels there are coarser and finer ones than the raster needs.
    for (int level = 0; level < 5; ++level)
        levels += Format("<LODInfo><LevelID>{}</LevelID><Scale>{}</Scale><Resolution>{}</Resolution></LODInfo>", level,
                         295829355.45 / (1 << level), 0.703125 / (1 << level));
    std::ofstream("deep.xml") << "<CacheInfo><TileCacheInfo><SpatialReference><WKID>4326</WKID></SpatialReference>"
                                 "<TileOrigin><X>-180</X><Y>90</Y></TileOrigin><LODInfos>"
                              << levels << "</LODInfos></TileCacheInfo></CacheInfo>";
    WriteWithGdal(
        "fine.tif", "GTiff", 1100, 550, 1, GDT_Byte, {0, 0.1, 0, 60, 0, -0.1}, std::nullopt,
        [](int, int column, int) { return column % 200; }, 4326);
    Run("RasterToGeoPackage", {"fine.tif", "world.gpkg", "fine", "FROM_FILE", "deep.xml"});
    EXPECT_EQ(ReadWithGdal("GPKG:world.gpkg:fine").overviews, 0) << "levels 1 to 3, for cells of 0.1 to 0.215";
    Run("BuildPyramids", {"fine.tif"});
    Run("RasterToGeoPackage", {"fine.tif", "world.gpkg", "pyramids", "FROM_FILE", "deep.xml"});
    // Building pyramids of the input adds coarser cells to it, which widens the range of levels
    // suggested. The same call therefore gives pyramids now and gave none before.
    EXPECT_GE(ReadWithGdal("GPKG:world.gpkg:pyramids").overviews, 1) << "levels 0 to 3, down to cells of 0.8";

    // A scheme file that cannot be read fails the run, rather than writing without it.
    std::ofstream("broken.xml") << "<CacheInfo><TileCacheInfo><LODInfos><LODInfo><Scale>x";
    const ToolResult broken =
        Try("RasterToGeoPackage", {"world.tif", "world.gpkg", "again", "FROM_FILE", "broken.xml"});
    // The scheme text breaks off inside an element. The run ends with an error about the file and
    // without a table; a file that does not exist has a different number.
    EXPECT_EQ(broken.ErrorId(), 1931);
    EXPECT_FALSE(DatasetExists("world.gpkg/again"));
    EXPECT_EQ(Try("RasterToGeoPackage", {"world.tif", "world.gpkg", "gone", "FROM_FILE", "missing.xml"}).ErrorId(),
              732);
}

// Compares all cells of the output with the expected ones after a doubling of the resolution. Any
// blending at the border of the collar would give values between 0 and the band's own.
TEST_F(RasterToGeoPackageTool, LeavesNoDataOutOfTheTilesOfAScheme) {
    // Three bands of bytes with a collar of NoData on the left and at the bottom, on cells of 10 m that the scheme's
    // one level of 5 m halves; its tiles are lossless.
    WriteWithGdal("collar.tif", "GTiff", 60, 40, 3, GDT_Byte, {390000, 10, 0, 5820000, 0, -10}, 0.0,
                  [](int band, int column, int row) { return column < 10 || row >= 30 ? 0.0 : 100.0 + 50 * band; });
    std::ofstream("halves.xml")
        << "<CacheInfo><TileCacheInfo><SpatialReference><WKID>32633</WKID></SpatialReference>"
           "<TileOrigin><X>389000</X><Y>5821000</Y></TileOrigin><TileCols>256</TileCols><TileRows>256</TileRows>"
           "<DPI>96</DPI><LODInfos><LODInfo><LevelID>0</LevelID><Scale>18897.6378</Scale><Resolution>5</Resolution>"
           "</LODInfo></LODInfos></TileCacheInfo><TileImageInfo><CacheTileFormat>PNG</CacheTileFormat>"
           "</TileImageInfo></CacheInfo>";
    Run("RasterToGeoPackage", {"collar.tif", "tiles.gpkg", "collar", "FROM_FILE", "halves.xml"});
    const PeerRaster tiles = ReadWithGdal("GPKG:tiles.gpkg:collar");
    // Halving cells of 10 makes 120 by 80 out of 60 by 40. The corner is a whole number of cells
    // from the scheme's origin, 200 in both directions, so no shift is needed.
    ASSERT_EQ(std::tuple(tiles.columns, tiles.rows, tiles.transform[0], tiles.transform[3], tiles.transform[1]),
              std::tuple(120, 80, 390000.0, 5820000.0, 5.0));
    // The cells beside the collar are their own, not blended with its NoData; the collar keeps its zeros.
    for (int band = 0; band < 3; ++band) {
        for (int row = 0; row < 80; ++row) {
            for (int column = 0; column < 120; ++column) {
                // The collar doubles along with the grid: 20 columns and the rows from 60 on. An
                // ASSERT is used, as the first wrong cell usually comes with thousands more.
                const bool collar = column < 20 || row >= 60;
                ASSERT_EQ(tiles.cells[band][row * 120 + column], collar ? 0 : 100 + 50 * band)
                    << "band " << band << ", column " << column << ", row " << row;
            }
        }
    }
}

// Lists the refusals of the tool with their numbers, and then follows the advice that one of them
// gives to show that it works.
TEST_F(RasterToGeoPackageTool, ChecksWhatItIsGiven) {
    WriteWithGdal("five.tif", "GTiff", 4, 4, 5, GDT_Byte, c_origin, std::nullopt, [](int, int, int) { return 1; });
    Run("RasterToGeoPackage", {"heights.tif", "maps.gpkg", "heights"});
    const struct {
        StringArray values;
        int error;
    } cases[] = {
        {{"five.tif", "maps.gpkg", "five"}, 1947},
        {{"heights.tif", "maps.sqlite", "heights"}, 815},
        {{"heights.tif", "maps.gpkg", String(51, 'n')}, 1933},
        {{"heights.tif", "maps.gpkg", "heights"}, 1930},
    };
    // The first case has five bands, the second an extension other than .gpkg, the third a name of
    // 51 letters, and the fourth a table that was made just above.
    for (const auto& test : cases)
        EXPECT_EQ(Try("RasterToGeoPackage", test.values).ErrorId(), test.error) << test.values[2];
    // Fifty letters are the longest name taken, one less than the refused one.
    Run("RasterToGeoPackage", {"heights.tif", "maps.gpkg", String(50, 'n')});
    // The way that the refusal of too many bands names goes.
    EXPECT_THAT(Try("RasterToGeoPackage", {"five.tif", "maps.gpkg", "five"}).ErrorText(),
                testing::HasSubstr("save some of its bands as a raster first (Generate Raster of the function "
                                   "ExtractBands)"));
    Run("GenerateRaster",
        {R"({"function": "ExtractBands", "arguments": {"Raster": "five.tif", "BandIDs": [1, 2, 3]}})", "three.afr"});
    // The raster of a function with three of the five bands is accepted as input, so the way out
    // named by the message leads to a result.
    Run("RasterToGeoPackage", {"three.afr", "maps.gpkg", "three"});
    EXPECT_EQ(ReadWithGdal("GPKG:maps.gpkg:three").bands, 3);
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

// Builds a file that holds several rasters, which the tool under test is made for. The constants
// in the images tell them and their bands apart in the output.
class ExtractSubdatasetTool : public ToolTest {
protected:
    /// A .ntf file of three images: one band of 5, two bands of 7 and 8, one band of 9.
    ExtractSubdatasetTool() {
        // The number of values is the number of bands of an image. The second image has two, so
        // that stacking by image and stacking by band give different results.
        const std::vector<std::vector<double>> images = {{5}, {7, 8}, {9}};
        for (size_t i = 0; i < images.size(); ++i) {
            const std::vector<double>& values = images[i];
            WriteWithGdal(
                "image.tif", "GTiff", 20, 10, static_cast<int>(values.size()), GDT_Byte, {0, 0.1, 0, 10, 0, -0.1},
                std::nullopt, [&](int band, int, int) { return values[static_cast<size_t>(band)]; }, 4326);
            GDALDatasetUniquePtr source(GDALDataset::Open("image.tif", GDAL_OF_RASTER));
            // Room for three images is reserved when the file is created; the later ones are then
            // appended to it. The copy is closed at the end of each round, so the file is complete
            // before the next image is added.
            const char* first[] = {"NUMI=3", nullptr};
            const char* later[] = {"APPEND_SUBDATASET=YES", nullptr};
            GDALDatasetUniquePtr copy(GetGDALDriverManager()->GetDriverByName("NITF")->CreateCopy(
                "images.ntf", source.get(), false, const_cast<char**>(i == 0 ? first : later), nullptr, nullptr));
        }
    }
};

TEST_F(ExtractSubdatasetTool, StacksTheChosenSubdatasetsInTheirOrder) {
    // The choice 1;0 reverses the order of the file. The two bands of the second image come first,
    // 7 and 8, and then the 5 of the first one.
    Run("ExtractSubdataset", {"images.ntf", "stack.tif", "1;0"});
    const PeerRaster stack = ReadWithGdal("stack.tif");
    ASSERT_EQ(stack.bands, 3);
    EXPECT_EQ(stack.cells[0], std::vector<double>(200, 7));
    EXPECT_EQ(stack.cells[1], std::vector<double>(200, 8));
    EXPECT_EQ(stack.cells[2], std::vector<double>(200, 5));
    EXPECT_EQ(SpatialReference::Parse(stack.wkt).EpsgCode(), 4326);

    // Without a choice the file's own raster is written: its first image.
    Run("ExtractSubdataset", {"images.ntf", "whole.tif"});
    // Each image has 20 by 10 cells, so a band is 200 equal values.
    EXPECT_EQ(ReadWithGdal("whole.tif").cells, std::vector<std::vector<double>>{std::vector<double>(200, 5)});

    // The list offers each subdataset by number; one that is not there is refused, as is a file of one raster.
    const ToolResult missing = Try("ExtractSubdataset", {"images.ntf", "none.tif", "3"});
    EXPECT_EQ(missing.ErrorId(), 2229);
    EXPECT_THAT(missing.Log(), testing::HasSubstr("from 0 to 2"));
    EXPECT_FALSE(fs::exists("none.tif"));
    // The file image.tif is the fixture's working copy and still holds the last image, a single
    // band. As it contains one raster, there is nothing to choose from, and the refusal says which
    // kinds of files are taken.
    const ToolResult single = Try("ExtractSubdataset", {"image.tif", "plain.tif"});
    EXPECT_EQ(single.ErrorId(), 2229);
    EXPECT_THAT(single.ErrorText(), testing::HasSubstr("image.tif holds one raster; files of several are taken, such "
                                                       "as netCDF (.nc) files too."));
}

}  // namespace
}  // namespace kessaline
