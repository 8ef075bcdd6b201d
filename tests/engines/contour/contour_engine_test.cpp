#include "engines/contour/contour_engine.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include <gmock/gmock.h>

#include "platform/error.h"

namespace kessaline {
namespace {

using testing::DoubleNear;
using testing::ElementsAre;
using testing::Pair;

struct Grid {
    int64_t rows, columns;
    std::vector<double> cells;
    double& operator()(int64_t row, int64_t column) { return cells[row * columns + column]; }
};

Grid MakeGrid(int64_t rows, int64_t columns, const std::function<double(double x, double y)>& value) {
    Grid grid{rows, columns, std::vector<double>(rows * columns)};
    // Cell centres in lattice coordinates: column c at x = c + 1, row r at y = rows - r.
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < columns; ++c)
            grid(r, c) = value(double(c + 1), double(rows - r));
    return grid;
}

std::vector<ContourLine> Trace(const Grid& grid, ContourLevelSet& levels,
                               std::vector<std::vector<WKSPoint>> barriers = {}, double zFactor = 1) {
    ContourRaster raster{grid.rows, grid.columns, -9999, [&](int64_t first, int64_t count, double* cells) {
                             std::copy_n(grid.cells.begin() + first * grid.columns, count * grid.columns, cells);
                         }};
    auto lattice =
        barriers.empty() ? nullptr : std::make_shared<BarrierLattice>(std::move(barriers), grid.rows, grid.columns);
    ContourBarrierEngine engine(levels, zFactor, lattice);
    std::vector<ContourLine> lines;
    engine.TraceRaster(raster, false, {});
    engine.WriteContourFeatures({}, [&](ContourLine&& line) { lines.push_back(std::move(line)); });
    return lines;
}

void AddInterval(ContourLevelSet& levels, double interval, double base = 0) {
    levels.AddSeries(-1, ContourKind::Interval, interval, base);
}

std::vector<double> ValuesOf(ContourLevelSet& levels) {
    std::vector<double> values;
    for (const auto& level : levels.Levels())
        values.push_back(levels.ValueOf(level));
    return values;
}

String WriteFile(StringView text) {
    // The files go when the tests end.
    static struct Files {
        std::vector<std::filesystem::path> paths;
        ~Files() {
            for (const auto& path : paths)
                std::filesystem::remove(path);
        }
    } files;
    const auto& path = files.paths.emplace_back(
        std::filesystem::temp_directory_path() /
        ("contour_values_" + std::to_string(getpid()) + "_" + std::to_string(files.paths.size() + 1) + ".txt"));
    std::ofstream(path) << text;
    return path.string();
}

TEST(ContourLevelSet, LevelsApart) {
    ContourLevelSet levels;
    AddInterval(levels, 10);
    levels.AddSeries(-1, ContourKind::Index, 50, 0);
    levels.ExpandSeriesInRange(0, 100, true, true);
    EXPECT_FALSE(levels.AddLevel(30 + 5e-7, ContourKind::Explicit));
    EXPECT_TRUE(levels.AddLevel(35, ContourKind::Explicit));
    std::vector<std::pair<double, int>> kinds;
    for (const auto& level : levels.Levels())
        kinds.emplace_back(level.stored, static_cast<int>(level.kind));
    EXPECT_THAT(kinds, ElementsAre(Pair(0, 2), Pair(10, 1), Pair(20, 1), Pair(30, 3), Pair(35, 3), Pair(40, 1),
                                   Pair(50, 2), Pair(60, 1), Pair(70, 1), Pair(80, 1), Pair(90, 1), Pair(100, 2)));
}

TEST(ContourLevelSet, SeriesExpandLazily) {
    ContourLevelSet levels;
    AddInterval(levels, 1e-3);
    const std::vector<double> row{5.0, 5.002};
    levels.ExtendRange(row, -9999);
    EXPECT_EQ(levels.Count(), 3u);
    const std::vector<double> wider{4.999};
    levels.ExtendRange(wider, -9999);
    EXPECT_THAT(ValuesOf(levels), ElementsAre(DoubleNear(4.999, 1e-12), DoubleNear(5, 1e-12), DoubleNear(5.001, 1e-12),
                                              DoubleNear(5.002, 1e-12)));
    EXPECT_FALSE(levels.ExpandSeriesInRange(3, 3, true, true));
    EXPECT_FALSE(ContourLevelSet().ExpandSeriesInRange(0, 1, true, true));
}

TEST(ContourLevelSet, OffsetKeepsLevelsOffCells) {
    ContourLevelSet levels;
    AddInterval(levels, 10);
    const std::vector<double> row{-200, 100};
    levels.ExtendRange(row, -9999);
    levels.ApplyOffset();
    EXPECT_DOUBLE_EQ(levels.Offset(), 200 * 8.4892034303e-08);
    for (const auto& level : levels.Levels())
        EXPECT_NE(std::fmod(level.stored, 10.0), 0.0);
    EXPECT_THAT(ValuesOf(levels).front(), DoubleNear(-200, 1e-9));
    levels.ApplyOffset();
    EXPECT_DOUBLE_EQ(levels.Offset(), 200 * 8.4892034303e-08);
}

TEST(ContourLevelSet, FileReadWithoutLocale) {
    struct Case {
        StringView text;
        int result;
        std::vector<double> values;
        std::vector<int> kinds;
    };
    const Case cases[] = {
        {"10.5\n10,25\n", 0, {10.25, 10.5}, {3, 3}},
        {"1e3\n+5\n# note\nabc 7\n12 metres\n", 0, {1, 12}, {3, 3}},
        {"5\n7 8\n", 2, {5}, {3}},
        {"1\n2\n3 4\n", 3, {1, 2}, {3, 3}},
        {"0 0 10\n", 1, {}, {}},
        {"0 100 10 50\n", 0, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}, {2, 1, 1, 1, 1, 2, 1, 1, 1, 1, 2}},
        {"100 0 30 0\n", 0, {10, 40, 70, 100}, {1, 1, 1, 1}},
        {"100 10 10\n", 0, {0, 10, 20}, {2, 2, 2}},
        {"\n\n", 0, {}, {}},
    };
    for (const Case& test : cases) {
        ContourLevelSet levels;
        EXPECT_EQ(levels.ReadValuesFile(WriteFile(test.text)), test.result) << test.text;
        levels.ExpandSeriesInRange(-1e-3, 100, true, true);
        std::vector<double> values;
        std::vector<int> kinds;
        for (const auto& level : levels.Levels()) {
            if (std::abs(level.stored) > 100 || level.stored < -6 || (level.stored < 0 && level.stored > -4))
                continue;
            if (test.text == "100 10 10\n" && level.stored > 20)
                continue;
            values.push_back(level.stored);
            kinds.push_back(static_cast<int>(level.kind));
        }
        EXPECT_EQ(values, test.values) << test.text;
        EXPECT_EQ(kinds, test.kinds) << test.text;
    }
}

