#include <numbers>

#include "host/data/catalog.h"
#include "host/data/edit_session.h"
#include "host/geometry/segment.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using testing::UnorderedElementsAreArray;

constexpr const char *c_lines = "in_memory/lines", *c_out = "in_memory/centerlines";

/// The output lines of a type, each as its ends and its side ids.
struct Piece {
    WKSPoint from, to;
    int64_t left = 0, right = 0;
    double length = 0;
};

class CollapseDualLines : public ToolTest {
protected:
    CollapseDualLines() { environment.overwriteOutputs = true; }

    std::vector<Piece> Pieces(int type) const {
        std::vector<Piece> pieces;
        const Grid rows = ReadGrid(c_out, "LnType, LeftLn_FID, RightLn_FID");
        const std::vector<Geometry> shapes = ReadShapes(c_out);
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i][0] != Variant(type))
                continue;
            const Geometry& line = shapes[i];
            pieces.push_back(
                {line.XY().front(), line.XY().back(), rows[i][1].Integer(), rows[i][2].Integer(), line.Length()});
        }
        return pieces;
    }
};

TEST_F(CollapseDualLines, DrawsOneLineMidwayBetweenTwoSides) {
    MakeFeatures(c_lines, "", {{"LINESTRING (0 0, 40 0, 100 0)"}, {"LINESTRING (100 2, 70 2, 0 2)"}});
    const ToolResult result = Run("CollapseDualLinesToCenterline", {c_lines, c_out, "12 Meters"});
    std::vector<int> stages;
    for (const GPMessage& message : result.messages) {
        if (message.id >= 86000)
            stages.push_back(message.id);
    }
    EXPECT_EQ(stages, (std::vector<int>{86004, 86025, 86017})) << result.Log();
    EXPECT_EQ(FieldNames(c_out), "LnType,LeftLn_FID,RightLn_FID");
    const Grid found = ReadGrid(c_out, "LnType, LeftLn_FID, RightLn_FID, @length");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0][0], Variant(1));
    EXPECT_THAT((Values{found[0][1], found[0][2]}), UnorderedElementsAreArray(Values{1, 2}));
    EXPECT_EQ(found[0][3], Variant(100.0));
    for (const Geometry& line : ReadShapes(c_out)) {
        for (WKSPoint point : line.XY())
            EXPECT_DOUBLE_EQ(point.y, 1);
    }

    // Sides with heights: the centre line has their mean height. It has measures where the sides have them or the
    // environment asks, each unknown, for it takes none of theirs.
    MakeFeatures("in_memory/zm", "",
                 {{"LINESTRING ZM (0 0 10 1, 100 0 20 2)"}, {"LINESTRING ZM (100 2 30 3, 0 2 20 4)"}});
    MakeFeatures("in_memory/z", "", {{"LINESTRING Z (0 0 10, 100 0 20)"}, {"LINESTRING Z (100 2 30, 0 2 20)"}});
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"in_memory/zm", "", true},
        {"in_memory/zm", "Disabled", false},
        {"in_memory/z", "", false},
        {"in_memory/z", "Enabled", true},
    };
    for (auto [sides, outputM, measured] : cases) {
        SCOPED_TRACE(Format("{}, output M {}", sides, outputM));
        environment.Set(GPEnvConstants::c_outputMFlag, outputM);
        Run("CollapseDualLinesToCenterline", {sides, "in_memory/zm_out", "12 Meters"});
        const std::vector<Geometry> centre = ReadShapes("in_memory/zm_out");
        ASSERT_EQ(centre.size(), 1u);
        EXPECT_TRUE(centre[0].HasZ());
        EXPECT_EQ(centre[0].HasM(), measured);
        EXPECT_TRUE(std::ranges::all_of(centre[0].M(), [](double m) { return std::isnan(m); }));
        for (size_t i = 0; i < centre[0].VertexCount(); ++i)
            EXPECT_NEAR(centre[0].Z()[i], 15 + centre[0].XY()[i].x / 10, 1e-6) << i;
    }
}

