#include <numbers>
#include <random>

#include "host/geometry/set_operators.h"
#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

constexpr const char* c_base = "in_memory/base";
constexpr const char* c_update = "in_memory/update";
constexpr const char* c_changes = "in_memory/changes";
constexpr const char* c_matches = "in_memory/matches";

class Matching : public ToolTest {
protected:
    // Three streets of the base map; the update map has moved them half a metre, renamed one, lost one and gained
    // one.
    static void MakeStreets() {
        MakeFeatures(c_base, "name TEXT 10",
                     {{"LINESTRING (0 0, 100 0)", "Main"},
                      {"LINESTRING (0 50, 100 50)", "High"},
                      {"LINESTRING (0 100, 100 100)", "Mill"}});
        MakeFeatures(c_update, "label TEXT 10",
                     {{"LINESTRING (0 0.5, 100 0.5)", "Main"},
                      {"LINESTRING (0 50.5, 100 50.5)", "Market"},
                      {"LINESTRING (0 200, 100 200)", "New"}});
    }
};

using DetectFeatureChanges = Matching;
using GenerateRubbersheetLinks = Matching;
using TransferAttributes = Matching;

TEST_F(DetectFeatureChanges, ReportsEachUpdateLineAndEachLostBaseLine) {
    MakeStreets();
    Run("DetectFeatureChanges", {c_update, c_base, c_changes, "2 Meters", "", c_matches, "0", "label name"});
    EXPECT_EQ(ReadGrid(c_changes, "UPDATE_FID, BASE_FID, CHANGE_TYPE"),
              (Grid{{1, 1, "NC"}, {2, 2, "A"}, {3, -1, "N"}, {-1, 3, "D"}}));
    EXPECT_EQ(ReadGrid(c_matches, "SRC_FID, TGT_FID, FM_GRP, FM_MN, FM_CONF"),
              (Grid{{1, 1, 1, "1:1", 75}, {2, 2, 2, "1:1", 75}, {3, -1, -1, "N/A", 0}, {-1, 3, -1, "N/A", 0}}));
}

TEST_F(DetectFeatureChanges, WritesOnlyTheFeaturesOfItsLayers) {
    // The writer reads the shapes again: through the layers, so that the features that they leave out stay out.
    MakeStreets();
    Run("MakeFeatureLayer", {c_update, "update_layer", "label <> 'New'"});
    Run("MakeFeatureLayer", {c_base, "base_layer", "name <> 'High'"});
    Run("DetectFeatureChanges", {"update_layer", "base_layer", c_changes, "2 Meters", "", "", "0", "label name"});
    EXPECT_EQ(ReadGrid(c_changes, "UPDATE_FID, BASE_FID, CHANGE_TYPE"),
              (Grid{{1, 1, "NC"}, {2, -1, "N"}, {-1, 3, "D"}}));
}

TEST_F(DetectFeatureChanges, LengthsBeyondTheTolerance) {
    // Lines within a metre of each other are no change; one that runs on 25 metres beyond its base line is, by what
    // lies beyond the round end of the base line's metre; a base line that is the longer one gives a negative length.
    MakeFeatures(c_base, "",
                 {{"LINESTRING (0 0, 100 0)"}, {"LINESTRING (0 50, 100 50)"}, {"LINESTRING (0 90, 130 90)"}});
    MakeFeatures(
        c_update, "",
        {{"LINESTRING (0 0.3, 100 0.3)"}, {"LINESTRING (0 50.3, 125 50.3)"}, {"LINESTRING (0 90.3, 100 90.3)"}});
    Run("DetectFeatureChanges", {c_update, c_base, c_changes, "5 Meters", "", "", "1 Meters"});
    const Grid changes = ReadGrid(c_changes, "UPDATE_FID, BASE_FID, CHANGE_TYPE, LEN_PCT, LEN_ABS");
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0], (Grid::value_type{1, 1, "NC", -1.0, -1.0}));
    EXPECT_EQ(changes[1][2], Variant("S"));
    const double beyond = 25 - std::sqrt(1 - 0.3 * 0.3);
    EXPECT_NEAR(changes[1][3].ToDouble().value(), 100 * beyond / 125, 1e-4);
    EXPECT_NEAR(changes[1][4].ToDouble().value(), beyond, 1e-4);
    EXPECT_EQ(changes[2][2], Variant("S"));
    EXPECT_NEAR(changes[2][4].ToDouble().value(), -(beyond + 5), 1e-4);
}

TEST_F(DetectFeatureChanges, DirectionsAndGroupsOfSeveralLines) {
    // The first street was drawn the other way; the second was drawn in two pieces, which together match one line.
    MakeFeatures(c_base, "", {{"LINESTRING (0 0, 100 0)"}, {"LINESTRING (0 50, 100 50)"}});
    MakeFeatures(
        c_update, "",
        {{"LINESTRING (100 0.4, 0 0.4)"}, {"LINESTRING (0 50.4, 40 50.4)"}, {"LINESTRING (40 50.4, 100 50.4)"}});
    Run("DetectFeatureChanges", {c_update, c_base, c_changes, "5 Meters", "", c_matches, "0", "", "COMPARE_DIRECTION"});
    EXPECT_EQ(ReadGrid(c_changes, "UPDATE_FID, BASE_FID, CHANGE_TYPE"),
              (Grid{{1, 1, "S_LD"}, {2, 2, "S"}, {3, 2, "S"}}));
    EXPECT_EQ(ReadGrid(c_matches, "SRC_FID, TGT_FID, FM_GRP, FM_MN"),
              (Grid{{1, 1, 1, "1:1"}, {2, 2, 2, "2:1"}, {3, 2, 2, "2:1"}}));
}

