/*
 * Runs each overlay function on figures small enough to work out by hand and compares the results
 * as text. A label names the sources of a piece, with letters for classes and numbers for features
 * counted from one; after it comes the area of a polygon or the WKT of a line or point. A piece
 * without sources has an empty label. The later tests turn to dissolving, to areas made from
 * lines, to arcs and to integration, which build on the same kind of graph.
 */
#include "host/planar/fixtures.h"

namespace kessaline {
namespace {

using enum OverlayOperation;
using testing::ElementsAre;

TEST(AreaOverlay, EachOperationKeepsItsPlaces) {
    // The two of A overlap by a strip; B covers part of the second and reaches beyond it.
    const TE_Graph graph = GraphOf({{Box(0, 0, 3, 2), Box(2, 0, 6, 2)}, {Box(4, 0, 9, 2)}});
    // All boxes are 2 high, so the places from left to right measure 4 (a1), 2 (a1 a2), 2 (a2), 4
    // (a2 b1) and 6 (b1). Union, Intersect, Identity and SymmetricDifference split the overlap
    // within A into a piece of its own. Clip, Erase and the updates give whole features instead,
    // so the strip counts in both: Erase leaves a1 with 4 + 2 and a2 with 2 + 2.
    // UpdateWithoutBorders moves 2 from a2 to b1.
    const std::pair<OverlayOperation, StringArray> cases[] = {
        {Union, {"a1: 4", "a1 a2: 2", "a2: 2", "a2 b1: 4", "b1: 6"}},
        {Intersect, {"a2 b1: 4"}},
        {Identity, {"a1: 4", "a1 a2: 2", "a2: 2", "a2 b1: 4"}},
        {SymmetricDifference, {"a1: 4", "a1 a2: 2", "a2: 2", "b1: 6"}},
        {Clip, {"a2: 4"}},
        {Erase, {"a1: 6", "a2: 4"}},
        {Update, {"a1: 6", "a2: 4", "b1: 10"}},
        {UpdateWithoutBorders, {"a1: 6", "a2: 2", "b1: 12"}},
    };
    // One graph serves all the operations, so none of them may leave it changed for the next.
    for (const auto& [operation, expected] : cases)
        EXPECT_EQ(Summary(ResultsOf(TE_Areas_Overlay, graph, OverlayOptions{operation})), expected);
}

TEST(AreaOverlay, IntersectAsksForEveryClassOrForAnOverlapOfOne) {
    const TE_Graph two = GraphOf({{Box(0, 0, 2, 2)}, {Box(1, 1, 3, 3)}});
    // The second option is the number of classes a piece must come from. Only two exist here, so
    // asking for three gives nothing, although the boxes overlap.
    EXPECT_THAT(ResultsOf(TE_Areas_Overlay, two, OverlayOptions{Intersect, 3}), testing::IsEmpty());
    // With one class asked for, an overlap between its own features is enough. The third box
    // shares only the edge x = 3 with the second, and an edge is no area.
    const TE_Graph one = GraphOf({{Box(0, 0, 2, 2), Box(1, 1, 3, 3), Box(3, 1, 4, 3)}});
    EXPECT_THAT(Summary(ResultsOf(TE_Areas_Overlay, one, OverlayOptions{Intersect, 1})), ElementsAre("a1 a2: 1"));
}

TEST(AreaOverlay, GivesPartsAndGapsOnRequest) {
    // The cutting box takes the stretch from 1 to 2 out of a strip 5 long, which leaves 1 and 3:
    // one feature of area 4, or two when multipart is off.
    const TE_Graph cut = GraphOf({{Box(0, 0, 5, 1)}, {Box(1, -1, 2, 2)}});
    EXPECT_THAT(Summary(ResultsOf(TE_Areas_Overlay, cut, OverlayOptions{Erase})), ElementsAre("a1: 4"));
    EXPECT_THAT(Summary(ResultsOf(TE_Areas_Overlay, cut, OverlayOptions{.operation = Erase, .multipart = false})),
                ElementsAre("a1: 1", "a1: 3"));

    const TE_Graph nested =
        GraphOf({{FromWkt("POLYGON((0 0,0 9,9 9,9 0,0 0),(1 1,8 1,8 8,1 8,1 1))")}, {Box(3, 3, 5, 5)}});
    // The ring covers 81 - 49 = 32. The box of 4 stands in the hole, and what remains of the hole,
    // 49 - 4 = 45, is the gap that belongs to no source.
    EXPECT_THAT(Summary(ResultsOf(TE_Areas_Overlay, nested, OverlayOptions{.fillGaps = true})),
                ElementsAre("a1: 32", "b1: 4", ": 45"));
}

TEST(AreaOverlay, FindsFacesOfManyEdges) {
    // A wall of 50 merlons on a base with a hole, half in a box: each face has far more edges than most.
    std::vector<WKSPoint> wall{{100, 0}, {100, 2}};
    // The merlons run from right to left because the outline has just come up the right side to
    // (100 2). Each adds a tooth 1 wide and 1 high, followed by a gap of 1.
    for (int merlon = 49; merlon >= 0; --merlon) {
        const double x = 2.0 * merlon;
        wall.insert(wall.end(), {{x + 1, 2}, {x + 1, 3}, {x, 3}, {x, 2}});
    }
    wall.push_back({0, 0});
    Geometry walled = Geometry::Polygon(wall);
    // Starts a second ring, the hole, which is closed by repeating its first corner.
    walled.BeginPath();
    for (const WKSPoint corner : {WKSPoint{2, 0.5}, {2, 1.5}, {98, 1.5}, {98, 0.5}, {2, 0.5}})
        walled.AddPoint(corner);
    const TE_Graph graph = GraphOf({{walled}, {Box(50, -1, 150, 4)}});
    // Half of the wall is 50 * 2 of base, less 48 of hole, plus 25 merlons: 77. The box covers 100
    // * 5 = 500, and 500 - 77 = 423 is left to it alone.
    EXPECT_THAT(Summary(ResultsOf(TE_Areas_Overlay, graph, OverlayOptions{Union})),
                ElementsAre("a1: 77", "a1 b1: 77", "b1: 423"));
}

TEST(LineOverlay, KeepsDirectionAndCountsTheBoundaryAsInside) {
    const TE_Graph graph = GraphOf({{FromWkt("LINESTRING(6 1,2 1,2 2,1 2,1 4)")}, {Box(0, 0, 4, 2)}});
    // The stretch from (2 2) to (1 2) runs along the top edge of the box and still counts as
    // inside, so Clip keeps it and Erase does not.
    EXPECT_THAT(Summary(ResultsOf(TE_Lines_Overlay, graph, OverlayOptions{Clip})),
                ElementsAre("a1: LINESTRING (4 1, 2 1, 2 2, 1 2)"));
    EXPECT_THAT(Summary(ResultsOf(TE_Lines_Overlay, graph, OverlayOptions{Erase})),
                ElementsAre("a1: MULTILINESTRING ((6 1, 4 1), (1 2, 1 4))"));
    // "<" marks a polygon on the left of the line and ">" one on its right. Going west along the
    // top edge, the box lies to the left only, so the line is cut at (2 2), where the sides
    // change.
    EXPECT_THAT(Summary(ResultsOf(TE_Lines_Overlay, graph, OverlayOptions{.operation = Intersect, .tellSides = true})),
                ElementsAre("a1 b1< b1>: LINESTRING (4 1, 2 1, 2 2)", "a1 b1<: LINESTRING (2 2, 1 2)"));
}

TEST(LineOverlay, CoincidentRoutesKeepTheirOwnMeasures) {
    const TE_Graph graph = GraphOf(
        {{FromWkt("LINESTRING M (0 1 0,4 1 40)"), FromWkt("LINESTRING M (4 1 100,0 1 104)")}, {Box(1, 0, 2, 2)}});
    // The first route gains 10 per unit going east and the second 1 per unit going west. Between x
    // = 1 and x = 2 that gives 10 to 20 for one and 102 to 103 for the other, each in its own
    // direction.
    EXPECT_THAT(Summary(ResultsOf(TE_Lines_Overlay, graph, OverlayOptions{Intersect})),
                ElementsAre("a1 b1: LINESTRING M (1 1 10, 2 1 20)", "a2 b1: LINESTRING M (2 1 102, 1 1 103)"));
}

TEST(LineOverlay, IsCutWhereLinesOfOneClassPart) {
    const TE_Graph graph = GraphOf({{FromWkt("LINESTRING(0 0,3 0)"), FromWkt("LINESTRING(2 0,1 0)")}});
    // a2 runs back over the middle of a1. Identity gives the stretch once for each line in that
    // line's direction, and keeps it apart from the two ends that a1 has to itself.
    EXPECT_THAT(Summary(ResultsOf(TE_Lines_Overlay, graph, OverlayOptions{Identity})),
                ElementsAre("a1: MULTILINESTRING ((0 0, 1 0), (2 0, 3 0))", "a1: LINESTRING (1 0, 2 0)",
                            "a2: LINESTRING (2 0, 1 0)"));
    // Intersect gives the shared stretch once, with both sources and in the direction of a1.
    EXPECT_THAT(Summary(ResultsOf(TE_Lines_Overlay, graph, OverlayOptions{Intersect, 1})),
                ElementsAre("a1 a2: LINESTRING (1 0, 2 0)"));
}

TEST(LineOverlay, LinesThatOnlyCrossGainNoVertex) {
    // The lines cross near (1.098 2.561), a point that doubles can only approximate, so a vertex
    // there could bend both. The box is far away and makes Erase remove nothing, and the shapes
    // must come back exactly.
    const Classes classes{{FromWkt("LINESTRING(0 0,3 7)"), FromWkt("LINESTRING(0 3,5 1)")}, {Box(20, 20, 21, 21)}};
    const auto results = ResultsOf(TE_Lines_Overlay, GraphOf(classes), OverlayOptions{Erase});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].shape, classes[0][0]);
    EXPECT_EQ(results[1].shape, classes[0][1]);
}

