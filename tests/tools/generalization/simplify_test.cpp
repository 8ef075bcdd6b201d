#include "host/geometry/paths.h"
#include "host/geometry/shape_check.h"
#include "host/geometry/wkt.h"
#include "platform/parallel.h"
#include "tools/generalization/coverage.h"

namespace kessaline {
namespace {

using testing::HasSubstr;

class Simplify : public GeneralizationTest {
protected:
    /// Wandering lines like those of the benchmarks: `count` random walks of `steps` steps in a square.
    static Grid WanderingLines(int count, int steps, double side, unsigned seed) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> place(0, side), turn(-0.6, 0.6);
        Grid lines;
        for (int i = 0; i < count; ++i) {
            WKSPoint point{place(random), place(random)};
            double heading = place(random);
            String wkt = Format("LINESTRING ({} {}", point.x, point.y);
            for (int step = 0; step < steps; ++step) {
                heading += turn(random);
                point = point + WKSPoint{std::cos(heading), std::sin(heading)} * 30.0;
                wkt += Format(", {} {}", point.x, point.y);
            }
            lines.push_back({wkt + ")", i});
        }
        return lines;
    }

    /// Pairs of shapes whose interiors meet, and shapes that are not simple.
    static std::set<std::pair<size_t, size_t>> Contacts(const std::vector<Geometry>& shapes) {
        std::vector<geos::Shape> converted;
        for (const Geometry& shape : shapes)
            converted.push_back(geos::ToGeos(shape));
        std::set<std::pair<size_t, size_t>> contacts;
        for (size_t a = 0; a < shapes.size(); ++a) {
            if (!GEOSisSimple_r(geos::Context(), converted[a].get()))
                contacts.emplace(a, a);
            for (size_t b = a + 1; b < shapes.size(); ++b) {
                if (shapes[a].Envelope().Intersects(shapes[b].Envelope()) &&
                    GEOSRelatePattern_r(geos::Context(), converted[a].get(), converted[b].get(), "T********") == 1)
                    contacts.emplace(a, b);
            }
        }
        return contacts;
    }
};

TEST_F(Simplify, LineDropsVerticesWithinTheToleranceAndWritesItsFieldsAndReport) {
    MakeFeatures("in_memory/lines", "name TEXT 10",
                 {{"LINESTRING (0 0, 10 1, 20 -1, 30 0, 40 30)", "a"},
                  {"LINESTRING (100 0, 101 0)", "short"},
                  {"LINESTRING (40 30, 50 31, 60 30)", "b"}});
    const ToolResult result = Run("SimplifyLine", {"in_memory/lines", "in_memory/out", "POINT_REMOVE", "2 Meters"});
    EXPECT_EQ(ReadGrid("in_memory/out", "name, InLine_FID, SimLnFlag, MaxSimpTol, MinSimpTol, @wkt"),
              (Grid{{"a", 1, 0, 2.0, 2.0, "LINESTRING (0 0, 30 0, 40 30)"},
                    {"short", 2, 0, 2.0, 2.0, "LINESTRING (100 0, 101 0)"},
                    {"b", 3, 0, 2.0, 2.0, "LINESTRING (40 30, 60 30)"}}));
    // The vertex that two lines share counts once.
    EXPECT_THAT(result.Log(), HasSubstr("Input vertex count:              9\n"));
    EXPECT_THAT(result.Log(), HasSubstr("Output vertex count:             6\n"));
    EXPECT_THAT(result.Log(), HasSubstr("Output/Input ratio:    66.600000 %\n"));
    EXPECT_THAT(result.Log(), HasSubstr("Pass count:                      2\n"));
    EXPECT_EQ(result.Output("out_point_feature_class"), "in_memory/out_Pnt");
    // Validation names the point output already, beside the output; a run that keeps no points gives none.
    ToolCall call("SimplifyLine", environment);
    call.SetInOrder(std::vector<String>{"in_memory/lines", "in_memory/simple", "POINT_REMOVE", "2 Meters"});
    GPMessages messages;
    ASSERT_TRUE(call.Validate(messages)) << messages.FirstError()->text;
    for (const Parameter& parameter : call.Parameters()) {
        if (parameter.name == "out_point_feature_class") {
            EXPECT_EQ(parameter.value.Text(), "in_memory/simple_Pnt");
        }
    }
    EXPECT_EQ(Run("SimplifyLine", {"in_memory/lines", "in_memory/none", "POINT_REMOVE", "2 Meters", "#", "NO_KEEP"})
                  .Output("out_point_feature_class"),
              "");
}

TEST_F(Simplify, LineMakesNoCrossingThatTheInputLackedWithEachOtherOrABarrier) {
    MakeFeatures("in_memory/lines", "id LONG", WanderingLines(150, 20, 1500, 3));
    MakeFeatures("in_memory/wall", "", {{"LINESTRING (0 700, 1500 720)"}, {"LINESTRING (700 0, 720 1500)"}});
    std::vector<Geometry> before = ReadShapes("in_memory/lines");
    for (const char* algorithm : {"POINT_REMOVE", "BEND_SIMPLIFY", "WEIGHTED_AREA"}) {
        const String output = Format("in_memory/{}", algorithm);
        Run("SimplifyLine", {"in_memory/lines", output, algorithm, "60 Meters", "#", "NO_KEEP", "#", "in_memory/wall"});
        std::vector<Geometry> after = ReadShapes(output);
        ASSERT_EQ(after.size(), before.size()) << algorithm;
        size_t vertices = 0;
        for (const Geometry& shape : after)
            vertices += shape.VertexCount();
        // Bend simplification starts with a hundredth of its reference area, which bends of this size exceed.
        if (String(algorithm) != "BEND_SIMPLIFY") {
            EXPECT_LT(vertices, 150u * 21 * 2 / 3) << algorithm;
        }
        std::vector<Geometry> withWall = before, afterWithWall = after;
        for (const Geometry& wall : ReadShapes("in_memory/wall")) {
            withWall.push_back(wall);
            afterWithWall.push_back(wall);
        }
        const auto was = Contacts(withWall), is = Contacts(afterWithWall);
        for (const auto& contact : is)
            EXPECT_TRUE(was.contains(contact)) << algorithm << " " << contact.first << " " << contact.second;
    }
}

/// A barrier point stays on its side of every line and outline, as barrier lines and polygons do; one that an input
/// passes through keeps that vertex.
TEST_F(Simplify, BarrierPointsStayOnTheirSide) {
    // A bump of 50 m on a side of 1,000, with a point 20 m inside it; the same for a line; and a vertex of the line
    // that a point lies on.
    MakeFeatures("in_memory/poly", "",
                 {{"POLYGON ((0 0, 0 1000, 450 1000, 500 1050, 550 1000, 1000 1000, 1000 0, 0 0))"}});
    MakeFeatures("in_memory/line", "", {{"LINESTRING (0 2000, 450 2000, 500 2050, 550 2000, 1000 2000, 1500 2010)"}});
    MakeFeatures("in_memory/pts", "", {{"MULTIPOINT ((500 1030))"}, {"MULTIPOINT ((500 2030), (1000 2000))"}});
    Run("SimplifyPolygon", {"in_memory/poly", "in_memory/p", "POINT_REMOVE", "100 Meters", "#", "RESOLVE_ERRORS",
                            "KEEP_COLLAPSED_POINTS", "in_memory/pts"});
    Run("SimplifyLine", {"in_memory/line", "in_memory/l", "POINT_REMOVE", "100 Meters", "RESOLVE_ERRORS",
                         "KEEP_COLLAPSED_POINTS", "CHECK", "in_memory/pts"});
    const std::vector<Geometry> polygon = ReadShapes("in_memory/p"), line = ReadShapes("in_memory/l");
    ASSERT_EQ(polygon.size(), 1u);
    ASSERT_EQ(line.size(), 1u);
    const auto outline = polygon[0].XY(), xy = line[0].XY();
    EXPECT_TRUE(std::ranges::find(outline, WKSPoint{500, 1050}) != outline.end());  // the bump was cut off
    EXPECT_TRUE(std::ranges::find(xy, WKSPoint{500, 2050}) != xy.end());
    EXPECT_TRUE(std::ranges::find(xy, WKSPoint{1000, 2000}) != xy.end());
}

TEST_F(Simplify, LineSimplifiesEachPassInTheOrderOfTheLinesOnAnyNumberOfThreads) {
    // The vertex of "a" blocks the chord of "b" until "a" drops it. Point removal is done with a line once it has
    // been through it, so "b" stays as it is unless it comes after "a".
    const Grid pair{{"LINESTRING (0 0, 50 1, 100 0)", "a"}, {"LINESTRING (40 -2, 50 2, 60 -2)", "b"}};
    for (const bool reversed : {false, true}) {
        const String input = reversed ? "in_memory/reversed" : "in_memory/pair", output = input + "_simple";
        MakeFeatures(input, "name TEXT 10", reversed ? Grid{pair[1], pair[0]} : pair);
        Run("SimplifyLine", {input, output, "POINT_REMOVE", "5 Meters", "#", "NO_KEEP"});
        EXPECT_EQ(ReadGrid(output, "name, @wkt"),
                  reversed ? (Grid{{"b", "LINESTRING (40 -2, 50 2, 60 -2)"}, {"a", "LINESTRING (0 0, 100 0)"}})
                           : (Grid{{"a", "LINESTRING (0 0, 100 0)"}, {"b", "LINESTRING (40 -2, 60 -2)"}}));
    }
    // Dense lines, which meet and block each other everywhere, come out the same on one thread and on all; so do
    // nested rings, each of whose envelopes holds all those within.
    const Grid wandering = WanderingLines(3000, 20, 5000, 7);
    Grid lines = wandering;
    for (int ring = 0; ring < 300; ++ring) {
        String wkt = "LINESTRING (";
        for (int step = 0; step <= 40; ++step) {
            const double angle = step % 40 * std::numbers::pi / 20, radius = 1500 + ring * 2 + step % 3;
            wkt += Format("{}{} {}", step > 0 ? ", " : "", 2500 + radius * std::cos(angle),
                          2500 + radius * std::sin(angle));
        }
        lines.push_back({wkt + ")", 3000 + ring});
    }
    MakeFeatures("in_memory/wandering", "id LONG", wandering);
    MakeFeatures("in_memory/nested", "id LONG", lines);
    for (const char* input : {"in_memory/wandering", "in_memory/nested"}) {
        for (const char* algorithm : {"POINT_REMOVE", "BEND_SIMPLIFY", "WEIGHTED_AREA"}) {
            const String all = Format("{}_all_{}", input, algorithm), one = Format("{}_one_{}", input, algorithm);
            const String log = Run("SimplifyLine", {input, all, algorithm, "40 Meters"}).Log();
            {
                const ThreadLimit single(1);
                EXPECT_EQ(Run("SimplifyLine", {input, one, algorithm, "40 Meters"}).Log(), log) << algorithm;
            }
            EXPECT_EQ(ReadGrid(one, "id, SimLnFlag, @wkt"), ReadGrid(all, "id, SimLnFlag, @wkt")) << algorithm;
            EXPECT_EQ(ReadGrid(one + "_Pnt", "InLine_FID, @wkt"), ReadGrid(all + "_Pnt", "InLine_FID, @wkt"))
                << algorithm;
        }
    }
}

TEST_F(Simplify, CollapsedFeaturesLeaveAPointAndFlagsCountBarriers) {
    MakeFeatures("in_memory/areas", "",
                 {{"POLYGON ((0 0, 0 100, 100 100, 100 0, 0 0))"}, {"POLYGON ((200 0, 200 1, 201 1, 201 0, 200 0))"}});
    Run("SimplifyPolygon", {"in_memory/areas", "in_memory/out", "POINT_REMOVE", "5 Meters", "10 SquareMeters"});
    EXPECT_EQ(ReadColumn("in_memory/out", "InPoly_FID"), (Values{1}));
    EXPECT_EQ(ReadGrid("in_memory/out_Pnt", "InPoly_FID, @wkt"), (Grid{{2, "POINT (200.5 0.5)"}}));

    MakeFeatures("in_memory/lines", "", {{"LINESTRING (0 0, 50 1, 100 0)"}});
    MakeFeatures("in_memory/crossing", "", {{"LINESTRING (50 -10, 50 10)"}});
    Run("SimplifyLine", {"in_memory/lines", "in_memory/flagged", "POINT_REMOVE", "5 Meters", "#", "NO_KEEP", "#",
                         "in_memory/crossing"});
    EXPECT_EQ(ReadColumn("in_memory/flagged", "SimLnFlag"), (Values{1}));
    EXPECT_EQ(FieldNames("in_memory/flagged"), "InLine_FID,SimLnFlag,MaxSimpTol,MinSimpTol");
}

TEST_F(Simplify, PolygonKeepsATessellationWhole) {
    MakeTessellation("in_memory/cells", 300, 11);
    const std::vector<Geometry> before = ReadShapes("in_memory/cells");
    for (const char* algorithm : {"POINT_REMOVE", "BEND_SIMPLIFY", "WEIGHTED_AREA"}) {
        const String output = Format("in_memory/{}", algorithm);
        Run("SimplifyPolygon", {"in_memory/cells", output, algorithm, "40 Meters"});
        const std::vector<Geometry> after = ReadShapes(output);
        EXPECT_EQ(after.size(), before.size()) << algorithm;
        // Whole: the polygons cover their union once, without gaps.
        const Coverage coverage = CoverageOf(after);
        EXPECT_NEAR(coverage.ratio, 1.0, 1e-7) << algorithm;
        EXPECT_FALSE(coverage.gaps) << algorithm;
        EXPECT_LT(coverage.overlap, 1e-6) << algorithm;
    }
}

TEST_F(Simplify, PolygonKeepsTwoEnclavesAndTheirCountyApartWithEveryAlgorithm) {
    // Two towns side by side in a hole of their county: weighted area would thin the outline of the smaller one to the
    // chord that their common boundary already is.
    MakeFeatures("in_memory/counties", "",
                 {{"POLYGON ((175850 310579, 177295 309656, 177153 309376, 178348 308403, 177925 305518, "
                   "176378 304707, 174809 305153, 174433 304343, 173785 305776, 173219 306016, 172597 305531, "
                   "173153 304232, 173098 303880, 173415 303744, 173694 303142, 173436 302394, 172737 303297, "
                   "171786 303464, 172018 303991, 171666 304201, 171526 305059, 171627 305317, 172145 305380, "
                   "171864 306025, 172629 306599, 174119 309364, 174819 309249, 175850 310579))"},
                  {"POLYGON ((175850 310579, 175568 310717, 176050 311365, 177326 311233, 177272 310288, "
                   "178507 309450, 178894 310802, 179444 310304, 179666 310447, 179882 309663, 179189 308100, "
                   "178645 308376, 178548 309185, 178214 308966, 177295 309656, 175850 310579))"},
                  {"POLYGON ((165000 295000, 165000 318000, 187000 318000, 187000 295000, 165000 295000), "
                   "(175850 310579, 174819 309249, 174119 309364, 172629 306599, 171864 306025, 172145 305380, "
                   "171627 305317, 171526 305059, 171666 304201, 172018 303991, 171786 303464, 172737 303297, "
                   "173436 302394, 173694 303142, 173415 303744, 173098 303880, 173153 304232, 172597 305531, "
                   "173219 306016, 173785 305776, 174433 304343, 174809 305153, 176378 304707, 177925 305518, "
                   "178348 308403, 177153 309376, 177295 309656, 178214 308966, 178548 309185, 178645 308376, "
                   "179189 308100, 179882 309663, 179666 310447, 179444 310304, 178894 310802, 178507 309450, "
                   "177272 310288, 177326 311233, 176050 311365, 175568 310717, 175850 310579))"}},
                 "EPSG:3968");
    for (const char* algorithm : {"POINT_REMOVE", "BEND_SIMPLIFY", "WEIGHTED_AREA"}) {
        const String output = Format("in_memory/{}", algorithm);
        const ToolResult result = Run("SimplifyPolygon", {"in_memory/counties", output, algorithm, "2000 Meters"});
        EXPECT_FALSE(result.Warned(1608)) << algorithm << result.Log();
        const Coverage coverage = CoverageOf(ReadShapes(output));
        EXPECT_LT(coverage.overlap, 1e-6) << algorithm;
        EXPECT_FALSE(coverage.gaps) << algorithm;
    }
}

TEST_F(Simplify, PolygonKeepsApartNeighboursWhoseCommonBoundaryIsWrittenTwiceARoundingApart) {
    // Three districts as a store wrote them: the boundary of the last two twice, its copies some 1e-10 apart.
    MakeFeatures(
        "in_memory/districts", "",
        {{"POLYGON ((270285.7615024585 589374.1943273079, 270270.78300543234 589369.3434740987, "
          "268000 588633.7798589473, 268000 592000, 270513.22887288756 592000, 270285.7615024585 589374.1943273079))"},
         {"POLYGON ((270270.78300543234 589369.3434740987, 273393.46885719284 582600.5637270778, "
          "278647.4801990374 575016.7519036836, 278702.18790374306 572000, 268000 572000, 268000 588633.7798589473, "
          "270270.78300543234 589369.3434740987))"},
         {"POLYGON ((278647.4801990374 575016.7519036836, 273393.46885719267 582600.5637270778, "
          "270270.7830054324 589369.3434740987, 270285.7615024585 589374.1943273079, 270513.22887288756 592000, "
          "281000 592000, 281000 572000, 278702.18790374335 572000, 278647.4801990374 575016.7519036836))"}},
        "EPSG:27700");
    for (const char* algorithm : {"POINT_REMOVE", "BEND_SIMPLIFY", "WEIGHTED_AREA"}) {
        const String output = Format("in_memory/{}", algorithm);
        Run("SimplifyPolygon", {"in_memory/districts", output, algorithm, "2000 Meters"});
        EXPECT_LT(CoverageOf(ReadShapes(output)).overlap, 1) << algorithm;
    }
}

TEST_F(Simplify, PolygonAndLineTakeVerticesWithinTheXYToleranceAsOne) {
    // Two fields whose common boundary zigzags, its vertices written on the east side 0.0001 m off the west side's.
    String southward, northward;
    for (int i = 0; i <= 10; ++i) {
        const double x = i % 10 == 0 ? 100 : i % 2 ? 102 : 98;
        southward = Format("{} {}, ", x, i * 10) + southward;
        northward += Format(", {} {}", x + (i % 10 == 0 ? 0 : 1e-4), i * 10);
    }
    southward.resize(southward.size() - 2);
    MakeFeatures(
        "in_memory/fields", "",
        {{"POLYGON ((0 0, 0 100, " + southward + ", 0 0))"}, {"POLYGON ((200 100, 200 0" + northward + ", 200 100))"}},
        "EPSG:27700");
    const ToolResult run = Run("SimplifyPolygon", {"in_memory/fields", "in_memory/out", "POINT_REMOVE", "20 Meters"});
    EXPECT_EQ(ReadColumn("in_memory/out", "@wkt"), (Values{"POLYGON ((0 0, 0 100, 100 100, 100 0, 0 0))",
                                                           "POLYGON ((200 100, 200 0, 100 0, 100 100, 200 100))"}));
    EXPECT_THAT(run.Log(), HasSubstr("Input vertex count:             15"));

    MakeFeatures("in_memory/edges", "",
                 {{"LINESTRING (" + southward + ")"}, {"LINESTRING (" + northward.substr(2) + ")"}}, "EPSG:27700");
    Run("SimplifyLine", {"in_memory/edges", "in_memory/lines", "POINT_REMOVE", "20 Meters"});
    EXPECT_EQ(ReadColumn("in_memory/lines", "@wkt"),
              (Values{"LINESTRING (100 100, 100 0)", "LINESTRING (100 0, 100 100)"}));
}

TEST_F(Simplify, TheXYToleranceEnvironmentIsTheToleranceThatTheShapesAreWorkedAt) {
    // A spike 0.3 m out, which a simplification of 1 cm keeps, but not at an XY tolerance of 1 m.
    MakeFeatures("in_memory/spiked", "",
                 {{"POLYGON ((0 0, 100 0, 100 50, 100.3 50.2, 100 50.4, 100 100, 0 100, 0 0))"}}, "EPSG:32633");
    Run("SimplifyPolygon", {"in_memory/spiked", "in_memory/fine", "POINT_REMOVE", "0.01 Meters"});
    EXPECT_EQ(ReadShapes("in_memory/fine").at(0).VertexCount(), 8);
    environment.Set("XYTolerance", "1 Meters");
    Run("SimplifyPolygon", {"in_memory/spiked", "in_memory/coarse", "POINT_REMOVE", "0.01 Meters"});
    EXPECT_EQ(ReadColumn("in_memory/coarse", "@wkt"), (Values{"POLYGON ((0 0, 0 100, 100 100, 100 0, 0 0))"}));
}

TEST_F(Simplify, PolygonAndLineTakeAVertexWithinTheXYToleranceOfTheOtherSideToLieOnIt) {
    // Two fields whose common boundary zigzags; the east side has a vertex more halfway along each of the west side's
    // segments, 0.0001 m off it.
    String southward, northward;
    for (int i = 0; i <= 10; ++i) {
        const double x = i % 10 == 0 ? 100 : i % 2 ? 102 : 98;
        southward = Format("{} {}, ", x, i * 10) + southward;
        if (i > 0) {
            const double before = (i - 1) % 10 == 0 ? 100 : (i - 1) % 2 ? 102 : 98;
            northward += Format(", {} {}", (x + before) / 2 + 1e-4, i * 10 - 5);
        }
        northward += Format(", {} {}", x, i * 10);
    }
    southward.resize(southward.size() - 2);
    MakeFeatures(
        "in_memory/fields", "",
        {{"POLYGON ((0 0, 0 100, " + southward + ", 0 0))"}, {"POLYGON ((200 100, 200 0" + northward + ", 200 100))"}},
        "EPSG:27700");
    Run("SimplifyPolygon", {"in_memory/fields", "in_memory/out", "POINT_REMOVE", "20 Meters"});
    EXPECT_EQ(ReadColumn("in_memory/out", "@wkt"), (Values{"POLYGON ((0 0, 0 100, 100 100, 100 0, 0 0))",
                                                           "POLYGON ((200 100, 200 0, 100 0, 100 100, 200 100))"}));
    MakeFeatures("in_memory/edges", "",
                 {{"LINESTRING (" + southward + ")"}, {"LINESTRING (" + northward.substr(2) + ")"}}, "EPSG:27700");
    Run("SimplifyLine", {"in_memory/edges", "in_memory/lines", "POINT_REMOVE", "20 Meters"});
    EXPECT_EQ(ReadColumn("in_memory/lines", "@wkt"),
              (Values{"LINESTRING (100 100, 100 0)", "LINESTRING (100 0, 100 100)"}));
}

TEST_F(Simplify, PolygonKeepsApartNeighboursWhoseBoundariesPartRoundASliver) {
    // Two parcels that share the ends of a stretch of their boundary and part between them, round slivers of a few
    // hundredths of a square metre where they overlap.
    MakeFeatures("in_memory/parcels", "",
                 {{"POLYGON ((603068.976 791399.87, 603079.68 791374.63, 603093.121 791352.69, 603107.939 791332.93, "
                   "603110.62421519 791330, 603030 791330, 603030 791420, 603064.15987656 791420, 603068.976 "
                   "791399.87))"},
                  {"POLYGON ((603107.939 791332.93, 603093.121 791352.69, 603085.716 791364.77, 603073.488 791389.22, "
                   "603068.976 791399.87, 603064.15987656 791420, 603120 791420, 603120 791330, 603110.62421519 "
                   "791330, 603107.939 791332.93))"}},
                 "EPSG:29193");
    for (const char* algorithm : {"POINT_REMOVE", "BEND_SIMPLIFY", "WEIGHTED_AREA"}) {
        for (const char* errors : {"RESOLVE_ERRORS", "FLAG_ERRORS"}) {
            const String output = Format("in_memory/{}_{}", algorithm, errors);
            Run("SimplifyPolygon", {"in_memory/parcels", output, algorithm, "200 Meters", "#", errors});
            EXPECT_LT(CoverageOf(ReadShapes(output)).overlap, 0.1) << algorithm << " " << errors;
        }
    }
}

TEST_F(Simplify, PolygonThatCrossesItselfIsMendedAndNamed) {
    MakeFeatures("in_memory/lakes", "",
                 {{"POLYGON ((0 0, 100 0, 100 100, 0 100, 0 0))"},
                  {"POLYGON ((200 0, 250 50, 300 0, 300 100, 250 50, 200 100, 200 0))"}},
                 "EPSG:32633");
    const ToolResult result =
        Run("SimplifyPolygon", {"in_memory/lakes", "in_memory/simple", "POINT_REMOVE", "1 Meters"});
    EXPECT_TRUE(result.Warned(1608)) << result.Log();
    EXPECT_THAT(result.Log(), testing::HasSubstr("object ID 2 "));
    const SpatialReference utm = SpatialReference::FromEpsg(32633);
    for (const Geometry& shape : ReadShapes("in_memory/simple"))
        EXPECT_FALSE(CheckShape(shape, utm));
}

TEST_F(Simplify, PolygonKeepsClearOfAVertexBetweenASectionAndItsChord) {
    // A long diagonal edge that zigzags within the tolerance, and an island whose corner lies between the zigzag and
    // its chord, on the chord, or only in the envelope of the edge.
    String edge = "0 0";
    for (int k = 1; k < 10; ++k)
        edge += Format(", {} {}", 10 * k, 10 * k + (k % 2 ? 0.5 : -0.5));
    const String coast = Format("POLYGON (({}, 100 100, 100 0, 0 0))", edge);
    const struct {
        WKSPoint corner;
        bool blocks;
    } cases[] = {{{20, 19.8}, true}, {{40, 40}, true}, {{30, 40}, false}};
    for (const auto& [corner, blocks] : cases) {
        const String island = Format("POLYGON (({0} {1}, {2} {3}, {4} {3}, {0} {1}))", corner.x, corner.y, corner.x - 5,
                                     corner.y + 10, corner.x + 5);
        const String input = Format("in_memory/areas{}", corner.x), output = Format("in_memory/out{}", corner.x);
        MakeFeatures(input, "", {{coast}, {island}});
        Run("SimplifyPolygon", {input, output, "POINT_REMOVE", "2 Meters"});
        const std::vector<Geometry> after = ReadShapes(output);
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(after[0].VertexCount() > 4, blocks) << corner.x << " " << corner.y;
        EXPECT_TRUE(Contacts(after).empty()) << corner.x << " " << corner.y;
    }
}

TEST_F(Simplify, PartitionsCutCrossingFeaturesWhereTheyMeetExactly) {
    MakeFeatures("in_memory/lines", "", {{"LINESTRING (1 5, 3 6, 7 4, 9 5.5, 13 4, 17 6, 19 5)"}});
    MakeFeatures("in_memory/halves", "",
                 {{"POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0))"}, {"POLYGON ((10 0, 10 10, 20 10, 20 0, 10 0))"}});
    environment.Set("partitionFeatures", "in_memory/halves");
    Run("SimplifyLine", {"in_memory/lines", "in_memory/out", "POINT_REMOVE", "0.5 Meters"});
    const std::vector<Geometry> pieces = ReadShapes("in_memory/out");
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].XY().back(), pieces[1].XY().front());
    EXPECT_EQ(pieces[0].XY().back().x, 10);
    EXPECT_EQ(pieces[0].XY().front(), (WKSPoint{1, 5}));
    EXPECT_EQ(pieces[1].XY().back(), (WKSPoint{19, 5}));
}

