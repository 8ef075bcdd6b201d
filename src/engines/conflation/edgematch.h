#pragma once

#include "engines/conflation/feature_network.h"
#include "engines/conflation/piecewise_transform.h"
#include "host/geometry/proximity/knn_index.h"

/// Edgematching: links that join the free line ends of one input to those of an adjacent input across their border,
/// and the moving of line ends onto the other ends of such links.
namespace kessaline::conflation {

struct GeneratedLink {
    ObjectId source = -1, target = -1;
    WKSPoint sourceEnd, adjacentEnd;
    double confidence = 0;
};

/// How a line end moves onto its partner.
enum class EdgematchMethod { MoveEndpoint, AddSegment, AdjustVertices };
/// "ADJUST_VERTICES" and "ADD_SEGMENT" in any case; any other text moves the end point.
EdgematchMethod EdgematchMethodOf(StringView keyword);

/// The working state of one edgematch run.
///
/// Its guarantees, each tested under its name:
/// - Free ends only: a source end is linked only where no other source line ends, and only when the adjacent end
///   that it chose finds it, or another line less sure, in return; the confidence is then the lower one.
/// - One link per adjacent line: when both ends of a source line choose one adjacent line, only the nearer end is
///   linked (the last end on equal distances); a straight source line whose ends choose one point of two lines gets
///   no link.
/// - Links by their ids: an input end finds the first link, in the index's order, that names its feature as source
///   (taking the link's end) or as target (taking its start) and lies within the tolerance.
/// - Meeting points: without adjacent lines an end moves onto the link's other end; with them, both go to the
///   middle; with borders, to the border place nearest to that middle.
/// - Ends whole or not at all: the changes of one end, to the input line and the adjacent lines at the partner, are
///   kept together or, when one cannot be made, none of them, and that feature stays as it was.
/// - Adjusted vertices: under `AdjustVertices` a line moves as a rubbersheet of one link from its end to the meeting
///   point, its other end holding its place.
class LinkGraph {
public:
    /// Finds the links from the free ends of `source` to ends of `adjacent`, both read in `reference`. `pairs` map
    /// source fields to adjacent ones whose values should agree. A distance of 0 keeps the inputs' own.
    void GenerateLinks(Execution& run, const FeatureSource& adjacent, const FeatureSource& source,
                       const SpatialReference& reference, const FieldPairs& pairs, double searchDistance,
                       bool sameInput = false);
    const std::vector<GeneratedLink>& Links() const { return m_links; }

    /// Indexes each path of the link lines, by the ids in `sourceField` and `targetField`, or by the link's own id
    /// on both sides when either is missing.
    void LoadLinks(Execution& run, const FeatureSource& links, const SpatialReference& reference,
                   std::optional<int> sourceField, std::optional<int> targetField);
    /// Indexes the ends of the adjacent lines, which the adjustment then edits along.
    void BuildEndNodes(Execution& run, const FeatureSource& adjacent, const SpatialReference& reference);
    /// Indexes the border lines, and the boundaries of border areas.
    void BuildBorderIndex(Execution& run, const FeatureSource& border, const SpatialReference& reference);

    struct Partner {
        WKSPoint point;
        ObjectId oid = -1;
    };
    std::optional<Partner> FindLinkAtPoint(ObjectId line, WKSPoint point);
    std::optional<WKSPoint> NearestBorderPoint(WKSPoint point) const;

    /// Moves the start or the end of the part `path` of `line` towards `partner`, with the ends of the parts of
    /// adjacent lines there. False, changing nothing, when a line cannot be moved.
    bool AdjustEnd(Geometry& line, size_t path, bool atStart, WKSPoint partner, EdgematchMethod method);

    /// The adjacent lines that adjustments have changed, in the reference of the run.
    const std::map<ObjectId, Geometry>& ChangedAdjacentLines() const { return m_changedAdjacent; }

private:
    struct EdgeLink {
        ObjectId source = -1, target = -1;
        WKSPoint from, to;
    };
    /// The start or the end of one part of an adjacent line.
    struct LineEnd {
        ObjectId oid = -1;
        size_t path = 0;
        bool atStart = true;
    };
    struct GraphNode {
        WKSPoint point;
        std::vector<LineEnd> ends;
    };

    bool LinkEnd(Execution& run, FeatureNetwork& sourceGraph, FeatureNetwork& adjacentGraph, const FieldPairs& pairs,
                 const FieldPairs& reversePairs, ObjectId id, std::span<const WKSPoint> vertices, WKSPoint end,
                 EndMatch& match);
    WKSEnvelope Around(WKSPoint point) const {
        return {point.x - m_xyTolerance, point.y - m_xyTolerance, point.x + m_xyTolerance, point.y + m_xyTolerance};
    }

    double m_xyTolerance = 0;
    std::vector<GeneratedLink> m_links;
    OverlapDetector<EdgeLink> m_linkIndex;
    OverlapDetector<GraphNode> m_nodeIndex;
    std::map<ObjectId, Geometry> m_adjacentLines;
    std::map<ObjectId, Geometry> m_changedAdjacent;
    std::unique_ptr<KNN_index_base> m_borderIndex;
};

}  // namespace kessaline::conflation
