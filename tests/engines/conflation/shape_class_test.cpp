/*
 * Checks how a line is sorted into a class by its form, and the circle fitting and index list
 * helpers beside it. Classifying writes the class, a key point and a value into the record, and
 * what the value means depends on the class: a length, an angle, the number of a leg or a radius.
 * It may also reverse the stored vertices, so tests that look at vertices expect the normalised
 * order.
 */
#include "engines/conflation/shape_class.h"

#include <gtest/gtest.h>

namespace kessaline::conflation {
namespace {

FeatureRecord Classified(std::vector<WKSPoint> points, bool curved = false) {
    FeatureRecord record(std::move(points));
    EXPECT_TRUE(ClassifyFeatureShape(record, curved, 100));
    return record;
}

// The angles include both ends, so at least two vertices are needed.
std::vector<WKSPoint> Arc(double radius, double from, double to, int vertices) {
    std::vector<WKSPoint> points;
    for (int i = 0; i < vertices; ++i) {
        const double angle = (from + (to - from) * i / (vertices - 1)) * std::numbers::pi / 180;
        points.push_back({radius * std::cos(angle), radius * std::sin(angle)});
    }
    return points;
}

TEST(ShapeClass, ClassesByForm) {
    const FeatureRecord straight = Classified({{0, 0}, {3, 4}});
    EXPECT_EQ(straight.shapeClass, c_straight);
    EXPECT_EQ(straight.value, 5);
    EXPECT_EQ(Classified({{1, 1}}).shapeClass, c_singlePoint);
    // The small turns alternate from side to side and cancel out, so the zigzag counts as
    // straight.
    EXPECT_EQ(Classified({{0, 0}, {5, 0.1}, {10, 0}, {15, 0.1}, {20, 0}}).shapeClass, c_straight);

    // A right turn is stored reversed, so that its corner turns to the left.
    const FeatureRecord corner = Classified({{0, 0}, {10, 0}, {10, -10}});
    EXPECT_EQ(corner.shapeClass, c_singleCorner);
    EXPECT_EQ(corner.vertices.front(), (WKSPoint{10, -10}));
    EXPECT_EQ(corner.keyPoint, (WKSPoint{10, 0}));
    EXPECT_EQ(corner.value, 90);

    // The second leg is 5 long and the turn 30 degrees to the left. The value names the longer
    // leg: 1 with a first leg of 20, 2 with a first leg of 2.
    const auto bend = [](double firstLeg) {
        const double angle = 30 * std::numbers::pi / 180;
        return Classified({{0, 0}, {firstLeg, 0}, {firstLeg + 5 * std::cos(angle), 5 * std::sin(angle)}});
    };
    EXPECT_EQ(bend(20).shapeClass, c_bendAtLongLeg);
    EXPECT_EQ(bend(20).value, 1.0);
    EXPECT_EQ(bend(2).value, 2.0);

    // Two right angles in opposite directions make a jog, keyed at the first corner; the same two
    // angles in one direction, as below, make a hairpin.
    const FeatureRecord jog = Classified({{0, 0}, {10, 0}, {10, 2}, {20, 2}});
    EXPECT_EQ(jog.shapeClass, c_jog);
    EXPECT_EQ(jog.keyPoint, (WKSPoint{10, 0}));

    EXPECT_EQ(Classified({{0, 0}, {10, 0}, {10, 2}, {0, 2}}).shapeClass, c_hairpin);

    const FeatureRecord arc = Classified(Arc(50, 0, 90, 12));
    EXPECT_EQ(arc.shapeClass, c_circular);
    EXPECT_NEAR(arc.keyPoint.x, 0, 1e-9);
    EXPECT_NEAR(arc.keyPoint.y, 0, 1e-9);
    EXPECT_NEAR(arc.value, 50, 1e-9);
    // The arc turned counter-clockwise, so it is stored the other way.
    EXPECT_NEAR(arc.vertices.front().y, 50, 1e-9);

    // The curve flag alone does not make a line circular: the open line stays straight, while the
    // one that returns to its start becomes a circle.
    EXPECT_EQ(Classified({{0, 0}, {4, 0}}, true).shapeClass, c_straight);
    EXPECT_EQ(Classified({{0, 0}, {4, 0}, {0, 0}}, true).shapeClass, c_circular);
    EXPECT_FALSE(ClassifyFeatureShape(*std::make_unique<FeatureRecord>(), false, 1));
}

TEST(ShapeClass, CirclesThroughThreeVertices) {
    std::vector<WKSPoint> quarter{{1, 0}, {0.7071, 0.7071}, {0, 1}};
    for (const double length : {0.1, 10.0}) {
        std::vector<WKSPoint> points = quarter;
        const Circle circle = FitCircle(points, length);
        EXPECT_NEAR(circle.centre.x, 0, 1e-4);
        EXPECT_NEAR(circle.centre.y, 0, 1e-4);
        EXPECT_NEAR(circle.radius, 1, 1e-4);
    }
    std::vector<WKSPoint> ring = Arc(3, 0, 360, 9);
    // The sine of 360 degrees is not exactly 0 in floating point, so the ring is closed by copying
    // its first vertex.
    ring.back() = ring.front();
    const Circle around = FitCircle(ring, 1);
    EXPECT_NEAR(around.radius, 3, 1e-9);
    // Collinear, too few and coinciding points determine no circle, and the list passed in must
    // then come back unchanged.
    for (std::vector<WKSPoint> none :
         {std::vector<WKSPoint>{{0, 0}, {1, 1}, {2, 2}}, std::vector<WKSPoint>{{0, 0}, {1, 1}},
          std::vector<WKSPoint>{{1, 1}, {1, 1}, {1, 1}}}) {
        const std::vector<WKSPoint> before = none;
        EXPECT_EQ(FitCircle(none, 1).radius, c_noCircle);
        EXPECT_EQ(none, before);
    }
    EXPECT_EQ(FitCircle(quarter, 0).radius, c_noCircle);

    // 2 and 4 fall into separate gaps of 1, 3, 5, whereas 2 and 3 share the one gap between 1 and
    // 5.
    EXPECT_TRUE(IndexListsInterleave(std::vector{1, 3, 5}, std::vector{2, 4}));
    EXPECT_FALSE(IndexListsInterleave(std::vector{1, 5}, std::vector{2, 3}));
    EXPECT_EQ(IndexListsJoin(std::vector{1, 2, 3}, std::vector{4, 5, 6}, 0.1), 3);
    EXPECT_EQ(IndexListsJoin(std::vector{1, 2, 3}, std::vector{4, 5, 6}, 0.3), -1);
}

}  // namespace
}  // namespace kessaline::conflation
