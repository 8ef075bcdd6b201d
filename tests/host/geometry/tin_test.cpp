/*
 * Checks a constrained triangulation in which points, segments and polygon parts are inserted into
 * a rectangular frame. Nodes, edges and triangles are numbered from 1, with 0 for none, and nodes
 * 1 to 4 are the frame's corners. Helpers walk the finished structure and compare it with results
 * found independently: hulls, neighbours, crossings and areas. A typical test inserts its input,
 * checks the index relations and the Delaunay property, and then looks at what it is about, such
 * as tags, chains of constrained edges or the rings of a region.
 */
#include "host/geometry/tin.h"

#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "host/geometry/delaunay.h"
#include "platform/error.h"

namespace kessaline {
namespace {

// The same seed gives the same points on each run. The braces fix the order of the two draws, x
// before y, which the arguments of a plain function call would not.
std::vector<WKSPoint> RandomPoints(size_t count, unsigned seed, double size = 100) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> coordinate(0, size);
    std::vector<WKSPoint> points;
    for (size_t i = 0; i < count; ++i)
        points.push_back({coordinate(random), coordinate(random)});
    return points;
}

// A grid is a hard case, because the four corners of each cell lie on one circle and either
// diagonal is as good as the other.
std::vector<WKSPoint> GridPoints(int side) {
    std::vector<WKSPoint> points;
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j)
            points.push_back({static_cast<double>(i), static_cast<double>(j)});
    }
    return points;
}

WKSEnvelope EnvelopeOfAll(std::span<const WKSPoint> points) {
    // Starts empty and grows by each point, so no points give an empty envelope.
    WKSEnvelope envelope;
    for (WKSPoint point : points)
        envelope.Include(point);
    return envelope;
}

/// An independent in-circle test in long double, with a margin that leaves close calls undecided.
bool ClearlyInCircle(WKSPoint a, WKSPoint b, WKSPoint c, WKSPoint p) {
    // Moving the origin to the tested point reduces the test to one determinant, which is positive
    // when a, b and c run counter-clockwise and the point lies inside their circle. For (0,0),
    // (1,0), (0,1) it is 0.375 at (0.25, 0.25) and exactly 0 at (1,1), the fourth corner of the
    // square, which is therefore not reported.
    const long double ax = a.x - p.x, ay = a.y - p.y, bx = b.x - p.x, by = b.y - p.y, cx = c.x - p.x, cy = c.y - p.y;
    const long double det = (ax * ax + ay * ay) * (bx * cy - cx * by) - (bx * bx + by * by) * (ax * cy - cx * ay) +
                            (cx * cx + cy * cy) * (ax * by - bx * ay);
    return det > 1e-9L;
}

/// Every edge that is not constrained, with real triangles on both sides, is locally Delaunay.
int CountNonDelaunayEdges(const Tin& tin) {
    int bad = 0;
    for (TinIndex edge = 1; edge <= tin.EdgeCount(); ++edge) {
        // An edge without a twin lies on the frame and has no second triangle to test. Triangles
        // outside the data area are left out too, as they hang on the frame's corners.
        const TinIndex twin = tin.Twin(edge);
        if (twin == 0 || tin.IsConstrained(edge) || !tin.IsEdgeInsideDataArea(edge) || !tin.IsEdgeInsideDataArea(twin))
            continue;
        // In a triangle the previous edge starts at the corner opposite the given edge, so c and d
        // are the two corners that face each other across it. Both directions of an edge are
        // visited, so a bad edge can count twice; what matters to the callers is a count of zero.
        const TinIndex c = tin.From(Tin::PreviousInTriangle(edge)), d = tin.From(Tin::PreviousInTriangle(twin));
        bad += ClearlyInCircle(tin.PointOf(tin.From(edge)), tin.PointOf(tin.To(edge)), tin.PointOf(c), tin.PointOf(d));
    }
    return bad;
}

