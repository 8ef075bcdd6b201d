#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <set>

#include "engines/generalization/circle_fit.h"
#include "engines/generalization/geometry_cache.h"

namespace kessaline {

/// Flags of the building simplification, on the classes of the geometry cache.
namespace building_flags {
/// Of a vertex or a segment: part of a preserved curve, which no operation changes.
inline constexpr uint32_t c_locked = 1;
/// Of a vertex: shared with another building, or where more than two segments meet; it never moves nor goes, but
/// for the last vertex of a removed step.
inline constexpr uint32_t c_fixed = 2;
/// Of a building: finished, which the steps pass over.
inline constexpr uint32_t c_finished = 1;
/// Of a segment: already put into a run by the smooth-part treatment of its ring.
inline constexpr uint32_t c_marked = 0x100;
}  // namespace building_flags

/// The values of `STATUS`, written to "BLD_STATUS".
namespace building_status {
inline constexpr int64_t c_prepared = 5;
inline constexpr int64_t c_changed = 1;
}  // namespace building_status

/// One vertex of a building ring as it was when the record was made.
struct BuildingVertex {
    WKSPoint point;
    ElementId id = -1;
};

/// One segment of a building ring, oriented as the ring runs: a snapshot, which moving vertices does not change.
struct BuildingSegment {
    BuildingVertex from, to;
    ElementId id = -1;
    int ringPosition = -1;

    double Length() const { return Distance(from.point, to.point); }
    /// The unit vector from `from` to `to`; NaN when the segment is shorter than `minimumLength`.
    WKSPoint Direction(double minimumLength = 0) const;
};

struct BuildingSettings {
    /// The simplification tolerance, in the cache's units.
    double tolerance = 1;
    /// The smallest meaningful length; never 0.
    double xyTolerance = 1.0 / (1LL << 51);
    /// The largest radius of a curve that is kept as it is: 500 m in the cache's units.
    double curveRadius = 500;
};

/// Simplifies the buildings of a geometry cache (source class 0) toward rectangular shapes that keep their
/// orientation: short segments, offsets, small corners and steps go, step by step.
///
/// Guarantees:
/// - Buildings stay separate: a vertex moves only when `CanMoveVertex` finds that its two segments sweep over no other
///   segment but their own neighbours', and a chain of vertices moves only when `IsSweepFree` finds nothing in the
///   area it sweeps (`RemoveStep`); a vertex goes only when `CanRemoveVertex` allows it, or when it lies within the XY
///   tolerance of its neighbours' chord.
/// - Shared walls stay shared: `PrepareBuildings` fixes the vertices of segments that buildings share and those where
///   more than two segments of one building meet, and no operation moves or removes a fixed vertex (but the far end of
///   a removed step, which only slides along its own wall).
/// - Walls keep their directions: segments move parallel to themselves or along their neighbours' lines, and moves off
///   the building's main direction are limited.
/// - Curves are kept: runs of short segments that follow a circle, or that go round a whole ring, are locked by
///   `TreatSmoothParts`, and nothing changes a locked vertex or segment.
/// - Every pass ends: a step that changes nothing reports so, and the smooth-part treatment repeats only after it
///   removed a vertex.
class BuildingSimplification {
public:
    BuildingSimplification(GeometryCache& cache, const BuildingSettings& settings);

    /// Shared vertices fixed or separated, near-collinear vertices removed, "STATUS" 5 and the finished flag set.
    void PrepareBuildings();
    /// Preserves, flattens or straightens the runs of short, gently turning segments of a building.
    void TreatSmoothParts(ElementId building);
    /// One step over all unfinished buildings; true when something changed. `poll` is called every 20th building.
    bool SimplifyBuildingsStep(const std::function<void()>& poll);

    std::span<const ElementId> Buildings() const { return m_cache.FeaturesOf(0); }
    int64_t Status(ElementId building) const;

    // Records and segment tests

