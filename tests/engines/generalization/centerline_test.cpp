/*
 * Checks the helpers that tidy the ends of a traced centreline and measure along it. The end
 * helpers change the line in place, and the tests compare the x values that are left, which are
 * distinct within each line.
 */
#include "engines/generalization/centerline.h"

#include <gtest/gtest.h>

namespace kessaline {
namespace {

std::vector<Vertex> Points(std::initializer_list<WKSPoint> points) {
    std::vector<Vertex> line;
    for (WKSPoint point : points)
        line.push_back({point.x, point.y});
    return line;
}

std::vector<double> Xs(std::span<const Vertex> line) {
    std::vector<double> xs;
    for (const Vertex& vertex : line)
        xs.push_back(vertex.x);
    return xs;
}

TEST(CenterlineEnds, RemoveTheTracedPointsNextToTheirEnds) {
    // The two counts are not symmetric: k1 = 3 removes the two points after the first, while k2 =
    // 2 removes the two before the last. Counts beyond the line's length still leave both ends.
    for (const auto& [k1, k2, kept] : std::vector<std::tuple<int, int, std::vector<double>>>{
             {1, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
             {3, 2, {0, 3, 4, 5, 6, 9}},
             {0, 20, {0, 9}},
         }) {
        std::vector<Vertex> line =
            Points({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}});
        RemoveTracedEndPoints(line, k1, k2);
        EXPECT_EQ(Xs(line), kept) << k1 << " " << k2;
    }
}

TEST(CenterlineEnds, LoseTheHookOfTheirFirstPoint) {
    // The first point lies beside the first segment of the rest: it is joined straight to the point after that.
    std::vector<Vertex> line = Points({{1, 1}, {0, 0}, {4, 0}, {8, 0}});
    // (1, 1) projects to x = 1 on the segment from 0 to 4, so (0, 0) is dropped.
    RemoveStartHook(line);
    EXPECT_EQ(Xs(line), (std::vector<double>{1, 4, 8}));
    // Beside the last segment: the first point goes.
    line = Points({{7, 1}, {0, 0}, {4, 0}, {8, 0}});
    RemoveStartHook(line);
    EXPECT_EQ(Xs(line), (std::vector<double>{0, 4, 8}));

    const std::vector<Vertex> measured = Points({{0, 0}, {4, 0}, {4, 3}});
    double rest = 0;
    // The line is 4 + 3 = 7 long: distance 5 lies 1 into segment 1, and 8 runs off the end.
    EXPECT_EQ(FindSegmentAtDistance(measured, 5, &rest), 1);
    EXPECT_DOUBLE_EQ(rest, 1);
    EXPECT_EQ(FindSegmentAtDistance(measured, 8), -1);
}

TEST(CenterlineGeometry, MeasuresTurnsAndDistances) {
    EXPECT_DOUBLE_EQ(DeflectionAngle({0, 0}, {1, 0}, {2, 0}), 0);
    EXPECT_DOUBLE_EQ(std::abs(DeflectionAngle({0, 0}, {1, 0}, {1, 1})), 90);
    const Vertex a{0, 0}, b{3, 4};
    EXPECT_DOUBLE_EQ(PointDistance(&a, &b), 5);
    EXPECT_DOUBLE_EQ(PointDistance(&a, nullptr), 0);
    // The infinite lines meet at (1, 0): halfway along the first segment, and half a length before
    // the start of the second.
    const auto crossing = CrossSegmentLines({{0, 0}, {2, 0}}, {{1, 1}, {1, 3}});
    ASSERT_TRUE(crossing);
    EXPECT_DOUBLE_EQ(crossing->alongFirst, 0.5);
    EXPECT_DOUBLE_EQ(crossing->alongSecond, -0.5);
    EXPECT_FALSE(CrossSegmentLines({{0, 0}, {2, 0}}, {{0, 1}, {2, 1}}));
}

}  // namespace
}  // namespace kessaline
