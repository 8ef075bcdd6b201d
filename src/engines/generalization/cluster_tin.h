#pragma once

#include <map>
#include <optional>
#include <set>

#include "host/geometry/tin.h"
#include "platform/parallel.h"

namespace kessaline {

/// One input feature of an aggregation.
struct ClusterInput {
    int64_t oid = 0;
    Geometry shape;
};

/// The triangulation of an aggregation's input, and the clusters that grow in it.
///
/// Guarantees:
/// - Tags: a triangle inside an input polygon part carries the part's tag, a triangle that a cluster takes carries the
///   cluster tag (`ClusterTag`), an excluded one -1 and any other 0. Tags of inputs are their object ids, 0 being
///   stood for by one more than the largest.
/// - A cluster is a connected set of triangles with tags from 1 to the cluster tag: the inputs and the gaps between
///   them that the sweeps took. A lone input is its own cluster; points make clusters only of three or more.
/// - Barriers: no cluster grows across a triangle that a barrier's segment touches, nor across a barrier polygon's
///   outline.
/// - Every input id of a cluster is listed once, also of points that share a place.
class ClusterTin {
public:
    struct Cluster {
        std::vector<TinIndex> triangles;
        /// Rings of the cluster's own edges, the outer ones counter-clockwise.
        std::vector<std::vector<TinIndex>> rings;
    };

    /// Triangulates points, multipoints or polygons; holes of at most `minimumHoleSize` go first (0: none).
    void BuildTriangulation(std::span<const ClusterInput> inputs, GeometryType shapeType, double aggregationDistance,
                            bool zAware, double minimumHoleSize, const Poll& poll);
    /// Excludes the untagged triangles that the barriers' segments touch. Points mark nothing.
    void AddBarriers(std::span<const Geometry> barriers, const Poll& poll);

    /// The sweeps grow clusters and return how many triangles they accepted.
    int BuildPointClusters(const Poll& poll);
    int BuildClusters(const Poll& poll);

    /// The next cluster from where the last one was found; none when no tagged triangle is left.
    std::optional<Cluster> NextCluster();
    void ReleaseCluster(const Cluster& cluster);
    void CollectPolygonInputIds(const Cluster& cluster, std::set<int64_t>& ids) const;
    void CollectPointInputIds(const Cluster& cluster, std::set<int64_t>& ids) const;

    const Tin& GetTin() const { return *m_tin; }
    int32_t ClusterTag() const { return m_tagCapacity; }
    double AggregationDistance() const { return m_aggregationDistance; }
    /// The area of the input polygon that has the tag; 0 when none is recorded.
    double GetPolygonArea(int32_t tag) const;

    // The queries of the sweeps, also for the boundary builders and the centre lines.

    /// The end nodes of the straight chain of constrained edges across nodes made at crossings that the edge is in.
    std::pair<TinIndex, TinIndex> GetEdgeEndNodes(TinIndex edge) const;
    /// The first constrained edge about the edge's start node, counter-clockwise when `counterClockwise`; the edge
    /// itself when there is none. Bounded to one turn.
    TinIndex WalkRoundNode(TinIndex edge, bool counterClockwise) const;
    /// 180 - (direction of the first - direction of the second), in [0, 360).
    double EdgeTurnAngle(TinIndex first, TinIndex second) const;
    /// The angle between the directions of two edges, from 0 to 180.
    double AngleBetweenEdges(TinIndex first, TinIndex second) const;

    // The geometry of the orthogonal outlines.

    /// The points, with Z, of the end nodes that `GetEdgeEndNodes` gives.
    std::pair<WKSPointZ, WKSPointZ> GetEdgeEndPoints(TinIndex edge) const;
    struct LineCrossing {
        WKSPointZ point;
        /// The shares of the crossing along the first and the second edge's chain, beyond 0 to 1 where the
        /// segments themselves do not meet.
        double s = 0, u = 0;
    };
    /// Where the lines of two edges' chains cross; none when they are parallel. With Z, the crossing takes it from
    /// the chain it lies on, or else from the end nearest to it of the two chains.
    std::optional<LineCrossing> CrossEdgeLines(TinIndex first, TinIndex second) const;
    /// The foot of the from node (`fromNode`) or the to node of `other` on the line of the edge's chain, and its share
    /// along the chain; with Z, that of the chain there, or of its nearer end beyond it.
    std::pair<WKSPointZ, double> ProjectNodeOnEdgeLine(TinIndex edge, TinIndex other, bool fromNode) const;
    /// The outline edges at the two ends of a bridging edge U to V whose triangle lies in the cluster: `a` arrives at
    /// U, `b` leaves U on the cluster's side, `c` arrives at V on the cluster's side and `d` leaves V, so that the
    /// boundary runs a, the edge, d. When `b` ends where `c` starts, U and V are corners of one outline.
    struct NeighbourEdges {
        TinIndex a = 0, b = 0, c = 0, d = 0;
    };
    NeighbourEdges GetNeighbourEdges(TinIndex edge) const;
    /// The cluster tag when a node of the triangle made where constraints cross has its two neighbours in the
    /// triangle within the aggregation distance of its first constrained edge (and, with three features, of each
    /// other); the triangle's own tag when it has one; else 0.
    int32_t TypeEightNodeTest(TinIndex triangle) const;
    /// Whether a constrained edge of one triangle runs along one of the other for more than `threshold`; true for
    /// any threshold of 0 or less, false when either has no constrained edge.
    bool MarkedEdgesOverlap(TinIndex first, TinIndex second, double threshold) const;

private:
    Tin& T() { return *m_tin; }
    int32_t Tag(TinIndex triangle) const { return m_tin->TriangleTag(triangle); }
    void SetTag(TinIndex triangle, int32_t tag) { m_tin->SetTriangleTag(triangle, tag); }
    bool IsCandidate(TinIndex triangle) const;
    template <class JoinsWhenTaken, class NeighbourTag>
    int Sweep(const Poll& poll, JoinsWhenTaken&& joinsWhenTaken, NeighbourTag&& neighbourTag);

