// What a raster holds beside the values of its cells, through the tools that write rasters from others: the mask of
// its cells without data, what each band stands for, and the one warning that names what a copy does not keep.

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include "host/data/messages.h"
#include "support/gdal_peer.h"
#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

constexpr std::array<double, 6> c_place{500000, 10, 0, 4000000, 0, -10};

/// The cells of band 1 that GDAL reads as having data, through its mask.
int64_t CellsWithData(const String& path) {
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    GDALRasterBand* mask = dataset->GetRasterBand(1)->GetMaskBand();
    const int columns = dataset->GetRasterXSize(), rows = dataset->GetRasterYSize();
    std::vector<uint8_t> valid(static_cast<size_t>(columns) * rows);
    EXPECT_EQ(mask->RasterIO(GF_Read, 0, 0, columns, rows, valid.data(), columns, rows, GDT_Byte, 0, 0), CE_None);
    return std::ranges::count_if(valid, [](uint8_t value) { return value != 0; });
}

/// A .tif of 20 by 20 cells of 3 bands whose mask, in the file or in a .msk beside it, marks the first 15 columns as
/// without data: 300 of 400 cells. Where `everyValue`, the cells with data hold every byte, so that none is free to
/// be a NoData.
void WriteMasked(const String& path, bool inFile, bool everyValue) {
    WriteWithGdal(path, "GTiff", 20, 20, 3, GDT_Byte, c_place, std::nullopt, [&](int band, int column, int row) {
        return everyValue ? (row * 20 + column + band) % 256 : 10 + column + band;
    });
    CPLSetConfigOption("GDAL_TIFF_INTERNAL_MASK", inFile ? "YES" : "NO");
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
    ASSERT_EQ(dataset->CreateMaskBand(GMF_PER_DATASET), CE_None);
    CPLSetConfigOption("GDAL_TIFF_INTERNAL_MASK", nullptr);
    std::vector<uint8_t> valid(400);
    for (int cell = 0; cell < 400; ++cell)
        valid[static_cast<size_t>(cell)] = cell % 20 < 15 ? 0 : 255;
    ASSERT_EQ(dataset->GetRasterBand(1)->GetMaskBand()->RasterIO(GF_Write, 0, 0, 20, 20, valid.data(), 20, 20, GDT_Byte,
                                                                 0, 0),
              CE_None);
}

/// The colour interpretation of each band, as GDAL names it.
std::vector<String> RolesOf(const String& path) {
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    std::vector<String> roles;
    for (int band = 1; band <= dataset->GetRasterCount(); ++band)
        roles.push_back(GDALGetColorInterpretationName(dataset->GetRasterBand(band)->GetColorInterpretation()));
    return roles;
}

/// A tool that writes a raster from another, as the corpus of odd rasters below runs it.
struct Writer {
    const char* tool;
    /// The values of the call, where "IN" is the input, "OUT" the output and "TYPE" its pixel type.
    StringArray values;
    /// Whether the writer gives the raster another grid, on which its sensor model and control points no longer
    /// place its cells.
    bool regrids = false;
    /// What GDAL reads of the output, where it is not the output itself, with "STEM" the input's name.
    String read = {};
    /// The runs that make what the writer reads.
    std::vector<std::pair<const char*, StringArray>> setup = {};
};

class KeptParts : public ToolTest {
protected:
    /// Runs each writer on each raster of the corpus, and checks that GDAL reads what the raster held beside its
    /// cells' values in what it wrote, or that the run says what it left out.
    void ExpectEveryWriterSaysWhatItDoesNotKeep(const std::vector<Writer>& writers);
};

TEST_F(KeptParts, CellsThatAMaskMarksStayWithoutData) {
    // A mask in the file whose cells with data leave no byte free, and a .msk beside a file whose cells do.
    WriteMasked("inside.tif", true, true);
    WriteMasked("beside.tif", false, false);
    ASSERT_TRUE(std::filesystem::exists("beside.tif.msk"));
    for (const char* input : {"inside.tif", "beside.tif"}) {
        const bool free = String(input) == "beside.tif";
        for (const char* extension : {".tif", ".img", ".bil"}) {
            const String output = Format("{}{}", free ? "b" : "i", extension);
            SCOPED_TRACE(Format("{} to {}", input, output));
            if (!free && String(extension) == ".bil")
                continue;
            Run("CopyRaster", {input, output});
            EXPECT_EQ(CellsWithData(output), 100);
            EXPECT_EQ(ReadWithGdal(output).type, GDT_Byte) << "a mask is no reason to widen the cells";
        }
        SCOPED_TRACE(input);
        // The right half of the masked columns and the five with data.
        const String clip = Format("clip{}.tif", free ? "b" : "i");
        Run("ClipRaster", {input, "500100 3999800 500200 4000000", clip});
        EXPECT_EQ(CellsWithData(clip), 100);
        EXPECT_EQ(ReadWithGdal(clip).columns, 10);
    }
}

/// Of each band, the cells that GDAL reads as having data through its mask, and its NoData.
struct MaskAndNoData {
    std::vector<std::vector<uint8_t>> valid;
    std::vector<std::optional<double>> noData;
    bool operator==(const MaskAndNoData&) const = default;
};

