/*
 * Simplifies building outlines held in a geometry cache by moving or removing the vertices around
 * walls no longer than the tolerance. PrepareBuildings separates or fixes shared vertices and sets
 * the finished flags, TreatSmoothParts then flattens short curves or locks them, and
 * SimplifyBuildingsStep tries its rules on the short segments that remain, reporting whether any
 * applied. A BuildingSegment is a snapshot: it keeps the coordinates read when it was made while
 * the cache holds the live ones, and both undoing a move and comparing before with after rest on
 * that. The passes communicate through flags in the cache: fixed vertices, locked curves, segments
 * marked during a search, and finished buildings.
 */
#include "engines/generalization/building.h"

#include <map>

#include "engines/generalization/spatial_frame.h"

namespace kessaline {
namespace {

using namespace building_flags;

// Serves in two ways: as the length below which RemoveStep takes a segment to have no direction,
// and as the slope difference below which ShiftEdgeBetweenNeighbours takes two walls to be
// parallel.
constexpr double c_minimumDirectionLength = 1.1920928955078125e-07;
/// After a change, a segment shorter than this many XY tolerances loses one end.
constexpr double c_collapseLength = 5;
constexpr double c_largest = std::numeric_limits<double>::max();
// Stands for "no direction". An ordered comparison with NaN is false, so tests written as !(value
// <= limit) reject it, and rewriting them as value > limit would let it through.
const WKSPoint c_emptyPoint{c_nan, c_nan};

// A quarter turn counter-clockwise with y pointing up: (1, 0) becomes (0, 1).
WKSPoint Perp(WKSPoint d) {
    return {-d.y, d.x};
}

WKSPoint Unit(WKSPoint v) {
    const double length = std::hypot(v.x, v.y);
    return length > 0 ? v * (1 / length) : c_emptyPoint;
}

// Only the ends change places; the ids stay, so a move made through the reversed record still
// reaches the same vertices.
BuildingSegment Reversed(const BuildingSegment& segment) {
    return {segment.to, segment.from, segment.id, segment.ringPosition};
}

/// The gap between a wall and the segment from `a` to `b` in the wall's frame: the nearer end's distance across it,
/// or infinity when the segment lies wholly before or after the wall.
double FacingGap(const SpatialFrame& frame, WKSPoint a, WKSPoint b) {
    const WKSPoint fa = frame.ToFrame(a), fb = frame.ToFrame(b);
    // Only the extent along the wall decides whether the two face each other. With a wall 10 long,
    // frame ends (2, 3) and (8, 5) give a gap of 3, while ends at x 12 and 15 give infinity.
    if (std::max(fa.x, fb.x) < 0 || std::min(fa.x, fb.x) > frame.AxisLength())
        return c_infinity;
    return std::min(std::abs(fa.y), std::abs(fb.y));
}

}  // namespace

WKSPoint BuildingSegment::Direction(double minimumLength) const {
    const double length = Length();
    // The zero test stands apart from the minimum because a minimum of 0 would otherwise let a
    // zero length through to the division.
    if (minimumLength > length || length == 0)
        return c_emptyPoint;
    return (to.point - from.point) * (1 / length);
}

// Both attributes are looked up before they are added, so a second instance on the same cache uses
// the same columns. The scratch polygon is shared by the sweep tests, each of which overwrites it.
BuildingSimplification::BuildingSimplification(GeometryCache& cache, const BuildingSettings& settings)
    : m_cache(cache), m_settings(settings) {
    ElementClass& buildings = m_cache.Features();
    const auto status = buildings.FindAttribute("STATUS");
    m_status = status ? *status : buildings.AddAttribute(ElementClass::AttributeType::Long, "STATUS");
    const auto direction = buildings.FindAttribute("MAIN_DIRECTION");
    m_mainDirection =
        direction ? *direction : buildings.AddAttribute(ElementClass::AttributeType::Point, "MAIN_DIRECTION");
    m_scratch = m_cache.CreateScratch();
}

int64_t BuildingSimplification::Status(ElementId building) const {
    return m_cache.Features().GetLong(building, m_status).value_or(-1);
}

// Records and segment tests

BuildingSegment BuildingSimplification::MakeRingSegment(ElementId building, ElementId segment, int ringPosition) const {
    // The cache stores a segment's ends without regard to the ring, so they are swapped where the
    // building runs through it the other way. Consecutive records of a ring therefore join to end
    // to from, and their directions can be compared.
    auto [a, b] = m_cache.SegmentEnds(segment);
    if (!m_cache.GetSegmentOrientation(building, segment))
        std::swap(a, b);
    return {{m_cache.Point(a), a}, {m_cache.Point(b), b}, segment, ringPosition};
}

// Gives one vertex more than there are segments; the list must not be empty and neighbours in it
// must share a vertex. Only the first segment needs the ring orientation, since each later one
// adds its end that is not yet the last vertex: stored ends (4, 7), (9, 7), (9, 2) give 4, 7, 9,
// 2.
std::vector<BuildingVertex> BuildingSimplification::ChainToVertices(ElementId building,
                                                                    std::span<const ElementId> segments) const {
    std::vector<BuildingVertex> vertices;
    auto [a, b] = m_cache.SegmentEnds(segments[0]);
    if (!m_cache.GetSegmentOrientation(building, segments[0]))
        std::swap(a, b);
    vertices.push_back({m_cache.Point(a), a});
    vertices.push_back({m_cache.Point(b), b});
    for (size_t i = 1; i < segments.size(); ++i) {
        const auto [c, d] = m_cache.SegmentEnds(segments[i]);
        const ElementId next = vertices.back().id == c ? d : c;
        vertices.push_back({m_cache.Point(next), next});
    }
    return vertices;
}

// Returns 0 for the same direction, 1 for opposite, 2 for perpendicular, each within the given
// degrees, and 3 for anything else or a segment under the XY tolerance. At 10 degrees, a turn of 5
// gives 0 (0.996 > 0.985), one of 85 gives 2 (0.087 < 0.174) and one of 20 gives 3.
int BuildingSimplification::ClassifySegmentAngle(const BuildingSegment& a, const BuildingSegment& b,
                                                 double degrees) const {
    if (b.Length() < m_settings.xyTolerance || a.Length() < m_settings.xyTolerance)
        return 3;
    const double alpha = degrees * 0.017453292519943295;
    const double dot = Dot(a.Direction(), b.Direction());
    if (std::sin(alpha) > std::abs(dot))
        return 2;
    if (dot > std::cos(alpha))
        return 0;
    if (dot < -std::cos(alpha))
        return 1;
    return 3;
}

// Measures both ends of b against the endless line through a, so a gap along that line does not
// matter. If a has no length its direction is NaN and the negated comparison gives false.
bool BuildingSimplification::IsCollinearWith(const BuildingSegment& a, const BuildingSegment& b,
                                             double distance) const {
    const WKSPoint d = a.Direction();
    for (const WKSPoint q : {b.from.point, b.to.point}) {
        if (!(std::abs((q.x - a.from.point.x) * d.y - (q.y - a.from.point.y) * d.x) <= distance))
            return false;
    }
    return true;
}

// Expects a chain a, b, c and looks only at its outer ends: true when neither lies more than the
// XY tolerance on the negative side of b. SimplifySegment uses this to tell walls that turn to
// that side from the other shapes.
bool BuildingSimplification::IsOnPositiveSide(const BuildingSegment& a, const BuildingSegment& b,
                                              const BuildingSegment& c) const {
    const SpatialFrame frame(b.from.point, b.to.point);
    return !(frame.ToFrame(a.from.point).y < -m_settings.xyTolerance) &&
           !(frame.ToFrame(c.to.point).y < -m_settings.xyTolerance);
}

// The flag is set by PrepareBuildings. CanMoveVertex and TestSegmentMove do not look at it, so a
// rule has to ask here as well before it moves a vertex.
bool BuildingSimplification::IsFixedVertex(ElementId vertex) const {
    return m_cache.Vertices().GetFlag(vertex, c_fixed);
}

// Orientation

bool BuildingSimplification::EnclosingRectangle(ElementId building, std::array<WKSPoint, 4>& corners) const {
    // Tries one rectangle for each segment, with a side along it, and keeps the one of least area.
    // The vertices of every ring take part. Returns false, with the corners untouched, when no
    // segment gives one.
    IdList segments, vertices;
    m_cache.GetRelated(ElementKind::Feature, building, ElementKind::Segment, segments);
    m_cache.GetRelated(ElementKind::Feature, building, ElementKind::Vertex, vertices);
    double best = c_largest;
    bool found = false;
    for (const ElementId segment : segments) {
        const auto [from, to] = m_cache.SegmentPoints(segment);
        const SpatialFrame frame(from, to);
        WKSEnvelope envelope;
        for (const ElementId vertex : vertices)
            envelope.Include(frame.ToFrame(m_cache.Point(vertex)));
        const double area = envelope.Width() * envelope.Height();
        // Among equal areas the last segment decides, so the result depends on the segment order.
        if (area <= best) {
            // The corners go round the rectangle, so callers get its two side lengths from corners
            // 0 to 1 and 1 to 2.
            corners = {frame.FromFrame({envelope.xMin, envelope.yMin}), frame.FromFrame({envelope.xMin, envelope.yMax}),
                       frame.FromFrame({envelope.xMax, envelope.yMax}),
                       frame.FromFrame({envelope.xMax, envelope.yMin})};
            best = area;
            found = true;
        }
    }
    return found;
}

WKSPoint BuildingSimplification::MainDirection(ElementId building) {
    // The direction is worked out once and then read from the attribute. Later moves do not update
    // it, so a building keeps the orientation it had at the first call, however its walls change.
    if (const auto stored = m_cache.Features().GetPoint(building, m_mainDirection))
        return *stored;
    struct DirectionGroup {
        WKSPoint direction;
        double weight;
    };
    // The cosine of 5 degrees: how far a wall may lie from a group's direction, or from the
    // perpendicular to it, and still join the group.
    const double c = std::cos(0.08726646259971647);
    IdList segments;
    m_cache.GetRelated(ElementKind::Feature, building, ElementKind::Segment, segments);
    std::vector<DirectionGroup> groups;
    for (size_t i = 0; i < segments.size(); ++i) {
        const BuildingSegment record = MakeRingSegment(building, segments[i], static_cast<int>(i));
        const double length = record.Length();
        if (!(length > 0))
            continue;
        const WKSPoint d = record.Direction();
        bool taken = false;
        for (DirectionGroup& group : groups) {
            WKSPoint v;
            const double dot = Dot(group.direction, d);
            if (std::abs(dot) > c) {
                v = dot > 0 ? d : d * -1.0;
            } else {
                // A perpendicular wall is turned by 90 degrees and counted for the same group, so
                // both wall directions of a rectangular building add up. Walls 10 east, 6 north
                // and 8 west make one group along (1, 0) of weight 24.
                const WKSPoint p = Perp(d);
                const double across = Dot(p, group.direction);
                if (!(std::abs(across) > c))
                    continue;
                v = across > 0 ? p : p * -1.0;
            }
            // The mean is weighted by length and made a unit vector again, because the dot
            // products above compare cosines only between unit vectors.
            group.direction = Unit(group.direction * group.weight + v * length);
            group.weight += length;
            taken = true;
            break;
        }
        if (!taken)
            groups.push_back({d, length});
    }
    // This default stays when no segment has any length. The strict comparison below lets the
    // earliest of equally heavy groups win.
    WKSPoint main{1, 0};
    double heaviest = 0;
    for (const DirectionGroup& group : groups) {
        if (group.weight > heaviest) {
            heaviest = group.weight;
            main = group.direction;
        }
    }
    m_cache.Features().SetPoint(building, m_mainDirection, main);
    return main;
}

// The limit 0.9 is a cosine, so a segment within about 26 degrees of the main direction or its
// perpendicular passes: 20 degrees gives 0.94, while 45 gives 0.71 and fails. A segment without
// direction fails. The call may store the main direction, so it changes the cache.
bool BuildingSimplification::IsAlignedWithMainDirection(const BuildingSegment& segment, ElementId building) {
    const WKSPoint m = MainDirection(building);
    const WKSPoint d = segment.Direction();
    return std::abs(Dot(m, d)) > 0.9 || std::abs(Dot(Perp(m), d)) > 0.9;
}

// Moves and their tests

bool BuildingSimplification::CanMoveVertex(ElementId vertex, WKSPoint target) {
    // Tests a move without making it. The two segments at the vertex sweep one triangle each, from
    // their far end over the old position to the new one, and a foreign segment found there blocks
    // the move.
    IdList segments;
    m_cache.GetRelated(ElementKind::Vertex, vertex, ElementKind::Segment, segments);
    // The sweep is only defined for a vertex between two segments; one where more of them meet
    // stays where it is.
    if (segments.size() != 2)
        return false;
    const WKSPoint p = m_cache.Point(vertex);
    std::array<WKSPoint, 2> far;
    for (size_t i = 0; i < 2; ++i) {
        const auto [from, to] = m_cache.SegmentPoints(segments[i]);
        far[i] = from == p ? to : from;
    }
    IdList found;
    for (const WKSPoint end : far) {
        const std::array<WKSPoint, 3> triangle{end, p, target};
        m_cache.SetScratchPolygon(m_scratch, triangle);
        m_cache.SelectInTriangle(ElementKind::Segment, m_scratch, found);
    }
    for (const ElementId other : found) {
        if (other == segments[0] || other == segments[1])
            continue;
        const auto [from, to] = m_cache.SegmentPoints(other);
        // Segments that start at a far end touch the swept triangle there in any case, so they do
        // not count. They are recognised by coordinates, not by id.
        if (from != far[0] && to != far[0] && from != far[1] && to != far[1])
            return false;
    }
    return true;
}

// Checks the area between an old chain and its replacement. Only four or five points, in order
// round that area, are tested; any other number returns true without a look. If `conflict` is
// given it receives the first segment in the way.
bool BuildingSimplification::IsSweepFree(std::span<const WKSPoint> points, const std::set<ElementId>& chain,
                                         ElementId* conflict) {
    std::vector<std::array<WKSPoint, 3>> triangles;
    if (points.size() == 4) {
        triangles = {{points[0], points[1], points[2]}, {points[2], points[3], points[0]}};
    } else if (points.size() == 5) {
        // Five points are cut along the diagonals 0-2 and 0-3, so the three triangles share sides
        // and leave no gap.
        triangles = {
            {points[0], points[1], points[2]}, {points[2], points[3], points[0]}, {points[3], points[4], points[0]}};
    } else {
        return true;
    }
    IdList found;
    for (const auto& triangle : triangles) {
        m_cache.SetScratchPolygon(m_scratch, triangle);
        m_cache.SelectInTriangle(ElementKind::Segment, m_scratch, found);
    }
    for (const ElementId segment : found) {
        const auto [a, b] = m_cache.SegmentEnds(segment);
        // A segment with an end in the chain either belongs to it or hangs on it, so it moves
        // along and is no obstacle.
        if (!chain.contains(a) && !chain.contains(b)) {
            if (conflict)
                *conflict = segment;
            return false;
        }
    }
    return true;
}

// Must be called after the move, with records made before it: the records give the old position
// and the cache the new one. Called earlier, both gaps would be equal and nothing would be
// reported.
bool BuildingSimplification::NarrowsOppositeEdge(ElementId building, std::span<const BuildingSegment> moved) const {
    std::set<ElementId> movedIds;
    for (const BuildingSegment& segment : moved)
        movedIds.insert(segment.id);
    IdList segments;
    m_cache.GetRelated(ElementKind::Feature, building, ElementKind::Segment, segments);
    std::vector<BuildingSegment> others;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (!movedIds.contains(segments[i]))
            others.push_back(MakeRingSegment(building, segments[i], static_cast<int>(i)));
    }
    for (const BuildingSegment& segment : moved) {
        const WKSPoint dS = segment.Direction();
        const SpatialFrame before(segment.from.point, segment.to.point);
        const auto [from, to] = m_cache.SegmentPoints(segment.id);
        const SpatialFrame after(from, to);
        for (const BuildingSegment& other : others) {
            // Walls that face each other across a building run in opposite directions round its
            // ring; -0.7 admits those within about 45 degrees of opposite.
            if (!(Dot(other.Direction(), dS) <= -0.7))
                continue;
            const double gapBefore = FacingGap(before, other.from.point, other.to.point);
            const double gapAfter = FacingGap(after, other.from.point, other.to.point);
            if (gapBefore == c_infinity && gapAfter == c_infinity)
                continue;
            // The gap has to shrink by more than a tenth and end below half the tolerance. With
            // tolerance 10, from 6 to 4 counts (4 < 5.4 and 4 < 5), while from 6 to 5.5 does not.
            // A wall that faced nothing before had an infinite gap, so a new close neighbour
            // counts too.
            if (gapAfter < 0.9 * gapBefore && gapAfter < 0.5 * m_settings.tolerance)
                return true;
        }
    }
    return false;
}