TEST_F(CollapseDualLines, LeavesOutWhatIsTooWideAndCopiesWhatIsEnclosed) {
    MakeFeatures(c_lines, "", {{"LINESTRING (0 0, 100 0)"}, {"LINESTRING (0 20, 100 20)"}});
    Run("CollapseDualLinesToCenterline", {c_lines, c_out, "12 Meters"});
    EXPECT_TRUE(ReadShapes(c_out).empty());
    // A ring road: the space between its two sides is closed all round, so it has no centre line, and both sides,
    // which bound enclosed areas, are copied whole; so are two circles 12 m apart.
    String inner = "LINESTRING (", outer = "LINESTRING (";
    for (int degrees = 0; degrees < 360; degrees += 6) {
        const double angle = degrees * std::numbers::pi / 180;
        inner += Format("{} {}, ", 300 + 100 * std::cos(angle), 100 * std::sin(angle));
        outer += Format("{} {}, ", 300 + 112 * std::cos(angle), 112 * std::sin(angle));
    }
    inner += "400 0";
    outer += "412 0";
    const std::pair<Grid, const char*> cases[] = {
        {{{"LINESTRING (0 0, 0 20, 20 20, 20 0, 0 0)"}, {"LINESTRING (4 4, 4 16, 16 16, 16 4, 4 4)"}}, "12 Meters"},
        {{{inner + ")"}, {outer + ")"}}, "20 Meters"},
    };
    for (const auto& [lines, width] : cases) {
        SCOPED_TRACE(width);
        MakeFeatures(c_lines, "", lines);
        Run("CollapseDualLinesToCenterline", {c_lines, c_out, width});
        EXPECT_TRUE(Pieces(1).empty());
        const std::vector<Piece> copies = Pieces(2);
        const std::vector<Geometry> input = ReadShapes(c_lines);
        ASSERT_EQ(copies.size(), 2u);
        std::vector<double> lengths{copies[0].length, copies[1].length}, expected{input[0].Length(), input[1].Length()};
        std::ranges::sort(lengths);
        std::ranges::sort(expected);
        EXPECT_NEAR(lengths[0], expected[0], 1e-9);
        EXPECT_NEAR(lengths[1], expected[1], 1e-9);
        for (const Piece& copy : copies)
            EXPECT_EQ(copy.from, copy.to);
    }
}

/// A line along y from x 0 to `end`, a vertex every 5 m.
String DenseLine(double y, double end) {
    String wkt = "LINESTRING (";
    for (double x = 0; x <= end; x += 5)
        wkt += Format("{}{} {}", x > 0 ? ", " : "", x, y);
    return wkt + ")";
}

TEST_F(CollapseDualLines, StopsWhereTheOtherSideEnds) {
    // Past the end of the upper side, the lower one borders open space: the fan of triangles from the upper side's
    // end over it is part of that space, not of the road.
    MakeFeatures(c_lines, "", {{DenseLine(0, 100)}, {DenseLine(4, 60)}});
    Run("CollapseDualLinesToCenterline", {c_lines, c_out, "12 Meters"});
    const std::vector<Geometry> lines = ReadShapes(c_out);
    ASSERT_FALSE(lines.empty());
    double farthest = 0;
    for (const Geometry& line : lines) {
        for (WKSPoint point : line.XY())
            farthest = std::max(farthest, point.x);
    }
    EXPECT_GT(farthest, 55);
    EXPECT_LT(farthest, 66);
}

