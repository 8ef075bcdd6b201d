#include "engines/rasterize/feature_rasterizer.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "host/geometry/wkt.h"
#include "platform/error.h"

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

/// Lines or polygons of `features` {id, value, priority, WKT} over `columns` by `rows` cells of 1 from (0, 0), in one
/// block; NoData as 0.
struct Feature {
    uint32_t id;
    double value, priority;
    const char* wkt;
};
template <typename Assignment>
std::vector<double> Rasterize(Assignment assignment, std::initializer_list<Feature> features, int columns = 4,
                              int rows = 4) {
    FeatureValueRecords records;
    for (const Feature& feature : features)
        records.AddValueRecord(feature.id, feature.priority, feature.value);
    records.Finish();
    FeatureRasterizer engine({1, 1}, assignment, records);
    engine.SetBlockSize(columns, rows);
    engine.SetPixelType(PixelType::F64, 0);
    engine.SetExtent({0, 0, static_cast<double>(columns), static_cast<double>(rows)});
    for (const Feature& feature : features) {
        if constexpr (std::is_same_v<Assignment, LineAssignment>)
            engine.AddPolyline(FromWkt(feature.wkt), feature.id);
        else
            engine.AddPolygon(FromWkt(feature.wkt), feature.id);
    }
    std::vector<double> cells(static_cast<size_t>(columns * rows));
    engine.WriteCells(cells);
    return cells;
}

/// The cells of a 4 by 4 raster where only the given ones {row, column, value} are set.
std::vector<double> Only(std::initializer_list<std::tuple<int, int, double>> set) {
    std::vector<double> cells(16, 0);
    for (const auto& [row, column, value] : set)
        cells[static_cast<size_t>(row * 4 + column)] = value;
    return cells;
}

TEST(FeatureRasterizer, LineLengthsInUnits) {
    // The cells that a line reaches.
    const auto reached = [](const char* wkt) { return Rasterize(LineAssignment::MaximumLength, {{1, 1, 0, wkt}}); };
    // Half, whole and half a cell along row 3.
    EXPECT_EQ(reached("LINESTRING (0.5 0.5, 2.5 0.5)"), Only({{3, 0, 1}, {3, 1, 1}, {3, 2, 1}}));
    // Through a corner: the cells on the diagonal, not the one that the corner touches on the left.
    EXPECT_EQ(reached("LINESTRING (0.5 0.5, 1.5 1.5)"), Only({{3, 0, 1}, {2, 1, 1}}));
    // On the line between columns 1 and 2: the cells on the left; on the raster's left edge: column 0; on its top
    // edge: row 0.
    EXPECT_EQ(reached("LINESTRING (2 0.5, 2 1.5)"), Only({{3, 1, 1}, {2, 1, 1}}));
    EXPECT_EQ(reached("LINESTRING (0 0.5, 0 1.5)"), Only({{3, 0, 1}, {2, 0, 1}}));
    EXPECT_EQ(reached("LINESTRING (0.5 4, 1.5 4)"), Only({{0, 0, 1}, {0, 1, 1}}));
    // Outside the extent: nothing.
    EXPECT_EQ(reached("LINESTRING (-3 -1, 5 -1)"), Only({}));

    // 2 units of line in a cell are too few, 3 enough; under MAXIMUM_COMBINED_LENGTH more than 3 are needed.
    for (const auto& [units, alone, combined] :
         {std::tuple(2, false, false), std::tuple(3, true, false), std::tuple(4, true, true)}) {
        const String wkt = Format("LINESTRING (0.2 0.5, {} 0.5)", 0.2 + units * 1e-6);
        const std::vector<double> one = Rasterize(LineAssignment::MaximumLength, {{1, 7, 0, wkt.c_str()}});
        const std::vector<double> together = Rasterize(LineAssignment::MaximumCombinedLength, {{1, 7, 0, wkt.c_str()}});
        EXPECT_EQ(one[12] == 7, alone) << units;
        EXPECT_EQ(together[12] == 7, combined) << units;
    }

    // A vertex that is not a finite position would walk the cells without end: the line is refused.
    FeatureValueRecords records;
    records.AddValueRecord(1, 0, 1);
    records.Finish();
    FeatureRasterizer lines({1, 1}, LineAssignment::MaximumLength, records);
    lines.SetBlockSize(4, 4);
    lines.SetPixelType(PixelType::F64, c_noData);
    lines.SetExtent({0, 0, 4, 4});
    for (const WKSPoint far : {WKSPoint{std::numeric_limits<double>::infinity(), 1}, WKSPoint{1, std::nan("")}}) {
        const std::vector<WKSPoint> path{{0.5, 0.5}, far};
        EXPECT_THROW(lines.AddPolyline(Geometry::Line(path), 1), Error);
    }
}