TEST(ContourLevelSet, RangeOfNoLengthIsUnbounded) {
    ContourLevelSet levels;
    EXPECT_EQ(levels.ReadValuesFile(WriteFile("5 5 1 0\n")), 0);
    levels.ExpandSeriesInRange(-10, 10, true, true);
    EXPECT_EQ(levels.Count(), 21u);
    EXPECT_EQ(ContourLevelSet().ReadValuesFile(WriteFile("1\n\n2\n3 3\n")), 4);
}

TEST(SuggestContourInterval, PicksOneTwoOrFiveTimesAPowerOfTen) {
    const std::tuple<double, double, double> cases[] = {
        {0, 1000, 20}, {0, 1, 0.02}, {0, 9000, 200}, {10, 460, 10}, {5, 5, 0}, {0, c_infinity, 0}, {0, 30, 1}};
    for (const auto& [low, high, expected] : cases)
        EXPECT_DOUBLE_EQ(SuggestContourInterval(low, high), expected) << low << " " << high;
}

TEST(BarrierLattice, CornerFit) {
    std::array<double, 25> window;
    window.fill(-9999);
    std::array<double, 4> corners{};
    int count = -1;
    EXPECT_EQ(BarrierLattice::FitCornerValues(window, 0x1FFFFFF, -9999, corners, 15, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(corners[0], c_largestDouble);

    window[7] = 7;
    EXPECT_EQ(BarrierLattice::FitCornerValues(window, 0x1FFFFFF, -9999, corners, 15, &count), 0);
    EXPECT_THAT(corners, ElementsAre(7, 7, 7, 7));

    window[7] = -9999;
    window[10] = 1;
    window[14] = 5;
    EXPECT_EQ(BarrierLattice::FitCornerValues(window, 0x1FFFFFF, -9999, corners, 15), 1);
    EXPECT_THAT(corners, ElementsAre(2, 2, 3, 3));

    // A plane through the whole window comes back exactly; masked samples do not count.
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c)
            window[5 * r + c] = 2 * c + 3 * (4 - r) + 1;
    window[0] = 1000;
    corners = {-1, -1, -1, -1};
    EXPECT_EQ(BarrierLattice::FitCornerValues(window, 0x1FFFFFE, -9999, corners, 0b0110, &count), 2);
    EXPECT_EQ(count, 24);
    EXPECT_EQ(corners[0], -1);
    EXPECT_THAT(corners[1], DoubleNear(2 * 1 + 3 * 3 + 1, 1e-9));
    EXPECT_THAT(corners[2], DoubleNear(2 * 2 + 3 * 3 + 1, 1e-9));
    EXPECT_EQ(corners[3], -1);
}

/// Feeds the lattice's touches as the sweep does, up to `row`.
void FeedTo(BarrierLattice& lattice, int32_t row) {
    for (int32_t r = -2; r <= row; ++r)
        lattice.AdvanceToRow(r);
}

TEST(BarrierLattice, SquarePrimitives) {
    // N = 10: the square (row, col) spans x col to col + 1 and y 9 - row to 10 - row.
    BarrierLattice lattice({{{2.5, 2.5}, {4.5, 2.5}}, {{3, 3}, {4, 4}}, {{3, 3}, {3, 4.5}}, {{2.5, 3}, {4, 3}}}, 9, 9);
    int32_t row = 0, col = 0;
    const struct {
        WKSPoint point;
        std::optional<WKSPoint> next;
        int32_t row, col;
    } cells[] = {
        {{2.5, 3.0}, WKSPoint{2.7, 3.4}, 6, 2},       // on y = 3, going up
        {{2.5, 3.0}, WKSPoint{2.7, 2.6}, 7, 2},       // going down
        {{2.5, 3.0}, std::nullopt, 7, 2},             // below the line without a direction
        {{2.5, 3 - 5e-9}, WKSPoint{2.7, 3.4}, 6, 2},  // within 1e-8 of the line is on it
        {{3.0, 1.5}, WKSPoint{2.5, 1.5}, 8, 2},       // on x = 3, going left
        {{3.0, 1.5}, std::nullopt, 8, 3},             // right of the line without a direction
        {{3.0, 3.0}, std::nullopt, 7, 3},             // a node: the square whose top-left corner it is
    };
    for (const auto& c : cells) {
        lattice.CellOfPoint(c.point, c.next ? &*c.next : nullptr, row, col);
        EXPECT_EQ(std::pair(row, col), std::pair(c.row, c.col)) << c.point.x << " " << c.point.y;
    }

    // From square (5, 7), x 7 to 8 and y 4 to 5: through its top-right corner diagonally, across its top side up.
    WKSEnvelope square = lattice.SquareEnvelope(5, 7);
    row = 5, col = 7;
    double entry = 0;
    EXPECT_EQ(BarrierLattice::StepToNextSquare({8, 5}, row, col, 10, &entry, square), 2);
    EXPECT_EQ(std::tuple(row, col, entry), std::tuple(4, 8, 0.0));
    EXPECT_EQ(square, lattice.SquareEnvelope(4, 8));
    square = lattice.SquareEnvelope(5, 7);
    row = 5, col = 7;
    EXPECT_EQ(BarrierLattice::StepToNextSquare({7.25, 5}, row, col, 10, &entry, square), 1.25);
    EXPECT_EQ(std::tuple(row, col, entry), std::tuple(4, 7, 3.75));
    EXPECT_EQ(BarrierLattice::StepToNextSquare({7.5, 4.5}, row, col, 10, &entry, square), c_noPosition);
    EXPECT_EQ(std::tuple(row, col, entry), std::tuple(4, 7, c_noPosition));

    double t = 0.3;
    row = 5, col = 7;
    BarrierLattice::StepAcrossPosition(row, col, t);
    EXPECT_EQ(std::tuple(row, col), std::tuple(5, 6));
    EXPECT_DOUBLE_EQ(t, 2.7);
    t = 4;
    BarrierLattice::StepAcrossPosition(row, col, t);
    EXPECT_EQ(std::tuple(row, col, t), std::tuple(6, 5, 2.0));

    // End runs: a diagonal end on a node runs along no line, a vertical one along x = 3, a horizontal one along y = 3.
    for (const PartEndRecord& end : lattice.PartEnds()) {
        if (!end.start)
            continue;
        const WKSPoint p = lattice.LatticePoints()[end.vertex], q = lattice.LatticePoints()[end.vertex + 1];
        const int expected = p == WKSPoint{3, 3} && q == WKSPoint{3, 4.5} ? 1 : p == WKSPoint{2.5, 3} ? 2 : 0;
        EXPECT_EQ(lattice.ClassifyEndRun(end), expected) << p.x << " " << p.y;
    }

    // The first part leaves the square of its start on its first segment: the end itself, and where it leaves.
    WKSPoint exit;
    bool hasExit = false;
    EXPECT_EQ(lattice.FindSquareExit(0, 1, exit, hasExit), 0);
    EXPECT_TRUE(hasExit);
    EXPECT_EQ(exit, (WKSPoint{3, 2.5}));
    EXPECT_EQ(lattice.FindSquareExit(1, -1, exit, hasExit), 1);
    EXPECT_EQ(exit, (WKSPoint{4, 2.5}));
}

TEST(BarrierLattice, RefusesAVertexThatIsNotAFinitePosition) {
    // Empty points part the paths in the lattice, and a vertex that is not a number equals no other end.
    for (const WKSPoint far : {WKSPoint{2, std::nan("")}, WKSPoint{std::numeric_limits<double>::infinity(), 3}})
        EXPECT_THROW(BarrierLattice({{{2.5, 2.5}, far}}, 9, 9), Error);
}

TEST(BarrierLattice, LatticeRecords) {
    // N = 10. Along the top side of square (5, 7) from x 7.25 to 8: edge runs on both sides of the line and the node
    // at its end. Through the nodes (3, 3) and (4, 4) diagonally: node records, and passages from corner to corner.
    BarrierLattice lattice({{{7.25, 5}, {8, 5}}, {{2.5, 2.5}, {4.5, 4.5}}}, 9, 9);
    std::vector<std::tuple<int32_t, int32_t, double, double>> runs;
    for (const EdgeRunRecord& run : lattice.EdgeRuns())
        runs.emplace_back(run.row, run.col, run.from, run.to);
    EXPECT_THAT(runs, ElementsAre(std::tuple(4, 7, 3.0, 3.75), std::tuple(5, 7, 1.25, 2.0)));
    std::vector<std::pair<int32_t, int32_t>> nodes;
    for (const NodeRecord& node : lattice.Nodes())
        nodes.emplace_back(node.row, node.col);
    EXPECT_THAT(nodes, ElementsAre(Pair(5, 8), Pair(6, 4), Pair(7, 3)));
    EXPECT_THAT(lattice.SamplesOnBarriers(), ElementsAre(Pair(4, 7), Pair(5, 3), Pair(6, 2)));

    FeedTo(lattice, 5);
    const auto positions = [&](int32_t row, int32_t col) {
        std::vector<double> at;
        for (const TouchEntry& touch : lattice.TouchesOf(row, col))
            at.push_back(touch.t);
        return at;
    };
    EXPECT_THAT(positions(5, 7), ElementsAre(1.25, 2.0));
    EXPECT_THAT(positions(4, 7), ElementsAre(3.0, 3.75));
    // The square of the diagonal's start holds its free end's touch at the corner it leaves by; the next one is
    // passed from corner 0 to corner 2; the squares beside the node only meet it there.
    EXPECT_THAT(positions(7, 2), ElementsAre(2.0));
    EXPECT_THAT(positions(6, 3), ElementsAre(0.0, 2.0));
    EXPECT_TRUE(positions(7, 3).empty());
    EXPECT_TRUE(positions(6, 2).empty());
    EXPECT_FALSE(lattice.Meets(7, 3));
    EXPECT_TRUE(lattice.Meets(6, 3));
    EXPECT_EQ(lattice.SegmentsIn(6, 3).size(), 1u);
    EXPECT_TRUE(lattice.SegmentsIn(6, 2).empty());
}

TEST(BarrierLattice, LabelsByComponents) {
    std::vector<int32_t> groups{1, 2, 2, 1, 0}, labels(4);
    BarrierLattice::LabelTouches(4, groups, labels);
    EXPECT_THAT(labels, ElementsAre(0, 1, 0, 1));
    // Chords that cross: each of the four stretches is a region of its own.
    groups = {1, 2, 1, 2, 0};
    BarrierLattice::LabelTouches(4, groups, labels);
    EXPECT_THAT(labels, ElementsAre(0, 0, 0, 0));
    // Three touches of one barrier part three regions.
    groups = {7, 7, 7, 0};
    labels.resize(3);
    BarrierLattice::LabelTouches(3, groups, labels);
    EXPECT_THAT(labels, ElementsAre(0, 0, 0));

    // Square (4, 5) spans x 5 to 6 and y 5 to 6 on N = 10.
    const auto regions = [](std::vector<std::vector<WKSPoint>> barriers) {
        BarrierLattice lattice(std::move(barriers), 9, 9);
        FeedTo(lattice, 4);
        return lattice.RegionsOf(4, 5);
    };
    EXPECT_THAT(regions({{{4.5, 5.5}, {6.5, 5.5}}, {{5.5, 6.5}, {5.5, 4.5}}}),
                ElementsAre(ElementsAre(Pair(0.5, 1.5)), ElementsAre(Pair(1.5, 2.5)), ElementsAre(Pair(2.5, 3.5)),
                            ElementsAre(Pair(3.5, 4.5))));
    // Two nested chords: three regions, the outer one on both sides of the inner.
    EXPECT_THAT(regions({{{4.5, 5.5}, {6.5, 5.5}}, {{4.5, 5.8125}, {6.5, 5.5625}}}),
                ElementsAre(ElementsAre(Pair(0.5, 0.75), Pair(2.375, 2.5)), ElementsAre(Pair(0.75, 2.375)),
                            ElementsAre(Pair(2.5, 4.5))));
    // Two barriers that meet at a point inside the square part it as one, a free end leaves it whole.
    EXPECT_THAT(regions({{{4.5, 5.5}, {5.5, 5.5}}, {{5.5, 5.5}, {5.5, 4.5}}}),
                ElementsAre(ElementsAre(Pair(0.5, 3.5)), ElementsAre(Pair(3.5, 4.5))));
    // Two barriers that leave the square at one point of its top: all three touches are linked, three regions.
    EXPECT_THAT(
        regions({{{4.5, 5.25}, {5.5, 6}, {5.25, 6.5}}, {{6.5, 4.5}, {5.5, 6}, {5.75, 6.5}}}),
        ElementsAre(ElementsAre(Pair(0.625, 1.5)), ElementsAre(Pair(1.5, 2.75)), ElementsAre(Pair(2.75, 4.625))));
    EXPECT_THAT(regions({{{4.5, 5.5}, {5.5, 5.5}}}), ElementsAre(ElementsAre(Pair(0.5, 4.5))));
    // Two free ends in one square, with an end elsewhere between them in the order of points: still apart.
    EXPECT_THAT(regions({{{5.2, 5.5}, {4.5, 5.5}}, {{5.5, 8.5}, {5.5, 9.5}}, {{5.8, 5.25}, {6.5, 5.25}}}),
                ElementsAre(ElementsAre(Pair(0.5, 2.75), Pair(2.75, 4.5))));
    EXPECT_THAT(regions({{{1.5, 1.5}, {2.5, 1.5}}}), ElementsAre(ElementsAre(Pair(0, 4))));
}

TEST(BarrierLattice, SamplesOnBarriers) {
    // On 4 rows the centre of cell (row, column) lies at (column + 1, 4 - row).
    const BarrierLattice lattice({{{0.5, 0.5}, {3.5, 3.5}}, {{2, 1.5}, {2, 3}}, {{0.5, 2.2}, {4, 2.3}}}, 4, 4);
    EXPECT_THAT(lattice.SamplesOnBarriers(), ElementsAre(Pair(1, 1), Pair(1, 2), Pair(2, 1), Pair(3, 0)));
}

TEST(BarrierLattice, ReachRoundBarrierEnds) {
    // Square (5, 5) spans x 5 to 6 and y 5 to 6 on 10 rows; its window of squares spans x 4 to 8 and y 3 to 7. A
    // barrier along y = 5.5 cuts it; the region below reaches the corners above round the barrier's end in the
    // square to the right, but not when the barrier runs on out of the window.
    const BarrierLattice::Stretches below{{2.5, 4.5}};
    constexpr uint32_t c_upperCorners = (1u << 6) | (1u << 7);
    for (const auto& [end, reaches] : {std::pair(6.5, true), std::pair(9.0, false)}) {
        BarrierLattice lattice({{{1, 5.5}, {end, 5.5}}}, 10, 10);
        FeedTo(lattice, 5);
        BarrierLattice::RegionCache cache;
        ASSERT_THAT(lattice.RegionsOf(5, 5), testing::Contains(below));
        const uint32_t reach = lattice.ReachSamples(cache, 5, 5, below);
        EXPECT_EQ((reach & c_upperCorners) == c_upperCorners, reaches) << end;
        EXPECT_EQ(reach & ((1u << 11) | (1u << 12)), (1u << 11) | (1u << 12));
        // The samples below the barrier's line at the window's far left are reached either way, those above it
        // there only round the end.
        EXPECT_TRUE(reach >> 15 & 1);
        EXPECT_EQ(static_cast<bool>(reach >> 5 & 1), reaches) << end;
    }
}

/// Independent marching squares over the cell centres: where each level crosses a side between two centres.
std::vector<WKSPoint> ReferenceCrossings(const Grid& grid, double level) {
    std::vector<WKSPoint> points;
    for (int64_t r = 0; r < grid.rows; ++r)
        for (int64_t c = 0; c < grid.columns; ++c) {
            const double a = grid.cells[r * grid.columns + c];
            const WKSPoint at{double(c + 1), double(grid.rows - r)};
            if (c + 1 < grid.columns) {
                const double b = grid.cells[r * grid.columns + c + 1];
                if ((a < level) != (b < level))
                    points.push_back({at.x + (level - a) / (b - a), at.y});
            }
            if (r + 1 < grid.rows) {
                const double b = grid.cells[(r + 1) * grid.columns + c];
                if ((a < level) != (b < level))
                    points.push_back({at.x, at.y - (level - a) / (b - a)});
            }
        }
    return points;
}

bool OnLattice(double v) {
    return std::abs(v - std::round(v)) < 1e-12;
}

TEST(ContourBarrierEngine, MarchingSquares) {
    const Grid grid =
        MakeGrid(23, 31, [](double x, double y) { return 50 + 30 * std::sin(x / 4.0) * std::cos(y / 5.0) + 2 * x; });
    ContourLevelSet levels;
    AddInterval(levels, 7, 3);
    const auto lines = Trace(grid, levels);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::ranges::is_sorted(lines, {}, &ContourLine::value)) << "written level by level";
    for (const auto& level : levels.Levels()) {
        const double value = levels.ValueOf(level);
        std::vector<WKSPoint> expected = ReferenceCrossings(grid, level.stored);
        // Vertices of our lines on the sides between cell centres, within the centres' hull.
        std::vector<WKSPoint> found;
        for (const auto& line : lines) {
            if (std::abs(line.value - value) > 1e-9)
                continue;
            for (const auto& part : line.parts) {
                const bool ring = part.front() == part.back();
                for (size_t i = ring ? 1 : 0; i < part.size(); ++i) {
                    const WKSPoint p = part[i];
                    const bool inside = p.x >= 1 && p.x <= grid.columns && p.y >= 1 && p.y <= grid.rows;
                    if (inside && (OnLattice(p.x) || OnLattice(p.y)))
                        found.push_back(p);
                }
            }
        }
        std::sort(expected.begin(), expected.end());
        std::sort(found.begin(), found.end());
        ASSERT_EQ(found.size(), expected.size()) << value;
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_NEAR(found[i].x, expected[i].x, 1e-9);
            EXPECT_NEAR(found[i].y, expected[i].y, 1e-9);
        }
    }
}