// Checks that the numbering of edges, twins and triangles agrees with itself. A failed assertion
// leaves this helper but not the test that called it.
void ExpectIndexRelations(const Tin& tin) {
    std::map<TinIndex, int> leaving;
    for (TinIndex edge = 1; edge <= tin.EdgeCount(); ++edge) {
        // Counts the edges that leave each node by a plain pass over all edges, as a reference for
        // the turns about a node below.
        ++leaving[tin.From(edge)];
        ASSERT_EQ(Tin::NextInTriangle(Tin::NextInTriangle(Tin::NextInTriangle(edge))), edge);
        ASSERT_EQ(tin.From(Tin::NextInTriangle(edge)), tin.To(edge));
        ASSERT_EQ(Tin::PreviousInTriangle(Tin::NextInTriangle(edge)), edge);
        if (const TinIndex twin = tin.Twin(edge)) {
            ASSERT_EQ(tin.Twin(twin), edge);
            ASSERT_EQ(tin.From(twin), tin.To(edge));
            ASSERT_EQ(tin.TriangleAcross(edge), Tin::TriangleOf(twin));
            ASSERT_EQ(tin.EdgeType(edge), tin.EdgeType(twin));
            ASSERT_EQ(tin.EdgeTag(edge), tin.EdgeTag(twin));
        }
    }
    // A positive area means that the corners run counter-clockwise and that the triangle is not
    // flat.
    for (TinIndex triangle = 1; triangle <= tin.TriangleCount(); ++triangle)
        ASSERT_GT(tin.TriangleArea(triangle), 0) << triangle;
    for (TinIndex node = 5; node <= tin.NodeCount(); ++node) {
        // Turning either way about a node that is not a corner of the frame visits every edge that leaves it.
        int across = 0, within = 0;
        // The turns must come back to this edge. The bound by the edge count ends the loop when
        // broken links never lead back, and the comparison of counts then fails instead of the
        // test hanging.
        TinIndex edge = tin.EdgeFrom(node);
        do {
            ++across;
            edge = tin.TurnAcross(edge);
        } while (edge != tin.EdgeFrom(node) && across <= tin.EdgeCount());
        do {
            ++within;
            edge = tin.TurnWithin(edge);
        } while (edge != tin.EdgeFrom(node) && within <= tin.EdgeCount());
        ASSERT_EQ(across, leaving[node]) << node;
        ASSERT_EQ(within, leaving[node]) << node;
        ASSERT_EQ(static_cast<int>(tin.EdgesAround(node).size()), leaving[node]);
    }
    // A triangulation of n nodes whose hull is the frame's four corners has 2n - 6 triangles.
    ASSERT_EQ(tin.TriangleCount(), 2 * tin.NodeCount() - 6);
}

/// Andrew's monotone chain, keeping the points that lie on the hull's edges.
std::vector<WKSPoint> HullWithCollinear(std::vector<WKSPoint> points) {
    // Sorting by x and then y gives the order the chain needs, and equal points are removed
    // because a repeated point would make a side of length zero.
    std::ranges::sort(points);
    points.erase(std::unique(points.begin(), points.end()), points.end());
    if (points.size() < 3)
        return points;
    const auto cross = [](WKSPoint o, WKSPoint a, WKSPoint b) { return Cross(a - o, b - o); };
    std::vector<WKSPoint> hull;
    for (int pass = 0; pass < 2; ++pass) {
        // The second pass must not remove points that the first one placed, so removal stops at
        // the size reached before the pass.
        const size_t base = hull.size();
        for (WKSPoint point : points) {
            // Only a strict right turn removes a point. With a cross product of 0 the point stays,
            // which keeps those on the hull's sides.
            while (hull.size() >= base + 2 && cross(hull[hull.size() - 2], hull.back(), point) < 0)
                hull.pop_back();
            hull.push_back(point);
        }
        // The last point of one pass is the first of the next, so it is dropped here. Five points
        // on one line thus give 4 + 4 = 8 entries, out and back, with an area of 0.
        hull.pop_back();
        std::ranges::reverse(points);
    }
    return hull;
}

// Searches all nodes, the frame's included, for exactly equal coordinates and gives 0 when there
// is none. Callers must pass a point just as it was inserted; a computed one may miss by a
// rounding.
TinIndex NodeAt(const Tin& tin, WKSPoint point) {
    for (TinIndex node = 1; node <= tin.NodeCount(); ++node) {
        if (tin.PointOf(node) == point)
            return node;
    }
    return 0;
}

