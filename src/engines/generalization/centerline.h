#pragma once

#include <functional>

#include "host/data/schema.h"
#include "host/geometry/tin.h"

namespace kessaline {

extern const Field c_lineType, c_leftLineFid, c_rightLineFid;

/// What an output line of the centre-line tracer is.
enum class CenterlineType { Centerline = 1 };

struct Centerline {
    Geometry line;
    CenterlineType type = CenterlineType::Centerline;
    /// The input lines to the left and to the right of the centre line, as it runs.
    int64_t left = 0, right = 0;
};

struct SideLine {
    int64_t oid = 0;
    Geometry shape;
};

/// The centre lines of the corridors between pairs of input lines.
///
/// Guarantees:
/// - A corridor is a chain of triangles of the constrained triangulation of the lines, each with one edge on one line
///   and its third corner on another, and no higher over that edge than the maximum width nor lower than the minimum.
///   Its centre line runs through the midpoints of the edges that cross it, from one end of the chain to the other.
/// - Nothing runs through an area that the lines enclose, or that leads out of the data: open space that reaches in
///   from outside the lines wider than the maximum width is marked off first, along the sleeves of triangles that
///   lead from it, up to where a sleeve narrows to a pair of lines no farther apart than the maximum width.
/// - A centre line carries the ids of the lines on its left and on its right; where one side passes from one line to
///   another, a new centre line begins.
class CenterlineTracer {
public:
    CenterlineTracer(std::span<const SideLine> lines, double maximumWidth, double minimumWidth, bool keepZ);

    /// Calls `take` with each centre line.
    void Trace(const std::function<void(Centerline)>& take, const std::function<void()>& poll);

private:
    void MarkEnclosedAreas();
    void MarkWideGaps();
    /// The triangles of the wide gap from the start edge's triangle; `inRegion` marks its open triangles, all clear
    /// before.
    std::vector<TinIndex> GrowWideRegion(TinIndex start, std::vector<uint8_t>& inRegion);
    void ExtendWideRegion(TinIndex frontier, std::vector<TinIndex>& nextFrontier, std::vector<uint8_t>& inRegion,
                          std::vector<TinIndex>& added);
    /// Whether the constrained edges on either side of a crossing edge run within 10 degrees of each other and face
    /// each other closer than the maximum width; `width` is how far apart they are.
    bool MeasureSleeveWidth(TinIndex edge, TinIndex& sideA, TinIndex& sideB, double& width) const;
    bool IsSideEnclosed(TinIndex sideA, TinIndex sideB) const;
    bool SideLineReachesEnclosedArea(TinIndex sideA, TinIndex sideB) const;
    void TagSideLineTriangles(TinIndex sideA, TinIndex sideB);
    bool IsSleeveWidening(TinIndex sideA, TinIndex sideB) const;
    /// The first constrained edge about the edge's start node, counter-clockwise (`within`) or clockwise; 0 when the
    /// turn comes back to the edge first. `steps` counts the turns.
    TinIndex TurnToConstrainedEdge(TinIndex edge, bool within, int* steps = nullptr) const;
    /// The same about the edge's end node, starting from its twin.
    TinIndex TurnFromTwinToConstrainedEdge(TinIndex edge, bool within) const;
    /// The direction of `b` less that of `a`, in degrees from -180 to 180.
    double EdgeDirectionDifference(TinIndex a, TinIndex b) const;
    bool IsCorridor(TinIndex triangle) const;
    /// The line that a node lies on, -1 for none; for a node on several, one of them.
    int32_t LineOf(TinIndex node) const;
    void TraceFrom(TinIndex crossing, std::vector<uint8_t>& used, const std::function<void(Centerline)>& take);
    Vertex Midpoint(TinIndex edge) const;

    std::optional<Tin> m_tin;
    double m_maximumWidth, m_minimumWidth;
    bool m_keepZ;
};

}  // namespace kessaline
