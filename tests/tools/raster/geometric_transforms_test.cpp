#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>

#include "host/data/raster/raster_dataset.h"
#include "platform/directories.h"
#include "support/gdal_peer.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

constexpr int c_columns = 60, c_rows = 40;
constexpr std::array<double, 6> c_origin = {1000, 10, 0, 5400, 0, -10};

double Height(int column, int row) {
    return std::round(500 + 20 * column + 3 * row + 40 * std::sin(column * 0.25) * std::cos(row * 0.3));
}

class GeometricTransforms : public ToolTest {
protected:
    GeometricTransforms() {
        // 16-bit heights of 10 m cells with the lower left corner at (1000, 5000), 0 as NoData in one cell.
        WriteWithGdal("heights.tif", "GTiff", c_columns, c_rows, 1, GDT_Int16, c_origin, 0.0,
                      [](int, int column, int row) { return column == 5 && row == 5 ? 0 : Height(column, row); });
    }

    static void WriteText(const String& path, StringView text) { std::ofstream(path, std::ios::binary) << text; }

    /// The transform's parts, the size and the NoData of a raster read back through GDAL.
    static void ExpectGrid(const PeerRaster& raster, std::array<double, 6> transform, int columns, int rows) {
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(raster.transform[i], transform[i], 1e-6) << "transform " << i;
        EXPECT_EQ(raster.columns, columns);
        EXPECT_EQ(raster.rows, rows);
    }

    static std::vector<String> SameGrid(const PeerRaster& ours, StringView resampling) {
        return {"-te",
                NumberText(ours.transform[0]),
                NumberText(ours.transform[3] + ours.rows * ours.transform[5]),
                NumberText(ours.transform[0] + ours.columns * ours.transform[1]),
                NumberText(ours.transform[3]),
                "-ts",
                std::to_string(ours.columns),
                std::to_string(ours.rows),
                "-r",
                String(resampling),
                "-et",
                "0",
                "-wo",
                "XSCALE=1",
                "-wo",
                "YSCALE=1",
                "-dstnodata",
                NumberText(*ours.noData)};
    }

    static void ExpectSameCells(const PeerRaster& ours, const PeerRaster& gdal) {
        ASSERT_EQ(ours.cells[0].size(), gdal.cells[0].size());
        int differ = 0;
        for (size_t i = 0; i < ours.cells[0].size(); ++i)
            differ += ours.cells[0][i] != gdal.cells[0][i];
        EXPECT_EQ(differ, 0);
    }
};

TEST_F(GeometricTransforms, FlipMirrorShiftAndRescaleMoveWholeCells) {
    Run("Flip", {"heights.tif", "flipped.tif"});
    Run("Mirror", {"heights.tif", "mirrored.tif"});
    Run("Shift", {"heights.tif", "shifted.tif", "25", "-35"});
    Run("Rescale", {"heights.tif", "doubled.tif", "2", "2"});
    const PeerRaster input = ReadWithGdal("heights.tif");
    const PeerRaster flipped = ReadWithGdal("flipped.tif"), mirrored = ReadWithGdal("mirrored.tif");
    const PeerRaster shifted = ReadWithGdal("shifted.tif"), doubled = ReadWithGdal("doubled.tif");
    ExpectGrid(flipped, c_origin, c_columns, c_rows);
    ExpectGrid(mirrored, c_origin, c_columns, c_rows);
    ExpectGrid(shifted, {1025, 10, 0, 5365, 0, -10}, c_columns, c_rows);
    // The lower left corner stays at (1000, 5000).
    ExpectGrid(doubled, {1000, 20, 0, 5800, 0, -20}, c_columns, c_rows);
    int wrong = 0;
    for (int r = 0; r < c_rows; ++r)
        for (int c = 0; c < c_columns; ++c) {
            const double value = input.cells[0][r * c_columns + c];
            wrong += flipped.cells[0][(c_rows - 1 - r) * c_columns + c] != value;
            wrong += mirrored.cells[0][r * c_columns + c_columns - 1 - c] != value;
            wrong += shifted.cells[0][r * c_columns + c] != value;
            wrong += doubled.cells[0][r * c_columns + c] != value;
        }
    EXPECT_EQ(wrong, 0);
    for (const PeerRaster* output : {&flipped, &mirrored, &shifted, &doubled}) {
        EXPECT_EQ(output->type, GDT_Int16);
        EXPECT_EQ(output->noData, 0.0);
        ASSERT_TRUE(output->statistics);
        EXPECT_EQ((*output->statistics)[0], (*std::ranges::min_element(input.cells[0], [](double a, double b) {
                      return (a == 0 ? 1e9 : a) < (b == 0 ? 1e9 : b);
                  })));
    }

    // Factors of 0 or less, each on its own parameter.
    const ToolResult refused = Try("Rescale", {"heights.tif", "bad.tif", "0", "-1"});
    EXPECT_EQ(refused.ErrorId(), 991);
    EXPECT_EQ(refused["x_scale"].message->id, 991);
    EXPECT_EQ(refused["y_scale"].message->id, 991);
    EXPECT_FALSE(fs::exists("bad.tif"));
}

TEST_F(GeometricTransforms, ShiftAlignsToTheSnapRasterDownAndLeft) {
    // A snap grid of 10 m cells whose lines run through x = 3 and y = 7.
    WriteWithGdal("snap.tif", "GTiff", 10, 10, 1, GDT_Byte, {3, 10, 0, 107, 0, -10}, std::nullopt,
                  [](int, int, int) { return 1; });
    Run("Shift", {"heights.tif", "aligned.tif", "0", "0", "snap.tif"});
    ExpectGrid(ReadWithGdal("aligned.tif"), {993, 10, 0, 5397, 0, -10}, c_columns, c_rows);
    // The environment's snap raster serves where none is given, and the output is not snapped again.
    environment.Set("snapRaster", "snap.tif");
    Run("Shift", {"heights.tif", "environment.tif", "4", "4"});
    ExpectGrid(ReadWithGdal("environment.tif"), {1003, 10, 0, 5397, 0, -10}, c_columns, c_rows);
}