TEST(TinTest, Frame) {
    // The third set lies on a single line, so no triangle belongs to the data area, yet the edges
    // along the line must still exist.
    for (const std::vector<WKSPoint>& points :
         {RandomPoints(500, 1), GridPoints(12), std::vector<WKSPoint>{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {5, 5}}}) {
        Tin tin(EnvelopeOfAll(points));
        tin.AddPoints(points, {}, 7);
        ExpectIndexRelations(tin);
        for (TinIndex corner = 1; corner <= 4; ++corner) {
            EXPECT_EQ(tin.NodeAt(corner).kind, Tin::c_frameKind);
            for (TinIndex triangle : tin.TrianglesAround(corner))
                EXPECT_FALSE(tin.IsInsideDataArea(triangle));
        }
        // The corners are numbered from the lower left: the second lies to the right of the first
        // and the third above the second.
        EXPECT_LT(tin.PointOf(1).x, tin.PointOf(2).x);
        EXPECT_LT(tin.PointOf(2).y, tin.PointOf(3).y);
        const std::vector<WKSPoint> hull = HullWithCollinear(points);
        for (size_t i = 0; i < hull.size(); ++i) {
            // Each pair of neighbours on the hull must be joined by one edge, even where collinear
            // points divide a side; the remainder closes the ring.
            const TinIndex a = NodeAt(tin, hull[i]), b = NodeAt(tin, hull[(i + 1) % hull.size()]);
            EXPECT_NE(tin.FindEdge(a, b), 0) << hull[i].x << " " << hull[i].y;
        }
        double dataArea = 0;
        for (TinIndex triangle = 1; triangle <= tin.TriangleCount(); ++triangle)
            dataArea += tin.IsInsideDataArea(triangle) ? tin.TriangleArea(triangle) : 0;
        double hullArea = 0;
        for (size_t i = 0; i < hull.size(); ++i)
            hullArea += Cross(hull[i], hull[(i + 1) % hull.size()]) / 2;
        // The tolerance scales with the area but not below 1e-9, so that the points on one line,
        // with an area of 0, can pass. The 12 by 12 grid covers 121 and may differ by 1.21e-7.
        EXPECT_NEAR(dataArea, hullArea, 1e-9 * std::max(1.0, hullArea));
    }
}

TEST(TinTest, DelaunayOffTheConstraints) {
    const std::vector<WKSPoint> points = RandomPoints(2000, 2);
    Tin tin(EnvelopeOfAll(points));
    // The nodes come back in the order of the points, which lets the neighbours found by point
    // index be translated into node indices.
    const std::vector<TinIndex> nodes = tin.AddPoints(points, {}, 0);
    ExpectIndexRelations(tin);
    EXPECT_EQ(CountNonDelaunayEdges(tin), 0);
    // The same neighbours as the plain Delaunay triangulation.
    const DelaunayNeighbors reference(points);
    // Steps of 37 sample 55 of the 2000 points.
    for (size_t i = 0; i < points.size(); i += 37) {
        std::set<TinIndex> expected, found;
        for (size_t neighbor : reference.Of(i))
            expected.insert(nodes[neighbor]);
        for (TinIndex edge : tin.EdgesAround(nodes[i])) {
            // The reference knows nothing of the frame, so edges from the hull to the frame's
            // corners are left out of the comparison.
            if (!tin.IsFrameNode(tin.To(edge)))
                found.insert(tin.To(edge));
        }
        EXPECT_EQ(found, expected) << i;
    }

    // Grids and circles, where every quadrilateral is co-circular, still give valid triangulations.
    std::vector<WKSPoint> circle;
    // Steps of pi / 32 go round once in 64 points without repeating the first.
    for (int i = 0; i < 64; ++i)
        circle.push_back({std::cos(i * std::numbers::pi / 32) * 10, std::sin(i * std::numbers::pi / 32) * 10});
    for (const std::vector<WKSPoint>& special : {GridPoints(30), circle}) {
        Tin other(EnvelopeOfAll(special));
        other.AddPoints(special, {}, 0);
        ExpectIndexRelations(other);
        EXPECT_EQ(CountNonDelaunayEdges(other), 0);
    }
}

TEST(TinTest, DuplicatePointsShareANode) {
    Tin tin({0, 0, 10, 10});
    const TinIndex first = tin.AddPoint({5, 5}, 1, 11);
    // The first insertion wins: the second gives back the same node, and its height 2 and tag 12
    // are dropped.
    EXPECT_EQ(tin.AddPoint({5, 5}, 2, 12), first);
    EXPECT_EQ(tin.NodeAt(first).tag, 11);
    EXPECT_EQ(tin.NodeAt(first).z, 1);
    // A point far beyond the envelope is refused, so an envelope must cover all the input before
    // the triangulation is made.
    EXPECT_THROW(tin.AddPoint({1000, 5}, 0, 0), Error);
}

struct Segment {
    WKSPoint a, b;
};

