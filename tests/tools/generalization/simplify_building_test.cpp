/*
 * Checks SimplifyBuilding on outlines whose simplified form can be worked out by hand, and on rows
 * of generated buildings where only general properties can be checked. Each test makes its
 * features in memory, runs the tool and reads the output back as rows or shapes. SkewOf then
 * measures how square the corners are, and CoverageOf from the base class whether buildings
 * overlap. The remaining tests cover conflict flags, the minimum area, refused values and
 * partitions. Most checks index the output by input position, so they rely on its order and first
 * assert its size.
 */
#include "tools/generalization/coverage.h"

namespace kessaline {
namespace {

using testing::HasSubstr;

class SimplifyBuilding : public GeneralizationTest {
protected:
    /// A round tower of 24 walls.
    static String Tower(WKSPoint centre, double radius) {
        String wkt = "POLYGON ((";
        for (int i = 0; i <= 24; ++i) {
            // The remainder gives the last point the angle of the first, 0, so the ring closes on
            // the very same coordinates; the sine of a full turn would differ from 0 by rounding.
            // 24 walls thus make 25 vertices.
            const double angle = (i % 24) * M_PI / 12;
            wkt += Format("{}{} {}", i ? ", " : "", centre.x + radius * std::cos(angle),
                          centre.y + radius * std::sin(angle));
        }
        return wkt + "))";
    }