TEST_F(GeometricTransforms, RotateTurnsClockwiseInWholeCellsAsGdalWarps) {
    // Without a pivot the raster turns about its lower left corner: by 90 degrees it hangs below it.
    Run("Rotate", {"heights.tif", "quarter.tif", "90"});
    const PeerRaster quarter = ReadWithGdal("quarter.tif");
    ExpectGrid(quarter, {1000, 10, 0, 5000, 0, -10}, c_rows, c_columns);
    EXPECT_EQ(quarter.cells[0][0], Height(0, c_rows - 1)) << "the lower left cell is now the upper left";

    // By 30 degrees about a pivot, bilinear: the cells that GDAL's warper gives through the turned geotransform.
    Run("Rotate", {"heights.tif", "turned.tif", "30", "1234 5123", "BILINEAR"});
    const PeerRaster turned = ReadWithGdal("turned.tif");
    const double a = -30 * std::numbers::pi / 180, cosine = std::cos(a), sine = std::sin(a), px = 1234, py = 5123;
    WriteWithGdal("geotransform.tif", "GTiff", c_columns, c_rows, 1, GDT_Int16,
                  {px + cosine * (1000 - px) - sine * (5400 - py), 10 * cosine, 10 * sine,
                   py + sine * (1000 - px) + cosine * (5400 - py), 10 * sine, -10 * cosine},
                  0.0, [](int, int column, int row) { return column == 5 && row == 5 ? 0 : Height(column, row); });
    WarpWithGdal("geotransform.tif", "gdal.tif", SameGrid(turned, "bilinear"));
    ExpectSameCells(turned, ReadWithGdal("gdal.tif"));

    // Whole cells by the 0.99 rule: a turned width of 60.005 cells gives 60 columns, 60.02 gives 61.
    WriteWithGdal("strip.tif", "GTiff", 60, 2, 1, GDT_Byte, c_origin, std::nullopt, [](int, int, int) { return 7; });
    for (const auto& [extra, columns] : {std::pair(0.005, 60), std::pair(0.02, 61)}) {
        // 60 cos t + 2 sin t = 60 + extra, where it still grows.
        double low = 0, high = std::atan(2.0 / 60);
        for (int i = 0; i < 100; ++i) {
            const double mid = (low + high) / 2;
            (60 * std::cos(mid) + 2 * std::sin(mid) < 60 + extra ? low : high) = mid;
        }
        const String name = Format("strip_{}.tif", columns);
        Run("Rotate", {"strip.tif", name, NumberText(-low * 180 / std::numbers::pi)});
        const PeerRaster strip = ReadWithGdal(name);
        EXPECT_EQ(strip.columns, columns) << extra;
        // No NoData in the input: the uncovered corners take the type's top value.
        EXPECT_EQ(strip.noData, 255.0);
    }
}

TEST_F(GeometricTransforms, TheCornersBeyondATurnedRastersCellsHaveNoData) {
    // 20 by 20 bytes of 1 to 200 whose geotransform turns them by about 73 degrees, with no NoData: the grid that shows
    // them north up has corners beyond their cells, which must not read as cells of 0.
    constexpr int c_side = 20;
    constexpr std::array<double, 6> c_turned = {1000, 1.5, -5, 5000, -5, -1.5};
    WriteWithGdal("turned.tif", "GTiff", c_side, c_side, 1, GDT_Byte, c_turned, std::nullopt,
                  [](int, int column, int row) { return 1 + (column * 7 + row * 3) % 200; });
    // Where a point lies in the turned cells, as the inverse of the geotransform takes it.
    const double determinant = c_turned[1] * c_turned[5] - c_turned[2] * c_turned[4];
    const auto within = [&](double x, double y) {
        const double dx = x - c_turned[0], dy = y - c_turned[3];
        const double column = (c_turned[5] * dx - c_turned[2] * dy) / determinant;
        const double row = (-c_turned[4] * dx + c_turned[1] * dy) / determinant;
        return column >= 0 && column < c_side && row >= 0 && row < c_side;
    };
    Run("Flip", {"turned.tif", "flipped.tif"});
    Run("Mirror", {"turned.tif", "mirrored.img"});
    Run("Resample", {"turned.tif", "coarser.tif", "7"});
    Run("ClipRaster", {"turned.tif", "920 4900 1000 5000", "clipped.tif"});
    // Each output's cells and how its cell centres map onto the ground before the move.
    using Unmove = std::function<std::pair<double, double>(const PeerRaster&, double, double)>;
    const Unmove same = [](const PeerRaster&, double x, double y) { return std::pair(x, y); };
    const std::vector<std::pair<String, Unmove>> outputs = {
        {"flipped.tif", [](const PeerRaster& r, double x,
                           double y) { return std::pair(x, 2 * r.transform[3] + r.rows * r.transform[5] - y); }},
        {"mirrored.img", [](const PeerRaster& r, double x,
                            double y) { return std::pair(2 * r.transform[0] + r.columns * r.transform[1] - x, y); }},
        {"coarser.tif", same},
        {"clipped.tif", same}};
    for (const auto& [name, unmove] : outputs) {
        const PeerRaster output = ReadWithGdal(name);
        ASSERT_TRUE(output.noData) << name;
        int beyond = 0, empty = 0, zeros = 0;
        for (int row = 0; row < output.rows; ++row)
            for (int column = 0; column < output.columns; ++column) {
                const double value = output.cells[0][row * output.columns + column];
                const auto [x, y] = unmove(output, output.transform[0] + (column + 0.5) * output.transform[1],
                                           output.transform[3] + (row + 0.5) * output.transform[5]);
                beyond += !within(x, y);
                empty += value == *output.noData;
                zeros += value == 0;
            }
        EXPECT_GT(beyond, 0) << name;
        EXPECT_EQ(empty, beyond) << name;
        EXPECT_EQ(zeros, 0) << name;
    }
    // A copy keeps the turned grid, which has no cell beyond its cells.
    Run("CopyRaster", {"turned.tif", "copied.tif"});
    const PeerRaster copied = ReadWithGdal("copied.tif");
    EXPECT_EQ(copied.transform[2], c_turned[2]);
    EXPECT_FALSE(copied.noData);
}

