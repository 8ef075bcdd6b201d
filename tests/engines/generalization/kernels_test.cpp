/*
 * Checks numeric helpers for generalization against answers that can be worked out by hand: a
 * circle fit, a curve through given vertices, a frame laid along an axis and a parser of leading
 * numbers. The tests share no state, so their order does not matter. The first circle test
 * generates points with OnCircle and expects the fit to return the circle they came from. The
 * curve tests compare properties rather than exact output, because the number of points depends on
 * the tolerance.
 */
#include <numbers>

#include <gtest/gtest.h>

#include "engines/generalization/circle_fit.h"
#include "engines/generalization/spatial_frame.h"
#include "engines/generalization/tuning.h"
#include "host/geometry/bezier.h"
#include "host/geometry/segment.h"

namespace kessaline {
namespace {

// The angles from and to are in units of π. Dividing by count leaves out the end angle, so a full
// turn does not repeat its first point: 5 points from 0 to 0.25 lie at 0, 0.05, 0.10, 0.15 and
// 0.20 π.
std::vector<WKSPoint> OnCircle(WKSPoint centre, double radius, int count, double from = 0, double to = 2) {
    std::vector<WKSPoint> points;
    for (int i = 0; i < count; ++i) {
        const double angle = std::numbers::pi * (from + (to - from) * i / count);
        points.push_back(centre + WKSPoint{std::cos(angle), std::sin(angle)} * radius);
    }
    return points;
}

TEST(CircleFit, PointsOnACircleGiveThatCircle) {
    const struct {
        WKSPoint centre;
        double radius;
        int count;
        double from, to;
    } cases[] = {
        {{0, 0}, 1, 3, 0, 2},
        {{500000, 6000000}, 25, 12, 0, 2},  // far from the origin
        {{-3, 4}, 100, 5, 0, 0.25},         // a short arc
    };
    for (const auto& [centre, radius, count, from, to] : cases) {
        const CircleFit circle = CircleFit::Fit(OnCircle(centre, radius, count, from, to));
        ASSERT_TRUE(circle.IsValid());
        // The margin scales with the radius, not the coordinates: at radius 25 it is 0.000025,
        // even with y near 6000000.
        EXPECT_NEAR(circle.centre.x, centre.x, 1e-6 * radius);
        EXPECT_NEAR(circle.centre.y, centre.y, 1e-6 * radius);
        EXPECT_NEAR(circle.radius, radius, 1e-6 * radius);
        EXPECT_NEAR(circle.error, 0, 1e-6 * radius);
    }
}

TEST(CircleFit, ErrorIsTheRootMeanSquareOfTheRadialResiduals) {
    // A square's corners and the middle of its sides: radii √2 and 1 about the centre.
    const WKSPoint points[] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}, {1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    const CircleFit circle = CircleFit::Fit(points);
    ASSERT_TRUE(circle.IsValid());
    EXPECT_NEAR(circle.centre.x, 0, 1e-12);
    EXPECT_NEAR(circle.centre.y, 0, 1e-12);
    // The algebraic fit makes r² the mean of the squared radii: (2 + 1) / 2.
    const double radius = std::sqrt(1.5);
    EXPECT_NEAR(circle.radius, radius, 1e-12);
    // Four points lie at each distance, so averaging one residual of each kind equals averaging
    // all eight: about 0.189 and -0.225 give 0.208.
    const double error = std::sqrt((std::pow(std::sqrt(2) - radius, 2) + std::pow(1 - radius, 2)) / 2);
    EXPECT_NEAR(circle.error, error, 1e-12);
}

TEST(CircleFit, IsInvalidUnderThreeNonCollinearPoints) {
    const std::vector<std::vector<WKSPoint>> cases{
        {},
        {{0, 0}, {1, 1}},
        {{0, 0}, {1, 1}, {2, 2}, {3, 3}},
        {{5, 5}, {5, 5}, {5, 5}},
    };
    for (const auto& points : cases) {
        const CircleFit circle = CircleFit::Fit(points);
        EXPECT_FALSE(circle.IsValid());
        EXPECT_EQ(circle.radius, 0);
        // The largest double as error makes a failed fit lose to a real one wherever the smaller
        // error wins.
        EXPECT_EQ(circle.error, std::numeric_limits<double>::max());
    }
}

TEST(Bezier, PassesThroughEveryVertexAndStaysWithinTheTolerance) {
    const std::vector<WKSPoint> path{{0, 0}, {10, 0}, {10, 10}, {20, 10}, {30, 0}};
    const double tolerance = 0.01;
    const std::vector<WKSPoint> curve = BezierThrough(path, tolerance);
    // Counts the vertices met so far, in path order. The match is exact, so the curve must carry
    // the input coordinates unrounded; curve points between vertices leave the count as it is.
    size_t next = 0;
    for (const WKSPoint point : curve)
        next += next < path.size() && point == path[next];
    EXPECT_EQ(next, path.size());
    EXPECT_EQ(curve.front(), path.front());
    EXPECT_EQ(curve.back(), path.back());

    // Returning the path itself would pass the checks above. Asking for more than 15 points from 5
    // vertices proves that the spans are subdivided.
    EXPECT_GT(curve.size(), path.size() * 3);
}

TEST(Bezier, DepartsFromTheTrueCurveByLessThanTheTolerance) {
    const std::vector<WKSPoint> path{{0, 0}, {10, 0}, {10, 10}};
    for (const double tolerance : {1.0, 0.1, 0.001}) {
        const std::vector<WKSPoint> curve = BezierThrough(path, tolerance);
        // A curve with a thousandth of the tolerance stands in for the true one.
        const std::vector<WKSPoint> fine = BezierThrough(path, tolerance / 1000);
        double worst = 0;
        for (const WKSPoint point : fine) {
            // Measures to the segments of the coarse curve, not its points, because the chords are
            // what must stay close. A curve of fewer than two points leaves this infinite and
            // fails the check.
            double nearest = c_infinity;
            for (size_t i = 0; i + 1 < curve.size(); ++i)
                nearest = std::min(nearest, std::sqrt(SquaredDistanceToSegment(curve[i], curve[i + 1], point)));
            worst = std::max(worst, nearest);
        }
        EXPECT_LE(worst, tolerance) << tolerance;
    }
}

TEST(Bezier, KeepsStraightRunsStraightAndRingsClosedAndSmooth) {
    // The spacing is uneven on purpose, with a middle step twice as long as the others, so uneven
    // steps must not push the curve off y = x.
    const std::vector<WKSPoint> straight{{0, 0}, {1, 1}, {3, 3}, {4, 4}};
    for (const WKSPoint point : BezierThrough(straight, 1e-6))
        EXPECT_NEAR(point.x, point.y, 1e-12);

    const std::vector<WKSPoint> square{{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}};
    const std::vector<WKSPoint> ring = BezierThrough(square, 0.01);
    EXPECT_EQ(ring.front(), ring.back());
    // Periodic: the seam turns as gently as the other corners, so the first and last steps are mirror images.
    const WKSPoint first = ring[1] - ring[0], last = ring[ring.size() - 1] - ring[ring.size() - 2];
    EXPECT_NEAR(first.x, -last.y, 1e-9);
    EXPECT_NEAR(first.y, -last.x, 1e-9);
}

TEST(SpatialFrame, MeasuresAlongAndAcrossItsAxis) {
    // The axis vector is (3, 4), of length 5. The across value is positive to the left of the
    // axis: (-3, 4) is offset by (-4, 3), which is 0 along and 5 across, while (5, -2) on the
    // right gives -5.
    const SpatialFrame frame({1, 1}, {4, 5});
    EXPECT_EQ(frame.AxisLength(), 5);
    const struct {
        WKSPoint point, framed;
    } cases[] = {{{1, 1}, {0, 0}}, {{4, 5}, {5, 0}}, {{-3, 4}, {0, 5}}, {{5, -2}, {0, -5}}};
    for (const auto& [point, framed] : cases) {
        EXPECT_NEAR(frame.ToFrame(point).x, framed.x, 1e-12);
        EXPECT_NEAR(frame.ToFrame(point).y, framed.y, 1e-12);
        EXPECT_NEAR(frame.FromFrame(framed).x, point.x, 1e-12);
        EXPECT_NEAR(frame.FromFrame(framed).y, point.y, 1e-12);
    }
}

TEST(WeightedAreaTuning, ReadsTheLeadingNumberOfATextAsTheCLibraryDoes) {
    // Leading blanks and trailing text are ignored. Text that does not start with a number gives
    // no value, and neither does 1e999, which overflows a double.
    const struct {
        const char* text;
        std::optional<double> number;
    } cases[] = {
        {"1.0", 1.0},       {" 2.5kg", 2.5},       {"\t+3e2 ", 300.0}, {"-0.5", -0.5},
        {"", std::nullopt}, {"abc", std::nullopt}, {".5", 0.5},        {"1e999", std::nullopt},
    };
    for (const auto& [text, number] : cases)
        EXPECT_EQ(LeadingNumber(text), number) << text;
}

}  // namespace
}  // namespace kessaline
