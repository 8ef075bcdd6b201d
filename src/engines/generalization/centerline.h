#pragma once

#include <functional>
#include <unordered_map>

#include "host/data/schema.h"
#include "host/geometry/tin.h"

namespace kessaline {

extern const Field c_lineType, c_leftLineFid, c_rightLineFid;

/// What an output line of the centre-line tracer is: a centre line between two input lines, an input line or the
/// outline of an unresolved junction copied as it stands, or a line through a junction.
enum class CenterlineType { Centerline = 1, Copy = 2, Junction = 3 };

struct Centerline {
    Geometry line;
    CenterlineType type = CenterlineType::Centerline;
    /// The input lines on the two sides of a centre line; 0 for copies and junction lines.
    int64_t left = 0, right = 0;
};

struct SideLine {
    int64_t oid = 0;
    Geometry shape;
};

/// The centre lines of the corridors between pairs of input lines, joined at the junctions where corridors meet.
///
/// Guarantees:
/// - The lines are triangulated with their segments as constrained edges. A corridor (sleeve) is a chain of triangles
///   each with one edge on a line and its third corner on another; where it ends, a cap triangle has two edges on
///   lines, and where several meet, junction triangles have none.
/// - Nothing runs through an area that the lines enclose, or through open space that reaches in from outside the
///   lines wider than the maximum width: both are marked off first, the open space along the sleeves that lead from
///   it up to where a sleeve narrows to a pair of lines no farther apart than the maximum width.
/// - Each junction gets one point, or a short junction line through several where straight through-roads cross at
///   distinct places; a junction with more than six exits, or that cannot be resolved, gets none and its outline is
///   copied instead.
/// - A centre line runs through the midpoints of the edges that cross its corridor, starting only where the corridor
///   is narrower than the maximum width and wider than the minimum, and ends at a junction point, at a cap, or where
///   the corridor widens past the maximum width a second time. It carries the ids of the lines on its two sides.
/// - An input line that borders an enclosed area or a wide gap and has no centre line beside it is copied.
/// - Every walk ends: turns about a node are bounded by one circle, walks by the number of edges.
class CenterlineTracer {
public:
    /// Vertices within `xyTolerance` of the outline of all the lines lie on it.
    CenterlineTracer(std::span<const SideLine> lines, double maximumWidth, double minimumWidth, double xyTolerance,
                     bool keepZ);

    /// Calls `take` with each output line: first those of the junctions, then, after `sleeves` is called, those along
    /// the corridors between them.
    void Trace(const std::function<void(Centerline)>& take, const std::function<void()>& poll,
               const std::function<void()>& sleeves = {});

    /// A straight piece, from its start (the junction side of an arm) to its end.
    struct Segment {
        Vertex from, to;

        double Length() const { return Distance(from.XY(), to.XY()); }
        /// In degrees, counter-clockwise from the x axis.
        double Angle() const;
    };

private:
    using Path = std::vector<Vertex>;
    using Take = std::function<void(Centerline)>;
    /// An arm of a junction: the start of its corridor's centre line, and the exit it leaves by.
    struct Arm {
        Segment segment;
        size_t exit = 0;
    };
    /// The state of one junction while its geometry is built.
    struct Junction {
        TinIndex seed = 0;
        int32_t position = 0;
        Vertex point;
        double radius = 0, widths = 0;
        std::vector<TinIndex> cluster, exits, exitEdges;
        std::vector<Arm> arms;
    };

    // Marking.
    void MarkEnclosedAreas();
    void MarkWideGaps();
    /// The triangles of the wide gap from the start edge's triangle; `inRegion` marks its open triangles, all clear
    /// before.
    std::vector<TinIndex> GrowWideRegion(TinIndex start, std::vector<uint8_t>& inRegion);
    void ExtendWideRegion(TinIndex frontier, std::vector<TinIndex>& nextFrontier, std::vector<uint8_t>& inRegion,
                          std::vector<TinIndex>& added);
    bool IsSideEnclosed(TinIndex sideA, TinIndex sideB) const;
    bool SideLineReachesEnclosedArea(TinIndex sideA, TinIndex sideB) const;
    void TagSideLineTriangles(TinIndex sideA, TinIndex sideB);
    bool IsSleeveWidening(TinIndex sideA, TinIndex sideB) const;
    /// How far a walk has come at a cap: half the side edge from the crossing edge's end to the apex beyond it when
    /// that runs along the side line `constrained` (on side 0 or 1), else the distance from the apex to the crossing
    /// edge's middle.
    double ApexDistance(TinIndex edge, int side, TinIndex constrained) const;