MaskAndNoData MaskAndNoDataOf(const String& path) {
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    MaskAndNoData read;
    if (!dataset)
        return read;
    const int columns = dataset->GetRasterXSize(), rows = dataset->GetRasterYSize();
    for (int band = 1; band <= dataset->GetRasterCount(); ++band) {
        GDALRasterBand* own = dataset->GetRasterBand(band);
        std::vector<uint8_t> valid(static_cast<size_t>(columns) * rows);
        EXPECT_EQ(
            own->GetMaskBand()->RasterIO(GF_Read, 0, 0, columns, rows, valid.data(), columns, rows, GDT_Byte, 0, 0),
            CE_None);
        for (uint8_t& cell : valid)
            cell = cell != 0 ? 1 : 0;
        read.valid.push_back(std::move(valid));
        int has = 0;
        const double noData = own->GetNoDataValue(&has);
        read.noData.push_back(has ? std::optional(noData) : std::nullopt);
    }
    return read;
}

TEST_F(KeptParts, AMaskBesideANoDataStaysBesideIt) {
    // Three bands of 8 by 6 cells with NoData 0, and a mask in the file that hides the first two columns, whose cells
    // hold values; where the mask shows cells, band 1 holds 0 in row 0 and band 2 in column 5.
    WriteWithGdal("both.tif", "GTiff", 8, 6, 3, GDT_Byte, c_place, 0, [](int band, int column, int row) {
        return (band == 0 && row == 0) || (band == 1 && column == 5) ? 0 : 10 + column + row + band;
    });
    MaskLeftColumnsWithGdal("both.tif", 2);
    const MaskAndNoData given = MaskAndNoDataOf("both.tif");
    ASSERT_EQ(GDALDatasetUniquePtr(GDALDataset::Open("both.tif"))->GetRasterBand(1)->GetMaskFlags(), GMF_PER_DATASET);
    // GDAL reads the mask alone: the cells of 0 that it shows are data.
    ASSERT_EQ(std::ranges::count(given.valid[0], 0), 12);
    // Each writer keeps the mask as it was, in the file of a .tif and beside a .img, and the NoData with it.
    struct Writer {
        const char* tool;
        StringArray values;
        String output;
    };
    const std::vector<Writer> writers = {
        {"CopyRaster", {"both.tif", "copy.tif"}, "copy.tif"},
        {"CopyRaster", {"both.tif", "copy.img"}, "copy.img"},
        {"ClipRaster", {"both.tif", "500000 3999940 500080 4000000", "clip.tif"}, "clip.tif"},
        {"Resample", {"both.tif", "resampled.tif", "10"}, "resampled.tif"},
        {"ProjectRaster", {"both.tif", "projected.tif", "EPSG:32633"}, "projected.tif"},
        {"CompositeBands", {"both.tif", "composite.tif"}, "composite.tif"},
        {"SplitRaster", {"both.tif", ".", "piece", "NUMBER_OF_TILES", "TIFF", "#", "1 1"}, "piece0.TIF"},
        {"MosaicToNewRaster", {"both.tif", ".", "mosaic.tif", "#", "#", "#", "3"}, "mosaic.tif"},
    };
    for (const Writer& writer : writers) {
        SCOPED_TRACE(Format("{} to {}", writer.tool, writer.output));
        const ToolResult run = Run(writer.tool, writer.values);
        EXPECT_TRUE(MaskAndNoDataOf(writer.output) == given) << run.Log();
        EXPECT_THAT(run.Log(), testing::Not(testing::HasSubstr("mask")));
        if (writer.output.ends_with(".img")) {
            EXPECT_TRUE(std::filesystem::exists(writer.output + ".msk"));
        } else {
            EXPECT_FALSE(std::filesystem::exists(writer.output + ".msk"));
        }
    }
    // On a grid of half the cells, and projected through the warper: the cells of 0 that the mask shows stay data.
    Run("Resample", {"both.tif", "halves.tif", "5"});
    const MaskAndNoData halves = MaskAndNoDataOf("halves.tif");
    ASSERT_EQ(halves.valid.size(), 3U);
    EXPECT_EQ(halves.noData, given.noData);
    for (size_t band = 0; band < 3; ++band)
        for (size_t cell = 0; cell < halves.valid[band].size(); ++cell)
            ASSERT_EQ(halves.valid[band][cell], given.valid[band][(cell / 16 / 2) * 8 + cell % 16 / 2]) << cell;
    Run("ProjectRaster", {"both.tif", "degrees.tif", "EPSG:4326"});
    const MaskAndNoData degrees = MaskAndNoDataOf("degrees.tif");
    const PeerRaster projected = ReadWithGdal("degrees.tif");
    ASSERT_EQ(degrees.valid.size(), 3U);
    EXPECT_EQ(projected.noData, 0);
    int64_t shownZeros = 0, hidden = 0;
    for (size_t cell = 0; cell < degrees.valid[0].size(); ++cell) {
        shownZeros += degrees.valid[0][cell] != 0 && projected.cells[0][cell] == 0 ? 1 : 0;
        hidden += degrees.valid[0][cell] == 0 ? 1 : 0;
    }
    EXPECT_GE(shownZeros, 4);
    EXPECT_GE(hidden, 10);
    // A GeoPackage keeps no mask beside the NoData, and says so.
    const ToolResult packaged = Run("CopyRaster", {"both.tif", "both.gpkg/r"});
    EXPECT_THAT(packaged.Log(), testing::HasSubstr("the mask of its cells without data of bands 1 to 3 (12 cells): the "
                                                   "cells that it marks take the NoData value"));
    EXPECT_TRUE(packaged.Warned(msg::NotKept.id));
}

