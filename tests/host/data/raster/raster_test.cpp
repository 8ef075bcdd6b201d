/*
 * Checks rasters from opening to deleting, with GDAL as the independent witness: inputs are mostly
 * written with GDAL, go through the library's own types, and what it saves is read back with GDAL
 * and compared. The tests cover formats, views that clip, shift or resample, statistics, pyramids,
 * catalogue operations, the writers of several formats, and bit masks. Most inputs are made from
 * formulas, so an expected cell can be worked out from its column and row. Files have relative
 * names, so tests that write them first create a Sandbox.
 */
#include <bit>
#include <cstring>
#include <fstream>

#include "host/data/catalog.h"
#include "host/data/raster/bit_mask.h"
#include "host/data/raster/raster_catalog.h"
#include "host/data/raster/raster_statistics.h"
#include "support/gdal_peer.h"
#include "support/isolation.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

// Binary mode writes the bytes as given, without translating line ends. The temporary stream
// closes at the end of the statement, so the file is complete when the function returns.
void WriteFile(const String& path, StringView content) {
    std::ofstream(path, std::ios::binary) << content;
}

// In GDAL's order: left, cell width, row shear, top, column shear, cell height. The height is
// negative because rows run south from the top, whereas RasterGrid holds it as a positive 10.
constexpr std::array<double, 6> c_transform = {500000, 10, 0, 4000000, 0, -10};

/// A ramp of bytes, 600 by 400 cells of 10 m, with 0 as NoData in the first row.
void MakeRamp(const String& path, const char* driver = "GTiff") {
    WriteWithGdal(path, driver, 600, 400, 1, GDT_Byte, c_transform, 0.0,
                  [](int, int column, int row) { return row == 0 ? 0 : (column + row) % 250 + 1; });
}

TEST(PixelTypes, FollowTheirCodes) {
    EXPECT_EQ(PixelTypeKeywords(), "1_BIT,2_BIT,4_BIT,8_BIT_UNSIGNED,8_BIT_SIGNED,16_BIT_UNSIGNED,16_BIT_SIGNED,"
                                   "32_BIT_UNSIGNED,32_BIT_SIGNED,32_BIT_FLOAT,64_BIT");
    EXPECT_EQ(PixelTypeOfKeyword(" 16_bit_unsigned"), PixelType::U16);
    EXPECT_EQ(RangeOf(PixelType::U32).maximum, 4294967295.0);
    EXPECT_EQ(RangeOf(PixelType::S8).minimum, -128);
    // Neither byte type holds both 255 and -128, so the common type has to be wider.
    EXPECT_EQ(CommonType(PixelType::U8, PixelType::S8), PixelType::S16);
}

TEST(RasterFormats, AnswerByPathKeywordAndType) {
    EXPECT_EQ(DeriveRasterFormat("out/elev.TIF"), "TIFF");
    EXPECT_EQ(DeriveRasterFormat("out/elev"), "GRID");
    // A raster inside a .gdb has no format keyword of its own, and the folder decides rather than
    // the name after it. A .gpkg in the path decides likewise, while a name without an extension
    // means a GRID.
    EXPECT_EQ(DeriveRasterFormat("out/x.gdb/elev"), "");
    EXPECT_EQ(DeriveRasterFormat("out/x.gpkg/elev"), "GPKG");
    EXPECT_EQ(DeriveRasterFormat("out/elev.shp"), "");
    const RasterFormat& grid = *RasterFormatOfKeyword("grid");
    // A GRID keeps whole numbers as signed 32-bit and reals as 32-bit floats, so bytes are widened
    // and doubles are narrowed. PNG has no type for reals and answers with none, which callers
    // must check for.
    EXPECT_EQ(grid.StoredType(PixelType::U8), PixelType::S32);
    EXPECT_EQ(grid.StoredType(PixelType::F64), PixelType::F32);
    EXPECT_EQ(RasterFormatOfKeyword("PNG")->StoredType(PixelType::F32), std::nullopt);
    EXPECT_EQ(RasterFormatOfKeyword("JPEG2000")->keyword, "JP2");
    EXPECT_EQ(RasterFormatOfExtension("jpeg")->worldFileExtension, "jgw");
}

TEST(RasterDataset, OpensWhatGdalWrote) {
    const Sandbox sandbox;
    MakeRamp("ramp.tif");
    const RasterDataset ramp = RasterDataset::Open("ramp.tif");
    EXPECT_EQ(ramp.Grid(), (RasterGrid{600, 400, 500000, 4000000, 10, 10}));
    EXPECT_EQ(ramp.GetPixelType(), PixelType::U8);
    EXPECT_EQ(ramp.NoData(), 0.0);
    EXPECT_EQ(ramp.GetSpatialReference().EpsgCode(), 32633);
    // Kinds are compared by address, so Describe must point to the one shared object and not to a
    // copy of it.
    EXPECT_EQ(Describe("ramp.tif")->kind, &DatasetKind::RasterDataset);
    EXPECT_THAT(FailureOf([] { RasterDataset::Open("missing.tif"); }).text, testing::HasSubstr("missing.tif"));
    // The file begins as a little-endian TIFF does but holds nothing that can be read. The error
    // must still name the file, as it does for one that is missing.
    WriteFile("broken.tif", "II*\0 not a tiff");
    EXPECT_THAT(FailureOf([] { RasterDataset::Open("broken.tif"); }).text, testing::HasSubstr("broken.tif"));
}

// GeoTIFFs of the same keys share one reading of them; what GDAL would read first, an .aux.xml, still wins.
TEST(RasterDataset, ReadsEachGeoTiffsCoordinateSystemAsGdalDoes) {
    const Sandbox sandbox;
    const auto ramp = [](const String& path, int epsg, std::vector<String> options = {}) {
        WriteWithGdal(
            path, "GTiff", 60, 40, 1, GDT_Byte, c_transform, 0.0, [](int, int, int) { return 1; }, epsg,
            std::move(options));
    };
    ramp("utm.tif", 32633);
    ramp("utm_again.tif", 32633);
    ramp("laea.tif", 3035);
    ramp("big_endian.tif", 4326, {"ENDIANNESS=BIG"});
    ramp("bigtiff.tif", 3035, {"BIGTIFF=YES"});
    // BigTIFF and big-endian order together change both the layout of the header and the order of
    // its bytes, so a reading of the keys has to handle the two at once.
    ramp("bigtiff_utm.tif", 32634, {"BIGTIFF=YES", "ENDIANNESS=BIG"});
    ramp("grads.tif", 27572);
    ramp("none.tif", 0);
    ramp("overridden.tif", 32633);
    // The sidecar gives the system of laea.tif, while the keys inside overridden.tif still say
    // 32633. The expected 3035 shows that the sidecar was consulted before the keys, or before a
    // reading shared with utm.tif.
    WriteFile("overridden.tif.aux.xml", Format("<PAMDataset><SRS>{}</SRS></PAMDataset>", ReadWithGdal("laea.tif").wkt));
    // The order matters: files with equal keys are opened again after files with other keys, and
    // two files are opened twice. A shared reading handed to the wrong file would show as a wrong
    // code.
    const std::vector<std::pair<String, int>> expected = {
        {"utm.tif", 32633},       {"laea.tif", 3035},         {"utm_again.tif", 32633}, {"big_endian.tif", 4326},
        {"bigtiff.tif", 3035},    {"bigtiff_utm.tif", 32634}, {"overridden.tif", 3035}, {"utm.tif", 32633},
        {"big_endian.tif", 4326}, {"grads.tif", 27572}};
    for (const auto& [path, epsg] : expected) {
        const RasterDataset dataset = RasterDataset::Open(path);
        EXPECT_EQ(dataset.GetSpatialReference().EpsgCode(), epsg) << path;
        // Equal codes alone could hide a difference in the definition, so the system is also
        // compared with the one that GDAL reads.
        EXPECT_TRUE(dataset.GetSpatialReference().SameCoordinateSystem(SpatialReference::Parse(ReadWithGdal(path).wkt)))
            << path;
    }
    EXPECT_EQ(RasterDataset::Open("none.tif").Shape().wkt, "");
}