/// Whether the constrained edges from one end of the segment lead along it to the other, each step nearer to it.
bool IsChainAlong(const Tin& tin, const Segment& segment) {
    // Searches along constrained edges that stay on the segment and come strictly nearer to its
    // end, so it cannot turn back. Both ends must already be nodes. A segment of length zero
    // succeeds at once, before anything is divided by its length.
    const TinIndex start = NodeAt(tin, segment.a), end = NodeAt(tin, segment.b);
    const double length = Distance(segment.a, segment.b);
    std::vector<TinIndex> pending{start};
    std::set<TinIndex> seen{start};
    while (!pending.empty()) {
        const TinIndex node = pending.back();
        pending.pop_back();
        if (node == end)
            return true;
        for (TinIndex edge : tin.EdgesAround(node)) {
            const WKSPoint to = tin.PointOf(tin.To(edge));
            // The cross product over the length is the distance from the segment's line. It may be
            // a billionth of the length, 8e-8 for a segment of 80.
            const double offset = std::abs(Cross(segment.b - segment.a, to - segment.a)) / length;
            if (tin.IsConstrained(edge) && offset < 1e-9 * length &&
                Distance(to, segment.b) < Distance(tin.PointOf(node), segment.b) && seen.insert(tin.To(edge)).second)
                pending.push_back(tin.To(edge));
        }
    }
    return false;
}

TEST(TinTest, ConstraintsAsEdgeChains) {
    // Random segments among random points: some cross each other, some run through nodes.
    std::mt19937 random(3);
    std::uniform_real_distribution<double> coordinate(0, 100);
    std::vector<WKSPoint> points = RandomPoints(400, 4);
    for (int i = 0; i <= 10; ++i)
        points.push_back({10.0 + 8 * i, 50});  // nodes that a segment runs through
    // This segment runs through the eleven nodes just added at x = 10, 18, up to 90, so its chain
    // has at least ten edges.
    std::vector<Segment> segments{{{10, 50}, {90, 50}}};
    for (int i = 0; i < 40; ++i)
        segments.push_back({{coordinate(random), coordinate(random)}, {coordinate(random), coordinate(random)}});
    Tin tin({0, 0, 100, 100});
    tin.AddPoints(points, {}, 0);
    for (size_t i = 0; i < segments.size(); ++i) {
        // The ends are inserted between constraints, so a new node may also have to fit among
        // constrained edges already there.
        const TinIndex a = tin.AddPoint(segments[i].a, 0, 0), b = tin.AddPoint(segments[i].b, 0, 0);
        tin.AddConstraint(a, b, static_cast<int32_t>(i + 1));
    }
    ExpectIndexRelations(tin);
    EXPECT_EQ(CountNonDelaunayEdges(tin), 0);
    for (size_t i = 0; i < segments.size(); ++i)
        EXPECT_TRUE(IsChainAlong(tin, segments[i])) << i;

    // Each crossing of two segments, found here on its own, is a node of kind 8 with tag 0 on both chains.
    int crossings = 0;
    for (size_t i = 0; i < segments.size(); ++i) {
        for (size_t j = i + 1; j < segments.size(); ++j) {
            const Segment &s = segments[i], &t = segments[j];
            // The cross product of the two directions is 0 for parallel segments, which have no
            // single crossing and would divide by zero below.
            const double d = Cross(s.b - s.a, t.b - t.a);
            if (d == 0)
                continue;
            // The crossing lies at the fraction u along s and v along t. For s from (0,0) to (4,0)
            // and t from (1,-1) to (1,1), d is 8, u is 2 / 8 = 0.25 and v is 4 / 8 = 0.5.
            const double u = Cross(t.a - s.a, t.b - t.a) / d, v = Cross(t.a - s.a, s.b - s.a) / d;
            // Crossings at or very near an end are skipped, since the end's own node may serve
            // there and would not be of the crossing kind.
            if (u <= 1e-6 || u >= 1 - 1e-6 || v <= 1e-6 || v >= 1 - 1e-6)
                continue;
            const WKSPoint crossing = s.a + (s.b - s.a) * u;
            // The computed crossing differs from the node by rounding, so the node is sought among
            // the corners of the triangle that holds the point rather than by equal coordinates.
            const TinIndex triangle = tin.TriangleAt(crossing);
            TinIndex nearest = 0;
            for (int k = 0; k < 3; ++k) {
                const TinIndex node = tin.NodeOf(triangle, k);
                if (Distance(tin.PointOf(node), crossing) < 1e-6)
                    nearest = node;
            }
            ASSERT_NE(nearest, 0) << i << " " << j;
            EXPECT_EQ(tin.NodeAt(nearest).kind, Tin::c_crossingKind);
            EXPECT_EQ(tin.NodeAt(nearest).tag, 0);
            // Two edges for each of the two segments that pass through.
            EXPECT_EQ(tin.ConstrainedEdgesAt(nearest), 4);
            ++crossings;
        }
    }
    // Makes sure that the random segments gave the loop something to check.
    EXPECT_GT(crossings, 20);
}