TEST_F(CollapseDualLines, CollapsesOnlyWhereTwoShiftedSidesFaceEachOther) {
    // Two sides 1 km long, 12 m apart, the upper shifted 300 m along the lower: the open space beyond each end reaches
    // in over the other side as a fan of triangles as narrow as the road, and ends where the two sides face each other.
    // However the pair lies, its centre line runs from 300 to 1000, and no copy reaches more than two vertices into it.
    for (const int degrees : {0, 90, 120, 180, 285}) {
        SCOPED_TRACE(Format("{} degrees", degrees));
        const double angle = degrees * std::numbers::pi / 180, c = std::cos(angle), s = std::sin(angle);
        const auto side = [&](double y, double from) {
            String wkt = "LINESTRING (";
            for (double x = from; x <= from + 1000; x += 10)
                wkt += Format("{}{} {}", x > from ? ", " : "", x * c - y * s, x * s + y * c);
            return wkt + ")";
        };
        // Back into the pair's own frame.
        const auto along = [&](WKSPoint p) { return WKSPoint{p.x * c + p.y * s, -p.x * s + p.y * c}; };
        MakeFeatures(c_lines, "", {{side(0, 0)}, {side(12, 300)}});
        Run("CollapseDualLinesToCenterline", {c_lines, c_out, "20 Meters"});
        const std::vector<Piece> pieces = Pieces(1);
        ASSERT_EQ(pieces.size(), 1u);
        EXPECT_THAT((std::vector<int64_t>{pieces[0].left, pieces[0].right}), UnorderedElementsAreArray({1, 2}));
        EXPECT_NEAR(pieces[0].length, 705, 10);
        const WKSPoint from = along(pieces[0].from), to = along(pieces[0].to);
        EXPECT_NEAR(std::min(from.x, to.x), 300, 10);
        EXPECT_NEAR(std::max(from.x, to.x), 1000, 10);
        EXPECT_NEAR(from.y, 6, 1e-6);
        EXPECT_NEAR(to.y, 6, 1e-6);
        const Grid rows = ReadGrid(c_out, "LnType");
        const std::vector<Geometry> shapes = ReadShapes(c_out);
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i][0] != Variant(2))
                continue;
            for (WKSPoint point : shapes[i].XY())
                EXPECT_TRUE(along(point).x < 320 || along(point).x > 980) << along(point).x;
        }
    }
}

/// A line through the points with a vertex every `spacing` m or closer; digitised roads have one every 2 m.
String Dense(std::vector<WKSPoint> points, double spacing = 2) {
    String wkt = "LINESTRING (";
    for (size_t i = 0; i < points.size(); ++i) {
        const int steps = i == 0 ? 1 : std::max(1, static_cast<int>(Distance(points[i - 1], points[i]) / spacing));
        for (int k = i == 0 ? 0 : 1; k <= steps; ++k) {
            const WKSPoint p = i == 0 ? points[0] : points[i - 1] + (points[i] - points[i - 1]) * (k * 1.0 / steps);
            wkt += Format("{}{} {}", wkt.size() > 12 ? ", " : "", p.x, p.y);
        }
    }
    return wkt + ")";
}

TEST_F(CollapseDualLines, TreatsAPairAlikeHoweverItLies) {
    // Turned, a straight side's vertices are rounded to either side of the line through them, and the outline of the
    // data bridges those that fall just inside it. The slivers that it leaves between are no open space beside the
    // side: however the pair lies, a narrow one gets its centre line and nothing else, and one wider than the maximum
    // width nothing. Two squares one inside the other enclose areas, and are both copied whole however they lie.
    struct Case {
        const char* name;
        std::vector<std::vector<WKSPoint>> sides;
        double spacing;
        const char* width;
        int centerlines, copies;
    };
    const Case cases[] = {
        {"4 m apart", {{{0, 0}, {100, 0}}, {{100, 4}, {0, 4}}}, 2, "12 Meters", 1, 0},
        {"20 m apart", {{{0, 0}, {100, 0}}, {{100, 20}, {0, 20}}}, 5, "12 Meters", 0, 0},
        {"squares",
         {{{0, 0}, {0, 20}, {20, 20}, {20, 0}, {0, 0}}, {{4, 4}, {4, 16}, {16, 16}, {16, 4}, {4, 4}}},
         2,
         "12 Meters",
         0,
         2},
    };
    for (const Case& c : cases) {
        for (const WKSPoint origin : {WKSPoint{0, 0}, WKSPoint{500000, 4000000}}) {
            for (int degrees = 0; degrees < 360; degrees += 15) {
                SCOPED_TRACE(Format("{} at {} {}, {} degrees", c.name, origin.x, origin.y, degrees));
                const double angle = degrees * std::numbers::pi / 180, cos = std::cos(angle), sin = std::sin(angle);
                // A vertex every `spacing` m along the sides, each turned on its own as another program turns them.
                Grid lines;
                for (const auto& side : c.sides) {
                    String wkt = "LINESTRING (";
                    for (size_t i = 0; i + 1 < side.size(); ++i) {
                        const WKSPoint along = (side[i + 1] - side[i]) * (1 / Distance(side[i], side[i + 1]));
                        for (double at = i == 0 ? 0 : c.spacing; at <= Distance(side[i], side[i + 1]);
                             at += c.spacing) {
                            const WKSPoint p = side[i] + along * at;
                            wkt += Format("{}{} {}", wkt.size() > 12 ? ", " : "", origin.x + p.x * cos - p.y * sin,
                                          origin.y + p.x * sin + p.y * cos);
                        }
                    }
                    lines.push_back({wkt + ")"});
                }
                MakeFeatures(c_lines, "", lines);
                Run("CollapseDualLinesToCenterline", {c_lines, c_out, c.width});
                const std::vector<Piece> pieces = Pieces(1), copies = Pieces(2);
                EXPECT_EQ(ReadShapes(c_out).size(), static_cast<size_t>(c.centerlines + c.copies));
                EXPECT_EQ(pieces.size(), static_cast<size_t>(c.centerlines));
                for (const Piece& piece : pieces)
                    EXPECT_NEAR(piece.length, 100, 1e-6);
                EXPECT_EQ(copies.size(), static_cast<size_t>(c.copies));
                std::vector<double> lengths;
                for (const Piece& copy : copies)
                    lengths.push_back(copy.length);
                std::ranges::sort(lengths);
                if (c.copies == 2 && lengths.size() == 2) {
                    EXPECT_NEAR(lengths[0], 48, 1e-6);
                    EXPECT_NEAR(lengths[1], 80, 1e-6);
                }
            }
        }
    }
}