TEST(Raster, TypesHeld) {
    const Sandbox sandbox;
    WriteWithGdal("real.tif", "GTiff", 4, 1, 1, GDT_Float32, c_transform, std::nullopt, [](int, int column, int) {
        return std::array{-5.0, 2.6, 254.9, 300.0}[column];
    });
    Raster raster(RasterDataset::Open("real.tif"));
    // The type applies when the cells are saved: -5 is raised to 0, 2.6 is rounded to 3, 254.9 to
    // 255, and 300 is cut to 255, instead of wrapping around or losing the fraction.
    raster.SetPixelType(PixelType::U8);
    SaveRaster(raster, "bytes.tif", {}, {});
    const PeerRaster bytes = ReadWithGdal("bytes.tif");
    EXPECT_EQ(bytes.type, GDT_Byte);
    EXPECT_EQ(bytes.cells[0], (std::vector<double>{0, 3, 255, 255}));
    raster.SetPixelType(PixelType::F32);
    EXPECT_THAT(FailureOf([&] { SaveRaster(raster, "real.png", {}, {}); }).text, testing::HasSubstr("32_BIT_FLOAT"));
    // The type is refused without leaving a file behind.
    EXPECT_FALSE(fs::exists("real.png"));
}

/// Cells of a type, with a NoData, and the least and greatest values that they take.
struct TypeCase {
    GDALDataType type;
    std::optional<double> noData;
    double least, most;
};

TEST(Raster, CellsCopiedAsStoredAsTheyWouldBeRead) {
    const Sandbox sandbox;
    // Cells of each type, its extremes among them, copied into a view that reaches 100 columns beyond the source's
    // left edge, whose cells there have no data and so a NoData, and one that lies within it; a cell not a number has
    // no data.
    const double nan = std::nan("");
    for (const TypeCase& given : {TypeCase{GDT_Byte, std::nullopt, 0, 255}, TypeCase{GDT_UInt16, 0.0, 0, 65535},
                                  TypeCase{GDT_Int32, std::nullopt, -2147483648.0, 2147483647.0},
                                  TypeCase{GDT_Float32, std::nullopt, -std::ldexp(1.0, 127), std::ldexp(1.0, 127)},
                                  TypeCase{GDT_Float32, -9999.0, -1.5, std::ldexp(1.0, 100)},
                                  TypeCase{GDT_Float64, std::nullopt, -1e300, 1e300}}) {
        const bool real = given.type == GDT_Float32 || given.type == GDT_Float64;
        const auto value = [&](int column, int row) {
            // NaN is placed only in types that can hold it. Column 157 lies within both views
            // below, as do columns 150 and 151 with the extremes.
            if (real && column == 157 && row == 3)
                return nan;
            // The other values stay between 0 and 199, which every type listed can hold exactly.
            return column == 150   ? given.least
                   : column == 151 ? given.most
                                   : static_cast<double>((column * 7 + row) % 200);
        };
        WriteWithGdal("in.tif", "GTiff", 300, 280, 1, given.type, c_transform, given.noData,
                      [&](int, int column, int row) { return value(column, row); });
        const String name = GDALGetDataTypeName(given.type);
        for (const int shift : {100, -20}) {
            Raster view(RasterDataset::Open("in.tif"));
            RasterGrid grid = view.Grid();
            // A shift of 100 moves the left edge 1000 m west to 499000, so the 300 columns take
            // source columns -100 to 199. A shift of -20 moves it east to 500200, and 250 columns
            // take source columns 20 to 269, all within the source.
            grid.left -= shift * grid.cellWidth;
            grid.columns = shift > 0 ? 300 : 250;
            view.SetGrid(grid);
            SaveRaster(view, "out.tif", {}, {});
            const PeerRaster out = ReadWithGdal("out.tif");
            ASSERT_EQ(out.type, given.type) << name;
            // The output has a NoData if the source had one or if the view reaches past the
            // source, where cells need a value that means no data.
            ASSERT_EQ(out.noData.has_value(), given.noData || shift > 0) << name;
            int wrong = 0;
            for (int row = 0; row < 280; ++row) {
                for (int column = 0; column < grid.columns; ++column) {
                    const int from = column - shift;
                    double expected = from >= 0 && from < 300 ? value(from, row) : out.noData.value_or(0);
                    // Once the output has a NoData, a cell that is not a number is written as that
                    // value; without one it stays NaN.
                    if (std::isnan(expected) && out.noData)
                        expected = *out.noData;
                    const double got = out.cells[0][static_cast<size_t>(row * grid.columns + column)];
                    // NaN equals nothing, itself included, so two NaNs have to be matched
                    // separately. Wrong cells are counted and reported once instead of failing for
                    // each of the 84,000.
                    wrong += !(got == expected || (std::isnan(got) && std::isnan(expected)));
                }
            }
            EXPECT_EQ(wrong, 0) << name << " shifted " << shift;
        }
    }
}

TEST(Raster, ResamplesClipsAndKeepsTheGeoreference) {
    const Sandbox sandbox;
    MakeRamp("ramp.tif");
    const RasterDataset ramp = RasterDataset::Open("ramp.tif");
    Raster clipped(ramp);
    // The area is widened to whole cells of the source. Left 500015 goes down to 500010 and right
    // 500101 up to 500110, which makes 10 columns; the bottom 3997005 goes down to 3997000 and the
    // top is already on an edge, which makes 299 rows.
    clipped.SetClipArea(WKSEnvelope{500015, 3997005, 500101, 3999990}, std::nullopt);
    SaveRaster(clipped, "clip.img", {}, {});
    const PeerRaster clip = ReadWithGdal("clip.img");
    EXPECT_EQ(clip.driver, "HFA");
    EXPECT_EQ(std::tuple(clip.columns, clip.rows, clip.transform[0], clip.transform[3]),
              std::tuple(10, 299, 500010.0, 3999990.0));
    // The corner cell is column 1, row 1 of the ramp, so it holds 3.
    EXPECT_EQ(clip.cells[0][0], (1 + 1) % 250 + 1);
    EXPECT_EQ(clip.noData, 0.0);
    EXPECT_THAT(clip.wkt, testing::HasSubstr("33N"));

    for (const Resampling method :
         {Resampling::Nearest, Resampling::Bilinear, Resampling::Cubic, Resampling::Majority}) {
        Raster coarse(ramp);
        coarse.SetResampling(method);
        coarse.SetClipArea(std::nullopt, 20.0);
        SaveRaster(coarse, "coarse.tif", {}, {});
        const PeerRaster read = ReadWithGdal("coarse.tif");
        EXPECT_EQ(std::tuple(read.columns, read.rows, read.transform[1]), std::tuple(300, 200, 20.0));
        // The second row of 20 m cells covers the values 5, 6, 6 and 7 at its second column.
        const double expected = method == Resampling::Nearest ? 7 : 6;
        // Index 301 is column 1 of row 1 in a raster 300 cells wide. Its centre falls on the
        // corner shared by the four source cells, and nearest takes the lower right of them, which
        // holds 7; bilinear and majority both give 6.
        EXPECT_NEAR(read.cells[0][300 + 1], expected, method == Resampling::Cubic ? 0.6 : 0) << KeywordOf(method);
    }
}

