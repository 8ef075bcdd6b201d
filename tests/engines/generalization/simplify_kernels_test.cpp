#include "engines/generalization/simplify_kernels.h"

#include <gtest/gtest.h>

namespace kessaline {
namespace {

KernelLine Line(const std::vector<WKSPoint>& points, bool endsFixed = false, bool replaceable = true) {
    return {points, points.front() == points.back(), endsFixed, [replaceable](size_t, size_t) { return replaceable; }};
}

std::vector<size_t> Removed(const KernelResult& result) {
    std::vector<size_t> removed;
    for (size_t i = 0; i < result.remove.size(); ++i) {
        if (result.remove[i])
            removed.push_back(i);
    }
    return removed;
}

TEST(FarthestFromChord, MeasuresToTheChordAsASegmentAndTakesTheLastOfEqualMaxima) {
    const std::vector<WKSPoint> zigzag{{0, 0}, {1, 1}, {2, 0}, {3, -2}, {4, 0}};
    const std::vector<WKSPoint> even{{0, 0}, {1, 1}, {2, -1}, {3, 0}};
    const std::vector<WKSPoint> beyond{{0, 0}, {-3, 4}, {10, 0}, {13, 4}};
    const std::vector<WKSPoint> point{{0, 0}, {3, 4}, {0, 0}};
    const std::vector<WKSPoint> straight{{0, 0}, {1, 0}, {2, 0}};
    const struct {
        const std::vector<WKSPoint>* points;
        size_t from, to, first, end;
        double distance;
        size_t index;
    } cases[] = {
        {&zigzag, 0, 4, 1, 4, 2, 3},   {&even, 0, 3, 1, 3, 1, 2},  // the later of two at 1
        {&beyond, 0, 2, 1, 2, 5, 1},                               // before the start: to the start
        {&beyond, 0, 2, 3, 4, 5, 3},                               // beyond the end: to the end
        {&point, 0, 2, 1, 2, 5, 1},                                // a chord of no length: to its point
        {&zigzag, 0, 4, 2, 2, 0, 2},                               // first = end: that one point
        {&zigzag, 0, 4, 3, 2, 0, 0},                               // first beyond end: nothing
        {&straight, 0, 2, 0, 3, 0, 2},                             // a straight run: the last scanned, at 0
    };
    for (const auto& [points, from, to, first, end, distance, index] : cases) {
        const ChordDistance found = FarthestFromChord(*points, from, to, first, end);
        EXPECT_DOUBLE_EQ(found.distance, distance) << from << to << first << end;
        EXPECT_EQ(found.index, index) << from << to << first << end;
    }
}

TEST(SplitRingInThree, CutsAtTheFarthestPointAndAtTheFarthestFromThatChord) {
    const std::vector<WKSPoint> square{{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}};
    const auto sections = SplitRingInThree(square);
    // Far is 2; the last of the two points 7.07 from the diagonal is 3, after far.
    EXPECT_EQ(sections[0].first, 2u);
    EXPECT_EQ(sections[0].last, 3u);
    EXPECT_EQ(sections[1].first, 3u);
    EXPECT_EQ(sections[1].last, 4u);
    EXPECT_EQ(sections[2].first, 0u);
    EXPECT_EQ(sections[2].last, 2u);

    const std::vector<WKSPoint> kite{{0, 0}, {2, 5}, {10, 0}, {3, -1}, {0, 0}};
    const auto before = SplitRingInThree(kite);  // far 2, and k = 1 comes before it
    EXPECT_EQ(before[0].first, 0u);
    EXPECT_EQ(before[0].last, 1u);
    EXPECT_EQ(before[2].first, 2u);
    EXPECT_EQ(before[2].last, 4u);
}

TEST(PointRemove, ReplacesRunsWithinTheToleranceByTheirChord) {
    const std::vector<WKSPoint> wobble{{0, 0}, {10, 1}, {20, -1}, {30, 0}};
    const std::vector<WKSPoint> bump{{0, 0}, {1, 0.1}, {2, 0.3}, {3, 0.1}, {4, 0}};
    const std::vector<WKSPoint> triangle{{0, 0}, {0, 1}, {1, 0}, {0, 0}};
    const std::vector<WKSPoint> two{{0, 0}, {1, 1}};
    const struct {
        const char* name;
        KernelLine line;
        double tolerance;
        std::vector<size_t> removed;
        bool done;
    } cases[] = {
        {"within", Line(wobble), 2, {1, 2}, false},
        {"beyond", Line(wobble), 0.5, {}, true},
        {"between fixed ends the farthest stays", Line(bump, true), 1, {1, 3}, false},
        {"refused runs are halved until nothing is left", Line(bump, false, false), 1, {}, true},
        {"a ring of four entries", Line(triangle), 10, {}, true},
        {"two vertices", Line(two), 10, {}, true},
    };
    for (const auto& [name, line, tolerance, removed, done] : cases) {
        const KernelResult result = PointRemoveLine(line, tolerance);
        EXPECT_EQ(Removed(result), removed) << name;
        EXPECT_EQ(result.count, removed.size()) << name;
        EXPECT_EQ(result.done, done) << name;
    }
}

TEST(BendSimplify, RemovesTheSmallestBendBelowItsThreshold) {
    // Bends {0,2}, {1,3} and {2,4}. The middle one, area 1 and perimeter 2 + 2√2, is worth
    // 0.866 / √(4π / (2 + 2√2)²) / (π 10² / 8) = 0.0300; the end ones, five times theirs, are far above 0.5.
    const std::vector<WKSPoint> notch{{0, 0}, {10, 0}, {11, 1}, {12, 0}, {22, 0}};
    const std::vector<double> angles = TurningAngles(notch);
    EXPECT_NEAR(angles[1], 45, 1e-12);
    EXPECT_NEAR(angles[2], -90, 1e-12);
    EXPECT_NEAR(angles[3], 45, 1e-12);
    EXPECT_EQ(angles[4], 0);

    const struct {
        const char* name;
        double tolerance;
        int call, pass;
        std::vector<size_t> removed;
        bool done;
    } cases[] = {
        {"first call of a later pass", 10, 0, 2, {2}, false},
        {"a hundredth of the area on the very first call", 1, 0, 1, {}, false},
        {"too large from the third call on: done", 1, 2, 2, {}, true},
        {"the first two calls never finish it", 1, 1, 2, {}, false},
    };
    for (const auto& [name, tolerance, call, pass, removed, done] : cases) {
        const KernelResult result = BendSimplifyLine(Line(notch), tolerance, call, pass);
        EXPECT_EQ(Removed(result), removed) << name;
        EXPECT_EQ(result.done, done) << name;
    }
    // A bend of no area has no value and counts as the smallest.
    const std::vector<WKSPoint> straight{{0, 0}, {1, 0}, {2, 0}, {3, 0}};
    EXPECT_EQ(Removed(BendSimplifyLine(Line(straight), 1, 0, 2)), (std::vector<size_t>{1, 2}));
}

TEST(WeightedArea, WeighsTriangleAreaByShapeUnlessAtACorner) {
    const WeightedAreaSettings plain{.quantum = 1e-8};
    const struct {
        WKSPoint prev, vertex, next;
        bool corner;
        double area;
    } cases[] = {
        {{0, 0}, {1, 2}, {2, 0}, false, 2},    // height equals base: its area
        {{0, 0}, {2, 1}, {4, 0}, false, 8},    // flat: A d / h = 2 * 4 / 0.5
        {{0, 0}, {0.5, 4}, {1, 0}, false, 8},  // spiky: A h / d = 2 * 4 / 1
        {{0, 0}, {0.5, 4}, {1, 0}, true, 2},   // a corner keeps its plain area
        {{0, 0}, {1, 0}, {2, 0}, false, 0},    // collinear
    };
    for (const auto& [prev, vertex, next, corner, area] : cases)
        EXPECT_NEAR(EffectiveArea(prev, vertex, next, corner, plain), area, 1e-8);
    // Rounded down to the quantum.
    EXPECT_EQ(EffectiveArea({0, 0}, {1, 2}, {2, 0}, true, {.quantum = 3}), 0);
    EXPECT_EQ(EffectiveArea({0, 0}, {1, 8}, {2, 0}, true, {.quantum = 3}), 6);
}

TEST(WeightedArea, EliminatesTheLeastVerticesAndKeepsEndsAndRingCuts) {
    const std::vector<WKSPoint> wobble{{0, 0}, {10, 0.1}, {20, -0.1}, {30, 5}, {40, 0}};
    const WeightedAreaSettings settings{.quantum = 1e-8};
    const std::unique_ptr<bool[]> flags(new bool[5]{});
    // Flat triangles weigh about 200 here: A d / h with A of 1.5 to 50 and d of 20.
    const KernelResult all = WeightedAreaLine(Line(wobble), 100, std::span<const bool>(flags.get(), 5), settings);
    EXPECT_EQ(Removed(all), (std::vector<size_t>{1, 2, 3}));
    const KernelResult none = WeightedAreaLine(Line(wobble), 10, std::span<const bool>(flags.get(), 5), settings);
    EXPECT_TRUE(Removed(none).empty());
    EXPECT_TRUE(none.done);

    const std::vector<WKSPoint> ring{{0, 0}, {0, 10}, {5, 10.1}, {10, 10}, {10, 0}, {0, 0}};
    const std::unique_ptr<bool[]> corners(new bool[6]{});
    const KernelResult kept =
        WeightedAreaLine(Line(ring), 100, std::span<const bool>(corners.get(), 6), {.quantum = 1e-8, .polygons = true});
    // Vertex 0 and the two cuts stay; the ring would keep fewer than three working vertices otherwise.
    EXPECT_LE(kept.count, 2u);
    EXPECT_FALSE(kept.remove[0]);
}

}  // namespace
}  // namespace kessaline