TEST_F(GeometricTransforms, BytesThatHoldEveryValueWidenForTheirEmptyCornersAndSaySo) {
    // 64 by 64 bytes, each value in a block of 4 by 4 cells, with no NoData.
    WriteWithGdal("every.tif", "GTiff", 64, 64, 1, GDT_Byte, c_origin, std::nullopt,
                  [](int, int column, int row) { return column / 4 + 16 * (row / 4); });
    constexpr StringView c_widened = "has cells of 16_BIT_UNSIGNED in place of 8_BIT_UNSIGNED";
    const ToolResult turned = Run("Rotate", {"every.tif", "turned.tif", "30"});
    EXPECT_NE(turned.Log().find(c_widened), String::npos) << turned.Log();
    const PeerRaster wide = ReadWithGdal("turned.tif");
    EXPECT_EQ(wide.type, GDT_UInt16);
    EXPECT_EQ(wide.noData, 65535.0);
    const ToolResult beyond = Run("ClipRaster", {"every.tif", "900 4700 1700 5500", "clipped.tif"});
    EXPECT_NE(beyond.Log().find(c_widened), String::npos) << beyond.Log();
    // A quarter turn leaves no cell empty, and so needs no NoData.
    const ToolResult quarter = Run("Rotate", {"every.tif", "quarter.tif", "90"});
    EXPECT_EQ(quarter.Log().find(c_widened), String::npos) << quarter.Log();
    const PeerRaster kept = ReadWithGdal("quarter.tif");
    EXPECT_EQ(kept.type, GDT_Byte);
    EXPECT_FALSE(kept.noData);
}

TEST_F(GeometricTransforms, TheEmptyCornersTakeTheTopValueOnlyWhereNoCellWithDataHoldsIt) {
    // Bytes of 0 to 99 over enough windows that the first ones read do not reach the last row, where 255 may stand.
    constexpr int c_side = 1200;
    for (const bool topInLastRow : {false, true}) {
        const String input = topInLastRow ? "top.tif" : "free.tif", output = "turned_" + input;
        WriteWithGdal(input, "GTiff", c_side, c_side, 1, GDT_Byte, c_origin, std::nullopt,
                      [topInLastRow](int, int column, int row) {
                          return topInLastRow && row == c_side - 1 && column % 7 == 0 ? 255 : (column + 3 * row) % 100;
                      });
        Run("Rotate", {input, output, "30"});
        const PeerRaster ours = ReadWithGdal(output);
        EXPECT_EQ(ours.type, GDT_Byte) << input;
        EXPECT_EQ(ours.noData, topInLastRow ? 254.0 : 255.0) << input;
        const auto holds = [&](double value) { return std::ranges::count(ours.cells.front(), value); };
        EXPECT_GT(holds(*ours.noData), c_side * c_side / 10) << input;
        EXPECT_EQ(holds(255) < c_side, topInLastRow) << input;
    }
    // The writing that finds the top value held begins again, and says what it says once.
    ColourWithGdal("top.tif", {{0, 0, 0}, {255, 0, 0}});
    const ToolResult smoothed = Run("Rotate", {"top.tif", "smoothed.tif", "30", "#", "BILINEAR"});
    const String log = smoothed.Log();
    const size_t said = log.find("has no colormap");
    EXPECT_NE(said, String::npos) << log;
    EXPECT_EQ(log.find("has no colormap", said + 1), String::npos) << log;
    EXPECT_NE(ReadWithGdal("smoothed.tif").noData, 255.0);
}

TEST_F(GeometricTransforms, WarpFitsTheLinksAsGdalDoes) {
    const StringArray from = {"'1050 5350'", "'1550 5380'", "'1100 5050'", "'1500 5020'", "'1300 5200'"};
    const StringArray to = {"'1060 5340'", "'1575 5400'", "'1090 5030'", "'1530 5010'", "'1322 5197'"};
    const auto join = [](const StringArray& points) { return Join(points, ";"); };
    Run("Warp", {"heights.tif", join(from), join(to), "warped.tif", "polyorder1", "BILINEAR"});
    const PeerRaster warped = ReadWithGdal("warped.tif");
    std::vector<PeerLink> links;
    for (size_t i = 0; i < from.size(); ++i) {
        double x = 0, y = 0, tx = 0, ty = 0;
        std::sscanf(from[i].c_str(), "'%lf %lf'", &x, &y);
        std::sscanf(to[i].c_str(), "'%lf %lf'", &tx, &ty);
        links.push_back({(x - 1000) / 10, (5400 - y) / 10, tx, ty});
    }
    std::vector<String> arguments = SameGrid(warped, "bilinear");
    arguments.insert(arguments.end(), {"-order", "1", "-to", "METHOD=GCP_POLYNOMIAL"});
    WarpWithGdal("heights.tif", "gdal.tif", arguments, links);
    ExpectSameCells(warped, ReadWithGdal("gdal.tif"));

    // The kind left out is POLYORDER1.
    Run("Warp", {"heights.tif", join(from), join(to), "default.tif", "#", "BILINEAR"});
    EXPECT_EQ(ReadWithGdal("default.tif").cells, warped.cells);

    // Too few links for the kind, or lists of unequal length: the numbered error that says which, no output.
    const std::tuple<StringArray, StringArray, const char*, const char*> refusals[] = {
        {{from[0], from[1]}, {to[0], to[1]}, "POLYORDER1", "3 links"},
        {from, to, "POLYORDER2", "6 links"},
        {from, {to[0], to[1], to[2]}, "POLYORDER1", "3 to points"},
    };
    for (const auto& [source, target, kind, least] : refusals) {
        const ToolResult refused = Try("Warp", {"heights.tif", join(source), join(target), "refused.tif", kind});
        EXPECT_EQ(refused.ErrorId(), 1598) << kind;
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr(least));
        EXPECT_FALSE(fs::exists("refused.tif"));
    }
}

