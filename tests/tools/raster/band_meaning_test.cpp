// What a band's cells stand for, through the tools that write new rasters from others: its NoData as the cells hold
// it, its scale and offset, its attribute table and colormap.

#include <fstream>

#include <gdal_priv.h>
#include <gdal_rat.h>

#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

constexpr std::array<double, 6> c_west{500000, 10, 0, 4000000, 0, -10}, c_east{500060, 10, 0, 4000000, 0, -10};

std::pair<double, double> ScalingOf(const String& path, int band = 1) {
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    return {dataset->GetRasterBand(band)->GetScale(), dataset->GetRasterBand(band)->GetOffset()};
}

/// The unit of a band's values, as other programs read it.
String UnitOf(const String& path) {
    GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER));
    return dataset->GetRasterBand(1)->GetUnitType();
}

class BandMeaning : public ToolTest {};

TEST_F(BandMeaning, AFloatNoDataIsMatchedAsTheCellsHoldIt) {
    // A header keeps the double -3.4e+38 where the 32-bit cells hold the float nearest it, as other programs write.
    WriteWithGdal("reals.tif", "GTiff", 6, 4, 1, GDT_Float32, c_west, -3.4e38,
                  [](int, int column, int row) { return column == 0 ? -3.4e38 : 100.0 + column + row; });
    for (const char* output : {"l.bil", "q.bsq", "m.img"}) {
        SCOPED_TRACE(output);
        Run("CopyRaster", {"reals.tif", output});
        EXPECT_EQ(Run("GetCellValue", {output, "500005 3999995"}).Output("out_string"), "NoData");
        EXPECT_EQ(Run("GetCellValue", {output, "500015 3999995"}).Output("out_string"), "101");
        Run("CalculateStatistics", {output});
        const PeerRaster read = ReadWithGdal(output);
        ASSERT_TRUE(read.statistics);
        EXPECT_EQ((*read.statistics)[0], 101) << "the least value with data";
        // The histogram that the copy wrote counts the 20 cells with data alone.
        ASSERT_TRUE(read.histogram);
        EXPECT_EQ(std::accumulate(read.histogram->begin(), read.histogram->end(), GUIntBig{0}), 20u);
    }
}

TEST_F(BandMeaning, ScalesAreKeptWhereTheFormatKeepsThem) {
    // A scale and offset of netCDF, which no text of fewer than 17 digits gives back to the last bit.
    WriteWithGdal("scaled.tif", "GTiff", 6, 4, 1, GDT_Int16, c_west, -999.0,
                  [](int, int column, int row) { return column == 0 ? -999 : -169 + column * 10 + row; });
    ScaleWithGdal("scaled.tif", {{0.00027093437217759085, 4.152551605567817}});
    for (const char* output : {"a.img", "b.bil", "c.bsq", "d.dat"}) {
        SCOPED_TRACE(output);
        const ToolResult copied = Run("CopyRaster", {"scaled.tif", output});
        EXPECT_THAT(copied.Log(), testing::Not(testing::HasSubstr("scale"))) << copied.Log();
        EXPECT_NEAR(ScalingOf(output).first, 0.00027093437217759085, 1e-19);
    }
    // Another pixel type keeps the stored cells, and so their scale; a NoData that the type does not hold is one
    // that no cell with data takes, where -999 would be 0, as cells cut to the type's range are.
    for (const char* type : {"32_BIT_FLOAT", "32_BIT_SIGNED", "8_BIT_UNSIGNED"}) {
        SCOPED_TRACE(type);
        const String output = Format("t{}.tif", type);
        const ToolResult copied = Run("CopyRaster", {"scaled.tif", output, "#", "#", "#", "#", "#", type});
        EXPECT_EQ(ScalingOf(output), std::pair(0.00027093437217759085, 4.152551605567817));
        const PeerRaster read = ReadWithGdal(output);
        const size_t empty = std::ranges::count(read.cells[0], read.noData.value_or(-1));
        EXPECT_EQ(empty, 4u) << "the first column alone";
        if (String(type) == "8_BIT_UNSIGNED") {
            EXPECT_NE(read.noData, std::optional(0.0));
            EXPECT_THAT(copied.Log(),
                        testing::HasSubstr(Format("{} has the NoData value {} in place of -999, which its "
                                                  "pixel type 8_BIT_UNSIGNED does not hold",
                                                  output, NumberText(*read.noData))));
        } else {
            EXPECT_EQ(read.noData, std::optional(-999.0));
        }
    }
}