TEST_F(DetectFeatureChanges, TransectsCross) {
    // A model to judge by: short streets scattered over a grid, each moved by up to two metres in the update, some
    // lost and some new far from all others. Each moved street is matched with the street it came from, and with no
    // other; a street that crosses a base street at a right angle is matched with none.
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(0, 1);
    Grid base, update;
    std::vector<std::pair<int, int>> expected;
    for (int i = 0; i < 40; ++i) {
        const double cx = 200.0 * (i % 8) + 100, cy = 200.0 * (i / 8) + 100;
        const double angle = unit(random) * std::numbers::pi, half = 20 + 40 * unit(random);
        const double dx = std::cos(angle) * half, dy = std::sin(angle) * half;
        const double mx = 4 * unit(random) - 2, my = 4 * unit(random) - 2;
        base.push_back({Format("LINESTRING ({} {}, {} {})", cx - dx, cy - dy, cx + dx, cy + dy)});
        if (i % 7 == 3)
            continue;
        update.push_back({Format("LINESTRING ({} {}, {} {})", cx - dx + mx, cy - dy + my, cx + dx + mx, cy + dy + my)});
        expected.push_back({static_cast<int>(update.size()), i + 1});
    }
    update.push_back({"LINESTRING (5000 5000, 5100 5000)"});
    MakeFeatures(c_base, "", base);
    MakeFeatures(c_update, "", update);
    Run("DetectFeatureChanges", {c_update, c_base, c_changes, "10 Meters", "", c_matches});
    Grid pairs;
    for (const auto& [u, b] : expected)
        pairs.push_back({u, b});
    Grid matched;
    for (const auto& row : ReadGrid(c_matches, "SRC_FID, TGT_FID, FM_GRP"))
        if (row[2] != Variant(-1))
            matched.push_back({row[0], row[1]});
    std::ranges::sort(matched);
    EXPECT_EQ(matched, pairs);

    MakeFeatures(c_base, "", {{"LINESTRING (0 0, 100 0)"}});
    MakeFeatures(c_update, "", {{"LINESTRING (50 -3, 50 3)"}});
    Run("DetectFeatureChanges", {c_update, c_base, "in_memory/crossing", "10 Meters"});
    EXPECT_EQ(ReadGrid("in_memory/crossing", "UPDATE_FID, BASE_FID, CHANGE_TYPE"), (Grid{{1, -1, "N"}, {-1, 1, "D"}}));
}

TEST_F(DetectFeatureChanges, BendsFindBends) {
    // A street with one bend matches the bend of the base map near it; another matches the two base streets that
    // run along its arms, which then count as one.
    MakeFeatures(c_base, "",
                 {{"LINESTRING (0 0, 50 0, 50 50)"}, {"LINESTRING (200 0, 250 0)"}, {"LINESTRING (250 0, 250 50)"}});
    MakeFeatures(c_update, "",
                 {{"LINESTRING (0 0.5, 49.5 0.5, 49.5 50)"}, {"LINESTRING (200 0.5, 249.5 0.5, 249.5 50)"}});
    Run("DetectFeatureChanges", {c_update, c_base, c_changes, "5 Meters", "", c_matches});
    EXPECT_EQ(ReadGrid(c_matches, "SRC_FID, TGT_FID, FM_MN"), (Grid{{1, 1, "1:1"}, {2, 2, "1:2"}, {2, 3, "1:2"}}));
    EXPECT_EQ(ReadGrid(c_changes, "UPDATE_FID, BASE_FID, CHANGE_TYPE"), (Grid{{1, 1, "NC"}, {2, 2, "S"}}));
}

TEST_F(DetectFeatureChanges, TwoCornersFindTheLinesAlongTheirLegs) {
    // The update draws a U as one line, the base as three; another U is drawn alike in both. The lines along the
    // legs of the first become one chain of the base.
    MakeFeatures(c_base, "",
                 {{"LINESTRING (0 0, 0 50)"},
                  {"LINESTRING (0 50, 20 50)"},
                  {"LINESTRING (20 50, 20 0)"},
                  {"LINESTRING (200 0, 200 50, 220 50, 220 0)"}});
    MakeFeatures(c_update, "",
                 {{"LINESTRING (0.5 0.5, 0.5 50.5, 20.5 50.5, 20.5 0.5)"},
                  {"LINESTRING (200.5 0.5, 200.5 50.5, 220.5 50.5, 220.5 0.5)"}});
    Run("DetectFeatureChanges", {c_update, c_base, c_changes, "5 Meters", "", c_matches});
    EXPECT_EQ(ReadGrid(c_matches, "SRC_FID, TGT_FID, FM_MN"),
              (Grid{{1, 1, "1:3"}, {1, 2, "1:3"}, {1, 3, "1:3"}, {2, 4, "1:1"}}));
}

TEST_F(DetectFeatureChanges, EndBendsFindEndBends) {
    // Lines that turn back sharply just before their end, in both maps.
    MakeFeatures(c_base, "", {{"LINESTRING (0 0, 100 0, 92 8, 80 12)"}, {"LINESTRING (0 40, 100 40)"}});
    MakeFeatures(c_update, "", {{"LINESTRING (0.5 0.5, 100.5 0.5, 92.5 8.5, 80.5 12.5)"}});
    Run("DetectFeatureChanges", {c_update, c_base, c_changes, "5 Meters", "", c_matches});
    EXPECT_EQ(ReadGrid(c_changes, "UPDATE_FID, BASE_FID, CHANGE_TYPE"), (Grid{{1, 1, "NC"}, {-1, 2, "D"}}));

    // The base line that bends alike a metre away wins over a short straight street right under the long leg, which
    // a line across the middle of the update's line meets first.
    MakeFeatures(c_base, "", {{"LINESTRING (0 1, 100 1, 92 9, 80 13)"}, {"LINESTRING (40 0, 70 0)"}});
    MakeFeatures(c_update, "", {{"LINESTRING (0 0, 100 0, 92 8, 80 12)"}});
    Run("DetectFeatureChanges", {c_update, c_base, "in_memory/beside", "5 Meters"});
    EXPECT_EQ(ReadGrid("in_memory/beside", "UPDATE_FID, BASE_FID, CHANGE_TYPE"), (Grid{{1, 1, "NC"}, {-1, 2, "D"}}));
}

