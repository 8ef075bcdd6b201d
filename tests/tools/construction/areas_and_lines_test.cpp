/*
 * Covers three tools that node their inputs, cutting them where they cross, touch or overlap:
 * FeatureToPolygon builds areas from the pieces, FeatureToLine writes the pieces, and
 * PolygonToLine writes borders with the polygons on either side. Simple cases are in-memory
 * datasets with areas that can be worked out by hand. The cases with arcs go through a drawing
 * saved as DXF, because there the result has to keep its curves and still be free of
 * self-crossings. Rows are mostly compared without regard to order.
 */
#include "host/data/cad/dxf.h"
#include "host/geometry/densify.h"
#include "host/geometry/shape_check.h"
#include "host/geometry/wkt.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using testing::UnorderedElementsAreArray;

constexpr const char *c_lines = "in_memory/lines", *c_lots = "in_memory/lots", *c_labels = "in_memory/labels",
                     *c_out = "in_memory/out";
constexpr const char* c_linesAndLots = "in_memory/lines;in_memory/lots";

// Holds the two helpers of the polygon tests: a set of lines that closes two cells, and a run over
// a drawing that checks each resulting area for simplicity before the test looks at it.
class FeatureToPolygon : public ToolTest {
protected:
    /// Two cells, of 40 and 60, that only crossings and a T-junction close.
    static void MakeCrossingLines() {
        // The outer lines run 1 past the corners, so the cells close where lines cross; the line
        // at x = 4 ends on its neighbours and splits the 10 by 10 square into 4 * 10 and 6 * 10.
        // The row without a shape must not disturb the run.
        MakeFeatures(c_lines, "road LONG",
                     {{"LINESTRING (-1 0, 11 0)", 1},
                      {"LINESTRING (-1 10, 11 10)", 2},
                      {"MULTILINESTRING ((0 -1, 0 11), (10 -1, 10 11))", 3},
                      {"NULL", 4},
                      {"LINESTRING (4 0, 4 10)", 5}});
    }

    /// The areas of a drawing's lines, each of which must be simple, also in chords of a quarter degree.
    std::vector<Geometry> SimpleAreasOf(const cad::Drawing& drawing) {
        // The result stays in c_out, where a test can go on working with it, as the one with
        // Dissolve does. A test that calls this more than once needs overwriteOutputs, since the
        // output name is the same each time.
        cad::SaveDxf(drawing, "AC1015", sandbox / "drawing.dxf");
        Run("FeatureToPolygon", {"drawing.dxf/Polyline", c_out});
        std::vector<Geometry> areas = ReadShapes(c_out);
        for (const Geometry& area : areas) {
            // Checked first with its true arcs and then as chords: arcs that merely touch can be
            // simple while the chords drawn in their place cross.
            EXPECT_EQ(CheckShape(area, {}), std::nullopt) << ToWkt(area);
            EXPECT_EQ(CheckShape(Densify(area, {.angle = std::numbers::pi / 720}), {}), std::nullopt) << ToWkt(area);
        }
        return areas;
    }
};

TEST_F(FeatureToPolygon, ClosesAreasAtCrossingsAndJunctions) {
    MakeCrossingLines();
    Run("FeatureToPolygon", {c_lines, c_out});
    // Lines alone give areas without attributes; the road field is not carried over.
    EXPECT_EQ(FieldNames(c_out), "");
    EXPECT_THAT(ReadColumn(c_out, "@area"), UnorderedElementsAreArray(Values{40.0, 60.0}));
}

TEST_F(FeatureToPolygon, TakesTheValuesOfTheFirstLabelInAnArea) {
    MakeCrossingLines();
    MakeFeatures(c_lots, "lot LONG", {{"POLYGON ((20 0, 20 1, 21 1, 21 0, 20 0))", 9}});
    MakeFeatures(c_labels, "name TEXT 9",
                 {{"POINT (50 50)", "far"}, {"POINT (3 3)", "first"}, {"POINT (1 1)", "second"}});
    // (3, 3) and (1, 1) both lie in the cell of 40, and the earlier row wins. (50, 50) lies in no
    // area and is dropped, and areas without a label get null. Once labels are given, the lot
    // field of the polygons is not taken either.
    Run("FeatureToPolygon", {c_linesAndLots, c_out, "--label_features=in_memory/labels"});
    EXPECT_EQ(FieldNames(c_out), "name");
    EXPECT_THAT(ReadGrid(c_out, "@area, name"),
                UnorderedElementsAreArray(Grid{{40.0, "first"}, {60.0, null}, {1.0, null}}));

    // The same labels with NO_ATTRIBUTES: their fields are left out, but the number of areas does
    // not change.
    Run("FeatureToPolygon", {c_linesAndLots, "in_memory/bare", "#", "NO_ATTRIBUTES", c_labels});
    EXPECT_EQ(FieldNames("in_memory/bare"), "");
    EXPECT_EQ(ReadShapes("in_memory/bare").size(), 3);
}