/// A noisy line of `count` vertices across the square from (300, 100) to (400, 130).
std::vector<WKSPoint> NoisyLine(unsigned seed, int count) {
    // The count must be at least 2, as the step divides by count - 1. With 60 vertices the steps
    // in x are about 1.7 and the noise is 0.4, so two such lines cross each other many times.
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, 0.4);
    std::vector<WKSPoint> line;
    for (int i = 0; i < count; ++i)
        line.push_back({300 + 100.0 * i / (count - 1) + noise(random), 100 + 30.0 * i / (count - 1) + noise(random)});
    return line;
}

TEST(TinTest, ConstraintsThatMeetAgain) {
    // Lines inserted in turn. Where a line runs again over constraints that already cross, or nearly along one, the
    // crossings that rounding leaves just off a constraint must meet the nodes already there.
    const std::vector<WKSPoint> a{{358.035, 114.062}, {356.181, 115.095}}, b{{357.947, 113.725}, {356.298, 115.822}};
    const std::vector<WKSPoint> backwards{b[1], b[0]};
    const std::vector<WKSPoint> noisy = NoisyLine(5, 60), other = NoisyLine(6, 60);
    std::vector<WKSPoint> nudged = noisy;  // the same line, each vertex moved by a rounding of its coordinates
    // Each coordinate moves to the next representable number. The remainders by 2 and 3 vary the
    // direction: both up at index 0, both down at 1, x up and y down at 2, x down and y up at 3.
    for (size_t i = 0; i < nudged.size(); ++i)
        nudged[i] = {std::nextafter(nudged[i].x, i % 2 ? 0.0 : 1e9), std::nextafter(nudged[i].y, i % 3 ? 0.0 : 1e9)};
    // On paper these two cross near (370, 100), but they are 1e-12 or less apart along the way, so
    // the table below expects them to merge without a crossing node.
    const std::vector<WKSPoint> along{{300, 100}, {400, 100}}, nearlyAlong{{320, 100 + 1e-12}, {420, 100 - 1e-12}};
    const struct {
        const char* name;
        std::vector<std::vector<WKSPoint>> lines;
        int crossings;  // nodes of kind 8, when known
    } cases[] = {
        {"a crossed segment again", {a, b, b}, 1},
        {"a crossed segment again the other way", {a, b, backwards}, 1},
        {"a segment nearly along another", {along, nearlyAlong}, 0},
        {"a noisy line, one that crosses it, and the first again", {noisy, other, noisy, other}, -1},
        {"a noisy line, one that crosses it, and the first nudged", {noisy, other, nudged}, -1},
    };
    // A count of -1 means that the number of crossings is not known beforehand; such a case is
    // held to the other checks alone.
    for (const auto& [name, lines, crossings] : cases) {
        SCOPED_TRACE(name);
        WKSEnvelope envelope;
        for (const std::vector<WKSPoint>& line : lines)
            envelope.Include(EnvelopeOfAll(line));
        Tin tin(envelope);
        for (size_t i = 0; i < lines.size(); ++i) {
            // Zero is no node, so the first vertex of a line starts no constraint, and each later
            // one is joined to the vertex before it.
            TinIndex previous = 0;
            for (WKSPoint point : lines[i]) {
                const TinIndex node = tin.AddPoint(point, 0, 0);
                if (previous != 0) {
                    ASSERT_NO_THROW(tin.AddConstraint(previous, node, static_cast<int32_t>(i + 1)));
                }
                previous = node;
            }
        }
        ExpectIndexRelations(tin);
        EXPECT_EQ(CountNonDelaunayEdges(tin), 0);
        // Checked after all lines are in, because a later line may split the edges of an earlier
        // one, whose chain must still hold.
        for (const std::vector<WKSPoint>& line : lines) {
            for (size_t i = 1; i < line.size(); ++i)
                EXPECT_TRUE(IsChainAlong(tin, {line[i - 1], line[i]})) << i;
        }
        int made = 0;
        for (TinIndex node = 5; node <= tin.NodeCount(); ++node)
            made += tin.NodeAt(node).kind == Tin::c_crossingKind;
        if (crossings >= 0) {
            EXPECT_EQ(made, crossings);
        }
        // Nothing is made but crossings of different lines: a line over itself adds no node.
        std::set<std::pair<double, double>> vertices;
        for (const std::vector<WKSPoint>& line : lines) {
            for (WKSPoint point : line)
                vertices.emplace(point.x, point.y);
        }
        // The frame gives 4 nodes, each distinct vertex one and each crossing one: the first case
        // has 4 + 4 + 1 = 9.
        EXPECT_EQ(tin.NodeCount(), 4 + static_cast<TinIndex>(vertices.size()) + made);
    }
}

