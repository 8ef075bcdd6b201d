#pragma once

#include <set>

#include "engines/conflation/feature_record.h"
#include "host/framework/execution.h"
#include "host/geometry/overlap_detector.h"

namespace kessaline::conflation {

/// A line end: which feature, where, and which end of it (1 its first vertex, 2 its last).
struct EdgeNode {
    ObjectId oid = -1;
    WKSPoint point;
    int end = 0;
};

/// The end of another input's line that an end was matched with, and how sure the match is.
struct EndMatch {
    ObjectId oid = -1;
    WKSPoint point;
    int end = 0;
    double distance = std::numeric_limits<double>::max();
    /// Above 0, at most 1.
    double confidence = 0;
};

/// The lines of one input of a conflation run, held as vertex lists by object id.
///
/// Its guarantees, each tested under its name:
/// - Lines as read: a line or area of at least two vertices takes part with all its vertices in order, arcs as
///   chords; others take no part.
/// - Ends exactly at a point: `FindEdgeNodesAt` gives the ends that lie exactly at the point, one per feature.
/// - Edgematch ranking: `FindEdgematchTarget` ranks the ends within the search distance, one per feature (the nearer
///   one) and none of a line passing through, by distance (close ones share a rank), by the length of their lines,
///   by how straight they continue the asking end and by their attributes; the best is the one of the highest
///   confidence, the first of equals.
/// - Folded directions: two directions that differ by nearly 0 or nearly 180 degrees, across north-east as well,
///   count as close.
class FeatureNetwork {
public:
    enum Side { c_source = 1, c_target = 2 };

    /// Reads the features in `reference`, with the values of `fields`, and indexes their line ends when `buildIndex`.
    /// False, after saying how many features take part, when none does or no index was asked for.
    bool LoadEdgematchSide(Execution& run, int side, const FeatureSource& features, const SpatialReference& reference,
                           std::vector<int> fields, bool buildIndex);

    /// The vertices of a feature, reversed for a negative id; empty when it takes no part.
    std::vector<WKSPoint> GetMemberPoints(int64_t signedId) const;
    const std::vector<Variant>* Attributes(ObjectId oid) const;
    const std::map<ObjectId, std::vector<WKSPoint>>& Members() const { return m_memberVertices; }
    bool IsRing(ObjectId oid) const { return m_ringFeatures.contains(oid); }

    std::vector<const EdgeNode*> FindEdgeNodesAt(WKSPoint point, double tolerance);

    /// The end of this input that best continues the asking end `e`, whose line comes from `n`. None when no end
    /// lies within the search distance.
    std::optional<EndMatch> FindEdgematchTarget(const std::vector<Variant>* askingAttributes, const FieldPairs& pairs,
                                                WKSPoint e, WKSPoint n);

    /// The position in `candidates` of the end of another feature at exactly `p` that continues line `c`, whose
    /// vertices are `a`; -1 when none does.
    int FindContinuingEnd(WKSPoint s1, WKSPoint s2, ObjectId c, std::span<const WKSPoint> a, WKSPoint p,
                          std::span<const EdgeNode* const> candidates) const;

    double xyTolerance = 0;
    double searchDistance = 0;

private:
    std::vector<const EdgeNode*> CollectEndCandidates(WKSPoint e, WKSPoint n, double distance);
    bool ContinuesStraightAt(std::span<const WKSPoint> a, WKSPoint p, const EdgeNode& candidate, double& d) const;
    bool OtherEndNearSegment(WKSPoint s1, WKSPoint s2, ObjectId m, WKSPoint p,
                             std::span<const EdgeNode* const> candidates) const;

    std::map<ObjectId, std::vector<WKSPoint>> m_memberVertices;
    std::set<ObjectId> m_ringFeatures;
    std::map<ObjectId, std::vector<Variant>> m_attributes;
    OverlapDetector<EdgeNode> m_nodeIndex;
};

/// |a - b| of two directions, less 180 above 180; and a difference within 30 of 180 counts from 180.
double FoldDirectionDifference(double a, double b);
/// a - b of two directions, as 360 - |a - b| beyond 300.
double FoldDirectionDifference300(double a, double b);

}  // namespace kessaline::conflation