TEST(ContourBarrierEngine, SharedSidesAgree) {
    // A cone: each level is one closed line, written once.
    const Grid grid = MakeGrid(40, 40, [](double x, double y) { return 100 - std::hypot(x - 20.3, y - 19.6); });
    ContourLevelSet levels;
    AddInterval(levels, 5);
    const auto lines = Trace(grid, levels);
    std::map<double, int> perLevel;
    for (const auto& line : lines) {
        ++perLevel[std::round(line.value)];
        if (line.value > 85) {
            ASSERT_EQ(line.parts.size(), 1u);
            EXPECT_EQ(line.parts[0].front(), line.parts[0].back());
        }
        for (const auto& part : line.parts)
            for (const WKSPoint p : part)
                EXPECT_NEAR(std::hypot(p.x - 20.3, p.y - 19.6), 100 - line.value, 0.05);
    }
    for (const auto& [value, count] : perLevel)
        if (value > 80) {
            EXPECT_EQ(count, 1) << value;
        }
    EXPECT_TRUE(perLevel.contains(95));
    EXPECT_TRUE(perLevel.contains(80));
}

TEST(ContourBarrierEngine, EstimatesMissingCorners) {
    // A plane with a hole of no data: the fit continues it, so the contours run straight through.
    Grid grid = MakeGrid(12, 12, [](double x, double) { return 10 * x; });
    grid(5, 5) = -9999;
    ContourLevelSet levels;
    AddInterval(levels, 10, 5);
    const auto lines = Trace(grid, levels);
    for (const auto& line : lines) {
        ASSERT_EQ(line.parts.size(), 1u);
        for (const WKSPoint p : line.parts[0])
            EXPECT_NEAR(p.x, line.value / 10, 1e-5);
        // Extended beyond the outer cell centres to the raster's edge.
        EXPECT_NEAR(std::abs(line.parts[0].front().y - line.parts[0].back().y), 12, 1e-5);
    }
    // 15 to 115: no level that no cell reaches is drawn in the half cells beyond the centres.
    EXPECT_EQ(lines.size(), 11u);
}