TEST_F(BandMeaning, TheUnitOfTheValuesIsKeptWhereTheFormatKeepsOne) {
    WriteWithGdal("celsius.tif", "GTiff", 6, 4, 1, GDT_Int16, c_west, -999.0,
                  [](int, int column, int row) { return column == 0 ? -999 : -169 + column * 10 + row; });
    ScaleWithGdal("celsius.tif", {{0.01, 0}});
    {
        GDALDatasetUniquePtr dataset(GDALDataset::Open("celsius.tif", GDAL_OF_RASTER | GDAL_OF_UPDATE));
        dataset->GetRasterBand(1)->SetUnitType("degree_C");
    }
    Run("CreateFileGDB", {".", "g.gdb"});
    for (const char* output : {"a.tif", "b.img", "c.bil", "d.gpkg/t", "g.gdb/t"}) {
        SCOPED_TRACE(output);
        Run("CopyRaster", {"celsius.tif", output});
        // A raster of a geodatabase is read back through a copy.
        const String read = String(output).find('/') == String::npos ? String(output) : String("back.tif");
        if (read == "back.tif") {
            fs::remove("back.tif");
            Run("CopyRaster", {output, read});
        }
        EXPECT_EQ(UnitOf(read), "degree_C");
    }
    // The tools that cut, resample and mosaic rasters keep it too; inputs that do not share a unit give none.
    Run("ClipRaster", {"celsius.tif", "500000 3999970 500040 4000000", "clip.tif"});
    EXPECT_EQ(UnitOf("clip.tif"), "degree_C");
    WriteWithGdal("plain.tif", "GTiff", 6, 4, 1, GDT_Int16, c_east, -999.0, [](int, int, int) { return 5; });
    ScaleWithGdal("plain.tif", {{0.01, 0}});
    Run("MosaicToNewRaster", {"celsius.tif;a.tif", ".", "m.tif", "#", "16_BIT_SIGNED", "#", "1"});
    EXPECT_EQ(UnitOf("m.tif"), "degree_C");
    // A unit that is lost is said: of a new mosaic, of a target that takes inputs in another, of a mosaic dataset.
    EXPECT_THAT(Run("MosaicToNewRaster", {"celsius.tif;plain.tif", ".", "n.tif", "#", "16_BIT_SIGNED", "#", "1"}).Log(),
                testing::HasSubstr("n.tif has no unit of band 1: its inputs measure it in different ones, degree_C in "
                                   "celsius.tif and none in plain.tif, so its values are left without one."));
    EXPECT_EQ(UnitOf("n.tif"), "");
    EXPECT_EQ(ScalingOf("n.tif").first, 0.01);
    Run("CopyRaster", {"celsius.tif", "target.tif"});
    EXPECT_THAT(Run("Mosaic", {"plain.tif", "target.tif"}).Log(),
                testing::HasSubstr("target.tif has no unit of band 1: its inputs measure it in different ones, "
                                   "degree_C in target.tif and none in plain.tif"));
    EXPECT_EQ(UnitOf("target.tif"), "");
    Run("CreateMosaicDataset", {"md.gpkg", "m", "EPSG:32633"});
    Run("AddRastersToMosaicDataset", {"md.gpkg/m", "Raster Dataset", "celsius.tif;plain.tif"});
    EXPECT_THAT(Run("CopyRaster", {"md.gpkg/m", "md.tif"}).Log(),
                testing::HasSubstr("md.gpkg/m has no unit of band 1: its inputs measure it in different ones"));
    // Values that inputs of different scales give in reals are in the unit that they share.
    WriteWithGdal("tenths.tif", "GTiff", 6, 4, 1, GDT_Int16, c_east, -999.0, [](int, int, int) { return 5; });
    ScaleWithGdal("tenths.tif", {{0.1, 0}});
    {
        GDALDatasetUniquePtr dataset(GDALDataset::Open("tenths.tif", GDAL_OF_RASTER | GDAL_OF_UPDATE));
        dataset->GetRasterBand(1)->SetUnitType("degree_C");
    }
    Run("MosaicToNewRaster", {"celsius.tif;tenths.tif", ".", "v.tif", "#", "32_BIT_FLOAT", "#", "1"});
    EXPECT_EQ(UnitOf("v.tif"), "degree_C");
    EXPECT_EQ(ScalingOf("v.tif"), std::pair(1.0, 0.0));
    // A unit that only the .aux.xml beside a .tif names, or the metadata of its second band, is the band's own too.
    WriteWithGdal("aside.tif", "GTiff", 6, 4, 1, GDT_Int16, c_east, -999.0, [](int, int, int) { return 5; });
    ScaleWithGdal("aside.tif", {{0.01, 0}});
    std::ofstream("aside.tif.aux.xml")
        << R"(<PAMDataset><PAMRasterBand band="1"><UnitType>degree_C</UnitType></PAMRasterBand></PAMDataset>)";
    Run("MosaicToNewRaster", {"celsius.tif;aside.tif", ".", "w.tif", "#", "16_BIT_SIGNED", "#", "1"});
    EXPECT_EQ(UnitOf("w.tif"), "degree_C");
    WriteWithGdal("pair.tif", "GTiff", 6, 4, 2, GDT_Int16, c_east, -999.0, [](int, int, int) { return 5; });
    {
        GDALDatasetUniquePtr dataset(GDALDataset::Open("pair.tif", GDAL_OF_RASTER | GDAL_OF_UPDATE));
        dataset->GetRasterBand(2)->SetUnitType("degree_C");
    }
    Run("CopyRaster", {"pair.tif", "pair.img"});
    GDALDatasetUniquePtr copied(GDALDataset::Open("pair.img", GDAL_OF_RASTER));
    EXPECT_STREQ(copied->GetRasterBand(1)->GetUnitType(), "");
    EXPECT_STREQ(copied->GetRasterBand(2)->GetUnitType(), "degree_C");
}