    BuildingSegment MakeRingSegment(ElementId building, ElementId segment, int ringPosition) const;
    std::vector<BuildingVertex> ChainToVertices(ElementId building, std::span<const ElementId> segments) const;
    /// 0 same direction, 1 opposite, 2 perpendicular, within `degrees`; 3 another angle or a segment too short.
    int ClassifySegmentAngle(const BuildingSegment& a, const BuildingSegment& b, double degrees) const;
    bool IsCollinearWith(const BuildingSegment& a, const BuildingSegment& b, double distance) const;
    bool IsOnPositiveSide(const BuildingSegment& a, const BuildingSegment& b, const BuildingSegment& c) const;
    bool IsFixedVertex(ElementId vertex) const;

    // Orientation

    /// The smallest rectangle round the building aligned with one of its segments: lower-left, upper-left,
    /// upper-right, lower-right in that segment's frame. False for a building without segments.
    bool EnclosingRectangle(ElementId building, std::array<WKSPoint, 4>& corners) const;
    /// The direction of the heaviest group of walls parallel or perpendicular within 5 degrees, computed once.
    WKSPoint MainDirection(ElementId building);
    bool IsAlignedWithMainDirection(const BuildingSegment& segment, ElementId building);

    // Moves and their tests

    bool CanMoveVertex(ElementId vertex, WKSPoint target);
    bool IsSweepFree(std::span<const WKSPoint> points, const std::set<ElementId>& chain, ElementId* conflict = nullptr);
    bool NarrowsOppositeEdge(ElementId building, std::span<const BuildingSegment> moved) const;
    static double CircleDeviation(const CircleFit& circle, WKSPoint a, WKSPoint b);
    void UpdateFinishedFlag(ElementId building);

    // Operations: each answers whether it changed the building, and leaves it as it was when it did not.

    bool FlattenCorner(const BuildingSegment& a, const BuildingSegment& b);
    bool CompleteCorner(ElementId building, const BuildingSegment& a, const BuildingSegment& m,
                        const BuildingSegment& b);
    bool ShrinkSegment(const BuildingSegment& segment, int end);
    bool RemoveCollinearVertices(ElementId building, double distance);
    bool MoveSegmentEnd(ElementId building, const BuildingSegment& segment, int end, WKSPoint target,
                        const BuildingSegment& neighbour);
    bool RemoveStep(const BuildingSegment& c0, const BuildingSegment& c1, const BuildingSegment& c2,
                    const BuildingSegment& c3, const BuildingSegment& c4);
    bool ShiftEdgeBetweenNeighbours(ElementId building, const BuildingSegment& a, const BuildingSegment& m,
                                    const BuildingSegment& b, double length0, double length1);
    bool CollapseOffset(ElementId building, const BuildingSegment& pp, const BuildingSegment& p,
                        const BuildingSegment& n, const BuildingSegment& nn, WKSPoint target);

private:
    using SegmentRun = std::deque<BuildingSegment>;
    enum class RunOutcome { Done, Changed, SkipRing };

    RunOutcome TreatRun(ElementId building, const IdList& ring, int seedPosition, double localTolerance,
                        double perimeter);
    /// True when no vertex was refused; `removed` tells whether one went.
    bool RemoveInnerVertices(const SegmentRun& run, bool& removed);
    void LockRun(const SegmentRun& run);
    CircleFit FitRunCircle(const SegmentRun& run) const;
    bool SimplifySegment(ElementId building, int pass, size_t ring, size_t partCount, const IdList& ids, size_t i);
    void MoveVertex(ElementId vertex, WKSPoint point) { m_cache.SetPoint(vertex, point); }
    void SetSegmentPoints(const BuildingSegment& segment, WKSPoint from, WKSPoint to);
    void RestoreSegmentPoints(const BuildingSegment& segment);
    bool TestSegmentMove(const BuildingSegment& segment, WKSPoint from, WKSPoint to);

    GeometryCache& m_cache;
    BuildingSettings m_settings;
    ElementClass::Handle m_status, m_mainDirection;
    ElementId m_scratch;
};

}  // namespace kessaline