// Walks the straight line from a to b in 14 equal steps and returns the largest distance from the
// circle. For radius 5 round the origin and a chord from (-3, 4) to (3, 4), the ends give 0 and
// the middle 1, so the result is 1.
double BuildingSimplification::CircleDeviation(const CircleFit& circle, WKSPoint a, WKSPoint b) {
    // An unusable circle deviates by the largest number, so it exceeds any limit a caller compares
    // with.
    if (circle.radius == 0 || !IsFinite(circle.centre))
        return c_largest;
    double largest = 0;
    double t = 0;
    for (int sample = 0; sample < 15; ++sample, t += 0.07142857142857142) {
        const WKSPoint point = a * (1 - t) + b * t;
        largest = std::max(largest, std::abs(Distance(point, circle.centre) - circle.radius));
    }
    return largest;
}

void BuildingSimplification::UpdateFinishedFlag(ElementId building) {
    IdList segments;
    m_cache.GetRelated(ElementKind::Feature, building, ElementKind::Segment, segments);
    ElementClass& buildings = m_cache.Features();
    // Four segments or fewer leave no detail to remove, and SimplifyBuildingsStep skips such
    // outlines anyway.
    if (segments.size() <= 4) {
        buildings.SetFlag(building, c_finished);
        return;
    }
    std::array<WKSPoint, 4> corners;
    // A building whose enclosing rectangle is narrower than a tenth of the tolerance counts as
    // finished, however short its segments are.
    if (EnclosingRectangle(building, corners) &&
        0.1 * m_settings.tolerance > std::min(Distance(corners[0], corners[1]), Distance(corners[1], corners[2]))) {
        buildings.SetFlag(building, c_finished);
        return;
    }
    const bool shortOne = std::any_of(segments.begin(), segments.end(), [&](ElementId segment) {
        return m_cache.GetLength(ElementKind::Segment, segment) < m_settings.tolerance;
    });
    // This also clears the flag when a short segment remains, so a building that was finished can
    // come back into the walk.
    buildings.SetFlag(building, c_finished, !shortOne);
}

