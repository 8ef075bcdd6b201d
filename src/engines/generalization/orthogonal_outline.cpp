// The orthogonal outline of a cluster: the walk round its boundary and the builders of its square corners.

#include "engines/generalization/aggregation_engine.h"
#include "host/geometry/rings.h"

namespace kessaline {
namespace {

/// How much of an outline edge next to a node a corner may leave before the node counts as used up, in map units
/// whatever the unit.
constexpr double c_cornerThreshold = 4.0;
/// Parameters within this of an edge's ends count as at them.
constexpr double c_nearEnd = 0.05;
/// A square corner's turn may miss 270 degrees by less than this.
constexpr double c_rightCornerSlack = 20;

/// Edge statuses of the walk.
enum : int { c_keep = 1, c_oneCorner = 2, c_intoTriangle = 6, c_twoCorners = 999 };

// Both bounds are inclusive, so a parameter of exactly 0 or 1 still counts as on the edge. The
// near-end tests of the builders use a wider band of their own.
bool Within(double value, double low, double high) {
    return value >= low && value <= high;
}

WKSPoint XY(const WKSPointZ& point) {
    return {point.x, point.y};
}

// The turn must miss 180 degrees by strictly less than 10, so 171 passes and 170 does not.
bool Straight(double turn) {
    return std::abs(turn - 180) < 10;
}

}  // namespace

// The tag comes from the caller because a node can be reached along edges of different inputs, and
// the tag belongs to the edge walked rather than to the node. Without kept heights, z is NaN.
AggregationEngine::NodeRecord AggregationEngine::ReadNodeRecord(TinIndex node, int32_t tag) const {
    const Tin::Node& at = WalkTin().NodeAt(node);
    return {at.x, at.y, m_walk.keepZ ? at.z : c_nan, tag, node, at.kind};
}

// Node -1 marks a point that is no node of the triangulation. SquareBoundaryEdge looks for it to
// find the usable half of a pair, and AddOrthogonalRing must not take two such points for the same
// node.
AggregationEngine::NodeRecord AggregationEngine::Constructed(const WKSPointZ& point, int32_t tag) {
    return {point.x, point.y, point.z, tag, -1, c_cornerKind};
}

// Works in two passes per ring. The first collects the ring's edges into m_walk.edgeList,
// replacing pairs of bridges by a path round their shared node. The second hands each edge to
// SquareBoundaryEdge, which appends points to m_walk.ringPoints. The helpers read m_walk
// throughout, so the method cannot be nested or run twice at once on one engine.
Geometry AggregationEngine::BuildOrthogonalClusterPolygon(const ClusterTin& tin, const ClusterTin::Cluster& cluster,
                                                          bool keepZ) {
    const Tin& t = tin.GetTin();
    m_walk.tin = &tin;
    // Used edges pile up over all the clusters built from one triangulation, because
    // FindShortOutlineTriangle also looks for outlines laid earlier. They are dropped only when
    // another triangulation comes, since edge indices mean nothing across two of them.
    if (m_walk.edgesOf != &tin) {
        m_walk.usedEdges.clear();
        m_walk.edgesOf = &tin;
    }
    m_walk.keepZ = keepZ;
    m_walk.reshaped = false;
    Geometry polygon(GeometryType::Polygon, keepZ);
    // The outline's edges, ring after ring, as one enumeration.
    std::vector<TinIndex> boundary;
    for (const std::vector<TinIndex>& ring : cluster.rings)
        boundary.insert(boundary.end(), ring.begin(), ring.end());

    size_t next = 0;
    // Ring limits are not stored in the flat list. A ring ends when an edge returns to the node it
    // started from, so a run that touches its start early is split there and the rest begins a new
    // ring.
    while (next < boundary.size()) {
        std::vector<TinIndex>& edges = m_walk.edgeList;
        edges.clear();
        const TinIndex start = t.From(boundary[next]);
        bool closed = false;
        TinIndex edge = boundary[next++];
        while (true) {
            // This test comes first, so the edge that closes a ring is never merged with the next
            // entry of the list, which belongs to another ring.
            if (t.To(edge) == start) {
                closed = true;
            } else if (next < boundary.size() && t.EdgeType(edge) == 0 && t.EdgeType(boundary[next]) == 0) {
                // Two bridges meet at V: cut V out along the far sides of the triangles round it, unless a
                // constraint leaves V between them.
                const TinIndex target = t.To(boundary[next]);
                std::vector<TinIndex> fan;
                TinIndex current = edge;
                bool complete = false;
                // Turns round V one triangle at a time. For U→V in triangle U, V, X, the far side
                // is taken as U→X and the turn goes on from X→V. If the next triangle ends at the
                // target W, the fan is U→X, X→W and replaces U→V, V→W. The edge count only bounds
                // the loop.
                for (TinIndex steps = 0; steps < t.EdgeCount(); ++steps) {
                    const TinIndex leaving = Tin::NextInTriangle(current);
                    // A constrained edge leaving V, or one with no triangle behind it, ends the
                    // turn with the fan incomplete. Both bridges then stay in the outline as they
                    // were.
                    if (t.IsConstrained(leaving) || t.Twin(leaving) == 0)
                        break;
                    const TinIndex far = t.Twin(Tin::PreviousInTriangle(current));
                    if (far == 0)
                        break;
                    fan.push_back(far);
                    if (t.To(far) == target) {
                        complete = true;
                        break;
                    }
                    current = t.Twin(leaving);
                }
                if (complete) {
                    m_walk.reshaped = true;
                    // The last fan edge is left out here because it becomes the current edge and
                    // is stored by the common code below; adding it here too would put it in the
                    // ring twice.
                    for (size_t i = 0; i + 1 < fan.size(); ++i) {
                        edges.push_back(fan[i]);
                        m_walk.usedEdges.insert(fan[i]);
                    }
                    edge = fan.back();
                    // The second bridge is consumed together with the first. As the fan ends at
                    // that bridge's target, the closing test has to be made again.
                    ++next;
                    closed = t.To(edge) == start;
                }
            }
            edges.push_back(edge);
            m_walk.usedEdges.insert(edge);
            if (closed || next >= boundary.size())
                break;
            edge = boundary[next++];
        }
        // An outline that never came back to its start is dropped here, as is one of fewer than
        // three edges, before any point is made for it.
        if (edges.size() < 3 || !closed || IsNarrowHole(tin, edges))
            continue;
        // A point added along an outline is no vertex of it, so the ring starts where one is.
        if (const auto first = std::ranges::find_if(edges, [&](TinIndex e) { return !tin.IsSampledNode(t.From(e)); });
            first != edges.end())
            std::ranges::rotate(edges, first);

        m_walk.ringPoints.clear();
        m_walk.cornerMarks.clear();
        TinIndex openStart = -2;
        // The position lives in m_walk because GetNextRingEdge reads it and SkipConsumedEdge may
        // erase the entry just after it. The size is therefore read again on every pass, and no
        // iterator into the list may be held across SquareBoundaryEdge.
        for (m_walk.position = 0; m_walk.position < edges.size(); ++m_walk.position) {
            const TinIndex ringEdge = edges[m_walk.position];
            // Only the first edge adds its start node. Every later point is added as the end of an
            // edge, so adding starts as well would double each vertex.
            if (openStart == -2) {
                m_walk.ringPoints.push_back(ReadNodeRecord(t.From(ringEdge), t.NodeAt(t.From(ringEdge)).tag));
                openStart = t.From(ringEdge);
            }
            CornerPair pair;
            SquareBoundaryEdge(ringEdge, pair);
        }
        AddOrthogonalRing(polygon);
        m_walk.ringPoints.clear();
        m_walk.cornerMarks.clear();
    }
    OrganizeRings(polygon);
    // The triangulation is only borrowed for this call. The pointer in edgesOf stays, but serves
    // solely for the comparison at the next call.
    m_walk.tin = nullptr;
    return polygon;
}

// Appends to the ring what replaces one outline edge, normally ending with the edge's end node, so
// that the next edge can go on from there. The pair is reset for each queued edge and its last
// value is left with the caller.
void AggregationEngine::SquareBoundaryEdge(TinIndex edge, CornerPair& pair) {
    const Tin& t = WalkTin();
    std::deque<TinIndex>& queue = m_walk.edgeQueue;
    queue.clear();
    queue.push_back(edge);
    // Each edge that cannot be squared gives way to the two other sides of its triangle; a few rounds of that are
    // all a corner takes.
    for (int taken = 0; !queue.empty(); ++taken) {
        const TinIndex f = queue.front();
        queue.pop_front();
        // An edge that is no bridge goes out unchanged. The count of 64 does the same for whatever
        // is still queued once splitting has gone on that long, so the loop comes to an end.
        if (t.EdgeType(f) != 0 || taken > 64) {
            m_walk.ringPoints.push_back(ReadNodeRecord(t.To(f), t.EdgeTag(f)));
            continue;
        }
        pair = CornerPair{};
        switch (ClassifyBoundaryEdge(f, pair)) {
            case c_intoTriangle: {
                const TinIndex across = t.Twin(Tin::PreviousInTriangle(f)), back = t.Twin(Tin::NextInTriangle(f));
                if (across == 0 || back == 0) {
                    m_walk.ringPoints.push_back(ReadNodeRecord(t.To(f), t.EdgeTag(f)));
                    break;
                }
                // Pushed in reverse, so the side leaving the start node is handled first. For U→V
                // with apex X the queue then reads U→X, X→V, and the points still come out in
                // outline order.
                queue.push_front(back);
                queue.push_front(across);
                break;
            }
            case c_twoCorners:
                // Both points go in, but the end node of the edge is not added here. The builders
                // that choose this status put a triangulation node in the second place to carry
                // the outline on. Node -2 stands for an unset half.
                for (const NodeRecord* corner : {&pair.first, &pair.second}) {
                    if (corner->node != -2) {
                        m_walk.ringPoints.push_back(Constructed({corner->x, corner->y, corner->z}, 0));
                        m_walk.reshaped = true;
                    }
                }
                break;
            case c_oneCorner: {
                // SetCornerPair may put the crossing in either half and a plain node in the other,
                // so the half with node -1 wins. If neither has it, the second half's position is
                // used. The tag is taken from the first half in both cases.
                const NodeRecord& corner = pair.first.node == -1 ? pair.first : pair.second;
                if (corner.node != -2) {
                    m_walk.ringPoints.push_back(Constructed({corner.x, corner.y, corner.z}, pair.first.tag));
                    m_walk.reshaped = true;
                }
                m_walk.ringPoints.push_back(ReadNodeRecord(t.To(f), t.EdgeTag(f)));
                break;
            }
            default: m_walk.ringPoints.push_back(ReadNodeRecord(t.To(f), t.EdgeTag(f)));
        }
    }
}

// Chooses a status for a bridge and fills the pair if corners are wanted. It first sets
// m_walk.current, the neighbours and the lengths, which all four builders and the corner helpers
// read, so these must not be called without it.
int AggregationEngine::ClassifyBoundaryEdge(TinIndex edge, CornerPair& pair) {
    const Tin& t = WalkTin();
    const ClusterTin& tin = *m_walk.tin;
    const double d = m_settings.aggregationDistance;
    m_walk.current = edge;
    m_walk.neighbours = tin.GetNeighbourEdges(edge);
    const auto [a, b, c, dd] = m_walk.neighbours;
    // Without its outline neighbours, or when the window's corners cannot be placed, a bridge stays as it is.
    if (b == 0 || c == 0)
        return c_keep;
    // Here b and c meet in one node, so the bridge spans a notch with a single apex. It gives way
    // to the triangle's sides if it is longer than the aggregation distance or the turn at the
    // apex is over 100 degrees.
    if (t.To(b) == t.From(c) && (t.EdgeLength(edge) > d || Turn(b, c) > 100))
        return c_intoTriangle;
    // Once this succeeds all four neighbours exist and their lengths are known. The builders
    // multiply those lengths by crossing parameters to learn how much of an edge remains.
    if (!MeasureNeighbourEdges())
        return c_keep;
    const auto candidates = tin.ComputeCornerCandidates(a, b, c, dd);
    if (!candidates)
        return c_keep;
    const double atU = a != 0 ? Turn(a, edge) : 0, atV = Turn(edge, dd);
    // A short bridge with both ends reflex, one of them by under 5 degrees, is already nearly in
    // line. With turns of 183 and 240 and a length of 8 against a distance of 10, it is kept.
    if (atU > 180 && atV > 180 && (atU - 180 < 5 || atV - 180 < 5) && d > t.EdgeLength(edge))
        return c_keep;
    int status = c_keep;
    // The turns at the two ends pick the builder. When neither end is above 180 and at least one
    // is exactly 180, no builder matches and the bridge is kept.
    if (atU > 180 && atV <= 180)
        SquareReflexConvex(status, *candidates, pair);
    else if (atU <= 180 && atV > 180)
        SquareConvexReflex(status, *candidates, pair);
    else if (atU > 180 && atV > 180)
        SquareReflexReflex(status, *candidates, pair);
    else if (atU < 180 && atV < 180)
        SquareConvexConvex(status, *candidates, pair);
    return status;
}

// Stops at the first missing neighbour and returns false, leaving the later lengths from an
// earlier bridge in place. They may be read only after a true result.
bool AggregationEngine::MeasureNeighbourEdges() {
    const auto [a, b, c, d] = m_walk.neighbours;
    const auto run = [&](TinIndex edge, double& length) {
        if (edge == 0)
            return false;
        const auto [from, to] = m_walk.tin->GetEdgeEndPoints(edge);
        length = Distance(XY(from), XY(to));
        return true;
    };
    return run(m_walk.current, m_walk.length) && run(a, m_walk.lengthA) && run(b, m_walk.lengthB) &&
           run(c, m_walk.lengthC) && run(d, m_walk.lengthD);
}

// Turns the records into vertices, dropping repeats and the added nodes that carry no change of
// tag, and closes the ring. Fewer than three records produce nothing.
void AggregationEngine::AddOrthogonalRing(Geometry& polygon) const {
    const std::vector<NodeRecord>& records = m_walk.ringPoints;
    if (records.size() < 3)
        return;
    std::vector<Vertex> vertices;
    TinIndex start = -2;
    WKSPoint last{0, 0};
    for (size_t i = 0; i < records.size(); ++i) {
        NodeRecord record = records[i];
        // The ring ends on the return to its first node or on the last record, whichever comes
        // first. Start node -1 is left out of the comparison because every constructed corner has
        // it, and the first such corner would otherwise close the ring.
        const bool closing = (record.node == start && start != -1) || i + 1 == records.size();
        if (!closing && i > 0 && record.kind == Tin::c_crossingKind) {
            // A node where outlines cross is kept only where the outline passes from one input to another.
            if (record.tag == records[(i + 1) % records.size()].tag)
                continue;
            record.kind = c_cornerKind;
        }
        // So is a point added along an outline, which is a vertex only where a bridge leaves or meets it.
        if (!closing && i > 0 && record.node >= 0 && m_walk.tin->IsSampledNode(record.node) &&
            record.tag == records[(i + 1) % records.size()].tag)
            continue;
        const Vertex vertex{record.x, record.y, m_walk.keepZ ? record.z : c_nan};
        if (closing) {
            // The ring closes on its first vertex; a corner made within the tolerance of it gives way.
            if (vertices.size() > 1 && Distance(vertices.back().XY(), vertex.XY()) <= m_tolerance)
                vertices.back() = vertex;
            else
                vertices.push_back(vertex);
            break;
        }
        // The distance is taken from the last vertex kept, not from the last record. With a
        // tolerance of 0.1 and points at 0, 0.06 and 0.12 along a line, the second is dropped and
        // the third kept. The first record is always taken, since there is nothing yet to compare
        // it with.
        if (i == 0 || Distance(WKSPoint{record.x, record.y}, last) > m_tolerance) {
            vertices.push_back(vertex);
            if (start == -2)
                start = record.node;
            last = {record.x, record.y};
        }
    }
    AddOutline(vertices, polygon);
}

// Corner marks and ring neighbours.

void AggregationEngine::AddCornerMark(TinIndex edge, TinIndex node, double length) {
    m_walk.cornerMarks.push_back({edge != 0 ? edge : -1, node != 0 ? node : -1, length});
}

// Looks at the node alone, so a mark made through another edge counts too, and a rest of exactly 4
// is already used up. A missing edge or an unknown end reports marked, which keeps callers from
// building there.
bool AggregationEngine::IsNodeMarked(TinIndex edge, int end) const {
    if (edge == 0 || (end != 1 && end != 2))
        return true;
    const TinIndex node = end == 1 ? WalkTin().From(edge) : WalkTin().To(edge);
    return std::ranges::any_of(m_walk.cornerMarks, [&](const CornerMark& mark) {
        return mark.node == node && mark.length <= c_cornerThreshold;
    });
}

// Stricter about identity than IsNodeMarked: edge and node must both match, and the latest mark
// decides. The end is taken when the rest is under 4 and also shorter than the edge. A rest of 3
// blocks an edge of length 10 but leaves one of length 2 free. A missing edge is never free.
bool AggregationEngine::IsEdgeEndFree(TinIndex edge, int end) const {
    if (edge == 0 || (end != 1 && end != 2))
        return false;
    const auto [from, to] = m_walk.tin->GetEdgeEndPoints(edge);
    const double run = Distance(XY(from), XY(to));
    const TinIndex node = end == 1 ? WalkTin().From(edge) : WalkTin().To(edge);
    const CornerMark* last = nullptr;
    for (const CornerMark& mark : m_walk.cornerMarks) {
        if (mark.edge == edge && mark.node == node)
            last = &mark;
    }
    return !(last && last->length < c_cornerThreshold && last->length < run);
}

// Searches the tagged triangles round one end of an edge for another bridge already on an outline
// whose triangle has an outline side of at most 4. Returns that bridge, or 0. The bridge being
// squared and the next one of the ring are passed over, since they meet at these nodes anyway.
TinIndex AggregationEngine::FindShortOutlineTriangle(TinIndex edge, int end, TinIndex excluded) const {
    if (edge == 0)
        return 0;
    const Tin& t = WalkTin();
    const TinIndex node = end == 1 ? t.From(edge) : t.To(edge), following = GetNextRingEdge();
    for (TinIndex triangle : t.TrianglesAround(node)) {
        if (t.TriangleTag(triangle) == 0 || !t.IsInsideDataArea(triangle))
            continue;
        for (int k = 0; k < 3; ++k) {
            const TinIndex ringEdge = Tin::EdgeOf(triangle, k);
            if (t.EdgeType(ringEdge) != 0 || !m_walk.usedEdges.contains(ringEdge) || ringEdge == excluded ||
                ringEdge == following)
                continue;
            for (TinIndex side : {Tin::NextInTriangle(ringEdge), Tin::PreviousInTriangle(ringEdge)}) {
                // A side that is not of type 1 is given a length of 8, which is above the
                // threshold and so can never match.
                const double length = t.EdgeType(side) == 1 ? t.EdgeLength(side) : 2 * c_cornerThreshold;
                if (length <= c_cornerThreshold)
                    return ringEdge;
            }
        }
    }
    return 0;
}

// The list is a closed ring, so the first edge's predecessor is the last one: in p, q, r the
// neighbours of p are r and q. An edge outside the list, for example one reached through a
// triangle, gives zeros, which callers must test.
std::pair<TinIndex, TinIndex> AggregationEngine::GetRingNeighbours(TinIndex edge) const {
    const std::vector<TinIndex>& edges = m_walk.edgeList;
    const auto at = std::ranges::find(edges, edge);
    if (edge == 0 || at == edges.end())
        return {0, 0};
    const size_t i = at - edges.begin();
    return {edges[(i + edges.size() - 1) % edges.size()], edges[(i + 1) % edges.size()]};
}

TinIndex AggregationEngine::GetNextRingEdge() const {
    const std::vector<TinIndex>& edges = m_walk.edgeList;
    return edges.empty() ? 0 : edges[(m_walk.position + 1) % edges.size()];
}

// Takes d out of the walk after a corner has been made beyond it; otherwise its end node would be
// added a second time. Waiting queue entries come before the ring list, so while there are any,
// only their front is considered.
void AggregationEngine::SkipConsumedEdge() {
    const TinIndex d = m_walk.neighbours.d;
    std::deque<TinIndex>& queue = m_walk.edgeQueue;
    if (!queue.empty()) {
        if (WalkTin().EdgeType(queue.front()) == 1 && queue.front() == d)
            queue.pop_front();
        return;
    }
    std::vector<TinIndex>& edges = m_walk.edgeList;
    // The erased entry lies after the current position, so the position stays valid. At the end of
    // the list there is no wrap to the first edge, which has already been walked.
    if (m_walk.position + 1 < edges.size() && edges[m_walk.position + 1] == d) {
        edges.erase(edges.begin() + static_cast<std::ptrdiff_t>(m_walk.position + 1));
        m_walk.reshaped = true;
    }
}

// Corners.

std::optional<WKSPointZ> AggregationEngine::ComputeRightCorner() {
    const ClusterTin& tin = *m_walk.tin;
    const auto [a, b, c, d] = m_walk.neighbours;
    if (a == 0 || d == 0)
        return std::nullopt;
    bool ok = std::abs(Turn(a, d) - 270) < c_rightCornerSlack;
    const std::vector<NodeRecord>& ring = m_walk.ringPoints;
    const auto [a0, a1] = tin.GetEdgeEndPoints(a);
    if (ring.size() >= 2) {
        const NodeRecord &before = ring[ring.size() - 2], &last = ring.back();
        const double lastDirection = Segment2D({before.x, before.y}, {last.x, last.y}).direction;
        double difference = std::abs(lastDirection - Segment2D(XY(a0), XY(a1)).direction);
        // Directions wrap at 360, so 350 and 10 degrees differ by 340 before this step and by 20
        // after it. Over 45 means earlier corners have already turned the ring away from a, and
        // extending a would not continue it.
        if (difference > 180)
            difference = 360 - difference;
        if (difference > 45)
            return std::nullopt;
    }
    TinIndex shortSide = FindShortOutlineTriangle(b, 2, m_walk.current);
    if (shortSide == 0)
        shortSide = FindShortOutlineTriangle(c, 1, m_walk.current);
    if (shortSide == 0) {
        ok = false;
    } else {
        const auto [previous, next] = GetRingNeighbours(shortSide);
        if (previous != 0 && next != 0 && Turn(shortSide, next) > 180)
            return std::nullopt;
    }
    if (!ok)
        return std::nullopt;
    WKSPointZ corner;
    // Above 270 degrees the corner comes from a projection on the line of a; at 270 or below the
    // two lines are crossed, which can fail to give a point.
    if (Turn(a, d) > 270) {
        corner = tin.ProjectNodeOnEdgeLine(d, a, false).first;
    } else {
        const auto crossing = tin.CrossEdgeLines(a, d);
        if (!crossing)
            return std::nullopt;
        corner = crossing->point;
    }
    const auto [d0, d1] = tin.GetEdgeEndPoints(d);
    const double reachA = Distance(XY(corner), XY(a1)), reachD = Distance(XY(d0), XY(corner));
    if (reachA > m_walk.lengthA || reachD > m_walk.lengthD)
        return std::nullopt;
    // The corner may add no more than either input polygon holds.
    const double area = reachA * reachD;
    if (area > tin.GetPolygonArea(WalkTin().EdgeTag(a)) || area > tin.GetPolygonArea(WalkTin().EdgeTag(d)))
        return std::nullopt;
    return corner;
}

// Runs ComputeRightCorner as if the bridge sat one outline edge further on, or further back. Past
// d, the old d serves as c and the edge after it as d; the other way, the old a serves as b and
// the edge before it as a.
std::optional<WKSPointZ> AggregationEngine::ComputeShiftedCorner(bool pastD) {
    ClusterTin::NeighbourEdges& neighbours = m_walk.neighbours;
    const TinIndex moved = pastD ? neighbours.d : neighbours.a;
    const auto [previous, next] = GetRingNeighbours(moved);
    if (previous == 0 || next == 0)
        return std::nullopt;
    const ClusterTin::NeighbourEdges kept = neighbours;
    if (pastD) {
        neighbours.c = neighbours.d;
        neighbours.d = next;
    } else {
        neighbours.b = neighbours.a;
        neighbours.a = previous;
    }
    const double keptA = m_walk.lengthA, keptD = m_walk.lengthD;
    const auto run = [&](TinIndex edge) {
        const auto [from, to] = m_walk.tin->GetEdgeEndPoints(edge);
        return Distance(XY(from), XY(to));
    };
    // Only the outer lengths are replaced, because ComputeRightCorner does not read those of b and
    // c. Window and lengths are put back afterwards, since the calling builder goes on using them.
    m_walk.lengthA = run(neighbours.a);
    m_walk.lengthD = run(neighbours.d);
    const std::optional<WKSPointZ> corner = ComputeRightCorner();
    neighbours = kept;
    m_walk.lengthA = keptA;
    m_walk.lengthD = keptD;
    return corner;
}

// Translates a crossing into two records: t is the parameter along a or b and decides the first, u
// along c or d decides the second. With t = 0.4 and u = 1.2 on b and c, the first is the corner
// and the second the end of c. With t at or below -0.05 the first keeps its previous position and
// only gets a tag.
void AggregationEngine::SetCornerPair(int k, int f, CornerPair& pair, double t, double u,
                                      const WKSPointZ& point) const {
    const Tin& tin = WalkTin();
    const auto [a, b, c, d] = m_walk.neighbours;
    const auto node = [&](TinIndex n, int32_t tag) {
        NodeRecord record = ReadNodeRecord(n, tag);
        return record;
    };
    pair.first.tag = a != 0 ? tin.EdgeTag(a) : 0;
    if (t > -c_nearEnd && t < 1 + c_nearEnd) {
        pair.first = Constructed(point, pair.first.tag);
    } else if (t >= 1 + c_nearEnd) {
        const TinIndex edge = k == 1 ? a : b;
        if (edge != 0)
            pair.first = node(tin.To(edge), pair.first.tag);
    }
    pair.second.tag = c != 0 ? tin.EdgeTag(c) : 0;
    // A crossing past the end of the first edge and before the start of the second lies outside
    // both, yet is still a corner. For t = 1.3 and u = -0.2 the first half is a plain node and the
    // second the corner, with tag 0 as it lies on neither input.
    if ((u > -c_nearEnd && u < 1 + c_nearEnd) || (t > 1 && u < 0)) {
        pair.second = Constructed(point, t > 1 && u < 0 ? 0 : pair.second.tag);
    } else if (u <= -c_nearEnd) {
        const TinIndex edge = f == 3 ? c : d;
        if (edge != 0)
            pair.second = node(tin.From(edge), pair.second.tag);
    } else {
        const TinIndex edge = (f & 3) != 0 ? c : d;
        if (edge != 0)
            pair.second = node(tin.To(edge), pair.second.tag);
    }
}

// The four builders, by the turns at the bridge's ends: reflex above 180 degrees, convex below.

namespace {

// A copy of one candidate that a builder may adjust. In k, 1 stands for a and 2 for b; in f, 3
// stands for c and 4 for d. The builders also test bits, so 3 in k passes for both a and b, and 7
// in f for both c and d.
struct Working {
    int k = 0, f = 0;
    double t = 0, u = 0;
    WKSPointZ p;

