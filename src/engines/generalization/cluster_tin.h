#pragma once

#include <array>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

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
/// - Every input id of a cluster is listed once, also of points that share a place and of polygons that another covers
///   whole or exactly.
class ClusterTin {
public:
    struct Cluster {
        std::vector<TinIndex> triangles;
        /// Rings of the cluster's own edges, the outer ones counter-clockwise.
        std::vector<std::vector<TinIndex>> rings;
    };

    /// Triangulates points, multipoints or polygons; holes of at most `minimumHoleSize` go first (0: none). With
    /// `sampleOutlines`, polygon outlines get points wherever they come within the aggregation distance of another
    /// part's, so that the sweeps measure the distances between outlines and not between vertices.
    void BuildTriangulation(std::span<const ClusterInput> inputs, GeometryType shapeType, double aggregationDistance,
                            bool zAware, double minimumHoleSize, const Poll& poll, bool sampleOutlines = false);
    /// Excludes the untagged triangles that the barriers' segments touch. Points mark nothing.
    void AddBarriers(std::span<const Geometry> barriers, const Poll& poll);

    /// The sweeps grow clusters and return how many triangles they accepted.
    int BuildPointClusters(const Poll& poll);
    int BuildClusters(const Poll& poll);
    /// The sweep of orthogonal outlines, which also joins the triangles of narrow corridors between the inputs.
    int BuildOrthogonalClusters(const Poll& poll);
    /// Takes into the clusters the triangles that lie between the near outlines of parts that the sweep left in
    /// different clusters or none, by the rules that measure between outlines; returns how many.
    int JoinOutlinesLeftApart(const Poll& poll);

    /// The next cluster from where the last one was found; none when no tagged triangle is left.
    std::optional<Cluster> NextCluster();
    void ReleaseCluster(const Cluster& cluster);
    void CollectPolygonInputIds(const Cluster& cluster, std::set<int64_t>& ids) const;
    void CollectPointInputIds(const Cluster& cluster, std::set<int64_t>& ids) const;
    struct TakenCluster {
        Cluster cluster;
        std::set<int64_t> ids;
    };
    /// Every cluster that `NextCluster` would give, in its order, with the ids of its polygon inputs. The tags are
    /// left as they were, and the search starts again from the first triangle.
    std::vector<TakenCluster> ListClusters();

    const Tin& GetTin() const { return *m_tin; }
    int32_t ClusterTag() const { return m_tagCapacity; }
    double AggregationDistance() const { return m_aggregationDistance; }
    /// Whether the node is no vertex of an input but a point added along an outline where it comes within the
    /// aggregation distance of another: where the cluster's outline runs on along that outline, it is no corner.
    bool IsSampledNode(TinIndex node) const {
        return static_cast<size_t>(node) < m_sampledNodes.size() && m_sampledNodes[node] != 0;
    }
    /// Whether a barrier excluded the triangle.
    bool IsBarrierTriangle(TinIndex triangle) const {
        return static_cast<size_t>(triangle) < m_barrierTriangles.size() && m_barrierTriangles[triangle] != 0;
    }
    /// The tag of a part of the polygon input with the object id, counting parts from 0 in the shape's order.
    int32_t PartTag(int64_t oid, size_t part) const;
    /// The area of the input polygon that has the tag, also of a further part's tag; 0 when none is recorded.
    double GetPolygonArea(int32_t tag) const;

    // The queries of the sweeps, also for the boundary builders and the centre lines.

    /// The end nodes of the straight chain of constrained edges across nodes made at crossings that the edge is in.
    std::pair<TinIndex, TinIndex> GetEdgeEndNodes(TinIndex edge) const;
    /// The first constrained edge about the edge's start node, counter-clockwise when `counterClockwise`; the edge
    /// itself when there is none. Bounded to one turn.
    TinIndex WalkRoundNode(TinIndex edge, bool counterClockwise) const;
    /// 180 + (direction of the first - direction of the second), in [0, 360): 180 straight on, above 180 where the
    /// second turns clockwise, away from the triangles of the first; 0 when either is missing.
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

