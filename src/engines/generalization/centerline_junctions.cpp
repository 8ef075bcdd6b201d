/*
 * Scans the triangulation for triangles without a constrained edge, gathers those that short
 * corridors tie together into a cluster with its exits, measures a short arm of centre line at the
 * exits, and places the junction's points from how those arms meet. The shared state is the
 * triangle tags: a positive tag is an index into the returned list of points, a negative one marks
 * triangles that have no point to offer. A tagged triangle is not taken as a seed again, so the
 * scan order matters. `Trace` runs this pass before the sleeves because they are built from its
 * points.
 */
#include <algorithm>
#include <numbers>

#include "engines/generalization/centerline.h"

namespace kessaline {

namespace {

/// Marks of the triangles, besides the enclosed areas (-1) and wide gaps (-2) of the construction. A positive tag is
/// the position of a junction's point among the junction points.
constexpr int32_t c_passable = -11, c_unresolved = -12, c_stub = -19;

bool Holds(std::span<const TinIndex> list, TinIndex value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

/// `b` less `a`, in degrees from -180 to 180.
double AngleDifference(double a, double b) {
    // One correction by 360 is enough because two angles within a single circle differ by less
    // than 360. From 170 to -170 the raw difference is -340, which becomes 20.
    double difference = b - a;
    if (difference > 180)
        difference -= 360;
    else if (difference < -180)
        difference += 360;
    return difference;
}

// Measures to the endless line through the segment, not to the piece itself: for a segment from
// (0,0) to (4,0) and the point (10,3), the cross product 12 over the length 4 gives 3, although
// the point lies past the end. A segment of no length counts as its start point, which avoids a
// division by zero.
double DistanceToLine(WKSPoint point, const CenterlineTracer::Segment& segment) {
    const WKSPoint along = segment.to.XY() - segment.from.XY();
    const double length = std::sqrt(Dot(along, along));
    return length > 0 ? std::abs(Cross(along, point - segment.from.XY())) / length : Distance(point, segment.from.XY());
}

}  // namespace

void CenterlineTracer::Trace(const Take& take, const std::function<void()>& poll,
                             const std::function<void()>& sleeves) {
    // The points must be complete before the sleeves are built, and `sleeves` is called between
    // the passes so that the caller can tell the two groups of output apart.
    const std::vector<Vertex> junctions = BuildJunctionCenterlines(take, poll);
    poll();
    if (sleeves)
        sleeves();
    BuildSleeveCenterlines(junctions, take, poll);
}

void CenterlineTracer::Write(const Take& take, Geometry line, CenterlineType type, int64_t left, int64_t right) const {
    // Written as a negated comparison so that a length that is not a number is dropped along with
    // a zero one.
    if (line.VertexCount() == 1 || !(line.Length() > 0))
        return;
    take({.line = std::move(line), .type = type, .left = left, .right = right});
}

Geometry CenterlineTracer::ToLine(const Path& path) const {
    Geometry line(GeometryType::Polyline, m_keepZ);
    line.BeginPath();
    for (const Vertex& vertex : path)
        line.AddVertex(vertex);
    return line;
}

// The junctions.

std::vector<Vertex> CenterlineTracer::BuildJunctionCenterlines(const Take& take, const std::function<void()>& poll) {
    std::vector<Vertex> points;
    for (TinIndex triangle = 1; triangle <= m_tin->TriangleCount(); ++triangle) {
        if (triangle % 4096 == 0)
            poll();
        // The order of the tests matters: `TouchesWideGap` changes tags, so it may run only for
        // untagged junction triangles inside the data area. The tag test also keeps a cluster that
        // an earlier seed has tagged from being built again.
        if (!IsInsideDataArea(triangle) || m_tin->ConstrainedEdgeCount(triangle) != 0 || CountNodeLines(triangle) < 1 ||
            m_tin->TriangleTag(triangle) != 0 || TouchesWideGap(triangle) || !NodesAwayFromLineEnds(triangle))
            continue;
        // The index that the junction's first point will get in `points`. An empty list gives 1,
        // since index 0 is filled with a copy first; after a first junction with two points the
        // list holds three entries, and the next position is 3.
        const auto position = static_cast<int32_t>(points.empty() ? 1 : points.size());
        Path geometry;
        if (!BuildJunctionCenterline(triangle, position, geometry) || geometry.empty())
            continue;
        if (geometry.size() > 1)
            Write(take, ToLine(geometry), CenterlineType::Junction, 0, 0);
        // Position 0 repeats the first point, so that the positions of the points are positive tags.
        if (points.empty())
            points.push_back(geometry.front());
        // The points go in unbroken and in order, because the tags set while the junction was
        // built count up from its position in the same order.
        points.insert(points.end(), geometry.begin(), geometry.end());
    }
    return points;
}

// Counts the different lines at the corners, or gives -1 when no line can be told for one. The
// caller asks only for at least 1, so the exact count does not decide anything there.
int CenterlineTracer::CountNodeLines(TinIndex triangle) const {
    std::vector<int32_t> lines;
    int32_t line = -1;
    for (int k = 0; k < 3; ++k) {
        const TinIndex node = m_tin->NodeOf(triangle, k);
        if (m_tin->NodeAt(node).tag == 0)
            line = NodeLineTag(node);
        if (line == -1)
            return -1;
        if (std::find(lines.begin(), lines.end(), line) == lines.end())
            lines.push_back(line);
    }
    return static_cast<int>(lines.size());
}

// Where several lines share the node, the first constrained edge in turning order decides; -1
// means that no constrained edge meets the node.
int32_t CenterlineTracer::NodeLineTag(TinIndex node) const {
    for (TinIndex edge : m_tin->EdgesAround(node)) {
        if (m_tin->IsConstrained(edge))
            return m_tin->EdgeTag(edge);
    }
    return -1;
}

// Not a pure test: when a neighbour belongs to a wide gap, the triangle and its other neighbours
// are drawn into the gap as well. Later seeds see these tags, so the gap can grow further during
// the same scan.
bool CenterlineTracer::TouchesWideGap(TinIndex triangle) {
    std::vector<TinIndex> list{triangle};
    int gaps = 0;
    for (int k = 0; k < 3; ++k) {
        const TinIndex across = m_tin->TriangleAcross(Tin::EdgeOf(triangle, k));
        if (across <= 0)
            continue;
        if (m_tin->TriangleTag(across) == -2)
            ++gaps;
        else
            list.push_back(across);
    }
    if (gaps == 0)
        return false;
    for (TinIndex member : list)
        m_tin->SetTriangleTag(member, -2);
    return true;
}

// A node where a line merely ends has a single constrained edge. Requiring two at each corner
// keeps junctions off loose line ends.
bool CenterlineTracer::NodesAwayFromLineEnds(TinIndex triangle) const {
    for (int k = 0; k < 3; ++k) {
        if (m_tin->ConstrainedEdgesAt(m_tin->NodeOf(triangle, k)) < 2)
            return false;
    }
    return true;
}

void CenterlineTracer::TagCluster(std::span<const TinIndex> cluster, int32_t value) {
    for (TinIndex triangle : cluster)
        m_tin->SetTriangleTag(triangle, value);
}

// Leaves existing tags alone, so that exits already given to a particular point of the junction
// keep it when the rest of the cluster is filled in.
void CenterlineTracer::TagUntaggedCluster(std::span<const TinIndex> cluster, int32_t value) {
    for (TinIndex triangle : cluster) {
        if (m_tin->TriangleTag(triangle) == 0)
            m_tin->SetTriangleTag(triangle, value);
    }
}

// Works in three stages: gather the cluster and its exits, settle the cases with too many or just
// two exits, then measure the arms and hand them to `PlaceJunctionPoints`. False means that the
// junction has no point; the tags left behind then tell what became of it.
bool CenterlineTracer::BuildJunctionCenterline(TinIndex seed, int32_t position, Path& output) {
    Junction junction{.seed = seed, .position = position};
    junction.point = JunctionCenterPoint(seed, junction.radius);
    std::vector<TinIndex>& cluster = junction.cluster;
    cluster = {seed};
    std::vector<TinIndex> frontier{Tin::EdgeOf(seed, 0), Tin::EdgeOf(seed, 1), Tin::EdgeOf(seed, 2)}, next, caps,
        walked;
    // Gathering: junction triangles that short corridors tie to the seed join it; what leads on are the exits.
    for (TinIndex sweep = 0; sweep < m_tin->TriangleCount(); ++sweep) {
        // Counted anew in each sweep: frontier edges that ended at a cap, and those that reached a
        // junction triangle. A sweep that reaches none ends the gathering.
        int capCount = 0, reached = 0, fresh = 0;
        TinIndex lastJunctionEdge = 0;
        for (TinIndex edge : frontier) {
            if (m_tin->IsConstrained(edge))
                continue;
            TinIndex found = 0;
            const TinIndex result = WalkToJunction(edge, found, walked, caps);
            cluster.insert(cluster.end(), walked.begin(), walked.end());
            walked.clear();
            if (result > 0) {
                ++reached;
                ++fresh;
                lastJunctionEdge = edge;
                if (Holds(cluster, result))
                    break;
                cluster.push_back(result);
                // The twin of the edge that was found lies in the triangle just reached, so the
                // two edges after it are the ways onward; the way back is left out.
                const TinIndex first = Tin::NextInTriangle(m_tin->Twin(found));
                next.push_back(first);
                next.push_back(Tin::NextInTriangle(first));
            } else if (result == -2) {
                ++capCount;
            } else {
                // Neither a cap nor a junction lies within reach, so the edge stays in the
                // frontier and is an exit if the gathering ends with this sweep.
                next.push_back(edge);
            }
        }
        // A short straight continuation between two caps: the corridor runs on through the seed.
        if (frontier.size() == 3 && capCount == 2 && reached == 1 &&
            m_tin->EdgeLength(lastJunctionEdge) < m_maximumWidth) {
            const TinIndex a = TurnFromTwinToConstrainedEdge(lastJunctionEdge, false),
                           b = TurnToConstrainedEdge(lastJunctionEdge, true);
            if (a > 0 && b > 0 && std::abs(EdgeDirectionDifference(a, b)) < 10) {
                // The seed gets no point of its own. Its mark lets a junction next to it build an
                // arm to the apex across the shared edge instead of measuring a corridor.
                m_tin->SetTriangleTag(seed, c_stub);
                for (TinIndex edge : frontier)
                    m_tin->SetEdgeValue(edge, 0);
                return false;
            }
        }
        // After the last sweep the frontier holds just the exits, since constrained edges and
        // edges that led to caps were not carried over.
        frontier = std::exchange(next, {});
        if (fresh == 0)
            break;
    }
    std::vector<TinIndex>& exits = frontier;
    if (exits.size() > 6) {
        TagCluster(cluster, c_unresolved);
        return false;
    }
    if (exits.size() == 2) {
        // The shorter exit sets the limit for both tests: a branch counts as a dead end only if it
        // is over within that length.
        const double shortest = ShortestEdgeLength(exits);
        for (size_t k = 0; k < 2; ++k) {
            if (!IsShortDeadEnd(exits[k], shortest))
                continue;
            // A dead end on one side: the junction is the start of the other corridor.
            const TinIndex remaining = exits[1 - k];
            const Vertex middle = EdgeMidpoint(remaining);
            TinIndex found = 0;
            int steps = 0;
            // The corridor that remains must have a true crossing far enough from its own
            // entrance. Otherwise there is nothing for the junction to start, and it is given up
            // without a point.
            if (WalkSleeve(&middle, remaining, found, steps, cluster) != 1)
                return false;
            TagCluster(cluster, position);
            output = {TrianglePoint(seed, m_tin->Circumcircle(seed).center)};
            return true;
        }
        // The widths decide whether the two exits are one corridor. Widths of 6 and 4 give 1.5,
        // between 0.5 and 2, so traces run through; 9 and 3 give 3, and the junction goes on to
        // get arms and a point, which replaces the passable tag set here.
        const double w0 = ExitWidth(exits[0]), w1 = ExitWidth(exits[1]);
        TagCluster(cluster, c_passable);
        if (w0 / w1 > 0.5 && w0 / w1 < 2.0) {
            // One corridor running through: the traces pass.
            for (TinIndex member : cluster)
                m_passableJunctions[member] = m_passableExits.size();
            // Appended after the loop over the cluster, because each member has stored the size of
            // the list before the append, which is the index this pair now takes.
            m_passableExits.emplace_back(exits[0], exits[1]);
            // The dead-end branches beside the through corridor are marked passable too, and the
            // value 1 singles out the edges that lead into them.
            for (TinIndex cap : caps) {
                if (const TinIndex across = m_tin->TriangleAcross(cap))
                    m_tin->SetTriangleTag(across, c_passable);
                m_tin->SetEdgeValue(cap, 1);
            }
            return false;
        }
    }
    // The arms: a short piece of each corridor's centre line next to the junction.
    junction.exits = exits;
    // The two lists start alike but drift apart: `exits` gets 0 where a corridor proves closed,
    // while `exitEdges` keeps an edge whose triangle can be tagged later. Both stay indexed by the
    // arm's `exit`, so entries are overwritten and not removed.
    junction.exitEdges = exits;
    junction.exitEdges.push_back(0);
    std::array<double, 3> angles{};
    if (exits.size() == 3)
        angles = ExitOpeningAngles(exits);
    for (size_t k = 0; k < exits.size(); ++k) {
        const TinIndex exit = junction.exits[k];
        if (exit <= 0 || m_tin->EdgeType(exit) != 0)
            continue;
        const TinIndex beyond = m_tin->TriangleAcross(exit);
        if (beyond <= 0 || !IsInsideDataArea(beyond)) {
            m_tin->SetTriangleTag(seed, c_unresolved);
            return false;
        }
        // The number of constrained edges tells what lies behind the exit: one is a corridor, two
        // a cap that closes at once, and none another junction triangle, which gives an arm only
        // if it is a stub.
        const int constrained = m_tin->ConstrainedEdgeCount(beyond);
        if (constrained == 1) {
            TinIndex sideA = 0, sideB = 0;
            double width = 0;
            const bool parallel = exits.size() == 1
                                      ? MeasureSingleExit(exit, cluster, sideA, sideB, width, junction.radius)
                                      : MeasureSleeveWidth(exit, sideA, sideB, width);
            if (parallel) {
                // A corridor as wide as the maximum or wider gives no arm but does not fail the
                // junction, so there can be fewer arms than exits.
                if (width < m_maximumWidth) {
                    Segment segment = MidSegmentOfEdges(sideA, sideB);
                    if (exits.size() == 3)
                        TrimSharpArm(angles, k, exit, sideB, segment);
                    junction.arms.push_back({segment, k});
                    junction.widths += width;
                }
                continue;
            }
            TinIndex found = exit;
            Segment segment;
            // The sides next to the exit are not parallel enough to measure there, so the search
            // goes on along the corridor. Result 1 gives a segment, 2 closes the exit, and -1
            // leaves the whole cluster unresolved.
            const int result = FindCentreSegment(cluster, exit, sideA, sideB, found, segment, width);
            junction.exitEdges[k] = found;
            if (result == 1) {
                if (width < m_maximumWidth) {
                    junction.exits[k] = found;
                    junction.widths += width;
                    junction.arms.push_back({segment, k});
                }
            } else if (result == 2) {
                junction.exits[k] = 0;
            } else if (result == -1) {
                TagCluster(cluster, c_unresolved);
                return false;
            }
        } else if (constrained == 2) {
            junction.exits[k] = 0;
        } else if (m_tin->TriangleTag(beyond) == c_stub) {
            junction.arms.push_back({SegmentToApexAcross(exit), k});
        }
    }
    return PlaceJunctionPoints(junction, output);
}

double CenterlineTracer::ShortestEdgeLength(std::span<const TinIndex> edges) const {
    double shortest = 1e39;
    for (TinIndex edge : edges)
        shortest = std::min(shortest, m_tin->EdgeLength(edge));
    return shortest;
}

// Follows the corridor from crossing edge to crossing edge until a cap, another junction, the edge
// of the mesh or the limit. The distance is the straight one between the exit's middle and the
// current middle, not the length walked.
bool CenterlineTracer::IsShortDeadEnd(TinIndex exit, double limit) const {
    const Vertex origin = EdgeMidpoint(exit);
    if (limit < 0)
        return false;
    double distance = 0;
    for (TinIndex current = exit, steps = 0; distance <= limit && steps < m_tin->EdgeCount(); ++steps) {
        const TinIndex triangle = m_tin->TriangleAcross(current);
        if (triangle <= 0)
            return false;
        const int constrained = m_tin->ConstrainedEdgeCount(triangle);
        if (constrained == 0)
            return false;
        if (constrained == 2) {
            const TinIndex twin = m_tin->Twin(current), first = Tin::NextInTriangle(twin);
            // Half the sum of the cap's other two edges stands for the last stretch to its apex.
            // With a limit of 10, a cap met at distance 4 with edges of 5 and 5 ends at 9 and
            // counts as short.
            return limit > distance + 0.5 * (m_tin->EdgeLength(first) + m_tin->EdgeLength(Tin::NextInTriangle(first)));
        }
        TinIndex next = m_tin->TurnAcross(current);
        if (next <= 0)
            return false;
        // A corridor triangle has one constrained edge besides the edge of entry and the crossing
        // onward; if the turn landed on the constrained one, the next edge is the way on.
        if (m_tin->IsConstrained(next))
            next = Tin::NextInTriangle(next);
        current = next;
        const Vertex middle = EdgeMidpoint(current);
        distance = PointDistance(&origin, &middle);
    }
    return false;
}

// The 1.0 stands in where no single side line faces the exit, so that the ratio of the two widths
// can still be formed.
double CenterlineTracer::ExitWidth(TinIndex exit) const {
    const TinIndex beyond = m_tin->TriangleAcross(exit);
    return beyond > 0 && m_tin->ConstrainedEdgeCount(beyond) == 1 ? TriangleWidthAt(beyond) : 1.0;
}

// Compares the directions of the edges on both sides of each exit; the caller passes exactly three
// exits. `TrimSharpArm` uses the result to find corridors that meet at a narrow angle.
std::array<double, 3> CenterlineTracer::ExitOpeningAngles(std::span<const TinIndex> exits) const {
    std::array<double, 3> angles{};
    for (size_t k = 0; k < 3; ++k) {
        const TinIndex within = m_tin->TurnWithin(exits[k]), across = m_tin->TurnAcross(exits[k]);
        if (within > 0 && m_tin->Twin(within) > 0 && across > 0)
            angles[k] = EdgeDirectionDifference(m_tin->Twin(within), across);
    }
    return angles;
}

// With one exit the parallel sides are trusted only if the cluster fills more than three quarters
// of the seed's circumcircle: for a radius of 10 that is more than about 235.6 of 314.2. A
// triangle covers at most some 41 percent of its circumcircle, so the seed alone can't pass.
bool CenterlineTracer::MeasureSingleExit(TinIndex exit, std::span<const TinIndex> cluster, TinIndex& sideA,
                                         TinIndex& sideB, double& width, double radius) const {
    if (!MeasureSleeveWidth(exit, sideA, sideB, width))
        return false;
    double area = 0;
    for (TinIndex triangle : cluster)
        area += m_tin->TriangleArea(triangle);
    return area > 0.75 * std::numbers::pi * radius * radius;
}

void CenterlineTracer::TrimSharpArm(const std::array<double, 3>& angles, size_t k, TinIndex exit, TinIndex sideB,
                                    Segment& segment) const {
    // The exits are treated as a ring of three, so the one before exit 0 is exit 2.
    const size_t previous = k == 0 ? 2 : k - 1;
    bool trim = false;
    if (std::abs(angles[k]) < 30)
        trim = std::abs(EdgeDirectionDifference(exit, sideB)) > 135;
    else if (std::abs(angles[previous]) < 30)
        trim = std::abs(EdgeDirectionDifference(exit, sideB)) < 45;
    // Moving the start to the middle of the segment shortens the arm from the junction side and
    // keeps its direction, so only tests that use arm starts are affected.
    if (trim)
        segment.from = Midpoint3D(segment.from, segment.to);
}

CenterlineTracer::Segment CenterlineTracer::SegmentToApexAcross(TinIndex edge) const {
    return {EdgeMidpoint(edge), NodeVertex(m_tin->To(m_tin->TurnAcross(edge)))};
}

// Prefers the circumcentre, which is equally far from the three corners. It falls back to the
// centroid, always inside the triangle, when the circumcentre is off the mesh or in an enclosed
// area, or the radius is above half the maximum width: 12 with a maximum of 20, for instance.
// `radius` is the circumradius in either case.
Vertex CenterlineTracer::JunctionCenterPoint(TinIndex triangle, double& radius) const {
    const Tin::Circle circle = m_tin->Circumcircle(triangle);
    radius = circle.radius;
    const TinIndex holder = m_tin->TriangleAt(circle.center, triangle);
    if (holder <= 0 || m_tin->TriangleTag(holder) == -1 || radius > 0.5 * m_maximumWidth)
        return TrianglePoint(triangle, m_tin->Centroid(triangle));
    return TrianglePoint(triangle, circle.center);
}

// Placing the junction's points.

bool CenterlineTracer::PlaceJunctionPoints(Junction& junction, Path& output) {
    const std::vector<Arm>& arms = junction.arms;
    const size_t n = arms.size();
    const int32_t p = junction.position;
    const Vertex centroid = TrianglePoint(junction.seed, m_tin->Centroid(junction.seed));
    const auto fail = [&] {
        TagCluster(junction.cluster, c_unresolved);
        return false;
    };
    const auto start = [&](size_t arm) { return arms[arm].segment.from; };
    if (n == 0)
        return fail();
    if (n == 1) {
        // Counts the exits that were gathered, including those since set to 0, so one arm left
        // over from several exits is not enough to place a point.
        if (junction.exits.size() > 1)
            return fail();
        TagCluster(junction.cluster, p);
        output.push_back(junction.point);
    } else if (n == 2) {
        // Below 80 the arms are between 10 and 170 degrees apart and their lines cross at a usable
        // angle. Directions 0 and 120 give 30, so the crossing is tried; 0 and 175 give 85, so the
        // middle of the two starts is taken instead.
        const double v = std::abs(std::abs(AngleDifference(arms[0].segment.Angle(), arms[1].segment.Angle())) - 90);
        Vertex point = centroid;
        if (v < 80) {
            if (const auto crossing = CrossSegmentLines(arms[0].segment, arms[1].segment); !crossing) {
                point = Midpoint3D(start(0), start(1));
            } else {
                const Vertex& q = crossing->point;
                const double d0 = Distance(q.XY(), start(0).XY()), d1 = Distance(q.XY(), start(1).XY());
                // Nearly parallel arms can cross far away, so the mean distance from the arm
                // starts may not exceed the summed corridor widths. A crossing that is turned down
                // leaves the centroid in place.
                if ((d0 + d1) / 2 <= junction.widths) {
                    const TinIndex holder = m_tin->TriangleAt(q.XY(), junction.seed);
                    if (holder > 0 && m_tin->TriangleTag(holder) >= 0 &&
                        (m_tin->ConstrainedEdgeCount(holder) != 0 || Holds(junction.cluster, holder)))
                        point = q;
                }
            }
        } else {
            point = Midpoint3D(start(0), start(1));
        }
        output.push_back(point);
        TagCluster(junction.cluster, p);
    } else {
        // Arms that continue each other in a straight line pair up. Arms run away from the junction, so those of
        // one through-road point opposite ways.
        std::vector<size_t> first, second;
        for (size_t i = 0; i + 1 < n; ++i) {
            for (size_t j = i + 1; j < n; ++j) {
                // Directions of 10 and 175 are 165 apart, 15 short of opposite, and pass. The
                // second test rejects parallel but offset roads: with a maximum width of 20, the
                // start of one arm must lie less than 4 from the line of the other.
                if (180 - std::abs(AngleDifference(arms[i].segment.Angle(), arms[j].segment.Angle())) < 30 &&
                    DistanceToLine(start(i).XY(), arms[j].segment) < m_maximumWidth / 5.0) {
                    first.push_back(i);
                    second.push_back(j);
                }
            }
        }
        const size_t m = first.size();
        if (m == 0) {
            if (n != 3)
                return fail();
            output.push_back(centroid);
            TagCluster(junction.cluster, p);
        } else if (m == 1) {
            if (n == 3) {
                output.push_back(ThreeArmJunctionPoint(junction, first[0], second[0]));
                TagCluster(junction.cluster, p);
            } else if (n == 4) {
                if (!FourArmJunctionPoints(junction, first[0], second[0], output))
                    return fail();
            } else {
                return fail();
            }
        } else if (n == 3 && m == 2) {
            // With three arms, two pairs must share an arm, so there is no single through-road to
            // prefer.
            output.push_back(centroid);
            TagCluster(junction.cluster, p);
        } else if (n == 6 && m == 2) {
            return fail();
        } else {
            // Where the through-lines of the pairs cross.
            int32_t q = p;
            bool held = false;
            Vertex last;
            for (size_t a = 0; a + 1 < m; ++a) {
                for (size_t b = a + 1; b < m; ++b) {
                    Vertex point;
                    held = ThroughLineCrossing(junction, first[a], second[a], first[b], second[b], point);
                    if (!held)
                        continue;
                    last = point;
                    // Crossings within a fifth of the maximum width of the last point kept are
                    // treated as the same place and add no point.
                    if (!output.empty() && !(Distance(point.XY(), output.back().XY()) > m_maximumWidth / 5.0))
                        continue;
                    // The point must be in `output` before the tagging, which takes the last entry
                    // as the point that `value` stands for. `q` moves on only with a point added,
                    // which keeps tags and positions in step.
                    output.push_back(point);
                    const std::array<size_t, 4> through{first[a], second[a], first[b], second[b]};
                    TagArmTriangles(junction, q++, through, output);
                }
            }
            // Two pairs give a single crossing to test, so `held` and `last` describe exactly that
            // one. The arm left over then gets a point of its own if it meets a neighbour more
            // than a quarter of the maximum width away.
            if (n == 5 && m == 2 && held) {
                std::array<bool, 5> unpaired{true, true, true, true, true};
                for (size_t arm : first)
                    unpaired[arm] = false;
                for (size_t arm : second)
                    unpaired[arm] = false;
                const auto k =
                    static_cast<size_t>(std::find(unpaired.begin(), unpaired.end(), true) - unpaired.begin());
                size_t neighbour = 0;
                Vertex point;
                if (k < 5 && UnpairedArmCrossing(junction, k, neighbour, point) &&
                    PointDistance(&point, &last) > 0.25 * m_maximumWidth) {
                    output.push_back(point);
                    const std::array<size_t, 2> pair{k, neighbour};
                    TagArmTriangles(junction, q, pair, output);
                }
            }
        }
    }
    if (output.empty())
        return fail();
    // With fewer arms the whole cluster has been tagged already. Here some exits may belong to a
    // second or later point, and just the triangles still at 0 fall to the first.
    if (n >= 4)
        TagUntaggedCluster(junction.cluster, p);
    return true;
}

// Each through-road is drawn between the starts of its two arms. The roads must cross at more than
// 45 and less than 135 degrees, and the crossing must lie strictly between the starts of the
// second pair.
bool CenterlineTracer::ThroughLineCrossing(const Junction& junction, size_t i1, size_t j1, size_t i2, size_t j2,
                                           Vertex& point) const {
    const auto start = [&](size_t arm) { return junction.arms[arm].segment.from; };
    const Segment first{start(i1), start(j1)}, second{start(i2), start(j2)};
    const double difference = std::abs(AngleDifference(first.Angle(), second.Angle()));
    if (difference <= 45 || difference >= 135)
        return false;
    const auto crossing = CrossSegmentLines(first, second);
    if (!crossing || !(crossing->alongSecond > 0 && crossing->alongSecond < 1))
        return false;
    point = crossing->point;
    return true;
}

Vertex CenterlineTracer::ThreeArmJunctionPoint(const Junction& junction, size_t i, size_t j) const {
    const auto& arms = junction.arms;
    // The three indices add up to 3, so the arm outside the pair is what remains: for 0 and 2 it
    // is 1.
    const size_t k = 3 - i - j;
    // The line between the paired starts is tried first, then the two arms themselves. The
    // crossing must fall within the candidate, while the third arm may be extended in either
    // direction; if none fits, the middle of the paired starts serves.
    for (const Segment& through :
         {Segment{arms[i].segment.from, arms[j].segment.from}, arms[i].segment, arms[j].segment}) {
        const auto crossing = CrossSegmentLines(through, arms[k].segment);
        if (crossing && crossing->alongFirst > 0 && crossing->alongFirst < 1)
            return crossing->point;
    }
    return Midpoint3D(arms[i].segment.from, arms[j].segment.from);
}

// One pair forms the through-road, and each of the other two arms is carried to it, giving up to
// two points. An empty `output` with a true result is still possible and is turned into a failure
// by the caller.
bool CenterlineTracer::FourArmJunctionPoints(Junction& junction, size_t i, size_t j, Path& output) {
    const auto& arms = junction.arms;
    std::array<size_t, 2> unpaired{};
    for (size_t arm = 0, found = 0; arm < 4; ++arm) {
        if (arm != i && arm != j)
            unpaired[found++] = arm;
    }
    // Neighbours in the ring of four arms: 0 and 3 count, while 0 and 2 do not. If the pair is
    // adjacent, so are the other two arms, which may then meet each other before they reach the
    // through-road.
    const bool adjacent = j - i == 1 || (i == 0 && j == 3);
    output.clear();
    const Segment through{arms[i].segment.from, arms[j].segment.from};
    std::optional<SegmentCrossing> y;
    if (adjacent)
        y = CrossSegmentLines(arms[unpaired[0]].segment, arms[unpaired[1]].segment);
    size_t lastArm = unpaired[0];
    double x = 0;
    Vertex z;
    bool madeZ = false;
    for (size_t u : unpaired) {
        for (const Segment& candidate : {through, arms[i].segment, arms[j].segment}) {
            const auto crossing = CrossSegmentLines(candidate, arms[u].segment);
            if (!crossing)
                continue;
            // Kept for a crossing outside the candidate as well, since the comparison below needs
            // the last crossing found, whether or not it became a point.
            x = crossing->alongSecond;
            z = crossing->point;
            madeZ = true;
            if (crossing->alongFirst > 0 && crossing->alongFirst < 1) {
                output.push_back(crossing->point);
                lastArm = u;
                break;
            }
        }
    }
    // Both shares are measured along the second unpaired arm. Arms point away from the junction,
    // so meeting places behind their start are negative: with -3 for the through-road and -1.5 for
    // the other arm, the two side arms join first and then reach the road together.
    const bool swapped = adjacent && y && std::abs(x) > std::abs(y->alongSecond);
    if (swapped && output.size() == 2 && madeZ &&
        Distance(y->point.XY(), z.XY()) > Distance(y->point.XY(), output[0].XY()))
        output[1] = y->point;
    // An adjacent pair needs both crossings.
    if (adjacent && output.size() != 2)
        return false;
    if (output.size() == 2) {
        // Points this close would make a meaningless short junction line, so they become one: the
        // first for an adjacent pair, otherwise the middle of both.
        if (!(Distance(output[0].XY(), output[1].XY()) > m_maximumWidth / 5.0)) {
            if (adjacent)
                output.pop_back();
            else
                output = {Midpoint3D(output[0], output[1])};
        } else {
            // The second point is stored right after the first, so its tag is one higher. Exits
            // not tagged here are left at 0 for the caller to give to the first point.
            const int32_t second = junction.position + 1;
            const auto tagExit = [&](size_t arm) {
                if (const TinIndex edge = junction.exitEdges[arms[arm].exit]; edge > 0)
                    m_tin->SetTriangleTag(Tin::TriangleOf(edge), second);
            };
            if (!adjacent) {
                tagExit(lastArm);
            } else if (swapped) {
                tagExit(unpaired[0]);
                tagExit(unpaired[1]);
            } else {
                // Adding 3 modulo 4 steps back by one without a negative index. For the pair 0 and
                // 1 and last arm 3, `after` is 0, a through arm, so the exits of arms 3 and 0 go
                // to the second point.
                const size_t after = (lastArm + 1) % 4, before = (lastArm + 3) % 4;
                tagExit(lastArm);
                tagExit(after == i || after == j ? after : before);
            }
        }
    }
    return true;
}

// Crosses the arm with the one before it in the ring, or with the one after when the first is
// within 50 degrees, as lines that nearly coincide cross at an unstable place. The crossing is not
// limited to the segments.
bool CenterlineTracer::UnpairedArmCrossing(const Junction& junction, size_t k, size_t& neighbour, Vertex& point) const {
    const auto& arms = junction.arms;
    const size_t n = arms.size();
    neighbour = k == 0 ? n - 1 : k - 1;
    if (std::abs(AngleDifference(arms[k].segment.Angle(), arms[neighbour].segment.Angle())) <= 50)
        neighbour = (k + 1) % n;
    const auto crossing = CrossSegmentLines(arms[k].segment, arms[neighbour].segment);
    if (!crossing)
        return false;
    point = crossing->point;
    return true;
}

void CenterlineTracer::TagArmTriangles(const Junction& junction, int32_t value, std::span<const size_t> arms,
                                       const Path& output) {
    for (size_t arm : arms) {
        const TinIndex exit = junction.exitEdges[junction.arms[arm].exit];
        if (exit <= 0)
            continue;
        const TinIndex triangle = Tin::TriangleOf(exit);
        const int32_t tag = m_tin->TriangleTag(triangle);
        // Turns the tag into an index into `output`: at position 7, a tag of 8 is this junction's
        // point 1. Values outside the list belong to something else and are overwritten. The
        // subtraction is done in 64 bits so that it can't overflow.
        const int64_t earlier = static_cast<int64_t>(tag) - junction.position;
        if (tag == 0 || earlier < 0 || earlier >= static_cast<int64_t>(output.size())) {
            m_tin->SetTriangleTag(triangle, value);
            continue;
        }
        // Already claimed by an earlier point of this junction: the nearer point takes it.
        const WKSPoint middle = EdgeMidpoint(exit).XY();
        if (Distance(middle, output.back().XY()) < Distance(middle, output[static_cast<size_t>(earlier)].XY()))
            m_tin->SetTriangleTag(triangle, value);
    }
}

}  // namespace kessaline