    // Primitives.
    /// Whether the triangle lies within the outline of the lines: not beyond it, nor in a sliver along it.
    bool IsInsideDataArea(TinIndex triangle) const { return m_tin->IsInsideDataArea(triangle) && !m_slivers[triangle]; }
    bool IsEdgeInsideDataArea(TinIndex edge) const { return IsInsideDataArea(Tin::TriangleOf(edge)); }
    TinIndex Turn(TinIndex edge, bool within) const;
    /// The first constrained edge about the edge's start node, counter-clockwise (`within`) or clockwise; 0 when the
    /// turn comes back to the edge first. `steps` counts the turns.
    TinIndex TurnToConstrainedEdge(TinIndex edge, bool within, int* steps = nullptr) const;
    /// The same for the first edge of any type other than 0.
    TinIndex TurnToTypedEdge(TinIndex edge, bool within) const;
    /// The same about the edge's end node, starting from its twin.
    TinIndex TurnFromTwinToConstrainedEdge(TinIndex edge, bool within) const;
    /// The edge of the line with the tag that leaves the edge's end node, 0 when the line ends there.
    TinIndex NextEdgeOfLine(TinIndex edge, int32_t line) const;
    /// The direction of `b` less that of `a`, in degrees from -180 to 180.
    double EdgeDirectionDifference(TinIndex a, TinIndex b) const;
    TinIndex ConstrainedEdgeOfTriangle(TinIndex triangle) const;
    int FirstConstrainedEdgeIndex(TinIndex triangle) const;
    int FirstRegularEdgeIndex(TinIndex triangle) const;
    /// The height of the triangle over its first constrained edge.
    double TriangleWidthAt(TinIndex triangle) const;
    double TriangleHeightOverEdge(TinIndex edge) const;
    int32_t TagAcross(TinIndex edge) const;
    Vertex NodeVertex(TinIndex node) const;
    Vertex EdgeMidpoint(TinIndex edge) const;
    /// A point inside a triangle, with the mean height of its corners.
    Vertex TrianglePoint(TinIndex triangle, WKSPoint point) const;

    // Sleeve tests and walks.
    bool IsSleeveCrossing(TinIndex edge, TinIndex& sideA, TinIndex& sideB, double limit) const;
    bool IsSleeveCrossing(TinIndex edge) const;
    bool IsTaggedBeyond(TinIndex edge) const;
    /// Whether the constrained edges on either side of a crossing edge run within 10 degrees of each other and face
    /// each other closer than the maximum width; `width` is how far apart they are.
    bool MeasureSleeveWidth(TinIndex edge, TinIndex& sideA, TinIndex& sideB, double& width) const;
    bool IsShortCrossing(TinIndex edge, TinIndex sideA, TinIndex sideB) const;
    bool IsSleeveOrStraightContinuation(TinIndex edge) const;
    bool IsCrossingBetweenCaps(TinIndex edge) const;
    TinIndex NextCrossingEdge(TinIndex edge) const;
    /// Along a sleeve from the start edge: 1 with `found` at a short, true crossing far enough from `origin`, 2 at a
    /// cap, 0 elsewhere.
    int WalkSleeve(const Vertex* origin, TinIndex start, TinIndex& found, int& steps,
                   std::vector<TinIndex>& triangles) const;
    int FindCentreSegment(std::vector<TinIndex>& triangles, TinIndex start, TinIndex sideA, TinIndex sideB,
                          TinIndex& found, Segment& segment, double& width) const;
    TinIndex NextCrossingEdgeWithHalfLength(TinIndex edge, double& half) const;
    bool CrossesEdgeInterior(TinIndex edge, const Segment& segment) const;
    Segment MidSegmentOfEdges(TinIndex a, TinIndex b) const;
    Segment CentreSegmentAtCrossing(TinIndex edge) const;
    bool AreSideLinesParallel(TinIndex edge) const;
    /// From a crossing edge into the junction triangle that it leads to (its index, with the edge into it), -2 at a cap
    /// (the start edge joins `caps`) or -1.
    TinIndex WalkToJunction(TinIndex start, TinIndex& found, std::vector<TinIndex>& triangles,
                            std::vector<TinIndex>& caps);

    // Junctions.
    std::vector<Vertex> BuildJunctionCenterlines(const Take& take, const std::function<void()>& poll);
    int CountNodeLines(TinIndex triangle) const;
    int32_t NodeLineTag(TinIndex node) const;
    bool TouchesWideGap(TinIndex triangle);
    bool NodesAwayFromLineEnds(TinIndex triangle) const;
    bool BuildJunctionCenterline(TinIndex seed, int32_t position, Path& output);
    double ShortestEdgeLength(std::span<const TinIndex> edges) const;
    bool IsShortDeadEnd(TinIndex exit, double limit) const;
    double ExitWidth(TinIndex exit) const;
    std::array<double, 3> ExitOpeningAngles(std::span<const TinIndex> exits) const;
    bool MeasureSingleExit(TinIndex exit, std::span<const TinIndex> cluster, TinIndex& sideA, TinIndex& sideB,
                           double& width, double radius) const;
    void TrimSharpArm(const std::array<double, 3>& angles, size_t k, TinIndex exit, TinIndex sideB,
                      Segment& segment) const;
    Segment SegmentToApexAcross(TinIndex edge) const;
    Vertex JunctionCenterPoint(TinIndex triangle, double& radius) const;
    bool PlaceJunctionPoints(Junction& junction, Path& output);
    bool ThroughLineCrossing(const Junction& junction, size_t i1, size_t j1, size_t i2, size_t j2, Vertex& point) const;
    Vertex ThreeArmJunctionPoint(const Junction& junction, size_t i, size_t j) const;
    bool FourArmJunctionPoints(Junction& junction, size_t i, size_t j, Path& output);
    bool UnpairedArmCrossing(const Junction& junction, size_t k, size_t& neighbour, Vertex& point) const;
    void TagArmTriangles(const Junction& junction, int32_t value, std::span<const size_t> arms, const Path& output);
    void TagCluster(std::span<const TinIndex> cluster, int32_t value);
    void TagUntaggedCluster(std::span<const TinIndex> cluster, int32_t value);