void BuildingSimplification::SetSegmentPoints(const BuildingSegment& segment, WKSPoint from, WKSPoint to) {
    MoveVertex(segment.from.id, from);
    MoveVertex(segment.to.id, to);
}

// Puts the vertices back to the coordinates kept in the record, so the record must be older than
// the move to be undone.
void BuildingSimplification::RestoreSegmentPoints(const BuildingSegment& segment) {
    SetSegmentPoints(segment, segment.from.point, segment.to.point);
}

/// Both ends of a segment may move to their targets: the second asked with the first already there.
bool BuildingSimplification::TestSegmentMove(const BuildingSegment& segment, WKSPoint from, WKSPoint to) {
    // If the first end is blocked, nothing has moved and there is nothing to restore.
    if (!CanMoveVertex(segment.from.id, from))
        return false;
    MoveVertex(segment.from.id, from);
    const bool free = CanMoveVertex(segment.to.id, to);
    // The first end goes back even when both moves are possible. This is only a test, and the
    // caller makes the move with SetSegmentPoints.
    RestoreSegmentPoints(segment);
    return free;
}

// Corner and short-segment operations

bool BuildingSimplification::FlattenCorner(const BuildingSegment& a, const BuildingSegment& b) {
    // Expects a to end where b starts. The corner is moved to the middle of the line between the
    // outer ends, not removed: it then lies on that line, and RemoveCollinearVertices can take it
    // out later.
    const double t = m_settings.tolerance;
    const ElementId corner = a.to.id;
    if (a.Length() > t && b.Length() > t)
        return false;
    if (m_cache.Vertices().GetFlag(corner, c_locked))
        return false;
    const SpatialFrame frame(a.from.point, b.to.point);
    const double h = std::abs(frame.ToFrame(a.to.point).y);
    // Height times base is twice the area of the triangle cut off or filled in. With tolerance 10,
    // a corner 4 high over a base of 20 passes (80 <= 100) and one 6 high does not (120).
    if (h * frame.AxisLength() > t * t)
        return false;
    const WKSPoint target = (a.from.point + b.to.point) * 0.5;
    if (IsFixedVertex(corner) || !CanMoveVertex(corner, target))
        return false;
    MoveVertex(corner, target);
    return true;
}