/// A square of 10 with a square hole of 4 in the middle.
Geometry SquareWithHole() {
    Geometry holed(GeometryType::Polygon);
    // The outline runs clockwise and the hole counter-clockwise, both closed by repeating the
    // first point. The area left is 100 - 16 = 84.
    for (const auto& ring : {std::vector<WKSPoint>{{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}},
                             std::vector<WKSPoint>{{3, 3}, {7, 3}, {7, 7}, {3, 7}, {3, 3}}}) {
        holed.BeginPath();
        for (WKSPoint point : ring)
            holed.AddPoint(point);
    }
    return holed;
}

TEST(TinTest, PolygonPartsTagTheirNodesEdgesAndInside) {
    // A square with a square hole, a triangle that crosses its outline, and a lone square.
    const Geometry holed = SquareWithHole();
    const Geometry crossing = Geometry::Polygon(std::vector<WKSPoint>{{8, 5}, {14, 2}, {14, 8}});
    const Geometry lone = Geometry::Polygon(std::vector<WKSPoint>{{20, 0}, {22, 0}, {22, 2}, {20, 2}});
    Tin tin({0, 0, 22, 10});
    // A part names its rings by their index in the geometry, so the square takes its outline and
    // its hole, and the others a single ring.
    const size_t both[] = {0, 1}, first[] = {0};
    tin.AddPolygonPart(holed, both, 5);
    tin.AddPolygonPart(crossing, first, 6);
    tin.AddPolygonPart(lone, first, 7);
    ExpectIndexRelations(tin);
    EXPECT_EQ(CountNonDelaunayEdges(tin), 0);

    std::map<int32_t, double> areas;
    for (TinIndex triangle = 1; triangle <= tin.TriangleCount(); ++triangle)
        areas[tin.TriangleTag(triangle)] += tin.IsInsideDataArea(triangle) ? tin.TriangleArea(triangle) : 0;
    // The crossing triangle was added last, so the overlap took its tag.
    const double overlap = 2;  // the part of the triangle left of x = 10
    // The triangle has a base of 6 and a height of 6, hence 18. Its tip reaches 2 into the square,
    // where it is 2 high at x = 10, hence an overlap of 2 and 82 left for the square.
    EXPECT_NEAR(areas[6], 18, 1e-9);
    EXPECT_NEAR(areas[5], 84 - overlap, 1e-9);
    EXPECT_NEAR(areas[7], 4, 1e-9);
    EXPECT_EQ(tin.NodeAt(NodeAt(tin, {3, 3})).tag, 5);
    EXPECT_EQ(tin.NodeAt(NodeAt(tin, {20, 2})).tag, 7);
    EXPECT_EQ(tin.EdgeTag(tin.FindEdge(NodeAt(tin, {20, 0}), NodeAt(tin, {22, 0}))), 7);
    // The inside of the hole belongs to no part and keeps the tag 0.
    EXPECT_EQ(tin.TriangleTag(tin.TriangleAt({5, 5})), 0);
    int madeAtCrossings = 0;
    for (TinIndex node = 5; node <= tin.NodeCount(); ++node)
        madeAtCrossings += tin.NodeAt(node).kind == Tin::c_crossingKind;
    // The square's side at x = 10 cuts the triangle's two slanted sides, at (10, 4) and (10, 6).
    EXPECT_EQ(madeAtCrossings, 2);
}