    // Sleeves.
    void BuildSleeveCenterlines(std::span<const Vertex> junctions, const Take& take, const std::function<void()>& poll);
    void SleeveStep(TinIndex triangle, std::span<const Vertex> junctions, const Take& take);
    void JunctionStubStep(TinIndex triangle, std::span<const Vertex> junctions, const Take& take);
    void TraceSleeve(TinIndex side, TinIndex start, int sideFlag, std::span<const Vertex> junctions, Path& line,
                     int& steps);
    TinIndex PassThroughJunction(TinIndex entry) const;
    void RepairJunctionEnd(Path& line, TinIndex entry, const Vertex& junction) const;
    bool SidePath(TinIndex edge, bool atEnd, std::array<WKSPoint, 3>& path) const;
    bool CapEndPoint(TinIndex triangle, Vertex& point) const;
    void UntagTrailingTriangles(const Path& line, size_t count);
    bool IsSleeveWithAnchoredApex(TinIndex triangle) const;
    bool BordersWideGap(TinIndex triangle) const;
    bool ChooseSleeveCrossing(TinIndex constrained) const;
    bool TraceSleeveFromTriangle(TinIndex triangle, std::span<const Vertex> junctions, TinIndex e, TinIndex b,
                                 TinIndex a, Path& line);
    int32_t RegionBeyondEdge(TinIndex edge, int flag) const;
    std::pair<int64_t, int64_t> GetSideLineIds(TinIndex e, TinIndex b) const;
    TinIndex FindConstrainedEdgeAroundNode(TinIndex b) const;
    Path CopySideLine(TinIndex triangle, TinIndex e, int32_t line);
    bool SideLineEndPoint(TinIndex edge, bool within, Vertex& point) const;
    bool BuildRegionRing(TinIndex triangle, int32_t region, Path& ring);
    TinIndex NextRegionBoundaryEdge(TinIndex edge, int32_t region) const;
    TinIndex EdgeToCollapsedNeighbour(TinIndex triangle) const;
    Geometry CleanTracedEnds(Path line, int k1, int k2) const;
    Geometry ToLine(const Path& path) const;
    void Write(const Take& take, Geometry line, CenterlineType type, int64_t left, int64_t right) const;

    std::optional<Tin> m_tin;
    /// The triangles along the outline that rounding leaves between vertices on it (`Tin::SliversAlongOutline`).
    std::vector<uint8_t> m_slivers;
    /// The junctions of two exits that the traces pass through: the cluster of each triangle, and the exits of each.
    std::unordered_map<TinIndex, size_t> m_passableJunctions;
    std::vector<std::pair<TinIndex, TinIndex>> m_passableExits;
    double m_maximumWidth, m_minimumWidth;
    bool m_keepZ;
};

/// The distance of two points in the plane; 0 when either is missing.
double PointDistance(const Vertex* a, const Vertex* b);
/// The turn of the path a, b, c at b in degrees, 0 for a straight path, signed by its side.
double DeflectionAngle(WKSPoint a, WKSPoint b, WKSPoint c);
Vertex Midpoint3D(const Vertex& a, const Vertex& b);

/// The crossing of the lines through two segments, and where it lies along each as a share of its length (0 at its
/// start, 1 at its end); none for parallel segments. Z follows the first segment.
struct SegmentCrossing {
    Vertex point;
    double alongFirst = 0, alongSecond = 0;
};
std::optional<SegmentCrossing> CrossSegmentLines(const CenterlineTracer::Segment& first,
                                                 const CenterlineTracer::Segment& second);

/// Removes the points that the tracer walked back over from a cap (`k1` at the start, `k2` before the end), then
/// simplifies the line; where that splits it, the unsimplified line freed of first points that double back.
void RemoveTracedEndPoints(std::vector<Vertex>& line, int k1, int k2);
void RemoveStartHook(std::vector<Vertex>& line);
/// The segment in which the distance along the line falls, -1 beyond its end; `rest` is how far into it.
int FindSegmentAtDistance(std::span<const Vertex> line, double distance, double* rest = nullptr);

}  // namespace kessaline
