#include "engines/generalization/cluster_tin.h"

#include <gtest/gtest.h>

#include "host/geometry/wkt.h"

namespace kessaline {
namespace {

/// Two 10 m squares 2 m apart, clustered at 5 m.
struct TwoSquares {
    TwoSquares() {
        const ClusterInput inputs[] = {{1, FromWkt("POLYGON ((0 0, 0 10, 10 10, 10 0, 0 0))")},
                                       {2, FromWkt("POLYGON ((12 0, 12 10, 22 10, 22 0, 12 0))")}};
        tin.BuildTriangulation(inputs, GeometryType::Polygon, 5, false, 0, [] {});
        tin.BuildClusters([] {});
    }

    TinIndex Node(WKSPoint point) const {
        const Tin& t = tin.GetTin();
        for (TinIndex node = 1; node <= t.NodeCount(); ++node) {
            if (t.PointOf(node) == point)
                return node;
        }
        ADD_FAILURE() << point.x << " " << point.y;
        return 0;
    }
    TinIndex Edge(WKSPoint from, WKSPoint to) const { return tin.GetTin().FindEdge(Node(from), Node(to)); }
    std::pair<WKSPoint, WKSPoint> Ends(TinIndex edge) const {
        const Tin& t = tin.GetTin();
        return {t.PointOf(t.From(edge)), t.PointOf(t.To(edge))};
    }