TEST_F(Simplify, RefusesBadValuesBeforeAnythingIsMade) {
    MakeFeatures("in_memory/lines", "", {{"LINESTRING (0 0, 10 1, 20 0)"}});
    EXPECT_EQ(Try("SimplifyLine", {"in_memory/lines", "in_memory/a", "POINT_REMOVE", "0 Meters"}).ErrorId(), 180);
    EXPECT_FALSE(Try("SimplifyLine", {"in_memory/lines", "in_memory/b", "point_removal", "1 Meters"}).ok);
    EXPECT_EQ(Try("SimplifyPolygon", {"in_memory/lines", "in_memory/c", "POINT_REMOVE", "1 Meters"}).ok, false);
    MakeFeatures("in_memory/areas", "", {{"POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0))"}});
    EXPECT_EQ(Try("SimplifyPolygon", {"in_memory/areas", "in_memory/d", "POINT_REMOVE", "1 Meters", "-1 SquareMeters"})
                  .ErrorId(),
              166);
    MakeFeatures("in_memory/nowhere", "", {{"LINESTRING (0 0, 10 1, 20 0)"}}, "");
    EXPECT_EQ(Try("SimplifyLine", {"in_memory/nowhere", "in_memory/e", "POINT_REMOVE", "1"}).ErrorId(), 269);
    EXPECT_FALSE(DatasetExists("in_memory/e"));
    const ToolResult itself = Run("SimplifyLine", {"in_memory/lines", "in_memory/f", "POINT_REMOVE", "1 Meters", "#",
                                                   "#", "#", "in_memory/lines"});
    EXPECT_TRUE(itself.Warned(1984));
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

using MinimumArea = GeneralizationTest;

TEST_F(MinimumArea, WeighsGroupsOfNeighboursTogetherAndDropsSmallHoles) {
    MakeFeatures(
        "in_memory/areas", "name TEXT 10",
        {{"POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0))", "left"},
         {"POLYGON ((10 0, 10 10, 20 10, 20 0, 10 0))", "right"},  // with left: 200 together
         {"POLYGON ((50 0, 50 10, 60 10, 60 0, 50 0))", "alone"},  // 100 by itself
         {"POLYGON ((100 0, 100 30, 130 30, 130 0, 100 0), (110 10, 112 10, 112 12, 110 12, 110 10))", "holed"}});
    Run("SimplifyPolygon", {"in_memory/areas", "in_memory/out", "POINT_REMOVE", "1 Meters", "150 SquareMeters"});
    EXPECT_EQ(ReadGrid("in_memory/out", "name, @area"), (Grid{{"left", 100.0}, {"right", 100.0}, {"holed", 900.0}}));
    EXPECT_EQ(ReadColumn("in_memory/out_Pnt", "InPoly_FID"), (Values{3}));
}

/// Neighbours are one group where a vertex of one lies on a side of the other too, and a polygon that goes takes none
/// of the vertices that a neighbour keeps.
TEST_F(MinimumArea, GroupsNeighboursAlongASideAndLeavesAKeptNeighbourWhole) {
    // A square of 250 by the side of one of 1,200; and one of 40 on the corner of one of 1,000.
    MakeFeatures("in_memory/areas", "name TEXT 10",
                 {{"POLYGON ((0 0, 0 40, 30 40, 30 0, 0 0))", "big"},
                  {"POLYGON ((30 0, 30 10, 55 10, 55 0, 30 0))", "beside"},
                  {"POLYGON ((100 0, 100 100, 110 100, 110 0, 100 0))", "tall"},
                  {"POLYGON ((110 100, 114 100, 114 110, 110 110, 110 100))", "corner"}});
    Run("SimplifyPolygon", {"in_memory/areas", "in_memory/out", "POINT_REMOVE", "1 Meters", "300 SquareMeters"});
    EXPECT_EQ(ReadGrid("in_memory/out", "name, @area"), (Grid{{"big", 1200.0}, {"beside", 250.0}, {"tall", 1000.0}}));
    EXPECT_EQ(ReadColumn("in_memory/out_Pnt", "InPoly_FID"), (Values{4}));
    // 1,450 together: more than either alone, and kept where 1,040 go.
    Run("SimplifyPolygon", {"in_memory/areas", "in_memory/more", "POINT_REMOVE", "1 Meters", "1300 SquareMeters"});
    EXPECT_EQ(ReadGrid("in_memory/more", "name, @area"), (Grid{{"big", 1200.0}, {"beside", 250.0}}));
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

using Partitioned = GeneralizationTest;

TEST_F(Partitioned, PolygonPiecesOfTwoPartitionsMeetExactly) {
    MakeTessellation("in_memory/cells", 200, 17);
    MakeFeatures("in_memory/halves", "",
                 {{"POLYGON ((-10 -10, -10 1010, 500 1010, 500 -10, -10 -10))"},
                  {"POLYGON ((500 -10, 500 1010, 1010 1010, 1010 -10, 500 -10))"}});
    environment.Set("partitionFeatures", "in_memory/halves");
    Run("SimplifyPolygon", {"in_memory/cells", "in_memory/out", "POINT_REMOVE", "20 Meters"});
    const std::vector<Geometry> pieces = ReadShapes("in_memory/out");
    EXPECT_GT(pieces.size(), 200u);  // those across the middle come in two pieces
    const Coverage coverage = CoverageOf(pieces);
    EXPECT_NEAR(coverage.ratio, 1.0, 1e-7);
    EXPECT_LT(coverage.overlap, 1e-6);
    EXPECT_FALSE(coverage.gaps);
}

}  // namespace
}  // namespace kessaline

