/*
 * Checks what is done along paths: hitting, splitting, measuring distances, simplifying, weeding
 * and extending loose ends. Each case is small enough to work out by hand and is compared as WKT
 * or as a point, so the order of parts, the arcs and the z or m values are checked along with the
 * places.
 */
#include "host/geometry/paths.h"

#include <numbers>

#include <gtest/gtest.h>

#include "host/geometry/line_extension.h"
#include "host/geometry/weed.h"
#include "host/geometry/wkt.h"

namespace kessaline {
namespace {

// A straight run of 4 on which m equals the distance, then a half circle of radius 5 about the
// origin on which m rises by 10 per quarter.
constexpr StringView c_hook = "COMPOUNDCURVE M ((-9 0 0, -5 0 4), CIRCULARSTRING (-5 0 4, 0 5 14, 5 0 24))";

TEST(Paths, AreHitAndSplitWithTheirArcsAndMeasures) {
    const Geometry hook = FromWkt(c_hook);
    EXPECT_FALSE(HitTest(hook, {0, 9}, 3.9));
    const Hit top = *HitTest(hook, {0, 9});
    EXPECT_NEAR(top.distance, 4, 1e-12);

    // The cuts come unsorted, with the top twice and both ends of the path among them. Only the
    // two inner places may divide it, so three pieces result and none is empty.
    const auto pieces = SplitPath(hook, 0, {top.position, HitTest(hook, {-8, 1})->position, top.position, {0}, {2}});
    ASSERT_EQ(pieces.size(), 3);
    EXPECT_EQ(ToWkt(pieces[0]), "LINESTRING M (-9 0 0, -8 0 1)");
    EXPECT_EQ(ToWkt(pieces[2], 2), "CIRCULARSTRING M (0 5 14, 3.54 3.54 19, 5 0 24)");
    EXPECT_NEAR(PointAtDistance(hook, 4 + 2.5 * std::numbers::pi).m, 14, 1e-12);
}

TEST(Paths, SimplifyingALineDropsEmptyAndRetracedSegments) {
    for (const auto& [line, simple] : std::vector<std::pair<StringView, StringView>>{
             {"LINESTRING (0 0, 4 0, 4 0, 4 3)", "LINESTRING (0 0, 4 0, 4 3)"},
             // Straight back over the segment before: the line breaks there.
             {"LINESTRING (0 0, 10 0, 5 0, 5 5)", "MULTILINESTRING ((0 0, 10 0), (5 0, 5 5))"},
             {"LINESTRING (0 0, 10 0, 10 5, 0 0)", "LINESTRING (0 0, 10 0, 10 5, 0 0)"},
             {"MULTILINESTRING ((1 1, 1 1), (0 0, 2 0))", "LINESTRING (0 0, 2 0)"},
         })
        EXPECT_EQ(ToWkt(SimplifyPolyline(FromWkt(line))), simple) << line;
}

TEST(Paths, DistancesSkipTheGapsBetweenParts) {
    Geometry lines = FromWkt("MULTILINESTRING ((0 0, 2 0), (10 0, 10 4))");
    // Two units use up the first part, the gap of 8 costs nothing, and the third unit lies on the
    // second part. Distances past the total of 6 stop at the end.
    EXPECT_EQ(PointAtDistance(lines, 3).XY(), (WKSPoint{10, 1}));
    EXPECT_EQ(PointAtDistance(lines, 99).XY(), (WKSPoint{10, 4}));
    ReverseOrientation(lines);
    EXPECT_EQ(ToWkt(lines), "MULTILINESTRING ((10 4, 10 0), (2 0, 0 0))");
}

TEST(Weed, KeepsWhatIsBeyondTheToleranceAndDropsWhatCollapses) {
    // With tolerance 1, (3, 0.5) goes, being 0.5 off its chord. The spike to (9, 0) lies on the
    // chord's line but 5 beyond its end, so distance must be taken to the segment. The arc stays
    // although it rises only 0.5.
    const std::pair<StringView, StringView> cases[] = {
        {"LINESTRING Z (0 0 1, 3 0.5 2, 5 0 3, 5 5 4)", "LINESTRING Z (0 0 1, 5 0 3, 5 5 4)"},
        {"LINESTRING (0 0, 9 0, 4 0)", "LINESTRING (0 0, 9 0, 4 0)"},
        {"COMPOUNDCURVE ((0 0, 1 0, 2 0), CIRCULARSTRING (2 0, 2.5 0.5, 3 0), (3 0, 4 0))",
         "COMPOUNDCURVE ((0 0, 2 0), CIRCULARSTRING (2 0, 2.5 0.5, 3 0), (3 0, 4 0))"},
        {"MULTIPOLYGON (((0 0, 0 9, 9 0, 0 0), (1 1, 1.5 1, 1 1.5, 1 1)), ((20 0, 25 0.5, 30 0, 20 0)))",
         "POLYGON ((0 0, 0 9, 9 0, 0 0))"},
    };
    for (const auto& [before, after] : cases)
        EXPECT_EQ(ToWkt(Weed(FromWkt(before), 1)), after);
}

/// The lines after their last points, all taken to be loose, have been extended.
String Extended(StringView text, double length, bool toExtensions) {
    const Geometry all = FromWkt(text);
    std::vector<Geometry> lines = all.Parts();
    std::vector<LooseEnd> ends;
    // The ends are listed in the order of the lines, which decides whose extension a later line
    // can meet.
    for (size_t line = 0; line < lines.size(); ++line)
        ends.push_back({.line = line});
    ExtendLines(lines, ends, {length, toExtensions, 0.001}, [] {});
    Geometry result = all.EmptyLike(all.Type());
    for (const Geometry& line : lines)
        result.Append(line);
    return ToWkt(result, 3);
}

TEST(LineExtension, StopsAtTheNearestLineAndSeesEarlierExtensions) {
    // The first line passes x = 3, where nothing stands at y = 0 yet, and stops at x = 5. The
    // second then runs north into that new piece at (3, 0).
    EXPECT_EQ(Extended("MULTILINESTRING ((0 0, 1 0), (3 -4, 3 -3), (5 1, 5 -9), (7 1, 7 -9))", 8, false),
              "MULTILINESTRING ((0 0, 1 0, 5 0), (3 -4, 3 -3, 3 0), (5 1, 5 -9), (7 1, 7 -9))");
    EXPECT_EQ(Extended("MULTILINESTRING Z ((0 0 0, 1 1 1), (9 9 0, 3 3 0), (5 4 0, 9 4 0))", 9, true),
              "MULTILINESTRING Z ((0 0 0, 1 1 1, 3 3 3), (9 9 0, 3 3 0), (5 4 0, 9 4 0))");
}

TEST(LineExtension, MeetsProlongationsOnlyWhenAskedAndWithinTheLength) {
    constexpr StringView corner = "MULTILINESTRING ((0 0, 2 0), (5 9, 5 4))";
    // The prolongations meet at (5, 0), 3 from one end and 4 from the other. A length of 3.5 is
    // too short for the second, so neither line moves.
    EXPECT_EQ(Extended(corner, 4, true), "MULTILINESTRING ((0 0, 2 0, 5 0), (5 9, 5 4, 5 0))");
    EXPECT_EQ(Extended(corner, 4, false), corner);
    EXPECT_EQ(Extended(corner, 3.5, true), corner);
}

TEST(LineExtension, FollowsAndMeetsArcs) {
    // The arc goes on round its own circle for a quarter, 2.5 pi = 7.85, just within the length of
    // 8.
    EXPECT_EQ(Extended("MULTICURVE (CIRCULARSTRING (-5 0, -3 4, 0 5), (9 0, 3 0), (-3 0, -3 1))", 8, false),
              "MULTICURVE (CIRCULARSTRING (-5 0, -3 4, 0 5, 3.536 3.536, 5 0), (9 0, 3 0, -3 0), (-3 0, -3 1, -3 4))");
}

}  // namespace
}  // namespace kessaline
