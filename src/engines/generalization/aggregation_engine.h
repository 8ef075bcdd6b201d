#pragma once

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

private:
    bool IsNarrowHole(const Tin& tin, std::span<const TinIndex> ring) const;
    /// Appends one ring, merging vertices closer than the tolerance to the last one kept.
    void AddRing(const Tin& tin, std::span<const TinIndex> ring, bool keepZ, Geometry& polygon) const;

    AggregationSettings m_settings;
    std::vector<FeatureSource> m_barriers;
    double m_tolerance = 0;
};

}  // namespace kessaline