    /// A candidate square corner between an edge of the pair (a, b) before a bridge and one of the pair (c, d) after
    /// it: `firstEdge` 1 on a, 2 on b, 3 when a and b run on straight; `secondEdge` 3 on c, 4 on d, 7 when c and d run
    /// on straight; 0 for none. The parameters place the corner along the two edges' chains (0 at the start, 1 at the
    /// end), with penalties added; both are the largest double for none.
    struct CornerRecord {
        int firstEdge = 0, secondEdge = 0;
        double firstParam = std::numeric_limits<double>::max(), secondParam = std::numeric_limits<double>::max();
        WKSPointZ corner{0, 0, 0};

        bool IsEmpty() const { return firstEdge == 0 && secondEdge == 0; }
    };
    /// The four candidates of the window a, b, c, d, best first; none when a crossing or projection they need cannot
    /// be made.
    std::optional<std::array<CornerRecord, 4>> ComputeCornerCandidates(TinIndex a, TinIndex b, TinIndex c,
                                                                       TinIndex d) const;
    /// Whether the corner where the lines of `first` and `second` cross may not replace the edge `cut`: the corner is
    /// too sharp to use, the lines do not cross, a constraint crosses the cut, or a node next to the cut's start, on
    /// the side away from its own triangle, lies more than `tolerance` inside the triangle between the cut and the
    /// corner.
    bool CornerCutTest(TinIndex cut, TinIndex first, TinIndex second, double tolerance) const;

private:
    Tin& T() { return *m_tin; }
    const Tin& T() const { return *m_tin; }
    int32_t Tag(TinIndex triangle) const { return m_tin->TriangleTag(triangle); }
    void SetTag(TinIndex triangle, int32_t tag) { m_tin->SetTriangleTag(triangle, tag); }
    bool IsCandidate(TinIndex triangle) const;
    static bool PutOffOnce(TinIndex triangle, std::vector<uint8_t>& visited);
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
    bool MarkedNeighboursMeet(TinIndex shortest, TinIndex a, TinIndex b) const;
    bool CheckSingleMarkedEdge(TinIndex edge) const;
    /// Whether the triangle of a constrained edge spans a gap between two parts' outlines that lie within the
    /// aggregation distance of each other there: both ends of the edge lie within it of the third node's part, and
    /// the third node within it of the edge.
    bool SpansNearOutlines(TinIndex edge) const;
    /// Whether a triangle with one edge longer than the aggregation distance fans out from the node opposite it to
    /// two nodes within the distance of that node's part: it lies within the distance of that part's outline.
    bool FansFromNearOutline(TinIndex triangle) const;
    /// Whether the open edge of a triangle between two constrained edges of two parts, where the two meet or cross,
    /// is no longer than the aggregation distance and joins points that lie within it of each other's outline.
    bool ClosesNearOutlines(TinIndex open) const;
    /// Whether an untagged triangle lies within the aggregation distance of the outlines of the parts it touches, by
    /// the rules that measure between outlines rather than between vertices.
    bool LiesBetweenNearOutlines(TinIndex triangle) const;
    /// Whether the node lies within the aggregation distance of the outline of the part that has the tag.
    bool NodeNear(TinIndex node, int32_t tag) const;
    bool CheckEdgeEndsReach(TinIndex walkFrom, TinIndex edge) const;
    void ReviewUntaggedTriangles(const Poll& poll);
    void RecheckSingleMarkedEdgeList(std::span<const TinIndex> list, const Poll& poll);
    void ReviewLongEdgeList(std::span<const TinIndex> list, const Poll& poll);
    void ReviewTriangleNeighbours(TinIndex triangle);
    int32_t TagAtTypeEightNodes(TinIndex triangle);

