/*
 * Tests the tools that cut features into pieces: at vertices, at points, and by a limit on
 * vertices. Most inputs are a layer whose amount of 100 is divided by the size of the pieces, so
 * that the amounts tell where the cuts fell. The Dice tests count vertices or add up areas and
 * edges instead, since the exact cuts through a polygon are not prescribed.
 */
#include <numbers>

#include "host/geometry/segment.h"
#include "host/geometry/shape_check.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

constexpr const char *c_in = "in_memory/in", *c_points = "in_memory/points", *c_out = "in_memory/out";

/// Its input is a layer whose field "amount" is shared out among the pieces.
class Splitting : public ToolTest {
protected:
    // May be called again within a test: overwriting is switched on first, and the class and its
    // layer are made anew. The layer has to be remade with the ratio mark, without which each
    // piece would get the full 100.
    void MakeInput(StringView shape, StringView reference = "EPSG:32633") {
        environment.overwriteOutputs = true;
        MakeFeatures(c_in, "amount DOUBLE", {{shape, 100}}, reference);
        MakeLayer("input", c_in).fieldInfo.entries = {{.field = "amount", .ratio = true}};
    }
};

using SplitLineAtVertices = Splitting;
using SplitLineAtPoint = Splitting;
using Dice = Splitting;

TEST_F(SplitLineAtVertices, WritesEachSegmentOfARingAndKeepsArcs) {
    MakeInput("POLYGON Z ((0 0 1, 0 2 2, 1.5 0 3, 0 0 1))");
    // The sides are 2, 2.5 and 1.5 long, 6 in all, and 2 / 6 of 100 is 33.333333.
    Run("SplitLineAtVertices", {"input", c_out});
    EXPECT_EQ(ReadGrid(c_out, "@wkt, amount"), (Grid{{"LINESTRING Z (0 0 1, 0 2 2)", 33.333333},
                                                     {"LINESTRING Z (0 2 2, 1.5 0 3)", 41.666667},
                                                     {"LINESTRING Z (1.5 0 3, 0 0 1)", 25}}));
    MakeInput("CIRCULARSTRING (0 0, 1 1, 2 0, 3 -1, 4 0)");
    Run("SplitLineAtVertices", {"input", c_out});
    EXPECT_EQ(ReadColumn(c_out, "@wkt")[1], "CIRCULARSTRING (2 0, 3 -1, 4 0)");

    // The comma runs MakeInput before the tool, so that the point replaces the arcs.
    EXPECT_TRUE((MakeInput("POINT (1 1)"), Run("SplitLineAtVertices", {"input", c_out})).Warned(117));
}

TEST_F(SplitLineAtPoint, CutsAtEveryPointInTheRadiusOrAtTheNearest) {
    MakeInput("MULTILINESTRING ((0 0, 4 0, 10 0), (0 50, 10 50))");
    MakeFeatures(c_points, "", {{"MULTIPOINT (7 0.5, 2 -1, 7 -0.9, 9 3)"}, {"MULTIPOINT (4.0004 0.8, 10.5 0.1)"}});
    const std::pair<String, Values> cases[] = {
        {"1 Meters", {10, 10, 15, 15, 50}}, {"2 Feet", {35, 15, 50}}, {"#", {35, 15, 50}}, {"0", {50, 50}}};
    // Both parts are 10 long, so a unit of length is worth 5. Within 1 m there are cuts at 2, at 4
    // and, from two points, once at 7; the point past the end at 10 cuts nothing off. Two feet are
    // 0.61 m, which leaves 7. Without a radius the nearest point decides, at 0.5 against 0.51 for
    // the one past the end.
    for (const auto& [radius, amounts] : cases) {
        Run("SplitLineAtPoint", {"input", c_points, c_out, radius});
        EXPECT_EQ(ReadColumn(c_out, "amount"), amounts) << radius;
    }
}

TEST_F(SplitLineAtPoint, ComparesInTheLinesSystemWhateverThePointsAndTheOutputAreIn) {
    MakeInput("LINESTRING (499000 0, 503000 0)");
    MakeFeatures(c_points, "", {{"POINT (15 0.00001)"}}, "EPSG:4326");
    environment.Set("outputCoordinateSystem", "EPSG:4326");
    // The point is about 1.1 m north of the line, within the 2 m that the radius means in the
    // line's system. The cut at x 500000 must come out at 15 degrees.
    Run("SplitLineAtPoint", {"input", c_points, c_out, "2"});
    ASSERT_EQ(ReadShapes(c_out).size(), 2);
    EXPECT_NEAR(ReadShapes(c_out)[0].XY().back().x, 15, 1e-9);
}

