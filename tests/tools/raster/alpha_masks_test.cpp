// Alpha bands, masks and premultiplied alpha through the tools that read cells: statistics, resampling, projection,
// pyramids and copies. Each takes a band's validity from one place, its NoData, the mask of its dataset or its alpha
// band, as GDAL's mask flags give it.

#include <gdal_priv.h>
#include <tiffio.h>

#include "host/data/mosaic/mosaic_dataset.h"
#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

constexpr std::array<double, 6> c_place{500000, 10, 0, 4000000, 0, -10};

/// A scene of red, green and blue bytes with alpha: the left half of its columns transparent and black, the right
/// opaque, of 200, 100 and 50. With `premultiplied`, its alpha is tagged as premultiplied (ExtraSamples 1).
void WriteScene(const String& path, int columns, int rows, bool premultiplied = false) {
    WriteWithGdal(path, "GTiff", columns, rows, 4, GDT_Byte, c_place, std::nullopt,
                  [&](int band, int column, int) {
                      const bool shown = column >= columns / 2;
                      return band == 3 ? (shown ? 255 : 0) : shown ? 200 - 100 * (band > 0) - 50 * (band > 1) : 0;
                  },
                  32633, {premultiplied ? "ALPHA=PREMULTIPLIED" : "ALPHA=YES", "TILED=YES"});
}

/// The first extra sample of a .tif: 1 for premultiplied alpha, 2 for plain; none without.
std::optional<int> ExtraSampleOf(const String& path) {
    // Quiet about the GeoTIFF tags that it does not know, and the format library's own handler back after, which
    // turns the warnings of its reads into the runs' messages.
    const TIFFErrorHandler library = TIFFSetWarningHandler(nullptr);
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    TIFFSetWarningHandler(library);
    if (!tiff)
        return std::nullopt;
    uint16_t count = 0;
    uint16_t* values = nullptr;
    std::optional<int> first;
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &values) && count > 0)
        first = values[0];
    TIFFClose(tiff);
    return first;
}

/// Of band 1: the cells that its mask shows, and the least of their values.
struct Shown {
    int64_t cells = 0;
    double least = 0;
};
Shown ShownOf(const String& path, int level = -1) {
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    GDALRasterBand* band = dataset->GetRasterBand(1);
    if (level >= 0)
        band = band->GetOverview(level);
    const int columns = band->GetXSize(), rows = band->GetYSize();
    std::vector<uint8_t> valid(static_cast<size_t>(columns) * rows), cells(valid.size());
    EXPECT_EQ(band->GetMaskBand()->RasterIO(GF_Read, 0, 0, columns, rows, valid.data(), columns, rows, GDT_Byte, 0, 0),
              CE_None);
    EXPECT_EQ(band->RasterIO(GF_Read, 0, 0, columns, rows, cells.data(), columns, rows, GDT_Byte, 0, 0), CE_None);
    Shown shown{.least = 255};
    for (size_t i = 0; i < valid.size(); ++i) {
        if (valid[i] != 0) {
            ++shown.cells;
            shown.least = std::min<double>(shown.least, cells[i]);
        }
    }
    return shown;
}

/// The warnings of a run, a line each.
String WarningsOf(const ToolResult& result) {
    String warnings;
    for (const GPMessage& message : result.messages)
        if (message.type == MessageType::Warning)
            warnings += message.text + "\n";
    return warnings;
}

using AlphaAndMasks = ToolTest;