bool BuildingSimplification::CompleteCorner(ElementId building, const BuildingSegment& a, const BuildingSegment& m,
                                            const BuildingSegment& b) {
    // Drops the short segment m between a and b by moving one of its ends to the point where the
    // lines of a and b cross, so that m becomes part of one of the walls.
    bool inside[2], usable[2];
    WKSPoint crossing = c_emptyPoint;
    const BuildingSegment* pairs[2][2] = {{&a, &b}, {&b, &a}};
    for (int k = 0; k < 2; ++k) {
        const BuildingSegment& seg = *pairs[k][0];
        const BuildingSegment& other = *pairs[k][1];
        const SpatialFrame frame(seg.from.point, seg.to.point);
        const WKSPoint o0 = frame.ToFrame(other.from.point), o1 = frame.ToFrame(other.to.point);
        // Where the line of the other wall cuts this wall's axis: frame points (10, 2) and (14, 6)
        // give 10 - 4 / 4 * 2 = 8. An upright line takes its x directly. An exactly parallel one
        // gives infinity or NaN, which is not inside, and the distance test further down then
        // refuses it.
        const double ix =
            std::abs(o1.x - o0.x) < m_settings.xyTolerance ? o0.x : o0.x - (o1.x - o0.x) / (o1.y - o0.y) * o0.y;
        inside[k] = 0 <= ix && ix <= frame.AxisLength();
        // A wall nearly square to m already forms a proper corner with it and is left alone. A
        // wall that would have to be lengthened to reach the crossing must also follow the main
        // direction.
        usable[k] = ClassifySegmentAngle(seg, m, 10) != 2;
        if (!inside[k] && !IsAlignedWithMainDirection(seg, building))
            usable[k] = false;
        // Both rounds find the same crossing, each in its own frame, so keeping the last one is
        // enough.
        crossing = frame.FromFrame({ix, 0});
    }
    ElementId vertex;
    if (inside[0] && inside[1]) {
        return false;
    } else if (inside[0]) {
        if (!usable[0])
            return false;
        // The crossing lies on a, so a's end moves back to it and m then runs along the line of b.
        // The next branch is the mirror case.
        vertex = m.from.id;
    } else if (inside[1]) {
        if (!usable[1])
            return false;
        vertex = m.to.id;
    } else {
        if (!usable[0] || !usable[1])
            return false;
        // Both walls must be lengthened here. The directions from the crossing to the two walls'
        // starts have to open by at least 90 degrees, which keeps out sharp spikes.
        const WKSPoint u = Unit(a.from.point - crossing), w = Unit(b.from.point - crossing);
        if (!(Dot(u, w) <= 0))
            return false;
        // The end of m nearer to the crossing moves; at equal distance it is the one shared with
        // b.
        vertex = Distance(m.to.point, crossing) > Distance(m.from.point, crossing) ? m.from.id : m.to.id;
    }
    if (!(Distance(m_cache.Point(vertex), crossing) <= m_settings.tolerance))
        return false;
    if (IsFixedVertex(vertex) || !CanMoveVertex(vertex, crossing))
        return false;
    MoveVertex(vertex, crossing);
    return true;
}

// End 0 moves the start up to the end, end 1 the reverse. The segment keeps 1.5 XY tolerances
// instead of vanishing, so it still has a direction. That is below the collapse length, so the
// cleanup in SimplifyBuildingsStep removes it.
bool BuildingSimplification::ShrinkSegment(const BuildingSegment& segment, int end) {
    const double x = m_settings.xyTolerance;
    if (segment.Length() < x)
        return false;
    const WKSPoint d = segment.Direction();
    const ElementId vertex = end == 0 ? segment.from.id : segment.to.id;
    if (IsFixedVertex(vertex))
        return false;
    const WKSPoint target = end == 0 ? segment.to.point - d * (1.5 * x) : segment.from.point + d * (1.5 * x);
    if (!CanMoveVertex(vertex, target))
        return false;
    MoveVertex(vertex, target);
    return true;
}

// Works ring by ring and returns whether anything was removed. The ids are read afresh after each
// removal, because the neighbours of the remaining vertices have changed.
bool BuildingSimplification::RemoveCollinearVertices(ElementId building, double distance) {
    const double x = m_settings.xyTolerance;
    const ElementClass& vertices = m_cache.Vertices();
    bool removed = false;
    IdList ids;
    for (size_t ring = 0; ring < m_cache.PartCount(building); ++ring) {
        bool again = true;
        while (again) {
            again = false;
            ids.clear();
            m_cache.GetPartIds(building, ring, ElementKind::Vertex, ids);
            // A closed ring may repeat its first vertex at the end; left in, that vertex would
            // become its own neighbour.
            if (ids.size() > 1 && ids.front() == ids.back())
                ids.pop_back();
            const size_t n = ids.size();
            for (size_t i = 0; i < n && !again; ++i) {
                const ElementId cur = ids[i], prev = ids[(i + n - 1) % n], next = ids[(i + 1) % n];
                if (vertices.GetFlag(cur, c_locked | c_fixed))
                    continue;
                const SpatialFrame frame(m_cache.Point(prev), m_cache.Point(next));
                const double length = frame.AxisLength();
                // When the neighbours nearly coincide, the line between them has no usable
                // direction to measure from.
                if (length < x)
                    continue;
                const WKSPoint p = frame.ToFrame(m_cache.Point(cur));
                // Within the XY tolerance of the line a vertex goes wherever it lies along it. Up
                // to `distance` it must also lie between its neighbours and be removable: with
                // distance 0.5 and a chord of 10, an offset of 0.3 counts at x 4 but not at x 12.
                const bool onChord = std::abs(p.y) < x || (std::abs(p.y) < distance && 0 <= p.x && p.x <= length &&
                                                           m_cache.CanRemoveVertex(cur));
                // The ring is scanned again only if the vertex is really gone; repeating after a
                // refusal would never end.
                if (onChord && m_cache.RemoveVertex(cur))
                    removed = again = true;
            }
        }
    }
    return removed;
}

// Segment displacement operations

bool BuildingSimplification::MoveSegmentEnd(ElementId building, const BuildingSegment& s, int end, WKSPoint target,
                                            const BuildingSegment& n) {
    // Shifts s parallel to itself until its line passes through the target. The chosen end goes
    // there and the other end slides along its neighbour n, which keeps n's direction.
    const double x = m_settings.xyTolerance;
    if (s.Length() < x || n.Length() < x)
        return false;
    const WKSPoint d = s.Direction(), q = Perp(d);
    const WKSPoint v = target - (end == 1 ? s.to.point : s.from.point);
    const double off = std::abs(Dot(q, v));
    const WKSPoint dn = n.Direction();
    const ElementId sliding = end == 1 ? s.from.id : s.to.id;
    // The way along n that covers the offset across s: for an offset of 3 it is 3 when n is square
    // to s and 6 when n meets s at 30 degrees. A parallel n divides by zero, giving infinity or
    // NaN, and the tolerance test refuses both.
    const double slide = off / std::abs(Dot(dn, q));
    const double sign = Dot(dn, v) > 0 ? 1 : -1;
    // True when the sliding end moves into n and so shortens it. Then n must be long enough;
    // otherwise n grows, which is allowed only along the main directions.
    const bool attached = (sliding == n.from.id && sign > 0) || (sliding == n.to.id && sign < 0);
    if (!(slide <= m_settings.tolerance))
        return false;
    if (attached ? slide > n.Length() : !IsAlignedWithMainDirection(n, building))
        return false;
    // The end stops 1.5 XY tolerances before the target. CollapseOffset brings two segments to one
    // target from opposite sides, and the margin keeps their ends from falling together.
    const WKSPoint o = d * (1.5 * x);
    WKSPoint from, to;
    if (end == 1) {
        to = target - o;
        from = s.from.point + dn * (sign * slide);
    } else {
        from = target + o;
        to = s.to.point + dn * (sign * slide);
    }
    // Refuses a move after which the segment would run backwards and fold the outline.
    if (Dot(to - from, s.to.point - s.from.point) < 0)
        return false;
    if (IsFixedVertex(s.from.id) || IsFixedVertex(s.to.id))
        return false;
    if (Distance(from, to) > s.Length() && !IsAlignedWithMainDirection(s, building))
        return false;
    if (!TestSegmentMove(s, from, to))
        return false;
    SetSegmentPoints(s, from, to);
    return true;
}