    /// The largest deviation from a right angle at any corner, in degrees.
    static double SkewOf(const Geometry& shape) {
        double skew = 0;
        for (size_t ring = 0; ring < shape.PathCount(); ++ring) {
            const auto points = shape.PathXY(ring);
            // The last point repeats the first, so it is left out and the neighbours wrap around:
            // corner 0 lies between points n - 1 and 1.
            const size_t n = points.size() - 1;
            for (size_t i = 0; i < n; ++i) {
                const WKSPoint a = points[(i + n - 1) % n], b = points[i], c = points[(i + 1) % n];
                const double cosine = Dot(a - b, c - b) / (Distance(a, b) * Distance(c, b));
                // The arcsine of the cosine's size is the deviation from 90 degrees: 0 at a square
                // corner, 90 at a vertex left in the middle of a straight wall. The cap keeps
                // rounding above 1 from making the arcsine NaN. With 1.0 as the first argument, a
                // NaN cosine from a wall of no length also becomes 1 and counts as 90.
                skew = std::max(skew, std::asin(std::min(1.0, std::abs(cosine))) * 180 / M_PI);
            }
        }
        return skew;
    }
};

TEST_F(SimplifyBuilding, SquaresOffStepsNotchesAndCornersAndKeepsRectanglesAndCurves) {
    const String tower = Tower({100, 10}, 8);
    MakeFeatures("in_memory/buildings", "name TEXT 10",
                 {{"POLYGON ((0 0, 0 20, 10 20, 10 21, 30 21, 30 0, 0 0))", "stepped"},
                  {"POLYGON ((0 40, 0 60, 30 60, 30 40, 16 40, 16 41, 15 41, 15 40, 0 40))", "notched"},
                  {"POLYGON ((0 80, 0 100, 20 100, 20 99, 21 99, 21 80, 0 80))", "corner"},
                  {"POLYGON ((50 0, 50 20, 70 20, 70 0, 50 0))", "plain"},
                  {tower, "tower"}});
    const ToolResult result = Run("SimplifyBuilding", {"in_memory/buildings", "in_memory/out", "2 Meters"});
    EXPECT_THAT(result.Log(), HasSubstr("Loop count: 2"));
    const Grid rows = ReadGrid("in_memory/out", "name, InBld_FID, BLD_STATUS, @wkt");
    ASSERT_EQ(rows.size(), 5u);
    // The new wall keeps the area: 10 x 20 + 20 x 21 = 620, and 620 / 30 = 20.666667. The cut
    // corner below likewise leaves 21 x 20 - 1 = 419, and 80 + 419 / 21 = 99.952381.
    EXPECT_EQ(rows[0], (Values{"stepped", 1, 1, "POLYGON ((0 0, 0 20.666667, 30 20.666667, 30 0, 0 0))"}));
    EXPECT_EQ(rows[2], (Values{"corner", 3, 1, "POLYGON ((0 80, 0 99.952381, 21 99.952381, 21 80, 0 80))"}));
    // Untouched: a rectangle has too few walls to simplify, and the tower is one smooth ring.
    EXPECT_EQ(rows[3], (Values{"plain", 4, 5, "POLYGON ((50 0, 50 20, 70 20, 70 0, 50 0))"}));
    EXPECT_EQ(rows[4][2], Variant(5));
    const std::vector<Geometry> shapes = ReadShapes("in_memory/out");
    EXPECT_EQ(shapes[4].VertexCount(), 25u);
    // The notch goes; the offset it leaves along the wall is within the collinearity allowance.
    EXPECT_EQ(shapes[1].VertexCount(), 5u);
    EXPECT_LT(SkewOf(shapes[1]), 0.2);
    EXPECT_NEAR(shapes[1].Area(), 600, 2);
    // SimBldFlag is absent because this run doesn't ask for CHECK_CONFLICTS.
    EXPECT_EQ(FieldNames("in_memory/out"), "name,InBld_FID,BLD_STATUS");
}

TEST_F(SimplifyBuilding, ABumpBesideACornerLeavesTheWallsAtRightAngles) {
    // A 1 x 1.5 m bump on the right wall of a 20 x 12 m building, at several distances from the lower corner, on
    // either side of the building. Collapsing the bump's first half leaves a remnant a few XY tolerances long, which
    // the next rules must not take for a wall to line the rest up with.
    Grid buildings;
    for (const double gap : {0.3, 0.8, 1.5, 2.5, 5.0}) {
        for (const int side : {1, -1}) {
            // On the right side x is 20 and the bump reaches 21; on the left they are 0 and -1,
            // and 20 - x is the opposite wall in both cases. The ring climbs the bumped wall
            // first, so the two sides also run in opposite directions. Taking y from the count so
            // far puts the buildings 100 m apart.
            const double x = side > 0 ? 20 : 0, out = side > 0 ? 21 : -1, y = 100 * buildings.size();
            buildings.push_back({Format("POLYGON (({0} {3}, {0} {4}, {1} {4}, {1} {5}, {0} {5}, {0} {6}, {2} {6}, "
                                        "{2} {3}, {0} {3}))",
                                        x, out, 20 - x, y, y + gap, y + gap + 1.5, y + 12)});
        }
    }
    MakeFeatures("in_memory/buildings", "", buildings);
    Run("SimplifyBuilding", {"in_memory/buildings", "in_memory/out", "2 Meters"});
    const std::vector<Geometry> shapes = ReadShapes("in_memory/out");
    ASSERT_EQ(shapes.size(), buildings.size());
    for (size_t i = 0; i < shapes.size(); ++i) {
        // Five vertices are a closed rectangle, so no part of the bump is left.
        EXPECT_EQ(shapes[i].VertexCount(), 5u) << testing::PrintToString(shapes[i]);
        EXPECT_LT(SkewOf(shapes[i]), 1e-6) << testing::PrintToString(shapes[i]);
        // The bump's area is kept within the tolerance: 20 x 12 + 1 x 1.5 = 241.5.
        EXPECT_NEAR(shapes[i].Area(), 241.5, 0.5) << i;
    }
}

TEST_F(SimplifyBuilding, NeighboursStaySeparateAndSharedWallsStayShared) {
    Grid buildings;
    std::mt19937 random(5);
    std::uniform_real_distribution<double> jog(0.3, 1.5);
    // Terraced houses sharing their side walls, each front with a jog, and a row of detached houses 1 m behind them
    // with notches facing the terrace.
    for (int i = 0; i < 12; ++i) {
        // Each terraced house is 12 m wide, and its right half stands j further forward than its
        // left. The ring has a vertex at (x + 12, 10), where the next house's left wall ends, so
        // both houses hold the party wall with the same end points.
        const double x = i * 12, j = jog(random), k = jog(random);
        buildings.push_back({Format("POLYGON (({0} 0, {0} 10, {1} 10, {1} {3}, {2} {3}, {2} 10, {2} 0, {0} 0))", x,
                                    x + 6, x + 12, 10 + j)});
        // The metre-wide detail ends at 12.5 while the wall is at 12 + k, so it is cut in for k
        // below 0.5 and projects towards the terrace above that: k = 1.2 gives a projection of
        // 0.7.
        buildings.push_back({Format("POLYGON (({0} {4}, {0} {5}, {2} {5}, {2} {4}, {1} {4}, {1} {3}, {6} {3}, "
                                    "{6} {4}, {0} {4}))",
                                    x + 1, x + 6, x + 11, 12 + k, 12.5, 25, x + 5)});
    }
    MakeFeatures("in_memory/buildings", "", buildings);
    const double before = CoverageOf(ReadShapes("in_memory/buildings")).ratio;
    // Guards the input: the ratio after the run says something about the tool only if the houses
    // start without overlaps.
    ASSERT_NEAR(before, 1.0, 1e-9);
    Run("SimplifyBuilding", {"in_memory/buildings", "in_memory/out", "2 Meters", "#", "CHECK_CONFLICTS"});
    const std::vector<Geometry> after = ReadShapes("in_memory/out");
    ASSERT_EQ(after.size(), buildings.size());
    const Coverage coverage = CoverageOf(after);
    EXPECT_NEAR(coverage.ratio, 1.0, 1e-9);
    EXPECT_LT(coverage.overlap, 1e-9);
    EXPECT_EQ(ReadColumn("in_memory/out", "SimBldFlag"), Values(buildings.size(), 0));
    // The detached houses lose their notches; the terraced ones keep their jogs, which start at the fixed top of
    // a party wall, but for the first.
    const Values status = ReadColumn("in_memory/out", "BLD_STATUS");
    // Terraced and detached houses were added in turn, so even positions are terraced and i / 2 is
    // the house's number in the row.
    for (size_t i = 0; i < status.size(); ++i)
        EXPECT_EQ(status[i], Variant(i % 2 == 1 || i == 0 ? 1 : 5)) << i;
    for (size_t i = 0; i < after.size(); i += 2) {
        // The party walls between terraced houses are where they were.
        EXPECT_EQ(after[i].Envelope().xMin, 12.0 * static_cast<double>(i / 2)) << i;
        // Compared exactly, as a party wall moved by even a rounding error could open a sliver
        // between neighbours.
        EXPECT_EQ(after[i].Envelope().xMax, 12.0 * static_cast<double>(i / 2 + 1)) << i;
    }
}

TEST_F(SimplifyBuilding, ManyDetailedBuildingsStayValidAndApart) {
    Grid buildings;
    std::mt19937 random(9);
    std::uniform_real_distribution<double> size(8, 20), detail(0.2, 2.5), place(0.2, 0.8), turn(-0.1, 0.1);
    for (int i = 0; i < 300; ++i) {
        // A rectangle, turned, with a step on one side and a notch on another, some within a metre of their neighbours.
        const double w = size(random), h = size(random), d = detail(random), e = detail(random);
        // s is at most 0.8 w and w at least 8, so the notch from s to s + 1 ends at least 0.6 m
        // before the corner.
        const double s = place(random) * w, n = place(random) * h;
        const std::vector<WKSPoint> outline{{0, 0},     {0, n},     {-d, n}, {-d, h}, {w, h}, {w, 0},
                                            {s + 1, 0}, {s + 1, e}, {s, e},  {s, 0},  {0, 0}};
        // The integer division is meant: 20 buildings to a row, 15 rows, 25 m from one origin to
        // the next. Each building turns about its own origin by up to 0.1 radians, nearly 6
        // degrees.
        const WKSPoint origin{(i % 20) * 25.0, (i / 20) * 25.0};
        const double angle = turn(random);
        String wkt = "POLYGON ((";
        for (size_t k = 0; k < outline.size(); ++k) {
            const WKSPoint p = outline[k];
            wkt += Format("{}{} {}", k ? ", " : "", origin.x + p.x * std::cos(angle) - p.y * std::sin(angle),
                          origin.y + p.x * std::sin(angle) + p.y * std::cos(angle));
        }
        buildings.push_back({wkt + "))"});
    }
    MakeFeatures("in_memory/buildings", "", buildings);
    ASSERT_LT(CoverageOf(ReadShapes("in_memory/buildings")).overlap, 1e-9);
    Run("SimplifyBuilding", {"in_memory/buildings", "in_memory/out", "3 Meters"});
    const std::vector<Geometry> after = ReadShapes("in_memory/out");
    ASSERT_EQ(after.size(), buildings.size());
    size_t vertices = 0;
    for (const Geometry& shape : after) {
        const geos::Shape converted = geos::ToGeos(shape);
        // Compared with 1 because GEOS returns 2, not 0, when the check itself fails.
        EXPECT_EQ(GEOSisValid_r(geos::Context(), converted.get()), 1) << testing::PrintToString(shape);
        EXPECT_LT(SkewOf(shape), 3.0) << testing::PrintToString(shape);
        vertices += shape.VertexCount();
    }
    // Each input ring has 11 vertices with the closing one, so the average must fall from 11 to
    // below 8.
    EXPECT_LT(vertices, buildings.size() * 8);
    EXPECT_LT(CoverageOf(after).overlap, 1e-9);
}

TEST_F(SimplifyBuilding, FlagsBuildingsThatCrossOrHoldOthersAndDropsSmallOnes) {
    MakeFeatures("in_memory/buildings", "",
                 {{"POLYGON ((0 0, 0 20, 10 20, 10 21, 30 21, 30 0, 0 0))"},
                  {"POLYGON ((25 15, 25 30, 40 30, 40 15, 25 15))"},
                  {"POLYGON ((5 5, 5 8, 8 8, 8 5, 5 5))"},
                  {"POLYGON ((100 0, 100 10, 110 10, 110 0, 100 0))"}});
    Run("SimplifyBuilding", {"in_memory/buildings", "in_memory/out", "2 Meters", "10 SquareMeters", "CHECK_CONFLICTS"});
    // Building 3 covers 3 x 3 = 9 square metres, under the minimum of 10, and is dropped; the
    // others keep their input IDs. Buildings 1 and 2 still cross near (25 15) after simplifying,
    // so both are flagged, while 4 stands alone.
    EXPECT_EQ(ReadGrid("in_memory/out", "InBld_FID, SimBldFlag"), (Grid{{1, 1}, {2, 1}, {4, 0}}));
    Run("SimplifyBuilding", {"in_memory/buildings", "in_memory/plain", "2 Meters", "0 SquareMeters"});
    EXPECT_EQ(ReadColumn("in_memory/plain", "InBld_FID"), (Values{1, 2, 3, 4}));
}

TEST_F(SimplifyBuilding, RefusesBadValuesBeforeAnythingIsMade) {
    MakeFeatures("in_memory/buildings", "", {{"POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0))"}});
    EXPECT_EQ(Try("SimplifyBuilding", {"in_memory/buildings", "in_memory/a", "0 Meters"}).ErrorId(), 180);
    EXPECT_EQ(Try("SimplifyBuilding", {"in_memory/buildings", "in_memory/b", "1 Meters", "-1 SquareMeters"}).ErrorId(),
              166);
    MakeFeatures("in_memory/lines", "", {{"LINESTRING (0 0, 10 1)"}});
    EXPECT_FALSE(Try("SimplifyBuilding", {"in_memory/lines", "in_memory/c", "1 Meters"}).ok);
    MakeFeatures("in_memory/nowhere", "", {{"POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0))"}}, "");
    EXPECT_EQ(Try("SimplifyBuilding", {"in_memory/nowhere", "in_memory/d", "1 Meters"}).ErrorId(), 269);
    // Each refused call has an output name of its own, so this shows which of them left something
    // behind.
    for (const char* output : {"in_memory/a", "in_memory/b", "in_memory/c", "in_memory/d"})
        EXPECT_FALSE(DatasetExists(output)) << output;
}

TEST_F(SimplifyBuilding, PartitionsClipCrossingBuildingsAndKeepTheOthersOnce) {
    MakeFeatures("in_memory/buildings", "",
                 {{"POLYGON ((0 0, 0 20, 10 20, 10 21, 30 21, 30 0, 0 0))"},
                  {"POLYGON ((40 0, 40 20, 60 20, 60 0, 40 0))"},
                  {"POLYGON ((200 0, 200 5, 205 5, 205 0, 200 0))"}});
    // The halves meet at x = 50, through the middle of building 2. Building 3, at x = 200, lies
    // outside both.
    MakeFeatures("in_memory/halves", "",
                 {{"POLYGON ((-10 -10, -10 50, 50 50, 50 -10, -10 -10))"},
                  {"POLYGON ((50 -10, 50 50, 110 50, 110 -10, 50 -10))"}});
    environment.Set("partitionFeatures", "in_memory/halves");
    const ToolResult result = Run("SimplifyBuilding", {"in_memory/buildings", "in_memory/out", "2 Meters"});
    // Building 2 comes out as two pieces of 10 x 20 = 200 with the same ID. Building 1 lies in one
    // half and keeps its 620, and building 3 still appears, once, though no partition holds it.
    EXPECT_EQ(ReadGrid("in_memory/out", "InBld_FID, @area"), (Grid{{1, 620.0}, {2, 200.0}, {2, 200.0}, {3, 25.0}}));
    EXPECT_TRUE(result.Warned(86062));
}

}  // namespace
}  // namespace kessaline
