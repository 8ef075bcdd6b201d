#include "host/data/layer.h"
#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {

/// Rasters that the output coordinate system of the environment takes onto another datum.
TEST_F(ToolTest, RastersShownInTheOutputSystemShiftTheDatumAsProjectDoesAndSayHow) {
    environment.overwriteOutputs = true;
    // Cells over North Carolina, on NAD27.
    WriteWithGdal(
        "nad27.tif", "GTiff", 50, 50, 1, GDT_Byte, {-79.5, 0.01, 0, 36, 0, -0.01}, std::nullopt,
        [](int, int column, int row) { return column + row; }, 4267);
    const auto messagesOf = [](const ToolResult& result) {
        StringArray texts;
        for (const GPMessage& message : result.messages)
            texts.push_back(message.text);
        return texts;
    };
    for (const StringView tool : {"CopyRaster", "Resample"}) {
        environment.Set("outputCoordinateSystem", "EPSG:32617");
        environment.Set("geographicTransformations", "");
        EXPECT_THAT(messagesOf(Run(String(tool), {"nad27.tif", "chosen.tif"})),
                    testing::Contains("Geographic transformation: NAD27 to WGS 84 (4)"))
            << tool;
        environment.Set("geographicTransformations", "NAD_1927_To_WGS_1984_4");
        Run(String(tool), {"nad27.tif", "named.tif"});
        const PeerRaster chosen = ReadWithGdal("chosen.tif"), named = ReadWithGdal("named.tif");
        EXPECT_EQ(std::vector(std::begin(chosen.transform), std::end(chosen.transform)),
                  std::vector(std::begin(named.transform), std::end(named.transform)))
            << tool;
        EXPECT_EQ(chosen.cells, named.cells) << tool;
    }
}

/// A raster without a coordinate system cannot be projected: where another input's system, or the environment's, is
/// the output's, the run says how its coordinates were taken.
TEST_F(ToolTest, RastersWithoutASystemAreSaidToBeTakenInTheOutputs) {
    environment.overwriteOutputs = true;
    const auto cells = [](int, int column, int row) { return 1 + column + row; };
    // Metres of UTM 33 N near its origin, and a grid in degrees that keeps no system, over the same numbers.
    WriteWithGdal("utm.tif", "GTiff", 20, 20, 1, GDT_Byte, {0, 10, 0, 200, 0, -10}, 0.0, cells);
    WriteWithGdal("utm2.tif", "GTiff", 10, 10, 1, GDT_Byte, {100, 10, 0, 300, 0, -10}, 0.0, cells);
    WriteWithGdal("bare.tif", "GTiff", 10, 5, 1, GDT_Byte, {-1, 2, 0, 10, 0, -2}, 0.0, cells, 0);
    WriteWithGdal("bare3.tif", "GTiff", 5, 5, 3, GDT_Byte, {0, 40, 0, 200, 0, -40}, 0.0, cells, 0);
    const String takenIn = "bare.tif has no coordinate system, so its coordinates are taken to be in that of the "
                           "output, WGS 84 / UTM zone 33N.";
    const String asTheyStand = "The output has no coordinate system, so the coordinates of utm.tif, in WGS 84 / UTM "
                               "zone 33N, are taken as they stand.";
    struct Case {
        const char* tool;
        StringArray values;
        String said;
    };
    const std::vector<Case> cases = {
        {"MosaicToNewRaster", {"utm.tif;bare.tif", ".", "m1.tif", "#", "8_BIT_UNSIGNED", "#", "1"}, takenIn},
        {"MosaicToNewRaster", {"bare.tif;utm.tif", ".", "m2.tif", "#", "8_BIT_UNSIGNED", "#", "1"}, asTheyStand},
        {"MosaicToNewRaster", {"bare.tif", ".", "m3.tif", "EPSG:32633", "8_BIT_UNSIGNED", "#", "1"}, takenIn},
        {"CompositeBands", {"utm.tif;bare.tif", "c.tif"}, takenIn},
        {"Mosaic", {"bare.tif", "target.tif"}, takenIn},
        // The sharpened bands keep the multispectral image's system.
        {"CreatePansharpenedRasterDataset",
         {"bare3.tif", "3", "2", "1", "#", "p.tif", "utm.tif", "SIMPLE_MEAN"},
         asTheyStand},
    };
    for (const Case& entry : cases) {
        Run("CopyRaster", {"utm.tif", "target.tif"});
        EXPECT_THAT(Run(entry.tool, entry.values).Log(), testing::HasSubstr(entry.said)) << entry.tool;
    }
    // The degrees are taken as metres: the mosaic reaches the whole cell of 10 m west of the first that holds -1.
    EXPECT_EQ(ReadWithGdal("m1.tif").transform[0], -10);
    // Inputs of one system, and an output of none from inputs of none, are nothing to say.
    for (const StringArray& values : {StringArray{"utm.tif;utm2.tif", ".", "n1.tif", "#", "8_BIT_UNSIGNED", "#", "1"},
                                      StringArray{"bare.tif;bare.tif", ".", "n2.tif", "#", "8_BIT_UNSIGNED", "#", "1"}})
        EXPECT_THAT(Run("MosaicToNewRaster", values).Log(), testing::Not(testing::HasSubstr("no coordinate system")));
    // The environment's system cannot be the output's.
    environment.Set("outputCoordinateSystem", "EPSG:32633");
    for (const auto& [tool, values] : {std::pair("CopyRaster", StringArray{"bare.tif", "e.tif"}),
                                       {"GenerateExcludeArea", {"bare3.tif", "x.tif", "8_BIT", "COLOR_MASK"}}})
        EXPECT_THAT(Run(tool, values).Log(),
                    testing::HasSubstr("has no coordinate system, so it is not projected into the output coordinate "
                                       "system, WGS 84 / UTM zone 33N: the output keeps its coordinates as they stand"))
            << tool;
}