TEST_F(FeatureToPolygon, WithoutLabelsWritesAnAreaForEachPolygonThatItLiesIn) {
    // This line is open along x = 0 and becomes an area of 1 only together with the edge of the
    // first polygon.
    MakeFeatures(c_lines, "road LONG", {{"LINESTRING (0 0, -1 0, -1 1, 0 1)", 1}});
    MakeFeatures(c_lots, "people DOUBLE",
                 {{"POLYGON ((0 0, 0 1, 5 1, 5 0, 0 0))", 50.0}, {"POLYGON ((3 0, 3 1, 9 1, 9 0, 3 0))", 6.0}});
    // Marks people as a ratio field, so a polygon's value is shared out by area when the polygon
    // is cut.
    MakeLayer("lots", c_lots).fieldInfo.entries = {{.field = "people", .newName = "people", .ratio = true}};
    // The polygons cover x from 0 to 5 and from 3 to 9, so the overlap of 2 comes out twice, once
    // for each. The 50 people over 5 units give 30 and 20, the 6 over 6 units give 2 and 4. The
    // area outside both has -1 and null. NO_ATTRIBUTES does not hold these fields back, as there
    // are no labels here.
    Run("FeatureToPolygon", {"in_memory/lines;lots", c_out, "#", "NO_ATTRIBUTES"});
    EXPECT_EQ(FieldNames(c_out), "FID_lots,people");
    EXPECT_THAT(
        ReadGrid(c_out, "@area, FID_lots, people"),
        UnorderedElementsAreArray(Grid{{1.0, -1, null}, {3.0, 1, 30.0}, {2.0, 1, 20.0}, {2.0, 2, 2.0}, {4.0, 2, 4.0}}));
}

TEST_F(FeatureToPolygon, ClosesGapsWithinTheToleranceAndKeepsHeights) {
    MakeFeatures(c_lines, "", {{"LINESTRING Z (0 0 1, 0 4 2, 4 4 3)"}, {"LINESTRING Z (4 4 3, 4 0 4, 0.25 0 1)"}});
    MakeFeatures(c_labels, "", {{"POINT (1 1)"}});
    // The second line stops at x = 0.25, short of the start of the first, so nothing closes
    // without a tolerance and the tool warns.
    EXPECT_TRUE(Run("FeatureToPolygon", {c_lines, "in_memory/open"}).Warned(117));
    // 50 centimeters bridge the gap of 0.25. The end at 0.25 is drawn onto (0, 0), and the ring
    // keeps the height of each corner.
    Run("FeatureToPolygon", {c_lines, c_out, "50 Centimeters", "#", c_labels});
    EXPECT_EQ(ReadColumn(c_out, "@wkt"), Values{"POLYGON Z ((0 0 1, 0 4 2, 4 4 3, 4 0 4, 0 0 1))"});

    // A tolerance that is too fine is a warning and the run goes on; one that is too coarse is an
    // error, and no output dataset is left.
    EXPECT_TRUE(Run("FeatureToPolygon", {c_lines, "in_memory/fine", "0.00001"}).Warned(505));
    EXPECT_EQ(Try("FeatureToPolygon", {c_lines, "in_memory/coarse", "500 Kilometers"}).ErrorId(), 81);
    EXPECT_FALSE(Try("GetCount", {"in_memory/coarse"}).ok);
}