// Takes out a small projection, recess or stair step from five consecutive segments, c2 being the
// short one in the middle. It only moves vertices onto a straight line. Everything is tested
// before the first move, so a refusal leaves the outline as it was.
bool BuildingSimplification::RemoveStep(const BuildingSegment& c0, const BuildingSegment& c1, const BuildingSegment& c2,
                                        const BuildingSegment& c3, const BuildingSegment& c4) {
    const double t = m_settings.tolerance, x = m_settings.xyTolerance;
    for (const ElementId vertex : {c1.from.id, c2.from.id, c2.to.id, c3.to.id}) {
        if (IsFixedVertex(vertex))
            return false;
    }
    const WKSPoint d0 = c0.Direction(c_minimumDirectionLength), d1 = c1.Direction(c_minimumDirectionLength),
                   d2 = c2.Direction(c_minimumDirectionLength), d3 = c3.Direction(c_minimumDirectionLength),
                   d4 = c4.Direction(c_minimumDirectionLength);
    // c1 and c3 must be square to c2 within about 9 degrees, and c0 and c4 must turn away from
    // them by more than about 26 degrees. A segment without direction gives NaN and fails.
    if (!(std::abs(Dot(d1, d2)) <= 0.15 && std::abs(Dot(d2, d3)) <= 0.15 && Dot(d0, d1) <= 0.9 && Dot(d3, d4) <= 0.9))
        return false;
    const double l1 = c1.Length(), l2 = c2.Length(), l3 = c3.Length();
    // c2 may not exceed the tolerance or be the longest of the three, and its product with the
    // shorter arm is limited to the tolerance squared: with tolerance 10 and c2 of 5, that arm may
    // be up to 20 long.
    if (l2 > t || (l2 > l1 && l2 > l3) || std::min(l1, l3) > t * t / l2)
        return false;

    // The chain is turned round if needed so that e[1] is the shorter arm and e[3] the longer; the
    // rest handles only this case.
    std::array<BuildingSegment, 5> e{c0, c1, c2, c3, c4};
    if (l1 > l3)
        e = {Reversed(c4), Reversed(c3), Reversed(c2), Reversed(c1), Reversed(c0)};
    const std::array<BuildingVertex, 6> v{e[0].from, e[1].from, e[2].from, e[3].from, e[4].from, e[4].to};
    std::set<ElementId> chain;
    for (const BuildingVertex& vertex : v)
        chain.insert(vertex.id);

    const SpatialFrame frameB(v[3].point, v[4].point), frameA(v[1].point, v[2].point);
    const double lb = frameB.AxisLength();
    const auto project = [&](WKSPoint point) -> std::optional<WKSPoint> {
        WKSPoint p = frameB.ToFrame(point);
        // A foot up to 5 percent past the arm's end is pulled back to just before it. For an arm
        // of 20, x 20.6 is still accepted, while 21.5 gives no foot and ends the rule.
        if (lb < p.x && p.x < 1.05 * lb)
            p.x = lb - x;
        if (p.x < 0 || p.x > lb)
            return std::nullopt;
        return frameB.FromFrame({p.x, 0});
    };

    WKSPoint reference;
    // On the same side of the shorter arm's line, the chain forms a projection or recess, which is
    // cut off from v[0] straight to the longer arm. On opposite sides it is a stair step, where
    // v[1] stays and only what follows is straightened.
    if (frameA.ToFrame(v[0].point).y * frameA.ToFrame(v[3].point).y > 0) {
        const auto f = project(v[0].point);
        if (!f)
            return false;
        const std::array<WKSPoint, 5> swept{v[0].point, v[1].point, v[2].point, v[3].point, *f};
        if (!IsSweepFree(swept, chain))
            return false;
        // The inner vertices are spread at about a third and two thirds of the new line, so they
        // stay distinct until the collinear cleanup removes them.
        MoveVertex(v[1].id, v[0].point * 0.667 + *f * 0.333);
        MoveVertex(v[2].id, v[0].point * 0.334 + *f * 0.666);
        MoveVertex(v[3].id, *f);
        reference = v[0].point;
    } else {
        const auto f = project(v[1].point);
        if (!f)
            return false;
        const std::array<WKSPoint, 4> swept{v[1].point, v[2].point, v[3].point, *f};
        if (!IsSweepFree(swept, chain))
            return false;
        MoveVertex(v[2].id, (v[1].point + *f) * 0.5);
        MoveVertex(v[3].id, *f);
        reference = v[1].point;
    }
    const WKSPoint r = frameB.ToFrame(reference), last = frameB.ToFrame(v[5].point);
    if (r.y * last.y > 0 && last.x < lb)
        MoveVertex(v[5].id, frameB.FromFrame({lb + 2 * x, last.y}));
    return true;
}

// Moves m parallel to itself, its ends following the lines of a and b, until it has one of the two
// given lengths. Length 0 closes it to the point where a and b meet; a length above the tolerance
// makes it a wall that may stay.
bool BuildingSimplification::ShiftEdgeBetweenNeighbours(ElementId building, const BuildingSegment& a,
                                                        const BuildingSegment& m, const BuildingSegment& b,
                                                        double length0, double length1) {
    const double t = m_settings.tolerance, x = m_settings.xyTolerance;
    if (IsFixedVertex(m.from.id) || IsFixedVertex(m.to.id))
        return false;
    if (!IsAlignedWithMainDirection(a, building) || !IsAlignedWithMainDirection(b, building))
        return false;
    // The origin is the middle of m, which therefore runs from -h to h on the x axis; y is the
    // shift being sought.
    const SpatialFrame frame((m.from.point + m.to.point) * 0.5, m.to.point);
    const double h = frame.AxisLength();
    const WKSPoint a0 = frame.ToFrame(a.from.point), a1 = frame.ToFrame(a.to.point);
    const WKSPoint b0 = frame.ToFrame(b.from.point), b1 = frame.ToFrame(b.to.point);
    if (a0.y * b1.y < 0)
        return false;
    const bool below = a0.y < 0;
    const bool aVertical = a1.x - a0.x < x, bVertical = b1.x - b0.x < x;
    if (aVertical && bVertical)
        return false;
    const double ka = aVertical ? 0 : (a1.y - a0.y) / (a1.x - a0.x);
    const double kb = bVertical ? 0 : (b1.y - b0.y) / (b1.x - b0.x);
    // Between parallel neighbours m has the same length wherever it lies, so no shift can change
    // it.
    if (!aVertical && !bVertical && std::abs(kb - ka) < c_minimumDirectionLength)
        return false;

    std::optional<std::pair<WKSPoint, WKSPoint>> chosen;
    double chosenShift = c_infinity;
    for (const double length : {length0, length1}) {
        double y, x0, x1;
        if (aVertical) {
            y = (length - 2 * h) * kb;
            x0 = -h;
            x1 = length - h;
        } else if (bVertical) {
            y = -(length - 2 * h) * ka;
            x0 = h - length;
            x1 = h;
        } else {
            // Solves for the height at which the lines through (-h, 0) and (h, 0) are `length`
            // apart. For h 2, slopes 1 and -1 and length 0, this gives y 2 and both ends at x 0,
            // the tip of the triangle.
            y = ka * kb / (kb - ka) * (2 * h - length);
            x0 = ((h - length) * kb + ka * h) / (kb - ka);
            x1 = ((h - length) * ka + kb * h) / (kb - ka);
        }
        if (!(std::abs(y) <= t))
            continue;
        // The shifted edge may not pass the outer end of either neighbour, or that neighbour would
        // be turned round.
        if (below ? (a0.y > y || b1.y > y) : (y > a0.y || y > b1.y))
            continue;
        const WKSPoint n0 = frame.FromFrame({x0, y}), n1 = frame.FromFrame({x1, y});
        const double ml = m.Length();
        // Neither end may travel farther than m is long, which rules out the distant crossings of
        // nearly parallel lines.
        if (Distance(n0, m.from.point) > ml || Distance(n1, m.to.point) > ml)
            continue;
        if (a.Length() > t && Distance(n0, a.from.point) > 2 * a.Length())
            continue;
        if (b.Length() > t && Distance(n1, b.to.point) > 2 * b.Length())
            continue;
        if (!TestSegmentMove(m, n0, n1))
            continue;
        // The smaller shift wins, and the second length wins a tie.
        if (std::abs(y) <= chosenShift) {
            chosenShift = std::abs(y);
            chosen.emplace(n0, n1);
        }
    }
    if (!chosen)
        return false;
    SetSegmentPoints(m, chosen->first, chosen->second);
    return true;
}

