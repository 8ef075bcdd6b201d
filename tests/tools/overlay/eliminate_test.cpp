/*
 * Tests Eliminate, which merges selected polygons into a neighbour, and EliminatePolygonPart,
 * which drops small rings from within polygons. Shapes are built from axis-parallel boxes, so the
 * expected areas can be added up by hand and show which polygon or ring was merged or removed.
 * Eliminate works on a layer with a selection, which the fixture sets up anew for each run. The
 * cases for polygon parts cover thresholds by area and percentage, units, damaged outlines and
 * data in degrees.
 */
#include "host/geometry/shape_check.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

constexpr const char *c_in = "in_memory/in", *c_out = "in_memory/out";

// Starts at the lower left and goes up first, so it runs clockwise. Holes made with it run the
// same way as outlines.
String Ring(double xMin, double yMin, double xMax, double yMax) {
    return Format("({0} {1}, {0} {3}, {2} {3}, {2} {1}, {0} {1})", xMin, yMin, xMax, yMax);
}

String Box(double xMin, double yMin, double xMax, double yMax) {
    return Format("POLYGON ({})", Ring(xMin, yMin, xMax, yMax));
}

class Eliminate : public ToolTest {
protected:
    Eliminate() { environment.overwriteOutputs = true; }

    /// The name and area of each polygon that is left when those with the given ids are selected.
    Grid Rest(std::vector<ObjectId> selected, StringArray options = {}) {
        // The selection is set even when the list of ids is empty, which differs from a layer that
        // has none at all.
        MakeLayer("slivers", c_in).selection = IdSet(std::move(selected));
        // Options follow the layer and the output, so callers pass only the parameters from the
        // third onwards.
        options.insert(options.begin(), {"slivers", c_out});
        Run("Eliminate", options);
        return ReadGrid(c_out, "name, @area");
    }

    /// A sliver that has a border of 7 with "top", and two of 5 and 4 with the larger "bottom".
    static void MakeSliver() {
        MakeFeatures(c_in, "name TEXT 9",
                     {{Box(0, 0, 10, 1), "sliver"},
                      {"POLYGON ((0 -5, 0 0, 5 0, 5 -1, 6 -1, 6 0, 10 0, 10 -5, 0 -5))", "bottom"},
                      {Box(0, 1, 7, 3), "top"},
                      {"NULL", "nowhere"}});
    }
};

TEST_F(Eliminate, MergesByTheLongestSinglePieceOfBorderOrByArea) {
    MakeSliver();
    // The sliver has an area of 10. Its border with bottom is 9 in all, but in pieces of 5 and 4,
    // so the single 7 of top wins: 14 + 10 = 24.
    EXPECT_EQ(Rest({1}), (Grid{{"bottom", 49.0}, {"top", 24.0}, {"nowhere", 0.0}}));
    // The merged polygon is one ring, without the old border inside it.
    EXPECT_EQ(ReadShapes(c_out)[1].PathCount(), 1);
    // By area the larger bottom, 49 against 14, takes the sliver instead: 59.
    EXPECT_EQ(Rest({1}, {"AREA"}), (Grid{{"bottom", 59.0}, {"top", 14.0}, {"nowhere", 0.0}}));
    // A selected polygon without a shape has no neighbour to join and is kept, and so is
    // everything when nothing is selected.
    EXPECT_EQ(Rest({4}).size(), 4);
    EXPECT_EQ(Rest({}).size(), 4);
}

TEST_F(Eliminate, LeavesExcludedPolygonsAndBordersAlone) {
    MakeSliver();
    const Grid intoBottom{{"bottom", 59.0}, {"top", 14.0}, {"nowhere", 0.0}};
    EXPECT_EQ(Rest({1}, {"#", "name = 'top'"}), intoBottom);
    // An excluded polygon is not merged away either, even though it is selected.
    EXPECT_EQ(Rest({1}, {"#", "name = 'sliver'"}).size(), 4);

    // Both fences hide part of the border with top: the line covers 3 of the 7, the box the
    // stretch from x = 4 to 7. Either way 4 or less is left, and the piece of 5 with bottom
    // becomes the longest.
    for (const String& exclusion : {String("LINESTRING (0 1, 3 1)"), Box(4, 0.5, 20, 2)}) {
        MakeFeatures("in_memory/GP_FID_fence", "", {{exclusion}});
        EXPECT_EQ(Rest({1}, {"--ex_features=in_memory/GP_FID_fence"}), intoBottom) << exclusion;
    }
    // This polygon covers every border, so nothing can be merged across.
    MakeFeatures("in_memory/park", "", {{Box(-9, -9, 20, 20)}});
    EXPECT_EQ(Rest({1}, {"--ex_features=in_memory/park"}).size(), 4);
}

