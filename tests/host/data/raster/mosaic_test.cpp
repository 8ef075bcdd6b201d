/*
 * Checks mosaics against a model worked out cell by cell, against themselves on one thread, and
 * against a second way of combining the same cells. Three overlapping tiles are written with GDAL,
 * opened as inputs and laid on their union grid; the saved mosaic is then read back with GDAL and
 * compared. The tile names are relative, so a Sandbox has to exist before the tiles are written.
 */
#include "host/data/raster/mosaic.h"

#include <cmath>

#include "support/gdal_peer.h"
#include "support/isolation.h"

namespace kessaline {
namespace {

/// Tiles of 40 by 30 cells of 10 m whose corners lie `offsets` cells apart; each has 0 as NoData in its first cell.
struct Tiles {
    // The tiles cover columns 0 to 39, 25 to 64 and 12 to 51, and rows 0 to 29, 0 to 29 and 20 to
    // 49, so their union is 65 by 50 cells with places covered by none, one, two or three tiles.
    static constexpr int c_columns = 40, c_rows = 30;
    static constexpr std::array<std::pair<int, int>, 3> c_offsets = {{{0, 0}, {25, 0}, {12, 20}}};

    Tiles() {
        for (size_t t = 0; t < c_offsets.size(); ++t) {
            const auto [column, row] = c_offsets[t];
            WriteWithGdal(Name(t), "GTiff", c_columns, c_rows, 1, GDT_Byte,
                          {500000.0 + column * 10, 10, 0, 4000000.0 - row * 10, 0, -10}, 0.0,
                          [t](int, int c, int r) { return Value(t, c, r); });
        }
    }
    static String Name(size_t t) { return Format("tile{}.tif", t); }
    // Tile 0 holds 10 to 16, tile 1 holds 20 to 26 and tile 2 holds 30 to 36, so a value tells
    // which tile it came from. The 0 of the first cell lies outside these ranges and cannot be
    // mistaken for data.
    static double Value(size_t t, int column, int row) {
        return column == 0 && row == 0 ? 0 : static_cast<double>((t + 1) * 10 + (column * 3 + row) % 7);
    }
    /// The values of the tiles that have data at a cell of the union, in their order, with each one's distance in
    /// cells from its nearest edge.
    static std::vector<std::pair<double, double>> At(int column, int row) {
        std::vector<std::pair<double, double>> found;
        for (size_t t = 0; t < c_offsets.size(); ++t) {
            const int c = column - c_offsets[t].first, r = row - c_offsets[t].second;
            if (c < 0 || r < 0 || c >= c_columns || r >= c_rows || Value(t, c, r) == 0)
                continue;
            // Measured from the centre of the cell: column 0 and column 39 are both 0.5 from their
            // edge. The distance is never 0, so the weights of a blend cannot sum to 0.
            const double distance = std::min({c + 0.5, c_columns - c - 0.5, r + 0.5, c_rows - r - 0.5});
            found.emplace_back(Value(t, c, r), distance);
        }
        return found;
    }
};

std::vector<Raster> Inputs() {
    std::vector<Raster> inputs;
    for (size_t t = 0; t < Tiles::c_offsets.size(); ++t)
        inputs.emplace_back(RasterDataset::Open(Tiles::Name(t)));
    return inputs;
}

RasterShape ShapeOf(const RasterGrid& grid) {
    // No tile holds -1, so a cell of the output with that value can only be one without data.
    return {.grid = grid, .bands = 1, .pixelType = PixelType::F32, .noData = {-1.0}};
}

TEST(Mosaic, OperatorsCombineCellsWithData) {
    const Sandbox sandbox;
    const Tiles tiles;
    const std::vector<Raster> inputs = Inputs();
    const RasterGrid grid = Mosaic::UnionGrid(inputs, inputs.front().Grid());
    ASSERT_EQ(grid.columns, 65);
    ASSERT_EQ(grid.rows, 50);
    // Each model takes the list that Tiles::At gives, in the order of the inputs, which is what
    // First and Last depend on. Minimum and Maximum compare pairs, whose value counts before the
    // distance. The models are called only with a list that is not empty.
    const std::pair<MosaicOperator, std::function<double(const std::vector<std::pair<double, double>>&)>> cases[] = {
        {MosaicOperator::First, [](const auto& v) { return v.front().first; }},
        {MosaicOperator::Last, [](const auto& v) { return v.back().first; }},
        {MosaicOperator::Minimum, [](const auto& v) { return std::ranges::min(v).first; }},
        {MosaicOperator::Maximum, [](const auto& v) { return std::ranges::max(v).first; }},
        {MosaicOperator::Sum,
         [](const auto& v) {
             double sum = 0;
             for (const auto& [value, distance] : v)
                 sum += value;
             return sum;
         }},
        {MosaicOperator::Mean,
         [](const auto& v) {
             double sum = 0;
             for (const auto& [value, distance] : v)
                 sum += value;
             return sum / static_cast<double>(v.size());
         }},
        {MosaicOperator::Blend,
         [](const auto& v) {
             double sum = 0, weights = 0;
             for (const auto& [value, distance] : v) {
                 sum += value * distance;
                 weights += distance;
             }
             return sum / weights;
         }},
    };
    for (const auto& [op, model] : cases) {
        const Mosaic mosaic(inputs, grid, {.op = op});
        SaveMosaic(mosaic, "mosaic.tif", ShapeOf(grid), {}, {});
        const PeerRaster written = ReadWithGdal("mosaic.tif");
        EXPECT_EQ(written.transform[0], 500000);
        for (int row = 0; row < grid.rows; ++row) {
            for (int column = 0; column < grid.columns; ++column) {
                const auto found = Tiles::At(column, row);
                // The model's double is rounded to a float because the file stores 32-bit reals.
                // Cell 0, 0 is NoData in tile 0 and covered by no other tile, so -1 is expected
                // there; the first cell of tile 1, at column 25, takes the value of tile 0 beneath
                // it.
                const double expected = found.empty() ? -1 : static_cast<float>(model(found));
                ASSERT_NEAR(written.cells[0][row * grid.columns + column], expected, 1e-4)
                    << static_cast<int>(op) << " at " << column << ", " << row;
            }
        }
    }
}

TEST(Mosaic, WithinToleranceNotResampled) {
    const Sandbox sandbox;
    // Shifted by 0.3 of a cell: within a tolerance of 0.4 its cells are taken as they are.
    WriteWithGdal("shifted.tif", "GTiff", 4, 1, 1, GDT_Byte, {500003, 10, 0, 4000000, 0, -10}, std::nullopt,
                  [](int, int column, int) { return column + 1; });
    Raster shifted(RasterDataset::Open("shifted.tif"));
    shifted.SetResampling(Resampling::Bilinear);
    // The centres of this grid lie at 500005, 500015 and so on, those of the shifted raster at
    // 500008 and 500018. The second cell thus lies 7 m past the centre that holds 1, on the way to
    // the one that holds 2.
    const RasterGrid grid{4, 1, 500000, 4000000, 10, 10};
    const auto cells = [&](double tolerance) {
        const Mosaic mosaic({shifted}, grid, {.tolerance = tolerance});
        std::vector<double> values(4);
        mosaic.Fill({0, 0, 4, 1}, 0, values);
        return values;
    };
    EXPECT_EQ(cells(0.4), (std::vector<double>{1, 2, 3, 4}));
    // Between 1 and 2, at 0.7 of the way.
    EXPECT_NEAR(cells(0.2)[1], 1.7, 1e-9);
    // A tolerance of a whole cell is refused by the constructor, before any cell is filled.
    EXPECT_THROW(Mosaic({shifted}, grid, {.tolerance = 1}), Error);
}

TEST(Mosaic, SameOnAnyThreadCount) {
    const Sandbox sandbox;
    const Tiles tiles;
    const std::vector<Raster> inputs = Inputs();
    const RasterGrid grid = Mosaic::UnionGrid(inputs, inputs.front().Grid());
    const Mosaic mosaic(inputs, grid, {.op = MosaicOperator::Blend});
    // Blocks of 16 cells split the 65 by 50 grid into 5 by 4, so there is work to share among
    // threads. Blend sums weighted reals, where another order of adding could change the last
    // bits, and the cells are compared exactly.
    SaveMosaic(mosaic, "many.tif", ShapeOf(grid), {.tileColumns = 16, .tileRows = 16}, {});
    {
        const ThreadLimit one(1);
        SaveMosaic(mosaic, "one.tif", ShapeOf(grid), {.tileColumns = 16, .tileRows = 16}, {});
    }
    EXPECT_EQ(ReadWithGdal("one.tif").cells, ReadWithGdal("many.tif").cells);
}

TEST(Mosaic, CopiedAsStoredAsCombined) {
    // Tiles without NoData, overlapping, with a corner that none covers, in blocks that cross their edges: FIRST and
    // LAST copy the cells as they are stored where the tiles cover a block, and give the cells that combining them as
    // numbers gives, which leaving out a value that no cell has makes them do, for each type and its extremes.
    const Sandbox sandbox;
    const std::tuple<GDALDataType, PixelType, double, double> types[] = {
        {GDT_Byte, PixelType::U8, 0, 255},
        {GDT_UInt16, PixelType::U16, 0, 65535},
        {GDT_Int16, PixelType::S16, -32768, 32767},
        {GDT_UInt32, PixelType::U32, 0, 4294967295.0},
        {GDT_Int32, PixelType::S32, -2147483648.0, 2147483647.0}};
    for (const auto& [gdalType, type, least, most] : types) {
        std::vector<Raster> inputs;
        for (size_t t = 0; t < Tiles::c_offsets.size(); ++t) {
            const auto [column, row] = Tiles::c_offsets[t];
            WriteWithGdal(Tiles::Name(t), "GTiff", Tiles::c_columns, Tiles::c_rows, 1, gdalType,
                          {500000.0 + column * 10, 10, 0, 4000000.0 - row * 10, 0, -10}, std::nullopt,
                          [&, t](int, int c, int r) {
                              // Column 1 holds the least value of the type and row 2 the greatest;
                              // where they cross, the least wins. Offsets of 100 a tile tell the
                              // other cells apart.
                              return c == 1 ? least : r == 2 ? most : static_cast<double>(t * 100 + c * 3 + r);
                          });
            inputs.emplace_back(RasterDataset::Open(Tiles::Name(t)));
        }
        const RasterGrid grid = Mosaic::UnionGrid(inputs, inputs.front().Grid());
        const RasterShape shape{.grid = grid, .bands = 1, .pixelType = type, .noData = {least + 1}};
        for (const MosaicOperator op : {MosaicOperator::First, MosaicOperator::Last}) {
            // The NoData given stays, though a cell of the first tile holds it.
            SaveMosaic(Mosaic(inputs, grid, {.op = op}), "stored.tif", shape, {.tileColumns = 16, .tileRows = 16}, {},
                       true);
            // Whole numbers never equal 0.5, so leaving it out drops no cell but has the cells
            // combined as numbers.
            SaveMosaic(Mosaic(inputs, grid, {.op = op, .ignoreValues = {0.5}}), "values.tif", shape,
                       {.tileColumns = 16, .tileRows = 16}, {}, true);
            const PeerRaster stored = ReadWithGdal("stored.tif"), values = ReadWithGdal("values.tif");
            EXPECT_EQ(stored.type, gdalType);
            EXPECT_EQ(stored.cells, values.cells) << GDALGetDataTypeName(gdalType) << " " << static_cast<int>(op);
            // Column 60 lies past tiles 0 and 2, and row 45 lies below tile 1.
            EXPECT_EQ(stored.cells[0][static_cast<size_t>(45 * grid.columns + 60)], least + 1) << "none covers it";
        }
    }
}

TEST(Mosaic, KeywordsInAnyCase) {
    EXPECT_EQ(MosaicOperatorOfKeyword("blend"), MosaicOperator::Blend);
    EXPECT_EQ(MosaicOperatorOfKeyword(""), MosaicOperator::First);
    EXPECT_EQ(ColormapModeOfKeyword("Match"), ColormapMode::Match);
    // A keyword that names no mode gives Reject instead of an error.
    EXPECT_EQ(ColormapModeOfKeyword("other"), ColormapMode::Reject);
}

}  // namespace
}  // namespace kessaline
