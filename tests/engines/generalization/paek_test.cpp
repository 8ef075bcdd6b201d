/*
 * Checks PAEK smoothing on bare point runs and on whole geometries, together with the point-run
 * simplifier and the choice of a flag point. The point-run tests go through Smooth, which fixes
 * the last argument at 0.1 and expects success, so each test varies only the points, closure, end
 * mode and tolerance. Expected values come from symmetry, straightness or short hand calculations.
 */
#include "engines/generalization/paek.h"

#include <numbers>

#include <gtest/gtest.h>

#include "platform/error.h"

namespace kessaline {
namespace {

std::vector<WKSPoint> Smooth(const std::vector<WKSPoint>& points, bool closed, int endMode, double tolerance) {
    std::vector<WKSPoint> output;
    // EXPECT is needed here because ASSERT works only in functions returning void; after a failure
    // the output is still returned.
    EXPECT_EQ(SmoothPointArray(output, points, closed, endMode, tolerance, 0.1), SmoothStatus::Done);
    return output;
}

TEST(Paek, KeepsPinnedEndsAndStraightLines) {
    // The run is about 111.8 long, so a tolerance of 20 stays just under a fifth of it, 22.4, and
    // is not capped.
    std::vector<WKSPoint> straight;
    for (int i = 0; i <= 10; ++i)
        straight.push_back({i * 10.0, i * 5.0});
    const std::vector<WKSPoint> smoothed = Smooth(straight, false, c_pinBoth, 20);
    EXPECT_EQ(smoothed.front(), straight.front());
    EXPECT_EQ(smoothed.back(), straight.back());
    for (const WKSPoint point : smoothed)
        EXPECT_NEAR(point.y, point.x / 2, 1e-6);
    // One result point per vertex, and more along each segment: a step of at most 20 × 0.1.
    EXPECT_GE(smoothed.size(), 10u * 5 + 1);
}

TEST(Paek, ReturnsCoincidentPointsUnchanged) {
    const std::vector<WKSPoint> same{{5, 5}, {5, 5}, {5, 5}};
    EXPECT_EQ(Smooth(same, false, c_pinBoth, 10), same);
}

TEST(Paek, SmoothsARingAcrossItsSeamAndClosesIt) {
    std::vector<WKSPoint> square{{0, 0}, {0, 100}, {100, 100}, {100, 0}, {0, 0}};
    const std::vector<WKSPoint> ring = Smooth(square, true, c_freeEnds, 30);
    EXPECT_EQ(ring.front(), ring.back());
    EXPECT_NE(ring.front(), square.front());  // the seam's corner is rounded too
    // Symmetric about the square's centre.
    WKSPoint sum{0, 0};
    // The closing point repeats the first, and counting it twice would pull the mean towards the
    // seam.
    for (size_t i = 0; i + 1 < ring.size(); ++i)
        sum = sum + ring[i];
    sum = sum * (1.0 / static_cast<double>(ring.size() - 1));
    EXPECT_NEAR(sum.x, 50, 0.5);
    EXPECT_NEAR(sum.y, 50, 0.5);
}

TEST(Paek, CapsTheToleranceAtAFifthOfTheLength) {
    // The length is 100, so the cap is 20 and a tolerance of 1000 must give exactly the same
    // points.
    const std::vector<WKSPoint> bend{{0, 0}, {50, 0}, {50, 50}};
    EXPECT_EQ(Smooth(bend, false, c_pinBoth, 20), Smooth(bend, false, c_pinBoth, 1000));
}

TEST(SimplifyPointRun, KeepsWhatDouglasPeuckerKeeps) {
    const std::vector<WKSPoint> run{{0, 0}, {1, 0.05}, {2, 1}, {3, 0.05}, {4, 0}};
    EXPECT_EQ(SimplifyPointRun(run, 0.5), (std::vector<WKSPoint>{{0, 0}, {2, 1}, {4, 0}}));  // 0.40 from its chord
    EXPECT_EQ(SimplifyPointRun(run, 2), (std::vector<WKSPoint>{{0, 0}, {4, 0}}));
    // Where the ends coincide, distances are from that point.
    const std::vector<WKSPoint> loop{{0, 0}, {3, 4}, {6, 0}, {0, 0}};
    EXPECT_EQ(SimplifyPointRun(loop, 4.5), (std::vector<WKSPoint>{{0, 0}, {6, 0}, {0, 0}}));
}

TEST(Paek, GeometriesKeepTheirEndsOrRingsAndAOnePointPartIsLeftAlone) {
    const Geometry line = Geometry::Line(std::vector<WKSPoint>{{0, 0}, {50, 10}, {100, 0}, {150, 10}});
    const Geometry smoothed = SmoothGeometryPaek(line, false, 30);
    EXPECT_EQ(smoothed.XY().front(), (WKSPoint{0, 0}));
    EXPECT_EQ(smoothed.XY().back(), (WKSPoint{150, 10}));
    EXPECT_THROW(SmoothGeometryPaek(line, false, 0), Error);

    const Geometry square = Geometry::Polygon(std::vector<WKSPoint>{{0, 0}, {0, 100}, {100, 100}, {100, 0}});
    // With true the ring's first point stays exactly in place, unlike the free-ended ring above,
    // whose seam is rounded.
    const Geometry fixed = SmoothPolygonPaek(square, true, 30);
    EXPECT_EQ(fixed.XY().front(), (WKSPoint{0, 0}));
    // Rounding the corners removes area, so the result may lose up to a tenth, with 1% of room for
    // gain.
    EXPECT_GT(fixed.Area(), 0.9 * 100 * 100);
    EXPECT_LT(fixed.Area(), 1.01 * 100 * 100);
    // With four vertices the flag point is the second one, not the halfway point (75, 5). A line
    // of two vertices has no inner one and gives its midpoint.
    EXPECT_EQ(FlagPointOf(line), (WKSPoint{50, 10}));
    EXPECT_EQ(FlagPointOf(Geometry::Line(std::vector<WKSPoint>{{0, 0}, {2, 2}})), (WKSPoint{1, 1}));
}

}  // namespace
}  // namespace kessaline