TEST(Raster, TurnedCellsLieWhereTheirGeotransformPutsThem) {
    const Sandbox sandbox;
    // A quarter turn counter-clockwise: its 30 columns run north and its 20 rows east, 10 m a cell.
    constexpr GeoTransform c_turned = {500000, 0, 10, 4000000, 10, 0};
    WriteWithGdal("turned.tif", "GTiff", 30, 20, 1, GDT_Int16, c_turned, std::nullopt,
                  [](int, int column, int row) { return column + 100 * row; });
    const RasterDataset turned = RasterDataset::Open("turned.tif");
    // The stored geotransform is kept beside the grid, since a grid of left, top and cell sizes
    // cannot express a turn.
    EXPECT_EQ(turned.Shape().turned, c_turned);
    EXPECT_EQ(std::tuple(turned.Grid().columns, turned.Grid().cellWidth, turned.Grid().cellHeight),
              std::tuple(30, 10.0, 10.0));
    // Going 30 columns adds 300 m to the north and going 20 rows adds 200 m to the east, so the
    // footprint is 200 m wide and 300 m high.
    EXPECT_EQ(FootprintOf(turned, turned.GetSpatialReference()).Envelope(),
              (WKSEnvelope{500000, 4000000, 500200, 4000300}));

    // A plain view sets the raster upright, north at the top: its columns and rows change places,
    // 20 by 30, and its top is the far end of the stored columns.
    const Raster view(turned);
    const RasterGrid& grid = view.Grid();
    EXPECT_NEAR(grid.left, 500000, 1e-6);
    EXPECT_NEAR(grid.top, 4000300, 1e-6);
    EXPECT_NEAR(grid.cellWidth, 10, 1e-9);
    EXPECT_EQ(std::pair(grid.columns, grid.rows), std::pair(int64_t{20}, int64_t{30}));
    RasterReader reader(view);
    std::vector<double> cells(static_cast<size_t>(grid.CellCount()));
    // The whole view is read in one window into a buffer with its rows one after another. The
    // first cell, in the north-west, comes from stored column 29 of row 0 and holds 29.
    reader.Read(0, {0, 0, grid.columns, grid.rows}, cells.data());
    for (int64_t j = 0; j < grid.rows; ++j) {
        for (int64_t i = 0; i < grid.columns; ++i) {
            // The stored cell whose row lies i cells east and whose column lies 29 - j cells north.
            EXPECT_EQ(cells[static_cast<size_t>(j * grid.columns + i)], static_cast<double>(29 - j + 100 * i))
                << i << " " << j;
        }
    }
    // As stored: the cells in their own order.
    const Raster stored = Raster::AsStored(turned);
    // Without a placement the cells keep the 30 by 20 order of the file, and no resampling comes
    // between.
    EXPECT_EQ(stored.Grid(), turned.Grid());
    EXPECT_FALSE(stored.Placement());
}

TEST(Raster, WholeOrNothing) {
    const Sandbox sandbox;
    MakeRamp("ramp.tif");
    WriteWithGdal("out.tif", "GTiff", 2, 2, 1, GDT_Byte, c_transform, std::nullopt, [](int, int, int) { return 9; });
    // A world file beside the old raster belongs to that dataset. It must outlive a save that is
    // stopped, and must not stay to place the new raster once a save succeeds.
    WriteFile("out.tfw", "old world file");
    const Raster raster(RasterDataset::Open("ramp.tif"));
    int blocks = 0;
    RasterWriteOptions options;
    options.tileColumns = options.tileRows = 128;
    FailureOf([&] {
        // Stopped at its second window of cells, of four.
        SaveRaster(raster, "out.tif", options, [&] {
            // Throwing at the second call stops the save after some cells have been handled, when
            // a writer working on the final file would already have damaged it.
            if (++blocks == 2)
                throw Error::Cancelled();
        });
    });
    // The old raster of 2 columns is still there, so the cells were not written over it before the
    // save was complete.
    EXPECT_EQ(ReadWithGdal("out.tif").columns, 2);
    EXPECT_TRUE(fs::exists("out.tfw"));
    SaveRaster(raster, "out.tif", options, {});
    EXPECT_EQ(ReadWithGdal("out.tif").columns, 600);
    EXPECT_FALSE(fs::exists("out.tfw")) << "the old dataset's files go with it";
    // Makes sure that the folder lists something, as the loop below would pass on an empty one.
    // The loop then checks that neither the stopped save nor the finished one left a temporary
    // file.
    EXPECT_EQ(fs::directory_iterator(".") == fs::directory_iterator(), false);
    for (const fs::directory_entry& entry : fs::directory_iterator("."))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".kessaline")) << entry.path();
}

TEST(RasterStatistics, StoredWhereGdalLooks) {
    const Sandbox sandbox;
    MakeRamp("ramp.tif");
    const RasterDataset ramp = RasterDataset::Open("ramp.tif");
    const std::vector<BandSummary> summaries = CalculateStatistics(ramp, {}, {});
    // Read from the file after CalculateStatistics, so these are the stored statistics and not the
    // summaries it returned.
    const PeerRaster read = ReadWithGdal("ramp.tif");
    ASSERT_TRUE(read.statistics);

    GDALDatasetUniquePtr peer(GDALDataset::Open("ramp.tif", GDAL_OF_RASTER | GDAL_OF_READONLY));
    CPLSetThreadLocalConfigOption("GDAL_PAM_ENABLED", "NO");
    double minimum, maximum, mean, deviation;
    peer->GetRasterBand(1)->ComputeStatistics(false, &minimum, &maximum, &mean, &deviation, nullptr, nullptr);
    EXPECT_EQ((*read.statistics)[0], minimum);
    EXPECT_EQ((*read.statistics)[1], maximum);
    EXPECT_NEAR((*read.statistics)[2], mean, 1e-9);
    EXPECT_NEAR((*read.statistics)[3], deviation, 1e-9);
    std::vector<GUIntBig> counts(256);
    // With bounds of -0.5 and 255.5, each of the 256 buckets is 1 wide and centred on a byte
    // value, so value 7 is counted in bucket 7.
    peer->GetRasterBand(1)->GetHistogram(-0.5, 255.5, 256, counts.data(), false, false, nullptr, nullptr);
    EXPECT_EQ(read.histogram, counts);
    EXPECT_EQ(read.bandMetadata.at("STATISTICS_SKIPFACTORX"), "1");

    // A second calculation replaces the first. With 1 and 2 left out and 0 being NoData, the least
    // value that remains is 3, and the metadata records what was skipped and excluded.
    CalculateStatistics(ramp, {.skipX = 3, .skipY = 2, .ignoreValues = {1, 2}}, {});
    const PeerRaster skipped = ReadWithGdal("ramp.tif");
    EXPECT_EQ(skipped.bandMetadata.at("STATISTICS_SKIPFACTORY"), "2");
    EXPECT_EQ(skipped.bandMetadata.at("STATISTICS_EXCLUDEDVALUES"), "1,2");
    EXPECT_EQ((*skipped.statistics)[0], 3);
}

TEST(RasterStatistics, SameOnAnyThreadCount) {
    const Sandbox sandbox;
    WriteWithGdal("real.tif", "GTiff", 700, 300, 1, GDT_Float32, c_transform, -1.0,
                  [](int, int column, int row) { return std::sin(column * 0.37) * 1000 + row * 0.001; });
    const RasterDataset real = RasterDataset::Open("real.tif");
    // Sums of reals depend on the order of adding, and these values mix thousands with
    // thousandths. The results are still compared exactly, so blocks must be combined in an order
    // that does not depend on the threads.
    const std::vector<BandSummary> many = ComputeStatistics(real, {}, {});
    std::vector<BandSummary> one;
    {
        // The limit holds only inside these braces. The earlier run used the default number of
        // threads.
        const ThreadLimit limit(1);
        one = ComputeStatistics(real, {}, {});
    }
    EXPECT_EQ(many[0].statistics, one[0].statistics);
    EXPECT_EQ(many[0].histogram, one[0].histogram);
}