TEST_F(BandMeaning, AUnitThatOnlyTheVerticalSystemNamesIsKeptToo) {
    // Heights in feet, which the band names only through the vertical part of a compound system.
    for (const auto& [path, corner] : {std::pair{"west.tif", c_west}, std::pair{"east.tif", c_east}}) {
        WriteWithGdal(path, "GTiff", 6, 4, 1, GDT_Int16, corner, -999.0, [](int, int column, int) { return column; });
        GDALDatasetUniquePtr dataset(GDALDataset::Open(path, GDAL_OF_RASTER | GDAL_OF_UPDATE));
        OGRSpatialReference system;
        ASSERT_EQ(system.SetFromUserInput("EPSG:32633+8228"), OGRERR_NONE);
        dataset->SetSpatialRef(&system);
    }
    ASSERT_EQ(UnitOf("west.tif"), "foot");
    // A .img keeps no vertical system: the unit that it gives is its band's own.
    Run("CopyRaster", {"west.tif", "c.img"});
    Run("MosaicToNewRaster", {"west.tif;east.tif", ".", "m.img", "#", "16_BIT_SIGNED", "#", "1"});
    Run("SplitRaster", {"west.tif", ".", "piece", "NUMBER_OF_TILES", "IMAGINE Image", "NEAREST", "1 2"});
    for (const char* output : {"c.img", "m.img", "piece0.IMG", "piece1.IMG"}) {
        SCOPED_TRACE(output);
        EXPECT_EQ(UnitOf(output), "foot");
    }
}