TEST(TinTest, RegionsFloodsAndBoxes) {
    const Geometry holed = SquareWithHole();
    Tin tin({0, 0, 10, 10});
    const size_t both[] = {0, 1};
    tin.AddPolygonPart(holed, both, 5);

    // Starts in the square's material, which has the tag 5. The same bounds asked from within the
    // hole, whose tag is 0, give an empty region further down.
    const Tin::Region region = tin.RegionAround(tin.TriangleAt({1, 1}), 1, 10);
    double area = 0;
    for (TinIndex triangle : region.triangles)
        area += tin.TriangleArea(triangle);
    EXPECT_NEAR(area, 84, 1e-9);
    ASSERT_EQ(region.rings.size(), 2u);
    std::vector<double> ringAreas;
    for (const std::vector<TinIndex>& ring : region.rings) {
        // Adds up twice the signed area over the ring's edges, and checks on the way that each
        // edge ends where the next begins and the last leads back to the first.
        double twice = 0;
        for (size_t i = 0; i < ring.size(); ++i) {
            EXPECT_EQ(tin.To(ring[i]), tin.From(ring[(i + 1) % ring.size()]));
            twice += Cross(tin.PointOf(tin.From(ring[i])), tin.PointOf(tin.To(ring[i])));
        }
        ringAreas.push_back(twice / 2);
    }
    std::ranges::sort(ringAreas);
    // The sign tells the rings apart: a hole runs clockwise and counts as -16, the outline
    // counter-clockwise as 100. Sorting puts holes first.
    EXPECT_NEAR(ringAreas[0], -16, 1e-9);
    EXPECT_NEAR(ringAreas[1], 100, 1e-9);
    EXPECT_TRUE(tin.RegionAround(tin.TriangleAt({5, 5}), 1, 10).triangles.empty());

    // The hole is bounded by constraints, the outside reaches the frame.
    double holeArea = 0;
    // This flood ignores tags and stops at constrained edges, so it must fill exactly the 4 by 4
    // hole.
    for (TinIndex triangle : tin.FloodWithinConstraints(tin.TriangleAt({5, 5})))
        holeArea += tin.TriangleArea(triangle);
    EXPECT_NEAR(holeArea, 16, 1e-9);

    const WKSEnvelope box{2, 2, 4, 2.5};
    std::set<TinIndex> expected;
    // A triangle whose centroid or first corner lies in the box surely meets it. Others may meet
    // it without either, so these triangles are a lower bound and the result need only include
    // them.
    for (TinIndex triangle = 1; triangle <= tin.TriangleCount(); ++triangle) {
        for (WKSPoint sample : {tin.Centroid(triangle), tin.PointOf(tin.NodeOf(triangle, 0))}) {
            if (box.Contains(sample))
                expected.insert(triangle);
        }
    }
    const std::vector<TinIndex> found = tin.TrianglesIn(box);
    const std::set<TinIndex> foundSet(found.begin(), found.end());
    EXPECT_TRUE(std::ranges::includes(foundSet, expected));
    for (TinIndex triangle : found) {
        WKSEnvelope bounds;
        for (int k = 0; k < 3; ++k)
            bounds.Include(tin.PointOf(tin.NodeOf(triangle, k)));
        // The bound from the other side: whatever is found must at least have an envelope that
        // meets the box.
        EXPECT_TRUE(bounds.Intersects(box));
    }
}

TEST(TinTest, RegionRingsPassNoNodeTwice) {
    // A hole that meets the outline at (5 0), and two holes that meet each other at (5 5): each is a ring of its own.
    const std::vector<std::vector<std::vector<WKSPoint>>> shapes{
        {{{0, 0}, {0, 10}, {10, 10}, {10, 0}, {5, 0}, {0, 0}}, {{5, 0}, {7, 4}, {3, 4}, {5, 0}}},
        {{{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}},
         {{5, 5}, {2, 3}, {2, 7}, {5, 5}},
         {{5, 5}, {8, 7}, {8, 3}, {5, 5}}}};
    // The hole at the outline is 4 wide and 4 high, so -8; the two that meet at a point are 4 by 3
    // each, so -6 twice. Rings joined at the shared node would give 92 alone, or -12 and 100.
    const std::vector<std::vector<double>> expected{{-8, 100}, {-6, -6, 100}};
    for (size_t shape = 0; shape < shapes.size(); ++shape) {
        Geometry holed(GeometryType::Polygon);
        std::vector<size_t> rings;
        for (const std::vector<WKSPoint>& ring : shapes[shape]) {
            rings.push_back(rings.size());
            holed.BeginPath();
            for (WKSPoint point : ring)
                holed.AddPoint(point);
        }
        Tin tin({0, 0, 10, 10});
        tin.AddPolygonPart(holed, rings, 5);
        const Tin::Region region = tin.RegionAround(tin.TriangleAt({1, 8}), 1, 10);
        std::vector<double> ringAreas;
        for (const std::vector<TinIndex>& ring : region.rings) {
            std::set<TinIndex> passed;
            double twice = 0;
            for (size_t i = 0; i < ring.size(); ++i) {
                EXPECT_EQ(tin.To(ring[i]), tin.From(ring[(i + 1) % ring.size()]));
                // The insertion reports false for a node the ring has already passed, which is how
                // a ring that touches itself shows up.
                EXPECT_TRUE(passed.insert(tin.From(ring[i])).second) << shape;
                twice += Cross(tin.PointOf(tin.From(ring[i])), tin.PointOf(tin.To(ring[i])));
            }
            ringAreas.push_back(twice / 2);
        }
        std::ranges::sort(ringAreas);
        ASSERT_EQ(ringAreas.size(), expected[shape].size()) << shape;
        for (size_t i = 0; i < ringAreas.size(); ++i)
            EXPECT_NEAR(ringAreas[i], expected[shape][i], 1e-9) << shape;
    }
}