TEST_F(GeometricTransforms, WarpFromFileReadsLinkFilesAsWritten) {
    // Shifts of one link each, so that the output's corner tells which links were read: the mean of their shifts.
    struct Case {
        const char* name;
        const char* text;
        double dx, dy;
    } cases[] = {
        {"header and tabs", "Link table\n1000\t5000\t1010\t5020\n1100\t5100\t1130\t5120\n", 20, 20},
        {"identifiers dropped", "1\t1000\t5000\t1010\t5020\n2\t1100\t5100\t1130\t5120\n", 20, 20},
        {"identifier as x", "7\t1000\t5000\t0\t0\n", 5000 - 7, 0 - 1000},
        {"commas as blanks", "1000,5000,1010,5020\r\n1100,5100,1130,5120\r\n", 20, 20},
        {"commas, five columns", "1,1000,5000,1010,5020\n", 5000 - 1, 1010 - 1000},
        {"a blank line ends it", "1000 5000 1010 5020\n\n1100 5100 1190 5120\n", 10, 20},
        {"zeros end it", "1000 5000 1010 5020\n0 0 0 0\n1100 5100 1190 5120\n", 10, 20},
        {"an exponent and a sign", "1e3 5000 +1010 5.02e3\n", 10, 20},
    };
    environment.overwriteOutputs = true;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        WriteText("links.txt", test.text);
        Run("WarpFromFile", {"heights.tif", "moved.tif", "links.txt", "POLYORDER0"});
        const PeerRaster moved = ReadWithGdal("moved.tif");
        EXPECT_NEAR(moved.transform[0], 1000 + test.dx, 1e-6);
        EXPECT_NEAR(moved.transform[3], 5400 + test.dy, 1e-6);
    }

    // A numeric locale with a decimal comma changes nothing.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        WriteText("links.txt", "1000.5 5000 1010 5020.5\n");
        Run("WarpFromFile", {"heights.tif", "moved.tif", "links.txt", "POLYORDER0"});
        EXPECT_NEAR(ReadWithGdal("moved.tif").transform[0], 1009.5, 1e-6);
        std::setlocale(LC_NUMERIC, "C");
    }

    // A missing or empty file, or one with too few links, fails and writes nothing.
    WriteText("empty.txt", "");
    WriteText("two.txt", "1000 5000 1010 5020\n1100 5100 1130 5120\n");
    for (const StringArray& values : {StringArray{"heights.tif", "none.tif", "missing.txt", "POLYORDER0"},
                                      StringArray{"heights.tif", "none.tif", "empty.txt", "POLYORDER0"},
                                      StringArray{"heights.tif", "none.tif", "two.txt", "POLYORDER1"}}) {
        const ToolResult refused = Try("WarpFromFile", values);
        EXPECT_FALSE(refused.ok) << values[2];
        EXPECT_FALSE(fs::exists("none.tif"));
    }
    EXPECT_EQ(Try("WarpFromFile", {"heights.tif", "none.tif", "two.txt", "POLYORDER1"}).ErrorId(), 1598);
}

TEST_F(GeometricTransforms, TakenIntoTheOutputCoordinateSystem) {
    // Shifted, then projected into the next zone as GDAL warps the shifted raster onto the same grid.
    Run("Shift", {"heights.tif", "shifted.tif", "25", "-35"});
    environment.Set("outputCoordinateSystem", "EPSG:32632");
    Run("Shift", {"heights.tif", "zone32.tif", "25", "-35"});
    const PeerRaster ours = ReadWithGdal("zone32.tif");
    EXPECT_THAT(ours.wkt, testing::HasSubstr("zone 32N"));
    std::vector<String> arguments = SameGrid(ours, "near");
    arguments.insert(arguments.end(), {"-t_srs", "EPSG:32632"});
    WarpWithGdal("shifted.tif", "gdal.tif", arguments);
    ExpectSameCells(ours, ReadWithGdal("gdal.tif"));
}