TEST_F(BandMeaning, MosaicsKeepWhatTheirInputsAgreeOn) {
    const auto half = [](const char* path, const std::array<double, 6>& corner, int first) {
        WriteWithGdal(path, "GTiff", 6, 4, 1, GDT_Int16, corner, -999.0,
                      [first](int, int column, int row) { return first + column + row; });
    };
    half("h1.tif", c_west, -169);
    half("h2.tif", c_east, 100);
    ScaleWithGdal("h1.tif", {{0.01, 0}});
    ScaleWithGdal("h2.tif", {{0.01, 0}});
    const ToolResult made = Run("MosaicToNewRaster", {"h1.tif;h2.tif", ".", "m.tif", "#", "16_BIT_SIGNED", "#", "1"});
    EXPECT_THAT(made.Log(), testing::Not(testing::HasSubstr("scale")));
    EXPECT_EQ(ScalingOf("m.tif"), std::pair(0.01, 0.0));
    // Into an existing target, which keeps its own.
    fs::copy_file("h1.tif", "t.tif");
    Run("Mosaic", {"h2.tif", "t.tif"});
    EXPECT_EQ(ScalingOf("t.tif"), std::pair(0.01, 0.0));
    EXPECT_EQ(ReadWithGdal("t.tif").columns, 12);
    // Inputs that differ leave it out, and say which two.
    half("h3.tif", c_east, 100);
    ScaleWithGdal("h3.tif", {{0.5, 2}});
    const ToolResult differing =
        Run("MosaicToNewRaster", {"h1.tif;h3.tif", ".", "d.tif", "#", "16_BIT_SIGNED", "#", "1"});
    EXPECT_EQ(ScalingOf("d.tif"), std::pair(1.0, 0.0));
    EXPECT_THAT(differing.Log(), testing::HasSubstr("scale 0.01 and offset 0 in h1.tif and scale 0.5 and offset 2 in "
                                                    "h3.tif"));
    // In reals they are the values that each one's cells stand for.
    const ToolResult reals = Run("MosaicToNewRaster", {"h1.tif;h3.tif", ".", "f.tif", "#", "32_BIT_FLOAT", "#", "1"});
    EXPECT_THAT(reals.Log(), testing::Not(testing::HasSubstr("scale")));
    EXPECT_EQ(ScalingOf("f.tif"), std::pair(1.0, 0.0));
    const PeerRaster values = ReadWithGdal("f.tif");
    ASSERT_EQ(values.columns, 12);
    EXPECT_FLOAT_EQ(values.cells[0][13], -1.67);
    EXPECT_FLOAT_EQ(values.cells[0][19], 102 * 0.5 + 2);

    // An attribute table of classes, alike in both halves whatever their counts, and a colormap of 16-bit signed
    // cells, which a .tif does not keep: written without it, and said, as every writer of a .tif does.
    for (const char* path : {"c1.tif", "c2.tif"}) {
        WriteWithGdal(path, "GTiff", 6, 4, 1, GDT_Byte, path == String("c1.tif") ? c_west : c_east, std::nullopt,
                      [](int, int column, int) { return column % 3; });
        NameClassesWithGdal(path, "Class", GFU_Name, {"water", "forest", "field"});
    }
    Run("MosaicToNewRaster", {"c1.tif;c2.tif", ".", "cm.tif", "#", "8_BIT_UNSIGNED", "#", "1"});
    EXPECT_EQ(ReadWithGdal("cm.tif").ratRows, 3);
    // GDAL keeps the table of a .tif beside it.
    fs::copy_file("c1.tif", "ct.tif");
    fs::copy_file("c1.tif.aux.xml", "ct.tif.aux.xml");
    Run("Mosaic", {"c2.tif", "ct.tif"});
    EXPECT_EQ(ReadWithGdal("ct.tif").ratRows, 3);
    WriteWithGdal("coloured.img", "HFA", 6, 4, 1, GDT_Int16, c_west, std::nullopt,
                  [](int, int column, int) { return column % 3; });
    ColourWithGdal("coloured.img", {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}});
    const ToolResult uncoloured =
        Run("MosaicToNewRaster", {"coloured.img", ".", "em.tif", "#", "16_BIT_SIGNED", "#", "1"});
    EXPECT_THAT(uncoloured.Log(), testing::HasSubstr("em.tif keeps no colormap: the format .tif holds none of cells "
                                                     "of 16_BIT_SIGNED"));

    // A real that is not a number has no data where the mosaic names no NoData.
    WriteWithGdal("nan.tif", "GTiff", 6, 4, 1, GDT_Float32, c_west, std::nullopt,
                  [](int, int column, int row) { return column + row == 0 ? std::nan("") : 1.5; });
    Run("MosaicToNewRaster", {"nan.tif", ".", "n.tif", "#", "32_BIT_FLOAT", "#", "1"});
    const PeerRaster mosaicked = ReadWithGdal("n.tif");
    EXPECT_TRUE(std::isnan(mosaicked.cells[0][0]));
    EXPECT_EQ(mosaicked.cells[0][1], 1.5);
    // Where the input names NaN its NoData, so does a mosaic of reals.
    WriteWithGdal("nan_nodata.tif", "GTiff", 6, 4, 1, GDT_Float32, c_west, std::nan(""),
                  [](int, int column, int row) { return column + row == 0 ? std::nan("") : 1.5; });
    Run("MosaicToNewRaster", {"nan_nodata.tif", ".", "nn.tif", "#", "32_BIT_FLOAT", "#", "1"});
    const PeerRaster kept = ReadWithGdal("nn.tif");
    ASSERT_TRUE(kept.noData.has_value());
    EXPECT_TRUE(std::isnan(*kept.noData));
    EXPECT_TRUE(std::isnan(kept.cells[0][0]));
}