TEST_F(FeatureToPolygon, ArcsThatTouchOrCrossKeepTheirCirclesAndTheAreasStaySimple) {
    // Three windings of a coil: the first and the third circle touch where the second has its centre, and each
    // crosses the next.
    cad::Drawing drawing;
    // The arcs also join end to end: the second ends at 150 degrees, at (2.835, 11.25), which is
    // where the first starts at 210 degrees.
    for (const auto& [y, start, end] : {std::tuple{12.5, 210.0, 90.0}, {10.0, 210.0, 150.0}, {7.5, 210.0, 150.0}})
        drawing.Add(drawing.ModelSpace(), {.data = cad::Arc{{5, y, 0}, 2.5, start, end}});
    const std::vector<Geometry> areas = SimpleAreasOf(drawing);
    ASSERT_EQ(areas.size(), 3u);
    for (const Geometry& area : areas) {
        EXPECT_TRUE(area.HasCurves());
        // Every vertex is where two circles meet, so it lies on two of them.
        for (WKSPoint at : area.XY()) {
            // At (5, 10), where the first and third circles touch, the distance to the second
            // centre is 0, so the count there is 2 as well.
            const auto onCircle = [&](double y) { return std::abs(Distance(at, {5, y}) - 2.5) < 1e-6; };
            EXPECT_EQ(std::ranges::count_if(std::array{12.5, 10.0, 7.5}, onCircle), 2) << ToWkt(area);
        }
    }
}

TEST_F(FeatureToPolygon, AHoleThatTouchesACircleMeetsItAtAVertex) {
    cad::Drawing drawing;
    drawing.Add(drawing.ModelSpace(), {.data = cad::Circle{{0, 0, 0}, 10}});
    for (const auto& [from, to] :
         {std::pair{cad::Point3{0, 10, 0}, cad::Point3{4, 5, 0}}, {{4, 5, 0}, {-4, 5, 0}}, {{-4, 5, 0}, {0, 10, 0}}})
        drawing.Add(drawing.ModelSpace(), {.data = cad::Line{from, to}});
    const std::vector<Geometry> areas = SimpleAreasOf(drawing);
    ASSERT_EQ(areas.size(), 2u);
    const auto holed = std::ranges::find(areas, size_t{2}, &Geometry::PathCount);
    ASSERT_NE(holed, areas.end());
    // The vertex has to be in the outline as well as in the hole. If the outline passed through
    // the point on an arc without a vertex, chords in place of the arc could cut across the top of
    // the hole.
    EXPECT_EQ(std::ranges::count(holed->XY(), WKSPoint{0, 10}), 2) << ToWkt(*holed);
}

TEST_F(FeatureToPolygon, AreasDissolvedWhereTheyTouchMeetAtAVertex) {
    // A gate of three arcs, and a bubble at its tip that its arcs end on.
    cad::Drawing drawing;
    // The first two arcs end at the tip (30, 5): 10 + 25 * 0.8 = 30 and -10 + 25 * 0.6 = 5. The
    // third arc closes the gate between (10, -5) and (10, 15).
    for (const cad::Arc& arc : {cad::Arc{{10, -10, 0}, 25, 36.8698976458, 90},
                                {{10, 20, 0}, 25, 270, 323.130102354},
                                {{0, 5, 0}, 14.1421356237, 315, 45}})
        drawing.Add(drawing.ModelSpace(), {.data = arc});
    // Its leftmost point is 32.5 - 2.5 = 30, the tip, so the gate and the bubble share one point
    // and no edge.
    drawing.Add(drawing.ModelSpace(), {.data = cad::Circle{{32.5, 5, 0}, 2.5}});
    EXPECT_EQ(SimpleAreasOf(drawing).size(), 2u);
    // Works on the areas that SimpleAreasOf has just left in c_out. Joining them must not lose the
    // vertex at the shared point, which the noding had put there.
    Run("Dissolve", {c_out, "in_memory/gate"});

    const std::vector<Geometry> dissolved = ReadShapes("in_memory/gate");
    ASSERT_EQ(dissolved.size(), 1u);
    EXPECT_EQ(CheckShape(dissolved[0], {}), std::nullopt) << ToWkt(dissolved[0]);
    const auto atTip = [](WKSPoint at) { return Distance(at, {30, 5}) < 1e-6; };
    EXPECT_EQ(std::ranges::count_if(dissolved[0].XY(), atTip), 3) << ToWkt(dissolved[0]);
}

