/*
 * Triangulates the side lines as constraints, sets aside the enclosed areas and wide open gaps,
 * and provides the measurements and walks that find centre segments between facing sides. The
 * marking results stay in the triangulation as triangle tags, which later tests and walks read and
 * sometimes change. Walks step from triangle to triangle over unconstrained edges: one constrained
 * edge in the triangle ahead means a sleeve between sides goes on, none means an open triangle,
 * two mean a dead end. Edges and triangles count from 1, and 0 stands for "none", which the
 * turning helpers pass on.
 */
#include "engines/generalization/centerline.h"

#include <algorithm>
#include <limits>
#include <numbers>

#include "platform/error.h"

namespace kessaline {

const Field c_lineType{.name = "LnType", .type = FieldType::Integer};
const Field c_leftLineFid{.name = "LeftLn_FID", .type = FieldType::Integer};
const Field c_rightLineFid{.name = "RightLn_FID", .type = FieldType::Integer};

namespace {

/// Triangles enclosed by the lines carry this tag, and those of open space wider than the maximum width the next.
constexpr int32_t c_enclosed = -1, c_wideGap = -2;

/// Whether two side segments face each other: a point of one has its foot on the other, nearer than `limit` (the
/// last try, an end of the first within the second, takes no distance). `distance` is that of the last foot tried.
bool SidesFace(WKSPoint a0, WKSPoint a1, WKSPoint b0, WKSPoint b1, double limit, double& distance) {
    // The foot's position is a fraction of the segment, 0 at `from` and 1 at `to`. For the point
    // (4, 3) on the segment (0, 0) to (10, 0) it is 0.4, with distance 3. A segment of no length
    // takes position 0 and the plain distance, which avoids dividing by zero.
    const auto foot = [&](WKSPoint from, WKSPoint to, WKSPoint point, double& position) {
        const WKSPoint along = to - from;
        const double squared = Dot(along, along);
        position = squared > 0 ? Dot(point - from, along) / squared : 0;
        distance = squared > 0 ? std::abs(Cross(along, point - from)) / std::sqrt(squared) : Distance(from, point);
    };
    double position = 0;
    // The first foot that lands on its segment decides the answer: when it is too far away, the
    // later ones are not tried, even if one would be nearer.
    for (const auto& [from, to, point] : {std::tuple(a0, a1, b0), std::tuple(a0, a1, b1), std::tuple(b0, b1, a0)}) {
        foot(from, to, point, position);
        if (position >= 0 && position <= 1)
            return distance < limit;
    }
    foot(b0, b1, a1, position);
    return position > 0 && position < 1;
}

}  // namespace

// The order of the steps matters. The constraints need the nodes of the added points, the wide
// gaps are found through the slivers, and the growth of a gap stops at sides whose far side is
// already tagged as enclosed, so the enclosed areas come before the gaps.
CenterlineTracer::CenterlineTracer(std::span<const SideLine> lines, double maximumWidth, double minimumWidth,
                                   double xyTolerance, bool keepZ)
    : m_maximumWidth(maximumWidth), m_minimumWidth(minimumWidth), m_keepZ(keepZ) {
    WKSEnvelope envelope;
    for (const SideLine& line : lines)
        envelope.Include(line.shape.Envelope());
    m_tin.emplace(envelope);
    // All vertices first, in an order that keeps the work short, then the segments between them.
    std::vector<WKSPoint> points;
    // Runs parallel to `points`, one height for each vertex; a vertex without a finite Z counts as
    // height 0.
    std::vector<double> heights;
    for (const SideLine& line : lines) {
        // The object id becomes the 32-bit tag of the line's constrained edges below, so an id
        // that the cast would change is refused first.
        if (line.oid < 0 || line.oid > std::numeric_limits<int32_t>::max())
            throw Error(Format("The object id {} is too large for the fields of the centre lines.", line.oid));
        points.insert(points.end(), line.shape.XY().begin(), line.shape.XY().end());
        for (size_t i = 0; i < line.shape.VertexCount(); ++i)
            heights.push_back(line.shape.HasZ() && std::isfinite(line.shape.Z()[i]) ? line.shape.Z()[i] : 0.0);
    }
    const std::vector<TinIndex> nodes = m_tin->AddPoints(points, heights, 0);
    size_t next = 0;
    for (const SideLine& line : lines) {
        for (size_t path = 0; path < line.shape.PathCount(); ++path) {
            const PathRange range = line.shape.Path(path);
            for (size_t i = range.begin + 1; i < range.end; ++i)
                m_tin->AddConstraint(nodes[next + i - 1], nodes[next + i], static_cast<int32_t>(line.oid));
        }
        // Path ranges count from the line's own first vertex, so the offset moves on by whole
        // lines, not by paths. After a first line of 3 vertices, the second line's vertex 0 is
        // `nodes[3]`.
        next += line.shape.VertexCount();
    }
    m_slivers = m_tin->SliversAlongOutline(xyTolerance);
    MarkEnclosedAreas();
    MarkWideGaps();
}

/// The regions that the lines close all round, which never reach the frame.
void CenterlineTracer::MarkEnclosedAreas() {
    // One entry more than there are triangles, since triangles count from 1. The floods share it,
    // so a region that one seed has covered is not flooded again from another.
    std::vector<uint8_t> seen(m_tin->TriangleCount() + 1, 0);
    for (TinIndex seed = 1; seed <= m_tin->TriangleCount(); ++seed) {
        if (seen[seed] || !IsInsideDataArea(seed))
            continue;
        const std::vector<TinIndex> region = m_tin->FloodWithinConstraints(seed, seen);
        // A single triangle outside the data area makes the whole region open, because no
        // constraint separates it from that triangle.
        bool enclosed = true;
        for (TinIndex triangle : region)
            enclosed = enclosed && IsInsideDataArea(triangle);
        if (enclosed) {
            for (TinIndex triangle : region)
                m_tin->SetTriangleTag(triangle, c_enclosed);
        }
    }
}

// Wide gaps.

/// From every long open edge of the data's outline inwards.
void CenterlineTracer::MarkWideGaps() {
    // Marks the open triangles of the region being grown. They are cleared again once the region
    // is tagged, and from then on the tag itself keeps later start edges out. Every triangle
    // marked here is also returned as a member, so the clearing leaves none behind.
    std::vector<uint8_t> inRegion(m_tin->TriangleCount() + 1, 0);
    std::vector<TinIndex> pending;
    for (TinIndex corner = 1; corner <= 4; ++corner) {
        for (TinIndex triangle : m_tin->TrianglesAround(corner)) {
            for (int k = 0; k < 3; ++k)
                pending.push_back(Tin::EdgeOf(triangle, k));
            // The outline runs along the far sides of the slivers beyond the frame's triangles, in their order.
            std::reverse(pending.end() - 3, pending.end());
            while (!pending.empty()) {
                const TinIndex edge = pending.back(), twin = m_tin->Twin(edge);
                pending.pop_back();
                if (twin > 0 && m_slivers[Tin::TriangleOf(twin)]) {
                    pending.push_back(Tin::PreviousInTriangle(twin));
                    pending.push_back(Tin::NextInTriangle(twin));
                    continue;
                }
                // A triangle that an earlier region took lies in open space that has been grown through already.
                if (twin <= 0 || m_tin->EdgeType(edge) != 0 || !IsEdgeInsideDataArea(twin) ||
                    !(m_tin->EdgeLength(edge) > m_maximumWidth) ||
                    m_tin->TriangleTag(Tin::TriangleOf(twin)) == c_wideGap)
                    continue;
                for (TinIndex member : GrowWideRegion(twin, inRegion)) {
                    m_tin->SetTriangleTag(member, c_wideGap);
                    inRegion[member] = 0;
                }
            }
        }
    }
}

/// Breadth first from the start edge's triangle, a frontier of edges at a time.
std::vector<TinIndex> CenterlineTracer::GrowWideRegion(TinIndex start, std::vector<uint8_t>& inRegion) {
    // The start triangle belongs to the region without further tests; the caller has already found
    // its entry edge open and longer than the maximum width. Only its other two edges can lead on.
    std::vector<TinIndex> region{Tin::TriangleOf(start)}, frontier, nextFrontier, added;
    inRegion[region.front()] = 1;
    for (TinIndex edge : {Tin::NextInTriangle(start), Tin::PreviousInTriangle(start)}) {
        if (!m_tin->IsConstrained(edge))
            frontier.push_back(edge);
    }
    while (true) {
        size_t count = 0;
        for (TinIndex edge : frontier) {
            if (m_tin->IsConstrained(edge))
                continue;
            ExtendWideRegion(edge, nextFrontier, inRegion, added);
            region.insert(region.end(), added.begin(), added.end());
            count += added.size();
            added.clear();
        }
        if (nextFrontier.empty() || count == 0)
            break;
        frontier = std::exchange(nextFrontier, {});
    }
    return region;
}

/// One step from a frontier edge: into an open triangle, which leads on; or along a sleeve of triangles with one
/// constrained edge each, until it ends or narrows to a true pair of lines.
void CenterlineTracer::ExtendWideRegion(TinIndex frontier, std::vector<TinIndex>& nextFrontier,
                                        std::vector<uint8_t>& inRegion, std::vector<TinIndex>& added) {
    TinIndex edge = frontier;
    // Where the sleeve's sides run parallel and face each other within the maximum width for twice that width, with
    // no crossing on the way as long as the sleeve is wide, the open space has come to a pair of lines: the gap ends
    // where that stretch began. A sleeve as densely triangulated as the space before it never looks wider behind its
    // sides than within them.
    const size_t none = std::numeric_limits<size_t>::max();
    // The number of triangles in `added` when the current narrow stretch began, which is where the
    // list is cut back if the stretch proves to be a pair of lines.
    size_t pairFrom = none;
    WKSPoint pairStart{};
    // A sleeve that comes round in a ring would lead on for ever.
    for (TinIndex steps = 0; steps <= m_tin->TriangleCount(); ++steps) {
        const TinIndex across = m_tin->TriangleAcross(edge);
        if (across == 0 || !IsInsideDataArea(across))
            return;
        const int constrained = m_tin->ConstrainedEdgeCount(across);
        // An open triangle ends this step, since its two other edges become frontier edges of
        // their own. The mark makes sure that it is added only once when several sleeves lead to
        // it; sleeve triangles carry no such mark.
        if (constrained == 0) {
            if (inRegion[across])
                return;
            const TinIndex twin = m_tin->Twin(edge);
            nextFrontier.push_back(Tin::NextInTriangle(twin));
            nextFrontier.push_back(Tin::PreviousInTriangle(twin));
            inRegion[across] = 1;
            added.push_back(across);
            return;
        }
        // A dead end: the sleeve is closed off here and still belongs to the gap, with nothing
        // beyond it to follow.
        if (constrained >= 2) {
            added.push_back(across);
            return;
        }
        TinIndex sideA = 0, sideB = 0;
        double width = 0;
        // A crossing edge may run diagonally and so be longer than the sleeve is wide, hence the
        // factor. With a maximum width of 20, a diagonal that advances 20 across a sleeve 20 wide
        // is about 28.3 long, still below 30. The measured distance between the sides must stay
        // below 20 all the same.
        if (m_tin->EdgeLength(edge) < 1.5 * m_maximumWidth && MeasureSleeveWidth(edge, sideA, sideB, width)) {
            if (IsSideEnclosed(sideA, sideB))
                return;
            if (SideLineReachesEnclosedArea(sideA, sideB)) {
                TagSideLineTriangles(sideA, sideB);
                return;
            }
            const WKSPoint middle = EdgeMidpoint(edge).XY();
            const bool paired = pairFrom != none && Distance(pairStart, middle) > 2 * m_maximumWidth;
            if (IsSleeveWidening(sideA, sideB) || paired) {
                // Gives the narrow stretch back to the pair of lines. If it began when `added`
                // held 3 triangles and there are now 8, the last 5 are dropped and stay untagged.
                // Where the sleeve widens at the first narrow crossing, there is no stretch yet
                // and everything added stays in the gap.
                if (pairFrom != none)
                    added.resize(pairFrom);
                return;
            }
            if (pairFrom == none) {
                pairFrom = added.size();
                pairStart = middle;
            }
        } else if (!(m_tin->EdgeLength(edge) < 1.5 * m_maximumWidth)) {
            // Only a crossing that is too long ends the stretch. One that is short enough, but
            // whose sides could not be paired, lets it run on.
            pairFrom = none;
        }
        // The triangle across has one constrained edge and was entered by another, so the walk
        // leaves by the remaining one.
        const TinIndex first = Tin::NextInTriangle(m_tin->Twin(edge)), second = Tin::NextInTriangle(first);
        edge = m_tin->EdgeType(first) == 0 ? first : second;
        added.push_back(across);
    }
}

// Both sides run the same way from the two ends of the crossing edge, so the sleeve lies in side
// A's own triangle but across side B. The triangles beyond the sides are therefore the one across
// A and the one that B belongs to. The other tests that take the two sides rely on the same order,
// and swapping them would look into the sleeve instead.
bool CenterlineTracer::IsSideEnclosed(TinIndex sideA, TinIndex sideB) const {
    const TinIndex across = m_tin->TriangleAcross(sideA);
    return (across != 0 && m_tin->TriangleTag(across) == c_enclosed) ||
           m_tin->TriangleTag(Tin::TriangleOf(sideB)) == c_enclosed;
}

/// Follows each side along its line through vertices where only that line passes, for an enclosed area that it
/// borders on the sleeve's side.
bool CenterlineTracer::SideLineReachesEnclosedArea(TinIndex sideA, TinIndex sideB) const {
    // The walk goes on only while exactly two constrained edges meet at the vertex ahead, so it
    // stops at the end of a line and at a junction. Reaching the twin of side B means that both
    // sides belong to one line that the walk has followed round, so side B needs no walk of its
    // own. Coming back to the start ends a closed line.
    const TinIndex startA = sideA;
    for (TinIndex a = sideA; m_tin->ConstrainedEdgesAt(m_tin->To(a)) == 2;) {
        a = TurnFromTwinToConstrainedEdge(a, false);
        if (a == m_tin->Twin(sideB))
            return false;
        // Tested before the loop condition asks for the end node of `a`, which needs a real edge.
        if (a == 0 || a == startA)
            break;
        const TinIndex across = m_tin->TriangleAcross(a);
        if (across != 0 && m_tin->ConstrainedEdgeCount(across) == 1) {
            const TinIndex beyond = m_tin->TurnAcross(a);
            if (beyond != 0 && IsEdgeInsideDataArea(beyond)) {
                const TinIndex next = TurnFromTwinToConstrainedEdge(beyond, false);
                const TinIndex far = next != 0 ? m_tin->TriangleAcross(next) : 0;
                if (far != 0 && m_tin->TriangleTag(far) == c_enclosed)
                    return true;
            }
        }
    }
    const TinIndex startB = sideB;
    for (TinIndex b = sideB; m_tin->ConstrainedEdgesAt(m_tin->To(b)) == 2;) {
        const TinIndex next = TurnFromTwinToConstrainedEdge(b, true);
        if (next == 0 || next == m_tin->Twin(sideA) || next == startB)
            return false;
        if (m_tin->ConstrainedEdgeCount(Tin::TriangleOf(next)) == 1) {
            const TinIndex bound = TurnToConstrainedEdge(Tin::NextInTriangle(next), true);
            if (bound != 0 && m_tin->TriangleTag(Tin::TriangleOf(bound)) == c_enclosed)
                return true;
        }
        b = next;
    }
    return false;
}

// Takes the same two walks as the search for the enclosed area, but tags the triangles on the
// sleeve's side: the own triangle along side A, the one across along side B. The two starting
// sides are not tagged, because the walk moves on first. The tags are set at once and do not pass
// through the region's member list.
void CenterlineTracer::TagSideLineTriangles(TinIndex sideA, TinIndex sideB) {
    const TinIndex startA = sideA;
    for (TinIndex a = sideA; m_tin->ConstrainedEdgesAt(m_tin->To(a)) == 2;) {
        a = TurnFromTwinToConstrainedEdge(a, false);
        if (a == m_tin->Twin(sideB))
            return;
        if (a == 0 || a == startA)
            break;
        m_tin->SetTriangleTag(Tin::TriangleOf(a), c_wideGap);
    }
    const TinIndex startB = sideB;
    for (TinIndex b = sideB; m_tin->ConstrainedEdgesAt(m_tin->To(b)) == 2;) {
        b = TurnFromTwinToConstrainedEdge(b, true);
        if (b == 0 || b == m_tin->Twin(sideA) || b == startB)
            return;
        if (const TinIndex across = m_tin->TriangleAcross(b))
            m_tin->SetTriangleTag(across, c_wideGap);
    }
}

/// Whether the sleeve opens out past its sides: the triangles beyond them are much larger than those within, or an
/// edge square to a side line reaches far beyond the sleeve's height.
bool CenterlineTracer::IsSleeveWidening(TinIndex sideA, TinIndex sideB) const {
    const auto area = [&](TinIndex triangle) { return triangle != 0 ? m_tin->TriangleArea(triangle) : 0.0; };
    const double inA = area(Tin::TriangleOf(sideA)), beyondA = area(m_tin->TriangleAcross(sideA));
    const double inB = area(Tin::TriangleOf(sideB)), beyondB = area(m_tin->TriangleAcross(sideB));
    // These two areas are the divisors of the ratios below, so a missing or flat triangle within
    // the sleeve answers "not widening".
    if (inA == 0 || beyondB == 0)
        return false;
    // Both ratios are the area beyond the side over the area within. Ratios of 2.5 and 3 count as
    // widening, and so do 6 and 1.2, but 6 and 0.9 leave the decision to the edge found below.
    const double height = 2 * inA / m_tin->EdgeLength(sideA), r1 = beyondA / inA, r2 = inB / beyondB;
    if ((r1 > 2.0 && r2 > 2.0) || (r1 > 5.0 && r2 > 1.0) || (r1 > 1.0 && r2 > 5.0))
        return true;
    const bool fromA = r2 > r1;
    // The side with the smaller ratio is the reference. The fan turns round that side's far end
    // until the next constrained edge, which is still measured before the loop stops.
    const TinIndex reference = fromA ? sideA : sideB, start = m_tin->Twin(reference);
    // The deviation from a right angle is at most 90, so with this start an edge that runs exactly
    // along the side is not chosen. If none is, `found` stays 0 and the answer is false. With a
    // sleeve height of 10, a chosen edge of 25 means widening and one of 18 does not.
    double best = 90, found = 0;
    for (TinIndex g = start, steps = 0; g != 0 && steps < m_tin->EdgeCount(); ++steps) {
        g = fromA ? m_tin->TurnWithin(g) : m_tin->TurnAcross(g);
        if (g == 0 || g == start)
            break;
        if (const double deviation = std::abs(std::abs(EdgeDirectionDifference(reference, g)) - 90); deviation < best) {
            best = deviation;
            found = m_tin->EdgeLength(g);
        }
        if (m_tin->IsConstrained(g))
            break;
    }
    return found > 2 * height;
}

// Measures the last piece of a walk that ends in the triangle across `edge`. `side` tells which
// edge of the previous sleeve triangle was constrained, 0 for the first after the entry edge and 1
// for the second. `r` is then the edge that runs to the apex from the end of `edge` that the last
// side edge does not touch.
double CenterlineTracer::ApexDistance(TinIndex edge, int side, TinIndex constrained) const {
    const TinIndex twin = m_tin->Twin(edge);
    TinIndex r = Tin::NextInTriangle(twin);
    double difference = 180;
    if (side == 0) {
        r = m_tin->Twin(Tin::PreviousInTriangle(twin));
        if (r > 0)
            difference = EdgeDirectionDifference(constrained, r);
    } else if (side == 1 && m_tin->Twin(constrained) > 0) {
        difference = EdgeDirectionDifference(m_tin->Twin(constrained), r);
    }
    if (r <= 0)
        return 0;
    // When `r` keeps the direction of the last side edge within 20 degrees, it counts with half
    // its length, just as `WalkToJunction` counts side edges; an `r` of 12 gives 6. Otherwise the
    // straight distance from the edge's middle to the apex is taken.
    if (std::abs(difference) < 20)
        return m_tin->EdgeLength(r) / 2;
    const Vertex apex = NodeVertex(m_tin->To(r)), middle = EdgeMidpoint(edge);
    return PointDistance(&apex, &middle);
}

// Primitives.

double PointDistance(const Vertex* a, const Vertex* b) {
    // A null point gives 0, the same answer as for two points in one place.
    return a && b ? Distance(a->XY(), b->XY()) : 0.0;
}

// The turn at `b` in degrees, positive to the left: 0 when the path goes straight on, and -180
// when it doubles back. From (0, 0) over (1, 0) to (1, 1) the angle between the arms is -90, which
// the half turn makes 90.
double DeflectionAngle(WKSPoint a, WKSPoint b, WKSPoint c) {
    const WKSPoint u = a - b, w = c - b;
    double angle = std::atan2(Cross(u, w), Dot(u, w));
    angle += angle < 0 ? std::numbers::pi : -std::numbers::pi;
    return angle * (180 / std::numbers::pi);
}

Vertex Midpoint3D(const Vertex& a, const Vertex& b) {
    return {(a.x + b.x) * 0.5, (a.y + b.y) * 0.5, (a.z + b.z) * 0.5};
}

double CenterlineTracer::Segment::Angle() const {
    return std::atan2(to.y - from.y, to.x - from.x) * (180 / std::numbers::pi);
}

// Crosses the infinite lines, so either fraction may lie outside 0 to 1 and the caller decides
// what counts. Parallel lines and segments of no length give nothing. For (0, 0) to (10, 0) and
// (4, -2) to (4, 2) the denominator is 40, `t` is 16 / 40 = 0.4 and `u` is 20 / 40 = 0.5.
std::optional<SegmentCrossing> CrossSegmentLines(const CenterlineTracer::Segment& first,
                                                 const CenterlineTracer::Segment& second) {
    const WKSPoint a = first.to.XY() - first.from.XY(), b = second.to.XY() - second.from.XY();
    const double denominator = Cross(a, b);
    if (denominator == 0 || !std::isfinite(denominator))
        return std::nullopt;
    const WKSPoint offset = second.from.XY() - first.from.XY();
    const double t = Cross(offset, b) / denominator, u = Cross(offset, a) / denominator;
    return SegmentCrossing{Interpolate(first.from, first.to, t), t, u};
}

TinIndex CenterlineTracer::Turn(TinIndex edge, bool within) const {
    return edge <= 0 ? 0 : within ? m_tin->TurnWithin(edge) : m_tin->TurnAcross(edge);
}

// The starting edge itself is not tested, so a constrained edge can be passed in to find the next
// one round the node. The result is 0 after a full turn or where turning fails. `steps` receives
// the number of turns in either case, and is 1 when the first neighbour is constrained.
TinIndex CenterlineTracer::TurnToConstrainedEdge(TinIndex edge, bool within, int* steps) const {
    int turns = 0;
    for (TinIndex current = edge; edge > 0 && turns < m_tin->EdgeCount();) {
        current = Turn(current, within);
        ++turns;
        if (current <= 0 || current == edge)
            break;
        if (m_tin->IsConstrained(current)) {
            if (steps)
                *steps = turns;
            return current;
        }
    }
    if (steps)
        *steps = turns;
    return 0;
}

// Works like `TurnToConstrainedEdge`, but stops at the first edge whose type is not 0.
TinIndex CenterlineTracer::TurnToTypedEdge(TinIndex edge, bool within) const {
    for (TinIndex current = edge, turns = 0; edge > 0 && turns < m_tin->EdgeCount(); ++turns) {
        current = Turn(current, within);
        if (current <= 0 || current == edge)
            break;
        if (m_tin->EdgeType(current) != 0)
            return current;
    }
    return 0;
}

// Turning from the twin moves the search to the far end of `edge`, which is how the walks along a
// side line pass from one edge to the next.
TinIndex CenterlineTracer::TurnFromTwinToConstrainedEdge(TinIndex edge, bool within) const {
    const TinIndex twin = edge > 0 ? m_tin->Twin(edge) : 0;
    return twin > 0 ? TurnToConstrainedEdge(twin, within) : 0;
}

// Follows one line through a vertex where others meet, by comparing the edge tags with the line's
// object id. The edge just travelled is the start of the turn and is not returned, so the end of
// the line gives 0.
TinIndex CenterlineTracer::NextEdgeOfLine(TinIndex edge, int32_t line) const {
    const TinIndex first = m_tin->Twin(edge);
    for (TinIndex current = first, turns = 0; first > 0 && turns < m_tin->EdgeCount(); ++turns) {
        current = m_tin->TurnWithin(current);
        if (current <= 0 || current == first)
            break;
        if (m_tin->IsConstrained(current) && m_tin->EdgeTag(current) == line)
            return current;
    }
    return 0;
}

// Brings the difference from `a` to `b` into -180 to 180, so that tests on its absolute value also
// work across the jump of direction: from 170 to -170 is -340, which becomes 20. Edges that run
// opposite ways differ by about 180 and do not pass as parallel.
double CenterlineTracer::EdgeDirectionDifference(TinIndex a, TinIndex b) const {
    double difference = m_tin->EdgeDirection(b) - m_tin->EdgeDirection(a);
    if (difference > 180)
        difference -= 360;
    else if (difference < -180)
        difference += 360;
    return difference;
}

TinIndex CenterlineTracer::ConstrainedEdgeOfTriangle(TinIndex triangle) const {
    const int position = FirstConstrainedEdgeIndex(triangle);
    return position < 0 ? 0 : Tin::EdgeOf(triangle, position);
}

int CenterlineTracer::FirstConstrainedEdgeIndex(TinIndex triangle) const {
    for (int k = 0; k < 3; ++k) {
        if (m_tin->IsConstrained(Tin::EdgeOf(triangle, k)))
            return k;
    }
    return -1;
}

int CenterlineTracer::FirstRegularEdgeIndex(TinIndex triangle) const {
    for (int k = 0; k < 3; ++k) {
        if (m_tin->EdgeType(Tin::EdgeOf(triangle, k)) == 0)
            return k;
    }
    return -1;
}

// The triangle's height over its first constrained edge, which in a sleeve triangle reaches from
// one side to the vertex on the other. Without a constrained edge it is 0.
double CenterlineTracer::TriangleWidthAt(TinIndex triangle) const {
    const TinIndex edge = ConstrainedEdgeOfTriangle(triangle);
    return edge > 0 ? TriangleHeightOverEdge(edge) : 0;
}

double CenterlineTracer::TriangleHeightOverEdge(TinIndex edge) const {
    return 2 * m_tin->TriangleArea(Tin::TriangleOf(edge)) / m_tin->EdgeLength(edge);
}

// A missing triangle reads the same as an untagged one, 0.
int32_t CenterlineTracer::TagAcross(TinIndex edge) const {
    const TinIndex across = edge > 0 ? m_tin->TriangleAcross(edge) : 0;
    return across > 0 ? m_tin->TriangleTag(across) : 0;
}

// Without heights, Z is NaN here and stays NaN through the midpoints made from these vertices.
Vertex CenterlineTracer::NodeVertex(TinIndex node) const {
    const Tin::Node& n = m_tin->NodeAt(node);
    return {n.x, n.y, m_keepZ ? n.z : c_nan};
}

Vertex CenterlineTracer::EdgeMidpoint(TinIndex edge) const {
    return Midpoint3D(NodeVertex(m_tin->From(edge)), NodeVertex(m_tin->To(edge)));
}

// Z is the mean of the three corners wherever the point lies; it is not interpolated at the point.
Vertex CenterlineTracer::TrianglePoint(TinIndex triangle, WKSPoint point) const {
    double z = 0;
    for (int k = 0; k < 3; ++k)
        z += m_tin->NodeAt(m_tin->NodeOf(triangle, k)).z / 3;
    return {point.x, point.y, m_keepZ ? z : c_nan};
}

// Sleeve tests and walks.

bool CenterlineTracer::IsSleeveCrossing(TinIndex edge, TinIndex& sideA, TinIndex& sideB, double limit) const {
    int steps = 0;
    // The sides must be found within a few turns, 4 for side A and 3 for side B, or the edge is no
    // crossing. Both references are written even when the answer is false, so they mean something
    // only after true.
    sideA = TurnToConstrainedEdge(edge, false, &steps);
    if (sideA == 0 || steps > 4)
        return false;
    sideB = TurnToConstrainedEdge(m_tin->Twin(edge), true, &steps);
    if (sideB == 0 || steps > 3)
        return false;
    if (std::abs(EdgeDirectionDifference(sideA, sideB)) < 20) {
        double distance = 0;
        const auto point = [&](TinIndex node) { return m_tin->PointOf(node); };
        return SidesFace(point(m_tin->From(sideA)), point(m_tin->To(sideA)), point(m_tin->From(sideB)),
                         point(m_tin->To(sideB)), limit, distance);
    }
    // Sides more than 20 degrees apart are accepted only where the edge's own triangle and the one
    // past side A both carry a positive tag. The marks of enclosed areas and wide gaps are
    // negative and do not count.
    return m_tin->TriangleTag(Tin::TriangleOf(edge)) > 0 && IsTaggedBeyond(sideA);
}

bool CenterlineTracer::IsSleeveCrossing(TinIndex edge) const {
    TinIndex sideA = 0, sideB = 0;
    return IsSleeveCrossing(edge, sideA, sideB, m_maximumWidth);
}

bool CenterlineTracer::IsTaggedBeyond(TinIndex edge) const {
    return TagAcross(Tin::NextInTriangle(edge)) > 0;
}

// True only for sides within 10 degrees that face each other nearer than the maximum width, but
// `width` is set in either case. Without nearly parallel sides it is the height of the sleeve
// triangle across, or the edge's own length where that triangle has no single constrained edge.
bool CenterlineTracer::MeasureSleeveWidth(TinIndex edge, TinIndex& sideA, TinIndex& sideB, double& width) const {
    sideA = TurnToConstrainedEdge(edge, false);
    sideB = m_tin->Twin(edge) > 0 ? TurnToConstrainedEdge(m_tin->Twin(edge), true) : 0;
    if (sideA != 0 && sideB != 0 && std::abs(EdgeDirectionDifference(sideA, sideB)) < 10) {
        const auto point = [&](TinIndex node) { return m_tin->PointOf(node); };
        return SidesFace(point(m_tin->From(sideA)), point(m_tin->To(sideA)), point(m_tin->From(sideB)),
                         point(m_tin->To(sideB)), m_maximumWidth, width);
    }
    const TinIndex across = m_tin->TriangleAcross(edge);
    if (across != 0 && m_tin->ConstrainedEdgeCount(across) == 1) {
        TinIndex side = Tin::EdgeOf(across, 0);
        while (!m_tin->IsConstrained(side))
            side = Tin::NextInTriangle(side);
        width = 2 * m_tin->TriangleArea(across) / m_tin->EdgeLength(side);
    } else {
        width = m_tin->EdgeLength(edge);
    }
    return false;
}

// Compares the mean side length with the crossing: sides of 12 and 8 make a crossing of 7 short,
// because 10 is more than 7.
bool CenterlineTracer::IsShortCrossing(TinIndex edge, TinIndex sideA, TinIndex sideB) const {
    return (m_tin->EdgeLength(sideA) + m_tin->EdgeLength(sideB)) * 0.5 > m_tin->EdgeLength(edge);
}

bool CenterlineTracer::IsSleeveOrStraightContinuation(TinIndex edge) const {
    if (edge <= 0)
        return false;
    if (IsSleeveCrossing(edge))
        return true;
    const TinIndex next = TurnFromTwinToConstrainedEdge(edge, false);
    return next > 0 && std::abs(EdgeDirectionDifference(edge, next)) < 40;
}

// Both ways out of the triangle across must lead straight into dead ends, and the edge must be a
// sleeve crossing shorter than the maximum width.
bool CenterlineTracer::IsCrossingBetweenCaps(TinIndex edge) const {
    const TinIndex twin = m_tin->Twin(edge);
    if (twin <= 0)
        return false;
    int caps = 0;
    for (TinIndex other : {Tin::PreviousInTriangle(twin), Tin::NextInTriangle(twin)}) {
        const TinIndex across = m_tin->TriangleAcross(other);
        caps += across > 0 && m_tin->ConstrainedEdgeCount(across) == 2;
    }
    if (caps < 2 || m_tin->EdgeLength(edge) >= m_maximumWidth)
        return false;
    return IsSleeveCrossing(edge);
}

// Of the two other edges of the triangle across, the first open one is taken, even if both are
// open; 0 means a dead end.
TinIndex CenterlineTracer::NextCrossingEdge(TinIndex edge) const {
    const TinIndex f = m_tin->TurnAcross(edge);
    if (f <= 0)
        return 0;
    const TinIndex g = Tin::NextInTriangle(f);
    return m_tin->EdgeType(f) == 0 ? f : m_tin->EdgeType(g) == 0 ? g : 0;
}

// Returns 1 with `found` set at a good crossing, 2 when the sleeve ends in a triangle with two
// constrained edges, and 0 otherwise. `triangles` is emptied only when a limit on length is
// passed; other results keep the triangles gone through, without the one that ended the walk.
int CenterlineTracer::WalkSleeve(const Vertex* origin, TinIndex start, TinIndex& found, int& steps,
                                 std::vector<TinIndex>& triangles) const {
    steps = 0;
    TinIndex current = start;
    double travelled = 0;
    triangles.push_back(m_tin->TriangleAcross(start));
    while (steps < m_tin->EdgeCount()) {
        const TinIndex next = NextCrossingEdge(current);
        ++steps;
        if (next == 0)
            return 0;
        if (m_tin->EdgeLength(next) > 2 * m_maximumWidth || travelled > 1.5 * m_maximumWidth) {
            triangles.clear();
            return 0;
        }
        const Vertex middle = EdgeMidpoint(next);
        if (origin)
            travelled += Distance(origin->XY(), middle.XY());
        const TinIndex ahead = m_tin->TriangleAcross(next);
        current = next;
        if (ahead <= 0)
            return 0;
        const int constrained = m_tin->ConstrainedEdgeCount(ahead);
        if (constrained == 1) {
            TinIndex sideA = 0, sideB = 0;
            if (IsSleeveCrossing(next, sideA, sideB, m_maximumWidth) && IsShortCrossing(next, sideA, sideB) &&
                travelled > 0.3 * m_maximumWidth) {
                found = next;
                return 1;
            }
            triangles.push_back(ahead);
            continue;
        }
        return constrained == 2 ? 2 : 0;
    }
    return 0;
}

// Where both other edges are open, the second one wins here, while `NextCrossingEdge` takes the
// first. `half` is half the length of the side edge passed, or 0 if there is none.
TinIndex CenterlineTracer::NextCrossingEdgeWithHalfLength(TinIndex edge, double& half) const {
    half = 0;
    const TinIndex f = m_tin->TurnAcross(edge);
    if (f <= 0)
        return 0;
    TinIndex result = 0;
    for (TinIndex x : {f, Tin::NextInTriangle(f)}) {
        if (m_tin->EdgeType(x) == 0)
            result = x;
        else
            half = 0.5 * m_tin->EdgeLength(x);
    }
    return result;
}

// Only the place along the edge is tested; the segment is extended as a line. A crossing exactly
// at an end of the edge does not count.
bool CenterlineTracer::CrossesEdgeInterior(TinIndex edge, const Segment& segment) const {
    const Segment along{NodeVertex(m_tin->From(edge)), NodeVertex(m_tin->To(edge))};
    const auto crossing = CrossSegmentLines(along, segment);
    return crossing && crossing->alongFirst > 0 && crossing->alongFirst < 1;
}

// Joins start with start and end with end, so both edges must run the same way. (0, 0) to (10, 0)
// and (0, 4) to (10, 4) give (0, 2) to (10, 2); with the second one reversed, both ends would fall
// on (5, 2).
CenterlineTracer::Segment CenterlineTracer::MidSegmentOfEdges(TinIndex a, TinIndex b) const {
    return {Midpoint3D(NodeVertex(m_tin->From(a)), NodeVertex(m_tin->From(b))),
            Midpoint3D(NodeVertex(m_tin->To(a)), NodeVertex(m_tin->To(b)))};
}

// Without a pair of sides, the segment leads to the middle of the next crossing. If there is none,
// it has no length, and `CrossesEdgeInterior` then answers false for it.
CenterlineTracer::Segment CenterlineTracer::CentreSegmentAtCrossing(TinIndex edge) const {
    TinIndex sideA = 0, sideB = 0;
    if (IsSleeveCrossing(edge, sideA, sideB, m_maximumWidth))
        return {EdgeMidpoint(edge), Midpoint3D(NodeVertex(m_tin->To(sideA)), NodeVertex(m_tin->To(sideB)))};
    const TinIndex next = NextCrossingEdge(edge);
    return {EdgeMidpoint(edge), EdgeMidpoint(next > 0 ? next : edge)};
}

// Returns 1 with `found`, `segment` and `width` set, 2 at a dead end, -1 where the sleeve is too
// wide, and 0 where it cannot be followed further.
int CenterlineTracer::FindCentreSegment(std::vector<TinIndex>& triangles, TinIndex start, TinIndex sideA,
                                        TinIndex sideB, TinIndex& found, Segment& segment, double& width) const {
    const double length = m_tin->EdgeLength(start);
    std::vector<TinIndex> passed{m_tin->TriangleAcross(start)};
    double halves = 0, widths = 0, mean = 0;
    int count = 0;
    for (TinIndex current = start; count < m_tin->EdgeCount();) {
        double half = 0;
        const TinIndex next = NextCrossingEdgeWithHalfLength(current, half);
        halves += half;
        ++count;
        if (next == 0)
            return 0;
        // Once the half lengths of the side edges add up to more than the start edge, no parallel
        // stretch is looked for any more, and the sides given by the caller supply the segment.
        // This needs a mean width below the maximum; the triangles passed are not handed out.
        if (halves > length) {
            // Side edges are needed for the segment between them.
            if (!(mean < m_maximumWidth) || sideA <= 0 || sideB <= 0)
                return sideA <= 0 || sideB <= 0 ? 0 : -1;
            found = start;
            segment = MidSegmentOfEdges(sideA, sideB);
            TinIndex triangle = m_tin->TriangleAcross(next);
            if (triangle <= 0 || m_tin->ConstrainedEdgeCount(triangle) != 1)
                triangle = Tin::TriangleOf(next);
            width = TriangleWidthAt(triangle);
            return 1;
        }
        if (m_tin->EdgeLength(next) > 2 * m_maximumWidth)
            return -1;
        const TinIndex ahead = m_tin->TriangleAcross(next);
        current = next;
        if (ahead <= 0)
            return 0;
        if (const int constrained = m_tin->ConstrainedEdgeCount(ahead); constrained != 1)
            return constrained == 2 ? 2 : 0;
        TinIndex a = 0, b = 0;
        const bool parallel = MeasureSleeveWidth(next, a, b, width);
        widths += width;
        mean = widths / count;
        if (!parallel) {
            passed.push_back(ahead);
            continue;
        }
        // The centre line found ahead is used only if its line, carried back, passes through the
        // inside of the start edge; the triangles between then go to the caller. Otherwise the
        // segment is taken at the start edge itself and no triangles are added.
        segment = CentreSegmentAtCrossing(next);
        if (CrossesEdgeInterior(start, segment)) {
            found = next;
        } else {
            segment = CentreSegmentAtCrossing(start);
            found = start;
            passed.clear();
        }
        triangles.insert(triangles.end(), passed.begin(), passed.end());
        return 1;
    }
    return 0;
}

// Compares directions only: unlike `IsSleeveCrossing`, it asks neither for a distance nor whether
// the sides face each other.
bool CenterlineTracer::AreSideLinesParallel(TinIndex edge) const {
    const TinIndex a = TurnToTypedEdge(edge, false), b = TurnToTypedEdge(m_tin->Twin(edge), true);
    return a > 0 && b > 0 && std::abs(EdgeDirectionDifference(a, b)) < 20;
}

TinIndex CenterlineTracer::WalkToJunction(TinIndex start, TinIndex& found, std::vector<TinIndex>& triangles,
                                          std::vector<TinIndex>& caps) {
    // The walk returns the open triangle it reaches, -2 at a dead end and -1 when it gives up. Its
    // reach is tied to the length of the start edge, measured from that edge's middle. It may
    // change triangle tags on the way, so a second call from the same edge can answer differently.
    const Vertex origin = EdgeMidpoint(start);
    const double length = m_tin->EdgeLength(start);
    double halves = 0;
    int sideFlag = -1;
    TinIndex sideEdge = 0;
    for (TinIndex edge = start, steps = 0; steps < m_tin->TriangleCount(); ++steps) {
        const TinIndex triangle = m_tin->TriangleAcross(edge);
        if (triangle <= 0 || !IsInsideDataArea(triangle))
            return -1;
        const int constrained = m_tin->ConstrainedEdgeCount(triangle);
        if (constrained == 0) {
            if (IsCrossingBetweenCaps(start)) {
                m_tin->SetTriangleTag(triangle, -19);
                return -1;
            }
            const Vertex middle = EdgeMidpoint(edge);
            const double distance = PointDistance(&origin, &middle);
            const int32_t tag = m_tin->TriangleTag(triangle);
            TinIndex a = 0, b = 0;
            const bool crossing = IsSleeveCrossing(start, a, b, 1.1 * length);
            // For a start edge of length 10, a junction entered at distance 4 is accepted, one at
            // 7 only if the start is no sleeve crossing, and one at 9 only if 10 is more than the
            // maximum width.
            if (!(distance < 0.5 * length || (distance < 0.8 * length && !crossing) ||
                  (distance < length && length > m_maximumWidth))) {
                triangles.clear();
                return -1;
            }
            // Tags 0 and -12 leave the junction free to be taken, and other negative tags refuse
            // it. A positive tag refuses it only where the side lines at the entry run parallel.
            if (tag == 0 || tag == -12) {
                found = edge;
                return triangle;
            }
            if (tag < 0) {
                triangles.clear();
                return -1;
            }
            found = edge;
            if (AreSideLinesParallel(m_tin->Twin(edge))) {
                triangles.clear();
                return -1;
            }
            return triangle;
        }
        if (constrained == 1) {
            // A sleeve triangle with a positive tag stops the walk and loses its tag, so a later
            // walk can pass through it.
            if (m_tin->TriangleTag(triangle) > 0) {
                m_tin->SetTriangleTag(triangle, 0);
                return -1;
            }
            const TinIndex x1 = Tin::NextInTriangle(m_tin->Twin(edge)), x2 = Tin::NextInTriangle(x1);
            TinIndex next = 0;
            for (int position = 0; position < 2; ++position) {
                const TinIndex x = position == 0 ? x1 : x2;
                if (m_tin->EdgeType(x) == 0) {
                    next = x;
                    continue;
                }
                // Half of each side edge stands for the advance along the middle, since the edges
                // alternate between the two sides. With a start edge of 10, side edges of 6, 8 and
                // 8 add up to 3, 7 and 11, and the third ends the walk.
                halves += 0.5 * m_tin->EdgeLength(x);
                if (halves > length) {
                    triangles.clear();
                    return -1;
                }
                triangles.push_back(triangle);
                sideFlag = position;
                sideEdge = x;
            }
            if (next == 0)
                return -1;
            edge = next;
            continue;
        }
        // Where the dead end lies directly across the start edge, no side edge has been passed and
        // the reach is 0, so it is accepted.
        const double reached = halves + (sideFlag != -1 ? ApexDistance(edge, sideFlag, sideEdge) : 0);
        if (reached > length) {
            triangles.clear();
            return -1;
        }
        triangles.push_back(triangle);
        // Start edges are collected over several calls, and the search keeps one from being listed
        // twice.
        if (std::find(caps.begin(), caps.end(), start) == caps.end())
            caps.push_back(start);
        return -2;
    }
    return -1;
}

}  // namespace kessaline