TEST_F(BandMeaning, CellsOfANoDataOfNaNStayNoDataUnderAValueThatTheOutputHolds) {
    // Whole numbers hold no NaN, and a GeoPackage keeps no NaN as its NoData: the cells without data take a value
    // that no cell with data holds, which is said.
    WriteWithGdal("nan.tif", "GTiff", 6, 4, 1, GDT_Float32, c_west, std::nan(""),
                  [](int, int column, int row) { return column + row == 0 ? std::nan("") : 1.5 + column; });
    Run("CopyRaster", {"nan.tif", "kept.gpkg/first"});
    fs::create_directories("rows");
    fs::copy_file("nan.tif", "rows/nan.tif");
    Run("CreateRasterCatalog", {"items.gpkg", "rows", "#", "#", "#", "#", "#", "#", "UNMANAGED"});
    Run("WorkspaceToRasterCatalog", {"rows", "items.gpkg/rows"});
    struct Case {
        std::vector<String> values;
        const char *tool, *output, *read, *why;
    };
    const Case cases[] = {
        {{"nan.tif", ".", "m.tif", "#", "16_BIT_SIGNED", "#", "1"},
         "MosaicToNewRaster",
         "m.tif",
         "m.tif",
         "its pixel type 16_BIT_SIGNED does not hold"},
        {{"nan.tif", "c.tif", "#", "#", "#", "#", "#", "8_BIT_UNSIGNED"},
         "CopyRaster",
         "c.tif",
         "c.tif",
         "its pixel type 8_BIT_UNSIGNED does not hold"},
        {{"items.gpkg/rows", "r.tif", "#", "LAST", "#", "#", "#", "32_BIT_SIGNED"},
         "RasterCatalogToRasterDataset",
         "r.tif",
         "r.tif",
         "its pixel type 32_BIT_SIGNED does not hold"},
        {{"nan.tif", "kept.gpkg", "m", "#", "32_BIT_FLOAT", "#", "1"},
         "MosaicToNewRaster",
         "kept.gpkg/m",
         "GPKG:kept.gpkg:m",
         "the format GeoPackage cannot hold as a NoData value"},
        {{"nan.tif", "kept.gpkg/c"},
         "CopyRaster",
         "kept.gpkg/c",
         "GPKG:kept.gpkg:c",
         "the format GeoPackage cannot hold as a NoData value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const ToolResult written = Run(c.tool, c.values);
        const PeerRaster read = ReadWithGdal(c.read);
        ASSERT_TRUE(read.noData.has_value());
        EXPECT_FALSE(std::isnan(*read.noData));
        EXPECT_EQ(read.cells[0][0], *read.noData);
        EXPECT_EQ(std::ranges::count(read.cells[0], *read.noData), 1);
        EXPECT_THAT(written.Log(), testing::HasSubstr(Format("{} has the NoData value {} in place of NaN, which {}",
                                                             c.output, NumberText(*read.noData), c.why)));
    }
}

TEST_F(BandMeaning, AMosaicIntoARasterOfAnotherScaleStoresTheValuesByTheTargets) {
    // The target stores tenths above 5, the input hundredths: the input's values stored by the target's scale, rounded
    // to its whole numbers, and its own cells and scale kept. 400 stands for 4000, which no 16-bit tenth above 5
    // holds, and is said.
    WriteWithGdal("t.tif", "GTiff", 6, 4, 1, GDT_Int16, c_west, -999.0,
                  [](int, int column, int row) { return 100 + column + row; });
    ScaleWithGdal("t.tif", {{0.1, 5}});
    WriteWithGdal("p.tif", "GTiff", 6, 4, 1, GDT_Int32, c_east, -999.0,
                  [](int, int column, int row) { return column + row == 0 ? 400000 : 2004 + 10 * column + row; });
    ScaleWithGdal("p.tif", {{0.01, 0}});
    const ToolResult mosaicked = Run("Mosaic", {"p.tif", "t.tif"});
    EXPECT_THAT(mosaicked.Log(), testing::Not(testing::HasSubstr("without a scale")));
    EXPECT_THAT(mosaicked.Log(), testing::HasSubstr("keeps 1 cells changed by their pixel type 16_BIT_SIGNED"));
    EXPECT_EQ(ScalingOf("t.tif"), std::pair(0.1, 5.0));
    const PeerRaster read = ReadWithGdal("t.tif");
    ASSERT_EQ(read.columns, 12);
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 12; ++column) {
            const double cell = read.cells[0][static_cast<size_t>(row * 12 + column)];
            if (column < 6)
                EXPECT_EQ(cell, 100 + column + row) << "the target's own at " << column << "," << row;
            else if (column > 6 || row > 0)
                // 20.04 + column / 10 + row / 100, less 5, in tenths.
                EXPECT_EQ(cell, std::nearbyint(((2004 + 10 * (column - 6) + row) * 0.01 - 5) / 0.1))
                    << column << "," << row;
            else
                EXPECT_EQ(cell, 32767);
        }
    }
}