/// How many line ends lie within 0.01 of the point.
int EndsAt(std::span<const Piece> pieces, WKSPoint point) {
    int count = 0;
    for (const Piece& piece : pieces)
        count += (Distance(piece.from, point) < 0.01) + (Distance(piece.to, point) < 0.01);
    return count;
}

TEST_F(CollapseDualLines, JoinsTheRoadsOfAJunctionAtOnePoint) {
    // A road 8 m wide with a side road: its three corridors meet between the two corners and the straight side.
    MakeFeatures(c_lines, "",
                 {{Dense({{-100, -4}, {100, -4}})},
                  {Dense({{-100, 4}, {-4, 4}, {-4, 100}})},
                  {Dense({{4, 100}, {4, 4}, {100, 4}})}});
    Run("CollapseDualLinesToCenterline", {c_lines, c_out, "12 Meters"});
    std::vector<Piece> pieces = Pieces(1);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(EndsAt(pieces, {0, 0}), 3);
    for (const WKSPoint end : {WKSPoint{-100, 0}, WKSPoint{100, 0}, WKSPoint{0, 100}})
        EXPECT_EQ(EndsAt(pieces, end), 1) << end.x << " " << end.y;
    // Each between its own two sides.
    std::vector<std::pair<int64_t, int64_t>> sides;
    for (const Piece& piece : pieces)
        sides.push_back(std::minmax(piece.left, piece.right));
    EXPECT_THAT(sides, UnorderedElementsAreArray(std::vector<std::pair<int64_t, int64_t>>{{1, 2}, {1, 3}, {2, 3}}));

    // Two straight roads crossing: four corridors, one point where their through-lines cross.
    MakeFeatures(c_lines, "",
                 {{Dense({{-100, -4}, {-4, -4}, {-4, -100}})},
                  {Dense({{4, -100}, {4, -4}, {100, -4}})},
                  {Dense({{100, 4}, {4, 4}, {4, 100}})},
                  {Dense({{-4, 100}, {-4, 4}, {-100, 4}})}});
    Run("CollapseDualLinesToCenterline", {c_lines, c_out, "12 Meters"});
    pieces = Pieces(1);
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(EndsAt(pieces, {0, 0}), 4);
}

