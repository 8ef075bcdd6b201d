#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

// Rows of five 10 m cells: the target over x 0 to 50, brighter, and the input over x 30 to 80, whose first two cells
// overlap its last two.
const std::vector<double> c_target = {10, 20, 30, 40, 50}, c_input = {1, 2, 3, 4, 20};

void WriteRow(const String& path, double left, const std::vector<double>& values) {
    WriteWithGdal(path, "GTiff", static_cast<int>(values.size()), 1, 1, GDT_Float32, {left, 10, 0, 100, 0, -10},
                  -9999.0, [&](int, int column, int) { return values[static_cast<size_t>(column)]; });
}

class ColourMatching : public ToolTest {
protected:
    ColourMatching() {
        WriteRow("input.tif", 30, c_input);
        WriteRow("other.tif", 0, c_target);
    }
};

TEST_F(ColourMatching, MosaicMatchesTheInputsToTheTarget) {
    // Each method, worked by hand. The target keeps its cells 0 to 2; LAST puts the corrected input over the rest.
    //   STATISTIC: the input's mean 6 and deviation sqrt(50) become the target's 30 and sqrt(200): 2 v + 18.
    //   HISTOGRAM: the five values in order are at the fractions 0, 1/4, 1/2, 3/4 and 1 of both: 1 -> 10, ... 20 -> 50.
    //   LINEARCORRELATION: the overlap pairs (1, 40) and (2, 50) give the line 30 + 10 v.
    //   NONE, and a text that names no method (code 3), leave the values.
    struct Case {
        const char* method;
        std::vector<double> corrected;
    };
    for (const Case& c :
         {Case{"STATISTIC_MATCHING", {20, 22, 24, 26, 58}}, Case{"histogram_matching", {10, 20, 30, 40, 50}},
          Case{"LINEARCORRELATION_MATCHING", {40, 50, 60, 70, 230}}, Case{"NONE", c_input}, Case{"", c_input}}) {
        SCOPED_TRACE(c.method);
        WriteRow("target.tif", 0, c_target);
        Run("Mosaic", {"input.tif", "target.tif", "LAST", "#", "#", "#", "#", "#", c.method});
        const PeerRaster mosaic = ReadWithGdal("target.tif");
        ASSERT_EQ(mosaic.columns, 8);
        std::vector<double> expected = {10, 20, 30};
        expected.insert(expected.end(), c.corrected.begin(), c.corrected.end());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR(mosaic.cells[0][i], expected[i], 1e-4) << "cell " << i;
    }

    // Into an empty target the first input is the reference, and keeps its values.
    Run("CreateRasterDataset", {".", "empty.tif", "10", "32_BIT_FLOAT", "#", "1"});
    Run("Mosaic", {"other.tif;input.tif", "empty.tif", "LAST", "#", "#", "#", "#", "#", "STATISTIC_MATCHING"});
    const PeerRaster filled = ReadWithGdal("empty.tif");
    ASSERT_EQ(filled.columns, 8);
    EXPECT_NEAR(filled.cells[0][0], 10, 1e-4);
    EXPECT_NEAR(filled.cells[0][7], 58, 1e-4);
}

TEST_F(ColourMatching, WorkspaceToRasterDatasetMatchesToo) {
    fs::create_directories("rows");
    fs::copy_file("input.tif", "rows/input.tif");
    WriteRow("target.tif", 0, c_target);
    Run("WorkspaceToRasterDataset", {"rows", "target.tif", "#", "LAST", "#", "#", "#", "#", "#", "STATISTIC_MATCHING"});
    const PeerRaster mosaic = ReadWithGdal("target.tif");
    ASSERT_EQ(mosaic.columns, 8);
    EXPECT_NEAR(mosaic.cells[0][3], 20, 1e-4);
    EXPECT_NEAR(mosaic.cells[0][7], 58, 1e-4);
}

class CatalogColourCorrection : public ColourMatching {
protected:
    CatalogColourCorrection() {
        fs::create_directories("rows");
        fs::copy_file("input.tif", "rows/a.tif");
        fs::copy_file("other.tif", "rows/b.tif");
        Run("CreateRasterCatalog", {"items.gpkg", "rows", "#", "#", "#", "#", "#", "#", "UNMANAGED"});
        Run("WorkspaceToRasterCatalog", {"rows", "items.gpkg/rows"});
    }

