/*
 * Turns narrow sleeves of a triangulation into centre lines and copies the lines and outlines that
 * cannot be collapsed. Triangle tags are the shared state: they choose which triangles start a
 * line, stop a trace that meets finished work, and tell the later steps what is already done. A
 * first pass over the triangles traces each sleeve in both directions from a starting triangle and
 * writes the stubs at junctions. A second pass, which relies on the tags left by the first, copies
 * side lines and region outlines. Results leave through the Take callback together with their type
 * and the ids of the side lines.
 */
#include <algorithm>
#include <limits>
#include <set>

#include "engines/generalization/centerline.h"
#include "host/geometry/paths.h"

namespace kessaline {

namespace {

/// Marks of the triangles: a centre line runs through it; its side line or outline has been written.
constexpr int32_t c_enclosed = -1, c_traced = -100, c_written = -200;
// A passable triangle keeps its tag when a trace crosses it, so another trace can cross it too.
// Unresolved triangles form regions whose outline is copied, and a stub triangle gets a short line
// of its own. Besides these marks, 0 is a free triangle and a tag above 0 is an index into the
// junction points.
constexpr int32_t c_passable = -11, c_unresolved = -12, c_stub = -19;

double PathLength(std::span<const Vertex> path) {
    double length = 0;
    for (size_t i = 1; i < path.size(); ++i)
        length += Distance(path[i - 1].XY(), path[i].XY());
    return length;
}

/// The distance of a point from a path of three vertices whose first segment runs on backwards and whose last runs on
/// forwards.
double DistanceToExtendedPath(WKSPoint point, const std::array<WKSPoint, 3>& path) {
    // The parameter t is capped on one side only: at most 1 on the first segment, at least 0 on
    // the last. For the path (0,0), (10,0), (10,10) and the point (-5,3), t is -0.5 on the first
    // segment, so the foot is (-5,0) and the distance 3, while the second segment gives 15; the
    // result is 3. A segment of no length counts as its start point.
    double best = std::numeric_limits<double>::infinity();
    for (int k = 0; k < 2; ++k) {
        const WKSPoint a = path[k], along = path[k + 1] - a;
        const double squared = Dot(along, along);
        double t = squared > 0 ? Dot(point - a, along) / squared : 0;
        t = k == 0 ? std::min(t, 1.0) : std::max(t, 0.0);
        best = std::min(best, Distance(point, a + along * t));
    }
    return best;
}

}  // namespace

// The order of the two passes matters. Sleeves and stubs must be traced first, because copying
// selects triangles whose tags the traces have left alone, and copies end where they meet traced
// triangles. Triangles are numbered from 1, and 0 or less stands for none.
void CenterlineTracer::BuildSleeveCenterlines(std::span<const Vertex> junctions, const Take& take,
                                              const std::function<void()>& poll) {
    const TinIndex count = m_tin->TriangleCount();
    for (TinIndex triangle = 1; triangle <= count; ++triangle) {
        if (triangle % 4096 == 0)
            poll();
        const int32_t tag = m_tin->TriangleTag(triangle);
        if (tag == 0 && IsInsideDataArea(triangle))
            SleeveStep(triangle, junctions, take);
        else if (tag == c_stub)
            JunctionStubStep(triangle, junctions, take);
    }
    // What cannot be collapsed is written as it stands. A line that borders enclosed areas alone, and the outside of
    // the data, as either of two closed lines one inside the other, has no side from which a centre line or the copy
    // of a side line starts: it is copied from an enclosed side, once.
    std::set<int32_t> open, enclosedCopies;
    // These lines are gathered before the first copy is made. CopySideLine overwrites tags with
    // c_written, even those of enclosed triangles, so a set built later would take enclosed sides
    // for open ones.
    for (TinIndex triangle = 1; triangle <= count; ++triangle) {
        if (!IsInsideDataArea(triangle) || m_tin->TriangleTag(triangle) == c_enclosed)
            continue;
        for (int position = 0; position < 3; ++position) {
            if (const TinIndex edge = Tin::EdgeOf(triangle, position); m_tin->IsConstrained(edge))
                open.insert(m_tin->EdgeTag(edge));
        }
    }
    for (TinIndex triangle = 1; triangle <= count; ++triangle) {
        if (triangle % 4096 == 0)
            poll();
        if (!IsInsideDataArea(triangle))
            continue;
        const int32_t tag = m_tin->TriangleTag(triangle);
        const int constrained = m_tin->ConstrainedEdgeCount(triangle);
        if ((tag == 0 || tag == -2) && (constrained == 1 || constrained == 2)) {
            const TinIndex edge = ConstrainedEdgeOfTriangle(triangle);
            const int32_t line = m_tin->EdgeTag(edge);
            if (line <= 0 || (TagAcross(edge) != -1 && TagAcross(edge) != -2))
                continue;
            // The copy tags the triangles along this side c_written, so they fail the tag test
            // above when the loop reaches them and do not start the same line again.
            Write(take, ToLine(CopySideLine(triangle, edge, line)), CenterlineType::Copy, 0, 0);
        } else if (tag == c_enclosed && (constrained == 1 || constrained == 2)) {
            const TinIndex edge = ConstrainedEdgeOfTriangle(triangle);
            const int32_t line = m_tin->EdgeTag(edge);
            if (line > 0 && !open.contains(line) && enclosedCopies.insert(line).second)
                Write(take, ToLine(CopySideLine(triangle, edge, line)), CenterlineType::Copy, 0, 0);
        } else if (tag == c_unresolved) {
            if (Path ring; BuildRegionRing(triangle, c_unresolved, ring))
                Write(take, ToLine(ring), CenterlineType::Copy, 0, 0);
        }
    }
}

// Starts a centre line at a free triangle with one constrained edge e, the first side line, whose
// opposite corner touches the other side line. The height over e is the width of the sleeve here
// and must lie strictly between the two limits. If neither neighbour confirms a crossing,
// TraceSleeveFromTriangle applies its own test.
void CenterlineTracer::SleeveStep(TinIndex triangle, std::span<const Vertex> junctions, const Take& take) {
    if (!IsSleeveWithAnchoredApex(triangle))
        return;
    const TinIndex e = Tin::EdgeOf(triangle, FirstConstrainedEdgeIndex(triangle));
    const double width = TriangleHeightOverEdge(e);
    const TinIndex a = Tin::PreviousInTriangle(e), b = Tin::NextInTriangle(e);
    if (BordersWideGap(triangle) || !(width < m_maximumWidth && width > m_minimumWidth))
        return;
    Path line;
    if (ChooseSleeveCrossing(e)) {
        // Tagged before tracing, so that a sleeve running back to its start meets a traced
        // triangle and stops.
        m_tin->SetTriangleTag(triangle, c_traced);
        line = {EdgeMidpoint(a), EdgeMidpoint(b)};
        int k1 = 0, k2 = 0;
        TraceSleeve(e, b, 0, junctions, line, k1);
        // TraceSleeve appends at the back. Reversing the line puts the midpoint of a last, from
        // where the second trace goes on; k1 then belongs to the front of the line and k2 to its
        // back.
        std::reverse(line.begin(), line.end());
        TraceSleeve(m_tin->Twin(e), a, 1, junctions, line, k2);
        // A trace that became too wide may have cut the line down to nothing, and such a line is
        // not written.
        if (!(PathLength(line) > 0))
            return;
        const auto [left, right] = GetSideLineIds(e, b);
        Write(take, k1 > 0 || k2 > 0 ? CleanTracedEnds(std::move(line), k1, k2) : ToLine(line),
              CenterlineType::Centerline, left, right);
    } else if (TraceSleeveFromTriangle(triangle, junctions, e, b, a, line)) {
        const auto [left, right] = GetSideLineIds(e, b);
        Write(take, ToLine(line), CenterlineType::Centerline, left, right);
    }
}

// Joins a stub triangle to a neighbouring junction. The first edge shorter than the maximum width
// with a junction behind it is taken, and the line runs from the junction point along the segment
// that SegmentToApexAcross returns. Without such an edge the tag stays as it is. A side without a
// constrained edge gets the id 0.
void CenterlineTracer::JunctionStubStep(TinIndex triangle, std::span<const Vertex> junctions, const Take& take) {
    TinIndex f = 0;
    for (int k = 0; k < 3 && f == 0; ++k) {
        const TinIndex edge = Tin::EdgeOf(triangle, k);
        const int32_t tag = TagAcross(edge);
        if (tag > 0 && static_cast<size_t>(tag) < junctions.size() && m_tin->EdgeLength(edge) < m_maximumWidth)
            f = edge;
    }
    if (f == 0)
        return;
    Path line{junctions[static_cast<size_t>(TagAcross(f))]};
    const TinIndex a = TurnToConstrainedEdge(f, true), b = TurnToConstrainedEdge(m_tin->Twin(f), false);
    const Segment stub = SegmentToApexAcross(m_tin->Twin(f));
    line.push_back(stub.from);
    line.push_back(stub.to);
    const int64_t left = a > 0 ? m_tin->EdgeTag(FindConstrainedEdgeAroundNode(a)) : 0;
    const int64_t right = b > 0 ? m_tin->EdgeTag(b) : 0;
    Write(take, ToLine(line), CenterlineType::Centerline, left, right);
    // The stub and the triangles at both side lines now count as collapsed, so that no later
    // sleeve starts there and copied side lines end at them.
    m_tin->SetTriangleTag(triangle, c_traced);
    if (a > 0 && m_tin->TriangleAcross(a) > 0)
        m_tin->SetTriangleTag(m_tin->TriangleAcross(a), c_traced);
    if (b > 0)
        m_tin->SetTriangleTag(Tin::TriangleOf(b), c_traced);
}

// Tracing along a sleeve.

void CenterlineTracer::TraceSleeve(TinIndex side, TinIndex start, int sideFlag, std::span<const Vertex> junctions,
                                   Path& line, int& steps) {
    // Stays 0 on the early returns and is handed to WalkSleeve only at a cap whose end was not
    // settled by the checks before it. SleeveStep cleans the ends of the line when either count is
    // above 0.
    steps = 0;
    int tooWide = 0;
    TinIndex edge = start, triangle = 0, previous = 0;
    // Each turn enters the triangle across the edge and leaves through its one regular edge,
    // adding that edge's midpoint. The count of passed triangles bounds the loop, since passable
    // triangles are not marked as traced and could be entered again.
    for (TinIndex passed = 0;; ++passed) {
        triangle = m_tin->TriangleAcross(edge);
        if (triangle <= 0 || passed > m_tin->TriangleCount())
            return;
        const int32_t tag = m_tin->TriangleTag(triangle);
        // Any other tag ends the trace: the triangle is already traced, enclosed or part of a
        // region. A junction still gives the line its end point, and with at least three points
        // the approach to it can be straightened.
        if (tag != 0 && tag != c_passable) {
            if (tag > 0 && static_cast<size_t>(tag) < junctions.size()) {
                const Vertex& junction = junctions[static_cast<size_t>(tag)];
                line.push_back(junction);
                if (line.size() >= 3)
                    RepairJunctionEnd(line, edge, junction);
            }
            return;
        }
        const int constrained = m_tin->ConstrainedEdgeCount(triangle);
        if (constrained == 0) {
            // A junction of two exits that the first pass left to the traces: on towards the corridor.
            if (tag != c_passable)
                return;
            edge = PassThroughJunction(edge);
            // Leaving by the same exit as at the last junction would mean going in circles.
            if (edge <= 0 || edge == previous)
                return;
            previous = edge;
            line.push_back(EdgeMidpoint(edge));
            continue;
        }
        if (constrained == 2)
            break;
        // The two edges of the entered triangle other than the one it was entered by.
        const TinIndex x1 = Tin::NextInTriangle(m_tin->Twin(edge)), x2 = Tin::NextInTriangle(x1);
        int regular = 0;
        TinIndex next = 0;
        for (int position = 0; position < 2; ++position) {
            const TinIndex x = position == 0 ? x1 : x2;
            if (m_tin->EdgeType(x) == 0) {
                line.push_back(EdgeMidpoint(x));
                next = x;
                ++regular;
                continue;
            }
            // Twice the area divided by the constrained edge is the height over it, the local
            // width. An area of 50 over an edge of 20 gives 5. One triangle that is too wide is
            // tolerated, the second ends the trace.
            if (2 * m_tin->TriangleArea(triangle) / m_tin->EdgeLength(x) > m_maximumWidth && ++tooWide > 1) {
                // Too wide a second time: back to where it first widened.
                const size_t count = static_cast<size_t>(tooWide) + (position == 1 ? 1 : 0);
                // The count is 2, or 3 when the constrained edge is the second one looked at,
                // because this triangle's own midpoint has then been added already. The tags must
                // be released before the points are dropped, as the points are what locates the
                // triangles.
                UntagTrailingTriangles(line, count);
                line.resize(line.size() - std::min(count, line.size()));
                return;
            }
            // Remembers the latest side line for the cap. With flag 0 the side is the edge within
            // the sleeve triangle, with flag 1 its twin. The callers pass e with 0 and its twin
            // with 1 in the same way, and the turns at the cap rely on it.
            side = position == 0 ? x : m_tin->Twin(x);
            sideFlag = position;
        }
        if (regular != 1)
            return;
        if (tag == 0)
            m_tin->SetTriangleTag(triangle, c_traced);
        edge = next;
    }
    // A cap: the two lines meet.
    m_tin->SetTriangleTag(triangle, c_traced);
    if (sideFlag == 0) {
        if (IsSleeveOrStraightContinuation(m_tin->TurnWithin(side))) {
            line.push_back(EdgeMidpoint(m_tin->TurnAcross(edge)));
            return;
        }
    } else if (const TinIndex across = m_tin->TurnAcross(side); across > 0) {
        if (IsSleeveOrStraightContinuation(m_tin->Twin(across))) {
            line.push_back(EdgeMidpoint(m_tin->TurnWithin(m_tin->Twin(edge))));
            return;
        }
    }
    if (Vertex end; CapEndPoint(triangle, end)) {
        line.push_back(end);
        return;
    }
    // The centre of the circumcircle can lie outside the cap, as it does for an obtuse triangle.
    // It becomes the end point only where it falls into a free or a traced triangle.
    const WKSPoint center = m_tin->Circumcircle(triangle).center;
    if (const TinIndex holder = m_tin->TriangleAt(center, triangle);
        holder > 0 && (m_tin->TriangleTag(holder) == 0 || m_tin->TriangleTag(holder) == c_traced))
        line.push_back(TrianglePoint(triangle, center));
    // How far back into the sleeve the cap reaches.
    const Vertex apex = NodeVertex(m_tin->To(Tin::NextInTriangle(m_tin->Twin(edge))));
    std::vector<TinIndex> scratch;
    TinIndex found = 0;
    WalkSleeve(&apex, m_tin->Twin(edge), found, steps, scratch);
}

/// The exit by which a trace leaves the junction of two exits that it has entered through the edge: of the two, the
/// one farther from where it came in.
TinIndex CenterlineTracer::PassThroughJunction(TinIndex entry) const {
    // Returns 0 for a triangle that is not a known passable junction, which ends the trace.
    const auto found = m_passableJunctions.find(m_tin->TriangleAcross(entry));
    if (found == m_passableJunctions.end())
        return 0;
    const auto& [first, second] = m_passableExits[found->second];
    const WKSPoint from = EdgeMidpoint(entry).XY();
    return Distance(from, EdgeMidpoint(first).XY()) > Distance(from, EdgeMidpoint(second).XY()) ? first : second;
}

// Straightens the approach to a junction, where a is the third last point, b the one before the
// junction and c the junction itself. Up to 95 degrees the line is left alone. Above 135 it
// doubles back, and b is dropped, together with a if b is farther from the junction than from a.
void CenterlineTracer::RepairJunctionEnd(Path& line, TinIndex entry, const Vertex& junction) const {
    const size_t n = line.size();
    const Vertex a = line[n - 3], b = line[n - 2], c = line[n - 1];
    const double angle = std::abs(DeflectionAngle(a.XY(), b.XY(), c.XY()));
    if (angle > 135) {
        if (Distance(b.XY(), c.XY()) > Distance(a.XY(), b.XY()))
            line.erase(line.end() - 3, line.end() - 1);
        else
            line.erase(line.end() - 2);
        return;
    }
    if (angle <= 95)
        return;
    // Between the two angles the line is changed only if both side paths exist and the junction
    // lies nearer to the one through the end node of the entry edge.
    std::array<WKSPoint, 3> atStart{}, atEnd{};
    if (!SidePath(entry, false, atStart) || !SidePath(entry, true, atEnd))
        return;
    const WKSPoint j = junction.XY();
    if (!(DistanceToExtendedPath(j, atStart) > DistanceToExtendedPath(j, atEnd)))
        return;
    // Parallel to the end side line's last stretch, through the junction point.
    const Segment parallel{junction, {j.x + (atEnd[1].x - atEnd[2].x), j.y + (atEnd[1].y - atEnd[2].y)}};
    const auto crossing = CrossSegmentLines({a, b}, parallel);
    if (!crossing)
        return;
    // The crossing replaces b if the way from a to the junction becomes shorter through it;
    // otherwise b is dropped and a joins the junction directly.
    const Vertex& k = crossing->point;
    if (Distance(a.XY(), b.XY()) + Distance(b.XY(), j) > Distance(a.XY(), k.XY()) + Distance(k.XY(), j))
        line[n - 2] = k;
    else
        line.erase(line.end() - 2);
}

/// The side lines through the edge's start node (or end node), as three vertices through that node.
bool CenterlineTracer::SidePath(TinIndex edge, bool atEnd, std::array<WKSPoint, 3>& path) const {
    // The twin starts at the end node, so both cases turn around the start node of an edge. The
    // twin also points the other way, hence the swapped turns: with the same flags the two paths
    // would run in opposite directions.
    const TinIndex from = atEnd ? m_tin->Twin(edge) : edge;
    if (from <= 0)
        return false;
    const TinIndex e1 = TurnToConstrainedEdge(from, !atEnd), e2 = TurnToConstrainedEdge(from, atEnd);
    if (e1 <= 0 || e2 <= 0)
        return false;
    path = {m_tin->PointOf(m_tin->To(e1)), m_tin->PointOf(m_tin->From(e1)), m_tin->PointOf(m_tin->To(e2))};
    return true;
}

// Looks for a natural end of the line in a cap: the middle of a constrained edge beyond which
// another sleeve crossing lies, or else the corner where the two side lines meet, if the line
// bends there by more than 50 degrees. The point may have been set even when the result is false,
// so it must be used only on true.
bool CenterlineTracer::CapEndPoint(TinIndex triangle, Vertex& point) const {
    for (int k = 0; k < 3; ++k) {
        const TinIndex x = Tin::EdgeOf(triangle, k);
        if (m_tin->IsConstrained(x) && m_tin->Twin(x) > 0 && IsSleeveCrossing(m_tin->Twin(x))) {
            point = EdgeMidpoint(x);
            return true;
        }
    }
    const int regular = FirstRegularEdgeIndex(triangle);
    if (regular < 0)
        return false;
    bool placed = false;
    for (int offset = 1; offset <= 2; ++offset) {
        const TinIndex x = Tin::EdgeOf(triangle, (regular + offset) % 3);
        if (!m_tin->IsConstrained(x))
            continue;
        if (offset == 1) {
            point = NodeVertex(m_tin->To(x));
            placed = true;
        }
        // The line turns sharply into the cap: its corner is the end.
        const TinIndex next = TurnFromTwinToConstrainedEdge(x, true);
        if (placed && next > 0 && EdgeDirectionDifference(x, next) > 50)
            return true;
    }
    return false;
}

// Frees the triangles under the last segments of a line. The points are midpoints of edges, so the
// middle of two neighbours lies inside the triangle they cross: in (0,0), (4,0), (0,4) the
// midpoints (2,0) and (0,2) give (1,1). With as many segments asked for as there are points,
// nothing is freed.
void CenterlineTracer::UntagTrailingTriangles(const Path& line, size_t count) {
    const size_t n = line.size();
    if (count >= n)
        return;
    for (size_t i = n - 1; i >= n - count; --i) {
        const Vertex middle = Midpoint3D(line[i], line[i - 1]);
        if (const TinIndex triangle = m_tin->TriangleAt(middle.XY()))
            m_tin->SetTriangleTag(triangle, 0);
    }
}

// Starting a centre line.

bool CenterlineTracer::IsSleeveWithAnchoredApex(TinIndex triangle) const {
    // The corner opposite the constrained edge must carry a constrained edge as well, otherwise
    // there is no second side line for a sleeve to run between.
    if (m_tin->ConstrainedEdgeCount(triangle) != 1)
        return false;
    const TinIndex e = ConstrainedEdgeOfTriangle(triangle);
    return m_tin->ConstrainedEdgesAt(m_tin->To(Tin::NextInTriangle(e))) > 0;
}

bool CenterlineTracer::BordersWideGap(TinIndex triangle) const {
    for (int k = 0; k < 3; ++k) {
        const TinIndex edge = Tin::EdgeOf(triangle, k);
        if (m_tin->EdgeType(edge) == 0 && m_tin->TriangleAcross(edge) > 0 && TagAcross(edge) == -2)
            return true;
    }
    return false;
}

// Both regular edges are tested from the neighbour's side, through their twins, and one success is
// enough. An edge without a twin is skipped.
bool CenterlineTracer::ChooseSleeveCrossing(TinIndex e) const {
    if (!IsInsideDataArea(Tin::TriangleOf(e)))
        return false;
    const TinIndex p = Tin::PreviousInTriangle(e), n = Tin::NextInTriangle(e);
    const TinIndex tp = m_tin->Twin(p), tn = m_tin->Twin(n);
    const std::array<TinIndex, 2> order =
        m_tin->EdgeLength(n) > m_tin->EdgeLength(p) ? std::array{tp, tn} : std::array{tn, tp};
    for (TinIndex candidate : order) {
        if (candidate > 0 && IsSleeveCrossing(candidate))
            return true;
    }
    return false;
}

bool CenterlineTracer::TraceSleeveFromTriangle(TinIndex triangle, std::span<const Vertex> junctions, TinIndex e,
                                               TinIndex b, TinIndex a, Path& line) {
    // Tracing from here needs a goal on both sides: a junction, an unresolved region or a cap. If
    // either is missing, the line stays empty and the result is false. The step counts are not
    // passed on, so lines started this way are written without cleaning their ends.
    const auto leads = [](int32_t region) { return region > 0 || region == c_unresolved || region == -2; };
    line.clear();
    if (!leads(RegionBeyondEdge(a, 0)))
        return false;
    if (leads(RegionBeyondEdge(b, 1))) {
        line = {EdgeMidpoint(a), EdgeMidpoint(b)};
        m_tin->SetTriangleTag(triangle, c_traced);
        int steps = 0;
        TraceSleeve(e, b, 0, junctions, line, steps);
        std::reverse(line.begin(), line.end());
        TraceSleeve(m_tin->Twin(e), a, 1, junctions, line, steps);
    }
    return PathLength(line) > 0;
}

// Looks at most two triangles ahead. The result is the tag of a junction or unresolved region, -2
// if the neighbour is a cap with two constrained edges, whatever its own tag, or 0 if nothing was
// found. The flag selects the direction of the turn to the second triangle.
int32_t CenterlineTracer::RegionBeyondEdge(TinIndex edge, int flag) const {
    const TinIndex across = m_tin->TriangleAcross(edge);
    if (across <= 0)
        return 0;
    if (const int32_t tag = m_tin->TriangleTag(across); tag > 0 || tag == c_unresolved)
        return tag;
    if (m_tin->ConstrainedEdgeCount(across) == 2)
        return -2;
    const TinIndex y = flag == 1 ? m_tin->TurnAcross(edge) : m_tin->TurnWithin(m_tin->Twin(edge));
    if (y <= 0)
        return 0;
    const TinIndex looked = flag == 1 ? m_tin->TriangleAcross(y) : Tin::TriangleOf(y);
    const int32_t tag = looked > 0 ? m_tin->TriangleTag(looked) : 0;
    return tag > 0 || tag == c_unresolved ? tag : 0;
}

// The first id comes from e itself. The second is found by turning around the far corner, the end
// node of b, and is 0 if no constrained edge turns up there.
std::pair<int64_t, int64_t> CenterlineTracer::GetSideLineIds(TinIndex e, TinIndex b) const {
    const TinIndex other = FindConstrainedEdgeAroundNode(b);
    return {m_tin->EdgeTag(e), other > 0 && m_tin->IsConstrained(other) ? m_tin->EdgeTag(other) : 0};
}

// Turns around the end node of b until it meets a constrained edge, the border of the
// triangulation or b again. The result leaves that node, but after a full turn it need not be
// constrained, and at the border there is none, so it has to be checked before it is relied on.
TinIndex CenterlineTracer::FindConstrainedEdgeAroundNode(TinIndex b) const {
    TinIndex c = b;
    for (TinIndex steps = 0; steps < m_tin->EdgeCount(); ++steps) {
        const TinIndex twin = m_tin->Twin(c);
        if (twin <= 0)
            break;
        c = Tin::PreviousInTriangle(twin);
        if (m_tin->IsConstrained(c) || c == b)
            break;
    }
    return m_tin->Twin(c);
}

// Copies.

CenterlineTracer::Path CenterlineTracer::CopySideLine(TinIndex triangle, TinIndex e, int32_t line) {
    // Follows the line forwards from e until it closes at node s, ends or reaches collapsed
    // ground, and then, if it did not close, backwards from e. The triangles on the starting side
    // are tagged along the way, which keeps them from starting another copy.
    const TinIndex s = m_tin->From(e);
    Path copy{NodeVertex(s), NodeVertex(m_tin->To(e))};
    m_tin->SetTriangleTag(triangle, c_written);
    const auto special = [](int32_t g1, int32_t g2) {
        return g1 == c_traced || g2 == c_traced || g1 == c_unresolved || g2 == c_unresolved || g1 > 0 || g2 > 0;
    };
    TinIndex previous = triangle, last = -1;
    for (TinIndex current = e, steps = 0; last != s && steps < m_tin->EdgeCount(); ++steps) {
        const TinIndex next = NextEdgeOfLine(current, line);
        if (next <= 0)
            break;
        const TinIndex own = Tin::TriangleOf(next), across = m_tin->TriangleAcross(next);
        const int32_t g1 = m_tin->TriangleTag(own), g2 = across > 0 ? m_tin->TriangleTag(across) : 0;
        // A traced triangle, an unresolved one or a junction on either side ends the copy. At a
        // traced one the copy is drawn to the end point found there, if there is one. An edge in
        // the same triangle as the previous one is exempt from this check, but unresolved ground
        // stops it all the same.
        if (special(g1, g2) && own != previous) {
            if (Vertex end; (g1 == c_traced || g2 == c_traced) && SideLineEndPoint(next, true, end))
                copy.push_back(end);
            break;
        }
        if (g1 == c_unresolved || g2 == c_unresolved)
            break;
        m_tin->SetTriangleTag(own, c_written);
        last = m_tin->To(next);
        copy.push_back(NodeVertex(last));
        previous = own;
        current = next;
    }
    if (last == s)
        return copy;
    // Reversed so that s comes last and the backward walk can go on appending.
    std::reverse(copy.begin(), copy.end());
    last = -1;
    for (TinIndex current = m_tin->Twin(e), steps = 0; last != s && steps < m_tin->EdgeCount(); ++steps) {
        const TinIndex next = NextEdgeOfLine(current, line);
        if (next <= 0)
            break;
        const TinIndex across = m_tin->TriangleAcross(next), own = Tin::TriangleOf(next);
        const int32_t g2 = across > 0 ? m_tin->TriangleTag(across) : 0, g1 = m_tin->TriangleTag(own);
        if (special(g1, g2) && across != previous) {
            if (Vertex end; (g1 == c_traced || g2 == c_traced) && SideLineEndPoint(next, false, end))
                copy.push_back(end);
            break;
        }
        // The walk now runs against the direction of e, so the starting side lies across the edge.
        if (across > 0)
            m_tin->SetTriangleTag(across, c_written);
        last = m_tin->To(next);
        copy.push_back(NodeVertex(last));
        previous = across;
        current = next;
    }
    return copy;
}

// Turns past the traced triangles around the edge's start node and returns the middle of the first
// edge beyond them. That edge must be shorter than one and a half times the maximum width: with a
// maximum of 10, 14 is accepted and 15 is not. On false the point is left unset.
bool CenterlineTracer::SideLineEndPoint(TinIndex edge, bool within, Vertex& point) const {
    TinIndex current = edge;
    for (TinIndex turns = 0; turns < m_tin->EdgeCount(); ++turns) {
        current = Turn(current, within);
        if (current <= 0 || current == edge)
            return false;
        const TinIndex looked = within ? Tin::TriangleOf(current) : m_tin->TriangleAcross(current);
        if (looked > 0 && m_tin->TriangleTag(looked) == c_traced)
            continue;
        if (!(1.5 * m_maximumWidth > m_tin->EdgeLength(current)))
            return false;
        point = EdgeMidpoint(current);
        return true;
    }
    return false;
}

// Walks the outline of a region from the given triangle until it is back at the first node, so the
// ring ends with the point it began with. The start is a constrained edge without the same region
// behind it, or, in a triangle without constrained edges, an edge to a traced neighbour. Without
// such a start nothing is tagged, and another triangle can still begin the ring.
bool CenterlineTracer::BuildRegionRing(TinIndex triangle, int32_t region, Path& ring) {
    const int constrained = m_tin->ConstrainedEdgeCount(triangle);
    TinIndex x = 0;
    if (constrained == 1) {
        x = ConstrainedEdgeOfTriangle(triangle);
        if (TagAcross(x) == region)
            return false;
    } else if (constrained == 0) {
        x = EdgeToCollapsedNeighbour(triangle);
    }
    if (x <= 0)
        return false;
    const TinIndex s = m_tin->From(x);
    ring = {NodeVertex(s), NodeVertex(m_tin->To(x))};
    std::vector<TinIndex> passed{triangle};
    int bad = 0;
    TinIndex last = -1;
    for (TinIndex steps = 0; last != s; ++steps) {
        x = steps < m_tin->EdgeCount() ? NextRegionBoundaryEdge(x, region) : 0;
        if (x <= 0) {
            // An outline that does not close is not built.
            for (TinIndex member : passed)
                m_tin->SetTriangleTag(member, c_written);
            return false;
        }
        // A side line with a traced triangle behind it already has its centre line, so one such
        // edge is enough to discard the ring.
        if (m_tin->IsConstrained(x) && TagAcross(x) == c_traced)
            ++bad;
        passed.push_back(Tin::TriangleOf(x));
        last = m_tin->To(x);
        ring.push_back(NodeVertex(last));
    }
    // Tagged only after the walk, because NextRegionBoundaryEdge recognises the region by its tags
    // and would take a changed triangle for the outside. A discarded ring is tagged too and is not
    // tried again from these triangles.
    for (TinIndex member : passed)
        m_tin->SetTriangleTag(member, c_written);
    return bad == 0;
}

// Turns around the end node of the edge for as long as the same region lies on the other side.
// Constrained edges within the region do not stop it. The result is 0 if the turn leads nowhere or
// goes on too long.
TinIndex CenterlineTracer::NextRegionBoundaryEdge(TinIndex edge, int32_t region) const {
    TinIndex y = Tin::NextInTriangle(edge);
    for (TinIndex turns = 0; m_tin->TriangleAcross(y) > 0 && TagAcross(y) == region; ++turns) {
        y = m_tin->TurnAcross(y);
        if (y <= 0 || turns > m_tin->EdgeCount())
            return 0;
    }
    return y;
}

TinIndex CenterlineTracer::EdgeToCollapsedNeighbour(TinIndex triangle) const {
    for (int k = 0; k < 3; ++k) {
        const TinIndex edge = Tin::EdgeOf(triangle, k);
        if (m_tin->TriangleAcross(edge) > 0 && TagAcross(edge) == c_traced)
            return edge;
    }
    return 0;
}

// Cleaning the traced ends.

void RemoveTracedEndPoints(std::vector<Vertex>& line, int k1, int k2) {
    // With six points, k1 = 3 and k2 = 1, the second and third points go first and then the one
    // before the last, which leaves three. A large k1 can leave the first point alone, a case
    // CleanTracedEnds checks for.
    if (k1 > 1 && line.size() > 1) {
        const auto count = std::min(static_cast<size_t>(k1 - 1), line.size() - 1);
        line.erase(line.begin() + 1, line.begin() + 1 + static_cast<ptrdiff_t>(count));
    }
    // The first point stays too.
    if (k2 > 0 && line.size() > 2) {
        const auto count = std::min(static_cast<size_t>(k2), line.size() - 2);
        line.erase(line.end() - 1 - static_cast<ptrdiff_t>(count), line.end() - 1);
    }
}

// With segments of 4 and 6 and a distance of 7 the result is 1 and the rest 3. A distance that
// falls exactly on a vertex belongs to the segment ending there. The result is -1 if the line is
// too short, and the rest is then not written.
int FindSegmentAtDistance(std::span<const Vertex> line, double distance, double* rest) {
    double sum = 0;
    for (size_t i = 1; i < line.size(); ++i) {
        const double before = sum;
        sum += Distance(line[i - 1].XY(), line[i].XY());
        if (sum >= distance) {
            if (rest)
                *rest = distance - before;
            return static_cast<int>(i - 1);
        }
    }
    return -1;
}

// Cuts off a detour at the start by joining the first point to the line just past its nearest
// place. For (0,0), (5,0), (5,1), (0,1), (-5,1) the nearest place is (0,1), 6 along the rest and
// so on its segment 1; the two points before it go, leaving (0,0), (0,1), (-5,1).
void RemoveStartHook(std::vector<Vertex>& line) {
    if (line.size() < 2)
        return;
    const Vertex first = line.front();
    line.erase(line.begin());
    // How far along the rest of the line its nearest point to the first lies.
    double along = 0, best = std::numeric_limits<double>::infinity(), at = 0;
    for (size_t i = 1; i < line.size(); ++i) {
        const WKSPoint a = line[i - 1].XY(), step = line[i].XY() - a;
        const double length = Distance(a, line[i].XY()), squared = Dot(step, step);
        const double t = squared > 0 ? std::clamp(Dot(first.XY() - a, step) / squared, 0.0, 1.0) : 0;
        if (const double distance = Distance(first.XY(), a + step * t); distance < best) {
            best = distance;
            at = along + t * length;
        }
        along += length;
    }
    const int segment = FindSegmentAtDistance(line, at);
    if (static_cast<int>(line.size()) > segment + 2) {
        line.erase(line.begin(), line.begin() + segment + 1);
        line.insert(line.begin(), first);
    }
}

Geometry CenterlineTracer::CleanTracedEnds(Path line, int k1, int k2) const {
    RemoveTracedEndPoints(line, k1, k2);
    if (line.size() <= 1)
        return ToLine(line);
    Geometry simplified = SimplifyPolyline(ToLine(line));
    // One part or none means the ends need no further work. Several parts show that the line still
    // gets in its own way, and the hooks are then removed from the unsimplified points.
    if (simplified.PathCount() <= 1)
        return simplified;
    if (k1 > 0)
        RemoveStartHook(line);
    if (k2 > 0) {
        std::reverse(line.begin(), line.end());
        RemoveStartHook(line);
    }
    return ToLine(line);
}

}  // namespace kessaline