/// The sides of roads 8 m wide and 100 m long that leave the origin in the directions (degrees, ascending), each
/// side running from one road round the corner into the next.
Grid Star(std::vector<double> directions) {
    Grid sides;
    for (size_t i = 0; i < directions.size(); ++i) {
        const double a = directions[i] * std::numbers::pi / 180,
                     b = directions[(i + 1) % directions.size()] * std::numbers::pi / 180;
        const WKSPoint alongA{std::cos(a), std::sin(a)}, alongB{std::cos(b), std::sin(b)};
        const WKSPoint startA = WKSPoint{-alongA.y, alongA.x} * 4.0, startB = WKSPoint{alongB.y, -alongB.x} * 4.0;
        // The corner where the left side of road a meets the right side of road b.
        const double t = Cross(startB - startA, alongB) / Cross(alongA, alongB);
        sides.push_back({Dense({startA + alongA * 100.0, startA + alongA * t, startB + alongB * 100.0})});
    }
    return sides;
}

TEST_F(CollapseDualLines, JoinsFiveOrSixRoadsAtOnePoint) {
    // Two straight through-roads and a diagonal; three straight through-roads.
    for (const std::vector<double>& directions :
         {std::vector<double>{0, 45, 90, 180, 270}, std::vector<double>{0, 60, 120, 180, 240, 300}}) {
        SCOPED_TRACE(directions.size());
        MakeFeatures(c_lines, "", Star(directions));
        Run("CollapseDualLinesToCenterline", {c_lines, c_out, "12 Meters"});
        const std::vector<Piece> pieces = Pieces(1);
        ASSERT_EQ(pieces.size(), directions.size());
        EXPECT_EQ(EndsAt(pieces, {0, 0}), static_cast<int>(directions.size()));
        EXPECT_TRUE(Pieces(2).empty());
        EXPECT_TRUE(Pieces(3).empty());
    }
}

TEST_F(CollapseDualLines, OutlinesAJunctionThatItCannotResolve) {
    // Six roads of which only two pairs run straight through, and seven roads: the junction gets no point, its
    // outline is copied as a closed line, and each road's centre line ends on it.
    for (const std::vector<double>& directions :
         {std::vector<double>{0, 45, 90, 135, 180, 270}, std::vector<double>{0, 50, 100, 150, 200, 250, 300}}) {
        SCOPED_TRACE(directions.size());
        MakeFeatures(c_lines, "", Star(directions));
        Run("CollapseDualLinesToCenterline", {c_lines, c_out, "12 Meters"});
        const std::vector<Piece> pieces = Pieces(1), copies = Pieces(2);
        EXPECT_TRUE(Pieces(3).empty());
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(copies[0].from, copies[0].to);
        EXPECT_EQ(copies[0].left, 0);
        EXPECT_EQ(copies[0].right, 0);
        Geometry ring;
        for (const Geometry& shape : ReadShapes(c_out)) {
            if (shape.Length() == copies[0].length)
                ring = shape;
        }
        ASSERT_EQ(pieces.size(), directions.size());
        for (const Piece& piece : pieces) {
            const WKSPoint inner = Distance(piece.from, {0, 0}) < Distance(piece.to, {0, 0}) ? piece.from : piece.to;
            double nearest = 1e9;
            for (size_t i = 1; i < ring.VertexCount(); ++i)
                nearest = std::min(nearest, SquaredDistanceToSegment(ring.XY()[i - 1], ring.XY()[i], inner));
            EXPECT_LT(std::sqrt(nearest), 0.01) << inner.x << " " << inner.y;
        }
    }
}

TEST_F(CollapseDualLines, TurnsTheStreetsBetweenBlocksIntoANetwork) {
    // Five by five blocks of 50 m with streets 8 m wide between them: four streets each way, crossing at 16
    // junctions, each street cut into five pieces by the crossings and the ends.
    Grid blocks;
    for (int column = 0; column < 5; ++column) {
        for (int row = 0; row < 5; ++row) {
            const double x = 58.0 * column, y = 58.0 * row;
            blocks.push_back({Dense({{x, y}, {x + 50, y}, {x + 50, y + 50}, {x, y + 50}, {x, y}})});
        }
    }
    MakeFeatures(c_lines, "", blocks);
    Run("CollapseDualLinesToCenterline", {c_lines, c_out, "12 Meters"});
    const std::vector<Piece> pieces = Pieces(1);
    ASSERT_EQ(pieces.size(), 40u);
    EXPECT_TRUE(Pieces(2).empty());
    for (int column = 1; column < 5; ++column) {
        for (int row = 1; row < 5; ++row)
            EXPECT_EQ(EndsAt(pieces, {58.0 * column - 4, 58.0 * row - 4}), 4) << column << " " << row;
    }
    for (const Piece& piece : pieces)
        EXPECT_NE(piece.left, piece.right);
}