TEST(RasterStatistics, CountedAsStoredAsCountedAsValues) {
    // Cells of 8 and 16 bits are counted as they are stored unless a value is left out, which sends them through
    // doubles: leaving out one that no cell has gives the same counts both ways, the extremes of the type among them,
    // with NoData that cells have, that none has, and that the type cannot hold, and over tiles and strips of tiles.
    const Sandbox sandbox;
    for (const TypeCase& given :
         {TypeCase{GDT_Byte, std::nullopt, 0, 255}, TypeCase{GDT_Byte, 7.0, 0, 255},
          TypeCase{GDT_UInt16, 0.0, 0, 65535}, TypeCase{GDT_UInt16, 0.5, 0, 65535},
          TypeCase{GDT_Int16, -32768.0, -32768, 32767}, TypeCase{GDT_Int16, 100000.0, -32768, 32767}}) {
        const String name = Format("{} {}", GDALGetDataTypeName(given.type), given.noData.value_or(-1));
        WriteWithGdal(
            "cells.tif", "GTiff", 1100, 700, 1, given.type, c_transform, given.noData, [&](int, int column, int row) {
                // Column 3 holds the least value and row 5 the greatest; where they cross, the
                // least wins. The remainder is smaller than the span of the type, so the other
                // values start at the least and stay below the greatest.
                return column == 3 ? given.least
                       : row == 5  ? given.most
                                   : std::fmod(column * 7.0 + row * 13.0, given.most - given.least) + given.least;
            });
        const RasterDataset cells = RasterDataset::Open("cells.tif");
        for (const auto& [skipX, skipY] : {std::pair(1, 1), std::pair(3, 2)}) {
            const std::vector<BandSummary> stored = ComputeStatistics(cells, {.skipX = skipX, .skipY = skipY}, {});
            // No type listed reaches -1e9, so leaving it out changes no count and only sends the
            // cells the other way.
            const std::vector<BandSummary> values =
                ComputeStatistics(cells, {.skipX = skipX, .skipY = skipY, .ignoreValues = {-1e9}}, {});
            ASSERT_TRUE(stored[0].statistics && values[0].statistics) << name;
            const BandStatistics& a = *stored[0].statistics;
            const BandStatistics& b = *values[0].statistics;
            EXPECT_EQ(std::tuple(a.minimum, a.maximum, a.mean, a.standardDeviation),
                      std::tuple(b.minimum, b.maximum, b.mean, b.standardDeviation))
                << name << " skipping " << skipX;
            EXPECT_EQ(stored[0].histogram, values[0].histogram) << name << " skipping " << skipX;
            // The extremes are certain only when no cell is skipped, as skipping may pass over row
            // 5. Where NoData equals the least value, that value is not counted and so cannot be
            // the minimum.
            if (skipX == 1 && given.noData != given.least) {
                EXPECT_EQ(std::pair(a.minimum, a.maximum), std::pair(given.least, given.most)) << name;
            }
        }
    }
}

TEST(RasterStatistics, RealsWrittenSummedAsOneByOne) {
    // Reals that change from cell to cell, once a thread keeps their values no more, have their bounds found in lanes
    // and their sums without a check at each cell where no cell is NaN, NoData or a zero with a sign, and else are
    // summed apart from the values kept, as the first block of a thread is: both give the bits of counting them cell
    // by cell, over one cell, a run that ends short of the lanes, negative values, cells left out, and zeros of either
    // sign first, which decides the sign of a least zero.
    const auto summed = [](PixelType type, std::optional<double> noData, const std::vector<double>& cells,
                           bool first = false) {
        // This object stands for what one thread keeps between blocks. Both AddStored calls below
        // receive it, so what the first block did to it decides how the second is counted.
        WrittenCells thread(type, noData, WrittenCells::Counting::TallyOnly);
        // A block of many values first, after which the thread keeps no values.
        std::vector<double> many(70000);
        for (size_t i = 0; i < many.size(); ++i)
            many[i] = static_cast<double>(i) * 0.37 + 1;
        const auto add = [&](WrittenCells& counted, const std::vector<double>& values) {
            // AddStored takes the cells as the file would hold them, so values are packed into
            // bytes: 4 for a 32-bit real, 8 for a double.
            std::vector<std::byte> stored(values.size() * StoredBytes(type));
            for (size_t i = 0; i < values.size(); ++i) {
                if (type == PixelType::F32) {
                    const auto value = static_cast<float>(values[i]);
                    std::memcpy(stored.data() + i * sizeof(value), &value, sizeof(value));
                } else {
                    std::memcpy(stored.data() + i * sizeof(double), &values[i], sizeof(double));
                }
            }
            counted.AddStored(stored, &thread);
        };
        // The filler block goes into a summary of its own that is then dropped. Only its effect on
        // the thread's tally remains, so its values cannot enter the statistics compared.
        WrittenCells before(type, noData, WrittenCells::Counting::AllButTally);
        if (!first)
            add(before, many);
        WrittenCells counted(type, noData, WrittenCells::Counting::AllButTally);
        add(counted, cells);
        const BandStatistics statistics = counted.Summary().statistics.value();
        return std::array{std::bit_cast<uint64_t>(statistics.minimum), std::bit_cast<uint64_t>(statistics.maximum),
                          std::bit_cast<uint64_t>(statistics.mean),
                          std::bit_cast<uint64_t>(statistics.standardDeviation)};
    };
    std::vector<double> surface(65536);
    for (size_t i = 0; i < surface.size(); ++i)
        surface[i] = std::sin(static_cast<double>(i) * 0.013) * 45 + 45.5 + static_cast<double>(i % 7) * 1e-5;
    std::vector<double> downhill = surface;
    // Moves the surface from about 0.5 to 90.5 down to about -59.5 to 30.5, so its values have
    // both signs.
    for (double& value : downhill)
        value -= 60;
    // Two zeros, the first in a later lane than the second.
    const auto zeros = [](double first, double second) {
        std::vector<double> cells(40);
        // The other cells are all positive, 40 at most, so the least value is one of the two zeros
        // and its sign shows which was taken.
        for (size_t i = 0; i < cells.size(); ++i)
            cells[i] = static_cast<double>(i) + 1;
        cells[5] = first;
        cells[17] = second;
        return cells;
    };
    std::vector<double> withNaN = zeros(-0.0, 0.0);
    // A NaN keeps the block from being summed without checks, while the zeros before it must still
    // give the same sign.
    withNaN[30] = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<double> cells;
        std::optional<double> noData;
    };
    const std::vector<Case> cases{
        {"a surface", surface, std::nullopt},
        {"below zero", downhill, -9999.0},
        {"one cell", {3.25}, std::nullopt},
        {"short of the lanes", {5, 0.1, 2e-8, 7, 90, 0.3, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}, std::nullopt},
        {"a zero, then one with a sign", zeros(0.0, -0.0), 1e9},
        {"a zero with a sign first", zeros(-0.0, 0.0), std::nullopt},
        {"NoData among them", {4, 8, -1, 15, 16, 23, 42, 4, 8, 15, 16, 23, 42, 4, 8, 15, 16, 23, -1}, -1.0},
        {"NaN and zeros of both signs among them", withNaN, 1e9},
    };
    // Cell by cell, as stored.
    const auto oneByOne = [](PixelType type, std::optional<double> noData, const std::vector<double>& cells) {
        double count = 0, sum = 0, squares = 0, least = c_infinity, most = -c_infinity;
        for (double cell : cells) {
            // Rounded to a float first, as the stored cell is, so that the sums are of what the
            // file holds and not of the doubles it came from.
            const double value = type == PixelType::F32 ? static_cast<float>(cell) : cell;
            if (std::isnan(value) || value == noData)
                continue;
            ++count;
            sum += value;
            squares += value * value;
            // When both arguments are equal, std::min returns the first, so of two zeros the one
            // met first stays with its sign.
            least = std::min(least, value);
            most = std::max(most, value);
        }
        const double mean = sum / count;
        // Rounding can bring the difference slightly below 0, whose root would be NaN, so it is
        // held at 0. One cell of 3.25 gives 10.5625 - 10.5625 and so a deviation of 0.
        return std::array{std::bit_cast<uint64_t>(least), std::bit_cast<uint64_t>(most), std::bit_cast<uint64_t>(mean),
                          std::bit_cast<uint64_t>(std::sqrt(std::max(0.0, squares / count - mean * mean)))};
    };
    for (const PixelType type : {PixelType::F32, PixelType::F64}) {
        for (const Case& given : cases) {
            const auto expected = oneByOne(type, given.noData, given.cells);
            EXPECT_EQ(summed(type, given.noData, given.cells), expected) << given.name << " of " << KeywordOf(type);
            EXPECT_EQ(summed(type, given.noData, given.cells, true), expected)
                << given.name << " of " << KeywordOf(type) << ", the first block";
        }
    }
    // Which zero is the least, as one by one.
    const auto signOfLeast = [&](const std::vector<double>& cells) {
        // Element 0 holds the bits of the minimum, and the top bit is the sign: 1 for -0.0, 0 for
        // 0.0.
        return summed(PixelType::F32, std::nullopt, cells)[0] >> 63;
    };
    EXPECT_EQ(signOfLeast(zeros(-0.0, 0.0)), 1U);
    EXPECT_EQ(signOfLeast(zeros(0.0, -0.0)), 0U);
}