TEST_F(FeatureToPolygon, AreasWhoseArcsWouldCrossKeepTheirChords) {
    // A small circle inside a large one, touching it: the large one's arc restored over the chords that the noding
    // laid along both would cross the small one.
    cad::Drawing drawing;
    // The centres are 15.507 apart, which is the difference of the radii 16.084 and 0.577, so the
    // circles touch from inside.
    drawing.Add(drawing.ModelSpace(),
                {.data = cad::Circle{{5.6475624902213255, -17.401784895113593, 0}, 16.083823784598323}});
    drawing.Add(drawing.ModelSpace(),
                {.data = cad::Circle{{12.917011907098765, -3.704102309378051, 0}, 0.5766833956000188}});
    const std::vector<Geometry> areas = SimpleAreasOf(drawing);
    ASSERT_EQ(areas.size(), 2u);
    // Exactly one area still has curves; the other stays in chords, as an arc there would cross
    // its neighbour.
    EXPECT_EQ(std::ranges::count_if(areas, &Geometry::HasCurves), 1);
}

TEST_F(FeatureToPolygon, ACircleThatTouchesAnotherFromInsideLeavesAreasThatChordsOfAnyStepKeepSimple) {
    // Small circles inside large ones, touching them: where the ring of what lies between them comes to a point, or
    // meets the small one's at a vertex, the large one's chords at steps that other programs take cross the small
    // one's. So they do where the small one only comes nearer the large one than the large one's chords run inside it
    // (0.003 of 0.0061 at 4 degrees), away from any vertex.
    const double nearly = (9 - 0.003) * std::numbers::sqrt2 / 2;
    // In the first two cases the distance of the centres equals the difference of the radii, so
    // the circles touch. In the third the small centre is 8.997 from the origin, so its circle
    // reaches 9.997 and stops 0.003 short of the large one. Chords of 4 degrees run up to 10 * (1
    // - cos 2°) = 0.0061 inside the large circle and would cut it; chords of 2 degrees, at 0.0015,
    // would not.
    const struct {
        cad::Circle large, small;
    } cases[] = {
        {{{15.169192557611339, -35.750838130974955, 0}, 33.39265375721061},
         {{6.605071578751753, -8.585844707152845, 0}, 4.909658200969664}},
        {{{60.05654396108517, 60.95630265844861, 0}, 25.034558635077943},
         {{66.78785438749736, 80.48146190732894, 0}, 4.381656084810036}},
        {{{0, 0, 0}, 10}, {{nearly, nearly, 0}, 1}},
    };
    // SimpleAreasOf writes to the same output for every case in the loop.
    environment.overwriteOutputs = true;
    for (const auto& [large, small] : cases) {
        SCOPED_TRACE(large.center.x);
        cad::Drawing drawing;
        drawing.Add(drawing.ModelSpace(), {.data = large});
        drawing.Add(drawing.ModelSpace(), {.data = small});
        const std::vector<Geometry> areas = SimpleAreasOf(drawing);
        ASSERT_EQ(areas.size(), 2u);
        // SimpleAreasOf has checked the arcs and the step of a quarter degree already; these are
        // coarser steps, where chords stray further from the arc.
        for (const Geometry& area : areas)
            for (const double degrees : {4.0, 2.0, 1.0, 0.5})
                EXPECT_EQ(CheckShape(Densify(area, {.angle = degrees * std::numbers::pi / 180}), {}), std::nullopt)
                    << degrees << " " << ToWkt(area);
        // The small circle keeps its arcs.
        EXPECT_EQ(std::ranges::count_if(areas, &Geometry::HasCurves), 1);
    }
}

TEST_F(FeatureToPolygon, ALineThatTouchesACircleMeetsItWhereItTouches) {
    // A circle, a line that touches it, and two lines from the line's ends to the centre.
    const WKSPoint touch{5 * std::cos(-2.1), 5 * std::sin(-2.1)}, along{-touch.y * 0.8, touch.x * 0.8};
    cad::Drawing drawing;
    drawing.Add(drawing.ModelSpace(), {.data = cad::Circle{{0, 0, 0}, 5}});
    for (const WKSPoint end : {touch - along, touch + along}) {
        drawing.Add(drawing.ModelSpace(), {.data = cad::Line{{end.x, end.y, 0}, {0, 0, 0}}});
    }
    drawing.Add(drawing.ModelSpace(), {.data = cad::Line{{(touch - along).x, (touch - along).y, 0},
                                                         {(touch + along).x, (touch + along).y, 0}}});
    const std::vector<Geometry> areas = SimpleAreasOf(drawing);
    // The two lines to the centre cut the disc into two sectors, and outside the circle a sliver
    // is left on either side of the point of touch.
    ASSERT_EQ(areas.size(), 4u);
    EXPECT_TRUE(std::ranges::all_of(areas, &Geometry::HasCurves));
    // Two of the four areas have a vertex there: the slivers come to a point where line and circle
    // meet, so neither could close without it.
    const auto atTouch = [&](WKSPoint at) { return Distance(at, touch) < 1e-9; };
    EXPECT_EQ(
        std::ranges::count_if(areas, [&](const Geometry& area) { return std::ranges::any_of(area.XY(), atTouch); }), 2);
}