bool CrossesBarrier(const std::vector<WKSPoint>& line, const std::vector<WKSPoint>& barrier) {
    for (size_t i = 0; i + 1 < line.size(); ++i)
        for (size_t j = 0; j + 1 < barrier.size(); ++j) {
            const WKSPoint p = line[i], q = line[i + 1], a = barrier[j], b = barrier[j + 1];
            const double d1 = Cross(q - p, a - p), d2 = Cross(q - p, b - p), d3 = Cross(b - a, p - a),
                         d4 = Cross(b - a, q - a);
            const double eps = 1e-9;
            if (((d1 > eps && d2 < -eps) || (d1 < -eps && d2 > eps)) &&
                ((d3 > eps && d4 < -eps) || (d3 < -eps && d4 > eps)))
                return true;
        }
    return false;
}

TEST(ContourBarrierEngine, NeverCrossesBarriers) {
    // A ramp in y and a barrier that hangs from the top edge to the middle: the contours above its end are cut in
    // two at it, those below run through.
    const Grid grid = MakeGrid(20, 20, [](double, double y) { return 10 * y; });
    // Its lower end lies on a lattice line, from which it is moved.
    const std::vector<WKSPoint> barrier{{10.3, 20.7}, {10.37, 10.2}, {13, 10.2}};
    ContourLevelSet levels;
    AddInterval(levels, 20, 5);
    const auto lines = Trace(grid, levels, {barrier});
    std::map<double, int> perLevel;
    for (const auto& line : lines) {
        ++perLevel[line.value];
        for (const auto& part : line.parts) {
            EXPECT_FALSE(CrossesBarrier(part, barrier)) << line.value;
            for (const WKSPoint p : part)
                EXPECT_NEAR(p.y, line.value / 10, 1e-5);
        }
    }
    for (const auto& [value, count] : perLevel)
        EXPECT_EQ(count, value / 10 > 10.3 ? 2 : 1) << value;
    EXPECT_EQ(perLevel.size(), 9u);  // 25 to 185
}