TEST_F(DetectFeatureChanges, MatchedEndsMeet) {
    // The update's street runs on 60 metres beyond the base's, in a line of its own: that line is new, not part of
    // a change to the base street. A base street that the update only half covers keeps its other half unmatched.
    MakeFeatures(c_base, "",
                 {{"LINESTRING (0 0, 100 0)"}, {"LINESTRING (0 50, 100 50)"}, {"LINESTRING (100 50, 160 50)"}});
    MakeFeatures(
        c_update, "",
        {{"LINESTRING (0 0.5, 100 0.5)"}, {"LINESTRING (100 0.5, 160 0.5)"}, {"LINESTRING (0 50.5, 100 50.5)"}});
    Run("DetectFeatureChanges", {c_update, c_base, c_changes, "5 Meters", "", c_matches});
    EXPECT_EQ(ReadGrid(c_changes, "UPDATE_FID, BASE_FID, CHANGE_TYPE"),
              (Grid{{1, 1, "NC"}, {3, 2, "NC"}, {2, -1, "N"}, {-1, 3, "D"}}));
}

TEST_F(DetectFeatureChanges, CurvesFindCurves) {
    // Three quarters of a roundabout, and a ring road outside it; the update has the roundabout in three pieces
    // that meet, moved by a metre, and a piece of another curve of its own.
    const auto arc = [](double radius, double from, double to, WKSPoint centre = {0, 0}) {
        String text = "LINESTRING (";
        for (int i = 0; i <= 12; ++i) {
            const double angle = (from + (to - from) * i / 12) * std::numbers::pi / 180;
            text += Format("{}{} {}", i ? ", " : "", centre.x + radius * std::cos(angle),
                           centre.y + radius * std::sin(angle));
        }
        return text + ")";
    };
    MakeFeatures(c_base, "", {{arc(100, 0, 270)}, {arc(160, 0, 270)}});
    MakeFeatures(c_update, "",
                 {{arc(100, 0, 90, {1, 0})},
                  {arc(100, 90, 180, {1, 0})},
                  {arc(100, 180, 270, {1, 0})},
                  {arc(50, 0, 90, {1000, 0})}});
    Run("DetectFeatureChanges", {c_update, c_base, c_changes, "10 Meters", "", c_matches});
    EXPECT_EQ(ReadGrid(c_changes, "UPDATE_FID, BASE_FID, CHANGE_TYPE"),
              (Grid{{1, 1, "S"}, {2, 1, "S"}, {3, 1, "S"}, {4, -1, "N"}, {-1, 2, "D"}}));

    // A half circle drawn in three pieces and in two: the pieces go together by the angles they cover about its
    // centre.
    MakeFeatures(c_base, "", {{arc(100, 0, 90)}, {arc(100, 90, 180)}});
    MakeFeatures(c_update, "", {{arc(100, 0, 60, {1, 0})}, {arc(100, 60, 120, {1, 0})}, {arc(100, 120, 180, {1, 0})}});
    Run("DetectFeatureChanges", {c_update, c_base, "in_memory/pieces", "10 Meters", "", "in_memory/piece_matches"});
    EXPECT_EQ(ReadGrid("in_memory/piece_matches", "SRC_FID, TGT_FID, FM_MN"),
              (Grid{{3, 2, "1:1"}, {2, 1, "2:1"}, {1, 1, "2:1"}}));
}

TEST_F(DetectFeatureChanges, WalkedPiecesJoinAtTheirNode) {
    // The update draws two arcs of circles 16 metres apart, which meet where the circles cross; the base draws one
    // arc of the circle between them. Each update arc is a chain of its own, walked from a circular line, and both
    // find the base arc: the second joins the first at their node, and both go with it.
    const auto arc = [](WKSPoint centre, double from, double to, int vertices) {
        std::vector<WKSPoint> points;
        for (int i = 0; i < vertices; ++i) {
            const double angle = (from + (to - from) * i / (vertices - 1)) * std::numbers::pi / 180;
            points.push_back({centre.x + 15 * std::cos(angle), centre.y + 15 * std::sin(angle)});
        }
        return points;
    };
    const auto text = [](const std::vector<WKSPoint>& points) {
        String line = "LINESTRING (";
        for (size_t i = 0; i < points.size(); ++i)
            line += Format("{}{} {}", i ? ", " : "", points[i].x, points[i].y);
        return line + ")";
    };
    const double crossing = std::atan2(std::sqrt(15.0 * 15 - 8 * 8), 8) * 180 / std::numbers::pi;
    const std::vector<WKSPoint> first = arc({-8, 0}, 180, crossing, 25);
    std::vector<WKSPoint> second = arc({8, 0}, 180 - crossing, 0, 25);
    second.front() = first.back();
    MakeFeatures(c_base, "", {{text(arc({0, 0}, 180, 0, 50))}});
    MakeFeatures(c_update, "", {{text(first)}, {text(second)}});
    Run("DetectFeatureChanges", {c_update, c_base, c_changes, "10 Meters", "", c_matches});
    EXPECT_EQ(ReadGrid(c_matches, "SRC_FID, TGT_FID, FM_GRP, FM_MN"), (Grid{{1, 1, 1, "2:1"}, {2, 1, 1, "2:1"}}));
    EXPECT_EQ(ReadGrid(c_changes, "UPDATE_FID, BASE_FID"), (Grid{{1, 1}, {2, 1}}));
}