TEST(LineOverlay, GivesSharedStretchesAndTheNodesWhereLinesMeet) {
    const TE_Graph graph =
        GraphOf({{FromWkt("LINESTRING(0 0,9 0)")}, {FromWkt("LINESTRING(1 -1,1 1,3 0,4 0,5 0,6 1)")}});
    // The vertex of b at (4 0) is missing from the result, since a passes straight through there.
    EXPECT_THAT(Summary(ResultsOf(TE_Lines_Overlay, graph, OverlayOptions{Intersect})),
                ElementsAre("a1 b1: LINESTRING (3 0, 5 0)"));
    // The nodes are the crossing at (1 0) and the two ends of the shared stretch. The order of the
    // points is left open.
    EXPECT_THAT(Summary(ResultsOf(TE_Nodes_Overlay, graph, OverlayOptions{.operation = Intersect, .multipart = false})),
                testing::UnorderedElementsAre("a1 b1: POINT (1 0)", "a1 b1: POINT (3 0)", "a1 b1: POINT (5 0)"));
}

TEST(PointOverlay, FindsPointsLinesAndPolygonsAtEachPoint) {
    const TE_Graph graph = GraphOf({{FromWkt("MULTIPOINT(1 1,2 1,3 1,3 1.5,7 7)")},
                                    {Box(0, 0, 2, 2), Box(2, 0, 4, 2)},
                                    {FromWkt("LINESTRING(0.5 0.5,1.5 1.5)")}});
    // (1 1) lies on the line of c as well as in b1, and (2 1) on the edge that both boxes share,
    // so it names both. Points with the same sources are gathered into one result, and Identity
    // keeps (7 7) although nothing is there.
    EXPECT_THAT(Summary(ResultsOf(TE_Points_Overlay, graph, OverlayOptions{Identity})),
                ElementsAre("a1 b1 c1: MULTIPOINT ((1 1))", "a1 b1 b2: MULTIPOINT ((2 1))",
                            "a1 b2: MULTIPOINT ((3 1), (3 1.5))", "a1: MULTIPOINT ((7 7))"));
    // (2 1) also has three sources, but they come from two classes, and the option counts classes.
    EXPECT_THAT(Summary(ResultsOf(TE_Points_Overlay, graph, OverlayOptions{Intersect, 3, false})),
                ElementsAre("a1 b1 c1: POINT (1 1)"));
}