TEST(ContourBarrierEngine, StopsAtTheTipOfABarrier) {
    // A ramp in y and a barrier from below the raster up to a free end inside the square of x 5 to 6 and y 7 to 8:
    // the contours below its tip, those at y 7.05 to 7.25 in that square too, are cut in two at it.
    const Grid grid = MakeGrid(10, 10, [](double, double y) { return 10 * y; });
    const std::vector<WKSPoint> barrier{{5.5, -1}, {5.5, 7.3}};
    ContourLevelSet levels;
    AddInterval(levels, 1, 0.5);
    std::map<double, int> perLevel;
    for (const auto& line : Trace(grid, levels, {barrier})) {
        ++perLevel[line.value];
        for (const auto& part : line.parts)
            EXPECT_FALSE(CrossesBarrier(part, barrier)) << line.value;
    }
    for (const auto& [value, count] : perLevel)
        EXPECT_EQ(count, value / 10 < 7.3 ? 2 : 1) << value;
    EXPECT_EQ(perLevel.count(72.5), 1u);
}

TEST(ContourBarrierEngine, ShortBarriersCutTooWhetherLooseOrJoined) {
    // A ramp in y. A loose barrier across two squares, and a short one inside a square joined end to end with a
    // longer one above it: each cuts the contours that meet it in two.
    const Grid grid = MakeGrid(12, 12, [](double, double y) { return 10 * y; });
    const std::vector<WKSPoint> loose{{5.2, 4.32}, {6.8, 4.58}};
    const std::vector<WKSPoint> joined{{2.2, 7.3}, {2.8, 7.6}};
    const std::vector<WKSPoint> above{{2.8, 7.6}, {2.8, 10.5}};
    ContourLevelSet levels;
    AddInterval(levels, 0.5);
    std::map<double, int> perLevel;
    for (const auto& line : Trace(grid, levels, {loose, joined, above})) {
        ++perLevel[line.value];
        for (const auto& part : line.parts)
            for (const auto* barrier : {&loose, &joined, &above})
                EXPECT_FALSE(CrossesBarrier(part, *barrier)) << line.value;
    }
    for (const double value : {43.5, 44.0, 44.5, 45.5, 73.5, 74.0, 75.5, 80.0, 100.0})
        EXPECT_EQ(perLevel[value], 2) << value;
    for (const double value : {42.0, 46.0, 72.5, 70.0})
        EXPECT_EQ(perLevel[value], 1) << value;
}