// Joins two walls that run the same way on either side of a short offset, by shifting both onto a
// line through the target. Either both shifts succeed or all four segments go back.
bool BuildingSimplification::CollapseOffset(ElementId building, const BuildingSegment& pp, const BuildingSegment& p,
                                            const BuildingSegment& n, const BuildingSegment& nn, WKSPoint target) {
    // All the records were made before the first move, so they can be restored in any order, and
    // restoring one that has not moved changes nothing.
    const auto undo = [&] {
        for (const BuildingSegment* segment : {&pp, &p, &n, &nn})
            RestoreSegmentPoints(*segment);
        return false;
    };
    if (!MoveSegmentEnd(building, p, 1, target, pp))
        return undo();
    // The first shift stays in place while the second is tested, so each test sees the outline as
    // it would really be.
    if (const BuildingSegment moved[] = {pp, p}; NarrowsOppositeEdge(building, moved))
        return undo();
    if (!MoveSegmentEnd(building, n, 0, target, nn))
        return undo();
    if (const BuildingSegment moved[] = {nn, n}; NarrowsOppositeEdge(building, moved))
        return undo();
    return true;
}

// Smooth parts

void BuildingSimplification::TreatSmoothParts(ElementId building) {
    std::array<WKSPoint, 4> corners;
    if (!EnclosingRectangle(building, corners))
        return;
    const double side = std::max(Distance(corners[1], corners[2]), Distance(corners[0], corners[1]));
    // Small buildings get a tolerance of half their longer side. With tolerance 10, a side of 12
    // gives 6, and from 20 upwards it stays 10.
    const double local = side <= 2 * m_settings.tolerance ? side / 2 : m_settings.tolerance;
    ElementClass& segments = m_cache.Segments();
    IdList ids;
    bool changed = true;
    // A change makes the id list out of date, so the search begins again at the first ring until a
    // whole round changes nothing.
    while (changed) {
        changed = false;
        for (size_t ring = 0; ring < m_cache.PartCount(building) && !changed; ++ring) {
            ids.clear();
            m_cache.GetPartIds(building, ring, ElementKind::Segment, ids);
            if (ids.size() <= 4)
                continue;
            double perimeter = 0;
            for (const ElementId segment : ids)
                perimeter += m_cache.GetLength(ElementKind::Segment, segment);
            for (size_t i = 0; i < ids.size() && !changed; ++i) {
                if (segments.GetFlag(ids[i], c_marked))
                    continue;
                if (MakeRingSegment(building, ids[i], static_cast<int>(i)).Length() > m_settings.tolerance)
                    continue;
                const RunOutcome outcome = TreatRun(building, ids, static_cast<int>(i), local, perimeter);
                if (outcome == RunOutcome::Changed)
                    changed = true;
                else if (outcome == RunOutcome::SkipRing)
                    break;
            }
            // The marks only keep this search from starting twice in the same run. SimplifySegment
            // refuses marked segments, so they must not outlast the ring.
            segments.SetFlagForList(ids, c_marked, false);
        }
    }
}

// Grows a run of short, gently turning segments from the seed and decides its fate: flattened
// (Changed), locked or left alone (Done), or so much of the ring that the rest need not be
// searched (SkipRing). After Changed, the caller's id list must be read again.
BuildingSimplification::RunOutcome BuildingSimplification::TreatRun(ElementId building, const IdList& ring,
                                                                    int seedPosition, double t, double perimeter) {
    const double c30 = std::cos(0.5235983333333333);
    const double tolerance = m_settings.tolerance;
    const int n = static_cast<int>(ring.size());
    SegmentRun run{MakeRingSegment(building, ring[seedPosition], seedPosition)};
    // Grown backward, then forward, while the segments are short and turn by at most 30 degrees each.
    for (const int step : {-1, 1}) {
        // For the second direction this is the far end of the part already grown, so a run that
        // covers the whole ring ends there instead of taking segments twice.
        const ElementId stop = run.front().id;
        WKSPoint reference = run[step < 0 ? 0 : run.size() - 1].Direction();
        for (int pos = (seedPosition + step + n) % n;; pos = (pos + step + n) % n) {
            if (ring[pos] == stop)
                break;
            const BuildingSegment next = MakeRingSegment(building, ring[pos], pos);
            if (next.Length() > tolerance)
                break;
            const WKSPoint d = next.Direction();
            if (!(Dot(d, reference) >= c30))
                break;
            if (step < 0)
                run.push_front(next);
            else
                run.push_back(next);
            // Each segment is compared with the one before it, not with the seed, so a full circle
            // of short sides still forms one run.
            reference = d;
        }
    }
    if (run.size() <= 4)
        return RunOutcome::Done;
    for (const BuildingSegment& segment : run)
        m_cache.Segments().SetFlag(segment.id, c_marked);
    const size_t k = run.size();

    const auto statistics = [&](double& total, double& mean, double& longest) {
        total = longest = 0;
        for (const BuildingSegment& segment : run) {
            total += segment.Length();
            longest = std::max(longest, segment.Length());
        }
        // The longest segment is left out so that it does not hide itself in the mean. At least
        // five segments entered and at most two are dropped, so the divisor stays positive.
        mean = (total - longest) / static_cast<double>(run.size() - 1);
    };
    double total, mean, longest;
    statistics(total, mean, longest);
    // An end far longer than the rest is a wall leading into the curve. Lengths 8, 1, 1, 1, 1, 1
    // have a mean of 1 without the longest, so the 8 is dropped.
    const bool dropFirst = run.front().Length() > 3 * mean, dropLast = run.back().Length() > 3 * mean;
    if (dropFirst)
        run.pop_front();
    if (dropLast)
        run.pop_back();
    statistics(total, mean, longest);
    if (longest > 5 * mean)
        return RunOutcome::Done;

    // The run is the whole ring or more than 60 percent of it, so the shape is round. With a
    // single ring the building is finished; otherwise only this run is locked, and the other rings
    // are still treated.
    if (static_cast<int>(k) == n || total > 0.6 * perimeter) {
        if (m_cache.PartCount(building) == 1)
            m_cache.Features().SetFlag(building, c_finished);
        else
            LockRun(run);
        return RunOutcome::SkipRing;
    }

    const int firstPosition = run.front().ringPosition, lastPosition = run.back().ringPosition;
    const CircleFit circle = FitRunCircle(run);
    if (circle.IsValid() && circle.error < 0.5 * t) {
        const double e = circle.error, r = circle.radius;
        if (CircleDeviation(circle, run.front().from.point, run.front().to.point) > 3 * e) {
            total -= run.front().Length();
            if (Distance(circle.centre, run.front().from.point) > 3 * r)
                run.pop_front();
        }
        if (!run.empty() && CircleDeviation(circle, run.back().from.point, run.back().to.point) > 3 * e) {
            total -= run.back().Length();
            if (Distance(circle.centre, run.back().to.point) > 3 * r)
                run.pop_back();
        }
        if (total < t) {
            // The factor is one and a half pi, so this asks whether the arc is under 270 degrees.
            // With tolerance 10 and total 8, radius 2 gives 9.4 and the curve is replaced by its
            // chord; radius 1.5 gives 7.1 and it is locked.
            if (4.71238898038469 * r > total) {
                bool removed = false;
                RemoveInnerVertices(run, removed);
                return removed ? RunOutcome::Changed : RunOutcome::Done;
            }
            LockRun(run);
        } else {
            // Half the angle of the arc, from which the next line gets its height over the chord.
            // For radius 20 and length 20 it is 0.5, and the height is about 2.4, above the 0.5
            // asked for at tolerance 10.
            const double half = total / r * 0.5;
            if (r < m_settings.curveRadius && (1 - std::cos(half)) * r > 0.05 * t)
                LockRun(run);
        }
        return RunOutcome::Done;
    }

    // No good circle: a straight run, a bump or a narrow end.
    const SpatialFrame frame(run.front().from.point, run.back().to.point);
    double ymax = 0, ysum = 0;
    for (const BuildingSegment& segment : run) {
        const double y = frame.ToFrame(segment.to.point).y;
        ymax = std::max(ymax, std::abs(y));
        ysum += y;
    }
    // The mean keeps its sign. The last end lies on the chord and adds 0, but is still counted.
    const double ymean = ysum / static_cast<double>(run.size());
    if (total > t && ymax > 0.1 * t) {
        bool gentle = true;
        for (size_t i = 1; i < run.size() && gentle; ++i)
            gentle = Dot(run[i - 1].Direction(), run[i].Direction()) >= c30;
        if (gentle)
            LockRun(run);
        return RunOutcome::Done;
    }
    // Flattening turns k segments into one, and the ring must keep at least four: 9 with a run of
    // 6 leaves 4, while a run of 7 would leave 3.
    if (!(n - static_cast<int>(k) + 1 >= 4 && ymax < t))
        return RunOutcome::Done;
    const int beforePosition = (firstPosition - 1 + n) % n, afterPosition = (lastPosition + 1) % n;
    if (ring[beforePosition] == ring[afterPosition])
        return RunOutcome::Done;
    const BuildingSegment before = MakeRingSegment(building, ring[beforePosition], beforePosition);
    const BuildingSegment after = MakeRingSegment(building, ring[afterPosition], afterPosition);
    // The walls on either side decide: 0 means they continue each other and the run is a bump
    // between them, 1 means they run opposite ways and the run closes a narrow end.
    const int angle = ClassifySegmentAngle(before, after, 5);
    bool removed = false;
    if (angle == 0 && IsCollinearWith(before, after, 0.2 * tolerance)) {
        RemoveInnerVertices(run, removed);
    } else if (angle == 1) {
        // The end is moved only once all inner vertices are gone. It is then shifted by the mean
        // offset, so the flat end lies between the old chord and the outermost point of the curve.
        if (RemoveInnerVertices(run, removed)) {
            for (const ElementId vertex : {run.front().from.id, run.back().to.id}) {
                const WKSPoint p = frame.ToFrame(m_cache.Point(vertex));
                MoveVertex(vertex, frame.FromFrame({p.x, ymean}));
                removed = true;
            }
        }
    }
    return removed ? RunOutcome::Changed : RunOutcome::Done;
}