TEST(Dissolve, GivesOneShapeOfTheInputsDimension) {
    const auto dissolve = [](std::vector<Geometry> shapes) { return TE_Dissolve_Into_Feature(shapes, c_millimeter); };
    const Geometry area = dissolve({Box(0, 0, 1, 1), Box(1.0004, 0, 2, 1), Box(2, 1, 3, 2), Geometry()});
    // The gap of 0.0004 closes and joins the first two boxes. The third touches them only at the
    // corner (2 1) and so stays a part of its own. The empty shape adds nothing.
    EXPECT_EQ(area.PartCount(), 2u);
    EXPECT_DOUBLE_EQ(area.Area(), 3);
    // Lines are joined through (1 0), where just two ends meet, whatever their directions. They
    // stop at (2 0), where the third line passes through.
    EXPECT_EQ(
        dissolve({FromWkt("LINESTRING(1 0,2 0)"), FromWkt("LINESTRING(1 0,0 0)"), FromWkt("LINESTRING(2 -1,2 1)")}),
        FromWkt("MULTILINESTRING((0 0,1 0,2 0),(2 -1,2 0),(2 0,2 1))"));
    // (5 5.0001) merges into the point given first, which keeps its coordinates and its place in
    // the order.
    EXPECT_EQ(dissolve({FromWkt("POINT(5 5)"), FromWkt("MULTIPOINT(1 1,5 5.0001)")}), FromWkt("MULTIPOINT(5 5,1 1)"));
    EXPECT_TRUE(dissolve({}).IsEmpty());
    // The box is narrower than the tolerance and collapses, which gives an empty shape and not an
    // error.
    EXPECT_TRUE(dissolve({Box(0, 0, 0.0001, 5)}).IsEmpty());
}