TEST_F(CollapseDualLines, JoinsTwoCrossingsOfOneRoadByAJunctionLine) {
    // Two side roads meet the through-road 30 m apart, with no corridor between them: one line joins the two
    // junction points, and every centre line ends at one of them.
    MakeFeatures(c_lines, "",
                 {{"LINESTRING (-100 -4, -4 -4, -4 -100)"},
                  {"LINESTRING (4 -100, 4 -4, 100 -4)"},
                  {"LINESTRING (100 4, 34 4, 34 100)"},
                  {"LINESTRING (26 100, 26 4, -100 4)"}});
    Run("CollapseDualLinesToCenterline", {c_lines, c_out, "12 Meters"});
    const std::vector<Piece> junctions = Pieces(3), pieces = Pieces(1);
    ASSERT_EQ(junctions.size(), 1u);
    EXPECT_EQ(junctions[0].left, 0);
    EXPECT_EQ(junctions[0].right, 0);
    EXPECT_NEAR(junctions[0].length, 30, 1e-9);
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(EndsAt(pieces, junctions[0].from) + EndsAt(pieces, junctions[0].to), 4);
}

TEST_F(CollapseDualLines, RunsOnThroughABend) {
    // The outline of a buffered bend: a fan of short segments round the outer side, one corner on the inner. The
    // triangles among them have no edge on a line, yet the corridor runs on through them.
    std::vector<WKSPoint> outer{{0, -20}, {2000, -20}};
    for (int degrees = 5; degrees < 27; degrees += 5) {
        const double angle = (degrees - 90) * std::numbers::pi / 180;
        outer.push_back({2000 + 20 * std::cos(angle), 20 * std::sin(angle)});
    }
    outer.push_back({2008.944, -17.889});
    outer.push_back({4003.248, 979.263});
    String outerLine = "LINESTRING (";
    for (WKSPoint point : outer)
        outerLine += Format("{}{} {}", point.x == 0 ? "" : ", ", point.x, point.y);
    MakeFeatures(c_lines, "", {{"LINESTRING (0 20, 1995.279 20, 3985.35 1015.035)"}, {outerLine + ")"}});
    Run("CollapseDualLinesToCenterline", {c_lines, c_out, "50 Meters"});
    const std::vector<Piece> pieces = Pieces(1);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_GT(pieces[0].length, 4200);
}

TEST_F(CollapseDualLines, CopiesTheSideOfAWideGap) {
    // The upper side steps back 46 m for 60 m: no centre line crosses the square, whose side is copied as it stands.
    MakeFeatures(c_lines, "",
                 {{Dense({{0, 0}, {200, 0}})}, {Dense({{0, 4}, {60, 4}, {60, 50}, {120, 50}, {120, 4}, {200, 4}})}});
    Run("CollapseDualLinesToCenterline", {c_lines, c_out, "12 Meters"});
    const std::vector<Piece> pieces = Pieces(1), copies = Pieces(2);
    ASSERT_EQ(pieces.size(), 2u);
    for (const Piece& piece : pieces) {
        EXPECT_THAT((std::vector<int64_t>{piece.left, piece.right}), UnorderedElementsAreArray({1, 2}));
        EXPECT_TRUE(std::min(piece.from.x, piece.to.x) > 100 || std::max(piece.from.x, piece.to.x) < 80);
    }
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].left, 0);
    EXPECT_EQ(copies[0].right, 0);
    // The copy runs round the square and joins the centre lines on either side.
    EXPECT_GT(copies[0].length, 140);
    EXPECT_EQ(EndsAt(pieces, copies[0].from) + EndsAt(pieces, copies[0].to), 2);
}