TEST(ContourBarrierEngine, BarrierThroughCellCentres) {
    // A ramp in x, and a barrier along the row of cell centres at y = 10 and on through the centre (15, 10)
    // diagonally: the samples on it are estimated from each side, which the ramp continues exactly, so every
    // contour keeps its place and is cut in two where it meets the barrier.
    const Grid grid = MakeGrid(20, 20, [](double x, double) { return 10 * x; });
    const std::vector<WKSPoint> barrier{{-3, 10}, {15, 10}, {24, 19}};
    ContourLevelSet levels;
    AddInterval(levels, 20, 5);
    std::map<double, int> perLevel;
    for (const auto& line : Trace(grid, levels, {barrier})) {
        ++perLevel[line.value];
        for (const auto& part : line.parts) {
            EXPECT_FALSE(CrossesBarrier(part, barrier)) << line.value;
            for (const WKSPoint p : part)
                EXPECT_NEAR(p.x, line.value / 10, 1e-5) << line.value;
        }
    }
    ASSERT_EQ(perLevel.size(), 9u);  // 25 to 185
    for (const auto& [value, count] : perLevel)
        EXPECT_EQ(count, 2) << value;
}

TEST(ContourBarrierEngine, TenTouchesInOneSquare) {
    const Grid grid = MakeGrid(6, 6, [](double x, double y) { return x + y; });
    // Zigzags through the square from x 3 to 4 and y 3 to 4 (row 3, column 3): in and out four times, then
    // ending inside it (9 touches), or going out a fifth time (10).
    std::vector<WKSPoint> zigzag{{2.5, 3.1}};
    for (int i = 0; i < 4; ++i) {
        zigzag.push_back({3.5, 3.2 + 0.15 * i});
        zigzag.push_back({2.5, 3.27 + 0.15 * i});
    }
    std::vector<WKSPoint> nine = zigzag;
    nine.push_back({3.5, 3.9});
    ContourLevelSet levels;
    AddInterval(levels, 1);
    EXPECT_NO_THROW(Trace(grid, levels, {nine}));
    zigzag.push_back({4.5, 3.9});
    ContourLevelSet again;
    AddInterval(again, 1);
    try {
        Trace(grid, again, {zigzag});
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.GetMessage().id, 998);
    }
}