TEST_F(Eliminate, TakesTheExclusionInTheFieldNamesOfItsLayer) {
    MakeSliver();
    Layer& layer = MakeLayer("slivers", c_in);
    layer.selection = IdSet({1});
    // The layer shows the field name as title. The condition has to be read in that name, and the
    // output carries it too.
    layer.fieldInfo.entries.push_back({.field = "name", .newName = "title"});
    Run("Eliminate", {"slivers", c_out, "#", "title = 'top'"});
    EXPECT_EQ(ReadGrid(c_out, "title, @area").at(0), (Values{"bottom", 59.0}));
}

TEST_F(Eliminate, PairsOffSliversOneLevelDeepAndBreaksTiesByTheSmallerId) {
    MakeFeatures(c_in, "name TEXT 9", {{Box(0, 0, 1, 1), "a"}, {Box(1, 0, 2, 2), "b"}, {Box(2, 0, 3, 2), "c"}});
    // The border of 2 between b and c is the longest, so they pair off under the smaller id: 2 + 2
    // = 4. Though selected, a stays as it is, since b already takes part in a merge.
    EXPECT_EQ(Rest({1, 2, 3}), (Grid{{"a", 1.0}, {"b", 4.0}}));
    EXPECT_EQ(Rest({2}, {"AREA"}), (Grid{{"a", 3.0}, {"c", 2.0}}));
    EXPECT_EQ(Rest({2, 3}), (Grid{{"a", 3.0}, {"c", 2.0}}));

    // The extent touches c alone, so c is merged into b while a, also selected, is left.
    environment.Set("extent", "2.4 0 2.6 1");
    EXPECT_EQ(Rest({1, 3}), (Grid{{"a", 1.0}, {"b", 4.0}}));
}

TEST_F(Eliminate, ReportsItsCountAndRefusesWhatItCannotWorkOn) {
    MakeSliver();
    Layer& layer = MakeLayer("slivers", c_in);
    // The first call passes a dataset path and the second a layer without a selection; they are
    // different errors. The layer gets its selection just after, through the reference.
    EXPECT_EQ(Try("Eliminate", {c_in, c_out}).ErrorId(), 229);
    EXPECT_EQ(Try("Eliminate", {"slivers", c_out}).ErrorId(), 346);
    layer.selection = IdSet({1});
    EXPECT_EQ(Try("Eliminate", {"slivers", c_out, "#", "missing = 1"}).ErrorId(), 358);
    EXPECT_THAT(Run("Eliminate", {"slivers", c_out}).Log(), testing::HasSubstr("1 polygon(s) were eliminated"));

    MakeFeatures("in_memory/points", "", {{"POINT (0 0)"}});
    EXPECT_EQ(Try("Eliminate", {"in_memory/points", c_out}).ErrorId(), 344);
    EXPECT_EQ(Try("Eliminate", {"slivers", c_out, "--ex_features=in_memory/points"}).ErrorId(), 438);
}

using EliminatePolygonPart = ToolTest;

TEST_F(EliminatePolygonPart, RemovesTheRingsThatTheConditionCallsSmall) {
    // Land of 98 with lakes of 16 and 1, an island of 4 in the larger lake, and one of 2 offshore.
    const String shape = Format("MULTIPOLYGON (({}, {}, {}), ({}), ({}))", Ring(0, 0, 14, 7), Ring(1, 1, 5, 5),
                                Ring(7, 1, 8, 2), Ring(2, 2, 4, 4), Ring(20, 0, 22, 1));
    // The row without a shape gives no output. ORIG_FID in the output is the id of the input row,
    // 2, and not the 9 that the input holds in its own field of that name.
    MakeFeatures(c_in, "ORIG_FID LONG, name TEXT 5", {{"NULL", 8, "none"}, {shape, 9, "land"}});
    // With nothing removed the area is 98 - 16 - 1 + 4 + 2 = 87. A ring goes only when it is
    // smaller than the threshold, not equal to it, and a lake takes its island along. Unless ANY
    // is given, just rings inside others go, so the offshore 2 stays; with ANY the largest outline
    // still remains. Percentages are of 100, the two outer outlines without their holes: at 16 the
    // larger lake stays, at 16.1 it goes. A threshold the condition does not use is ignored.
    const std::pair<StringArray, double> cases[] = {
        {{}, 87},
        {{"AREA", "1"}, 87},
        {{"AREA", "1.5", "99"}, 88},
        {{"AREA", "16"}, 84},
        {{"AREA", "0.17 Ares"}, 100},
        {{"AREA", "3", "#", "ANY"}, 86},
        {{"AREA", "1000", "#", "ANY"}, 98},
        {{"PERCENT", "1000", "16"}, 84},
        {{"PERCENT", "#", "16.1"}, 100},
        {{"AREA_AND_PERCENT", "2", "50"}, 88},
        {{"AREA_OR_PERCENT", "2", "50"}, 100},
    };
    environment.overwriteOutputs = true;
    // The words are taken by copy, as the two paths are inserted in front of them.
    for (auto [words, area] : cases) {
        words.insert(words.begin(), {c_in, c_out});
        Run("EliminatePolygonPart", words);
        EXPECT_EQ(ReadGrid(c_out, "@area, ORIG_FID, name"), (Grid{{area, 2, "land"}})) << Join(words, " ");
    }
}