TEST_F(CollapseDualLines, RunsAStubFromAJunctionIntoARoadEndJustBeyondIt) {
    // The through-road ends closed 5 m past the side road: between the junction and the closed end lies one triangle,
    // through which a stub runs from the junction point to the end.
    MakeFeatures(c_lines, "",
                 {{Dense({{-100, -4}, {5, -4}, {5, 4}, {4, 4}, {4, 100}})}, {Dense({{-4, 100}, {-4, 4}, {-100, 4}})}});
    Run("CollapseDualLinesToCenterline", {c_lines, c_out, "12 Meters"});
    const std::vector<Piece> pieces = Pieces(1);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(EndsAt(pieces, {0, 0}), 3);
    const auto stub = std::ranges::find_if(pieces, [](const Piece& piece) { return piece.length < 10; });
    ASSERT_NE(stub, pieces.end());
    EXPECT_EQ(EndsAt(std::span(&*stub, 1), {5, 0}), 1);
    EXPECT_EQ(stub->left, 1);
    EXPECT_EQ(stub->right, 1);
    EXPECT_TRUE(Pieces(2).empty());
}

TEST_F(CollapseDualLines, EndsARoadAtItsClosedEnd) {
    // The centre line runs into the turn, short of the end by no more than the road's width.
    MakeFeatures(c_lines, "", {{Dense({{0, -4}, {100, -4}, {104, 0}, {100, 4}, {0, 4}})}});
    Run("CollapseDualLinesToCenterline", {c_lines, c_out, "12 Meters"});
    const std::vector<Piece> pieces = Pieces(1);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_GT(pieces[0].length, 96);
    EXPECT_LE(pieces[0].length, 104);
    EXPECT_EQ(pieces[0].left, 1);
    EXPECT_EQ(pieces[0].right, 1);
}

TEST_F(CollapseDualLines, TakesASideGivenTwiceAcrossALineThatCrossesIt) {
    // A short line crosses the lower side, which is given a second time over the crossing: the second copy meets the
    // crossing already made, and the result is that of the side given once.
    const String lower =
        "LINESTRING (382.672 82.282, 370.31 98.004, 357.947 113.725, 356.298 115.822, 343.935 131.543, "
        "331.573 147.265)";
    const Grid once{{lower},
                    {"LINESTRING (387.389 85.991, 336.289 150.974)"},
                    {"LINESTRING (358.035 114.062, 356.181 "
                     "115.095)"}};
    Grid twice = once;
    twice.push_back({lower});
    std::vector<std::vector<double>> lengths;
    for (const Grid& lines : {once, twice}) {
        MakeFeatures(c_lines, "", lines);
        Run("CollapseDualLinesToCenterline", {c_lines, c_out, "12 Meters"});
        std::vector<double>& found = lengths.emplace_back();
        for (int type : {1, 2}) {
            for (const Piece& piece : Pieces(type))
                found.push_back(std::round(piece.length * 1000) / 1000);
        }
        std::ranges::sort(found);
    }
    EXPECT_FALSE(lengths[0].empty());
    EXPECT_EQ(lengths[0], lengths[1]);
}

TEST_F(CollapseDualLines, EndsARoadWithANicheAtItsEndAtOnePoint) {
    // The road closes 0.6 m past a niche in its north side. The niche is a dead end, not a road: the junction has one
    // corridor, and its point is the centre of the circle through the niche's mouth and the road end's lower corner.
    // The road's centre line and the niche's end there.
    MakeFeatures(c_lines, "",
                 {{Dense({{-100, -2.2},
                          {0.6, -2.2},
                          {0.6, 2.2},
                          {-0.81, 2.2},
                          {-1.07, 2.7},
                          {-1.64, 3.5},
                          {-1.75, 2.61},
                          {-2.3, 2.2},
                          {-100, 2.2}},
                         6)}});
    Run("CollapseDualLinesToCenterline", {c_lines, c_out, "12 Meters"});
    const WKSPoint a{-0.81, 2.2}, b{-2.3, 2.2}, c{0.6, -2.2};
    // On the bisector of the mouth ab, as far from a as from c.
    const double x = (a.x + b.x) / 2;
    const WKSPoint centre{x, (Dot(c, c) - Dot(a, a) - 2 * x * (c.x - a.x)) / (2 * (c.y - a.y))};
    const std::vector<Piece> pieces = Pieces(1);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(EndsAt(pieces, centre), 2) << centre.x << " " << centre.y;
    EXPECT_EQ(EndsAt(pieces, {-100, 0}), 1);
    EXPECT_TRUE(Pieces(3).empty());
}