TEST(AreasFromLines, NameTheirLabelsAndPolygonsButNotTheirLines) {
    const TE_Graph graph = GraphOf({{Box(0, 0, 4, 2)},
                                    {FromWkt("LINESTRING(1 -1,1 3,5 3,5 1,3 1)")},
                                    {FromWkt("POINT(0.5 1)"), FromWkt("POINT(9 9)")}});
    // The line cuts the box at x = 1 into 2 and 6, and the label at (0.5 1) falls in the smaller
    // part. Outside, the line closes off 4 above the box and 1 beside it, an area of 5 without a
    // source. Its last stretch, to (3 1), ends inside the box and divides nothing; the label at (9
    // 9) is in no area.
    EXPECT_THAT(Summary(ResultsOf(TE_Labeled_Areas_Create_From_Lines, graph)), ElementsAre("a1 c1: 2", "a1: 6", ": 5"));
}

TEST(Arcs, EndAtJunctionsAndAtTheEndsOfLines) {
    const TE_Graph graph = GraphOf(
        {{FromWkt("LINESTRING(0 0,1 0,4 0)"), FromWkt("LINESTRING(2 2,2 0.0005)"), FromWkt("LINESTRING(5 1,4 0)")}});
    StringArray dangles;
    const auto arcs = ResultsOf(TE_Graph_Integrate_And_Get_Arcs, graph);
    for (const TE_Feature& arc : arcs)
        dangles.push_back(Format("{}{}", arc.startDangles, arc.endDangles));
    // The vertex (1 0) is no junction and stays inside its arc. At (4 0) only two lines meet, yet
    // both arcs end there because the lines do.
    EXPECT_THAT(Summary(arcs), ElementsAre("a1: LINESTRING (0 0, 1 0, 2 0.0005)", "a1: LINESTRING (2 0.0005, 4 0)",
                                           "a2: LINESTRING (2 2, 2 0.0005)", "a3: LINESTRING (5 1, 4 0)"));
    // The first digit tells whether the start of an arc hangs free, the second its end. Only (0
    // 0), (2 2) and (5 1) are touched by a single arc.
    EXPECT_THAT(dangles, ElementsAre("10", "00", "10", "10"));
}

TEST(Arcs, TellLeftFromRightWhicheverWayRingsRun) {
    Geometry backwards = Box(1, 0, 2, 1);
    backwards.ReversePath(0);
    // The arcs go clockwise round each box except along the shared edge, which runs south with a1
    // to the west, on its right, and a2 on its left. Reversing the ring of a2 must not swap its
    // side.
    EXPECT_THAT(Summary(ResultsOf(TE_Graph_Get_Arcs_With_LeftRights, GraphOf({{Box(0, 0, 1, 1), backwards}}))),
                ElementsAre("a1>: LINESTRING (1 0, 0 0, 0 1, 1 1)", "a1> a2<: LINESTRING (1 1, 1 0)",
                            "a2>: LINESTRING (1 1, 2 1, 2 0, 1 0)"));
}

TEST(Integrate, ReportsOnlyWhatChangedOrCollapsed) {
    const TE_Graph graph =
        GraphOf({{Box(0, 0, 1, 1), Box(1.0005, 0, 2, 1), Box(5, 5, 5.0001, 6), FromWkt("POINT(0.0005 1)"),
                  FromWkt("LINESTRING(7 0,9 0)"), FromWkt("LINESTRING(8 -1,8 1)"),
                  // Nothing moves, but its ring touches itself, and what it surrounds is written.
                  FromWkt("POLYGON((10 2,12 2,13 2,12 3,12 2,12 0,10 0,10 2))")}});
    StringArray changes;
    TE_Graph_Integrate(
        graph,
        [&](const Source& feature, Geometry& shape) { changes.push_back(Format("{} {}", feature.id, ToWkt(shape))); },
        [&](const Source& feature) { changes.push_back(Format("{} deleted", feature.id)); });
    // Feature 1 is missing because nothing in it changed. The second box and the point move by
    // 0.0005, and the third box is too narrow to survive. Integration writes the crossing at (8 0)
    // into both lines, unlike a line overlay, which leaves lines that only cross as they were.
    EXPECT_THAT(changes, ElementsAre("2 POLYGON ((1 0, 1 1, 2 1, 2 0, 1 0))", "3 deleted", "4 POINT (0 1)",
                                     "5 LINESTRING (7 0, 8 0, 9 0)", "6 LINESTRING (8 -1, 8 0, 8 1)",
                                     "7 MULTIPOLYGON (((10 2, 12 2, 12 0, 10 0, 10 2)), ((13 2, 12 2, 12 3, 13 2)))"));
}

}  // namespace
}  // namespace kessaline