TEST_F(FeatureToPolygon, ArcsThatWouldCrossALineNearTheirEndKeepTheirChords) {
    // Circles and arcs drawn at random, two of them touching inside and a line touching one of those: the sliver
    // between them has an arc restored through nodes off its circle, which crosses the line just past its end.
    cad::Drawing drawing;
    // The first arc and the second circle below are the pair that touches: their centres are
    // 0.2485 apart, as are their radii of 1.9639 and 1.7154. End angles above 360 carry on round:
    // 241.97 to 486.86 is a sweep of 244.88 degrees.
    for (const cad::Arc& arc :
         {cad::Arc{{9.257318691468265, 8.308961422293246, 0}, 1.7154279918612105, 241.9730275387599, 486.8560029958882},
          {{6.7825471392743975, 2.8107034840123326, 0}, 1.6105944465355, 203.05403178096594, 425.3496943983837},
          {{1.899184884483106, 7.692131387417646, 0}, 1.2857262438417472, 286.8650330372104, 612.0688178066418},
          {{1.786860951350846, 0.10766668282828906, 0}, 2.0471381632904673, 64.47557122651025, 176.18205215856088},
          {{-3.1113531044076472, 0.09486297986076589, 0}, 2.8510926265804786, 326.2453147814588, 382.4082127493387}})
        drawing.Add(drawing.ModelSpace(), {.data = arc});
    for (const cad::Circle& circle : {cad::Circle{{6.247763443922798, 3.2034621443360454, 0}, 3.366291222099195},
                                      {{9.117712363867277, 8.103417403768683, 0}, 1.9638998620144752}})
        drawing.Add(drawing.ModelSpace(), {.data = circle});
    for (const cad::Line& line :
         {cad::Line{{7.456993966851547, 7.125749967721763, 0}, {-2.8161651923995397, 10.688045832303661, 0}},
          {{5.073228302076739, 12.180473633393998, 0}, {9.595853919624043, 2.380514339915271, 0}},
          {{11.219612097765253, 4.491908256490097, 0}, {7.118515921776545, 0.8685211046450201, 0}},
          {{9.456837528767348, 6.982628292882637, 0}, {8.047267375355787, 0.9861521079546689, 0}}})
        drawing.Add(drawing.ModelSpace(), {.data = line});
    // The count guards against areas lost or split; the simplicity that this case is about is
    // checked inside the call.
    EXPECT_EQ(SimpleAreasOf(drawing).size(), 10u);
}

using FeatureToLine = ToolTest;

TEST_F(FeatureToLine, WritesEachPieceForEachFeatureAlongItOrOnce) {
    MakeFeatures(c_lines, "road TEXT 5", {{"LINESTRING (-3 0, 4 0)", "a"}, {"LINESTRING (0 0, 4 0)", "b"}});
    MakeFeatures(c_lots, "lot LONG", {{"POLYGON ((0 0, 0 4, 4 4, 4 0, 0 0))", 7}});
    // The stretch from 0 to 4 belongs to both roads and to the lot's edge: it is written once for
    // each road, with the lot joined on. The lot's outline of 16 leaves a piece of 12 that has no
    // road, and the piece of 3 has no lot, shown as -1.
    Run("FeatureToLine", {c_linesAndLots, c_out});
    EXPECT_EQ(FieldNames(c_out), "FID_lines,road,FID_lots,lot");
    EXPECT_THAT(ReadGrid(c_out, "@length, road, FID_lots"),
                UnorderedElementsAreArray(Grid{{3.0, "a", -1}, {4.0, "a", 1}, {4.0, "b", 1}, {12.0, null, 1}}));

    Run("FeatureToLine", {c_linesAndLots, "in_memory/bare", "#", "NO_ATTRIBUTES"});
    EXPECT_EQ(FieldNames("in_memory/bare"), "");
    // Without attributes there is nothing to tell the two roads apart by, so the shared stretch is
    // written once.
    EXPECT_THAT(ReadColumn("in_memory/bare", "@length"), UnorderedElementsAreArray(Values{3.0, 4.0, 12.0}));
}