TEST_F(GeometricTransforms, ResamplingFollowsTheEnvironmentUnlessGiven) {
    environment.Set("resamplingMethod", "MAJORITY");
    const ToolResult shown = Run("Rotate", {"heights.tif", "majority.tif", "10"});
    EXPECT_EQ(shown.Output("resampling_type"), "NEAREST");
    environment.Set("resamplingMethod", "CUBIC");
    WriteText("links.txt", "1000 5000 1010 5020\n1100 5100 1130 5120\n1000 5100 1000 5110\n");
    EXPECT_EQ(Run("WarpFromFile", {"heights.tif", "cubic.tif", "links.txt"}).Output("resampling_type"), "CUBIC");
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

class ProjectRasterTool : public GeometricTransforms {
protected:
    ProjectRasterTool() {
        // Reals over 2 km of UTM zone 33, with -1 as NoData in one cell.
        WriteWithGdal(
            "utm.tif", "GTiff", 200, 150, 1, GDT_Float32, {500000, 10, 0, 5760000, 0, -10}, -1.0,
            [](int, int column, int row) { return column == 9 && row == 9 ? -1 : column * 0.5 + row * 0.25; });
    }

    /// The world in 36 by 18 cells of 10 degrees from `west`, each of its own value from 1, with -1 as NoData.
    static void WriteWorld(const String& path, double west) {
        WriteWithGdal(
            path, "GTiff", 36, 18, 1, GDT_Int16, {west, 10, 0, 90, 0, -10}, -1.0,
            [](int, int column, int row) { return 1 + column + 36 * row; }, 4326);
    }

    static int64_t NoDataCells(const PeerRaster& raster) {
        return std::ranges::count(raster.cells[0], raster.noData.value_or(std::nan("")));
    }

    /// The cells that have no data in ours and in GDAL's warp of the input onto the same grid.
    static std::pair<int64_t, int64_t> NoDataBeside(const String& input, const String& ours, StringView system) {
        const PeerRaster own = ReadWithGdal(ours);
        std::vector<String> arguments = SameGrid(own, "near");
        arguments.insert(arguments.begin(), {"-t_srs", String(system)});
        const String gdal = "gdal_" + ours;
        WarpWithGdal(input, gdal, arguments);
        return {NoDataCells(own), NoDataCells(ReadWithGdal(gdal))};
    }
};

TEST_F(ProjectRasterTool, ResamplesSignedBytesAsSignedValues) {
    // Stripes of -100 and 100, -128 as NoData in one cell: as signed bytes (which GDAL stores as bytes) and as 16-bit
    // integers, projected alike, they give the same cells, between -100 and 100.
    const auto stripes = [](int, int column, int row) {
        return column == 9 && row == 9 ? -128 : column % 2 ? 100 : -100;
    };
    WriteWithGdal("narrow.tif", "GTiff", 40, 30, 1, GDT_Byte, {500000, 10, 0, 5760000, 0, -10}, -128.0,
                  [&](int band, int column, int row) { return (stripes(band, column, row) + 256) % 256; }, 32633,
                  {"PIXELTYPE=SIGNEDBYTE"});
    WriteWithGdal("wide.tif", "GTiff", 40, 30, 1, GDT_Int16, {500000, 10, 0, 5760000, 0, -10}, -128.0, stripes);
    for (const char* name : {"narrow", "wide"})
        Run("ProjectRaster", {Format("{}.tif", name), Format("{}32.tif", name), "EPSG:32632", "BILINEAR"});
    PeerRaster narrow = ReadWithGdal("narrow32.tif");
    const PeerRaster wide = ReadWithGdal("wide32.tif");
    for (double& cell : narrow.cells[0])
        cell = cell > 127 ? cell - 256 : cell;
    EXPECT_EQ(narrow.cells, wide.cells);
    EXPECT_GT(std::ranges::count_if(wide.cells[0], [](double cell) { return cell > -100 && cell < 100; }), 0);
}

TEST_F(ProjectRasterTool, ResamplesAsGdalWarpsOnItsGrid) {
    // Into the next zone: GDAL proposes the same grid and warps to the same cells, each interpolated to within an
    // eighth of a cell as ours are.
    Run("ProjectRaster", {"utm.tif", "zone32.tif", "EPSG:32632", "BILINEAR"});
    const PeerRaster ours = ReadWithGdal("zone32.tif");
    EXPECT_THAT(ours.wkt, testing::HasSubstr("zone 32N"));
    EXPECT_EQ(ours.noData, -1.0);
    WarpWithGdal("utm.tif", "gdal.tif",
                 {"-t_srs", "EPSG:32632", "-r", "bilinear", "-wo", "XSCALE=1", "-wo", "YSCALE=1"});
    const PeerRaster gdal = ReadWithGdal("gdal.tif");
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(ours.transform[i], gdal.transform[i], 1e-6) << i;
    ASSERT_EQ(std::pair(ours.columns, ours.rows), std::pair(gdal.columns, gdal.rows));
    int differ = 0;
    for (size_t i = 0; i < ours.cells[0].size(); ++i)
        differ += std::abs(ours.cells[0][i] - gdal.cells[0][i]) > 1e-3;
    EXPECT_EQ(differ, 0);

    // From WGS 84 to ETRS89 a transformation is proposed and applied.
    const ToolResult run = Run("ProjectRaster", {"utm.tif", "laea.tif", "EPSG:3035", "BILINEAR"});
    EXPECT_FALSE(run.Output("geographic_transform").empty());
    // It says which, as Project does.
    EXPECT_THAT(run.Log(), testing::HasSubstr("Geographic transformation: Inverse of ETRS89 to WGS 84"));
    EXPECT_THAT(ReadWithGdal("laea.tif").wkt, testing::HasSubstr("LAEA Europe"));
}

TEST_F(ProjectRasterTool, ShiftsTheDatumByTheShiftThatItsSystemCarries) {
    // A datum that only the TOWGS84 clause of its system ties to WGS 84, as GeoTIFFs of many programs have it:
    // the clause is the transformation, as for GDAL's warper, where the cells lay some 100 m off.
    WriteWithGdal("intl.tif", "GTiff", 50, 50, 1, GDT_Byte, {10, 0.01, 0, 50, 0, -0.01}, std::nullopt,
                  [](int, int column, int row) { return column + row; });
    {
        GDALDatasetUniquePtr dataset(GDALDataset::Open("intl.tif", GDAL_OF_RASTER | GDAL_OF_UPDATE));
        OGRSpatialReference carried;
        carried.importFromProj4("+proj=longlat +ellps=intl +towgs84=-87,-98,-121 +no_defs");
        dataset->SetSpatialRef(&carried);
    }
    const ToolResult run = Run("ProjectRaster", {"intl.tif", "shifted.tif", "EPSG:32632"});
    EXPECT_THAT(run.Log(), testing::HasSubstr("Geographic transformation: Transformation to WGS84"));
    WarpWithGdal("intl.tif", "gdal.tif", {"-t_srs", "EPSG:32632"});
    const PeerRaster ours = ReadWithGdal("shifted.tif"), gdal = ReadWithGdal("gdal.tif");
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(ours.transform[i], gdal.transform[i], 1e-6) << i;
}

TEST_F(ProjectRasterTool, CutsWholeCellsThroughTheRegistrationPoint) {
    // Within one datum: no transformation, and one given is refused.
    const ToolResult plain =
        Run("ProjectRaster", {"utm.tif", "same.tif", "EPSG:32632", "NEAREST", "10", "#", "1005 2005"});
    EXPECT_TRUE(plain.Output("geographic_transform").empty());
    const PeerRaster same = ReadWithGdal("same.tif");
    EXPECT_NEAR(std::fmod(same.transform[0] - 1005, 10), 0, 1e-6);
    EXPECT_NEAR(std::fmod(same.transform[3] + same.rows * same.transform[5] - 2005, 10), 0, 1e-6);
    EXPECT_EQ(same.transform[1], 10);

    const std::tuple<StringArray, int> refusals[] = {
        {{"utm.tif", "bad.tif", "EPSG:32632", "NEAREST", "#", "ETRS_1989_To_WGS_1984"}, 365},
        {{"utm.tif", "bad.tif", "EPSG:32632", "NEAREST", "0"}, 996},
        {{"utm.tif", "bad.tif", "EPSG:32632", "NEAREST", "-5"}, 996},
    };
    for (const auto& [values, id] : refusals) {
        EXPECT_EQ(Try("ProjectRaster", values).ErrorId(), id) << values[4];
        EXPECT_FALSE(fs::exists("bad.tif"));
    }
    // Corners at the poles have no image in Web Mercator: the cells are those of the longest part of the diagonal
    // whose ends have one (19 twentieths here), rather than refused for want of a size.
    WriteWithGdal(
        "world.tif", "GTiff", 36, 18, 1, GDT_Byte, {-180, 10, 0, 90, 0, -10}, std::nullopt,
        [](int, int column, int row) { return column + row + 1; }, 4326);
    Run("ProjectRaster", {"world.tif", "mercator.tif", "EPSG:3857"});
    const PeerRaster mercator = ReadWithGdal("mercator.tif");
    const double x = 171 * std::numbers::pi / 180 * 6378137,
                 y = 6378137 * std::log(std::tan((45 + 85.5 / 2) * std::numbers::pi / 180));
    EXPECT_NEAR(mercator.transform[1], std::hypot(2 * x, 2 * y) / (0.95 * std::hypot(36, 18)), 1);
    EXPECT_EQ(mercator.transform[5], -mercator.transform[1]);
    WriteWithGdal(
        "nowhere.tif", "GTiff", 10, 10, 1, GDT_Byte, c_origin, std::nullopt, [](int, int, int) { return 1; }, 0);
    const ToolResult refused = Try("ProjectRaster", {"nowhere.tif", "bad.tif", "EPSG:32632"});
    EXPECT_EQ(refused.ErrorId(), 3447);
    EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("Give in_coor_system"));
    const ToolResult defined =
        Run("ProjectRaster", {"nowhere.tif", "defined.tif", "EPSG:32632", "#", "#", "#", "#", "EPSG:32633"});
    EXPECT_THAT(defined.Log(), testing::HasSubstr("nowhere.tif had no coordinate system of its own, and now has "
                                                  "in_coor_system's, WGS 84 / UTM zone 33N"));
    // The input keeps the coordinate system it was taken to have.
    EXPECT_EQ(RasterDataset::Open("nowhere.tif").GetSpatialReference().EpsgCode(), 32633);
}

