#include "host/geometry/line_projection.h"

#include <random>

#include <geos_c.h>
#include <gtest/gtest.h>

#include "host/geometry/geometry.h"
#include "host/geometry/geos/bridge.h"

namespace kessaline {
namespace {

TEST(LineProjection, NearestPoint) {
    // GEOS judges: its projection gives the distance along to the nearest point, which must be ours.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> place(0, 100);
    for (int round = 0; round < 200; ++round) {
        std::vector<WKSPoint> line;
        for (int i = 0; i < 6; ++i)
            line.push_back({place(random), place(random)});
        const WKSPoint point{place(random), place(random)};
        const LineProjection projection = ProjectOnLine(line, point);
        const geos::Shape geosLine = geos::ToGeos(Geometry::Line(line));
        const geos::Shape geosPoint = geos::ToGeos(Geometry::Point(point));
        const double along = GEOSProject_r(geos::Context(), geosLine.get(), geosPoint.get());
        const double length = Geometry::Line(line).Length();
        EXPECT_NEAR(projection.along, along, 1e-9 * length);
        EXPECT_NEAR(projection.ratio, along / length, 1e-9);
        double distance = 0;
        GEOSDistance_r(geos::Context(), geosLine.get(), geosPoint.get(), &distance);
        EXPECT_NEAR(projection.offset, distance, 1e-9 * length);
        EXPECT_NEAR(Distance(projection.point, point), projection.offset, 1e-12 * length);
    }

    // Of two places equally near, that of the earlier segment; the side is seen from it.
    const std::vector<WKSPoint> hairpin{{0, 0}, {10, 0}, {10, 2}, {0, 2}};
    const LineProjection middle = ProjectOnLine(hairpin, {5, 1});
    EXPECT_EQ(middle.point, (WKSPoint{5, 0}));
    EXPECT_EQ(middle.along, 5);
    EXPECT_FALSE(middle.rightSide);
    EXPECT_TRUE(ProjectOnLine(hairpin, {5, -1}).rightSide);
    EXPECT_FALSE(ProjectOnLine(hairpin, {5, 0}).rightSide);

    // Places no more than the tolerance farther than the nearest are as near: a ring's node, rounded, falls on the
    // ring's start whichever of its two ends it lies nearer.
    const std::vector<WKSPoint> ring{{0, 0}, {10, 0}, {10, 10}, {0, 0}};
    EXPECT_GT(ProjectOnLine(ring, {1e-9, 2e-9}).along, 34);
    EXPECT_EQ(ProjectOnLine(ring, {1e-9, 2e-9}, LineExtension::None, 0.001).along, 1e-9);
    EXPECT_EQ(ProjectOnLine(hairpin, {5, 1.0004}, LineExtension::None, 0.001).point, (WKSPoint{5, 0}));
    EXPECT_EQ(ProjectOnLine(hairpin, {5, 1.01}, LineExtension::None, 0.001).point, (WKSPoint{5, 2}));
}

TEST(LineProjection, StraightExtension) {
    // The end segments of zero length are passed over: the line runs from (0,0) east to (4,0), then north to (4,4).
    const std::vector<WKSPoint> line{{0, 0}, {0, 0}, {4, 0}, {4, 4}, {4, 4}};
    const struct {
        WKSPoint point;
        LineExtension extension;
        WKSPoint foot;
        double ratio;
        bool right;
    } cases[] = {
        {{-2, 1}, LineExtension::None, {0, 0}, 0, false},
        {{-2, 1}, LineExtension::Straight, {-2, 0}, -0.25, false},
        {{-2, -1}, LineExtension::StraightEmbedded, {-2, 0}, -0.25, true},
        {{5, 8}, LineExtension::None, {4, 4}, 1, true},
        {{5, 8}, LineExtension::Straight, {4, 8}, 1.5, true},
        {{3, 8}, LineExtension::StraightEmbedded, {4, 8}, 1.5, false},
        {{2, 1}, LineExtension::Straight, {2, 0}, 0.25, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x << " " << c.point.y << " " << static_cast<int>(c.extension));
        const LineProjection projection = ProjectOnLine(line, c.point, c.extension);
        EXPECT_EQ(projection.point, c.foot);
        EXPECT_DOUBLE_EQ(projection.ratio, c.ratio);
        EXPECT_DOUBLE_EQ(projection.offset, Distance(c.point, c.foot));
        EXPECT_EQ(projection.rightSide, c.right);
    }
}

TEST(LineProjection, DegenerateLines) {
    for (const std::vector<WKSPoint>& line : {std::vector<WKSPoint>{{3, 3}}, std::vector<WKSPoint>{{3, 3}, {3, 3}}}) {
        const LineProjection projection = ProjectOnLine(line, {3, 7}, LineExtension::Straight);
        EXPECT_EQ(projection.point, (WKSPoint{3, 3}));
        EXPECT_EQ(projection.ratio, 0);
        EXPECT_EQ(projection.offset, 4);
        EXPECT_FALSE(projection.rightSide);
    }
    EXPECT_ANY_THROW(ProjectOnLine({}, {0, 0}));
}

TEST(LineProjection, LengthWithinDistance) {
    // GEOS judges: the length of the line inside a fine buffer of the other, whose arcs fall short by a hair.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> place(0, 100), reach(0.5, 30);
    for (int round = 0; round < 200; ++round) {
        std::vector<WKSPoint> line, other;
        for (int i = 0; i < 5; ++i)
            line.push_back({place(random), place(random)});
        for (int i = 0; i < 4; ++i)
            other.push_back({place(random), place(random)});
        const double distance = reach(random);
        const geos::Shape geosLine = geos::ToGeos(Geometry::Line(line));
        const geos::Shape geosOther = geos::ToGeos(Geometry::Line(other));
        const geos::Shape buffer{GEOSBuffer_r(geos::Context(), geosOther.get(), distance, 256)};
        const geos::Shape inside{GEOSIntersection_r(geos::Context(), geosLine.get(), buffer.get())};
        double expected = 0;
        GEOSLength_r(geos::Context(), inside.get(), &expected);
        EXPECT_NEAR(LengthWithinDistance(line, other, distance), expected, 1e-4 * Geometry::Line(line).Length())
            << round;
    }
    // A line wholly within reach, one wholly out of it, and lines without a segment.
    const std::vector<WKSPoint> base{{0, 0}, {10, 0}};
    EXPECT_DOUBLE_EQ(LengthWithinDistance(std::vector<WKSPoint>{{1, 1}, {9, 1}}, base, 1), 8);
    EXPECT_DOUBLE_EQ(LengthWithinDistance(std::vector<WKSPoint>{{0, 5}, {10, 5}}, base, 1), 0);
    EXPECT_DOUBLE_EQ(LengthWithinDistance(std::vector<WKSPoint>{{-3, 0}, {13, 0}}, base, 1), 12);
    EXPECT_EQ(LengthWithinDistance(std::vector<WKSPoint>{{0, 0}}, base, 1), 0);
}

}  // namespace
}  // namespace kessaline