TEST(TinTest, TagsAPartWhoseOutlineRunsToAnotherNodeAndBack) {
    // Two parts whose shared border ends differ by a rounding: the north one's constraint runs from its own corner to
    // the south one's and back before it goes on.
    const std::vector<WKSPoint> south{{2340248.2088698824, -1133296.7407521587},
                                      {2342248, -1132914.9032021572},
                                      {2342248, -1135296},
                                      {2338248, -1135296},
                                      {2338248, -1132767.178841563}},
        north{{2340248.2088698824, -1133296.7407521596},
              {2338248, -1132767.1788415625},
              {2338248, -1131296},
              {2342248, -1131296},
              {2342248, -1132914.903202155}};
    // The envelope is exactly that of both parts, whose outer borders lie on its sides.
    Tin tin({2338248, -1135296, 2342248, -1131296});
    const size_t outer[] = {0};
    tin.AddPolygonPart(Geometry::Polygon(south), outer, 1);
    tin.AddPolygonPart(Geometry::Polygon(north), outer, 2);
    // Both samples lie far from the shared border, so a wrong tag here means that a whole part was
    // tagged wrongly and not just a sliver along the border.
    EXPECT_EQ(tin.TriangleTag(tin.TriangleAt({2340248, -1134500})), 1);
    EXPECT_EQ(tin.TriangleTag(tin.TriangleAt({2340248, -1132000})), 2);
}

TEST(TinTest, TrianglesAndEdgesMeasureThemselves) {
    Tin tin({0, 0, 4, 3});
    const TinIndex a = tin.AddPoint({0, 0}, 0, 0), b = tin.AddPoint({4, 0}, 0, 0), c = tin.AddPoint({4, 3}, 0, 0);
    const TinIndex edge = tin.FindEdge(a, c);
    ASSERT_NE(edge, 0);
    EXPECT_DOUBLE_EQ(tin.EdgeLength(edge), 5);
    // Directions are in degrees counter-clockwise from the x axis: about 36.87 for this edge and
    // 216.87 for its twin, which runs the other way.
    EXPECT_NEAR(tin.EdgeDirection(edge), std::atan2(3, 4) * 180 / std::numbers::pi, 1e-12);
    EXPECT_NEAR(tin.EdgeDirection(tin.Twin(edge)), 180 + std::atan2(3, 4) * 180 / std::numbers::pi, 1e-12);
    const TinIndex triangle = tin.TriangleAt({3, 1});
    EXPECT_TRUE(tin.IsInsideDataArea(triangle));
    EXPECT_DOUBLE_EQ(tin.TriangleArea(triangle), 6);
    const Tin::Circle circle = tin.Circumcircle(triangle);
    // In a right triangle the circle's centre is the middle of the longest side, (2, 1.5), and the
    // radius is half of that side, 2.5.
    EXPECT_NEAR(circle.center.x, 2, 1e-12);
    EXPECT_NEAR(circle.center.y, 1.5, 1e-12);
    EXPECT_NEAR(circle.radius, 2.5, 1e-12);
    tin.SetEdgeValue(edge, 3);
    // The value belongs to the edge in both directions, so setting it on one side must show on the
    // other.
    EXPECT_EQ(tin.EdgeValue(tin.Twin(edge)), 3);
    // No edge joins a node to itself, and the answer is 0 rather than an error.
    EXPECT_EQ(tin.FindEdge(b, b), 0);
}

}  // namespace
}  // namespace kessaline