    int32_t DecideOrthogonalTriangle(TinIndex triangle, std::vector<TinIndex>& singleMarked,
                                     std::vector<TinIndex>& longEdged, std::vector<uint8_t>& visited,
                                     std::vector<TinIndex>& extra);
    int32_t DecideBetweenLongEdges(TinIndex triangle, std::vector<TinIndex>& singleMarked,
                                   std::vector<TinIndex>& longEdged, std::vector<uint8_t>& visited,
                                   std::vector<TinIndex>& extra);
    /// Whether an edge reached round a node next to `base` runs along it within 1.2 aggregation distances, far enough
    /// to make a narrow strip of the two. `found` and `other` receive the edges that make it, when asked for.
    bool WalkCorridor(TinIndex pivot, TinIndex base, TinIndex* found, TinIndex* other) const;
    /// Whether a triangle with one constrained edge between several inputs may join; `extra` receives the triangles
    /// beyond it that join with it.
    bool TestSingleMarkedEdge(TinIndex triangle, TinIndex edge, std::vector<TinIndex>& extra) const;

    std::optional<Tin> m_tin;
    double m_aggregationDistance = 0;
    bool m_zAware = false;
    int32_t m_zeroIdTag = 1, m_tagCapacity = 100;
    TinIndex m_nextSeedTriangle = 1;
    std::map<int32_t, int32_t> m_partTagOwners;
    /// By the tag of a polygon of several parts, the tag of its second part; the further parts' follow on.
    std::unordered_map<int32_t, int32_t> m_secondPartTags;
    std::map<int32_t, double> m_polygonAreas;
    /// By node, 1 for those added along outlines where they come within the aggregation distance of another part's.
    std::vector<uint8_t> m_sampledNodes;
    /// By triangle, 1 for those that a barrier excluded.
    std::vector<uint8_t> m_barrierTriangles;
    /// Of the outline nodes within the aggregation distance of other parts' outlines, the tags of those parts: those
    /// of node n from `m_nearTagStart[n]` to `m_nearTagStart[n + 1]`.
    std::vector<uint32_t> m_nearTagStart;
    std::vector<int32_t> m_nearTags;
    /// The ids of the points at each node, where more than one point or a point of id 0 lies.
    std::map<TinIndex, std::vector<int64_t>> m_pointIds;
    /// The ids of the polygons that others cover exactly, edges and all, by the tag that took their place.
    std::map<int32_t, std::vector<int64_t>> m_coveredIds;
    /// The triangles that the decision between long edges is deciding, outermost first; it never decides one twice.
    std::vector<TinIndex> m_decisionPath;
};

/// Where a point lies relative to the segment from `a` to `b`: its signed offset (positive to the right, the side away
/// from the triangle that an edge of the triangulation bounds, so that a triangle's third node has a negative offset
/// from each of its edges), the foot on the segment's line, and its share along the segment.
struct SegmentPointRelation {
    double offset = 0;
    WKSPoint foot;
    double t = 0;

    SegmentPointRelation(WKSPoint a, WKSPoint b, WKSPoint point);
};

/// The distance from the point to the segment.
double PointSegmentDistance(WKSPoint a, WKSPoint b, WKSPoint point);

/// Whether a segment of one shape's outline comes within `distance` of one of the other's.
bool OutlinesWithin(const Geometry& first, const Geometry& second, double distance);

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

/// The least-area rectangle round a polygon's convex hull, fitted over the directions of the hull's sides: its corners
/// in order round it, the first side being the longer one, whose direction (degrees) is the orientation. All zero for
/// an empty polygon or a hull of fewer than two points.
struct MinimumAreaRectangle {
    std::array<WKSPoint, 4> corners{};
    double length = 0, width = 0, angle = 0;

    explicit MinimumAreaRectangle(const Geometry& polygon);
};
/// The corners of the least-area rectangle of the points whose sides run along one pair of consecutive points; ties
/// keep the earlier pair.
std::array<WKSPoint, 4> FitMinimumAreaRectangle(std::span<const WKSPoint> points);

}  // namespace kessaline