/// A stack shows a raster of another system in that of the first, as a mosaic does, where its band had no data.
TEST_F(ToolTest, AStackShowsARasterOfAnotherSystemInTheFirsts) {
    WriteWithGdal("utm.tif", "GTiff", 40, 40, 1, GDT_Byte, {500000, 10, 0, 4000000, 0, -10}, 0.0,
                  [](int, int column, int row) { return 1 + column / 8 + 5 * (row / 8); });
    Run("ProjectRaster", {"utm.tif", "degrees.tif", "EPSG:4326"});
    Run("CompositeBands", {"utm.tif;degrees.tif", "tool.tif"});
    Run("GenerateRaster",
        {R"({"function": "CompositeBands", "arguments": {"Rasters": ["utm.tif", "degrees.tif"]}})", "function.tif"});
    for (const char* output : {"tool.tif", "function.tif"}) {
        const PeerRaster stack = ReadWithGdal(output);
        ASSERT_EQ(stack.bands, 2) << output;
        EXPECT_EQ(stack.columns, 40) << output;
        // The centres of the blocks of 8 cells, which a second resampling leaves as they were.
        for (const int cell : {4 * 40 + 4, 20 * 40 + 20, 36 * 40 + 28})
            EXPECT_EQ(stack.cells[1][static_cast<size_t>(cell)], stack.cells[0][static_cast<size_t>(cell)])
                << output << " " << cell;
    }
}

/// A layer of another system takes part in the stack as it shows its raster: with the bands that it chose.
TEST_F(ToolTest, AStackTakesALayerOfAnotherSystemWithItsBands) {
    WriteWithGdal("utm.tif", "GTiff", 40, 40, 2, GDT_Byte, {500000, 10, 0, 4000000, 0, -10}, 0.0,
                  [](int band, int column, int row) { return 1 + band * 50 + column / 8 + 5 * (row / 8); });
    Run("ProjectRaster", {"utm.tif", "degrees.tif", "EPSG:4326"});
    LayerStore::Session().Add({.name = "second",
                               .kind = LayerKind::RasterLayer,
                               .raster = RasterSource{.dataset = "degrees.tif", .bands = {2}}});
    Run("CompositeBands", {"utm.tif;second", "stack.tif"});
    const PeerRaster stack = ReadWithGdal("stack.tif");
    ASSERT_EQ(stack.bands, 3);
    for (const int cell : {4 * 40 + 4, 20 * 40 + 20, 36 * 40 + 28})
        EXPECT_EQ(stack.cells[2][static_cast<size_t>(cell)], stack.cells[1][static_cast<size_t>(cell)]) << cell;
}

/// A raster made over an extent lies there, with or without a system, even where its grid is the one that a raster
/// without a place is read on: cells of 1 from the origin up.
TEST_F(ToolTest, RastersMadeOverAnExtentWithoutASystemLieThere) {
    MakeFeatures("bare.gpkg/squares", "code LONG", {{"POLYGON ((0 0, 0 2, 4 2, 4 0, 0 0))", 7}}, "");
    MakeFeatures("bare.gpkg/wells", "code LONG", {{"POINT (0.5 0.5)", 3}, {"POINT (3.5 1.5)", 4}}, "");
    Run("CreateRandomRaster", {".", "random.tif", "UNIFORM 0 1", "0 0 4 2", "1"});
    Run("CreateRasterDataset", {".", "empty.tif"});
    environment.Set("extent", "0 0 4 2");
    Run("PolygonToRaster", {"bare.gpkg/squares", "code", "polygons.tif", "CELL_CENTER", "#", "1"});
    Run("PointToRaster", {"bare.gpkg/wells", "code", "points.tif", "MOST_FREQUENT", "#", "1"});
    for (const auto& [file, top] : std::vector<std::pair<const char*, double>>{
             {"random.tif", 2}, {"empty.tif", 1}, {"polygons.tif", 2}, {"points.tif", 2}}) {
        const GDALDatasetUniquePtr dataset(GDALDataset::Open(file, GDAL_OF_RASTER));
        ASSERT_NE(dataset, nullptr) << file;
        double transform[6] = {};
        EXPECT_EQ(dataset->GetGeoTransform(transform), CE_None) << file;
        EXPECT_EQ(std::vector(std::begin(transform), std::end(transform)), (std::vector<double>{0, 1, 0, top, 0, -1}))
            << file;
        EXPECT_EQ(dataset->GetSpatialRef(), nullptr) << file;
    }
}

}  // namespace kessaline
