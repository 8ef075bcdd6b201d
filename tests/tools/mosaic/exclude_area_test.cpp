/*
 * Runs the GenerateExcludeArea tool on small rasters that GDAL writes and reads its mask back with
 * GDAL, so that the tool's own reading and writing are not on both sides of a comparison. In a
 * mask 1 marks a cell that is left out and 0 one that is used. Several tests start from the same
 * eight colours, at a scale that suits the pixel type, and compare the eight marks in reading
 * order. Run is used where the tool is to succeed, and Try where it is to end in an error whose
 * number is compared.
 */
#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

class ExcludeAreas : public ToolTest {};

/// Eight colours in two rows of four cells, each of three 8-bit bands.
const double c_colours[8][3] = {{255, 255, 255}, {0, 0, 0},     {255, 0, 0},   {255, 255, 0},
                                {10, 200, 30},   {0, 255, 255}, {255, 0, 255}, {128, 128, 128}};

// Writes c_colours as a raster 4 cells wide and 2 high: row 1, column 2 takes colour 1 * 4 + 2 =
// 6, magenta. The type must hold 255 times the scale; at a scale of 4 white becomes 1020, which
// needs 16 bits.
void ColourTiles(const String& path, GDALDataType type = GDT_Byte, double scale = 1) {
    WriteWithGdal(path, "GTiff", 4, 2, 3, type, {0, 10, 0, 20, 0, -10}, std::nullopt,
                  [=](int band, int column, int row) { return c_colours[row * 4 + column][band] * scale; });
}

// Gives the first band row by row, so cell 4 is the start of the second row.
std::vector<double> CellsOf(const String& path) {
    return ReadWithGdal(path).cells.at(0);
}

TEST_F(ExcludeAreas, ColoursByTheirMaxima) {
    ColourTiles("rgb.tif");
    Run("GenerateExcludeArea", {"rgb.tif", "defaults.tif"});
    EXPECT_EQ(CellsOf("defaults.tif"), (std::vector<double>{1, 1, 1, 1, 0, 1, 1, 0}))
        << "white, black, red, yellow, cyan and magenta at their full values are left out; the others used";
    const PeerRaster written = ReadWithGdal("defaults.tif");
    EXPECT_EQ(written.bands, 1);
    EXPECT_EQ(written.type, GDT_Byte);

    // Softer maxima: white from 120 on takes in the grey, green from 200 with red and blue at most 55 the green.
    EXPECT_EQ(Try("GenerateExcludeArea",
                  {"rgb.tif", "soft.tif", "8_BIT", "COLOR_MASK", "255", "200", "255", "120", "0", "255", "256", "255"})
                  .ErrorId(),
              1084);
    // One of the maxima was 256, more than 8 bits hold, so the run ended in 1084; it must leave no
    // file under the name that the next run writes.
    EXPECT_FALSE(std::filesystem::exists("soft.tif"));
    Run("GenerateExcludeArea",
        {"rgb.tif", "soft.tif", "8_BIT", "COLOR_MASK", "255", "200", "255", "120", "0", "255", "255", "255"});
    // The green cell (10, 200, 30) reaches 200 with red and blue below 255 - 200 = 55, and the
    // grey's 128 reaches 120 in each band, so the two zeros of the first run turn into 1.
    EXPECT_EQ(CellsOf("soft.tif"), (std::vector<double>{1, 1, 1, 1, 1, 1, 1, 1}));
}

TEST_F(ExcludeAreas, CellsReadAsStoredAreMarkedAsTheirValuesAre) {
    // Cells as they are stored where the input has no NoData, as values where it has one that no cell holds: the
    // same marks, over blocks that the raster's edge cuts.
    const auto value = [](int band, int column, int row) {
        // The % binds before the |, which sets the lowest bit: the values are the odd numbers from
        // 1 to 255, and 2 is never among them. Times 16 they are multiples of 16, so 2.0 can be
        // declared NoData without hiding a cell in either type.
        return (column * (13 + 6 * band) + row * (7 + 10 * band) + column * row * (band + 1)) % 256 | 1;
    };
    for (const GDALDataType type : {GDT_Byte, GDT_UInt16}) {
        // 255 * 16 = 4080 stays below 4096, the end of 12 bits.
        const double scale = type == GDT_Byte ? 1 : 16;
        SCOPED_TRACE(scale);
        const auto cell = [&](int band, int column, int row) { return value(band, column, row) * scale; };
        WriteWithGdal("stored.tif", "GTiff", 300, 270, 3, type, {0, 10, 0, 2700, 0, -10}, std::nullopt, cell);
        WriteWithGdal("valued.tif", "GTiff", 300, 270, 3, type, {0, 10, 0, 2700, 0, -10}, 2.0, cell);
        const String depth = type == GDT_Byte ? "8_BIT" : "12_BIT";
        for (const String white : {"255", "120"}) {
            const auto mask = [&](const String& input) {
                // Scale, white and input are all in the name, so the eight runs write eight files.
                const String output = Format("{}_{}_{}", scale, white, input);
                Run("GenerateExcludeArea",
                    {input, output, depth, "COLOR_MASK", "200", "190", "180", white, "40", "210", "220", "230"});
                return CellsOf(output);
            };
            const std::vector<double> marks = mask("stored.tif");
            EXPECT_EQ(marks, mask("valued.tif")) << white;
            // Two masks that mark everything or nothing would be equal as well; both marks have to
            // occur for the comparison to mean something.
            EXPECT_GT(std::ranges::count(marks, 1), 0) << white;
            EXPECT_GT(std::ranges::count(marks, 0), 0) << white;
        }
    }
}