TEST_F(ProjectRasterTool, FillsEveryCellRoundAPole) {
    // Every cell of 6000 km about either pole has a cell of the world above it, the pole's own one of the row
    // nearest it, though the edges of the grid, some 65 degrees from the pole, reach none of those rows.
    WriteWorld("world.tif", -180);
    environment.Set("extent", "-3000000 -3000000 3000000 3000000");
    for (const auto& [system, first] :
         {std::pair(String("EPSG:3413"), 1), std::pair(String("EPSG:3031"), 1 + 17 * 36)}) {
        for (const char* resampling : {"NEAREST", "BILINEAR"}) {
            SCOPED_TRACE(Format("{} {}", system, resampling));
            const String output = Format("{}_{}.tif", system.substr(5), resampling);
            Run("ProjectRaster", {"world.tif", output, system, resampling, "100000"});
            const PeerRaster polar = ReadWithGdal(output);
            ASSERT_EQ(std::pair(polar.columns, polar.rows), std::pair(60, 60));
            EXPECT_EQ(NoDataCells(polar), 0);
            const double pole = polar.cells[0][29 * 60 + 29];
            EXPECT_GE(pole, first);
            EXPECT_LE(pole, first + 35);
        }
    }
    // A mosaic into the system moves its rasters alike.
    Run("MosaicToNewRaster", {"world.tif", ".", "mosaic.tif", "EPSG:3413", "16_BIT_SIGNED", "100000", "1"});
    EXPECT_EQ(NoDataCells(ReadWithGdal("mosaic.tif")), 0);
}

TEST_F(ProjectRasterTool, FindsTheOutputAtEveryCellSize) {
    // At 30 km the corners of the grids of these world maps lie beyond the world in whole parts that the warper takes
    // at once: those stay empty, and the cells of the world have data as in GDAL's warp, but for a few on its outline
    // that the eighth of a cell to which the warp interpolates gives the other way.
    WriteWorld("world.tif", -180);
    for (const char* system : {"+proj=robin +datum=WGS84 +units=m", "+proj=moll +datum=WGS84 +units=m"}) {
        SCOPED_TRACE(system);
        const String output = Format("{}.tif", String(system).substr(6, 4));
        Run("ProjectRaster", {"world.tif", output, system, "NEAREST", "30000"});
        const auto [ours, gdal] = NoDataBeside("world.tif", output, system);
        EXPECT_GT(ours, 0);
        EXPECT_NEAR(static_cast<double>(ours), static_cast<double>(gdal), 10);
    }
    // At 1 m, more cells than a .tif indexes: refused, naming what to change, where GDAL's words told of its tiles.
    const ToolResult fine =
        Try("ProjectRaster", {"world.tif", "fine.tif", "+proj=robin +datum=WGS84 +units=m", "NEAREST", "1"});
    EXPECT_THAT(fine.ErrorText(), testing::HasSubstr("Give a larger cell size, or a smaller extent"));
    EXPECT_FALSE(fs::exists("fine.tif"));
    // Cells about the south pole, none of whose edges a north polar map reaches, have no extent there but the one
    // asked for, and are refused in words that say so where none is.
    WriteWithGdal(
        "beyond.tif", "GTiff", 36, 2, 1, GDT_Int16, {-180, 10, 0, -88, 0, -1.5}, -1.0, [](int, int, int) { return 7; },
        4326);
    const ToolResult refused = Try("ProjectRaster", {"beyond.tif", "refused.tif", "EPSG:3413"});
    EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("Set the extent environment"));
    environment.Set("extent", "-3000000 -3000000 3000000 3000000");
    Run("ProjectRaster", {"beyond.tif", "asked.tif", "EPSG:3413", "NEAREST", "100000"});
    const PeerRaster asked = ReadWithGdal("asked.tif");
    EXPECT_EQ(std::pair(asked.columns, asked.rows), std::pair(60, 60));
}

/// The bytes that this process has handed to the system to write so far.
int64_t BytesWritten() {
    std::ifstream io("/proc/self/io");
    for (String line; std::getline(io, line);) {
        if (line.starts_with("wchar:"))
            return std::stoll(line.substr(6));
    }
    return 0;
}

TEST_F(ProjectRasterTool, ACancelledRunIntoTheFarHemisphereWritesNoMoreOfItsOutput) {
    // 60 to 85 degrees north in a south polar map: a ring far out round a grid that is mostly empty.
    WriteWithGdal(
        "north.tif", "GTiff", 360, 25, 1, GDT_Float32, {-180, 1, 0, 85, 0, -1}, std::nullopt,
        [](int, int, int) { return 1; }, 4326);
    Run("ProjectRaster", {"north.tif", "south.tif", "EPSG:3031"});
    const PeerRaster south = ReadWithGdal("south.tif");
    EXPECT_GT(std::ranges::count(south.cells[0], 1.0), 0);
    EXPECT_LT(static_cast<double>(south.columns) * south.rows, 360.0 * 25 * 100);
    // At 30 km its cells are some 350 MB. Cancelled after a few blocks, it leaves nothing and writes no more: the
    // blocks that it never reached were all written with NoData as the file closed.
    const int64_t before = BytesWritten();
    ProgressLog stopping;
    stopping.stopAt = 3;
    const ToolResult cancelled =
        Try("ProjectRaster", {"north.tif", "fine.tif", "EPSG:3031", "NEAREST", "30000"}, &stopping);
    EXPECT_THAT(cancelled.ErrorText(), testing::HasSubstr("cancelled"));
    EXPECT_FALSE(fs::exists("fine.tif"));
    EXPECT_LT(BytesWritten() - before, int64_t{100} << 20);
}

