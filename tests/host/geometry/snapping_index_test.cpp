/*
 * Checks which point PointIndex and LineIndex snap to, given a position, a feature to leave out, a
 * largest distance and a number whose digits name the kinds of target. Features are added first,
 * then FinishAdding is called, then the searches run.
 */
#include "host/geometry/snapping_index.h"

#include <gtest/gtest.h>

#include "host/geometry/wkt.h"
#include "platform/error.h"

namespace kessaline {
namespace {

TEST(SnappingIndex, NearestWithinTheDistance) {
    PointIndex points;
    points.AddFeature(1, {10, 0});
    points.AddFeature(2, {0, 3});
    points.AddFeature(3, {0, -3});
    points.FinishAdding();
    // Features 2 and 3 are both 3 away, so the one added first wins until it is left out by its
    // number; -1 leaves out none. The largest distance itself still counts, as the search at 3
    // shows.
    EXPECT_EQ(points.SnapClosest({0, 0}, -1, 5, 2), (WKSPoint{0, 3}));
    EXPECT_EQ(points.SnapClosest({0, 0}, 2, 5, 2), (WKSPoint{0, -3}));
    EXPECT_EQ(points.SnapClosest({0, 0}, -1, 3, 1), (WKSPoint{0, 3}));
    EXPECT_FALSE(points.SnapClosest({0, 0}, -1, 2.9, 2));

    LineIndex lines;
    lines.AddFeature(7, FromWkt("LINESTRING (0 10, 10 10, 10 0)"));
    lines.AddFeature(8, FromWkt("LINESTRING (20 20, 20 9)"));
    lines.FinishAdding();
    const struct {
        SnapKind kind;
        WKSPoint point;
        std::optional<WKSPoint> expected;
    } cases[] = {
        {SnapKind::End, {9.5, 7.5}, WKSPoint{10, 0}},  // the corner, nearer, is no end
        {SnapKind::Vertex, {9.5, 7.5}, WKSPoint{10, 10}}, {SnapKind::Edge, {9.5, 7.5}, WKSPoint{10, 7.5}},
        {SnapKind::Edge, {15, 9.5}, WKSPoint{10, 9.5}},  // 5 away from both; the feature added first
        {SnapKind::End, {40, 40}, std::nullopt},
    };
    for (const auto& [kind, point, expected] : cases)
        EXPECT_EQ(lines.SnapClosest(point, -1, 8, static_cast<int>(kind)), expected) << static_cast<int>(kind);
    EXPECT_EQ(lines.SnapClosest({15, 9.5}, 7, 8, 3), (WKSPoint{20, 9.5}));
    EXPECT_THROW(lines.AddFeature(9, FromWkt("POINT (1 1)")), Error);
}

TEST(SnappingIndex, KindsInOrder) {
    // The digits are read from left to right: 1 is End, 3 is Edge and 2 is Vertex, while 4 names
    // no kind and throws.
    EXPECT_EQ(SnapKindsOf(132), (std::vector<SnapKind>{SnapKind::End, SnapKind::Edge, SnapKind::Vertex}));
    EXPECT_THROW(SnapKindsOf(14), Error);
    LineIndex lines;
    lines.AddFeature(1, FromWkt("LINESTRING (0 0, 100 0)"));
    lines.FinishAdding();
    // The edge is nearer, but the ends come first; without an end in reach, the edge.
    EXPECT_EQ(lines.SnapClosest({3, 1}, -1, 5, 13), (WKSPoint{0, 0}));
    EXPECT_EQ(lines.SnapClosest({50, 1}, -1, 5, 13), (WKSPoint{50, 0}));
    EXPECT_EQ(lines.SnapClosest({3, 1}, -1, 5, 31), (WKSPoint{3, 0}));
}

}  // namespace
}  // namespace kessaline