TEST_F(ExcludeAreas, AGridTakesTheNameOfOneBand) {
    ColourTiles("rgb.tif");
    std::filesystem::create_directories("grids");
    // The name has 14 characters and is refused; the one used next has 13 and is taken.
    EXPECT_EQ(Try("GenerateExcludeArea", {"rgb.tif", "grids/fourteen_bytes"}).ErrorId(), 472);
    EXPECT_FALSE(std::filesystem::exists("grids/fourteen_bytes"));
    Run("GenerateExcludeArea", {"rgb.tif", "grids/thirteen_byte"});
    EXPECT_EQ(CellsOf("grids/thirteen_byte"), (std::vector<double>{1, 1, 1, 1, 0, 1, 1, 0}));
}

TEST_F(ExcludeAreas, ValuesOnTheByteScale) {
    // 11-bit values: 2047 is full white, and "16_BIT" means the same depth.
    ColourTiles("deep.tif", GDT_UInt16, 2047.0 / 255);
    for (const char* depth : {"11_BIT", "16_BIT"}) {
        const String output = Format("deep_{}.tif", depth);
        Run("GenerateExcludeArea", {"deep.tif", output, depth});
        EXPECT_EQ(CellsOf(output), (std::vector<double>{1, 1, 1, 1, 0, 1, 1, 0})) << depth;
    }
    // Read as 8-bit values they reach 255 at once: the grey is white.
    Run("GenerateExcludeArea", {"deep.tif", "shallow.tif", "8_BIT"});
    // The grey, 128 * 2047 / 255 or about 1027, is above 255 in all three bands. The green keeps
    // red at about 80 and blue at about 241, so it is neither white nor a pure green.
    EXPECT_EQ(CellsOf("shallow.tif"), (std::vector<double>{1, 1, 1, 1, 0, 1, 1, 1}));
}

TEST_F(ExcludeAreas, ProposesThePixelTypeOfTheInput) {
    ColourTiles("deep.tif", GDT_UInt16, 4);
    const ToolResult proposed = Run("GenerateExcludeArea", {"deep.tif", "out.tif"});
    EXPECT_EQ(proposed.Output("pixel_type"), "16_BIT");
    const ToolResult given = Run("GenerateExcludeArea", {"deep.tif", "given.tif", "12_BIT"});
    EXPECT_EQ(given.Output("pixel_type"), "12_BIT") << "a pixel type that the user gives stays";
}

TEST_F(ExcludeAreas, PercentagesOfTheHistograms) {
    // One band of the values 0 to 99, a cell each.
    WriteWithGdal("ramp.tif", "GTiff", 10, 10, 1, GDT_Byte, {0, 1, 0, 10, 0, -1}, std::nullopt,
                  [](int, int column, int row) { return row * 10 + column; });
    EXPECT_EQ(Try("GenerateExcludeArea", {"ramp.tif", "none.tif", "8_BIT", "HISTOGRAM_PERCENTAGE"}).ErrorId(), 1085)
        << "without a histogram";
    Run("CalculateStatistics", {"ramp.tif"});
    Run("GenerateExcludeArea",
        {"ramp.tif", "ends.tif", "8_BIT", "HISTOGRAM_PERCENTAGE", "--percentage_low=5", "--percentage_high=90"});
    const std::vector<double> cells = CellsOf("ends.tif");
    ASSERT_EQ(cells.size(), 100U);
    // A cell's index equals its value in the ramp, so the marks can be asked for by value, from
    // the first up to but not including the last. Cells 5, 89 and 90, at the two cuts, are left
    // unasked.
    const auto excluded = [&](int from, int to) {
        return std::all_of(cells.begin() + from, cells.begin() + to, [](double cell) { return cell == 1; });
    };
    const auto used = [&](int from, int to) {
        return std::all_of(cells.begin() + from, cells.begin() + to, [](double cell) { return cell == 0; });
    };
    EXPECT_TRUE(excluded(0, 5)) << "the darkest 5 percent";
    EXPECT_TRUE(used(6, 89));
    EXPECT_TRUE(excluded(91, 100)) << "the brightest 10 percent";
    EXPECT_EQ(
        Try("GenerateExcludeArea", {"ramp.tif", "bad.tif", "8_BIT", "HISTOGRAM_PERCENTAGE", "--percentage_low=101"})
            .ErrorId(),
        1083);
}

TEST_F(ExcludeAreas, NoDataNeverHidesAMark) {
    // NoData 0 would hide used cells: the output keeps none, and the cells without data are left out.
    WriteWithGdal("zero.tif", "GTiff", 3, 1, 1, GDT_Byte, {0, 1, 0, 1, 0, -1}, 0.0,
                  [](int, int column, int) { return column * 100.0; });
    Run("GenerateExcludeArea", {"zero.tif", "zero_out.tif"});
    EXPECT_EQ(ReadWithGdal("zero_out.tif").noData, std::nullopt);
    EXPECT_EQ(CellsOf("zero_out.tif"), (std::vector<double>{1, 0, 0}));
    // Another NoData is kept, and given to those cells.
    WriteWithGdal("nine.tif", "GTiff", 3, 1, 1, GDT_Byte, {0, 1, 0, 1, 0, -1}, 9.0,
                  [](int, int column, int) { return column == 0 ? 9.0 : 100.0; });
    Run("GenerateExcludeArea", {"nine.tif", "nine_out.tif"});
    EXPECT_EQ(ReadWithGdal("nine_out.tif").noData, 9.0);
    EXPECT_EQ(CellsOf("nine_out.tif"), (std::vector<double>{9, 0, 0}));
}

}  // namespace
}  // namespace kessaline
