/*
 * Runs PolylineToRaster over a few short lines on a raster of 4 by 4 cells and checks which line's
 * value a cell takes: by length, by the summed length of equal values, or by rank. The fixture
 * makes the lines and sets the extent before each test, and the outputs are read back through
 * GDAL. Cells are indexed as row * 4 + column from the top, so the bottom left cell is 12. Further
 * tests cover text fields, one thread against many, and refusals.
 */
#include <gdal_rat.h>

#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

class PolylineToRaster : public ToolTest {
protected:
    PolylineToRaster() {
        // Over 4 by 4 cells of 1 from (0, 0).
        MakeFeatures("roads.gpkg/roads", "kind TEXT 10, lanes LONG, rank DOUBLE",
                     {{"LINESTRING (0.1 0.5, 0.5 0.5)", "B", 2, 1.0},        // 0.4 of cell (3, 0)
                      {"LINESTRING (0.1 0.7, 0.7 0.7)", "A", 4, 1.0},        // 0.6 of it
                      {"LINESTRING (0.1 0.9, 0.4 0.9)", "A", 2, 2.0},        // 0.3 of it, of a higher rank
                      {"LINESTRING (0.5 1.5, 3.5 3.5)", "B", 6, Variant()},  // no rank
                      {"LINESTRING (2 0.5, 2 1.5)", "C", 8, 1.0}});          // between columns 1 and 2: on the left
        environment.Set("extent", "0 0 4 4");
    }

    /// The cells in rows from the top, NoData as 0.
    static std::vector<double> Cells(const String& path) {
        // Not const, since its cells are changed here. The raster must have a NoData value, which
        // is read without a check; afterwards a cell whose real value is 0 looks the same as an
        // empty one.
        PeerRaster raster = ReadWithGdal(path);
        EXPECT_EQ(std::pair(raster.columns, raster.rows), std::pair(4, 4));
        for (double& cell : raster.cells[0])
            cell = cell == *raster.noData ? 0 : cell;
        return raster.cells[0];
    }
};

TEST_F(PolylineToRaster, LongestLineOrValueOrPriority) {
    Run("PolylineToRaster", {"roads.gpkg/roads", "lanes", "longest.tif", "#", "#", "1"});
    const std::vector<double> longest = Cells("longest.tif");
    EXPECT_EQ(longest[12], 4) << "the longest line of the corner cell";
    // In cell 9 (row 2, column 1) the vertical line runs 0.5, from y = 1 to 1.5, and the diagonal
    // only about 0.3, from x = 1 to 1.25, so 8 wins. Cell 13 holds the lower half of the vertical
    // line and nothing else.
    EXPECT_EQ(longest[9], 8);
    EXPECT_EQ(longest[13], 8);
    EXPECT_EQ(std::ranges::count(longest, 6), 5) << "the diagonal passes 6 cells, and is shorter in one of them";
    EXPECT_EQ(ReadWithGdal("longest.tif").type, GDT_Byte);

    // The lines of 2 lanes are 0.7 of the cell together.
    Run("PolylineToRaster", {"roads.gpkg/roads", "lanes", "combined.tif", "maximum_combined_length", "#", "1"});
    EXPECT_EQ(Cells("combined.tif")[12], 2);

    // The higher rank wins first; the line without a rank is left out.
    Run("PolylineToRaster", {"roads.gpkg/roads", "lanes", "ranked.tif", "MAXIMUM_LENGTH", "rank", "1"});
    const std::vector<double> ranked = Cells("ranked.tif");
    EXPECT_EQ(ranked[12], 2);
    EXPECT_EQ(std::ranges::count(ranked, 6), 0);
}

TEST_F(PolylineToRaster, TextsAsCodesInTheOrderFirstSeen) {
    Run("PolylineToRaster", {"roads.gpkg/roads", "kind", "kinds.tif", "#", "#", "1"});
    const PeerRaster raster = ReadWithGdal("kinds.tif");
    EXPECT_EQ(raster.type, GDT_Byte);
    // B comes first in the input and gets 1, A gets 2 and C gets 3. The longest line in cell 12 is
    // the one of 0.6, an A.
    EXPECT_EQ(raster.cells[0][12], 2) << "A, the second text seen";
    EXPECT_EQ(raster.cells[0][9], 3);
    EXPECT_EQ(raster.ratRows, 3);
    // The texts beside their codes, in a column named like the field.
    const GDALDatasetUniquePtr peer(GDALDataset::Open("kinds.tif", GDAL_OF_RASTER | GDAL_OF_READONLY));
    // The table belongs to the band, so `peer` has to stay open while it is read.
    const GDALRasterAttributeTable* table = peer->GetRasterBand(1)->GetDefaultRAT();
    ASSERT_NE(table, nullptr);
    int column = -1;
    for (int i = 0; i < table->GetColumnCount(); ++i)
        if (String(table->GetNameOfCol(i)) == "kind")
            column = i;
    ASSERT_GE(column, 0);
    std::map<int, String> texts;
    for (int row = 0; row < table->GetRowCount(); ++row)
        texts[table->GetValueAsInt(row, 0)] = table->GetValueAsString(row, column);
    EXPECT_EQ(texts, (std::map<int, String>{{1, "B"}, {2, "A"}, {3, "C"}}));
}

TEST_F(PolylineToRaster, OneThreadGivesTheCellsOfAllWithoutAWordOnTheConsole) {
    // Lines of many vertices, enough of them for their shapes to be decoded on other threads where there are any.
    Grid lines;
    // Line i lies level at y = 0.001 + 0.0025 * i, from x = 0.1 to 3.55, so hundreds of lines
    // cross a cell with the same length in it. The winner is settled among ties, where a result
    // that hung on the order of threads would show.
    for (int i = 0; i < 1500; ++i) {
        String wkt = "LINESTRING (";
        for (int vertex = 0; vertex < 24; ++vertex)
            wkt += Format("{}{} {}", vertex ? ", " : "", 0.1 + 0.15 * vertex, 0.001 + 0.0025 * i);
        lines.push_back({wkt + ")", i % 7});
    }
    MakeFeatures("many.gpkg/lines", "code LONG", lines);
    std::vector<std::vector<double>> cells;
    for (const StringView threads : {"1", "#"}) {
        environment.Set("parallelProcessingFactor", threads);
        testing::internal::CaptureStderr();
        Run("PolylineToRaster", {"many.gpkg/lines", "code", Format("threads{}.tif", cells.size()), "#", "#", "1"});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << threads;
        cells.push_back(Cells(Format("threads{}.tif", cells.size())));
    }
    EXPECT_EQ(cells[0], cells[1]);
    // Guards against two empty rasters that agree. Cells gives 0 both for NoData and for the lines
    // whose code is 0, so 16 zeros would mean that no other code was drawn.
    EXPECT_NE(std::ranges::count(cells[0], 0), 16);
}

TEST_F(PolylineToRaster, RefusesBadCellSizesAndNames) {
    EXPECT_EQ(Try("PolylineToRaster", {"roads.gpkg/roads", "lanes", "bad.tif", "#", "#", "0"}).ErrorId(), 996);
    EXPECT_EQ(Try("PolylineToRaster", {"roads.gpkg/roads", "lanes", "rivers_overflow", "#", "#", "1"}).ErrorId(), 161);
    EXPECT_EQ(Try("PolylineToRaster", {"roads.gpkg/roads", "nothing", "bad.tif", "#", "#", "1"}).ErrorId(), 728);
    EXPECT_FALSE(fs::exists("bad.tif"));
    EXPECT_FALSE(fs::exists("rivers_overflow"));
}

}  // namespace
}  // namespace kessaline