TEST_F(AlphaAndMasks, StatisticsCountOnlyTheCellsThatTheAlphaShows) {
    WriteScene("scene.tif", 40, 20);
    Run("CalculateStatistics", {"scene.tif"});
    PeerRaster read = ReadWithGdal("scene.tif");
    ASSERT_TRUE(read.statistics);
    EXPECT_EQ((*read.statistics)[0], 200) << "the transparent cells are no minimum";
    EXPECT_EQ((*read.statistics)[2], 200) << "nor do they lower the mean";
    // A copy counts the cells that it writes as it writes them, and leaves them out too.
    Run("CopyRaster", {"scene.tif", "copy.tif"});
    read = ReadWithGdal("copy.tif");
    ASSERT_TRUE(read.statistics);
    EXPECT_EQ((*read.statistics)[2], 200);
    EXPECT_EQ(ShownOf("copy.tif").cells, 400) << "the copy keeps the alpha as its mask";
    // Over an area, the view of every band carries the alpha band, and counts what it shows alike; the alpha band
    // itself counts all its cells.
    MakeFeatures("area.gpkg/area", "name TEXT 10",
                 {{"POLYGON ((499990 4000010, 500410 4000010, 500410 3999790, 499990 3999790, 499990 4000010))", "a"}});
    WriteScene("over.tif", 40, 20);
    Run("CalculateStatistics", {"over.tif", "#", "#", "#", "#", "area.gpkg/area"});
    read = ReadWithGdal("over.tif");
    ASSERT_TRUE(read.statistics);
    EXPECT_EQ((*read.statistics)[0], 200) << "the transparent cells are no minimum over an area";
    EXPECT_EQ((*read.statistics)[2], 200);
    GDALDatasetUniquePtr over(GDALDataset::Open("over.tif", GDAL_OF_RASTER));
    double alphaMean = 0;
    ASSERT_EQ(over->GetRasterBand(4)->GetStatistics(false, false, nullptr, nullptr, &alphaMean, nullptr), CE_None);
    EXPECT_EQ(alphaMean, 127.5);
}

TEST_F(AlphaAndMasks, InterpolationWeighsTransparentCellsForNothing) {
    WriteScene("scene.tif", 40, 20);
    WriteScene("premultiplied.tif", 40, 20, true);
    // By 1.5 cells, so that cells of the output straddle the edge; and projected, through the warper.
    for (const auto& [tool, values] : std::vector<std::pair<const char*, StringArray>>{
             {"Resample", {"scene.tif", "resampled.tif", "15", "BILINEAR"}},
             {"Resample", {"scene.tif", "cubic.tif", "15", "CUBIC"}},
             {"ProjectRaster", {"scene.tif", "projected.tif", "EPSG:32632", "BILINEAR"}}}) {
        SCOPED_TRACE(values[1]);
        Run(tool, values);
        const Shown shown = ShownOf(values[1]);
        EXPECT_GT(shown.cells, 0);
        EXPECT_GE(shown.least, 199) << "a shown cell is mixed with the black of the hidden ones";
        EXPECT_EQ(ExtraSampleOf(values[1]), 2);
    }
    // Premultiplied colours carry their weights, and stay premultiplied through every writer.
    for (const auto& [tool, values] : std::vector<std::pair<const char*, StringArray>>{
             {"CopyRaster", {"premultiplied.tif", "p_copy.tif"}},
             {"ClipRaster", {"premultiplied.tif", "500100 3999850 500300 4000000", "p_clip.tif"}},
             {"Resample", {"premultiplied.tif", "p_resampled.tif", "15", "BILINEAR"}},
             {"ProjectRaster", {"premultiplied.tif", "p_projected.tif", "EPSG:32632", "BILINEAR"}}}) {
        SCOPED_TRACE(values.back());
        Run(tool, values);
        const String& output = String(tool) == "ClipRaster" ? values[2] : values[1];
        EXPECT_EQ(ExtraSampleOf(output), 1);
    }
    EXPECT_EQ(ReadWithGdal("p_copy.tif").cells, ReadWithGdal("premultiplied.tif").cells);
}

TEST_F(AlphaAndMasks, ANoDataThatNoCellCanHoldMarksNone) {
    // Bytes with alpha and a NoData of -10000, which GDAL passes over for the alpha; and bytes of every value with a
    // NoData of -1, which marks none of them.
    WriteScene("scene.tif", 40, 20);
    {
        GDALDatasetUniquePtr dataset(GDALDataset::Open("scene.tif", GDAL_OF_RASTER | GDAL_OF_UPDATE));
        for (int band = 1; band <= 4; ++band)
            ASSERT_EQ(dataset->GetRasterBand(band)->SetNoDataValue(-10000), CE_None);
    }
    WriteWithGdal("every.tif", "GTiff", 16, 16, 1, GDT_Byte, c_place, -1,
                  [](int, int column, int row) { return row * 16 + column; });
    for (const auto& [tool, values, shown] : std::vector<std::tuple<const char*, StringArray, int64_t>>{
             {"CopyRaster", {"scene.tif", "copy.tif"}, 400},
             {"MosaicToNewRaster", {"scene.tif", ".", "mosaic.tif", "#", "8_BIT_UNSIGNED", "#", "4", "FIRST"}, 400},
             {"CopyRaster", {"every.tif", "every_copy.tif"}, 256}}) {
        const String output = String(tool) == "MosaicToNewRaster" ? values[2] : values[1];
        SCOPED_TRACE(output);
        EXPECT_EQ(WarningsOf(Run(tool, values)), "");
        const PeerRaster read = ReadWithGdal(output);
        EXPECT_EQ(read.type, GDT_Byte);
        EXPECT_FALSE(read.noData);
        EXPECT_EQ(ShownOf(output).cells, shown);
    }
    // Nor does a mosaic dataset's item note it.
    Run("CreateMosaicDataset", {"md.gpkg", "m", "EPSG:32633"});
    Run("AddRastersToMosaicDataset", {"md.gpkg/m", "Raster Dataset", "scene.tif"});
    const std::vector<MosaicItem> items = MosaicDataset::Open("md.gpkg/m").Items();
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0].noData, "");
}