TEST_F(DetectFeatureChanges, ALineInTwoGroupsIsReportedOnce) {
    // A river of three parts: a reach, a short stub and a long arm, all meeting at one place. The matcher puts the
    // pair of it and its base copy into two one-to-one groups; the change writer reports the update line once.
    const String river = "MULTILINESTRING ((0 0, -6577 3471, -8561 12998, -12783 18117, -11170 30144, -9757 40742), "
                         "(208 -52, 0 0), (-655153 -509329, -330425 -488076, -49726 -295459, 109961 -59961, 0 0))";
    MakeFeatures(c_update, "", {{river}});
    MakeFeatures(c_base, "", {{river}});
    Run("DetectFeatureChanges", {c_update, c_base, c_changes, "1000 Meters"});
    EXPECT_EQ(ReadGrid(c_changes, "UPDATE_FID, BASE_FID, CHANGE_TYPE"), (Grid{{1, 1, "NC"}}));
}

TEST_F(DetectFeatureChanges, IdenticalInputsChangeNothing) {
    // Borders written once for each pair of areas that share them, as a map of areas that overlap gives them: copies
    // of a line lie on each other, and a line's copy must not be taken from it by the copy of its neighbour, nor by
    // a chain that covers it and runs on. A line of several parts is matched part by part, whatever their shape.
    const std::vector<Grid> maps{
        {{"LINESTRING (0 -300, 0 0)"},
         {"LINESTRING (0 0, 0 300, -120 290)"},
         {"LINESTRING (0 0, 0 300, -120 290)"},
         {"LINESTRING (-700 600, 260 390)"},
         {"LINESTRING (-700 600, 260 390)"},
         {"LINESTRING (260 390, 0 0)"},
         {"LINESTRING (260 390, 0 0)"}},
        {{"LINESTRING (958 -223, 996 -412, 994 -534, 985 -601, 1008 -701, 1030 -868)"},
         {"LINESTRING (0 0, 1 80, 1 102, -23 102, -80 103, -211 49)"},
         {"LINESTRING (0 0, -211 49)"},
         {"LINESTRING (0 0, 958 -223)"},
         {"LINESTRING (0 0, 958 -223)"},
         {"LINESTRING (958 -223, 996 -412, 994 -534, 985 -601, 1008 -701, 1030 -868)"},
         {"LINESTRING (0 0, 1 80, 1 102, -23 102, -80 103, -211 49)"},
         {"LINESTRING (0 0, 958 -223)"},
         {"LINESTRING (0 0, 958 -223)"}},
        // A river of three parts that meet at one place: a reach, the reach that goes on from it with a sharp bend,
        // and a short tributary from beside the bend.
        {{"MULTILINESTRING ((0 174000, 122000 119400), (122000 119400, 121400 118600, 291000 0), "
          "(122000 118650, 122000 119400))"}},
        // A river whose two parts a short lake centre line joins, the second running towards it from where a
        // tributary ends, and whose first goes on through a short line into a long one: short lines that join
        // chains almost straight join them, each line the way the chain runs.
        {{"LINESTRING (2000 0, 2050 25, 2100 0)"},
         {"MULTILINESTRING ((0 0, 1000 100, 2000 0), (3500 300, 3200 100, 2900 300, 2100 0))"},
         {"LINESTRING (4500 1200, 3800 500)"},
         {"LINESTRING (3800 500, 3750 320, 3500 300)"},
         {"LINESTRING (0 0, -100 50)"},
         {"LINESTRING (-100 50, -2000 200)"}},
        // A border whose middle is one of its vertices, beside another: the line laid across it there meets its copy
        // at that vertex, between two segments, and meets it as squarely as anywhere else.
        {{"LINESTRING (0 0, 500 0, 1000 0)"}, {"LINESTRING (0 50, 1000 50)"}},
        // Two lakes that touch at one place, one running on into the other there, the smaller shorter than the
        // search distance: each ring lies between nothing, and keeps its own copy.
        {{"LINESTRING (0 0, -300 -230, -900 -270, -1900 -550, -3000 200, -2000 900, -600 1100, -10 110, -6 70, 0 0)"},
         {"LINESTRING (0 0, 4.4 2.9, 5.9 5.9, 13 8.8, 10.3 2.9, 5.9 -2.9, 4.4 -2.9, 0 0)"}},
        // Two borders of one bend each, the one inside the other's and walked the other way, their bends 125 m
        // apart: each bend's copy lies nearer than its neighbour's, which answers the search too.
        {{"LINESTRING (66 246, 193 159, 235.6 216.1)"},
         {"LINESTRING (242.8 142.2, 163.6 37.2, 126.1 68.9, 7.3 165.3)"}},
    };
    for (size_t map = 0; map < maps.size(); ++map) {
        const String base = Format("in_memory/base{}", map), update = Format("in_memory/update{}", map);
        MakeFeatures(base, "", maps[map]);
        Run("CopyFeatures", {base, update});
        for (const int run : {0, 1}) {
            const String tolerance = run == 0 ? "0" : "1 Meters";
            const String changes = Format("in_memory/changes{}_{}", map, run);
            Run("DetectFeatureChanges", {update, base, changes, "150 Meters", "", "", tolerance});
            EXPECT_EQ(ReadGrid(changes, "CHANGE_TYPE"), Grid(maps[map].size(), {"NC"}))
                << "map " << map << ", tolerance " << tolerance;
        }
    }
}