TEST_F(CollapseDualLines, EndsEachRoadAtThePointOfItsOwnExit) {
    // Through-roads east-west and north-south cross at (0 0); a diagonal road, its middle line 3 m north-west of the
    // crossing, meets the north road at (0 4.24). The dead end in the south-west corner is an exit without a road of
    // its own, ahead of the others: the east road still ends at (0 0), the north and the diagonal road at (0 4.24).
    MakeFeatures(c_lines, "",
                 {{Dense({{100, 4}, {5.414, 4}, {71.418, 70.004}})},
                  {Dense({{65.761, 75.66}, {4, 13.899}, {4, 100}})},
                  {Dense({{-4, 100}, {-4, 4}, {-100, 4}})},
                  {Dense({{-100, -4}, {-6, -4}, {-8.243, -8.243}, {-4, -6}, {-4, -100}})},
                  {Dense({{4, -100}, {4, -4}, {100, -4}})}});
    Run("CollapseDualLinesToCenterline", {c_lines, c_out, "12 Meters"});
    const std::vector<Piece> junctions = Pieces(3), pieces = Pieces(1);
    ASSERT_EQ(junctions.size(), 1u);
    const WKSPoint crossing{0, 0}, meeting{0, 4.2425};
    ASSERT_EQ(EndsAt(junctions, crossing) + EndsAt(junctions, meeting), 2);
    const auto endOf = [&](WKSPoint far) {
        for (const Piece& piece : pieces) {
            if (Distance(piece.from, far) < 0.01)
                return piece.to;
            if (Distance(piece.to, far) < 0.01)
                return piece.from;
        }
        return far;
    };
    EXPECT_LT(Distance(endOf({100, 0}), crossing), 0.01);
    EXPECT_LT(Distance(endOf({-100, 0}), crossing), 0.01);
    EXPECT_LT(Distance(endOf({0, -100}), crossing), 0.01);
    EXPECT_LT(Distance(endOf({0, 100}), meeting), 0.01);
    EXPECT_LT(Distance(endOf({68.5895, 72.832}), meeting), 0.01);
}

TEST_F(CollapseDualLines, AnEmptyInputGivesAnEmptyOutputWithoutTheFields) {
    MakeFeatures(c_lines, "", {{"LINESTRING (0 0, 100 0)"}});
    MakeLayer("none", c_lines, "OBJECTID = 5");
    const ToolResult result = Run("CollapseDualLinesToCenterline", {"none", c_out, "12 Meters"});
    EXPECT_TRUE(result.Warned(117)) << result.Log();
    EXPECT_EQ(FieldNames(c_out), "");
}

TEST_F(CollapseDualLines, RefusesToReplaceAnOutputBeingEdited) {
    MakeFeatures(c_lines, "", {{"LINESTRING (0 0, 100 0)"}, {"LINESTRING (100 2, 0 2)"}});
    Run("CollapseDualLinesToCenterline", {c_lines, c_out, "12 Meters"});
    {
        const AutoEditSession editing(OpenTable(c_out));
        const ToolResult result = Try("CollapseDualLinesToCenterline", {c_lines, c_out, "12 Meters"});
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.ErrorId(), 496) << result.Log();
    }
    EXPECT_EQ(ReadShapes(c_out).size(), 1u);
}

TEST_F(CollapseDualLines, RefusesBadWidths) {
    MakeFeatures(c_lines, "", {{"LINESTRING (0 0, 100 0)"}});
    for (const auto& [values, id] : std::vector<std::pair<StringArray, int>>{{{c_lines, c_out, "0 Meters"}, 164},
                                                                             {{c_lines, c_out, "10", "-1 Meters"}, 168},
                                                                             {{c_lines, c_out, "10", "-1"}, 168},
                                                                             {{c_lines, c_out, "10", "10"}, 168}}) {
        const ToolResult result = Try("CollapseDualLinesToCenterline", values);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.ErrorId(), id) << result.Log();
    }
}

}  // namespace
}  // namespace kessaline