/// Points on a wavy circle, with a height that is their x.
String Flower(int count, double radius) {
    // The reach swings between 0.8 and 1.2 times the radius in seven waves. The first point is not
    // repeated at the end.
    StringArray points;
    for (int i = 0; i < count; ++i) {
        const double angle = 2 * std::numbers::pi * i / count, reach = radius * (1 + 0.2 * std::sin(7 * angle));
        points.push_back(Format("{0} {1} {0}", reach * std::cos(angle), reach * std::sin(angle)));
    }
    return "(" + Join(points, ", ") + ")";
}

TEST_F(Dice, DividesLinesAndMultipointsWithinTheLimit) {
    const std::pair<String, std::vector<size_t>> cases[] = {
        {"LINESTRING Z " + Flower(10, 1), {10}},
        {"LINESTRING Z " + Flower(19, 1), {10, 10}},
        {Format("MULTILINESTRING Z ({}, {}, {}, {})", Flower(4, 1), Flower(30, 2), Flower(5, 3), Flower(3, 4)),
         {8, 8, 8, 9, 9, 3}},
        {"MULTIPOINT Z " + Flower(25, 1), {7, 6, 6, 6}},
    };
    // Pieces of a line share the vertex at the cut, so 19 vertices become 10 and 10, and 30 become
    // 33 in four pieces. The short parts of 4 and 5 go together as 9, and the 3 would pass the
    // limit with them. Points are not shared: 7, 6, 6 and 6 are 25.
    for (const auto& [shape, expected] : cases) {
        MakeInput(shape);
        Run("Dice", {"input", c_out, "10"});
        std::vector<size_t> counts;
        for (const Geometry& piece : ReadShapes(c_out))
            counts.push_back(piece.VertexCount());
        EXPECT_EQ(counts, expected);
    }
    EXPECT_EQ(Try("Dice", {"input", c_out, "9"}).ErrorId(), 1033);
}

TEST_F(Dice, PolygonPiecesKeepHolesAndHeightsAndFitTogether) {
    MakeInput(Format("MULTIPOLYGON Z (({}, {}), ({}))", Flower(400, 100), Flower(100, 30), Flower(5, 3)));
    Run("Dice", {"input", c_out, "20"});

    double area = 0;
    // Keyed by the two ends in sorted order, so that neighbours running along a cut in opposite
    // directions count as the same edge. A cut that only one side breaks at a vertex would leave
    // edges used once and make the outline too long.
    std::map<std::pair<WKSPoint, WKSPoint>, int> edgeUses;
    for (const Geometry& piece : ReadShapes(c_out)) {
        EXPECT_EQ(CheckShape(piece, {}), std::nullopt);
        area += piece.Area();
        for (size_t i = 0; i < piece.VertexCount(); ++i)
            EXPECT_NEAR(piece.Z()[i], piece.XY()[i].x, 1e-9);
        ForEachSegment(piece, [&](size_t i) { ++edgeUses[std::minmax(piece.XY()[i], piece.XY()[i + 1])]; });
    }
    double outline = 0;  // what only one piece has must be the source's own outline
    for (const auto& [edge, uses] : edgeUses)
        outline += uses == 1 ? Distance(edge.first, edge.second) : 0;
    // The source has 505 vertices, so pieces of at most 20 cannot number 25 or fewer.
    EXPECT_GT(ReadShapes(c_out).size(), 25);
    EXPECT_NEAR(area, ReadShapes(c_in)[0].Area(), 1e-7);
    EXPECT_NEAR(outline, ReadShapes(c_in)[0].Length(), 1e-7);
}

TEST_F(Dice, EndsOnARingTooLongForItsSamples) {
    MakeInput("POLYGON Z (" + Flower(100'001, 1000) + ")");
    Run("Dice", {c_in, c_out, "10"});
    double area = 0;
    for (const Geometry& piece : ReadShapes(c_out))
        area += piece.Area();
    EXPECT_NEAR(area, ReadShapes(c_in)[0].Area(), 1e-4);
}

}  // namespace
}  // namespace kessaline