TEST_F(DetectFeatureChanges, ACopyThatIsOnlyRoundedChangesNothing) {
    // Ponds, each a ring of three sides with the stream that leaves it at its node, at places whose coordinates take
    // all seventeen digits. The copies are the ponds written with fifteen significant digits, as GeoJSON writers
    // round, and projected there and back: rounded far below any tolerance, where the ring's node lies nearer its
    // last vertex or its first, each line is unchanged and matched with its own copy, by every matching tool, and
    // has no end to link.
    std::vector<std::vector<WKSPoint>> lines;
    for (int i = 30; i < 42; ++i) {
        const WKSPoint a{421840.393245031 + 1000.123456789 * i * std::numbers::pi + 0.51259152,
                         4662874.47256220 + 777.7 * i * std::numbers::e + 0.2878175};
        lines.push_back({a, a + WKSPoint{-1234.4 - i * 1.1, 498.6 + i * 0.7}, a + WKSPoint{-630.1, 301.7 - i}, a});
        lines.push_back({a, a + WKSPoint{470.9 + i * 2.1, -206.4 + i * 1.3}});
    }
    // Lakes that touch at one place, the one running on into the other there, the smaller shorter than the search
    // distance: it keeps its own copy rather than take the larger one's.
    for (int i = 0; i < 4; ++i) {
        const WKSPoint b{431840.393245031 + 91733.1234567 * i, 4672874.47256220 + 911.7 * i * std::numbers::e};
        std::vector<WKSPoint> large{{0, 0},         {-3000, -2300}, {-9000, -2700}, {-19000, -5500}, {-30000, 2000},
                                    {-20000, 9000}, {-6000, 11000}, {-100, 1100},   {-60, 700},      {0, 0}};
        std::vector<WKSPoint> small{{0, 0},    {44, 29.0 + i}, {59, 59},        {130, 88},
                                    {103, 29}, {59, -29},      {44, -29.0 - i}, {0, 0}};
        for (std::vector<WKSPoint>* lake : {&large, &small}) {
            for (WKSPoint& point : *lake)
                point = b + point;
            lines.push_back(*lake);
        }
    }
    const auto written = [&](int digits) {
        Grid grid;
        for (const std::vector<WKSPoint>& line : lines) {
            StringArray points;
            for (const WKSPoint& p : line)
                points.push_back(Format("{:.{}g} {:.{}g}", p.x, digits, p.y, digits));
            grid.push_back({Format("LINESTRING ({})", Join(points, ", ")), std::ssize(grid) + 1});
        }
        return grid;
    };
    MakeFeatures(c_base, "id LONG", written(17), "EPSG:32618");
    MakeFeatures("in_memory/fifteen", "id LONG", written(15), "EPSG:32618");
    Run("Project", {c_base, "copies.gpkg/geographic", "EPSG:4326"});
    Run("Project", {"copies.gpkg/geographic", "copies.gpkg/projected", "EPSG:32618"});

    Grid unchanged, own;
    for (int oid = 1; oid <= std::ssize(lines); ++oid) {
        unchanged.push_back({oid, oid, "NC"});
        own.push_back({oid, oid, "1:1"});
    }
    int run = 0;
    const auto named = [&](StringView name) { return Format("{}{}", name, ++run); };
    for (const char* copy : {"in_memory/fifteen", "copies.gpkg/projected"}) {
        for (const auto& [search, tolerance] :
             {std::pair{"150 Meters", "1 Meters"}, {"1000 Meters", "1 Meters"}, {"5 Meters", "0.001 Meters"}}) {
            const String changes = named(c_changes), matches = named(c_matches);
            Run("DetectFeatureChanges", {copy, c_base, changes, search, "", matches, tolerance});
            EXPECT_EQ(ReadGrid(changes, "UPDATE_FID, BASE_FID, CHANGE_TYPE"), unchanged) << copy << ", " << search;
            EXPECT_EQ(ReadGrid(matches, "SRC_FID, TGT_FID, FM_MN"), own) << copy << ", " << search;
        }
        const String target = named("in_memory/target"), transferred = named(c_matches);
        Run("CopyFeatures", {c_base, target});
        Run("TransferAttributes", {copy, target, "id", "150 Meters", "", transferred});
        EXPECT_EQ(ReadGrid(transferred, "SRC_FID, TGT_FID, FM_MN"), own) << copy;
        const String links = named("in_memory/links"), linked = named(c_matches);
        Run("GenerateRubbersheetLinks", {copy, c_base, links, "150 Meters", "", linked});
        EXPECT_EQ(ReadGrid(linked, "SRC_FID, TGT_FID, FM_MN"), own) << copy;
        EXPECT_EQ(ReadGrid(links, "SRC_FID"), Grid{}) << copy;
        // The streams' free ends lie on those of their copies, within the tolerance: as for a copy that is not
        // rounded, there is nothing to link.
        const String edges = named("in_memory/edges");
        Run("GenerateEdgematchLinks", {copy, c_base, edges, "150 Meters"});
        EXPECT_EQ(ReadGrid(edges, "SRC_FID"), Grid{}) << copy;
    }
}

TEST_F(DetectFeatureChanges, AShapefileCopyChangesNothing) {
    // A road of six lines, the first of which runs the other way and begins where another ends: copied into a
    // shapefile, whose first feature is 0, each line is unchanged and matched with its own copy.
    MakeFeatures(c_base, "id LONG",
                 {{"LINESTRING (5100 2900, 4550 2300, 4500 2150, 4600 1950, 4400 1750, 3950 1850, 3750 1250)", 1},
                  {"LINESTRING (3750 1250, 3900 1250, 4150 1200)", 2},
                  {"LINESTRING (4150 1200, 5150 1000)", 3},
                  {"LINESTRING (6400 750, 5650 900)", 4},
                  {"LINESTRING (5650 900, 5200 980, 5150 1000)", 5},
                  {"LINESTRING (5100 2900, 5400 3300)", 6}});
    Run("CopyFeatures", {c_base, "copy.shp"});
    const auto sorted = [&](StringView path, StringView columns) {
        Grid grid = ReadGrid(path, columns);
        std::ranges::sort(grid);
        return grid;
    };
    Grid unchanged, own;
    for (int fid = 0; fid < 6; ++fid) {
        unchanged.push_back({fid, fid + 1, "NC"});
        own.push_back({fid, fid + 1, "1:1"});
    }
    Run("DetectFeatureChanges", {"copy.shp", c_base, c_changes, "150 Meters", "", c_matches, "1 Meters"});
    EXPECT_EQ(sorted(c_changes, "UPDATE_FID, BASE_FID, CHANGE_TYPE"), unchanged);
    EXPECT_EQ(sorted(c_matches, "SRC_FID, TGT_FID, FM_MN"), own);
    Run("CopyFeatures", {c_base, "in_memory/target"});
    const ToolResult transferred =
        Run("TransferAttributes", {"copy.shp", "in_memory/target", "id", "150 Meters", "", "in_memory/transferred"});
    EXPECT_EQ(sorted("in_memory/transferred", "SRC_FID, TGT_FID, FM_MN"), own);
    EXPECT_THAT(transferred.Log(), testing::HasSubstr("Participating source feature count: 6"));
    // Into the shapefile itself, whose lines are each counted as the one feature that they are.
    const ToolResult intoShapefile = Run("TransferAttributes", {c_base, "copy.shp", "id", "150 Meters"});
    EXPECT_THAT(intoShapefile.Log(), testing::HasSubstr("Participating target feature count: 6"));
    Run("GenerateRubbersheetLinks", {"copy.shp", c_base, "in_memory/links", "150 Meters", "", "in_memory/linked"});
    EXPECT_EQ(sorted("in_memory/linked", "SRC_FID, TGT_FID, FM_MN"), own);
}