TEST(RasterStatistics, GatheredWhileWritingAsCountedAfter) {
    // Cells of up to 16 bits are counted by value as they are written; wider whole numbers, and reals that come in runs
    // of one value and take no more than some 65,000 values, are kept with their counts, which give the histogram;
    // other reals, as these that change from cell to cell, are read again for it. Either way the statistics, histogram
    // and table of values are those that counting the cells gives.
    const Sandbox sandbox;
    // The values are how many distinct ones the cells take, and the scale multiplies them. With 97
    // values and a scale of 100003 the greatest is 9,700,291, which needs more than 16 bits but
    // fits in 32.
    struct Case {
        PixelType type;
        double scale;
        int64_t values;
    };
    for (const auto& [type, scale, values] :
         {Case{PixelType::U8, 1, 97}, Case{PixelType::S16, 1, 97}, Case{PixelType::S32, 100003, 97},
          Case{PixelType::F32, 0.125, 97}, Case{PixelType::F32, 1.0 / 1024, 100000},
          Case{PixelType::F64, 1e-3, 100000}}) {
        const RasterShape shape{
            .grid = {600, 400, 500000, 4000000, 10, 10}, .bands = 1, .pixelType = type, .noData = {0}, .wkt = ""};
        const String path = Format("written{}_{}.tif", static_cast<int>(type), values);
        // The attribute table is asked for only with whole numbers. Statistics are gathered while
        // the callback's cells are written, and the returned dataset is then counted again for
        // comparison.
        const RasterDataset written = WriteRaster(
            path, shape, {.statistics = true, .attributeTable = !IsFloatingPoint(type)}, {},
            [&](const CellWindow& window, int64_t, int, std::span<double> cells) {
                for (int64_t r = 0; r < window.rows; ++r)
                    for (int64_t c = 0; c < window.columns; ++c) {
                        // A window counts its cells from its own corner, so its offset is added to
                        // give the same value at a place however the raster is divided.
                        const int64_t row = window.row + r, column = window.column + c;
                        // The added 1 keeps data between 1 and the number of values, times the
                        // scale, so 0 occurs only in the first row, where it is NoData.
                        cells[static_cast<size_t>(r * window.columns + c)] =
                            row == 0 ? 0 : static_cast<double>((column * 7 + row * 601) % values + 1) * scale;
                    }
            });
        const PeerRaster read = ReadWithGdal(path);
        const std::vector<BandSummary> counted = ComputeStatistics(written, {}, {});
        ASSERT_TRUE(read.statistics) << path;
        EXPECT_EQ((*read.statistics)[0], counted[0].statistics->minimum) << path;
        EXPECT_EQ((*read.statistics)[1], counted[0].statistics->maximum) << path;
        // The allowance grows with the scale, as the values do. Minimum and maximum are cells and
        // not sums, so they must match exactly.
        EXPECT_NEAR((*read.statistics)[2], counted[0].statistics->mean, 1e-9 * scale) << path;
        EXPECT_NEAR((*read.statistics)[3], counted[0].statistics->standardDeviation, 1e-9 * scale) << path;
        ASSERT_TRUE(read.histogram) << path;
        EXPECT_EQ(std::vector<uint64_t>(read.histogram->begin(), read.histogram->end()), counted[0].histogram->counts)
            << path;
        if (!IsFloatingPoint(type)) {
            // One row for each of the 97 values; NoData gets none.
            EXPECT_EQ(read.ratRows, values) << path;
        }
    }
}

TEST(Raster, ComputedCellsStoredAsGdalStoresTheirValues) {
    // Values that a block computes reach the file as GDAL would store them: whole numbers rounded and kept within
    // the type, signed bytes as their bytes, reals of 32 bits rounded to the nearest, the extremes, infinities and
    // NoData among them. The row of NaNs leaves its blocks as values, which whole numbers store as 0.
    const Sandbox sandbox;
    const double nan = std::nan(""), huge = std::numeric_limits<double>::max();
    // Among them are halves, which show how ties are rounded; 0.49999999999999994, which becomes 1
    // if rounded by adding 0.5 and cutting; values beyond the whole types; and 1e-46, which is too
    // small for a 32-bit real and becomes 0.
    const std::vector<double> candidates = {0,
                                            1,
                                            2.5,
                                            -2.5,
                                            3.5,
                                            0.49999999999999994,
                                            -1e6,
                                            1e6,
                                            65535.4,
                                            -0.6,
                                            1e300,
                                            -1e300,
                                            huge,
                                            c_infinity,
                                            -c_infinity,
                                            1.0000000596046448,
                                            3.4028235677973366e38,
                                            1e-46,
                                            0.1};
    const auto value = [&](int column, int row) {
        // A step of 3 through 19 candidates meets each of them within 19 columns, so all of them
        // occur in every row but the one of NaNs.
        return row == 300 ? nan : candidates[static_cast<size_t>(column * 3 + row) % candidates.size()];
    };
    for (const auto& [type, gdalType] :
         {std::pair(PixelType::S8, GDT_Byte), std::pair(PixelType::U8, GDT_Byte), std::pair(PixelType::U16, GDT_UInt16),
          std::pair(PixelType::S16, GDT_Int16), std::pair(PixelType::U32, GDT_UInt32),
          std::pair(PixelType::S32, GDT_Int32), std::pair(PixelType::F32, GDT_Float32),
          std::pair(PixelType::F64, GDT_Float64)}) {
        const RasterShape shape{
            .grid = {300, 520, 500000, 4000000, 10, 10}, .bands = 1, .pixelType = type, .noData = {1}, .wkt = ""};
        WriteRaster("computed.tif", shape, {}, {},
                    [&](const CellWindow& window, int64_t, int, std::span<double> cells) {
                        for (int64_t r = 0; r < window.rows; ++r)
                            for (int64_t c = 0; c < window.columns; ++c)
                                cells[static_cast<size_t>(r * window.columns + c)] =
                                    value(static_cast<int>(window.column + c), static_cast<int>(window.row + r));
                    });
        // What the writer makes of a value before GDAL stores it: whole numbers rounded to the nearest, halves to
        // the even one, and kept within the type; reals kept within it but for infinities.
        const PixelRange range = RangeOf(type);
        WriteWithGdal("expected.tif", "GTiff", 300, 520, 1, gdalType, c_transform, 1.0, [&](int, int column, int row) {
            const double given = value(column, row);
            // These skip the clamp below, which would turn an infinity into the greatest real of
            // the type. For whole types an infinity goes on and is clamped.
            if (std::isnan(given) || (IsFloatingPoint(type) && std::isinf(given)))
                return given;
            const double kept =
                std::clamp(IsFloatingPoint(type) ? given : std::nearbyint(given), range.minimum, range.maximum);
            // Signed bytes are stored as the bytes of their two's complement.
            return type == PixelType::S8 ? static_cast<double>(static_cast<uint8_t>(static_cast<int8_t>(kept))) : kept;
        });
        const PeerRaster computed = ReadWithGdal("computed.tif"), expected = ReadWithGdal("expected.tif");
        ASSERT_EQ(computed.type, gdalType);
        int wrong = 0;
        for (size_t i = 0; i < expected.cells[0].size(); ++i) {
            const double got = computed.cells[0][i], wanted = expected.cells[0][i];
            wrong += !(got == wanted || (std::isnan(got) && std::isnan(wanted)));
        }
        EXPECT_EQ(wrong, 0) << KeywordOf(type);
    }
}