TEST(FeatureRasterizer, LongestLineWins) {
    // Feature 3 has 0.4 of cell (3, 0), feature 5 0.6: 5 wins; on equal lengths the smaller id.
    EXPECT_EQ(Rasterize(LineAssignment::MaximumLength,
                        {{3, 7, 0, "LINESTRING (0.1 0.2, 0.5 0.2)"}, {5, 9, 0, "LINESTRING (0.1 0.7, 0.7 0.7)"}})[12],
              9);
    EXPECT_EQ(Rasterize(LineAssignment::MaximumLength,
                        {{5, 9, 0, "LINESTRING (0.1 0.7, 0.5 0.7)"}, {3, 7, 0, "LINESTRING (0.1 0.2, 0.5 0.2)"}})[12],
              7);
    // Values 7, 7 and 9 with 0.3, 0.3 and 0.5: 7 together, 9 alone.
    const std::initializer_list<Feature> three{{1, 7, 0, "LINESTRING (0.1 0.1, 0.4 0.1)"},
                                               {2, 7, 0, "LINESTRING (0.1 0.5, 0.4 0.5)"},
                                               {3, 9, 0, "LINESTRING (0.1 0.9, 0.6 0.9)"}};
    EXPECT_EQ(Rasterize(LineAssignment::MaximumCombinedLength, three)[12], 7);
    EXPECT_EQ(Rasterize(LineAssignment::MaximumLength, three)[12], 9);
    // A priority of 2 with 10 units beats one of 1 with 0.9 of the cell.
    EXPECT_EQ(Rasterize(LineAssignment::MaximumLength, {{1, 7, 1, "LINESTRING (0.05 0.5, 0.95 0.5)"},
                                                        {2, 9, 2, "LINESTRING (0.5 0.2, 0.50001 0.2)"}})[12],
              9);
}

TEST(FeatureRasterizer, PolygonCellsByArea) {
    const char* half = "POLYGON ((0.5 0.5, 0.5 2.5, 2.5 2.5, 2.5 0.5, 0.5 0.5))";
    // The middle cell whole and the four side cells half: 7; the corner cells, a quarter covered: NoData.
    EXPECT_EQ(Rasterize(PolygonAssignment::MaximumArea, {{1, 7, 0, half}}),
              Only({{1, 1, 7}, {2, 0, 7}, {2, 1, 7}, {2, 2, 7}, {3, 1, 7}}));
    EXPECT_EQ(Rasterize(PolygonAssignment::MaximumCombinedArea, {{1, 7, 0, half}}),
              Only({{1, 1, 7}, {2, 0, 7}, {2, 1, 7}, {2, 2, 7}, {3, 1, 7}}));
    EXPECT_EQ(Rasterize(PolygonAssignment::MaximumArea, {{1, 7, 0,
                                                          "POLYGON ((0.6 0.6, 0.6 2.4, 2.4 2.4, 2.4 0.6, "
                                                          "0.6 0.6))"}}),
              Only({{2, 1, 7}}));
    // Two halves of cell (3, 0): the smaller id.
    EXPECT_EQ(Rasterize(PolygonAssignment::MaximumArea, {{3, 7, 0, "POLYGON ((0 0, 0 1, 0.5 1, 0.5 0, 0 0))"},
                                                         {5, 9, 0, "POLYGON ((0.5 0, 0.5 1, 1 1, 1 0, 0.5 0))"}})[12],
              7);
    // 30 %, 30 % and 40 % with values 7, 7 and 9.
    const std::initializer_list<Feature> three{{1, 7, 0, "POLYGON ((0 0, 0 1, 0.3 1, 0.3 0, 0 0))"},
                                               {2, 7, 0, "POLYGON ((0.3 0, 0.3 1, 0.6 1, 0.6 0, 0.3 0))"},
                                               {3, 9, 0, "POLYGON ((0.6 0, 0.6 1, 1 1, 1 0, 0.6 0))"}};
    EXPECT_EQ(Rasterize(PolygonAssignment::MaximumCombinedArea, three)[12], 7);
    EXPECT_EQ(Rasterize(PolygonAssignment::MaximumArea, three)[12], 9);
    // Priorities: 2 over 20 % beats 1 over 80 %; 2 alone over 20 % wins too, priority 0 alone over 20 % does not.
    const char* fifth = "POLYGON ((0 0, 0 1, 0.2 1, 0.2 0, 0 0))";
    const char* rest = "POLYGON ((0.2 0, 0.2 1, 1 1, 1 0, 0.2 0))";
    EXPECT_EQ(Rasterize(PolygonAssignment::MaximumArea, {{1, 7, 2, fifth}, {2, 9, 1, rest}})[12], 7);
    EXPECT_EQ(Rasterize(PolygonAssignment::MaximumArea, {{1, 7, 2, fifth}, {2, 9, 1, "POLYGON EMPTY"}})[12], 7);
    EXPECT_EQ(Rasterize(PolygonAssignment::MaximumArea, {{1, 7, 0, fifth},
                                                         {2, 9, 1,
                                                          "POLYGON ((3 3, 3 4, 4 4, 4 3, "
                                                          "3 3))"}})[12],
              0);
    // A hole takes its cover out; the cells inside it take the polygon within.
    EXPECT_EQ(
        Rasterize(PolygonAssignment::MaximumArea,
                  {{1, 5, 0, "POLYGON ((0 0, 0 4, 4 4, 4 0, 0 0), (0.9 0.9, 3.1 0.9, 3.1 3.1, 0.9 3.1, 0.9 0.9))"},
                   {2, 9, 0, "POLYGON ((1.5 1.5, 1.5 2.5, 2.5 2.5, 2.5 1.5, 1.5 1.5))"}}),
        (std::vector<double>{5, 5, 5, 5, 5, 0, 0, 5, 5, 0, 0, 5, 5, 5, 5, 5}));
}