TEST_F(DetectFeatureChanges, LinesInDegreesMeetTheirCopies) {
    // Borders of city blocks in degrees, whose segments are shorter than a thousandth of a degree: the line laid
    // across each meets it where it is, so each meets its copy, at search distances below a thousandth of a degree.
    MakeFeatures(c_base, "",
                 {{"LINESTRING (-34.83 -7.98, -34.829809 -7.980069, -34.8296139 -7.979499, -34.8283416 -7.979804)"},
                  {"LINESTRING (-34.79 -7.98, -34.7898895 -7.9802021, -34.7904671 -7.980519, -34.7898907 -7.981769)"}},
                 "EPSG:4326");
    Run("CopyFeatures", {c_base, c_update});
    int run = 0;
    for (const char* search : {"11 Meters", "0.0001", "0.0005"}) {
        const String changes = Format("{}{}", c_changes, ++run);
        Run("DetectFeatureChanges", {c_update, c_base, changes, search});
        EXPECT_EQ(ReadGrid(changes, "UPDATE_FID, BASE_FID, CHANGE_TYPE"), (Grid{{1, 1, "NC"}, {2, 2, "NC"}})) << search;
    }
}

TEST_F(DetectFeatureChanges, AFeatureIsUnchangedOnlyWhereAllItsPartsAre) {
    // Every part finds its copy, but the first update feature has lost a part, the second has gained one, and the
    // third holds the lines of two base features: each has changed its shape against the base feature of its first
    // part, and no base feature has gone.
    MakeFeatures(c_base, "",
                 {{"MULTILINESTRING ((0 0, 1000 0), (0 500, 1000 500))"},
                  {"LINESTRING (0 1000, 1000 1000)"},
                  {"LINESTRING (0 2000, 1000 2000)"},
                  {"LINESTRING (0 2500, 1000 2500)"}});
    MakeFeatures(c_update, "",
                 {{"LINESTRING (0 0, 1000 0)"},
                  {"MULTILINESTRING ((0 1000, 1000 1000), (0 1500, 1000 1500))"},
                  {"MULTILINESTRING ((0 2000, 1000 2000), (0 2500, 1000 2500))"}});
    Run("DetectFeatureChanges", {c_update, c_base, c_changes, "50 Meters", "", c_matches});
    EXPECT_EQ(ReadGrid(c_changes, "UPDATE_FID, BASE_FID, CHANGE_TYPE"), (Grid{{1, 1, "S"}, {2, 2, "S"}, {3, 3, "S"}}));
    EXPECT_EQ(ReadGrid(c_matches, "SRC_FID, TGT_FID, FM_MN"),
              (Grid{{1, 1, "1:1"}, {2, 2, "1:1"}, {3, 3, "1:1"}, {3, 4, "1:1"}}));
}

TEST_F(DetectFeatureChanges, SplitNodesPairTheirLanes) {
    // A road divides into two lanes in both maps; the update numbers its lanes the other way round and has moved
    // everything by a metre. Each lane matches the lane beside it, not its neighbour.
    MakeFeatures(
        c_base, "",
        {{"LINESTRING (-100 0, 0 0)"}, {"LINESTRING (0 0, 10 5, 100 5)"}, {"LINESTRING (0 0, 10 -5, 100 -5)"}});
    MakeFeatures(
        c_update, "",
        {{"LINESTRING (-100 1, 0 1)"}, {"LINESTRING (0 1, 10 -4, 100 -4)"}, {"LINESTRING (100 6, 10 6, 0 1)"}});
    Run("DetectFeatureChanges", {c_update, c_base, c_changes, "8 Meters", "", c_matches});
    EXPECT_EQ(ReadGrid(c_changes, "UPDATE_FID, BASE_FID, CHANGE_TYPE"),
              (Grid{{2, 3, "NC"}, {3, 2, "NC"}, {1, 1, "NC"}}));

    // Where the base's lanes do not meet the road, the update's fork has no counterpart: its lanes find theirs one
    // by one.
    MakeFeatures(
        c_base, "",
        {{"LINESTRING (-100 0.5, 0 0.5)"}, {"LINESTRING (12 5.5, 100 5.5)"}, {"LINESTRING (12 -4.5, 100 -4.5)"}});
    Run("DetectFeatureChanges", {c_update, c_base, "in_memory/apart", "8 Meters", "", "in_memory/apart_matches"});
    EXPECT_EQ(ReadGrid("in_memory/apart_matches", "SRC_FID, TGT_FID, FM_MN"),
              (Grid{{2, 3, "1:1"}, {3, 2, "1:1"}, {1, 1, "1:1"}}));
}