TEST_F(KeptParts, EveryBandKeepsWhatItStandsFor) {
    struct Case {
        GDALDataType type;
        std::vector<GDALColorInterp> roles;
    };
    const std::vector<Case> cases = {
        {GDT_UInt16, {GCI_BlueBand, GCI_GreenBand, GCI_RedBand, GCI_AlphaBand}},
        {GDT_UInt16, {GCI_RedBand, GCI_GreenBand, GCI_BlueBand}},
        {GDT_Byte, {GCI_GrayIndex, GCI_GrayIndex, GCI_GrayIndex}},
        {GDT_Byte, {GCI_RedBand, GCI_GreenBand, GCI_BlueBand, GCI_Undefined, GCI_AlphaBand}},
    };
    for (size_t at = 0; at < cases.size(); ++at) {
        const Case& given = cases[at];
        const String input = Format("roles{}.tif", at);
        const int bands = static_cast<int>(given.roles.size());
        WriteWithGdal(input, "GTiff", 8, 6, bands, given.type, c_place, std::nullopt,
                      [](int band, int column, int row) { return band == 3 ? (column < 4 ? 0 : 255) : column + row; });
        {
            GDALDatasetUniquePtr dataset(GDALDataset::Open(input.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
            for (int band = 0; band < bands; ++band)
                dataset->GetRasterBand(band + 1)->SetColorInterpretation(given.roles[static_cast<size_t>(band)]);
        }
        const std::vector<String> roles = RolesOf(input);
        SCOPED_TRACE(input);
        const String copy = Format("roles{}k.tif", at);
        const ToolResult kept = Run("CopyRaster", {input, copy});
        EXPECT_EQ(RolesOf(copy), roles);
        EXPECT_FALSE(kept.Warned(msg::NotKept.id)) << kept.Log();
        // A .img tags no band, and says so of those that stood for something.
        const String image = Format("roles{}k.img", at);
        const ToolResult said = Run("CopyRaster", {input, image});
        // Only the first band is grey whatever it is tagged.
        bool plain = true;
        for (size_t band = 0; band < roles.size(); ++band)
            plain = plain && ((roles[band] == "Gray" && band == 0) || roles[band] == "Undefined");
        EXPECT_EQ(said.Warned(msg::NotKept.id), !plain) << said.Log();
        if (!plain) {
            EXPECT_THAT(said.Log(), testing::HasSubstr(Format("{} does not keep all that its input holds: what it "
                                                              "stands for of bands",
                                                              image)));
        }
    }
}

TEST_F(KeptParts, GreyBandsAfterTheFirstThatAFormatTagsNoMoreAreSaid) {
    WriteWithGdal("grey.tif", "GTiff", 8, 6, 1, GDT_Byte, c_place, std::nullopt,
                  [](int, int column, int row) { return column + row; });
    String bands;
    for (int band = 1; band <= 3; ++band)
        bands += Format(R"(<VRTRasterBand dataType="Byte" band="{}"><ColorInterp>Gray</ColorInterp><SimpleSource>)"
                        R"(<SourceFilename relativeToVRT="1">grey.tif</SourceFilename><SourceBand>1</SourceBand>)"
                        R"(</SimpleSource></VRTRasterBand>)",
                        band);
    ReplaceFile("greys.vrt", Format(R"(<VRTDataset rasterXSize="8" rasterYSize="6">{}</VRTDataset>)", bands));
    const ToolResult copied = Run("CopyRaster", {"greys.vrt", "greys.tif"});
    EXPECT_EQ(RolesOf("greys.tif"), (std::vector<String>{"Gray", "Undefined", "Undefined"}));
    EXPECT_THAT(copied.Log(), testing::HasSubstr("greys.tif does not keep all that its input holds: what it stands "
                                                 "for of bands 2 and 3: Gray, Gray read as Undefined, Undefined, "
                                                 "which the format .tif cannot hold."));
}

TEST_F(KeptParts, AnAlphaBandStaysTheTransparency) {
    // Bytes that hold every value, so that no NoData is free, and an alpha band that hides the first five columns.
    WriteWithGdal("rgba.tif", "GTiff", 20, 20, 4, GDT_Byte, c_place, std::nullopt,
                  [](int band, int column, int row) {
                      return band == 3 ? (column < 5 ? 0 : 255) : (row * 20 + column + band * 7) % 256;
                  },
                  32633, {"ALPHA=YES"});
    const std::vector<String> roles = {"Red", "Green", "Blue", "Alpha"};
    ASSERT_EQ(RolesOf("rgba.tif"), roles);
    Run("ProjectRaster", {"rgba.tif", "projected.tif", "EPSG:4326"});
    const PeerRaster projected = ReadWithGdal("projected.tif");
    EXPECT_EQ(projected.type, GDT_Byte) << "an alpha band is no reason to widen the cells";
    EXPECT_FALSE(projected.noData);
    EXPECT_EQ(RolesOf("projected.tif"), roles);
    // The hidden columns, as the warper takes them, stay transparent.
    EXPECT_EQ(projected.cells[3].front(), 0);
    EXPECT_GE(std::ranges::count(projected.cells[3], 0.0), 5 * projected.rows);
    Run("MosaicToNewRaster", {"rgba.tif", ".", "mosaic.tif", "#", "#", "#", "4"});
    EXPECT_EQ(RolesOf("mosaic.tif"), roles);
    EXPECT_EQ(CellsWithData("mosaic.tif"), 300);
    // A mosaic of three bands is refused, with the number of its bands and the way to keep its alpha band.
    const ToolResult three = Try("MosaicToNewRaster", {"rgba.tif", ".", "rgb.tif", "#", "#", "#", "3"});
    EXPECT_EQ(three.ErrorId(), 157);
    EXPECT_THAT(three.ErrorText(), testing::HasSubstr("rgba.tif has another number. It has 4 bands, the output 3. Its "
                                                      "last band is its alpha band, which a mosaic of 4 bands keeps "
                                                      "as its own."));
}

/// An RGBA .tif of 20 by 20 cells whose bytes hold every value but 0 and whose alpha band hides the first five columns:
/// 100 of 400 cells.
void WriteHiddenColumns(const String& path) {
    WriteWithGdal(path, "GTiff", 20, 20, 4, GDT_Byte, c_place, std::nullopt,
                  [](int band, int column, int row) {
                      return band == 3 ? (column < 5 ? 0 : 255) : 1 + (row * 20 + column + band * 7) % 255;
                  },
                  32633, {"ALPHA=YES"});
}

TEST_F(KeptParts, TheTransparencyOfAnAlphaBandLeftOutIsNoData) {
    WriteHiddenColumns("rgba.tif");
    // A mosaic dataset of three bands, and functions that compute with the cells or leave the alpha band out.
    Run("CreateMosaicDataset", {"m.gpkg", "md", "EPSG:32633", "3", "8_BIT_UNSIGNED"});
    Run("AddRastersToMosaicDataset", {"m.gpkg/md", "Raster Dataset", "rgba.tif"});
    Run("CopyRaster", {"m.gpkg/md", "exported.tif"});
    Run("GenerateRaster",
        {R"({"function": "Arithmetic", "arguments": {"Raster": "rgba.tif", "Raster2": 0, "Operation": "+"}})",
         "sum.tif"});
    Run("GenerateRaster",
        {R"({"function": "ExtractBands", "arguments": {"Raster": "rgba.tif", "BandIDs": [1, 2, 3]}})", "rgb.tif"});
    for (const char* output : {"exported.tif", "sum.tif", "rgb.tif"}) {
        SCOPED_TRACE(output);
        EXPECT_EQ(CellsWithData(output), 300);
    }
    // A mosaic of a masked raster that covers its whole grid.
    WriteMasked("inside.tif", true, false);
    Run("MosaicToNewRaster", {"inside.tif", ".", "masked_mosaic.tif", "#", "8_BIT_UNSIGNED", "#", "3"});
    EXPECT_EQ(CellsWithData("masked_mosaic.tif"), 100);
}

TEST_F(KeptParts, TheTransparencyOfAnAlphaBandLeftOutIsNoDataWhereTheCellsMove) {
    // A mosaic dataset of three bands in degrees, whose view moves the cells of the image through the warper.
    WriteHiddenColumns("rgba.tif");
    Run("CreateMosaicDataset", {"m.gpkg", "md", "EPSG:4326", "3", "8_BIT_UNSIGNED"});
    Run("AddRastersToMosaicDataset", {"m.gpkg/md", "Raster Dataset", "rgba.tif"});
    Run("CopyRaster", {"m.gpkg/md", "exported.tif"});
    // Each cell of the copy by where its centre lies in the image: in the hidden columns it has no data, in the others
    // it has, but for those within half a cell of an edge, which a resampling may take either way.
    GDALDatasetUniquePtr exported(GDALDataset::Open("exported.tif", GDAL_OF_RASTER));
    ASSERT_TRUE(exported);
    double t[6];
    ASSERT_EQ(exported->GetGeoTransform(t), CE_None);
    const int columns = exported->GetRasterXSize(), rows = exported->GetRasterYSize();
    std::vector<uint8_t> valid(static_cast<size_t>(columns) * rows);
    ASSERT_EQ(exported->GetRasterBand(1)->GetMaskBand()->RasterIO(GF_Read, 0, 0, columns, rows, valid.data(), columns,
                                                                  rows, GDT_Byte, 0, 0),
              CE_None);
    OGRSpatialReference degrees, metres;
    degrees.importFromEPSG(4326);
    degrees.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
    metres.importFromEPSG(32633);
    const std::unique_ptr<OGRCoordinateTransformation> toImage(OGRCreateCoordinateTransformation(&degrees, &metres));
    int hidden = 0, shown = 0;
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            double x = t[0] + (column + 0.5) * t[1], y = t[3] + (row + 0.5) * t[5];
            ASSERT_TRUE(toImage->Transform(1, &x, &y));
            const double imageColumn = (x - c_place[0]) / c_place[1], imageRow = (y - c_place[3]) / c_place[5];
            const bool withData = valid[static_cast<size_t>(row * columns + column)] != 0;
            if (imageRow < 0.5 || imageRow > 19.5 || imageColumn > 19.5)
                continue;
            if (imageColumn > 0.5 && imageColumn < 4.5) {
                EXPECT_FALSE(withData) << column << " " << row;
                ++hidden;
            } else if (imageColumn > 5.5) {
                EXPECT_TRUE(withData) << column << " " << row;
                ++shown;
            }
        }
    EXPECT_GT(hidden, 40);
    EXPECT_GT(shown, 150);
}

/// What GDAL reads of a raster beside its cells' values, as the corpus below compares it.
struct PeerParts {
    std::vector<String> roles;
    /// Of band 1: the cells that its mask, its NoData or an alpha band marks as without data.
    int64_t withoutData = 0;
    bool rpc = false;
    int controlPoints = 0;
    /// Whether a geotransform places its cells.
    bool transform = false;
    String vertical;
    int bits = 0;
    int transparentEntries = 0;
    bool colormap = false;
};

PeerParts PartsOf(const String& path) {
    PeerParts parts;
    parts.roles = RolesOf(path);
    parts.withoutData = 400 - CellsWithData(path);
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    parts.rpc = dataset->GetMetadata("RPC") != nullptr;
    parts.controlPoints = dataset->GetGCPCount();
    double transform[6];
    parts.transform = dataset->GetGeoTransform(transform) == CE_None;
    if (const OGRSpatialReference* system = dataset->GetSpatialRef(); system && system->IsCompound())
        parts.vertical = system->GetAttrValue("COMPD_CS|VERT_CS");
    GDALRasterBand* first = dataset->GetRasterBand(1);
    const char* bits = first->GetMetadataItem("NBITS", "IMAGE_STRUCTURE");
    parts.bits = bits && first->GetRasterDataType() != GDT_Byte ? std::atoi(bits) : 0;
    if (const GDALColorTable* table = first->GetColorTable()) {
        parts.colormap = true;
        for (int entry = 0; entry < table->GetColorEntryCount(); ++entry)
            parts.transparentEntries += table->GetColorEntry(entry)->c4 < 255 ? 1 : 0;
    }
    return parts;
}

/// Rasters of 20 by 20 cells that hold more than their values, each as GDAL writes them.
std::vector<String> MakeOddRasters() {
    const auto ramp = [](int band, int column, int row) { return 10 + column + row + band; };
    WriteMasked("masked.tif", true, false);
    WriteWithGdal(
        "bgra.tif", "GTiff", 20, 20, 4, GDT_UInt16, c_place, std::nullopt,
        [&](int band, int column, int row) { return band == 3 ? (column < 5 ? 0 : 65535) : ramp(band, column, row); },
        32633, {"ALPHA=YES"});
    {
        GDALDatasetUniquePtr dataset(GDALDataset::Open("bgra.tif", GDAL_OF_RASTER | GDAL_OF_UPDATE));
        const GDALColorInterp roles[] = {GCI_BlueBand, GCI_GreenBand, GCI_RedBand, GCI_AlphaBand};
        for (int band = 0; band < 4; ++band)
            dataset->GetRasterBand(band + 1)->SetColorInterpretation(roles[band]);
    }
    WriteWithGdal("rpc.tif", "GTiff", 20, 20, 1, GDT_Byte, c_place, std::nullopt, ramp, 0);
    {
        GDALDatasetUniquePtr dataset(GDALDataset::Open("rpc.tif", GDAL_OF_RASTER | GDAL_OF_UPDATE));
        const String ones = "1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0";
        const String column = "0 0 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0",
                     row = "0 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0";
        for (const auto& [key, value] : std::vector<std::pair<const char*, String>>{{"LINE_OFF", "10"},
                                                                                    {"SAMP_OFF", "10"},
                                                                                    {"LAT_OFF", "36.1"},
                                                                                    {"LONG_OFF", "15.1"},
                                                                                    {"HEIGHT_OFF", "0"},
                                                                                    {"LINE_SCALE", "10"},
                                                                                    {"SAMP_SCALE", "10"},
                                                                                    {"LAT_SCALE", "0.01"},
                                                                                    {"LONG_SCALE", "0.01"},
                                                                                    {"HEIGHT_SCALE", "100"},
                                                                                    {"LINE_NUM_COEFF", row},
                                                                                    {"LINE_DEN_COEFF", ones},
                                                                                    {"SAMP_NUM_COEFF", column},
                                                                                    {"SAMP_DEN_COEFF", ones}})
            dataset->SetMetadataItem(key, value.c_str(), "RPC");
    }
    WriteWithGdal("gcp.tif", "GTiff", 20, 20, 1, GDT_Byte, c_place, std::nullopt, ramp, 0);
    SetControlPointsWithGdal(
        "gcp.tif",
        {{0, 0, 500000, 4000000}, {20, 0, 500200, 4000010}, {0, 20, 499990, 3999800}, {20, 20, 500190, 3999810}},
        32633);
    WriteWithGdal("compound.tif", "GTiff", 20, 20, 1, GDT_Float32, c_place, std::nullopt, ramp, 0);
    {
        GDALDatasetUniquePtr dataset(GDALDataset::Open("compound.tif", GDAL_OF_RASTER | GDAL_OF_UPDATE));
        OGRSpatialReference system;
        system.SetFromUserInput("EPSG:32633+5773");
        dataset->SetSpatialRef(&system);
    }
    WriteWithGdal("nbits.tif", "GTiff", 20, 20, 3, GDT_UInt16, c_place, std::nullopt,
                  [](int band, int column, int row) { return 100 * (column + row) + band; }, 32633, {"NBITS=12"});
    {
        GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM");
        GDALDatasetUniquePtr staged(memory->Create("", 20, 20, 1, GDT_Byte, nullptr));
        staged->SetGeoTransform(const_cast<double*>(c_place.data()));
        GDALColorTable table;
        for (short entry = 0; entry < 4; ++entry) {
            const GDALColorEntry colour{static_cast<short>(entry * 60), 0, 0, static_cast<short>(entry == 3 ? 0 : 255)};
            table.SetColorEntry(entry, &colour);
        }
        staged->GetRasterBand(1)->SetColorTable(&table);
        std::vector<uint8_t> cells(400);
        for (size_t cell = 0; cell < cells.size(); ++cell)
            cells[cell] = static_cast<uint8_t>(cell % 4);
        EXPECT_EQ(staged->GetRasterBand(1)->RasterIO(GF_Write, 0, 0, 20, 20, cells.data(), 20, 20, GDT_Byte, 0, 0),
                  CE_None);
        GDALDatasetUniquePtr(GetGDALDriverManager()->GetDriverByName("PNG")->CreateCopy(
            "palette.png", staged.get(), false, nullptr, nullptr, nullptr));
    }
    return {"masked.tif", "bgra.tif", "rpc.tif", "gcp.tif", "compound.tif", "nbits.tif", "palette.png"};
}

/// Every message of the run that names what an output does not keep is the one warning of that, with its number.
void ExpectNotKeptNumbered(const ToolResult& run) {
    for (const GPMessage& message : run.messages) {
        if (message.text.find("does not keep all that its input holds") != String::npos) {
            EXPECT_EQ(message.id, msg::NotKept.id) << message.text;
        }
    }
}

void KeptParts::ExpectEveryWriterSaysWhatItDoesNotKeep(const std::vector<Writer>& writers) {
    const std::vector<String> inputs = MakeOddRasters();
    int at = 0;
    // How many runs of each tool there were, and wrote: every writer writes some of the corpus.
    std::map<String, int> ran, wrote;
    for (const String& input : inputs) {
        const PeerParts given = PartsOf(input);
        GDALDatasetUniquePtr opened(GDALDataset::Open(input.c_str(), GDAL_OF_RASTER));
        const int bands = opened->GetRasterCount();
        const GDALDataType type = opened->GetRasterBand(1)->GetRasterDataType();
        opened.reset();
        for (const Writer& writer : writers) {
            const String out = Format("w{}", at++);
            StringArray values;
            String output;
            for (const String& value : writer.values) {
                String own = ReplaceAll(ReplaceAll(value, "IN", input), "OUT", out);
                own = ReplaceAll(own, "TYPE",
                                 type == GDT_UInt16    ? "16_BIT_UNSIGNED"
                                 : type == GDT_Float32 ? "32_BIT_FLOAT"
                                                       : "8_BIT_UNSIGNED");
                own = ReplaceAll(own, "BANDS", Format("{}", bands));
                if (own.starts_with(out))
                    output = own;
                values.push_back(own);
            }
            const auto own = [&](const String& value) {
                return ReplaceAll(
                    ReplaceAll(ReplaceAll(value, "STEM", std::filesystem::path(input).stem().string()), "IN", input),
                    "OUT", out);
            };
            if (!writer.read.empty())
                output = own(writer.read);
            SCOPED_TRACE(Format("{} of {} to {}", writer.tool, input, output));
            bool made = true;
            for (const auto& [tool, given] : writer.setup) {
                StringArray setupValues;
                for (const String& value : given)
                    setupValues.push_back(own(value));
                made = made && Try(tool, setupValues).ok;
            }
            const ToolResult run = Try(writer.tool, values);
            ExpectNotKeptNumbered(run);
            ++ran[writer.tool];
            if (!made || !run.ok)
                continue;
            ++wrote[writer.tool];
            // A raster in a GeoPackage is read as GDAL opens it.
            const String read = output.ends_with(".gpkg/r") ? Format("GPKG:{}:r", output.substr(0, output.size() - 2))
                                : output.ends_with(".gdb/r")
                                    ? Format("{}/kessaline.raster.r.tif", output.substr(0, output.size() - 2))
                                    : output;
            if (!GDALDatasetUniquePtr(GDALDataset::Open(read.c_str(), GDAL_OF_RASTER))) {
                ADD_FAILURE() << "GDAL opens no " << read;
                continue;
            }
            const PeerParts kept = PartsOf(read);
            const String log = run.Log();
            const auto said = [&](StringView words) { return log.find(words) != String::npos; };
            if (kept.roles.size() == given.roles.size() && kept.roles != given.roles) {
                bool plain = true;
                for (size_t band = 0; band < given.roles.size(); ++band) {
                    // Only the first band is grey whatever it is tagged.
                    const auto bare = [&](const String& role) {
                        return (role == "Gray" && band == 0) || role == "Undefined" || role == "Palette";
                    };
                    plain = plain && (given.roles[band] == kept.roles[band] ||
                                      (bare(given.roles[band]) && bare(kept.roles[band])));
                }
                EXPECT_TRUE(plain || said("what it stands for")) << log;
            }
            EXPECT_TRUE(kept.withoutData >= given.withoutData || said("mask") || said("transparency") ||
                        writer.tool == String("Resample"))
                << log;
            if (!writer.regrids) {
                EXPECT_TRUE(!given.rpc || kept.rpc || said("rational polynomial")) << log;
                EXPECT_TRUE(kept.controlPoints >= given.controlPoints || said("control points")) << log;
                // Control points place a raster alone: a geotransform beside them would place it otherwise, unless
                // they are said to be left out.
                EXPECT_TRUE(given.transform || !kept.transform || said("the want of a place") ||
                            (kept.controlPoints < given.controlPoints && said("control points")))
                    << log;
            }
            // A system that other programs do not find at all has no vertical part for them either.
            EXPECT_TRUE(given.vertical.empty() || !kept.vertical.empty() || said("vertical part") ||
                        said("which other programs do not read, as the format names a system in its tiles"))
                << log;
            EXPECT_TRUE(given.bits == 0 || kept.bits == given.bits || said("bits stored")) << log;
            EXPECT_TRUE(kept.transparentEntries >= given.transparentEntries || said("transparency") ||
                        (!kept.colormap && said("colormap")))
                << log;
        }
    }
    for (const auto& [tool, runs] : ran)
        EXPECT_GT(wrote[tool], 0) << tool << " wrote none of " << runs;
}

TEST_F(KeptParts, EveryWriterSaysWhatItDoesNotKeep) {
    const std::vector<Writer> writers = {
        {"CopyRaster", {"IN", "OUT.tif"}},
        {"CopyRaster", {"IN", "OUT.img"}},
        {"CopyRaster", {"IN", "OUT.bil"}},
        {"CopyRaster", {"IN", "OUT.bsq"}},
        {"CopyRaster", {"IN", "OUT.dat"}},
        {"CopyRaster", {"IN", "OUT.png"}},
        {"CopyRaster", {"IN", "OUT.gpkg/r"}},
        {"CopyRaster", {"IN", "OUT.gdb/r"}},
        {"CopyRaster", {"IN", "OUT.jpg"}},
        {"SplitRaster", {"IN", ".", "OUT_piece", "NUMBER_OF_TILES", "TIFF", "#", "1 1"}, false, "OUT_piece0.TIF"},
        {"GenerateRaster", {R"({"function": "Identity", "arguments": {"Raster": "IN"}})", "OUT.tif"}},
        {"ExportMosaicDatasetItems",
         {"OUT.gpkg/md", ".", "OUT_"},
         false,
         "OUT_STEM.tif",
         {{"CreateMosaicDataset", {"OUT.gpkg", "md", "EPSG:32633"}},
          {"AddRastersToMosaicDataset", {"OUT.gpkg/md", "Raster Dataset", "IN"}}}},
        {"ClipRaster", {"IN", "500000 3999800 500200 4000000", "OUT.tif"}},
        {"Resample", {"IN", "OUT.tif", "20"}, true},
        {"CompositeBands", {"IN", "OUT.tif"}},
        // A mosaic makes a raster of its own of its inputs, which their sensor models and control points do not place.
        {"MosaicToNewRaster", {"IN", ".", "OUT.tif", "#", "TYPE", "#", "BANDS"}, true},
    };
    ExpectEveryWriterSaysWhatItDoesNotKeep(writers);
}

/// The corpus copied into a PostgreSQL database, whose rasters other programs read through GDAL's PostGIS driver.
class KeptPartsInADatabase : public KeptParts {
protected:
    KeptPartsInADatabase() {
        TestDatabase::AdminSql("CREATE EXTENSION IF NOT EXISTS postgis_raster", database.Database());
    }

    TestDatabase database = TestDatabase::OwnDatabase();
};

TEST_F(KeptPartsInADatabase, EveryWriterSaysWhatItDoesNotKeep) {
    ExpectEveryWriterSaysWhatItDoesNotKeep(
        {{"CopyRaster",
          {"IN", "db.brv/OUT"},
          false,
          Format("PG:host={} port=5432 dbname={} user={} schema={} table=OUT mode=2", TestDatabase::ServerFolder(),
                 database.Database(), database.User(), database.User())}});
}

TEST_F(KeptParts, WhatAWriterDoesNotKeepIsSaidWithItsNumberOnEveryRoad) {
    // Heights over one DTED cell on a vertical datum, which the cells of that format do not name, and classes of a
    // colormap with a transparent colour on it, which neither a .tif (the colour) nor a .img (the datum) keeps whole.
    const std::array<double, 6> degrees{9, 0.01, 0, 46, 0, -0.01};
    OGRSpatialReference system;
    system.SetFromUserInput("EPSG:4326+5773");
    WriteWithGdal(
        "heights.tif", "GTiff", 100, 100, 1, GDT_Int16, degrees, std::nullopt,
        [](int, int column, int row) { return column + row; }, 0);
    {
        GDALDatasetUniquePtr dataset(GDALDataset::Open("heights.tif", GDAL_OF_RASTER | GDAL_OF_UPDATE));
        dataset->SetSpatialRef(&system);
    }
    // The classes' cells lie beside the folder that holds their .vrt, which gives them their colours and system.
    WriteWithGdal(
        "cells.tif", "GTiff", 100, 100, 1, GDT_Byte, degrees, std::nullopt,
        [](int, int column, int row) { return (column + row) % 4; }, 0);
    std::filesystem::create_directory("classes");
    {
        GDALDatasetUniquePtr cells(GDALDataset::Open("cells.tif", GDAL_OF_RASTER));
        GDALDatasetUniquePtr classes(GetGDALDriverManager()->GetDriverByName("VRT")->CreateCopy(
            "classes/classes.vrt", cells.get(), false, nullptr, nullptr, nullptr));
        classes->SetSpatialRef(&system);
        GDALColorTable table;
        for (short entry = 0; entry < 4; ++entry) {
            const GDALColorEntry colour{static_cast<short>(entry * 60), 0, 0, static_cast<short>(entry == 3 ? 0 : 255)};
            table.SetColorEntry(entry, &colour);
        }
        classes->GetRasterBand(1)->SetColorTable(&table);
    }
    struct Road {
        const char* tool;
        StringArray values;
        std::vector<std::pair<const char*, StringArray>> setup = {};
    };
    const std::vector<Road> roads = {
        {"RasterToDTED", {"heights.tif", "dted", "DTED_0", "NEAREST"}},
        {"CopyRaster",
         {"classes/classes.vrt", "copied.gpkg/items"},
         {{"CreateRasterCatalog", {"copied.gpkg", "items", "EPSG:4326", "EPSG:4326"}}}},
        {"WorkspaceToRasterCatalog",
         {"classes", "loaded.gpkg/items"},
         {{"CreateRasterCatalog", {"loaded.gpkg", "items", "EPSG:4326", "EPSG:4326"}}}},
        {"ExportMosaicDatasetItems",
         {"m.gpkg/md", ".", "exported_"},
         {{"CreateMosaicDataset", {"m.gpkg", "md", "EPSG:4326"}},
          {"AddRastersToMosaicDataset", {"m.gpkg/md", "Raster Dataset", "classes/classes.vrt"}}}},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.tool);
        for (const auto& [tool, values] : road.setup)
            Run(tool, values);
        const ToolResult run = Run(road.tool, road.values);
        EXPECT_TRUE(run.Warned(msg::NotKept.id)) << run.Log();
        ExpectNotKeptNumbered(run);
    }
}