// The two results differ: the return value says whether every inner vertex went, `removed` whether
// any did. After a stop halfway the result is false, yet the ring may have changed.
bool BuildingSimplification::RemoveInnerVertices(const SegmentRun& run, bool& removed) {
    removed = false;
    for (size_t i = 0; i + 1 < run.size(); ++i) {
        const ElementId vertex = run[i].to.id;
        if (!m_cache.CanRemoveVertex(vertex))
            return false;
        // The call stands first because a true `removed` in front would short-circuit it and leave
        // the vertex in place.
        removed = m_cache.RemoveVertex(vertex) || removed;
    }
    return true;
}

// Locks the segments and both ends of each, which makes one more vertex than segments.
// SimplifySegment then passes over the run, and FlattenCorner leaves its vertices alone.
void BuildingSimplification::LockRun(const SegmentRun& run) {
    for (const BuildingSegment& segment : run) {
        m_cache.Segments().SetFlag(segment.id, c_locked);
        m_cache.Vertices().SetFlag(segment.from.id, c_locked);
    }
    if (!run.empty())
        m_cache.Vertices().SetFlag(run.back().to.id, c_locked);
}

// Fits all points, then without the first, without the last and without both, so that one end
// belonging to the adjoining wall does not spoil the circle. The run must not be empty.
CircleFit BuildingSimplification::FitRunCircle(const SegmentRun& run) const {
    std::vector<WKSPoint> points;
    for (const BuildingSegment& segment : run)
        points.push_back(segment.from.point);
    points.push_back(run.back().to.point);
    const std::span<const WKSPoint> all(points);
    const size_t m = points.size();
    const std::array<CircleFit, 4> candidates{CircleFit::Fit(all), CircleFit::Fit(all.subspan(1)),
                                              CircleFit::Fit(all.first(m - 1)), CircleFit::Fit(all.subspan(1, m - 2))};
    // The first valid circle with the smallest error; the first candidate when none is valid.
    size_t best = 0;
    for (size_t i = 1; i < candidates.size(); ++i) {
        if (candidates[i].IsValid() && (!candidates[best].IsValid() || candidates[i].error < candidates[best].error))
            best = i;
    }
    return candidates[best];
}

// The partition pass

void BuildingSimplification::PrepareBuildings() {
    ElementClass& vertices = m_cache.Vertices();
    // Taken before the loop, so that vertices the separation may add are not visited here. The
    // second loop asks for the size again and covers them.
    const auto loaded = static_cast<ElementId>(m_cache.Vertices().Size());
    IdList owners, segments, segmentOwners;
    for (ElementId v = 0; v < loaded; ++v) {
        if (!m_cache.IsLive(ElementKind::Vertex, v))
            continue;
        owners.clear();
        m_cache.GetRelated(ElementKind::Vertex, v, ElementKind::Feature, owners);
        if (owners.size() < 2)
            continue;
        // Buildings that share a segment at the vertex hold on to it; one that only touches the others there lets go.
        std::map<ElementId, std::set<ElementId>> adjacent;
        segments.clear();
        m_cache.GetRelated(ElementKind::Vertex, v, ElementKind::Segment, segments);
        for (const ElementId segment : segments) {
            segmentOwners.clear();
            m_cache.GetRelated(ElementKind::Segment, segment, ElementKind::Feature, segmentOwners);
            for (size_t i = 0; i < segmentOwners.size(); ++i) {
                for (size_t j = 0; j < segmentOwners.size(); ++j) {
                    if (i != j)
                        adjacent[segmentOwners[i]].insert(segmentOwners[j]);
                }
            }
        }
        // The last owner is not asked: once the others have let go, the original vertex is left to
        // it.
        for (size_t k = 0; k + 1 < owners.size(); ++k) {
            if (!adjacent.contains(owners[k]))
                m_cache.SeparateVertex(v, owners[k]);
            else
                vertices.SetFlag(v, c_fixed);
        }
    }
    // More than two segments of one building at a vertex mean that its outline touches itself
    // there; moving the vertex would pull both places along.
    for (ElementId v = 0; v < static_cast<ElementId>(vertices.Size()); ++v) {
        if (m_cache.IsLive(ElementKind::Vertex, v) && !vertices.GetFlag(v, c_fixed) &&
            m_cache.GetRelatedCount(ElementKind::Vertex, v, ElementKind::Feature) == 1 &&
            m_cache.GetRelatedCount(ElementKind::Vertex, v, ElementKind::Segment) > 2)
            vertices.SetFlag(v, c_fixed);
    }
    for (const ElementId building : Buildings()) {
        std::array<WKSPoint, 4> corners;
        if (EnclosingRectangle(building, corners))
            RemoveCollinearVertices(
                building, std::min(Distance(corners[0], corners[1]), Distance(corners[1], corners[2])) * 0.001);
    }
    // Comes after the cleanup, since the flag depends on the number and length of the remaining
    // segments. It can also clear the flag, so it has to run before TreatSmoothParts, which sets
    // it for round buildings.
    for (const ElementId building : Buildings()) {
        m_cache.Features().SetLong(building, m_status, building_status::c_prepared);
        UpdateFinishedFlag(building);
    }
}