TEST_F(AlphaAndMasks, ACompositeKeepsWhatEachInputHides) {
    // A scene whose mask hides its left half, one with alpha that hides it too, and one with NoData 0 in its top row.
    WriteWithGdal("masked.tif", "GTiff", 40, 20, 3, GDT_Byte, c_place, std::nullopt,
                  [](int band, int column, int) { return 10 + band + column; });
    MaskLeftColumnsWithGdal("masked.tif", 20);
    WriteScene("scene.tif", 40, 20);
    WriteWithGdal("gaps.tif", "GTiff", 40, 20, 1, GDT_Byte, c_place, 0,
                  [](int, int column, int row) { return row == 0 ? 0 : 100 + column; });
    for (const char* first : {"masked.tif", "scene.tif"}) {
        SCOPED_TRACE(first);
        const String output = Format("both_{}", first);
        Run("CompositeBands", {Format("{};gaps.tif", first), output});
        GDALDatasetUniquePtr both(GDALDataset::Open(output.c_str(), GDAL_OF_RASTER));
        const int last = both->GetRasterCount();
        std::vector<uint8_t> valid(800);
        ASSERT_EQ(both->GetRasterBand(1)->GetMaskBand()->RasterIO(GF_Read, 0, 0, 40, 20, valid.data(), 40, 20, GDT_Byte,
                                                                  0, 0),
                  CE_None);
        EXPECT_EQ(std::ranges::count_if(valid, [](uint8_t cell) { return cell != 0; }), 400) << "of the first band";
        ASSERT_EQ(both->GetRasterBand(last)->GetMaskBand()->RasterIO(GF_Read, 0, 0, 40, 20, valid.data(), 40, 20,
                                                                     GDT_Byte, 0, 0),
                  CE_None);
        EXPECT_EQ(std::ranges::count_if(valid, [](uint8_t cell) { return cell != 0; }), 760)
            << "the first input's mask hides cells of the last band";
    }
}

TEST_F(AlphaAndMasks, AnAlphaBandThatIsNotTheLastIsABandOfValues) {
    // A scene with alpha whose colours hold every byte, beside one with NoData 0: no byte is free to stand for the
    // cells without data of every band, and the alpha band's 0 and 255 are values.
    WriteWithGdal("every.tif", "GTiff", 40, 20, 4, GDT_Byte, c_place, std::nullopt,
                  [](int band, int column, int row) {
                      return band == 3 ? (column < 20 ? 0 : 255) : (row * 40 + column + band) % 256;
                  },
                  32633, {"ALPHA=YES"});
    WriteWithGdal("gaps.tif", "GTiff", 40, 20, 1, GDT_Byte, c_place, 0,
                  [](int, int column, int row) { return row == 0 ? 0 : 100 + column; });
    const String warnings = WarningsOf(Run("CompositeBands", {"every.tif;gaps.tif", "both.tif"}));
    EXPECT_NE(warnings.find("has cells of 16_BIT_UNSIGNED in place of 8_BIT_UNSIGNED"), String::npos) << warnings;
    GDALDatasetUniquePtr both(GDALDataset::Open("both.tif", GDAL_OF_RASTER));
    ASSERT_EQ(both->GetRasterCount(), 5);
    EXPECT_EQ(both->GetRasterBand(1)->GetRasterDataType(), GDT_UInt16);
    for (const auto& [band, shown] : std::vector<std::pair<int, int64_t>>{{1, 400}, {4, 800}, {5, 760}}) {
        std::vector<uint8_t> valid(800);
        ASSERT_EQ(both->GetRasterBand(band)->GetMaskBand()->RasterIO(GF_Read, 0, 0, 40, 20, valid.data(), 40, 20,
                                                                     GDT_Byte, 0, 0),
                  CE_None);
        EXPECT_EQ(std::ranges::count_if(valid, [](uint8_t cell) { return cell != 0; }), shown) << "band " << band;
    }
}