    /// The mosaic, by name: b first, a over it.
    PeerRaster Mosaic(const StringArray& correction) {
        StringArray values = {"items.gpkg/rows", "out.tif", "#", "LAST", "#", "Name", "NONE", "32_BIT_FLOAT"};
        values.insert(values.end(), correction.begin(), correction.end());
        fs::remove("out.tif");
        Run("RasterCatalogToRasterDataset", values);
        return ReadWithGdal("out.tif");
    }

    static void Expect(const PeerRaster& raster, const std::vector<double>& cells) {
        ASSERT_EQ(raster.columns, static_cast<int>(cells.size()));
        for (size_t i = 0; i < cells.size(); ++i)
            EXPECT_NEAR(raster.cells[0][i], cells[i], 1e-4) << "cell " << i;
    }
};

TEST_F(CatalogColourCorrection, BalancingMeetsTheMeanAndMatchingTheReference) {
    // Balanced: the means 30 and 6 become 18, the deviations sqrt(200) and sqrt(50) become their mean, 7.5 sqrt(2):
    // b becomes 0.75 v - 4.5 and a 1.5 v + 9.
    Expect(Mosaic({"COLOR_BALANCING", "NONE"}), {3, 10.5, 18, 10.5, 12, 13.5, 15, 39});
    // Matched to b, by its id: a becomes 2 v + 18, and b keeps its values.
    const Grid ids = ReadGrid("items.gpkg/rows", "Name, @oid");
    const String b = ids[0][0].ToText() == "b.tif" ? ids[0][1].ToText() : ids[1][1].ToText();
    Expect(Mosaic({"NONE", "STATISTIC_MATCHING", "SPECIFY_OID", b}), {10, 20, 30, 20, 22, 24, 26, 58});
    // No item of that id: 951, and no output.
    fs::remove("out.tif");
    EXPECT_EQ(Try("RasterCatalogToRasterDataset", {"items.gpkg/rows", "out.tif", "#", "LAST", "#", "Name", "NONE",
                                                   "32_BIT_FLOAT", "NONE", "STATISTIC_MATCHING", "SPECIFY_OID", "99"})
                  .ErrorId(),
              951);
    EXPECT_FALSE(fs::exists("out.tif"));
}

TEST_F(CatalogColourCorrection, ValidationFollowsTheCatalog) {
    // Without a pixel type the output takes that of the first item; the misspelt reference keyword is mended.
    const ToolResult run =
        Run("RasterCatalogToRasterDataset", {"items.gpkg/rows", "plain.tif", "#", "LAST", "#", "Name", "NONE", "#",
                                             "NONE", "STATISTIC_MATCHING", "CACULATE_FROM_ALL"});
    EXPECT_EQ(run["ReferenceRaster"].value.Text(), "CALCULATE_FROM_ALL");
    EXPECT_EQ(ReadWithGdal("plain.tif").type, GDT_Float32);
    // Only a layer with a selection offers its selection as the reference.
    EXPECT_EQ(Try("RasterCatalogToRasterDataset", {"items.gpkg/rows", "chosen.tif", "#", "LAST", "#", "Name", "NONE",
                                                   "#", "NONE", "STATISTIC_MATCHING", "DEFINE_FROM_SELECTION"})
                  .ErrorId(),
              800);
    Layer& layer = MakeLayer("rows_layer", "items.gpkg/rows");
    layer.selection = IdSet({1});
    Run("RasterCatalogToRasterDataset", {"rows_layer", "chosen.tif", "#", "LAST", "#", "Name", "NONE", "#", "NONE",
                                         "STATISTIC_MATCHING", "DEFINE_FROM_SELECTION"});
    // Only fields of values order the items, and "ascending" only with one.
    EXPECT_TRUE(
        Try("RasterCatalogToRasterDataset", {"items.gpkg/rows", "by_raster.tif", "#", "#", "#", "Raster"}).ErrorId() >
        0);
    EXPECT_FALSE(Try("RasterCatalogToRasterDataset", {"items.gpkg/rows", "x.tif"})["ascending"].enabled);
}

}  // namespace
}  // namespace kessaline