/// Where GDAL reads the corners of a raster: west, south, east and north.
std::array<double, 4> CornersOf(const String& path) {
    const PeerRaster raster = ReadWithGdal(path);
    const double* t = raster.transform;
    return {t[0], t[3] + t[5] * raster.rows, t[0] + t[1] * raster.columns, t[3]};
}

TEST_F(KeptParts, ACopyKeepsTheSensorModelThatPlacesItsImage) {
    MakeOddRasters();
    Run("CopyRaster", {"rpc.tif", "rpc_copy.tif"});
    EXPECT_TRUE(PartsOf("rpc_copy.tif").rpc);
    // Kept as it is, to the 15 digits that the format writes, beside the bounds that a .ntf adds to the model.
    {
        GDALDatasetUniquePtr image(
            GetGDALDriverManager()->GetDriverByName("GTiff")->Create("sensed.tif", 20, 20, 1, GDT_Byte, nullptr));
        // A model of more digits than a double keeps through text, on no grid of its own.
        const String zeros(" 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0");
        for (const String& item :
             Split("LINE_OFF=10.123456789012345;SAMP_OFF=10.98765432109876;LAT_OFF=36.1000000000001;"
                   "LONG_OFF=15.1;HEIGHT_OFF=0;LINE_SCALE=10;SAMP_SCALE=10;LAT_SCALE=0.01;"
                   "LONG_SCALE=0.01;HEIGHT_SCALE=1;LINE_NUM_COEFF=0.123456789012345678 0" +
                       zeros + ";LINE_DEN_COEFF=1 0" + zeros + ";SAMP_NUM_COEFF=0 1" + zeros + ";SAMP_DEN_COEFF=1 0" +
                       zeros,
                   ';')) {
            const size_t equals = item.find('=');
            image->SetMetadataItem(item.substr(0, equals).c_str(), item.substr(equals + 1).c_str(), "RPC");
        }
    }
    for (const char* copy : {"sensed.img", "sensed.ntf"}) {
        const ToolResult copied = Run("CopyRaster", {"sensed.tif", copy});
        EXPECT_TRUE(PartsOf(copy).rpc) << copy;
        EXPECT_THAT(copied.Log(), testing::Not(testing::HasSubstr("rational polynomial"))) << copy;
    }
    // Such an image is shown where its model places it, in degrees 15.09 to 15.11 east and 36.09 to 36.11 north.
    // Both say at which height.
    for (const ToolResult& run : {Run("ProjectRaster", {"rpc_copy.tif", "projected.tif", "EPSG:4326"}),
                                  Run("CopyRaster", {"rpc_copy.tif", "transformed.tif", "#", "#", "#", "#", "#", "#",
                                                     "#", "#", "#", "Transform"})})
        EXPECT_THAT(run.Log(),
                    testing::HasSubstr("rpc_copy.tif is placed by the rational polynomial model of the sensor "
                                       "that took it, at the height 0 about which the model was fitted."));
    for (const char* placed : {"projected.tif", "transformed.tif"}) {
        SCOPED_TRACE(placed);
        const std::array<double, 4> corners = CornersOf(placed);
        const std::array<double, 4> expected = {15.09, 36.09, 15.11, 36.11};
        for (size_t at = 0; at < 4; ++at)
            EXPECT_NEAR(corners[at], expected[at], 0.0015) << at;
        EXPECT_FALSE(PartsOf(placed).rpc) << "the model places the input's cells, not these";
    }
    // A clip keeps the model of the cells that it keeps, moved with them.
    Run("ClipRaster", {"rpc.tif", "500050 3999850 500150 4000000", "clipped.tif"});
    GDALDatasetUniquePtr clipped(GDALDataset::Open("clipped.tif", GDAL_OF_RASTER));
    ASSERT_TRUE(clipped);
    EXPECT_EQ(clipped->GetRasterXSize(), 10);
    EXPECT_STREQ(clipped->GetMetadataItem("SAMP_OFF", "RPC"), "5");
    EXPECT_STREQ(clipped->GetMetadataItem("LINE_OFF", "RPC"), "10");
}