namespace kessaline {
namespace {

class HeightsAndMeasures : public GeneralizationTest {
protected:
    /// Runs the tool that `call` names with its values, its input first, writing to `out`; the one shape written.
    Geometry RunOnto(const StringArray& call, const String& out) {
        StringArray values(call.begin() + 1, call.end());
        values.insert(values.begin() + 1, out);
        Run(call[0], values);
        const std::vector<Geometry> output = ReadShapes(out);
        EXPECT_EQ(output.size(), 1u);
        return output.empty() ? Geometry() : output.front();
    }
};

// Each tool's output keeps the heights and measures of its input: a vertex kept has its own, one made between
// vertices those of the input where it lies, and none is a made-up 0 or an unknown.
TEST_F(HeightsAndMeasures, GeneralizedShapesKeepThemFromTheirInput) {
    MakeFeatures("in_memory/lines", "",
                 {{"LINESTRING ZM (0 0 10 100, 100 3 20 110, 200 0 30 120, 300 80 40 130, 400 0 50 140)"}});
    MakeFeatures("in_memory/areas", "",
                 {{"POLYGON ZM ((0 0 10 100, 100 2 20 110, 200 0 30 120, 200 101 40 130, 201 102 45 135, "
                   "200 200 50 140, 0 200 60 150, 0 0 10 100))"}});
    struct Case {
        StringArray call;
        bool kept;  // every vertex is one of the input's
    };
    const std::vector<Case> cases{
        {{"SimplifyLine", "in_memory/lines", "POINT_REMOVE", "10 Meters"}, true},
        {{"SimplifyLine", "in_memory/lines", "BEND_SIMPLIFY", "50 Meters"}, true},
        {{"SmoothLine", "in_memory/lines", "PAEK", "100 Meters"}, false},
        {{"SmoothLine", "in_memory/lines", "BEZIER_INTERPOLATION"}, false},
        {{"SimplifyPolygon", "in_memory/areas", "POINT_REMOVE", "10 Meters"}, true},
        {{"SmoothPolygon", "in_memory/areas", "PAEK", "100 Meters"}, false},
        {{"SimplifyBuilding", "in_memory/areas", "5 Meters"}, false},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& test = cases[n];
        SCOPED_TRACE(test.call[0] + " " + test.call[2]);
        const String out = Format("in_memory/out{}", n);
        const Geometry shape = RunOnto(test.call, out);
        const Geometry input = ReadShapes(test.call[1]).front();
        ASSERT_TRUE(shape.HasZ() && shape.HasM());
        for (size_t i = 0; i < shape.VertexCount(); ++i) {
            const Vertex vertex = shape.VertexAt(i);
            SCOPED_TRACE(Format("vertex {}: {} {} {} {}", i, vertex.x, vertex.y, vertex.z, vertex.m));
            EXPECT_TRUE(vertex.z >= 10 && vertex.z <= 60);
            EXPECT_NEAR(vertex.m - vertex.z, 90, 1e-6);
            if (test.kept) {
                EXPECT_TRUE(std::ranges::any_of(std::views::iota(size_t{0}, input.VertexCount()), [&](size_t j) {
                    const Vertex source = input.VertexAt(j);
                    return source.x == vertex.x && source.y == vertex.y && source.z == vertex.z && source.m == vertex.m;
                }));
            }
        }
        if (shape.Type() == GeometryType::Polyline) {
            EXPECT_EQ(shape.VertexAt(0).z, 10);
            EXPECT_EQ(shape.VertexAt(shape.VertexCount() - 1).m, 140);
        }
    }

    // A line shorter than the tolerance of its coordinates leaves its first vertex, with its height and measure.
    MakeFeatures("in_memory/short", "", {{"LINESTRING ZM (500 500 7 97, 500.0005 500 8 98)"}});
    Run("SimplifyLine", {"in_memory/short", "in_memory/collapsed", "POINT_REMOVE", "10 Meters"});
    const std::vector<Geometry> points = ReadShapes("in_memory/collapsed_Pnt");
    ASSERT_EQ(points.size(), 1u);
    const Vertex point = points[0].VertexAt(0);
    EXPECT_EQ((std::array{point.x, point.y, point.z, point.m}), (std::array{500.0, 500.0, 7.0, 97.0}));

    // A polygon below the minimum area leaves its label point, with the height and measure of the nearest place on
    // its outline.
    MakeFeatures("in_memory/small", "", {{"POLYGON ZM ((0 0 1 11, 0 2 2 12, 10 2 3 13, 10 0 4 14, 0 0 1 11))"}});
    Run("SimplifyPolygon", {"in_memory/small", "in_memory/gone", "POINT_REMOVE", "1 Meters", "100 SquareMeters"});
    const std::vector<Geometry> labels = ReadShapes("in_memory/gone_Pnt");
    ASSERT_EQ(labels.size(), 1u);
    const Vertex label = labels[0].VertexAt(0);
    EXPECT_EQ((std::array{label.x, label.y}), (std::array{5.0, 1.0}));
    EXPECT_DOUBLE_EQ(label.z, 2.5);
    EXPECT_DOUBLE_EQ(label.m, 12.5);
}

// A vertex that smoothing draws between two that it keeps has the height and measure of the place on the input at its
// share of the length between them, so that measures that rise along the input still rise: the nearest place could lie
// on either arm of a narrow bend, and the measures went back and forth across it. Measures here are lengths along the
// input and heights a tenth of them.
TEST_F(HeightsAndMeasures, MadeVerticesTakeThemAtTheirShareOfTheLengthAlongTheInput) {
    MakeFeatures("in_memory/teeth", "",
                 {{"LINESTRING ZM (0 0 0 0, 100 0 10 100, 101 50 15.001 150.01, 102 0 20.002 200.02, "
                   "103 50 25.003 250.03, 104 0 30.004 300.04, 105 50 35.005 350.05, 106 0 40.006 400.06, "
                   "200 0 49.406 494.06)"}});
    MakeFeatures("in_memory/fjord", "",
                 {{"POLYGON ZM ((0 0 0 0, 0 200 20 200, 98 200 29.8 298, 99 100 39.8005 398.005, "
                   "101 100 40.0005 400.005, 102 200 50.001 500.01, 200 200 59.801 598.01, 200 0 79.801 798.01, "
                   "0 0 99.801 998.01))"}});
    struct Case {
        StringArray call;
        bool shared;  // only the first and the last vertex lie on the input
    };
    const std::vector<Case> cases{
        {{"SmoothLine", "in_memory/teeth", "PAEK", "100 Meters"}, true},
        {{"SmoothLine", "in_memory/teeth", "PAEK", "1000 Meters"}, true},
        {{"SmoothPolygon", "in_memory/fjord", "PAEK", "200 Meters"}, true},
        {{"SimplifyLine", "in_memory/teeth", "BEND_SIMPLIFY", "20 Meters"}, false},
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& test = cases[n];
        SCOPED_TRACE(test.call[0] + " " + test.call[3]);
        const String out = Format("in_memory/shared{}", n);
        const Geometry shape = RunOnto(test.call, out);
        const Geometry input = ReadShapes(test.call[1]).front();
        ASSERT_TRUE(shape.HasZ() && shape.HasM());
        // A ring ends where it starts, with the first vertex's measure.
        const size_t last = shape.VertexCount() - (shape.Type() == GeometryType::Polygon ? 2 : 1);
        std::vector<double> along{0};
        for (size_t i = 1; i < shape.VertexCount(); ++i)
            along.push_back(along.back() + Distance(shape.XY()[i - 1], shape.XY()[i]));
        for (size_t i = 0; i <= last; ++i) {
            const Vertex vertex = shape.VertexAt(i);
            SCOPED_TRACE(Format("vertex {}: {} {} {} {}", i, vertex.x, vertex.y, vertex.z, vertex.m));
            EXPECT_NEAR(vertex.m, vertex.z * 10, 1e-6);
            if (i > 0) {
                EXPECT_GE(vertex.m, shape.VertexAt(i - 1).m);
            }
            if (test.shared) {
                EXPECT_NEAR(vertex.m, PointAtDistance(input, input.Length() * along[i] / along.back()).m, 1e-6);
            }
        }
    }
}

}  // namespace
}  // namespace kessaline
