#include "engines/rasterize/feature_rasterizer.h"

#include <gtest/gtest.h>

namespace kessaline {
namespace {

constexpr double c_noData = -99;

/// A raster of 10 by 10 cells of 1 with its lower left corner at (0, 0), in one block.
FeatureRasterizer TenByTen(PointStatistic statistic, PixelType type = PixelType::F64) {
    FeatureRasterizer engine({1, 1}, statistic);
    engine.SetBlockSize(10, 10);
    engine.SetPixelType(type, c_noData);
    engine.SetExtent({0, 0, 10, 10});
    return engine;
}

std::vector<double> Cells(const FeatureRasterizer& engine) {
    std::vector<double> cells(100);
    engine.WriteCells(cells);
    return cells;
}

TEST(FeatureRasterizer, CellsByTheirEdges) {
    const struct {
        WKSPoint point;
        int row, column;
    } cases[] = {
        {{3, 7}, 2, 2},                // on two grid lines: the cell on the left and above
        {{0, 5}, 4, 0},                // on the left edge of the raster
        {{10, 5}, 4, 9},               // on the right edge
        {{5.5, 10}, 0, 5},             // on the top edge
        {{5.5, 0}, 9, 5},              // on the bottom edge
        {{3 + 1e-9, 7 - 1e-9}, 2, 2},  // within the tolerance of the lines
        {{3 + 1e-5, 7.5}, 2, 3},       // beyond it
    };
    for (const auto& test : cases) {
        FeatureRasterizer engine = TenByTen(PointStatistic::Count);
        engine.AddPoints({&test.point, 1}, {}, 1, 1, 0);
        const std::vector<double> cells = Cells(engine);
        EXPECT_EQ(cells[test.row * 10 + test.column], 1) << test.point.x << " " << test.point.y;
        EXPECT_EQ(std::ranges::count(cells, c_noData), 99);
    }
    // Outside the extent: nothing.
    FeatureRasterizer engine = TenByTen(PointStatistic::Count);
    const WKSPoint outside[] = {{-0.5, 5}, {5, 10.5}, {10.5, 5}};
    engine.AddPoints(outside, {}, 1, 1, 0);
    EXPECT_EQ(std::ranges::count(Cells(engine), c_noData), 100);

    // Columns are the block's width in cells, half up.
    FeatureRasterizer rounding({1, 1}, PointStatistic::Count);
    rounding.SetBlockSize(20, 20);
    rounding.SetExtent({0, 0, 10.4, 10.5});
    EXPECT_EQ(std::pair(rounding.ExtentColumns(), rounding.ExtentRows()), std::pair(10, 11));
}

TEST(FeatureRasterizer, PointStatistics) {
    const struct {
        PointStatistic statistic;
        std::vector<double> values;
        double expected;
    } cases[] = {
        {PointStatistic::Sum, {1, 2, 4}, 7},
        {PointStatistic::Mean, {1, 2, 4}, 7.0 / 3},
        {PointStatistic::Range, {1, 2, 4}, 3},
        {PointStatistic::Count, {1, 2, 4}, 3},
        {PointStatistic::Minimum, {4, 1, 2}, 1},
        {PointStatistic::Maximum, {1, 4, 2}, 4},
        {PointStatistic::StandardDeviation, {1, 2, 3}, 1},
        {PointStatistic::StandardDeviation, {5}, c_noData},
        {PointStatistic::MostFrequent, {2, 3, 3, 2, 3}, 3},
    };
    for (const auto& test : cases) {
        FeatureRasterizer engine = TenByTen(test.statistic);
        // Each value a feature of its own, in one cell.
        for (size_t i = 0; i < test.values.size(); ++i) {
            const WKSPoint point{4.5, 4.5};
            engine.AddPoints({&point, 1}, {}, static_cast<int>(i), test.values[i], 0);
        }
        EXPECT_DOUBLE_EQ(Cells(engine)[5 * 10 + 4], test.expected) << static_cast<int>(test.statistic);
    }

    // One each of 2 and 3, from features 7 and 4: that of feature 4.
    FeatureRasterizer tie = TenByTen(PointStatistic::MostFrequent);
    const WKSPoint point{4.5, 4.5};
    tie.AddPoints({&point, 1}, {}, 7, 2, 0);
    tie.AddPoints({&point, 1}, {}, 4, 3, 0);
    EXPECT_EQ(Cells(tie)[54], 3);

    // Values of the points themselves: a NaN leaves its point out, the others count.
    FeatureRasterizer own = TenByTen(PointStatistic::Sum);
    const WKSPoint points[] = {{4.5, 4.5}, {4.6, 4.4}, {4.7, 4.3}};
    const double values[] = {1, c_nan, 5};
    own.AddPoints(points, values, 1, 100, 0);
    EXPECT_EQ(Cells(own)[54], 6);
}

TEST(FeatureRasterizer, PrioritiesDisplace) {
    FeatureRasterizer engine = TenByTen(PointStatistic::MostFrequent);
    const WKSPoint point{4.5, 4.5};
    engine.AddPoints({&point, 1}, {}, 1, 10, 1);
    engine.AddPoints({&point, 1}, {}, 2, 10, 1);
    engine.AddPoints({&point, 1}, {}, 3, 20, 2);  // displaces both
    engine.AddPoints({&point, 1}, {}, 4, 10, 1);  // dropped
    engine.AddPoints({&point, 1}, {}, 4, 10, 1);  // and so is its repeat
    EXPECT_EQ(Cells(engine)[54], 20);
}

TEST(FeatureRasterizer, WholeNumbersTruncate) {
    const struct {
        PixelType type;
        double value, expected;
    } cases[] = {
        {PixelType::S32, 2.9, 2},   {PixelType::S32, -2.9, -2},
        {PixelType::U8, 7.99, 7},   {PixelType::F32, 0.1, static_cast<float>(0.1)},
        {PixelType::F64, 0.1, 0.1},
    };
    for (const auto& test : cases) {
        FeatureRasterizer engine = TenByTen(PointStatistic::Maximum, test.type);
        const WKSPoint point{0.5, 0.5};
        engine.AddPoints({&point, 1}, {}, 1, test.value, 0);
        EXPECT_EQ(Cells(engine)[90], test.expected) << test.value;
    }
}

TEST(FeatureRasterizer, UntouchedIsNoData) {
    FeatureRasterizer engine({10, 10}, PointStatistic::Mean);
    engine.SetBlockSize(4, 4);
    engine.SetPixelType(PixelType::S16, -1);
    // The second block below the first: the raster's top edge stays where the first one put it.
    engine.SetExtent({0, 40, 40, 80});
    engine.SetExtent({0, 0, 40, 40});
    const WKSPoint points[] = {{0, 40}, {40, 0.5}};
    engine.AddPoints(points, {}, 1, 3, 0);
    std::vector<double> cells(16);
    engine.WriteCells(cells);
    // (0, 40) lies on the line between the blocks, not on the raster's top edge: it goes to the block above.
    EXPECT_EQ(cells, (std::vector<double>{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 3}));
}

TEST(StringValueTable, CodesInTheOrderFirstSeen) {
    StringValueTable table;
    EXPECT_EQ(table.IndexOf("b"), 0);
    EXPECT_EQ(table.IndexOf("a"), 1);
    EXPECT_EQ(table.IndexOf("b"), 0);
    EXPECT_EQ(table.IndexOf("c"), 2);
    EXPECT_EQ(table.IndexOf("A"), 3);
    EXPECT_EQ(table.IndexOf(""), 4);
    EXPECT_EQ(table.StringAt(1), "a");
    EXPECT_EQ(table.StringAt(-1), " ");
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(table.IndexOf(std::to_string(i)), 5 + i);
    EXPECT_EQ(table.IndexOf("b"), 0);
    EXPECT_EQ(table.StringAt(205 - 1), "199");
    EXPECT_EQ(table.LongestLength(), 3);
}

}  // namespace
}  // namespace kessaline