TEST(Raster, GeoTiffKeepsTheNameOfItsSystem) {
    // A system that claims a code of the register under a name of its own is stored with its name, as GDAL stores
    // it, and not as the register's system of that code.
    const Sandbox sandbox;
    // The text claims code 32633 but calls the system Survey grid, a name that a lookup of the
    // code would not give.
    const String wkt =
        R"(PROJCS["Survey grid",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],)"
        R"(PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433,AUTHORITY["EPSG","9122"]],AUTHORITY["EPSG","4326"]],)"
        R"(PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",15],)"
        R"(PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",500000],PARAMETER["false_northing",0],)"
        R"(UNIT["metre",1],AXIS["Easting",EAST],AXIS["Northing",NORTH],AUTHORITY["EPSG","32633"]])";
    const RasterShape shape{
        .grid = {64, 64, 500000, 4000000, 10, 10}, .bands = 1, .pixelType = PixelType::U8, .wkt = wkt};
    WriteRaster("named.tif", shape, {}, {},
                [](const CellWindow&, int64_t, int, std::span<double> cells) { std::ranges::fill(cells, 7); });
    std::ifstream file("named.tif", std::ios::binary);
    // The raw bytes are searched, so the result does not depend on how a reader would name the
    // system it finds.
    const std::string bytes{std::istreambuf_iterator<char>(file), {}};
    EXPECT_NE(bytes.find("Survey grid"), std::string::npos);
}

TEST(RasterPyramids, HalveUntilBothSidesFit) {
    // Factors double until both sides are at most 256: 8192 / 32 is 256, so 32 is the last. For
    // 600 by 400, a factor of 2 leaves 300 columns and 4 leaves 150. A level count of -1 sets no
    // limit, while 2 stops after two factors.
    EXPECT_EQ(PyramidFactors({8192, 8192}, -1), (std::vector{2, 4, 8, 16, 32}));
    EXPECT_EQ(PyramidFactors({600, 400}, -1), (std::vector{2, 4}));
    EXPECT_EQ(PyramidFactors({8192, 100}, 2), (std::vector{2, 4}));
    // A raster that already fits gets no pyramids at all.
    EXPECT_TRUE(PyramidFactors({256, 256}, -1).empty());

    const Sandbox sandbox;
    MakeRamp("ramp.tif");
    BuildPyramids(RasterDataset::Open("ramp.tif"), {}, {});
    EXPECT_TRUE(fs::exists("ramp.tif.ovr"));
    EXPECT_EQ(ReadWithGdal("ramp.tif").overviews, 2);
    MakeRamp("ramp.img", "HFA");
    BuildPyramids(RasterDataset::Open("ramp.img"), {.levels = 1, .resampling = Resampling::Bilinear}, {});
    // An Imagine raster keeps its pyramids in an .rrd named by the stem, while a TIFF has them in
    // an .ovr added to the full name.
    EXPECT_TRUE(fs::exists("ramp.rrd"));
    EXPECT_EQ(ReadWithGdal("ramp.img").overviews, 1);
}

TEST(RasterCatalogue, SidecarsTravel) {
    const Sandbox sandbox;
    MakeRamp("ramp.tif");
    CalculateStatistics(RasterDataset::Open("ramp.tif"), {}, {});
    BuildPyramids(RasterDataset::Open("ramp.tif"), {}, {});
    // A world file gives the centre of the upper left cell, half a cell in from the corner at
    // 500000, 4000000.
    WriteFile("ramp.tfw", "10\n0\n0\n-10\n500005\n3999995\n");
    // The TIFF itself, its .aux.xml, its .ovr and its .tfw. The world file is named by the stem
    // and the other two sidecars by the full name, so copying and renaming have to build both
    // kinds of name.
    EXPECT_EQ(RasterDataset::Open("ramp.tif").Files().size(), 4);
    CopyDataset("ramp.tif", "copy.tif");
    for (StringView file : {"copy.tif", "copy.tif.aux.xml", "copy.tif.ovr", "copy.tfw"})
        EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_TRUE(ReadWithGdal("copy.tif").statistics);
    RenameDataset("copy.tif", "moved.tif");
    for (StringView file : {"copy.tif", "copy.tif.aux.xml", "copy.tif.ovr", "copy.tfw"})
        EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_EQ(ReadWithGdal("moved.tif").overviews, 2);
    DeleteDataset("moved.tif");
    for (StringView file : {"moved.tif", "moved.tif.aux.xml", "moved.tif.ovr", "moved.tfw"})
        EXPECT_FALSE(fs::exists(file)) << file;
    // Deleting the copy must not reach the files of the raster it was copied from.
    EXPECT_TRUE(fs::exists("ramp.tif.ovr"));

    // Another extension makes the copy a conversion: the cells are written anew in the format of
    // the target instead of copying the files.
    CopyDataset("ramp.tif", "ramp.img");
    EXPECT_EQ(ReadWithGdal("ramp.img").driver, "HFA");
}

TEST(RasterCatalogue, FilesNamedByTheStemStayWithTheirRaster) {
    const Sandbox sandbox;
    MakeRamp("ramp.tif");
    CopyDataset("ramp.tif", "out.bil");
    // Now two rasters share the stem out, and the .hdr and .prj belong to the .bil alone.
    CopyDataset("ramp.tif", "out.tif");
    ASSERT_TRUE(fs::exists("out.hdr"));
    // Another raster would take out.hdr as its own header.
    EXPECT_THROW(CopyDataset("ramp.tif", "out.bsq"), Error);
    EXPECT_FALSE(fs::exists("out.bsq"));
    // Going by the stem alone would take out.hdr and out.prj along with the TIFF and leave the
    // .bil without a header.
    RenameDataset("out.tif", "moved.tif");
    DeleteDataset("moved.tif");
    for (StringView file : {"out.hdr", "out.prj"})
        EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(ReadWithGdal("out.bil").driver, "EHdr");
    // The raster that owns the header does take it along.
    DeleteDataset("out.bil");
    EXPECT_FALSE(fs::exists("out.hdr"));
}

TEST(RasterStatistics, ImagineGetsAMedianAndAModeOfItsCells) {
    const Sandbox sandbox;
    MakeRamp("ramp.tif");
    SaveRaster(Raster(RasterDataset::Open("ramp.tif")), "ramp.img", {.statistics = true}, {});
    const PeerRaster image = ReadWithGdal("ramp.img");
    // The ramp's values are spread evenly over 1..250 but for the ends of the diagonals.
    EXPECT_NEAR(std::stod(image.bandMetadata.at("STATISTICS_MEDIAN")), 125, 5);
    // Many values are almost equally frequent, so which one is the mode is left open and only its
    // range is checked.
    const double mode = std::stod(image.bandMetadata.at("STATISTICS_MODE"));
    EXPECT_TRUE(mode >= 1 && mode <= 250) << mode;
}