TEST(ContourBarrierEngine, CliffBehindABarrier) {
    // Two terraces, 0..20 and 100..120, with a cliff between columns 2 and 3 (x 3 to 4). Without a barrier the cliff
    // holds the levels between; with one along it, each side is contoured from its own values only.
    const Grid grid = MakeGrid(8, 6, [](double x, double) { return x <= 3 ? 10 * (x - 1) : 100 + 10 * (x - 4); });
    ContourLevelSet plain;
    AddInterval(plain, 10, 5);
    std::set<double> plainValues;
    for (const auto& line : Trace(grid, plain))
        plainValues.insert(line.value);
    EXPECT_TRUE(plainValues.contains(55));

    // It runs on beyond the raster far enough that no square near the raster sees round its ends.
    const std::vector<WKSPoint> barrier{{3.6, -3}, {3.6, 12}};
    ContourLevelSet levels;
    AddInterval(levels, 10, 5);
    std::set<double> values;
    for (const auto& line : Trace(grid, levels, {barrier})) {
        values.insert(line.value);
        for (const auto& part : line.parts) {
            EXPECT_FALSE(CrossesBarrier(part, barrier));
            for (const WKSPoint p : part)
                EXPECT_NEAR(p.x, line.value < 50 ? line.value / 10 + 1 : (line.value - 100) / 10 + 4, 1e-5)
                    << line.value;
        }
    }
    // 25 in the strip left of the barrier; 95 would lie left of it, on the other terrace's side. No level lies
    // below the lowest cell.
    EXPECT_EQ(values, (std::set<double>{5, 15, 25, 105, 115}));
}

