#pragma once

#include <deque>
#include <unordered_set>

#include "engines/generalization/cluster_tin.h"
#include "engines/generalization/partition.h"

namespace kessaline {

extern const Field c_isSplit, c_outputFid, c_inputFid;

struct AggregationSettings {
    /// In the unit of the output's coordinate system.
    double aggregationDistance = 1;
    bool orthogonal = false;
    /// Clusters of at most this area are dropped; holes of at most this size are filled before triangulation. 0: none.
    double minimumArea = 0, minimumHoleSize = 0;
};

/// Merges the input features that lie within the aggregation distance of one another into one polygon each.
///
/// Guarantees:
/// - Each cluster of the triangulation (`ClusterTin`) gives at most one output polygon, traced along the cluster's
///   outline; holes that are only narrow gaps between its inputs are left out. A cluster of at most the minimum
///   area gives none.
/// - With a partition, a cluster that leaves the partition's polygon is clipped to it and marked "IS_SPLIT" 1.
/// - The table gets one row for each input of each written polygon.
/// - Orthogonal outlines keep every input's outline and replace bridges across the gaps by square corners where the
///   corner stays clear of the inputs and no larger than they are; a bridge that cannot be squared stays as it is.
/// - A cluster that cannot be made into a polygon is reported and left out; the run goes on.
class AggregationEngine {
public:
    explicit AggregationEngine(const AggregationSettings& settings) : m_settings(settings) {}

    /// Barrier lines and polygons, which no cluster crosses.
    void SetBarriers(std::vector<FeatureSource> barriers) { m_barriers = std::move(barriers); }

    /// Aggregates the features of the input in the partition's window, in the output's coordinate system.
    void Run(Execution& run, const FeatureSource& input, const Partition& partition, FeatureOutput& output,
             TableOutput* pairs);

    /// The polygon of a cluster, from the rings of its outline.
    Geometry BuildClusterPolygon(const ClusterTin& tin, const ClusterTin::Cluster& cluster, bool keepZ) const;
    /// The same with square corners across the gaps.
    Geometry BuildOrthogonalClusterPolygon(const ClusterTin& tin, const ClusterTin::Cluster& cluster, bool keepZ);
    /// Whether the last orthogonal polygon has a corner of its own or passes over a vertex of the outline, so that it
    /// may cut into an input.
    bool IsReshaped() const { return m_walk.reshaped; }

    /// One vertex of a ring being built: a node of the triangulation (`node`), a corner made (-1) or none yet (-2).
    struct NodeRecord {
        double x = 0, y = 0, z = c_nan;
        int32_t tag = 0;
        TinIndex node = -2;
        int32_t kind = Tin::c_dataKind;
    };
    static constexpr int32_t c_cornerKind = 32;

private:
    /// How much of an edge next to a node the corners have used.
    struct CornerMark {
        TinIndex edge = -1, node = -1;
        double length = 0;
    };
    struct CornerPair {
        NodeRecord first, second;
    };
    using Candidates = std::array<ClusterTin::CornerRecord, 4>;

    NodeRecord ReadNodeRecord(TinIndex node, int32_t tag) const;
    static NodeRecord Constructed(const WKSPointZ& point, int32_t tag);
    void SquareBoundaryEdge(TinIndex edge, CornerPair& pair);
    int ClassifyBoundaryEdge(TinIndex edge, CornerPair& pair);
    bool MeasureNeighbourEdges();
    void AddOrthogonalRing(Geometry& polygon) const;

    void SquareReflexConvex(int& status, const Candidates& candidates, CornerPair& pair);
    void SquareConvexReflex(int& status, const Candidates& candidates, CornerPair& pair);
    void SquareReflexReflex(int& status, const Candidates& candidates, CornerPair& pair);
    void SquareConvexConvex(int& status, const Candidates& candidates, CornerPair& pair);
    void AddCornerMark(TinIndex edge, TinIndex node, double length);
    /// `end` 1 is the edge's from node, 2 its to node.
    bool IsNodeMarked(TinIndex edge, int end) const;
    bool IsEdgeEndFree(TinIndex edge, int end) const;
    TinIndex FindShortOutlineTriangle(TinIndex edge, int end, TinIndex excluded) const;
    std::pair<TinIndex, TinIndex> GetRingNeighbours(TinIndex edge) const;
    TinIndex GetNextRingEdge() const;
    void SkipConsumedEdge();
    std::optional<WKSPointZ> ComputeRightCorner();
    /// `ComputeRightCorner` with the corner moved on past d (`pastD`) or back past a by one ring edge.
    std::optional<WKSPointZ> ComputeShiftedCorner(bool pastD);
    void SetCornerPair(int k, int f, CornerPair& pair, double t, double u, const WKSPointZ& point) const;
    double Turn(TinIndex first, TinIndex second) const { return m_walk.tin->EdgeTurnAngle(first, second); }
    const Tin& WalkTin() const { return m_walk.tin->GetTin(); }

    /// By cluster, whether a part of its inputs has its outline within the aggregation distance of a part that
    /// another cluster holds, or goes with such a cluster by another part of the same input.
    std::vector<uint8_t> ClustersLeftApart(const ClusterTin& tin, std::span<const ClusterTin::TakenCluster> clusters,
                                           std::span<const ClusterInput> inputs,
                                           const std::unordered_map<int64_t, size_t>& inputOrder,
                                           const Poll& poll) const;
    bool IsNarrowHole(const ClusterTin& clusters, std::span<const TinIndex> ring) const;
    /// Appends one ring, merging vertices closer than the tolerance to the last one kept.
    void AddRing(const ClusterTin& clusters, std::span<const TinIndex> ring, bool keepZ, Geometry& polygon) const;
    /// Appends the closed outline, counter-clockwise round the cluster, as rings of the polygon: one for each loop
    /// between two passes through a point, so that no ring touches itself. Loops that enclose nothing are left out.
    static void AddOutline(std::span<const Vertex> outline, Geometry& polygon);

    AggregationSettings m_settings;
    std::vector<FeatureSource> m_barriers;
    double m_tolerance = 0;

    /// The state of the orthogonal walk round one ring.
    struct OrthogonalWalk {
        const ClusterTin* tin = nullptr;
        bool keepZ = false;
        std::vector<TinIndex> edgeList;
        size_t position = 0;
        /// Every edge taken into a ring during the run, of the triangulation `edgesOf`.
        std::unordered_set<TinIndex> usedEdges;
        const ClusterTin* edgesOf = nullptr;
        std::deque<TinIndex> edgeQueue;
        TinIndex current = 0;
        ClusterTin::NeighbourEdges neighbours;
        double length = 0, lengthA = 0, lengthB = 0, lengthC = 0, lengthD = 0;
        std::vector<NodeRecord> ringPoints;
        std::vector<CornerMark> cornerMarks;
        /// Whether the outline left the triangulation's edges for a corner made or a vertex passed over.
        bool reshaped = false;
    } m_walk;
};

}  // namespace kessaline
