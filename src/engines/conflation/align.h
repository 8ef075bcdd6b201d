#pragma once

#include "engines/conflation/feature_record.h"
#include "host/framework/execution.h"
#include "host/geometry/overlap_detector.h"
#include "host/geometry/spatial_index.h"

/// Aligning lines to the target lines near them: each stretch of an input line that runs along a target line within
/// the search distance takes the target's own vertices.
namespace kessaline::conflation {

/// What the aligning made of a line, for its "AF_CONF".
enum AlignConfidence : int { c_notAligned = -1, c_partlyAligned = 50, c_wholeLineAligned = 100 };

/// Aligns the lines of the input to those of the target, target line by target line.
///
/// Its guarantees, each tested under its name:
/// - Stretches along the target: a stretch of an input line inside the buffer of a target line, whose overlap with
///   the target deviates by at most 30 degrees, is replaced by the target's vertices between the ends of the
///   overlap; the whole line so scores 100, a range of its vertices 50. Heights and measures of new vertices are
///   interpolated along the stretch that they replace.
/// - Refusals: a stretch that runs across the target, whose overlap has no length, or that shares an end with a line
///   that crosses the target, keeps its shape and scores -1.
/// - No jumping over lines: a stretch stays when the area that it would sweep over holds another input line that runs
///   along it and has not been aligned yet.
/// - Shared ends follow: a line that ends where an aligned line's moved end was moves that end along and scores 50,
///   unless it runs along the target inside the buffer itself, where it is aligned in its own turn.
class AlignEngine {
public:
    AlignEngine(double searchDistance, double xyTolerance)
        : m_searchDistance(searchDistance), m_xyTolerance(xyTolerance) {}

    /// The input lines, by id, in the reference of the run.
    void AddInputLine(ObjectId oid, Geometry shape);
    /// Aligns the input lines near one target line. `extent` is where input and target overlap.
    void AlignTo(Execution& run, const Geometry& target, const WKSEnvelope& extent);

    /// The lines that changed, with their new shapes.
    const std::map<ObjectId, Geometry>& ChangedShapes() const { return m_changed; }
    /// The confidence last given to each line that was looked at.
    const std::map<ObjectId, int>& Confidences() const { return m_confidence; }

private:
    struct GraphNode {
        WKSPoint point;
        std::vector<int64_t> ids;
    };
    using CandidateLines = std::map<ObjectId, std::vector<WKSPoint>>;

    void AlignLine(ObjectId oid, const Geometry& target, std::span<const WKSPoint> targetVertices,
                   const Geometry& buffer, const CandidateLines& candidates);
    std::vector<int64_t> FindLinksAtPoint(ObjectId own, WKSPoint point);
    std::optional<std::pair<int, int>> FindPartVertexRange(const Geometry& part, const Geometry& line, int n) const;
    std::optional<std::vector<WKSPoint>> ExtractTargetSubLine(WKSPoint p0, WKSPoint p1, const Geometry& target) const;
    int ClassifyNeighbourLine(const Geometry& buffer, std::span<const WKSPoint> targetVertices,
                              const Geometry& neighbour) const;
    bool CheckSweptArea(ObjectId oid, std::span<const WKSPoint> partVertices, std::span<const WKSPoint> stretch);
    void SetShape(ObjectId oid, Geometry shape);

    double m_searchDistance, m_xyTolerance;
    std::vector<ObjectId> m_ids;
    std::vector<Geometry> m_shapes;  ///< current, by position in `m_ids`
    std::map<ObjectId, size_t> m_positions;
    std::optional<SpatialIndex> m_index;
    OverlapDetector<GraphNode> m_nodes;
    std::map<ObjectId, bool> m_processed;
    std::vector<int64_t> m_reprocess;
    std::map<ObjectId, Geometry> m_changed;
    std::map<ObjectId, int> m_confidence;
};

}  // namespace kessaline::conflation