TEST_F(BandMeaning, TheClassesOfANewRasterCountItsCells) {
    // Tables of classes that count no cells, as other programs write them: each new raster counts its own.
    for (const char* path : {"c1.tif", "c2.tif"}) {
        WriteWithGdal(path, "GTiff", 6, 4, 1, GDT_Byte, path == String("c1.tif") ? c_west : c_east, std::nullopt,
                      [](int, int column, int row) { return row == 0 ? 2 : column % 2; });
        NameClassesWithGdal(path, "Class", GFU_Name, {"water", "forest", "field"});
    }
    Run("CopyRaster", {"c1.tif", "copy.img"});
    Run("ClipRaster", {"c1.tif", "500000 3999970 500030 4000000", "clip.tif"});
    Run("MosaicToNewRaster", {"c1.tif;c2.tif", ".", "both.tif", "#", "8_BIT_UNSIGNED", "#", "1"});
    const std::pair<const char*, std::vector<double>> cases[] = {
        {"copy.img", {9, 9, 6}},
        {"clip.tif", {4, 2, 3}},
        {"both.tif", {18, 18, 12}},
    };
    for (const auto& [path, counts] : cases)
        EXPECT_EQ(ReadWithGdal(path).ratCounts, counts) << path;
}

TEST_F(BandMeaning, DtedCellsHoldTheHeightsThatScaledCellsStandFor) {
    // Over 9 to 10 east, 45 to 46 north: stored 0 has no data, 80 is sea level and 81 a quarter metre above it; 5000
    // stands for 35000 metres, beyond what the format holds.
    struct Case {
        const char* name;
        GDALDataType type;
        std::pair<double, double> scaling;
        double west, east;
        const char* said;
    };
    for (const Case& test :
         {Case{"quarters.tif", GDT_UInt16, {0.25, -20}, 80, 81, "so that the height 0.25 became 0. Copy"},
          Case{"high.tif",
               GDT_Int16,
               {1, 30000},
               80,
               5000,
               "so that the height 35000 became 32767, and heights from 35000 to 35000 were cut to that range."}}) {
        SCOPED_TRACE(test.name);
        WriteWithGdal(
            test.name, "GTiff", 100, 100, 1, test.type, {9, 0.01, 0, 46, 0, -0.01}, 0.0,
            [&](int, int column, int) { return column < 10   ? 0
                                               : column < 50 ? test.west
                                                             : test.east; }, 4326);
        ScaleWithGdal(test.name, {test.scaling});
        fs::remove_all("dted");
        const ToolResult run = Run("RasterToDTED", {test.name, "dted", "DTED_0", "NEAREST"});
        EXPECT_THAT(run.Log(), testing::HasSubstr(test.said));
        EXPECT_THAT(run.Log(),
                    testing::HasSubstr(Format("The heights written are the cells of {} times its scale", test.name)));
        const PeerRaster cell = ReadWithGdal("dted/DTED0/E009/N45.DT0");
        EXPECT_EQ(cell.noData, -32767.0);
        std::map<double, int> posts;
        for (const double post : cell.cells[0])
            ++posts[post];
        const double west = test.west * test.scaling.first + test.scaling.second;
        const double east = std::min(std::nearbyint(test.east * test.scaling.first + test.scaling.second), 32767.0);
        EXPECT_EQ(posts.size(), std::set({-32767.0, west, east}).size()) << "void, the west's height and the east's";
        EXPECT_GT(posts[-32767], 0);
        EXPECT_GT(posts[west], 0) << "sea level is no void";
        EXPECT_GT(posts[east], 0);
    }
    // Heights in feet become metres.
    WriteWithGdal(
        "feet.tif", "GTiff", 100, 100, 1, GDT_Int16, {9, 0.01, 0, 46, 0, -0.01}, std::nullopt,
        [](int, int, int) { return 1000; }, 4326);
    {
        GDALDatasetUniquePtr dataset(GDALDataset::Open("feet.tif", GDAL_OF_RASTER | GDAL_OF_UPDATE));
        dataset->GetRasterBand(1)->SetUnitType("ft");
    }
    fs::remove_all("dted");
    EXPECT_THAT(Run("RasterToDTED", {"feet.tif", "dted", "DTED_0", "NEAREST"}).Log(),
                testing::HasSubstr("The heights of feet.tif, in ft, are written in metres."));
    EXPECT_EQ(ReadWithGdal("dted/DTED0/E009/N45.DT0").cells[0][60 * 121 + 60], 305.0) << "1000 feet";
}

}  // namespace
}  // namespace kessaline