TEST_F(KeptParts, ControlPointsStayWithTheCellsThatTheyPlace) {
    MakeOddRasters();
    // A function that keeps the grid keeps them; a resampling says that it leaves them.
    Run("GenerateRaster",
        {R"({"function": "ExtractBands", "arguments": {"Raster": "gcp.tif", "BandIDs": [1]}})", "band.tif"});
    EXPECT_EQ(PartsOf("band.tif").controlPoints, 4);
    EXPECT_FALSE(PartsOf("band.tif").transform);
    EXPECT_THAT(Run("Resample", {"gcp.tif", "coarse.tif", "2"}).Log(),
                testing::HasSubstr("the control points that place its cells: 0 of 4 kept, as its cells lie on a grid "
                                   "other than the one that it places"));
    // A format that keeps none, and that nothing would place the copy in, refuses them with the output's name.
    EXPECT_EQ(Try("CopyRaster", {"gcp.tif", "gcp.bsq"}).ErrorText(),
              "gcp.bsq cannot keep the control points that place the cells of gcp.tif: its format keeps none. Write "
              "it to a .tif or .img, which keep them, or copy it with transform set to Transform, which lays its cells "
              "where the points put them.");
}

TEST_F(KeptParts, AMosaicDatasetGivesTheCellsThatItsItemsMaskNoData) {
    WriteMasked("item.tif", false, false);
    Run("CreateMosaicDataset", {"m.gpkg", "md", "EPSG:32633"});
    Run("AddRastersToMosaicDataset", {"m.gpkg/md", "Raster Dataset", "item.tif"});
    Run("CopyRaster", {"m.gpkg/md", "exported.tif"});
    EXPECT_TRUE(ReadWithGdal("exported.tif").noData);
    EXPECT_EQ(CellsWithData("exported.tif"), 100);
}

}  // namespace
}  // namespace kessaline