    explicit Working(const ClusterTin::CornerRecord& record)
        : k(record.firstEdge), f(record.secondEdge), t(record.firstParam), u(record.secondParam), p(record.corner) {}
};

}  // namespace

// Tests the candidates from the most to the least specific and returns at the first match, so the
// order of the blocks matters. The status stays at keep when nothing matches.
void AggregationEngine::SquareReflexConvex(int& status, const Candidates& c, CornerPair& pair) {
    const Tin& tin = WalkTin();
    const ClusterTin& clusters = *m_walk.tin;
    const TinIndex e = m_walk.current;
    const auto [a, b, cc, d] = m_walk.neighbours;
    status = c_keep;
    const double turnCD = Turn(cc, d);
    Working w(c[0]);
    const auto qualifies = [](const ClusterTin::CornerRecord& r) {
        return r.firstEdge == 1 && (r.secondEdge == 3 || r.secondEdge == 4) && Within(r.secondParam, 0, 1);
    };
    const bool kindOne = (c[0].firstEdge == 1 && (c[0].secondEdge & 3) != 0 && Within(c[0].secondParam, 0, 1)) ||
                         qualifies(c[1]) ||
                         (c[2].firstEdge == 1 && c[2].firstParam < 5.0 &&
                          (c[2].secondEdge == 3 || c[2].secondEdge == 4) && Within(c[2].secondParam, 0, 1)) ||
                         qualifies(c[3]);
    if (kindOne && Straight(turnCD)) {
        status = c_oneCorner;
        // Only the position is taken from the first later candidate on a with c or d. The
        // parameters given to SetCornerPair remain those of candidate 0, so they still decide
        // which half holds the corner.
        WKSPointZ point = c[0].corner;
        for (int i = 1; i < 4; ++i) {
            if (c[i].firstEdge == 1 && (c[i].secondEdge == 3 || c[i].secondEdge == 4)) {
                point = c[i].corner;
                break;
            }
        }
        SetCornerPair(c[0].firstEdge, c[0].secondEdge, pair, c[0].firstParam, c[0].secondParam, point);
        return;
    }
    if (w.k == 2 && w.f == 3 && Within(w.t, 0, 1) && c[1].firstEdge == 2 && c[1].secondEdge == 4 &&
        c[1].firstParam > 1) {
        status = c_oneCorner;
        SetCornerPair(w.k, w.f, pair, w.t, w.u, w.p);
        return;
    }
    const bool c1AlongBD = c[1].firstEdge == 2 && c[1].secondEdge == 4;
    if (((w.k & 2) && (w.f & 4)) || (c1AlongBD && !Within(w.u, 0, 1))) {
        if (c1AlongBD)
            w = Working(c[1]);
        bool failed = false;
        // The corner must be computed before d is skipped, because the shifted window finds d and
        // its successor in the ring list. The end of d goes in as the second point, in place of
        // the edge that was removed.
        const auto cornerPastD = [&] {
            if (const auto corner = ComputeShiftedCorner(true)) {
                SkipConsumedEdge();
                status = c_twoCorners;
                pair.first = Constructed(*corner, 0);
                pair.second = ReadNodeRecord(tin.To(d), tin.NodeAt(tin.To(d)).tag);
                return true;
            }
            return false;
        };
        if (Within(w.t, 0, 1) && w.u < 0) {
            if (w.t < c_nearEnd)
                w.t = 0;
            // This is the part of b beyond the crossing. With t = 0.7 and a length of 10 it is 3,
            // under the threshold of 4, but it counts as a failure only if a short outline
            // triangle also lies at the end of b.
            const double v = (1 - w.t) * m_walk.lengthB;
            failed = (v < c_cornerThreshold && FindShortOutlineTriangle(b, 2, e) != 0) || IsNodeMarked(cc, 2);
            if (!failed) {
                status = c_oneCorner;
                AddCornerMark(b, tin.From(b), v);
                AddCornerMark(cc, tin.To(cc), m_walk.lengthC);
            }
        } else if (w.t >= 1) {
            if (clusters.CornerCutTest(e, b, d, m_tolerance)) {
                status = c_intoTriangle;
                return;
            }
            failed = IsNodeMarked(b, 2) || IsNodeMarked(cc, 2);
            if (!failed) {
                if (cornerPastD())
                    return;
                status = c_oneCorner;
                AddCornerMark(b, tin.From(b), m_walk.lengthB * w.t);
                if (!Straight(turnCD))
                    AddCornerMark(cc, tin.To(cc), m_walk.lengthC);
            }
        } else {
            status = c_oneCorner;
        }
        // A failed test does not keep the bridge. It first tries the corner past d, and if there
        // is none, the plain crossing is used after all.
        if (status == c_keep && failed && cornerPastD())
            return;
        if (status == c_keep)
            status = c_oneCorner;
        SetCornerPair(w.k, w.f, pair, w.t, w.u, w.p);
        return;
    }
    // The crossing lies past the end of a and within 0.05 of the end of c, for example at u =
    // 0.97, so the bridge is left as it stands.
    if ((w.k & 1) && (w.f & 3) && w.t > 1 && std::abs(1 - w.u) < c_nearEnd)
        return;
    if ((w.k & 1) && (w.f & 4)) {
        status = c_oneCorner;
        SetCornerPair(w.k, w.f, pair, w.t, w.u, w.p);
        return;
    }
    const bool c1AlongBC = c[1].firstEdge == 2 && c[1].secondEdge == 3 && Within(c[1].firstParam, 0, 1);
    if ((w.k == 2 && w.f == 3 && Within(w.t, 0, 1)) || c1AlongBC) {
        status = c_oneCorner;
        if (c1AlongBC)
            w.p = c[1].corner;
        SetCornerPair(w.k, w.f, pair, w.t, w.u, w.p);
        return;
    }
    // The last resorts all look at candidate 1. The first branch borrows just its position, the
    // second takes it whole with its parameters, and the third finds the crossing past the first
    // edge and splits into the triangle.
    if ((c[1].firstEdge & 2) && (c[1].secondEdge & 4) && c[1].firstParam < 1) {
        status = c_oneCorner;
        w.p = c[1].corner;
        SetCornerPair(w.k, w.f, pair, w.t, w.u, w.p);
    } else if ((c[1].firstEdge & 1) && (c[1].secondEdge & 3) && c[1].secondParam < 1) {
        status = c_oneCorner;
        w = Working(c[1]);
        SetCornerPair(w.k, w.f, pair, w.t, w.u, w.p);
    } else if (c[1].firstParam > 1) {
        status = c_intoTriangle;
    }
}

// Once past the tests that send the bridge into its triangle, every path ends in one corner.
// Failed checks here only decide whether the corner one edge back is tried first.
void AggregationEngine::SquareConvexReflex(int& status, const Candidates& c, CornerPair& pair) {
    const Tin& tin = WalkTin();
    const ClusterTin& clusters = *m_walk.tin;
    const TinIndex e = m_walk.current;
    const auto [a, b, cc, d] = m_walk.neighbours;
    status = c_keep;
    Working w(c[0]);
    const bool own = (w.k & 1) && (w.f & 3), second = (c[1].firstEdge & 1) && (c[1].secondEdge & 3);
    if (own || second) {
        if (!own)
            w = Working(c[1]);
        if (!Straight(Turn(a, cc)) && (clusters.CornerCutTest(e, a, cc, m_tolerance) || (w.k == 3 && w.t > 1))) {
            status = c_intoTriangle;
            return;
        }
        // The corner one edge back past a, which then replaces the ring's last vertex.
        const auto cornerPastA = [&] {
            if (const auto corner = ComputeShiftedCorner(false)) {
                w.p = *corner;
                // The corner lies before the node that ends the previous edge, so that last point
                // has to go or the outline would run out to it and back.
                if (!m_walk.ringPoints.empty())
                    m_walk.ringPoints.pop_back();
                m_walk.reshaped = true;
                status = c_oneCorner;
                return true;
            }
            return false;
        };
        bool failed = false;
        if (w.t > 1) {
            if (Within(w.u, 0, 1)) {
                if (1 - w.u < c_nearEnd)
                    w.u = 1;
                const double v = m_walk.lengthC * w.u;
                failed = (v < c_cornerThreshold && FindShortOutlineTriangle(cc, 1, e) != 0) || IsNodeMarked(b, 1);
                if (!failed) {
                    status = c_oneCorner;
                    AddCornerMark(b, tin.From(b), m_walk.lengthB);
                    AddCornerMark(cc, tin.To(cc), v);
                }
            } else {
                failed = IsNodeMarked(b, 1) || IsNodeMarked(cc, 1);
                if (!failed && !cornerPastA()) {
                    status = c_oneCorner;
                    AddCornerMark(b, tin.From(b), m_walk.lengthB);
                    AddCornerMark(cc, tin.From(cc), m_walk.lengthC - m_walk.lengthC * w.u);
                }
            }
        }
        if (w.t < 1 && w.u < 0) {
            const double v = (1 - w.t) * m_walk.lengthA;
            failed = v < c_cornerThreshold || IsNodeMarked(cc, 1);
            if (!failed) {
                status = c_oneCorner;
                AddCornerMark(b, tin.To(b), v);
            }
        }
        if (status == c_keep && failed) {
            // After a failure the corner one edge back is tried only if both ring neighbours of a
            // are outline edges. Next to another bridge, or with a missing from the ring list, the
            // plain crossing is used.
            const auto [previous, next] = GetRingNeighbours(a);
            if (previous != 0 && next != 0 && tin.EdgeType(previous) == 1 && tin.EdgeType(next) == 1)
                cornerPastA();
        }
        status = c_oneCorner;
        SetCornerPair(w.k, w.f, pair, w.t, w.u, w.p);
        return;
    }
    if ((w.k & 1) && w.f == 4 && Within(w.t, 0, 1)) {
        status = c_oneCorner;
        const double v = (1 - w.t) * m_walk.lengthA;
        // A mark is needed only when little of a is left: t = 0.8 on a length of 10 leaves 2, so
        // later corners find its end used up.
        if (v < c_cornerThreshold)
            AddCornerMark(a, tin.To(a), v);
        SetCornerPair(w.k, w.f, pair, w.t, w.u, w.p);
        return;
    }
    const bool c1AlongBC = c[1].firstEdge == 2 && c[1].secondEdge == 3 && Within(c[1].secondParam, 0, 1);
    if ((w.k == 2 && w.f == 3 && Within(w.u, 0, 1)) || c1AlongBC) {
        status = c_oneCorner;
        if (c1AlongBC)
            w.p = c[1].corner;
        SetCornerPair(w.k, w.f, pair, w.t, w.u, w.p);
        return;
    }
    if (Straight(cc != 0 ? Turn(e, cc) : 0)) {
        status = c_intoTriangle;
        return;
    }
    status = c_oneCorner;
    SetCornerPair(w.k, w.f, pair, w.t, w.u, w.p);
}

void AggregationEngine::SquareReflexReflex(int& status, const Candidates& c, CornerPair& pair) {
    const Tin& tin = WalkTin();
    const ClusterTin& clusters = *m_walk.tin;
    const auto [a, b, cc, d] = m_walk.neighbours;
    status = c_keep;
    Working w(c[0]);
    if (!(w.k & 2) || !(w.f & 3))
        return;
    if (clusters.CornerCutTest(m_walk.current, b, cc, m_tolerance)) {
        status = c_intoTriangle;
        return;
    }
    bool failed = false;
    std::optional<WKSPointZ> corner;
    if (w.t > 1 && Within(w.u, 0, 1)) {
        if (1 - w.u < c_nearEnd)
            w.u = 1;
        failed = m_walk.lengthC * w.u < c_cornerThreshold || IsNodeMarked(b, 2);
        if (!failed) {
            status = c_oneCorner;
            // A rest of 0 marks the end of b as wholly used, so IsNodeMarked reports it for later
            // bridges whatever edge they reach it by.
            AddCornerMark(b, tin.To(b), 0);
        }
    } else if (w.t >= 1) {
        failed = IsNodeMarked(b, 2) || IsNodeMarked(cc, 1);
        if (!failed) {
            // With the crossing at or past the end of b and outside c, a square corner from a and
            // d is preferred. The marks for the plain crossing are made only if there is none.
            corner = ComputeRightCorner();
            if (!corner) {
                status = c_oneCorner;
                AddCornerMark(b, tin.To(b), 0);
                AddCornerMark(cc, tin.From(cc), m_walk.lengthC - m_walk.lengthC * w.u);
            }
        }
    } else if (w.u < 0) {
        if (w.t < c_nearEnd)
            w.t = 0;
        failed = (1 - w.t) * m_walk.lengthB < c_cornerThreshold || IsNodeMarked(cc, 1);
        if (!failed) {
            status = c_oneCorner;
            AddCornerMark(cc, tin.From(cc), 0);
        }
    }
    // Reached either with a square corner in hand or after a failed check. In the second case the
    // square corner is tried now, and failing that, the walk falls back on the crossing.
    if ((status == c_keep && failed) || corner) {
        if (!corner)
            corner = ComputeRightCorner();
        status = c_oneCorner;
        if (corner) {
            w.p = *corner;
        } else {
            const TinIndex runStart = clusters.GetEdgeEndNodes(b).first;
            if (Within(w.u, 0, 1)) {
                // Goes into the ring before the corner, so the outline first steps to the start of
                // b and then out to the crossing.
                m_walk.ringPoints.push_back(ReadNodeRecord(runStart, tin.NodeAt(runStart).tag));
                m_walk.reshaped = true;
            }
            AddCornerMark(b, runStart, (1 - w.t) * m_walk.lengthB);
            AddCornerMark(cc, tin.From(cc), m_walk.lengthC - m_walk.lengthC * w.u);
        }
    }
    if (status == c_oneCorner)
        SetCornerPair(w.k, w.f, pair, w.t, w.u, w.p);
}

// Unlike the other builders this one mostly sets the status and lets the end of the method fill
// the pair. Any branch that returns early must fill it itself or choose a status that needs none.
void AggregationEngine::SquareConvexConvex(int& status, const Candidates& c, CornerPair& pair) {
    const Tin& tin = WalkTin();
    const ClusterTin& clusters = *m_walk.tin;
    const auto [a, b, cc, d] = m_walk.neighbours;
    status = c_keep;
    Working w(c[0]);
    const double turnBD = Turn(b, d), turnCD = Turn(cc, d), turnAB = Turn(a, b);
    const auto closeWithTwo = [&] {
        status = c_twoCorners;
        pair.first = Constructed(w.p, 0);
        pair.second = ReadNodeRecord(tin.From(d), tin.NodeAt(tin.From(d)).tag);
    };
    if (w.k == 3 && w.f == 7 && Straight(turnAB) && Straight(turnCD) && turnBD < 30) {
        closeWithTwo();
        return;
    }
    const auto alongAC = [](const ClusterTin::CornerRecord& r) {
        return r.firstEdge == 1 && (r.secondEdge == 3 || r.secondEdge == 4);
    };
    if (((w.k & 1) && (w.f & 4) && w.t > 0 && w.u < 1) || (alongAC(c[1]) && Straight(turnCD))) {
        // Position and parameters come from candidate 1 while k and f stay with candidate 0, so
        // SetCornerPair still picks its nodes by the edges of candidate 0.
        if (!alongAC(c[0]) && alongAC(c[1]) && Straight(turnCD) && a != 0 && Turn(a, b) >= 180) {
            w.t = c[1].firstParam;
            w.u = c[1].secondParam;
            w.p = c[1].corner;
        }
        if (w.t > 1 && clusters.CornerCutTest(m_walk.current, a, d, m_tolerance)) {
            status = c_intoTriangle;
            return;
        }
        status = c_oneCorner;
        if (!IsNodeMarked(a, 2) && !IsNodeMarked(d, 1)) {
            // Crossing outside both edges with a turn from a to d above 110 degrees, for instance
            // 115, keeps the bridge. Setting u to 0 makes the mark on d its full length rather
            // than more.
            if (w.u < 0 && w.t > 1 && (a != 0 ? Turn(a, d) : 0) - 90 > 20) {
                status = c_keep;
                w.u = 0;
            }
            AddCornerMark(a, tin.To(a), m_walk.lengthA * w.t);
            AddCornerMark(d, tin.From(d), (1 - w.u) * m_walk.lengthD);
        }
    } else if ((w.k & 2) && (w.f & 4)) {
        // Needs both edge ends free. The end of b may be taken if the crossing lies before the
        // start of b and names b alone.
        if ((!IsEdgeEndFree(b, 2) && !(w.t < 0 && w.k == 2)) || !IsEdgeEndFree(d, 1)) {
            status = c_keep;
        } else {
            status = c_oneCorner;
            if (w.t >= 0 && w.t < c_nearEnd) {
                status = c_keep;
                w.t = 0;
            }
            // An overshoot past b is pulled back to b's end when the turn from b to d is under 90
            // degrees or the overshoot is tiny, such as t = 1.03. The height stays that of the
            // crossing, and the rest of b becomes 0.
            if (w.t > 1 && (turnBD < 90 || w.t - 1 < c_nearEnd)) {
                const WKSPoint end = tin.PointOf(tin.To(b));
                w.p.x = end.x;
                w.p.y = end.y;
                w.t = 1;
            }
            AddCornerMark(b, tin.To(b), (1 - w.t) * m_walk.lengthB);
            AddCornerMark(d, tin.From(d), (1 - w.u) * m_walk.lengthD);
        }
    } else if ((c[1].firstEdge == 1 || c[1].firstEdge == 2) && Within(c[1].firstParam, 0, 1) && c[1].secondEdge == 4) {
        status = c_oneCorner;
        w.p = c[1].corner;
    } else if (!(w.k & 1)) {
    } else if ((w.f & 3) && w.t > 1 && Within(w.u, 0, 1)) {
        if (Straight(a != 0 ? Turn(a, b) : 0)) {
            status = c_intoTriangle;
        } else {
            status = c_oneCorner;
            AddCornerMark(a, tin.To(a), m_walk.lengthA * w.t);
            if (1 - w.u < c_nearEnd && IsEdgeEndFree(cc, 2)) {
                w.u = 1;
                status = c_keep;
            } else {
                AddCornerMark(cc, tin.From(cc), m_walk.lengthC * w.u);
            }
        }
    } else if (w.f & 3) {
        status = w.u >= 1 && w.t > 1 ? c_keep : c_oneCorner;
    }
    // A candidate 0 that names no edge gets two points whatever status was set above. This must
    // come before the one-corner case, because SetCornerPair would have no edges to choose by.
    if (w.k == 0 && w.f == 0)
        closeWithTwo();
    else if (status == c_oneCorner)
        SetCornerPair(w.k, w.f, pair, w.t, w.u, w.p);
}

}  // namespace kessaline