TEST_F(EliminatePolygonPart, RepairsRingsThatCrossBeforeMeasuringThem) {
    // Land of 105.25 whose outline crosses itself at a corner, cutting off 0.25, with lakes of 1 and 4.
    const String shape = "POLYGON ((0 0, 10 0, 10 10, 11 11, 11 10, 10 11, 0 10, 0 0), (2 2, 3 2, 3 3, 2 3, 2 2), "
                         "(5 5, 7 5, 7 7, 5 7, 5 5))";
    MakeFeatures(c_in, "", {{shape}});
    Run("EliminatePolygonPart", {c_in, c_out, "AREA", "2"});
    const Geometry rest = ReadShapes(c_out).at(0);
    EXPECT_EQ(CheckShape(rest, {}), std::nullopt);
    // The three rings are the land, the cut-off corner and the lake of 4. The corner is smaller
    // than 2 but lies in no other ring, so it is kept.
    EXPECT_EQ(rest.PathCount(), 3);
    // Once repaired, the corner adds its area: 105.25 + 0.25 = 105.5, less the lake of 4.
    EXPECT_NEAR(rest.Area(), 105.5 - 4, 1e-9);
}

TEST_F(EliminatePolygonPart, MeasuresDegreesOnTheEarthUnlessTheAreaHasNoUnit) {
    // A square degree has 12,308 square kilometers at the equator and 6,123 at 60 degrees north.
    MakeFeatures(c_in, "",
                 {{Format("POLYGON ({}, {}, {})", Ring(-180, -90, 180, 90), Ring(0, 0, 1, 1), Ring(0, 60, 1, 61))}},
                 "EPSG:4326");
    environment.overwriteOutputs = true;
    // 6100 is below both lakes and removes none; 6150 removes the northern one. Without a unit the
    // area is in square degrees, where each lake is 1 and so below 1.1.
    for (const auto& [area, rings] :
         {std::pair{"6100 SquareKilometers", 3}, {"6150 SquareKilometers", 2}, {"1.1", 1}}) {
        Run("EliminatePolygonPart", {c_in, c_out, "AREA", area});
        EXPECT_EQ(ReadShapes(c_out).front().PathCount(), rings) << area;
    }
    // The Earth has about 510 million square kilometers, so 0.002 percent is about 10,200, which
    // lies between the two lakes.
    Run("EliminatePolygonPart", {c_in, c_out, "PERCENT", "#", "0.002"});
    EXPECT_EQ(ReadShapes(c_out).front().PathCount(), 2);
}

TEST_F(EliminatePolygonPart, RefusesThresholdsThatSelectNothing) {
    MakeFeatures(c_in, "", {{Box(0, 0, 1, 1)}});
    EXPECT_EQ(Try("EliminatePolygonPart", {c_in, c_out, "AREA", "-1"}).ErrorId(), 398);
    // A combined condition needs both thresholds: here the percentage is missing, and in the next
    // call both are.
    EXPECT_EQ(Try("EliminatePolygonPart", {c_in, c_out, "AREA_AND_PERCENT", "5"}).ErrorId(), 1015);
    EXPECT_EQ(Try("EliminatePolygonPart", {c_in, c_out, "AREA_OR_PERCENT"}).ErrorId(), 1016);
}

}  // namespace
}  // namespace kessaline
