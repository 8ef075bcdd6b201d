/*
 * Checks how angular sweeps, given by start and end in degrees, are compared, above all where they
 * pass through 0.
 */
#include <gtest/gtest.h>

#include "engines/conflation/match_engine.h"

namespace kessaline::conflation {
namespace {

TEST(RadialPairing, SweepsOfAngles) {
    struct Case {
        double s1, e1, s2, e2, overlap;
        bool endsAfter;
    };
    const Case cases[] = {
        {0, 90, 45, 135, 45, true},
        {45, 135, 0, 90, 45, false},
        {0, 30, 100, 130, 0, true},
        // Alike within a thousandth of a degree: the wider.
        {10, 50, 10.0005, 50.0006, 40.0001, true},
        // Across north-east.
        {350, 20, 10, 40, 10, true},
        {300, 350, 340, 10, 10, true},
        {0, 90, 20, 60, 40, false},
    };
    // From 300 to 350 and from 340 to 10 share 340 to 350, so 10 degrees; the second ends later,
    // as its 10 counts as 370.
    for (const Case& c : cases) {
        EXPECT_NEAR(SweepOverlap(c.s1, c.e1, c.s2, c.e2), c.overlap, 1e-9) << c.s1 << " " << c.e1;
        EXPECT_EQ(SweepEndsAfter(c.s1, c.e1, c.s2, c.e2), c.endsAfter) << c.s1 << " " << c.e1;
    }
    EXPECT_EQ(SweepWidth(350, 20), 30);
    EXPECT_NEAR(AngleAtVertex({1, 0}, {0, 0}, {0, 1}), 90, 1e-9);
    // The angle runs counter-clockwise from the first point to the last, so swapping them gives
    // 360 - 90.
    EXPECT_NEAR(AngleAtVertex({0, 1}, {0, 0}, {1, 0}), 270, 1e-9);
}

}  // namespace
}  // namespace kessaline::conflation