TEST_F(ProjectRasterTool, ReadsAWorldRoundAtTheAntimeridian) {
    // A world from 185 degrees west, whose first column also covers the 5 degrees east of its east edge: the cells
    // there take it, in Web Mercator's last columns, along the 180th meridian of a polar map and at the east edge of
    // a world map.
    WriteWorld("world.tif", -185);
    Run("ProjectRaster", {"world.tif", "mercator.tif", "EPSG:3857", "NEAREST", "100000"});
    const PeerRaster mercator = ReadWithGdal("mercator.tif");
    EXPECT_EQ(NoDataCells(mercator), 0);
    const int middle = mercator.rows / 2;
    EXPECT_EQ(mercator.cells[0][static_cast<size_t>((middle + 1) * mercator.columns - 1)], 1 + 36 * 9);

    environment.Set("extent", "-3000000 -3000000 3000000 3000000");
    Run("ProjectRaster", {"world.tif", "polar.tif", "EPSG:3413", "NEAREST", "100000"});
    EXPECT_EQ(NoDataCells(ReadWithGdal("polar.tif")), 0);
    // Of degrees finer than the points along the edges of the output's parts are apart, those just west of the
    // meridian where the world comes round too.
    WriteWithGdal(
        "fine.tif", "GTiff", 720, 360, 1, GDT_Int16, {-180.25, 0.5, 0, 90, 0, -0.5}, -1.0,
        [](int, int column, int row) { return 1 + (column + row) % 100; }, 4326);
    Run("ProjectRaster", {"fine.tif", "finepolar.tif", "EPSG:3413", "NEAREST", "5000"});
    EXPECT_EQ(NoDataCells(ReadWithGdal("finepolar.tif")), 0);
    environment.Set("extent", "");

    const char* robinson = "+proj=robin +datum=WGS84 +units=m";
    Run("ProjectRaster", {"world.tif", "robinson.tif", robinson, "NEAREST", "100000"});
    const auto [ours, gdal] = NoDataBeside("world.tif", "robinson.tif", robinson);
    EXPECT_NEAR(static_cast<double>(ours), static_cast<double>(gdal), 4);
}