    int LongEdgeCount(TinIndex triangle) const;
    TinIndex EdgeOfType(TinIndex triangle, int type) const;
    TinIndex LongestEdge(TinIndex triangle) const;
    TinIndex ShortestEdge(TinIndex triangle) const;
    int FeatureCount(TinIndex triangle) const;
    std::pair<TinIndex, TinIndex> MarkedEdgesOfNode(TinIndex node) const;
    int32_t FeatureTagOfNode(TinIndex node) const;
    int TypeEightNodeCount(TinIndex triangle) const;
    int32_t CommonFeatureTag(TinIndex edge) const;
    TinIndex ThirdNode(TinIndex edge) const { return m_tin->To(Tin::NextInTriangle(edge)); }
    std::optional<std::pair<TinIndex, TinIndex>> TrianglesBesideEdge(TinIndex edge) const;
    bool EdgesShareEndNode(TinIndex first, TinIndex second) const;
    std::pair<TinIndex, TinIndex> OppositeTriangleAndNode(TinIndex node, TinIndex triangle) const;
    std::pair<TinIndex, TinIndex> EdgesAtNode(TinIndex node, TinIndex triangle) const;
    /// The foot of the node on the edge's line, and its share along the edge.
    std::pair<WKSPoint, double> ProjectNodeOnEdge(TinIndex node, TinIndex edge) const;

    int32_t DecideTriangle(TinIndex triangle, std::vector<TinIndex>& singleMarked, std::vector<TinIndex>& longEdged,
                           std::vector<uint8_t>& visited);
    int32_t DecideNeighbour(TinIndex caller, TinIndex neighbour, std::vector<TinIndex>& singleMarked,
                            std::vector<TinIndex>& longEdged);
    bool CheckSingleMarkedEdge(TinIndex edge) const;
    bool CheckEdgeEndsReach(TinIndex walkFrom, TinIndex edge) const;
    void ReviewUntaggedTriangles(const Poll& poll);
    void RecheckSingleMarkedEdgeList(std::span<const TinIndex> list, const Poll& poll);
    void ReviewLongEdgeList(std::span<const TinIndex> list, const Poll& poll);
    void ReviewTriangleNeighbours(TinIndex triangle);
    int32_t TagAtTypeEightNodes(TinIndex triangle);

    std::optional<Tin> m_tin;
    double m_aggregationDistance = 0;
    bool m_zAware = false;
    int32_t m_zeroIdTag = 1, m_tagCapacity = 100;
    TinIndex m_nextSeedTriangle = 1;
    std::map<int32_t, int32_t> m_partTagOwners;
    std::map<int32_t, double> m_polygonAreas;
    /// The ids of the points at each node, where more than one point or a point of id 0 lies.
    std::map<TinIndex, std::vector<int64_t>> m_pointIds;
};

/// Where a point lies relative to the segment from `a` to `b`: its signed offset (positive to the left), the angle of
/// that offset against the distance along, the foot on the segment's line, and its share along the segment.
struct SegmentPointRelation {
    double offset = 0, angle = 0;
    WKSPoint foot;
    double t = 0;

    SegmentPointRelation(WKSPoint a, WKSPoint b, WKSPoint point);
};

/// The distance from the point to the segment.
double PointSegmentDistance(WKSPoint a, WKSPoint b, WKSPoint point);

/// The angle, in degrees from 0 to 180, between the run from `a` to `b` and the run from `b` to `c`: 0 straight on.
double TurnAngle(WKSPoint a, WKSPoint b, WKSPoint c);
/// How far two segments run along each other: of the two lengths that each covers of the other (between the feet of
/// its ends, held to the other's ends), the smaller; 0 when either has no length.
double SegmentOverlapLength(WKSPoint a1, WKSPoint b1, WKSPoint a2, WKSPoint b2);
/// Whether the segment from `c` to `d` lies within `distance` of the one from `a` to `b`: both its ends do, or each
/// segment's midpoint lies within it of the other.
bool SegmentsWithinDistance(WKSPoint a, WKSPoint b, WKSPoint c, WKSPoint d, double distance);

/// A segment with its run, length, direction (degrees counter-clockwise from east, in [0, 360)) and quadrant: 1 when
/// it runs to the upper right (dx, dy >= 0), 2 upper left, 3 lower left, 4 lower right.
struct Segment2D {
    WKSPoint from, to;
    double dx = 0, dy = 0, length = 0, direction = 0;
    int quadrant = 0;

    Segment2D(WKSPoint from, WKSPoint to);
};

/// On the line from `a` through `b`: the point `distance` beyond `b` when it is not negative, else the point
/// -`distance` from `a` towards `b`. `a` when the two are one point.
WKSPoint PointAlongSegment(WKSPoint a, WKSPoint b, double distance);

}  // namespace kessaline