using PolygonToLine = ToolTest;

TEST_F(PolygonToLine, NamesThePolygonsOnBothSidesOfEachBorder) {
    MakeFeatures(c_lots, "lot LONG",
                 {{"POLYGON ((0 0, 0 1, 2 1, 2 0, 0 0))", 7},
                  {"POLYGON ((2 0, 2 1, 5 1, 5 0, 2 0))", 8},
                  {"POLYGON ((2 0, 2 1, 5 1, 5 0, 2 0))", 9}});
    // Sides follow the direction of the line: (2 1, 2 0) runs down, so the polygon at larger x is
    // on its left and the first polygon on its right. The second and third polygons coincide, and
    // each gets its own row for a border; no row pairs them with each other. -1 stands for the
    // outside.
    Run("PolygonToLine", {c_lots, c_out});
    EXPECT_EQ(FieldNames(c_out), "LEFT_FID,RIGHT_FID");
    EXPECT_THAT(ReadGrid(c_out, "@wkt, LEFT_FID, RIGHT_FID"),
                UnorderedElementsAreArray(Grid{{"LINESTRING (2 0, 0 0, 0 1, 2 1)", -1, 1},
                                               {"LINESTRING (2 1, 2 0)", 2, 1},
                                               {"LINESTRING (2 1, 2 0)", 3, 1},
                                               {"LINESTRING (2 1, 5 1, 5 0, 2 0)", -1, 2},
                                               {"LINESTRING (2 1, 5 1, 5 0, 2 0)", -1, 3}}));
}

TEST_F(PolygonToLine, WithoutNeighborsWritesEachWholeOutline) {
    MakeFeatures(c_lots, "ORIG_FID LONG, lot LONG",
                 {{"NULL", 5, 6}, {"POLYGON ((0 0, 0 9, 9 0, 0 0), (1 1, 2 1, 1 2, 1 1))", 77, 7}});
    Run("PolygonToLine", {c_lots, c_out, "IGNORE_NEIGHBORS"});
    // The tool's ORIG_FID takes the place of the input field of that name: 77 gives way to the
    // object id 2. The row without a shape gives no outline, and the hole becomes a second part of
    // the line.
    EXPECT_EQ(ReadGrid(c_out, "@wkt, ORIG_FID, lot"),
              (Grid{{"MULTILINESTRING ((0 0, 0 9, 9 0, 0 0), (1 1, 2 1, 1 2, 1 1))", 2, 7}}));
}

TEST_F(PolygonToLine, AKeywordTurnedRoundIsAnsweredWithTheKeywordsNotTheirOpposite) {
    MakeFeatures(c_lots, "lot LONG", {{"POLYGON ((0 0, 0 9, 9 0, 0 0))", 7}});
    const ToolResult denied = Try("PolygonToLine", {c_lots, c_out, "NO_IDENTIFY_NEIGHBORS"});
    // The denied word is close in spelling to IDENTIFY_NEIGHBORS, but suggesting that would offer
    // the reverse of what was asked, so the answer lists the keywords without a guess.
    EXPECT_EQ(denied.ErrorId(), 800);
    EXPECT_THAT(denied.ErrorText(), testing::HasSubstr("IDENTIFY_NEIGHBORS, IGNORE_NEIGHBORS"));
    EXPECT_THAT(denied.ErrorText(), testing::Not(testing::HasSubstr("Did you mean")));
    // The denial glued to the word it denies.
    EXPECT_THAT(Try("PolygonToLine", {c_lots, c_out, "NOTIDENTIFY_NEIGHBORS"}).ErrorText(),
                testing::Not(testing::HasSubstr("Did you mean")));
    // A plain misspelling that denies nothing still gets its suggestion.
    EXPECT_THAT(Try("PolygonToLine", {c_lots, c_out, "IGNORE_NEIGHBOURS"}).ErrorText(),
                testing::HasSubstr("Did you mean IGNORE_NEIGHBORS?"));
}

}  // namespace
}  // namespace kessaline