    ClusterTin tin;
};

TEST(ClusterTin, NeighbourEdgesOfABridgeTakeTheirRoles) {
    const TwoSquares squares;
    // The bridge along the bottom of the gap, with the cluster above it.
    const TinIndex bridge = squares.Edge({10, 0}, {12, 0});
    ASSERT_GT(bridge, 0);
    ASSERT_EQ(squares.tin.GetTin().EdgeType(bridge), 0);
    const auto n = squares.tin.GetNeighbourEdges(bridge);
    using Ends = std::pair<WKSPoint, WKSPoint>;
    EXPECT_EQ(squares.Ends(n.a), (Ends{{0, 0}, {10, 0}}));    // arrives at U along the boundary
    EXPECT_EQ(squares.Ends(n.b), (Ends{{10, 0}, {10, 10}}));  // leaves U into the cluster
    EXPECT_EQ(squares.Ends(n.c), (Ends{{12, 10}, {12, 0}}));  // arrives at V from the cluster
    EXPECT_EQ(squares.Ends(n.d), (Ends{{12, 0}, {22, 0}}));   // leaves V along the boundary
    // The bridge goes on straight from A, and B and C run opposite ways.
    EXPECT_EQ(squares.tin.EdgeTurnAngle(n.a, bridge), 180);
    EXPECT_EQ(squares.tin.EdgeTurnAngle(n.b, n.c), 0);
}

TEST(ClusterTin, EdgeLinesCrossAndNodesProjectBeyondTheirEdges) {
    const TwoSquares squares;
    const TinIndex bottom = squares.Edge({0, 0}, {10, 0}), east = squares.Edge({12, 10}, {12, 0});
    const auto crossing = squares.tin.CrossEdgeLines(bottom, east);
    ASSERT_TRUE(crossing);
    EXPECT_DOUBLE_EQ(crossing->point.x, 12);
    EXPECT_DOUBLE_EQ(crossing->point.y, 0);
    EXPECT_DOUBLE_EQ(crossing->s, 1.2);
    EXPECT_DOUBLE_EQ(crossing->u, 1);
    EXPECT_FALSE(squares.tin.CrossEdgeLines(bottom, squares.Edge({12, 0}, {22, 0})));

    const auto [foot, t] = squares.tin.ProjectNodeOnEdgeLine(bottom, east, true);
    EXPECT_DOUBLE_EQ(foot.x, 12);
    EXPECT_DOUBLE_EQ(foot.y, 0);
    EXPECT_DOUBLE_EQ(t, 1.2);
    const auto [start, end] = squares.tin.GetEdgeEndPoints(bottom);
    EXPECT_EQ(start.x, 0);
    EXPECT_EQ(end.x, 10);
}

TEST(ClusterTin, ProximityPredicatesOfTheOrthogonalOutlines) {
    EXPECT_DOUBLE_EQ(TurnAngle({0, 0}, {1, 0}, {2, 0}), 0);
    EXPECT_DOUBLE_EQ(TurnAngle({0, 0}, {1, 0}, {1, -1}), 90);
    EXPECT_DOUBLE_EQ(SegmentOverlapLength({0, 0}, {10, 0}, {0, 0}, {10, 0}), 10);
    EXPECT_DOUBLE_EQ(SegmentOverlapLength({0, 0}, {10, 0}, {12, 1}, {20, 1}), 0);
    EXPECT_DOUBLE_EQ(SegmentOverlapLength({0, 0}, {10, 0}, {5, 1}, {20, 1}), 5);
    EXPECT_TRUE(SegmentsWithinDistance({0, 0}, {10, 0}, {0, 2}, {10, 2}, 2));
    EXPECT_FALSE(SegmentsWithinDistance({0, 0}, {10, 0}, {0, 2}, {10, 2.1}, 2));
    // A long segment along a short one passes by their midpoints though its ends are far.
    EXPECT_TRUE(SegmentsWithinDistance({4, 0}, {6, 0}, {-20, 1}, {30, 1}, 2));

    const TwoSquares squares;
    const Tin& t = squares.tin.GetTin();
    // The two triangles of the gap each hold one of the facing walls, which run along each other for 10 m.
    const TinIndex west = Tin::TriangleOf(squares.Edge({10, 10}, {10, 0}));
    const TinIndex east = Tin::TriangleOf(squares.Edge({12, 0}, {12, 10}));
    ASSERT_EQ(t.ConstrainedEdgeCount(west), 1);
    ASSERT_EQ(t.ConstrainedEdgeCount(east), 1);
    EXPECT_TRUE(squares.tin.MarkedEdgesOverlap(west, east, 9.9));
    EXPECT_FALSE(squares.tin.MarkedEdgesOverlap(west, east, 10));
    EXPECT_TRUE(squares.tin.MarkedEdgesOverlap(west, east, 0));
    EXPECT_EQ(squares.tin.TypeEightNodeTest(west), t.TriangleTag(west));
}

TEST(Segment2D, KnowsItsQuadrantAndDirection) {
    const struct {
        WKSPoint to;
        int quadrant;
        double direction;
    } cases[] = {{{0, -1}, 3, 270}, {{1, -1}, 4, 315}, {{-1, 0}, 2, 180}, {{0, 0}, 1, 0}, {{1, 1}, 1, 45}};
    for (const auto& c : cases) {
        const Segment2D segment({0, 0}, c.to);
        EXPECT_EQ(segment.quadrant, c.quadrant) << c.to.x << " " << c.to.y;
        EXPECT_DOUBLE_EQ(segment.direction, c.direction) << c.to.x << " " << c.to.y;
    }
    EXPECT_EQ(PointAlongSegment({0, 0}, {10, 0}, 5), (WKSPoint{15, 0}));
    EXPECT_EQ(PointAlongSegment({0, 0}, {10, 0}, -5), (WKSPoint{5, 0}));
    EXPECT_EQ(PointAlongSegment({3, 4}, {3, 4}, 5), (WKSPoint{3, 4}));
}

TEST(ClusterTin, CornerCandidatesAndCutsOfTheOrthogonalOutlines) {
    const TwoSquares squares;
    const TinIndex bridge = squares.Edge({10, 0}, {12, 0});
    const auto n = squares.tin.GetNeighbourEdges(bridge);
    const auto candidates = squares.tin.ComputeCornerCandidates(n.a, n.b, n.c, n.d);
    ASSERT_TRUE(candidates);
    // The best corner is where the wall b that leaves U meets the line of d: at U itself, the start of b.
    EXPECT_EQ((*candidates)[0].firstEdge, 2);
    EXPECT_EQ((*candidates)[0].secondEdge, 4);
    EXPECT_DOUBLE_EQ((*candidates)[0].firstParam, 0);
    EXPECT_DOUBLE_EQ((*candidates)[0].corner.x, 10);
    EXPECT_DOUBLE_EQ((*candidates)[0].corner.y, 0);
    for (size_t i = 1; i < 4; ++i) {
        const auto score = [](const ClusterTin::CornerRecord& r) {
            const auto f = [](double x) { return x >= 0 ? x : 1 - x; };
            return std::min(f(r.firstParam), f(r.secondParam));
        };
        EXPECT_LE(score((*candidates)[0]), score((*candidates)[i])) << i;
    }
    // Lines that turn back on each other are not worth a test; parallel ones meet nowhere.
    EXPECT_FALSE(squares.tin.CornerCutTest(bridge, n.b, n.c, 0));
    EXPECT_TRUE(squares.tin.CornerCutTest(bridge, n.a, n.d, 0));
}

TEST(MinimumAreaRectangle, FitsTheHullNotTheArms) {
    const MinimumAreaRectangle square(FromWkt("POLYGON ((0 0, 0 2, 2 2, 2 0, 0 0))"));
    EXPECT_NEAR(square.width, 2, 1e-12);
    EXPECT_NEAR(square.length, 2, 1e-12);
    // An L of arms 1 wide: its hull's best rectangle is 4 by 4 (or the diagonal one of less area), not 1 wide.
    const MinimumAreaRectangle l(FromWkt("POLYGON ((0 0, 0 4, 1 4, 1 1, 4 1, 4 0, 0 0))"));
    EXPECT_GT(l.width, 1);
    EXPECT_LE(l.width * l.length, 16 + 1e-9);
    EXPECT_GE(l.length, l.width);
    const MinimumAreaRectangle none(FromWkt("POLYGON EMPTY"));
    EXPECT_EQ(none.width, 0);
}

}  // namespace
}  // namespace kessaline