TEST_F(DetectFeatureChanges, RefusesBadParameters) {
    MakeStreets();
    const struct {
        StringArray values;
        int error;
        const char* advice;
    } cases[] = {
        {{c_update, c_update, c_changes, "2 Meters"}, 1596, ""},
        {{c_update, c_base, c_changes, "0 Meters"}, 398, ""},
        {{c_update, c_base, c_changes, "2 Meters", "", "", "-1 Meters"}, 398, ""},
        {{c_update, c_base, c_changes, "2 Meters", "", "", "0", "label nothing"}, 728, "Its fields are"},
        {{c_update, c_base, c_changes, "2 Meters", "lable name"}, 728, "Did you mean label?"},
        {{c_update, c_base, c_changes, "2 Meters", "", "", "0", "label nme"}, 728, "Did you mean name?"},
        {{c_update, c_base, c_changes, "2 Meters", "OBJECTID name"}, 1597, ""},
        {{c_update, c_base, c_changes, "2 Meters", "", c_changes}, 675, ""},
    };
    for (const auto& c : cases) {
        const ToolResult result = Try("DetectFeatureChanges", c.values);
        EXPECT_EQ(result.ErrorId(), c.error) << result.ErrorText();
        EXPECT_NE(result.ErrorText().find(c.advice), String::npos) << result.ErrorText();
    }
}

TEST_F(TransferAttributes, CopiesTheValuesOfTheMatchedSourceLine) {
    // The source's names go into a field added beside the target's own "name"; a target line without a partner
    // gets none.
    MakeStreets();
    MakeFeatures(c_update, "name TEXT 10, lanes LONG",
                 {{"LINESTRING (0 0.5, 100 0.5)", "Main", 2}, {"LINESTRING (0 50.5, 100 50.5)", "Market", 4}});
    Run("TransferAttributes", {c_update, c_base, "name;lanes", "2 Meters", "", c_matches});
    EXPECT_EQ(ReadGrid(c_base, "name, name_1, lanes"),
              (Grid{{"Main", "Main", 2}, {"High", "Market", 4}, {"Mill", Variant(), Variant()}}));
    EXPECT_EQ(ReadGrid(c_matches, "SRC_FID, TGT_FID, FM_CONF"), (Grid{{1, 1, 75}, {2, 2, 75}, {-1, 3, 0}}));
}

TEST_F(TransferAttributes, RunsInEachKindOfWorkspace) {
    // The matching tools read and write .gdb and PostgreSQL as they do the others.
    const TestDatabase database;
    std::filesystem::create_directory("folder");
    MakeStreets();
    for (const auto& [workspace, lines, table] :
         {std::tuple{"work.gdb", "", ""}, std::tuple{"db.brv", "", ""}, std::tuple{"folder", ".shp", ".dbf"}}) {
        const auto path = [&](StringView name, StringView extension) {
            return Format("{}/{}{}", workspace, name, extension);
        };
        const String base = path("base", lines), update = path("revised", lines), changes = path("changes", lines);
        Run("CopyFeatures", {c_base, base});
        Run("CopyFeatures", {c_update, update});
        Run("DetectFeatureChanges", {update, base, changes, "2 Meters", "", path("matches", table)});
        // A .shp counts its features from 0, and its .dbf keeps ten characters of a field's name and no nulls.
        const bool shp = *lines != 0;
        const int first = shp ? 0 : 1;
        const char* columns = shp ? "UPDATE_FID, BASE_FID, CHANGE_TYP" : "UPDATE_FID, BASE_FID, CHANGE_TYPE";
        EXPECT_EQ(
            ReadGrid(changes, columns),
            (Grid{{first, first, "NC"}, {first + 1, first + 1, "NC"}, {first + 2, -1, "N"}, {-1, first + 2, "D"}}))
            << workspace;
        Run("TransferAttributes", {update, base, "label", "2 Meters"});
        EXPECT_EQ(ReadColumn(base, "label"), (Values{"Main", "Market", shp ? Variant("") : Variant()})) << workspace;
        Run("GenerateRubbersheetLinks", {update, base, path("links", lines), "2 Meters"});
        EXPECT_FALSE(ReadColumn(path("links", lines), "SRC_FID").empty()) << workspace;
    }
}

TEST_F(TransferAttributes, ValidationShowsTheFieldsTheRunAdds) {
    MakeStreets();
    MakeFeatures(c_update, "name TEXT 10, lanes LONG", {{"LINESTRING (0 0.5, 100 0.5)", "Main", 2}});
    ToolCall call("TransferAttributes", environment);
    call.SetInOrder(std::vector<String>{c_update, c_base, "name;lanes;lanes", "2 Meters"});
    GPMessages messages;
    ASSERT_TRUE(call.Validate(messages));
    const DataElement* output = call.Parameters().back().value.Element();
    ASSERT_TRUE(output);
    EXPECT_EQ(output->schema.fields.Names(), (StringArray{"OBJECTID", "Shape", "name", "name_1", "lanes"}));
    EXPECT_EQ(FieldNames(c_base), "name");
    Run("TransferAttributes", {c_update, c_base, "name;lanes;lanes", "2 Meters"});
    EXPECT_EQ(FieldNames(c_base), "name,name_1,lanes");
}

TEST_F(TransferAttributes, ChangesNothingWhenItFails) {
    MakeStreets();
    const Grid before = ReadGrid(c_base, "OBJECTID, name, @wkt");
    EXPECT_EQ(Try("TransferAttributes", {c_update, c_base, "label", "0 Meters"}).ErrorId(), 398);
    EXPECT_EQ(Try("TransferAttributes", {c_update, c_update, "label", "2 Meters"}).ErrorId(), 1596);
    EXPECT_EQ(Try("TransferAttributes", {c_update, c_base, "label", "2 Meters", "label nothing"}).ErrorId(), 728);
    EXPECT_EQ(ReadGrid(c_base, "OBJECTID, name, @wkt"), before);
    EXPECT_EQ(FieldNames(c_base), "name");
}