// One round over all buildings. Returns whether a rule changed anything, so a caller can repeat it
// until nothing moves. The poll comes at every twentieth building, counted through both passes and
// including finished ones.
bool BuildingSimplification::SimplifyBuildingsStep(const std::function<void()>& poll) {
    const double t = m_settings.tolerance;
    ElementClass& buildings = m_cache.Features();
    int64_t running = 0, total = 0;
    IdList segments, ids;
    // The first pass goes over all buildings before the second begins, so the second's larger
    // changes meet corners already completed.
    for (const int pass : {1, 2}) {
        for (const ElementId building : Buildings()) {
            if (++running % 20 == 0 && poll)
                poll();
            if (buildings.GetFlag(building, c_finished))
                continue;
            // This sets the status but does not count as a change, so it cannot by itself call for
            // another round.
            if (RemoveCollinearVertices(building, 0.05 * t))
                buildings.SetLong(building, m_status, building_status::c_changed);
            segments.clear();
            m_cache.GetRelated(ElementKind::Feature, building, ElementKind::Segment, segments);
            const size_t parts = m_cache.PartCount(building);
            if (segments.size() <= 4 || parts == 0)
                continue;
            int64_t changes = 0;
            for (size_t ring = 0; ring < parts; ++ring) {
                ids.clear();
                m_cache.GetPartIds(building, ring, ElementKind::Segment, ids);
                if (ids.size() <= 4)
                    continue;
                // The ids stay valid through the ring because the rules only move vertices;
                // removal waits until all rings are done.
                for (size_t i = 0; i < ids.size(); ++i) {
                    if (SimplifySegment(building, pass, ring, parts, ids, i))
                        ++changes;
                }
            }
            if (changes > 0) {
                segments.clear();
                m_cache.GetRelated(ElementKind::Feature, building, ElementKind::Segment, segments);
                for (const ElementId segment : segments) {
                    // Removing a vertex earlier in this loop may have taken out a segment still in
                    // the list, hence the test that it is live.
                    if (!m_cache.IsLive(ElementKind::Segment, segment) ||
                        !(m_cache.GetLength(ElementKind::Segment, segment) < c_collapseLength * m_settings.xyTolerance))
                        continue;
                    // Losing one end is enough to remove the segment. If both are fixed it stays,
                    // however short.
                    for (const ElementId end : m_cache.SegmentEnds(segment)) {
                        if (!IsFixedVertex(end)) {
                            m_cache.RemoveVertex(end);
                            break;
                        }
                    }
                }
                RemoveCollinearVertices(building, 0.05 * t);
                UpdateFinishedFlag(building);
                buildings.SetLong(building, m_status, building_status::c_changed);
            }
            total += changes;
        }
    }
    return total > 0;
}

/// The rules of one pass for the segment at position `i` of a ring, the first that applies and succeeds.
bool BuildingSimplification::SimplifySegment(ElementId building, int pass, size_t ring, size_t partCount,
                                             const IdList& ids, size_t i) {
    const double t = m_settings.tolerance, x = m_settings.xyTolerance;
    const size_t n = ids.size();
    const ElementId e = ids[i], p = ids[(i + n - 1) % n], nx = ids[(i + 1) % n];
    const ElementClass& segments = m_cache.Segments();
    // A short segment is only touched together with its neighbours, so a locked or held neighbour
    // protects it as well.
    for (const ElementId segment : {e, p, nx}) {
        if (!m_cache.IsLive(ElementKind::Segment, segment) || segments.GetFlag(segment, c_marked | c_locked) ||
            (m_cache.GetAttributes(ElementKind::Segment, segment) & cache_bits::c_held))
            return false;
    }
    const ElementId chain3[] = {p, e, nx};
    const std::vector<BuildingVertex> v = ChainToVertices(building, chain3);
    const BuildingSegment sp{v[0], v[1], p, -1}, se{v[1], v[2], e, -1}, sn{v[2], v[3], nx, -1};
    const double lp = sp.Length(), le = se.Length(), ln = sn.Length();
    // Below the XY tolerance a segment has no reliable direction, and above the tolerance it is
    // long enough to stay.
    if (!(x <= le && le <= t))
        return false;
    if (pass == 1) {
        // A segment that continues a neighbour's direction is shrunk towards its other end, so
        // that neighbour takes over its length. Only a segment shorter than both neighbours may be
        // replaced by their crossing.
        return (ClassifySegmentAngle(se, sp, 5) == 0 && ShrinkSegment(se, 0)) ||
               (ClassifySegmentAngle(se, sn, 5) == 0 && ShrinkSegment(se, 1)) ||
               (lp > le && ln > le && CompleteCorner(building, sp, se, sn));
    }
    // The caller passes rings of more than four segments, so these five are all different.
    const ElementId pp = ids[(i + n - 2) % n], nn = ids[(i + 2) % n];
    if (!m_cache.IsLive(ElementKind::Segment, pp) || !m_cache.IsLive(ElementKind::Segment, nn))
        return false;
    const ElementId chain5[] = {pp, p, e, nx, nn};
    const std::vector<BuildingVertex> w = ChainToVertices(building, chain5);
    const BuildingSegment spp{w[0], w[1], pp, -1}, snn{w[4], w[5], nn, -1};
    if (lp < x || ln < x)
        return false;
    // A segment shorter than the collapse length is what a change of this walk left of a removed detail (a
    // collapsed offset leaves a few XY tolerances across its wall): its direction is no wall's, and the rules
    // would read it as one, sliding along it or slanting a wall to line up with it. The chain waits until the
    // step's end removes it and joins the walls on either side.
    for (const BuildingSegment* segment : {&spp, &sp, &sn, &snn}) {
        if (segment->Length() < c_collapseLength * x)
            return false;
    }
    const bool positive = IsOnPositiveSide(sp, se, sn);
    // Divides the segment so that the longer neighbour moves less. With lp 30 and ln 10 the point
    // lies a quarter of the way from p, so p shifts by one part and n by three.
    const WKSPoint q = v[1].point + (v[2].point - v[1].point) * (ln / (lp + ln));
    // The order matters, because the first rule to succeed ends the chain. A rule that fails
    // leaves the outline unchanged, so the records made above still hold for the next one.
    return (ClassifySegmentAngle(sp, sn, 45) == 0 && CollapseOffset(building, spp, sp, sn, snn, q)) ||
           (ClassifySegmentAngle(sp, se, 15) == 2 && !IsAlignedWithMainDirection(sp, building) &&
            !IsAlignedWithMainDirection(se, building) && ClassifySegmentAngle(spp, se, 15) != 1 &&
            ClassifySegmentAngle(sp, sn, 15) != 1 && FlattenCorner(sp, se)) ||
           (ring == 0 && positive && RemoveStep(spp, sp, se, sn, snn)) ||
           (partCount == 1 && positive && ShiftEdgeBetweenNeighbours(building, sp, se, sn, 0, t + x)) ||
           (partCount == 1 && !positive && ClassifySegmentAngle(sp, sn, 5) == 2 &&
            ShiftEdgeBetweenNeighbours(building, sp, se, sn, 0, 0)) ||
           (lp < t && ClassifySegmentAngle(spp, sn, 5) == 0 && IsCollinearWith(spp, sn, 0.1 * t) &&
            ShrinkSegment(se, 0));
}

}  // namespace kessaline