TEST(RasterCatalogue, KeepsRastersInAGdb) {
    const Sandbox sandbox;
    MakeRamp("ramp.tif");
    CreateWorkspace("city.gdb");
    CopyDataset("ramp.tif", "city.gdb/elevation");
    EXPECT_EQ(Describe("city.gdb/elevation")->kind, &DatasetKind::RasterDataset);
    // Inside the .gdb folder the raster is a TIFF whose name is built from the dataset's name,
    // which lets GDAL read it directly. Other code refers to it only as city.gdb/elevation.
    EXPECT_EQ(ReadWithGdal("city.gdb/kessaline.raster.elevation.tif").cells, ReadWithGdal("ramp.tif").cells);
    const RasterDataset stored = RasterDataset::Open("city.gdb/elevation");
    EXPECT_EQ(stored.Format().title, "GDB Raster");
    DeleteDataset("city.gdb/elevation");
    EXPECT_FALSE(RasterExists("city.gdb/elevation"));
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

TEST(GridWriter, ReadsBackCellForCellThroughGdal) {
    const Sandbox sandbox;
    MakeRamp("ramp.tif");
    SaveRaster(Raster(RasterDataset::Open("ramp.tif")), "ramp", {.statistics = true}, {});
    const PeerRaster grid = ReadWithGdal("ramp"), ramp = ReadWithGdal("ramp.tif");
    EXPECT_EQ(grid.driver, "AIG");
    EXPECT_EQ(std::vector(grid.transform, grid.transform + 6), std::vector(ramp.transform, ramp.transform + 6));
    ASSERT_TRUE(grid.noData);
    // The GRID has a NoData of its own, so the ramp's 0 in the first row is expected as that value
    // and all other cells unchanged.
    for (size_t i = 0; i < ramp.cells[0].size(); ++i)
        ASSERT_EQ(grid.cells[0][i], ramp.cells[0][i] == 0 ? *grid.noData : ramp.cells[0][i]) << i;
    ASSERT_TRUE(grid.statistics);
    EXPECT_EQ((*grid.statistics)[0], 1);
    EXPECT_EQ(SpatialReference::Parse(grid.wkt).EpsgCode(), 32633);
    // The sidecar lies beside the folder of the GRID and not in it, so copying or deleting has to
    // handle it separately.
    EXPECT_TRUE(fs::exists("ramp.aux.xml"));

    // Reals stay 32-bit floats.
    WriteWithGdal("real.tif", "GTiff", 300, 7, 1, GDT_Float64, c_transform, std::nullopt,
                  [](int, int column, int row) { return column * 0.25 - row; });
    SaveRaster(Raster(RasterDataset::Open("real.tif")), "real", {}, {});
    const PeerRaster real = ReadWithGdal("real");
    EXPECT_EQ(real.type, GDT_Float32);
    // Quarters of this size are exact in 32-bit floats, so narrowing from doubles loses nothing
    // and the cells can be compared exactly.
    EXPECT_EQ(real.cells, ReadWithGdal("real.tif").cells);
}

TEST(GridWriter, KeepsSeveralBandsInAGridEachBehindOneFile) {
    const Sandbox sandbox;
    // Bands count from 0 here: the first holds 1 to 50 and the second 101 to 150, so exchanged
    // bands would show. The least value of the first band is the 1 expected of the statistics
    // below.
    WriteWithGdal("pair.tif", "GTiff", 300, 7, 2, GDT_Byte, c_transform, 0.0,
                  [](int band, int column, int row) { return row == 0 ? 0 : band * 100 + column % 50 + 1; });
    SaveRaster(Raster(RasterDataset::Open("pair.tif")), "pair", {.statistics = true}, {});
    // Each band is a GRID of its own, which GDAL reads, and the file of the name makes them one raster.
    EXPECT_EQ(ReadWithGdal("pairc2").driver, "AIG");
    const PeerRaster pair = ReadWithGdal("pair"), source = ReadWithGdal("pair.tif");
    ASSERT_EQ(pair.bands, 2);
    for (int band = 0; band < 2; ++band) {
        for (size_t i = 0; i < source.cells[band].size(); ++i)
            ASSERT_EQ(pair.cells[band][i], source.cells[band][i] == 0 ? *pair.noData : source.cells[band][i])
                << band << " " << i << " " << pair.driver << " " << pair.type;
    }
    EXPECT_EQ(std::vector(pair.transform, pair.transform + 6), std::vector(source.transform, source.transform + 6));
    EXPECT_EQ(SpatialReference::Parse(pair.wkt).EpsgCode(), 32633);
    ASSERT_TRUE(pair.statistics);
    EXPECT_EQ((*pair.statistics)[0], 1);
    EXPECT_EQ(RasterDataset::Open("pair").BandCount(), 2);

    // The folder shows one raster, whose bands travel with it.
    EXPECT_TRUE(IsRasterFile("pair"));
    // The grid of a single band is not listed by itself, otherwise the folder would show three
    // rasters instead of one.
    EXPECT_FALSE(IsRasterFile("pairc1"));
    // Renaming has to move the band grids and also keep the file that joins them pointing at their
    // new names, or the cells could no longer be read.
    RenameDataset("pair", "moved");
    EXPECT_FALSE(fs::exists("pairc1"));
    EXPECT_EQ(ReadWithGdal("moved").cells, pair.cells);
    DeleteDataset("moved");
    EXPECT_FALSE(fs::exists("moved") || fs::exists("movedc1") || fs::exists("movedc2"));
}

TEST(GridWriter, SidecarsTravel) {
    const Sandbox sandbox;
    MakeRamp("ramp.tif");
    SaveRaster(Raster(RasterDataset::Open("ramp.tif")), "ramp", {.statistics = true}, {});
    CopyDataset("ramp", "copy");
    EXPECT_EQ(ReadWithGdal("copy").cells, ReadWithGdal("ramp").cells);
    EXPECT_TRUE(fs::exists("copy.aux.xml"));
    RenameDataset("copy", "moved");
    EXPECT_FALSE(fs::exists("copy"));
    EXPECT_FALSE(fs::exists("copy.aux.xml"));
    EXPECT_TRUE(ReadWithGdal("moved").statistics);
    // A GRID that is there is replaced whole.
    WriteWithGdal("small.tif", "GTiff", 3, 2, 1, GDT_Byte, c_transform, std::nullopt, [](int, int, int) { return 7; });
    SaveRaster(Raster(RasterDataset::Open("small.tif")), "moved", {}, {});
    EXPECT_EQ(ReadWithGdal("moved").cells[0], std::vector<double>(6, 7));
    // The new raster was saved without statistics, so a sidecar left here would describe the cells
    // that were replaced.
    EXPECT_FALSE(fs::exists("moved.aux.xml"));
    DeleteDataset("moved");
    EXPECT_FALSE(fs::exists("moved"));
    // Deleting the renamed copy leaves the cells of the first GRID in place.
    EXPECT_TRUE(fs::exists("ramp/w001001.adf"));
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

TEST(InterleavedWriter, ReadsBackCellForCellThroughGdal) {
    const Sandbox sandbox;
    WriteWithGdal("bands.tif", "GTiff", 300, 7, 3, GDT_Int16, c_transform, -1.0, [](int band, int column, int row) {
        return row == 0 && column < 3 ? -1 : band * 1000 - column + row;
    });
    const PeerRaster source = ReadWithGdal("bands.tif");
    for (const char* name : {"planes.bsq", "pixels.bip"}) {
        SCOPED_TRACE(name);
        SaveRaster(Raster(RasterDataset::Open("bands.tif")), name, {.statistics = true}, {});
        const PeerRaster written = ReadWithGdal(name);
        EXPECT_EQ(written.driver, "EHdr");
        EXPECT_EQ(written.type, GDT_Int16);
        EXPECT_EQ(written.bands, 3);
        EXPECT_EQ(std::vector(written.transform, written.transform + 6),
                  std::vector(source.transform, source.transform + 6));
        EXPECT_EQ(written.noData, -1.0);
        EXPECT_EQ(written.cells, source.cells);
        EXPECT_EQ(SpatialReference::Parse(written.wkt).EpsgCode(), 32633);
        ASSERT_TRUE(written.statistics);
        // Column 299 of row 0 in band 0 gives 0 - 299 + 0.
        EXPECT_EQ((*written.statistics)[0], -299);
        const RasterDataset dataset = RasterDataset::Open(name);
        EXPECT_EQ(dataset.BandCount(), 3);
        EXPECT_EQ(dataset.GetPixelType(), PixelType::S16);
    }

    // The header goes with the cells; bits narrower than a byte are kept in bytes.
    RenameDataset("pixels.bip", "moved.bip");
    EXPECT_FALSE(fs::exists("pixels.hdr"));
    EXPECT_TRUE(fs::exists("moved.hdr"));
    EXPECT_EQ(ReadWithGdal("moved.bip").cells, source.cells);
    // Bits are widened to bytes and 32-bit reals stay as they are, but doubles have no stored type
    // here and give an empty result instead of being narrowed.
    EXPECT_EQ(RasterFormatOfKeyword("BSQ")->StoredType(PixelType::U1), PixelType::U8);
    EXPECT_EQ(RasterFormatOfKeyword("BIP")->StoredType(PixelType::F32), PixelType::F32);
    EXPECT_FALSE(RasterFormatOfKeyword("BIP")->StoredType(PixelType::F64));
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

// Returns void because ASSERT_TRUE leaves a function with a bare return. It ends only this helper,
// not the test that calls it.
void MakeFeatureClassWithGdal(const char* file, const char* name) {
    GDALAllRegister();
    // No size and no bands make a file for vector layers only, so the raster saved next must add
    // what it needs to a GeoPackage that has no rasters yet.
    GDALDataset* dataset = GetGDALDriverManager()->GetDriverByName("GPKG")->Create(file, 0, 0, 0, GDT_Unknown, nullptr);
    ASSERT_TRUE(dataset);
    OGRSpatialReference reference;
    reference.importFromEPSG(4326);
    dataset->CreateLayer(name, &reference, wkbPoint);
    // Closing writes the file out and releases it, which has to happen before the library opens
    // it.
    GDALClose(dataset);
}

TEST(GeoPackageRasters, JoinTheFileWholeAndReadBackThroughGdal) {
    const Sandbox sandbox;
    MakeRamp("ramp.tif");
    WriteWithGdal("real.tif", "GTiff", 300, 7, 1, GDT_Float32, c_transform, -9999.0,
                  [](int, int column, int row) { return column * 0.25 - row; });
    // A raster makes a file of its own, or joins one beside a feature class.
    SaveRaster(Raster(RasterDataset::Open("ramp.tif")), "fresh.gpkg/ramp", {.statistics = true}, {});
    // GDAL names a raster table by driver, file and table, while the library uses a path with the
    // table after the file.
    EXPECT_EQ(ReadWithGdal("GPKG:fresh.gpkg:ramp").cells, ReadWithGdal("ramp.tif").cells);
    MakeFeatureClassWithGdal("store.gpkg", "wells");
    SaveRaster(Raster(RasterDataset::Open("ramp.tif")), "store.gpkg/ramp", {.statistics = true}, {});
    SaveRaster(Raster(RasterDataset::Open("real.tif")), "store.gpkg/real", {.statistics = true}, {});
    const PeerRaster ramp = ReadWithGdal("GPKG:store.gpkg:ramp"), real = ReadWithGdal("GPKG:store.gpkg:real");
    EXPECT_EQ(ramp.driver, "GPKG");
    EXPECT_EQ(std::vector(ramp.transform, ramp.transform + 6), std::vector(c_transform.begin(), c_transform.end()));
    EXPECT_EQ(SpatialReference::Parse(ramp.wkt).EpsgCode(), 32633);
    EXPECT_EQ(ramp.cells[0], ReadWithGdal("ramp.tif").cells[0]);
    EXPECT_EQ(real.type, GDT_Float32);
    EXPECT_EQ(real.noData, -9999.0);
    EXPECT_EQ(real.cells, ReadWithGdal("real.tif").cells);
    EXPECT_TRUE(Describe("store.gpkg/wells"));
    EXPECT_EQ(Describe("store.gpkg/real")->kind, &DatasetKind::RasterDataset);

    // GDAL keeps no statistics of a GeoPackage's rasters: ours are a metadata record of each table, which GDAL lists.
    const auto statisticsOf = [](const char* path) { return RasterDataset::Open(path).OpenStore()->GetStatistics(0); };
    ASSERT_TRUE(statisticsOf("store.gpkg/ramp"));
    EXPECT_EQ(*statisticsOf("store.gpkg/ramp"),
              *ComputeStatistics(RasterDataset::Open("ramp.tif"), {}, {})[0].statistics);
    // Column 0 of row 6 gives 0 - 6.
    EXPECT_EQ(statisticsOf("store.gpkg/real")->minimum, -6);
    EXPECT_TRUE(RasterDataset::Open("store.gpkg/ramp").OpenStore()->GetHistogram(0));
    EXPECT_TRUE(std::ranges::any_of(ramp.metadata, [](const auto& item) {
        return item.first.starts_with("GPKG_METADATA_ITEM") &&
               item.second.find("\"standardDeviation\"") != String::npos;
    }));
    // Both rasters keep their statistics in the same file, so storing those of one must replace
    // its own record and leave the other's, whose skip stays 1.
    CalculateStatistics(RasterDataset::Open("store.gpkg/real"), {.skipX = 2, .skipY = 3}, {});
    EXPECT_EQ(statisticsOf("store.gpkg/real")->skipY, 3);
    EXPECT_EQ(statisticsOf("store.gpkg/ramp")->skipY, 1);

    // Replaced, renamed and deleted as datasets of the file, which stays with the others.
    SaveRaster(Raster(RasterDataset::Open("real.tif")), "store.gpkg/ramp", {}, {});
    EXPECT_EQ(ReadWithGdal("GPKG:store.gpkg:ramp").cells, real.cells);
    EXPECT_FALSE(statisticsOf("store.gpkg/ramp")) << "none of the raster it replaced";
    RenameDataset("store.gpkg/real", "store.gpkg/moved");
    EXPECT_FALSE(RasterExists("store.gpkg/real"));
    EXPECT_EQ(ReadWithGdal("GPKG:store.gpkg:moved").cells, real.cells);
    EXPECT_EQ(statisticsOf("store.gpkg/moved")->minimum, -6) << "renamed with its statistics";
    // Deletes one table and its records, not the file, which still holds the wells and the other
    // raster.
    DeleteDataset("store.gpkg/ramp");
    EXPECT_FALSE(RasterExists("store.gpkg/ramp"));
    EXPECT_TRUE(Describe("store.gpkg/wells"));
    EXPECT_EQ(ReadWithGdal("GPKG:store.gpkg:moved").cells, real.cells);
    // Without leave to overwrite, the save fails and the error names the dataset in the way.
    EXPECT_THAT(FailureOf([] {
                    SaveRaster(Raster(RasterDataset::Open("ramp.tif")), "store.gpkg/moved", {.overwrite = false}, {});
                }).text,
                testing::HasSubstr("moved"));
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

TEST(BitMask, KeepsOneBitForEachCellRowByRow) {
    const BitMask mask(10, 3);
    // Thirty cells need 30 bits, rounded up to 4 bytes. Rows are not padded, so row 1 starts at
    // bit 10, inside the second byte. SetAllValid also sets the two spare bits at the end.
    EXPECT_EQ(mask.Size(), 4);
    mask.SetAllValid();
    for (long byte = 0; byte < mask.Size(); ++byte)
        EXPECT_EQ(mask.Bits()[byte], 0xFF);
    mask.SetAllInvalid();
    mask.SetValid(0);
    // Row 0, column 9 is cell 9: byte 1 and the second bit from the top, 0x40. The first cell of a
    // byte is its highest bit, so cell 13 is 0x80 shifted right by 5, which is 0x04.
    mask.SetValid(0, 9);
    EXPECT_EQ(mask.Bits()[0], 0x80);
    EXPECT_EQ(mask.Bits()[1], 0x40);
    EXPECT_EQ(BitMask::Bit(13), 0x04);
    EXPECT_EQ(mask.IsValid(9), 1);
    mask.SetInvalid(0, 9);
    EXPECT_EQ(mask.IsValid(9), 0);
}

TEST(BitMask, FindsNeighboursByIndexAlone) {
    const BitMask mask(10, 4);
    // The neighbourhood of row 2, column 0 reaches back to the last cells of the rows above.
    for (const long cell : {9, 10, 11, 19, 20, 21, 29, 30, 31})
        mask.SetValid(cell);
    EXPECT_EQ(mask.IsValid3x3(2, 0), 1);
    EXPECT_EQ(mask.IsValid3x3But1(2, 0), 1);
    mask.SetInvalid(31);
    EXPECT_EQ(mask.IsValid3x3(20), 0);
    // One neighbour without data is allowed here, but the second, cell 9, makes it fail.
    EXPECT_EQ(mask.IsValid3x3But1(20), 1);
    mask.SetInvalid(9);
    EXPECT_EQ(mask.IsValid3x3But1(20), 0);
    mask.SetValid(9);
    mask.SetValid(31);
    mask.SetInvalid(20);
    EXPECT_EQ(mask.IsValid3x3(20), 0);
    // The centre itself must be valid: with all eight neighbours set, it is not forgiven as the
    // one missing cell.
    EXPECT_EQ(mask.IsValid3x3But1(20), 0);
    // Looks at cells 29, 30 and 31 along the row; cell 20 above is still invalid and does not
    // matter.
    EXPECT_EQ(mask.IsValid3(30), 1);
}

}  // namespace
}  // namespace kessaline