TEST_F(AlphaAndMasks, AGeoPackageTakesMaskedBytesOfEveryValueAsBytes) {
    // Three bands of every byte where its mask, which hides its first column, shows them: a .gpkg holds three bands
    // of bytes only.
    WriteWithGdal("every.tif", "GTiff", 20, 20, 3, GDT_Byte, c_place, std::nullopt,
                  [](int band, int column, int row) { return (row * 20 + column + band) % 256; });
    MaskLeftColumnsWithGdal("every.tif", 1);
    for (const StringArray& values :
         {StringArray{"every.tif", "a.gpkg/r"}, StringArray{"every.tif", "b.gpkg/r", "--pixel_type=8_BIT_UNSIGNED"}}) {
        SCOPED_TRACE(values[1]);
        const ToolResult result = Try("CopyRaster", values);
        ASSERT_TRUE(result.ok) << result.Log();
        EXPECT_NE(WarningsOf(result).find("holds no wider cells in 3 bands. Give the input a NoData value, or write a "
                                          ".tif, which keeps a mask"),
                  String::npos)
            << WarningsOf(result);
        const String path = Format("GPKG:{}:r", values[1].substr(0, 6));
        GDALDatasetUniquePtr written(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
        ASSERT_TRUE(written);
        EXPECT_EQ(written->GetRasterBand(1)->GetRasterDataType(), GDT_Byte);
    }
}

TEST_F(AlphaAndMasks, AMosaicDatasetShowsWhatTheAlphaOfItsItemsShows) {
    // A scene with alpha, and one of three bands of 7s on the same grid, after it.
    WriteScene("scene.tif", 40, 20);
    WriteWithGdal("sevens.tif", "GTiff", 40, 20, 3, GDT_Byte, c_place, 0, [](int, int, int) { return 7; });
    Run("CreateMosaicDataset", {"md.gpkg", "alone", "EPSG:32633"});
    Run("AddRastersToMosaicDataset", {"md.gpkg/alone", "Raster Dataset", "scene.tif"});
    Run("CopyRaster", {"md.gpkg/alone", "alone.tif"});
    GDALDatasetUniquePtr alone(GDALDataset::Open("alone.tif", GDAL_OF_RASTER));
    ASSERT_EQ(alone->GetRasterCount(), 4);
    EXPECT_EQ(alone->GetRasterBand(4)->GetColorInterpretation(), GCI_AlphaBand);
    EXPECT_EQ(ShownOf("alone.tif").cells, 400);
    // Where the first item's alpha hides its cells, the next item's show.
    Run("CreateMosaicDataset", {"md.gpkg", "both", "EPSG:32633"});
    Run("AddRastersToMosaicDataset", {"md.gpkg/both", "Raster Dataset", "scene.tif;sevens.tif"});
    Run("CopyRaster", {"md.gpkg/both", "both.tif"});
    const PeerRaster both = ReadWithGdal("both.tif");
    ASSERT_EQ(both.bands, 4);
    for (int row = 0; row < 20; ++row)
        for (int column = 0; column < 40; ++column) {
            const auto at = static_cast<size_t>(row * 40 + column);
            EXPECT_EQ(both.cells[0][at], column < 20 ? 7 : 200) << column << ", " << row;
            EXPECT_EQ(both.cells[3][at], 255) << column << ", " << row;
        }
}

TEST_F(AlphaAndMasks, TilesOnTheWebGridKeepTheCellsWithoutDataTransparent) {
    // 256 by 256 cells of zoom 8 of the web tiling, of 16 bits, whose left half has no data (0).
    constexpr double c_zoom8 = 611.4962262814100, c_origin = 20037508.342789244;
    const std::array<double, 6> tile{-c_origin + 130 * 256 * c_zoom8, c_zoom8, 0,
                                     c_origin - 90 * 256 * c_zoom8,   0,       -c_zoom8};
    WriteWithGdal(
        "web.tif", "GTiff", 256, 256, 1, GDT_UInt16, tile, 0,
        [](int, int column, int row) { return column < 128 ? 0 : 5000 + row * 100 + column; }, 3857);
    for (const char* scheme : {"GOOGLE_EARTH_WEB_MERCATOR", "TILED"}) {
        SCOPED_TRACE(scheme);
        const String table = ToLower(String(scheme)).substr(0, 5);
        EXPECT_EQ(WarningsOf(Run("RasterToGeoPackage", {"web.tif", "web.gpkg", table, scheme})), "");
        const String path = Format("GPKG:web.gpkg:{}", table);
        GDALDatasetUniquePtr written(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
        ASSERT_TRUE(written);
        EXPECT_EQ(written->GetRasterXSize(), 256);
        std::vector<uint8_t> valid(256 * 256);
        ASSERT_EQ(written->GetRasterBand(1)->GetMaskBand()->RasterIO(GF_Read, 0, 0, 256, 256, valid.data(), 256, 256,
                                                                     GDT_Byte, 0, 0),
                  CE_None);
        EXPECT_EQ(std::ranges::count(valid, 0), 128 * 256);
    }
}

TEST_F(AlphaAndMasks, ACloudOptimisedGeoTiffWithoutPyramidsGetsThemWithinItAndStaysOneAndAFailureLeavesItAsItWas) {
    WriteWithGdal("plain.tif", "GTiff", 2048, 1100, 1, GDT_Byte, c_place, std::nullopt,
                  [](int, int column, int row) { return (column * 7 + row * 3) % 251; });
    {
        GDALDatasetUniquePtr plain(GDALDataset::Open("plain.tif", GDAL_OF_RASTER));
        CPLStringList creation;
        creation.SetNameValue("COMPRESS", "DEFLATE");
        creation.SetNameValue("OVERVIEWS", "NONE");
        for (const char* name : {"cog.tif", "earlier.tif", "failing.tif"}) {
            GDALDatasetUniquePtr cog(GetGDALDriverManager()->GetDriverByName("COG")->CreateCopy(
                name, plain.get(), false, creation.List(), nullptr, nullptr));
            ASSERT_TRUE(cog);
            ASSERT_EQ(cog->GetRasterBand(1)->GetOverviewCount(), 0);
        }
        // As an earlier release left one: its levels beside it, in an .ovr.
        GDALDatasetUniquePtr earlier(GDALDataset::Open("earlier.tif", GDAL_OF_RASTER | GDAL_OF_READONLY));
        int factor = 2;
        ASSERT_EQ(earlier->BuildOverviews("NEAREST", 1, &factor, 0, nullptr, nullptr, nullptr), CE_None);
    }
    ASSERT_TRUE(std::filesystem::exists("earlier.tif.ovr"));
    const PeerRaster before = ReadWithGdal("cog.tif");

    // Written anew with its levels within, it passes the validator of the layout as the test ends.
    for (const char* name : {"cog.tif", "earlier.tif"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(WarningsOf(Run("BuildPyramids", {name})), "");
        const PeerRaster read = ReadWithGdal(name);
        EXPECT_EQ(read.cells, before.cells);
        EXPECT_EQ(read.overviews, 3);
        GDALDatasetUniquePtr dataset(GDALDataset::Open(name, GDAL_OF_RASTER));
        EXPECT_STREQ(dataset->GetMetadataItem("LAYOUT", "IMAGE_STRUCTURE"), "COG");
        EXPECT_FALSE(std::filesystem::exists(String(name) + ".ovr"));
    }
    // A plain .tif gets them beside it.
    Run("BuildPyramids", {"plain.tif"});
    EXPECT_TRUE(std::filesystem::exists("plain.tif.ovr"));

    // A run whose writes fail past the file's own size, as on a disk that fills, fails and leaves it byte for byte,
    // and says that it is the copy that could not grow.
    const String bytes = ReadFile("failing.tif");
    const String limited = Format("trap '' XFSZ; exec prlimit --fsize={} {} BuildPyramids failing.tif --quiet "
                                  "2>failing.log",
                                  bytes.size() + 4096, KESSALINE_COMMAND);
    EXPECT_NE(std::system(limited.c_str()), 0);
    EXPECT_EQ(ReadFile("failing.tif"), bytes);
    EXPECT_FALSE(std::filesystem::exists("failing.tif.ovr"));
    EXPECT_THAT(ReadFile("failing.log"),
                testing::HasSubstr("ERROR 088020: The copy of failing.tif that is written beside it with its "
                                   "pyramids, to take its place, cannot grow: its disk is full"));
}

TEST_F(AlphaAndMasks, PyramidsWithinAFileAreRebuiltThereWithTheLevelsOfItsMask) {
    // A cloud-optimised GeoTIFF, compressed without loss and with JPEG, and a .tif whose mask is within it.
    WriteWithGdal("plain.tif", "GTiff", 1024, 64, 1, GDT_Byte, c_place, std::nullopt,
                  [](int, int column, int row) { return (column + row) % 250; });
    for (const char* compression : {"DEFLATE", "JPEG"}) {
        GDALDatasetUniquePtr plain(GDALDataset::Open("plain.tif", GDAL_OF_RASTER));
        CPLStringList creation;
        creation.SetNameValue("COMPRESS", compression);
        creation.SetNameValue("BLOCKSIZE", "256");
        GDALDatasetUniquePtr cog(GetGDALDriverManager()->GetDriverByName("COG")->CreateCopy(
            Format("cog_{}.tif", compression).c_str(), plain.get(), false, creation.List(), nullptr, nullptr));
        ASSERT_TRUE(cog);
        ASSERT_GT(cog->GetRasterBand(1)->GetOverviewCount(), 0);
    }
    WriteWithGdal("masked.tif", "GTiff", 1024, 64, 3, GDT_Byte, c_place, std::nullopt,
                  [](int band, int column, int) { return 10 + band + column % 7; });
    MaskLeftColumnsWithGdal("masked.tif", 512);

    // Kept as they are where asked to skip existing pyramids.
    const PeerRaster before = ReadWithGdal("cog_DEFLATE.tif");
    Run("BuildPyramids", {"cog_DEFLATE.tif", "#", "#", "#", "#", "#", "SKIP_EXISTING"});
    EXPECT_EQ(ReadWithGdal("cog_DEFLATE.tif").overviews, before.overviews);

    for (const char* resampling : {"NEAREST", "BILINEAR"}) {
        SCOPED_TRACE(resampling);
        // Without loss, it stays cloud-optimised: the standards check of every test reads its layout.
        EXPECT_EQ(WarningsOf(Run("BuildPyramids", {"cog_DEFLATE.tif", "#", "#", resampling})), "");
        PeerRaster read = ReadWithGdal("cog_DEFLATE.tif");
        EXPECT_EQ(read.cells, before.cells);
        EXPECT_EQ(read.overviews, 2);
        {
            GDALDatasetUniquePtr dataset(GDALDataset::Open("cog_DEFLATE.tif", GDAL_OF_RASTER));
            EXPECT_STREQ(dataset->GetMetadataItem("LAYOUT", "IMAGE_STRUCTURE"), "COG");
        }
        EXPECT_FALSE(std::filesystem::exists("cog_DEFLATE.tif.ovr"));
        // JPEG cells are not written anew, which the first run says; the file is then laid out as any .tif.
        const bool first = String(resampling) == "NEAREST";
        EXPECT_EQ(WarningsOf(Run("BuildPyramids", {"cog_JPEG.tif", "#", "#", resampling}))
                          .find("no longer laid out as a cloud-optimised GeoTIFF") != String::npos,
                  first);
        EXPECT_EQ(ReadWithGdal("cog_JPEG.tif").overviews, 2);
        EXPECT_FALSE(std::filesystem::exists("cog_JPEG.tif.ovr"));
        // The levels of a mask go with those of the cells.
        Run("BuildPyramids", {"masked.tif", "#", "#", resampling});
        EXPECT_FALSE(std::filesystem::exists("masked.tif.ovr"));
        // Half of each level's columns, give or take the one column that an interpolation reaches across.
        for (int level = 0; level < 2; ++level) {
            const int64_t rows = 32 >> level;
            EXPECT_NEAR(ShownOf("masked.tif", level).cells, 512 / (2 << level) * rows, rows)
                << "level " << level << " shows hidden cells";
        }
    }
}

}  // namespace
}  // namespace kessaline