TEST_F(ProjectRasterTool, ReadsAWorldOfDegreesGivenByInCoorSystemRoundAsOneThatKeepsThem) {
    // A world from 0 to 360 degrees without a system of its own: its half from 180 to 360 lies west of Greenwich.
    WriteWithGdal(
        "world360.tif", "GTiff", 36, 18, 1, GDT_Int16, {0, 10, 0, 90, 0, -10}, -1.0,
        [](int, int column, int row) { return 1 + column + 36 * row; }, 0);
    std::filesystem::permissions("world360.tif", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    Run("ProjectRaster", {"world360.tif", "given.tif", "EPSG:3857", "NEAREST", "500000", "#", "#", "EPSG:4326"});
    WriteWithGdal(
        "kept360.tif", "GTiff", 36, 18, 1, GDT_Int16, {0, 10, 0, 90, 0, -10}, -1.0,
        [](int, int column, int row) { return 1 + column + 36 * row; }, 4326);
    Run("ProjectRaster", {"kept360.tif", "kept.tif", "EPSG:3857", "NEAREST", "500000"});
    const PeerRaster given = ReadWithGdal("given.tif"), kept = ReadWithGdal("kept.tif");
    EXPECT_EQ(NoDataCells(given), 0);
    EXPECT_EQ(given.cells, kept.cells);
}

TEST_F(ProjectRasterTool, PlacesARasterByItsControlPointsAndTheirSystem) {
    // Its grid places it nowhere; its control points place it in UTM 33N, as Copy Raster's Transform shows it.
    WriteWithGdal(
        "gcp.tif", "GTiff", 20, 20, 1, GDT_Byte, {0, 1, 0, 0, 0, 1}, std::nullopt,
        [](int, int column, int row) { return 1 + column + row; }, 0);
    SetControlPointsWithGdal(
        "gcp.tif",
        {{0, 0, 500000, 4000000}, {20, 0, 500200, 4000000}, {0, 20, 500000, 3999800}, {20, 20, 500200, 3999800}},
        32633);
    const auto before = std::filesystem::last_write_time("gcp.tif");
    Run("CopyRaster", {"gcp.tif", "placed.tif", "--transform=Transform"});
    Run("ProjectRaster", {"placed.tif", "expected.tif", "EPSG:4326"});
    for (const StringArray& given : {StringArray{}, StringArray{"--in_coor_system=EPSG:4326"}}) {
        StringArray arguments{"gcp.tif", given.empty() ? "own.tif" : "given.tif", "EPSG:4326"};
        arguments.insert(arguments.end(), given.begin(), given.end());
        Run("ProjectRaster", arguments);
        const PeerRaster projected = ReadWithGdal(arguments[1]), expected = ReadWithGdal("expected.tif");
        EXPECT_THAT(projected.transform, testing::ElementsAreArray(expected.transform));
        EXPECT_EQ(projected.cells, expected.cells);
    }
    // The input is its place already, and is not rewritten.
    EXPECT_EQ(std::filesystem::last_write_time("gcp.tif"), before);
}

TEST_F(ProjectRasterTool, TakesTheDefaultCellFromThePartOfTheImageThatTheMapDoesNotTear) {
    // UTM 60N across 180 degrees, 100 m cells: in degrees the image spans the map from its west edge to its east.
    WriteWithGdal(
        "dateline.tif", "GTiff", 200, 50, 1, GDT_Byte, {700000, 100, 0, 5700000, 0, -100}, 0.0,
        [](int, int column, int row) { return 1 + (column + row) % 200; }, 32660);
    Run("ProjectRaster", {"dateline.tif", "degrees.tif", "EPSG:4326"});
    const PeerRaster projected = ReadWithGdal("degrees.tif");
    // 100 m of longitude at 51 degrees north, and of latitude: about 0.0014 and 0.0009 degrees.
    EXPECT_GT(projected.transform[1], 0.0008);
    EXPECT_LT(projected.transform[1], 0.0016);
    EXPECT_GT(std::ranges::count_if(projected.cells[0], [](double cell) { return cell > 0; }), 4000);
}

TEST_F(ProjectRasterTool, TakesEachCellRoundAPoleFromUnderItsCentreWithinAnEighthOfACell) {
    // A world of numbered half degrees onto either polar map, whose rows near the pole cross every meridian, the
    // antimeridian among them: each cell takes the one under its centre, as GDAL's exact warp finds it, or where the
    // centre lies within an eighth of a cell of an edge, the one beyond that edge.
    constexpr int c_across = 720;
    WriteWithGdal(
        "numbered.tif", "GTiff", c_across, 360, 1, GDT_Int32, {-180, 0.5, 0, 90, 0, -0.5}, -1.0,
        [](int, int column, int row) { return column + c_across * row; }, 4326);
    environment.Set("extent", "-3000000 -3000000 3000000 3000000");
    for (const char* system : {"EPSG:3413", "EPSG:3031"}) {
        SCOPED_TRACE(system);
        const String ours = Format("{}.tif", String(system).substr(5)), exact = "exact_" + ours;
        Run("ProjectRaster", {"numbered.tif", ours, system, "NEAREST", "5000"});
        const PeerRaster own = ReadWithGdal(ours);
        std::vector<String> arguments = SameGrid(own, "near");
        arguments.insert(arguments.begin(), {"-t_srs", system});
        WarpWithGdal("numbered.tif", exact, arguments);
        const PeerRaster gdal = ReadWithGdal(exact);
        ASSERT_EQ(std::pair(own.columns, own.rows), std::pair(1200, 1200));
        int64_t others = 0;
        for (size_t i = 0; i < own.cells[0].size(); ++i) {
            const auto taken = static_cast<int64_t>(own.cells[0][i]), under = static_cast<int64_t>(gdal.cells[0][i]);
            const int64_t columns = std::abs(taken % c_across - under % c_across);
            ASSERT_LE(std::min(columns, c_across - columns), 1) << i;
            ASSERT_LE(std::abs(taken / c_across - under / c_across), 1) << i;
            others += taken != under;
        }
        EXPECT_LT(others, std::ssize(own.cells[0]) / 20);
    }
}

TEST_F(ProjectRasterTool, KeepsTheValuesOfRealsAndTheirNoDataRoundAPole) {
    // Reals of 32 bits with NoData in a cell near the pole, onto a polar map that reaches beyond their south edge:
    // each cell holds a value of the world as it was, or NoData where GDAL's warp has none.
    WriteWithGdal(
        "reals.tif", "GTiff", 36, 14, 1, GDT_Float32, {-180, 10, 0, 90, 0, -10}, -9999.0,
        [](int, int column, int row) { return row == 1 && column == 3 ? -9999 : column + 36 * row + 0.3; }, 4326);
    environment.Set("extent", "-6000000 -6000000 6000000 6000000");
    Run("ProjectRaster", {"reals.tif", "polar.tif", "EPSG:3413", "NEAREST", "100000"});
    const PeerRaster ours = ReadWithGdal("polar.tif");
    EXPECT_EQ(ours.type, GDT_Float32);
    ASSERT_EQ(ours.noData, -9999);
    std::vector<String> arguments = SameGrid(ours, "near");
    arguments.insert(arguments.begin(), {"-t_srs", "EPSG:3413"});
    WarpWithGdal("reals.tif", "gdal.tif", arguments);
    const PeerRaster gdal = ReadWithGdal("gdal.tif");
    int64_t empty = 0, gdalEmpty = 0;
    for (size_t i = 0; i < ours.cells[0].size(); ++i) {
        const double value = ours.cells[0][i];
        empty += value == -9999;
        gdalEmpty += gdal.cells[0][i] == -9999;
        if (value != -9999) {
            EXPECT_EQ(static_cast<float>(value), static_cast<float>(std::round(value - 0.3) + 0.3)) << i;
        }
    }
    EXPECT_GT(gdalEmpty, 10);
    EXPECT_NEAR(static_cast<double>(empty), static_cast<double>(gdalEmpty), 4);
}

TEST_F(ProjectRasterTool, DefinesTheSystemOfAnAscInAPrjBesideItAndLeavesItsCellsAlone) {
    const String cells = "ncols 2\nnrows 2\nxllcorner 500000\nyllcorner 5760000\ncellsize 10\n1 2\n3 4\n";
    std::ofstream("grid.asc") << cells;
    std::filesystem::permissions("grid.asc", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    const auto written = std::filesystem::last_write_time("grid.asc");
    const ToolResult result =
        Run("ProjectRaster", {"grid.asc", "grid32.tif", "EPSG:32632", "#", "#", "#", "#", "EPSG:32633"});
    EXPECT_THAT(result.Log(), testing::HasSubstr("had no coordinate system of its own"));
    EXPECT_EQ(std::filesystem::last_write_time("grid.asc"), written);
    EXPECT_EQ(ReadFile("grid.asc"), cells);
    EXPECT_TRUE(std::filesystem::exists("grid.prj"));
    EXPECT_EQ(RasterDataset::Open("grid.asc").GetSpatialReference().Name(), "WGS 84 / UTM zone 33N");
}

TEST_F(ProjectRasterTool, DefinesTheSystemOfEachFormatThatKeepsItInAFileOfItsOwnByThatFileAlone) {
    // Bare cells with a header, our own band files, and a GRID, whose system is a file in its folder.
    WriteWithGdal(
        "plain.tif", "GTiff", 3, 2, 1, GDT_Float32, {500000, 10, 0, 5760000, 0, -10}, std::nullopt,
        [](int, int column, int row) { return column + 10 * row; }, 0);
    WriteWithGdal(
        "cells.bil", "EHdr", 3, 2, 1, GDT_Float32, {500000, 10, 0, 5760000, 0, -10}, std::nullopt,
        [](int, int column, int row) { return column + 10 * row; }, 0);
    Run("CopyRaster", {"plain.tif", "bands.bsq"});
    Run("CopyRaster", {"plain.tif", "grid1"});
    for (const auto& [raster, cells] : {std::pair{"cells.bil", "cells.bil"}, std::pair{"bands.bsq", "bands.bsq"},
                                        std::pair{"grid1", "grid1/w001001.adf"}}) {
        SCOPED_TRACE(raster);
        ASSERT_TRUE(RasterDataset::Open(raster).GetSpatialReference().IsUnknown());
        const auto written = std::filesystem::last_write_time(cells);
        Run("ProjectRaster", {raster, String(raster) + "_32.tif", "EPSG:32632", "#", "#", "#", "#", "EPSG:32633"});
        EXPECT_EQ(std::filesystem::last_write_time(cells), written) << "the cells are left alone";
        EXPECT_EQ(RasterDataset::Open(raster).GetSpatialReference().Name(), "WGS 84 / UTM zone 33N");
    }
}

}  // namespace
}  // namespace kessaline
