#pragma once

#include "host/geometry/geometry.h"
#include "host/geometry/spatial_index.h"

namespace kessaline {

/// Where a vertex may snap to: the end points of paths, their vertices, or any point of their segments.
enum class SnapKind { End = 1, Vertex = 2, Edge = 3 };

/// The kinds of a code of digits 1 to 3, the most significant first: 132 is End, Edge, Vertex.
std::vector<SnapKind> SnapKindsOf(int code);

/// The points of features, to snap onto.
///
/// Its guarantees, each tested under its name:
/// - Nearest within the distance: `SnapClosest` gives the nearest point at most `distance` away, of a feature other
///   than the excluded one; of points equally near, the one added first.
/// - Frozen once built: adding after `FinishAdding` throws, and any thread may then search.
class PointIndex {
public:
    void AddFeature(int64_t feature, WKSPoint point);
    /// The kinds play no part: a point is its own end, vertex and edge.
    std::optional<WKSPoint> SnapClosest(WKSPoint point, int64_t excluded, double distance, int code) const;
    void FinishAdding();

private:
    std::vector<WKSPoint> m_points;
    std::vector<int64_t> m_features;
    std::optional<SpatialIndex> m_index;
};

/// The paths of features, to snap onto their ends, vertices or segments. Arcs count as their chords.
///
/// Its guarantees, each tested under its name:
/// - Nearest within the distance: for each kind, the nearest place at most `distance` away on a feature other than
///   the excluded one; of places equally near, that of the segment added first.
/// - Kinds in order: a code of several kinds tries them in its digits' order, and the first that finds a place wins.
/// - Frozen once built: adding after `FinishAdding` throws, and any thread may then search.
class LineIndex {
public:
    void AddFeature(int64_t feature, const Geometry& shape);
    void FinishAdding();
    std::optional<WKSPoint> SnapClosest(WKSPoint point, int64_t excluded, double distance, int code) const;

private:
    struct Segment {
        WKSPoint from, to;
        int64_t feature;
        bool fromIsEnd, toIsEnd;
    };

    std::optional<WKSPoint> Nearest(WKSPoint point, int64_t excluded, double distance, SnapKind kind) const;

    std::vector<Segment> m_segments;
    std::optional<SpatialIndex> m_index;
};

}  // namespace kessaline