TEST(FeatureRasterizer, PolygonLeftOfTheBlockAndAcrossIt) {
    // Blocks of 2 by 4 cells side by side: a polygon that begins in the left block fills the right one from its edge,
    // one wholly left of it leaves it empty, and a covering one fills it whole.
    FeatureValueRecords records;
    records.AddValueRecord(1, 0, 7);
    records.AddValueRecord(2, 0, 9);
    records.AddValueRecord(3, 0, 4);
    records.Finish();
    FeatureRasterizer engine({1, 1}, PolygonAssignment::MaximumArea, records);
    engine.SetBlockSize(2, 4);
    engine.SetPixelType(PixelType::F64, 0);
    engine.SetOrigin({0, 4});
    engine.SetExtent({2, 0, 4, 4});
    engine.AddPolygon(FromWkt("POLYGON ((0.5 2, 0.5 4, 3.5 4, 3.5 2, 0.5 2))"), 1);
    engine.AddPolygon(FromWkt("POLYGON ((0 0, 0 2, 1.5 2, 1.5 0, 0 0))"), 2);
    std::vector<double> cells(8);
    engine.WriteCells(cells);
    EXPECT_EQ(cells, (std::vector<double>{7, 7, 7, 7, 0, 0, 0, 0}));
    engine.SetExtent({2, 0, 4, 4});
    engine.AddCoveringPolygon(3);
    engine.WriteCells(cells);
    EXPECT_EQ(cells, (std::vector<double>(8, 4)));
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

TEST(GeometrySettingGuard, CurvesFollowedToATenthOfACell) {
    const SpatialReference utm = SpatialReference::FromEpsg(32633);
    // The default tolerance of 1 mm allows 0.1 m; a tenth of a cell of 0.5 m is less.
    EXPECT_DOUBLE_EQ(GeometrySettingGuard(&utm, {25, 25}).Deviation(), 0.1);
    EXPECT_DOUBLE_EQ(GeometrySettingGuard(&utm, {0.5, 0.2}).Deviation(), 0.05);
    EXPECT_EQ(GeometrySettingGuard(nullptr, {25, 25}).Deviation(), 0);
}

TEST(PolygonContains, WholeRectanglesOnly) {
    const Geometry frame = FromWkt("POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0), (4 4, 6 4, 6 6, 4 6, 4 4))");
    EXPECT_TRUE(PolygonContains(frame, {1, 1, 3, 3}));
    EXPECT_FALSE(PolygonContains(frame, {3, 3, 5, 5}));          // the hole's edge runs through it
    EXPECT_FALSE(PolygonContains(frame, {4.5, 4.5, 5.5, 5.5}));  // inside the hole
    EXPECT_FALSE(PolygonContains(frame, {0, 1, 2, 3}));          // it touches the outer edge
    EXPECT_FALSE(PolygonContains(frame, {8, 8, 12, 12}));
}

}  // namespace
}  // namespace kessaline