TEST_F(GenerateRubbersheetLinks, LinksEachPlaceToWhereItBelongs) {
    // Two streets moved by half a metre, one of them bent; a third lies where it belongs, and becomes points. Where
    // streets meet, at (100 0.5) and (100 0), the link names neither street, and the place gets one link only.
    MakeFeatures(c_base, "",
                 {{"LINESTRING (0 0, 100 0)"}, {"LINESTRING (100 0, 150 40, 200 100)"}, {"LINESTRING (0 50, 50 50)"}});
    MakeFeatures(c_update, "",
                 {{"LINESTRING (0 0.5, 100 0.5)"},
                  {"LINESTRING (100 0.5, 150 40.5, 200 100.5)"},
                  {"LINESTRING (0 50, 50 50)"},
                  {"LINESTRING (100 0.5, 100 -40)"}});
    Run("GenerateRubbersheetLinks", {c_update, c_base, "in_memory/links", "5 Meters", "", c_matches});
    EXPECT_EQ(ReadGrid("in_memory/links", "SRC_FID, TGT_FID, @wkt"), (Grid{{1, 1, "LINESTRING (0 0.5, 0 0)"},
                                                                           {-1, -1, "LINESTRING (100 0.5, 100 0)"},
                                                                           {2, 2, "LINESTRING (150 40.5, 150 40)"},
                                                                           {2, 2, "LINESTRING (200 100.5, 200 100)"}}));
    EXPECT_EQ(ReadGrid("in_memory/links_pnt", "SRC_FID, TGT_FID, @wkt"),
              (Grid{{3, 3, "POINT (0 50)"}, {3, 3, "POINT (50 50)"}}));
    EXPECT_EQ(ReadGrid(c_matches, "SRC_FID, TGT_FID, FM_GRP"), (Grid{{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, -1, -1}}));
}

TEST_F(GenerateRubbersheetLinks, WalksChainsOfDifferentVertices) {
    // Winding streets, each drawn again a metre off with vertices of its own between the old ones: the links start
    // at vertices of the update, reach no farther than 1.414 times the search distance, and no link crosses the one
    // before it.
    std::mt19937 random(9);
    std::uniform_real_distribution<double> unit(0, 1);
    Grid base, update;
    for (int street = 0; street < 12; ++street) {
        std::vector<WKSPoint> line{{1000.0 * street, 0}};
        double heading = unit(random) * 6.28;
        for (int i = 0; i < 8; ++i) {
            heading += unit(random) * 1.2 - 0.6;
            line.push_back(line.back() + WKSPoint{std::cos(heading), std::sin(heading)} * (20 + 20 * unit(random)));
        }
        std::vector<WKSPoint> moved;
        for (size_t i = 0; i < line.size(); ++i) {
            moved.push_back(line[i] + WKSPoint{0.8, 0.6});
            if (i + 1 < line.size() && unit(random) < 0.5)
                moved.push_back(line[i] + (line[i + 1] - line[i]) * (0.3 + 0.4 * unit(random)) + WKSPoint{0.8, 0.6});
        }
        const auto wkt = [](const std::vector<WKSPoint>& points) {
            StringArray texts;
            for (const WKSPoint p : points)
                texts.push_back(Format("{} {}", p.x, p.y));
            return "LINESTRING (" + Join(texts, ", ") + ")";
        };
        base.push_back({wkt(line)});
        update.push_back({wkt(moved)});
    }
    MakeFeatures(c_base, "", base);
    MakeFeatures(c_update, "", update);
    Run("GenerateRubbersheetLinks", {c_update, c_base, "in_memory/links", "5 Meters"});
    const std::vector<Geometry> links = ReadShapes("in_memory/links");
    ASSERT_GT(links.size(), 12u * 4);
    std::set<std::pair<double, double>> vertices;
    for (const Geometry& line : ReadShapes(c_update)) {
        for (const WKSPoint p : line.XY())
            vertices.insert({p.x, p.y});
    }
    for (size_t i = 0; i < links.size(); ++i) {
        const std::span<const WKSPoint> ends = links[i].XY();
        ASSERT_EQ(ends.size(), 2u);
        EXPECT_TRUE(vertices.contains({ends[0].x, ends[0].y})) << i;
        EXPECT_LE(Distance(ends[0], ends[1]), 1.414 * 5) << i;
        if (i > 0) {
            const std::span<const WKSPoint> before = links[i - 1].XY();
            const Geometry crossing = Intersect(links[i], links[i - 1], GeometryType::Point);
            EXPECT_TRUE(crossing.IsEmpty() || before[0] == ends[0] || before[1] == ends[1]) << i;
        }
    }
}

TEST_F(GenerateRubbersheetLinks, RefusesBadParameters) {
    MakeStreets();
    EXPECT_EQ(Try("GenerateRubbersheetLinks", {c_update, c_update, "in_memory/links", "2 Meters"}).ErrorId(), 1596);
    EXPECT_EQ(Try("GenerateRubbersheetLinks", {c_update, c_base, "in_memory/links", "0 Meters"}).ErrorId(), 398);
    EXPECT_EQ(
        Try("GenerateRubbersheetLinks", {c_update, c_base, "in_memory/links", "2 Meters", "label nothing"}).ErrorId(),
        728);
    // The points go beside the lines; a match table named as they are would be written over them.
    const ToolResult named =
        Try("GenerateRubbersheetLinks", {c_update, c_base, "in_memory/links", "2 Meters", "", "in_memory/links_pnt"});
    EXPECT_EQ(named.ErrorId(), 675) << named.ErrorText();
}
}  // namespace
}  // namespace kessaline