TEST(ContourBarrierEngine, DropsSpecks) {
    // A single raised cell gives a ring of level 10.5 about 0.05 cells across, which is dropped, and one of level 1
    // that is kept.
    Grid grid = MakeGrid(9, 9, [](double, double) { return 0; });
    grid(4, 4) = 10.6;
    ContourLevelSet levels;
    levels.AddLevel(10.5, ContourKind::Explicit);
    levels.AddLevel(1, ContourKind::Explicit);
    const auto lines = Trace(grid, levels);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].value, 1);
    EXPECT_EQ(lines[0].kind, ContourKind::Explicit);
}

TEST(ContourBarrierEngine, SizeGuard) {
    EXPECT_DOUBLE_EQ(ContourBarrierEngine::ProjectedVertices(50'000'001, 50, 99, 10), 100'000'002);
    const Grid grid = MakeGrid(3, 3, [](double x, double y) { return x + y; });
    ContourLevelSet levels;
    AddInterval(levels, 1);
    ContourRaster raster{grid.rows, grid.columns, -9999, [&](int64_t first, int64_t count, double* cells) {
                             std::copy_n(grid.cells.begin() + first * 3, count * 3, cells);
                         }};
    int polls = 0;
    ContourBarrierEngine engine(levels, 2, nullptr);
    std::vector<ContourLine> lines;
    engine.TraceRaster(raster, true, [&] { ++polls; });
    EXPECT_EQ(polls, 4);
    engine.WriteContourFeatures({}, [&](ContourLine&& line) { lines.push_back(std::move(line)); });
    // The z factor doubles every value before the levels meet them.
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) {
        for (const WKSPoint p : line.parts[0]) {
            if (p.x >= 1 && p.x <= 3 && p.y >= 1 && p.y <= 3) {
                EXPECT_NEAR(2 * (p.x + p.y), line.value, 1e-4);
            }
        }
    }
}

}  // namespace
}  // namespace kessaline
