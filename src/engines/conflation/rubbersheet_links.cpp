/*
 * Turns matched groups of source and target lines into point-to-point links.
 * DeriveRubbersheetLinks joins a group's members into two vertex lists, ChainAligner::Align
 * rewrites both so that equal positions correspond, and LinkList keeps links that share an end
 * from piling up. Align tries pairings suited to the shapes first and falls back on links at
 * junctions followed by Walk, a greedy sweep along both lists. Groups must be handled in order,
 * because the last pair of one is passed to the next as `previous`.
 */
#include "engines/conflation/match_engine.h"
#include "engines/conflation/messages.h"
#include "engines/conflation/shape_class.h"

namespace kessaline::conflation {
namespace {

using Points = std::vector<WKSPoint>;

// Compares by ==, with no tolerance of its own. The walk relies on this to tell whether a vertex,
// copied unchanged into the output, has been used.
bool Holds(std::span<const WKSPoint> points, WKSPoint point) {
    return std::ranges::find(points, point) != points.end();
}

// A list of one point counts as closed too.
bool IsClosed(std::span<const WKSPoint> points) {
    return !points.empty() && points.front() == points.back();
}

// The difference as a share of the longer length: 90 against 100 gives 0.1, which just fails the
// tests for less than 0.1. Two lines without length count as equal.
double LengthRatio(const FeatureRecord& a, const FeatureRecord& b) {
    const double larger = std::max(a.length, b.length);
    return larger == 0 ? 0 : std::abs(a.length - b.length) / larger;
}

/// The foot of `p` on the line through b and b1, and where it lies: 0 at b, 1 at b1.
std::pair<WKSPoint, double> Foot(WKSPoint p, WKSPoint b, WKSPoint b1) {
    const WKSPoint d = b1 - b;
    const double squared = d.x * d.x + d.y * d.y;
    // Repeated vertices make a segment without length; answering b and 0 avoids dividing by zero.
    if (squared == 0)
        return {b, 0};
    // Not clamped, since callers read a value below 0 as behind b and one above 1 as beyond b1.
    // For b (0,0) and b1 (10,0), the point (3,4) gives 0.3 and (12,4) gives 1.2.
    const double t = ((p.x - b.x) * d.x + (p.y - b.y) * d.y) / squared;
    return {b + d * t, t};
}

/// Whether the segments cross inside both, away from their ends.
bool CrossStrictly(WKSPoint a1, WKSPoint a2, WKSPoint b1, WKSPoint b2) {
    const WKSPoint d1 = a2 - a1, d2 = b2 - b1;
    const double denominator = d1.x * d2.y - d1.y * d2.x;
    // Parallel segments count as not crossing, even where they overlap.
    if (denominator == 0)
        return false;
    const WKSPoint e = b1 - a1;
    const double s = (e.x * d2.y - e.y * d2.x) / denominator, t = (e.x * d1.y - e.y * d1.x) / denominator;
    // The strict bounds let two links share an end without counting as crossed. The diagonals
    // (0,0)-(2,2) and (0,2)-(2,0) give s = t = 0.5.
    return s > 0 && s < 1 && t > 0 && t < 1;
}

// Gives -1 where the fraction has no point on the record, so a result must be checked before it is
// used as an index.
int IndexAtFraction(const FeatureRecord& record, double fraction) {
    const auto found = PointAtLengthFraction(record, fraction);
    return found ? found->second : -1;
}

WKSPoint PointAtFraction(const FeatureRecord& record, double fraction) {
    const auto found = PointAtLengthFraction(record, fraction);
    return found ? found->first : WKSPoint{};
}

// Turns and fractions are computed here because Walk indexes both by vertex and computes neither.
// The shape class is taken over from the stored chain record.
FeatureRecord WorkingRecord(const Points& points, int shapeClass) {
    FeatureRecord record(points);
    record.shapeClass = shapeClass;
    record.ComputeTurns();
    record.ComputeFractions();
    return record;
}

/// Two right-angle corners that turn the same way, and no other turn above 10 degrees: the direction of the first
/// leg, and the two corners.
std::optional<std::tuple<double, WKSPoint, WKSPoint>> FindRightAngleCorners(const Points& points) {
    FeatureRecord record(points);
    record.ComputeTurns();
    std::optional<WKSPoint> first, last;
    int positive = 0, negative = 0;
    for (size_t i = 0; i < record.turns.size(); ++i) {
        const double a = record.turns[i];
        // A corner turns by more than 70 and less than 110 degrees, either way. A turn of 45 is
        // neither a corner nor small, so it rules the line out.
        const bool corner = (a > 0 && std::abs(90 - a) < 20) || (a < 0 && std::abs(a + 90) < 20);
        if (corner) {
            ++(a > 0 ? positive : negative);
            (first ? last : first) = points[i];
        } else if (std::abs(a) > 10) {
            return std::nullopt;
        }
    }
    // Both corners must turn the same way, so a Z shape fails. With three corners `last` has been
    // overwritten, but the count refuses the line anyway.
    if (!((positive == 2 && negative == 0) || (negative == 2 && positive == 0)) || !first || !last)
        return std::nullopt;
    return std::tuple{Direction(points.front(), *first), *first, *last};
}

/// The vertex of `record` nearest `point`, looking from `start` on (round a closed line); `start` gets its index.
WKSPoint NearestVertexFrom(WKSPoint point, int& start, const FeatureRecord& record) {
    const auto n = static_cast<int>(record.vertices.size());
    // Past the end, the last vertex is the answer and `start` stays as it was.
    if (start >= n)
        return record.vertices.back();
    const bool closed = IsClosed(record.vertices);
    double best = Distance(point, record.vertices[start]);
    for (int step = 0, j = start; step < n; ++step) {
        if (++j >= n) {
            // On an open line the search never looks back before `start`, which keeps successive
            // pairings in order.
            if (!closed)
                break;
            j = 0;
        }
        const double d = Distance(point, record.vertices[j]);
        // Strictly nearer, so among equally near vertices the one met first stays.
        if (d < best) {
            best = d;
            start = j;
        }
    }
    return record.vertices[start];
}

/// Splits a hook off the line: an end whose point lies back along the rest of the line.
Points TrimEndHook(const Points& line) {
    // The line needs at least three points, or the rest would have no segment to project on;
    // PairCurvedShapes checks this.
    const Points withoutFirst(line.begin() + 1, line.end());
    const FeatureRecord startRecord(withoutFirst);
    const double r0 = ProjectOnRecord(startRecord, line.front(), LineExtension::None).ratio;
    // A ratio strictly between 0 and 1 means that the end projects inside the rest of the line.
    // The front is tested first, and when it has a hook the back is not looked at.
    if (r0 > 0 && r0 < 1) {
        const int index = IndexAtFraction(startRecord, r0);
        return index == -1 ? withoutFirst : Points(line.begin() + index, line.end());
    }
    const Points withoutLast(line.begin(), line.end() - 1);
    const FeatureRecord endRecord(withoutLast);
    const double r1 = ProjectOnRecord(endRecord, line.back(), LineExtension::None).ratio;
    if (r1 > 0 && r1 < 1) {
        const int index = IndexAtFraction(endRecord, r1);
        // Indices in `withoutLast` equal those in `line`, so an index of 2 keeps vertices 0 to 2.
        return index == -1 ? withoutLast : Points(line.begin(), line.begin() + index + 1);
    }
    return line;
}

/// The pairing of the positions of a source and a target chain, so that entry k of one corresponds to entry k of
/// the other.
class ChainAligner {
public:
    // Keeps references to both networks, which must outlive the aligner. One aligner can serve
    // many groups because Align clears the output lists before it pairs anything.
    ChainAligner(FeatureNetwork& source, FeatureNetwork& target, double searchDistance, double xyTolerance)
        : m_source(source), m_target(target), m_d(searchDistance), m_xyTolerance(xyTolerance) {}

    void Align(const FeatureRecord& sourceRecord, std::span<const int64_t> sourceEdges, Points& s,
               const FeatureRecord& targetRecord, Points& t,
               const std::optional<std::pair<WKSPoint, WKSPoint>>& previous);

private:
    void PairVerticesByNearest(const FeatureRecord& a, const FeatureRecord& b);
    void PairStraightShapes(FeatureRecord& a, FeatureRecord& b);
    void PairCurvedShapes(FeatureRecord& a, FeatureRecord& b);
    void SeedJunctionLinks(std::span<const int64_t> sourceEdges, const Points& s, const Points& t);
    void Walk(const Points& s, const Points& t, const FeatureRecord& ra, const FeatureRecord& rb,
              const std::optional<std::pair<WKSPoint, WKSPoint>>& previous);
    bool PreferCurrentTargetVertex(WKSPoint a, WKSPoint b, WKSPoint b1) const;
    // Adds to both lists at once, which keeps them equally long; Walk has one branch that adds to
    // them separately and must keep that rule itself.
    void Link(WKSPoint a, WKSPoint b) {
        m_outA.push_back(a);
        m_outB.push_back(b);
    }

    FeatureNetwork& m_source;
    FeatureNetwork& m_target;
    double m_d, m_xyTolerance;
    // The pairs found so far; entry k of one belongs to entry k of the other. The last entries
    // also guide the walk, which compares new links with the latest one.
    Points m_outA, m_outB;
};

// Rewrites `s` and `t` in place, to equal lengths when a pairing is found. They stay as they were
// when they already correspond or when no strategy links anything.
void ChainAligner::Align(const FeatureRecord& sourceRecord, std::span<const int64_t> sourceEdges, Points& s,
                         const FeatureRecord& targetRecord, Points& t,
                         const std::optional<std::pair<WKSPoint, WKSPoint>>& previous) {
    if (t.empty())
        return;
    const int kS = sourceRecord.shapeClass, kT = targetRecord.shapeClass;
    m_outA.clear();
    m_outB.clear();
    // False when nothing has been linked, which lets the next strategy have its turn.
    const auto take = [&] {
        if (m_outA.empty() || m_outB.empty())
            return false;
        s = m_outA;
        t = m_outB;
        return true;
    };

    if (kS == c_straight && kT == c_hairpin && t.size() >= 4 && !s.empty()) {
        if (const auto corners = FindRightAngleCorners(t)) {
            // Directions are compared round the circle: 350 and 10 differ by 340, which becomes
            // 20.
            double diff = std::abs(Direction(s.front(), s.back()) - std::get<0>(*corners));
            if (diff > 300)
                diff = 360 - diff;
            if (diff < 30) {
                Link(s.front(), t.front());
                const WKSPoint corner = std::get<1>(*corners);
                // Vertex 0 is already linked to the target's start, so the search begins at 1. A
                // source of two vertices keeps 1, its end, and the check below covers a source of
                // one.
                size_t nearest = 1;
                for (size_t i = 2; i < s.size(); ++i) {
                    if (Distance(s[i], corner) < Distance(s[nearest], corner))
                        nearest = i;
                }
                if (nearest < s.size())
                    Link(s[nearest], corner);
            }
            if (take())
                return;
            m_outA.clear();
            m_outB.clear();
        }
    }

    FeatureRecord ra = WorkingRecord(s, kS), rb = WorkingRecord(t, kT);
    const bool closed = IsClosed(s) || IsClosed(t);
    // Lists of equal size and shape class already pair by position if their inner vertices lie at
    // nearly equal fractions, such as 0.50 and 0.53, and their lengths differ by less than a
    // tenth. Lines of two vertices have no inner ones and pass on length alone.
    if (s.size() == t.size() && kS == kT && !closed) {
        bool alike = true;
        const auto m = static_cast<int>(ra.fractions.size()) - 1;
        for (int i = 1; m > 1 && i < m; ++i)
            alike = alike && std::abs(rb.fractions[i] - ra.fractions[i]) < 0.05;
        if (alike && LengthRatio(ra, rb) < 0.1)
            return;
    }
    // Picks a pairing by shape. Combinations without a branch, such as two open hairpins, link
    // nothing here and go on to the junction links and the walk.
    if (closed) {
        if (kS == c_circular || kT == c_circular)
            PairCurvedShapes(ra, rb);
        else
            PairVerticesByNearest(ra, rb);
    } else if (kS == c_straight) {
        if (kT == c_straight && LengthRatio(ra, rb) < 0.1)
            PairStraightShapes(ra, rb);
        else if (kT == c_circular)
            PairCurvedShapes(ra, rb);
    } else if (kS == c_circular || kT == c_circular) {
        PairCurvedShapes(ra, rb);
    }
    if (take())
        return;
    m_outA.clear();
    m_outB.clear();
    // Must come before Walk, which skips source vertices already linked and takes its bearings
    // from the latest link. Junction pairs therefore stand first in the result, not in their order
    // along the line.
    SeedJunctionLinks(sourceEdges, s, t);
    Walk(s, t, ra, rb, previous);
    take();
}

void ChainAligner::PairVerticesByNearest(const FeatureRecord& a, const FeatureRecord& b) {
    if (a.vertices.empty() || b.vertices.empty())
        return;
    int start = 0;
    const auto n = static_cast<int>(b.vertices.size());
    for (const WKSPoint point : a.vertices) {
        Link(point, NearestVertexFrom(point, start, b));
        // Stepping past the vertex just used keeps the next search from taking it again. An open
        // target that runs out ends the pairing and leaves later source vertices unlinked; a
        // closed one starts again at 0.
        if (++start >= n) {
            if (!IsClosed(b.vertices))
                break;
            start = 0;
        }
    }
}

void ChainAligner::PairStraightShapes(FeatureRecord& a, FeatureRecord& b) {
    const Points& p = a.vertices;
    const Points& q = b.vertices;
    if (p.empty() || q.empty())
        return;
    // A source of two vertices whose ends both lie within the search distance is simply linked end
    // to end.
    if (Distance(p.front(), q.front()) < m_d && Distance(p.back(), q.back()) < m_d && p.size() == 2) {
        Link(p.front(), q.front());
        Link(p.back(), q.back());
        return;
    }
    // Otherwise both lines must turn by less than 10 degrees in all and differ by less than 5% in
    // length. An inner vertex at 0.25 of the source then goes to the point at 0.25 of the target.
    // If this fails too, nothing is linked and Align goes on.
    if (std::abs(TotalTurnAngle(a)) < 10 && std::abs(TotalTurnAngle(b)) < 10 && LengthRatio(a, b) < 0.05) {
        Link(p.front(), q.front());
        Link(p.back(), q.back());
        for (size_t k = 1; k + 1 < p.size(); ++k)
            Link(p[k], PointAtFraction(b, a.fractions[k]));
    }
}

void ChainAligner::PairCurvedShapes(FeatureRecord& a, FeatureRecord& b) {
    // Copies, because the lists may be trimmed or reversed below, while Align still hands the
    // records themselves to Walk.
    Points p = a.vertices, q = b.vertices;
    if (p.empty() || q.empty())
        return;
    const double d0 = Distance(p.front(), q.front()), dl = Distance(p.back(), q.back());
    const std::optional<LineEnds> ends = ProjectLineEnds(p, q, m_xyTolerance);
    const double rF = ends ? ends->r0 : 0, rL = ends ? ends->r1 : 1;
    if (d0 > 2 * dl && ((rF > 0 && q.size() > p.size()) || (rF < 0 && p.size() > q.size()))) {
        // The first vertex of the longer list goes only if its second one lies nearer to the start
        // of the other line.
        if (rF > 0 && q.size() > 1 && d0 > Distance(q[1], p.front())) {
            q.erase(q.begin());
        } else if (rF < 0 && p.size() > 1 && d0 > Distance(p[1], q.front())) {
            p.erase(p.begin());
        } else {
            std::ranges::reverse(p);
            std::ranges::reverse(q);
        }
    }
    FeatureRecord a2(p), b2(q);
    bool projecting = false;
    if (std::abs(a2.length - b2.length) > m_d) {
        // Ends that meet although the lengths differ by more than the search distance point to a
        // hook, which is trimmed off the longer line. Where the ends do not meet, length fractions
        // would not correspond, so inner vertices are projected instead.
        if (Distance(p.front(), q.front()) < m_d && Distance(p.back(), q.back()) < m_d) {
            Points& longer = a2.length > b2.length ? p : q;
            if (longer.size() >= 3) {
                longer = TrimEndHook(longer);
                (a2.length > b2.length ? a2 : b2) = FeatureRecord(longer);
            }
        } else {
            projecting = true;
        }
    }
    // Both ends get a link whatever their distance. Where they lie further apart than the search
    // distance, one of the two points is first replaced by a projection, so a link may start at a
    // place that is no source vertex.
    for (const bool first : {true, false}) {
        WKSPoint from = first ? p.front() : p.back(), to = first ? q.front() : q.back();
        if (Distance(from, to) > m_d) {
            projecting = true;
            if (first ? rF < 0 : rL > 1)
                from = ProjectOnRecord(a2, to, LineExtension::StraightEmbedded).point;
            else
                to = ProjectOnRecord(b2, from, LineExtension::StraightEmbedded).point;
        }
        Link(from, to);
    }
    if (p.size() <= 2)
        return;
    // Against a target of a single segment the fractions are not computed; `projecting` keeps the
    // loop below from using them.
    if (q.size() == 2)
        projecting = true;
    else
        a2.ComputeFractions();
    // An inner vertex goes to the point at its own length fraction if that is within the search
    // distance, else to its projection.
    for (size_t k = 1; k + 1 < p.size(); ++k) {
        const WKSPoint point = p[k];
        if (!projecting && k < a2.fractions.size()) {
            const auto found = PointAtLengthFraction(b2, a2.fractions[k]);
            if (found && Distance(point, found->first) <= m_d) {
                Link(point, found->first);
                continue;
            }
        }
        const LineProjection projection = ProjectOnRecord(b2, point, LineExtension::StraightEmbedded);
        // A vertex that projects off the target, or too far from it, gets no link at all.
        if (projection.ratio >= 0 && projection.ratio <= 1 && projection.offset <= m_d)
            Link(point, projection.point);
    }
}

void ChainAligner::SeedJunctionLinks(std::span<const int64_t> sourceEdges, const Points& s, const Points& t) {
    // With a search distance of 10, a node nearer than 14.14 is accepted.
    const double reach = m_d * 1.414;
    for (const WKSPoint v : s) {
        const std::vector<int64_t> ids = m_source.GetNodeIncidentIds(v, m_xyTolerance);
        // Only a vertex where several edges meet can tell something about a neighbouring chain.
        if (ids.size() <= 1)
            continue;
        for (const int64_t id : ids) {
            const ObjectId e = std::abs(id);
            if (sourceEdges.size() > 1 && ContainsSignedId(e, sourceEdges))
                continue;
            // Goes from the neighbouring edge to its chain and on to the target chain matched with
            // it; zero or less means that there is none, and the next edge is tried.
            const int64_t owner = m_source.GetChainOfMember(e);
            const int64_t m = owner > 0 ? m_source.GetMatchedChain(owner) : 0;
            if (m <= 0)
                continue;
            const Points nodes = m_target.GetChainNodePoints(m);
            if (!nodes.empty()) {
                const WKSPoint p1 = nodes.front(), p2 = nodes.back();
                const double d1 = Distance(v, p1), d2 = Distance(v, p2);
                // The nearer end of the neighbour's match is taken, provided that it is a vertex
                // of this target and not linked yet. The further end is not tried when the nearer
                // one fails.
                if (d1 <= d2 && d1 < reach && Holds(t, p1) && !Holds(m_outB, p1))
                    Link(v, p1);
                else if (d2 < d1 && d2 < reach && Holds(t, p2) && !Holds(m_outB, p2))
                    Link(v, p2);
            }
            // The first neighbour with a matched chain settles the vertex, whether or not it gave
            // a link.
            break;
        }
    }
}

bool ChainAligner::PreferCurrentTargetVertex(WKSPoint a, WKSPoint b, WKSPoint b1) const {
    // With no link to compare with, the nearer of the two target vertices wins.
    if (m_outA.empty() || m_outB.empty())
        return Distance(a, b1) > Distance(a, b);
    const WKSPoint la = m_outA.back(), lb = m_outB.back();
    // The next vertex is better when it practically coincides with `a`, or when `b` is more than
    // five times as far away as the last link is long.
    if (m_xyTolerance > Distance(a, b1) || Distance(a, b) > 5 * Distance(la, lb))
        return false;
    const double last = Direction(la, lb);
    // Otherwise the choice that turns less from the last link wins, which keeps neighbouring links
    // roughly parallel: 10 degrees off for b against 30 for b1 gives true.
    return FoldedAngleDifference(Direction(a, b1), last) > FoldedAngleDifference(Direction(a, b), last);
}

// `i` is the source vertex to place and `j` the start of the current target segment. A round links
// or skips the vertex, or moves to another segment and tries again. The order of the tests
// matters, since later ones rely on what earlier ones have ruled out.
void ChainAligner::Walk(const Points& s, const Points& t, const FeatureRecord& ra, const FeatureRecord& rb,
                        const std::optional<std::pair<WKSPoint, WKSPoint>>& previous) {
    const auto nS = static_cast<int>(s.size()), nT = static_cast<int>(t.size());
    const std::vector<double>& fA = ra.fractions;
    const std::vector<double>& fB = rb.fractions;
    const std::vector<double>& turnA = ra.turns;
    const std::vector<double>& turnB = rb.turns;
    const auto isPrevA = [&](WKSPoint p) { return previous && previous->first == p; };
    const auto isPrevB = [&](WKSPoint p) { return previous && previous->second == p; };
    // The source turns by more than 20 degrees and the target by nearly the same, sign included:
    // 45 and 50 match, 45 and -45 do not.
    const auto corner = [&](int i, int j) { return std::abs(turnA[i]) > 20 && std::abs(turnA[i] - turnB[j]) < 10; };
    int i = 0, j = 0;
    while (i < nS) {
        const WKSPoint a = s[i];
        // Linked already, as a junction or as a repeated vertex; a second link would give one
        // source point two targets.
        if (Holds(m_outA, a)) {
            ++i;
            continue;
        }
        if (j >= nT)
            return;
        WKSPoint b = t[j];
        // At the last vertex of either list there is no next segment to compare, so the walk ends
        // here once the vertex is placed.
        if (i == nS - 1 || j == nT - 1) {
            if (j == nT - 1) {
                if (!Holds(m_outB, b))
                    Link(a, b);
                return;
            }
            const WKSPoint b1 = t[j + 1];
            const auto [q, ratio] = Foot(a, b, b1);
            if (ratio > 1) {
                ++j;
                continue;
            }
            // The foot is taken only if b1 is more than five times as far: with the foot at 2, a
            // b1 at 12 loses and one at 8 wins.
            Link(a, Distance(a, b1) > 5 * Distance(a, q) ? q : b1);
            return;
        }
        const WKSPoint a1 = s[i + 1];
        WKSPoint b1 = t[j + 1];
        auto [q, tq] = Foot(a, b, b1);
        const bool hadLinks = !m_outA.empty();
        const WKSPoint la = hadLinks ? m_outA.back() : WKSPoint{}, lb = hadLinks ? m_outB.back() : WKSPoint{};
        // Reads the latest pair at the time of the call, so it must be called only while both
        // lists are equally long. Links that cross would carry neighbouring places past each
        // other.
        const auto crossesLast = [&](WKSPoint from, WKSPoint to) {
            return !m_outA.empty() && CrossStrictly(from, to, m_outA.back(), m_outB.back());
        };
        const bool crossB = crossesLast(a, b), crossQ = crossesLast(a, q);
        // Without a link yet, the direction is -1 and the length 0.
        const double lastDir = hadLinks ? Direction(la, lb) : -1, lastLen = hadLinks ? Distance(la, lb) : 0;

        if (tq < 0 && std::abs(turnB[j]) > 30) {
            // A sharp target vertex lies behind the source vertex: go on from the segment that it projects on.
            const LineProjection projection = ProjectOnRecord(rb, a, LineExtension::StraightEmbedded);
            if (projection.ratio >= 0 && projection.ratio <= 1 && projection.offset < m_d) {
                const int index = IndexAtFraction(rb, projection.ratio);
                // Only moves forwards. b, b1, q and tq must be renewed together, as the tests
                // below read all four.
                if (index > j && index < nT) {
                    j = index - 1;
                    b = t[j];
                    b1 = t[j + 1];
                    std::tie(q, tq) = Foot(a, b, b1);
                }
            }
        } else if (tq > 1) {
            // The vertex lies beyond this segment. When it and b1 are like corners and it projects
            // inside the following segment, they belong together; the walk goes to the next
            // segment in either case.
            if (j + 2 < nT && corner(i, j + 1)) {
                const double beyond = Foot(a, b1, t[j + 2]).second;
                if (beyond > 0 && beyond < 1) {
                    Link(a, b1);
                    ++i;
                }
                ++j;
            } else if (i == 0 && !isPrevA(a) && !isPrevB(b)) {
                // For the first source vertex: b is linked if the source's far end projects inside
                // the target and b is within the search distance, or if both pairs of ends lie
                // that close.
                const double r = ProjectOnRecord(rb, s.back(), LineExtension::StraightEmbedded).ratio;
                if ((r > 0 && r < 1 && Distance(a, b) < m_d) ||
                    (Distance(s.front(), t.front()) < m_d && Distance(s.back(), t.back()) < m_d)) {
                    Link(a, b);
                    ++i;
                }
                ++j;
            } else if (std::abs(fA[i] - fB[j]) < 0.05 && !Holds(m_outB, b) && !isPrevA(a) && !isPrevB(b)) {
                int k = j;
                const WKSPoint nearest = NearestVertexFrom(a, k, rb);
                // b is kept when no later vertex is nearer, or when the next source vertex falls
                // at or before the nearer one and would be left without room.
                if (k <= j || IndexAtFraction(rb, fA[i + 1]) <= k) {
                    Link(a, b);
                    ++j;
                } else {
                    Link(a, nearest);
                    j = k;
                }
                ++i;
            } else {
                // The end of the previous group's pairing was placed there, so it is passed over
                // and not linked from here.
                if (isPrevA(a))
                    ++i;
                ++j;
            }
            continue;
        }
        // Reached only when the new projection above has moved to another segment and the vertex
        // still lies beyond it.
        if (tq > 1) {
            ++j;
            continue;
        }
        const auto [q1, t2] = Foot(a1, b, b1);
        // The next source vertex projects further back, so the source runs against the target here
        // and this vertex is skipped.
        if (tq > t2) {
            ++i;
            continue;
        }
        if (tq < 0 && t2 <= 0 && ra.length > rb.length && !hadLinks) {
            const double r = ProjectOnRecord(rb, s.back(), LineExtension::StraightEmbedded).ratio;
            // Both vertices lie before a shorter target. The first is skipped when half its
            // overhang exceeds the target length left after the source's end: on a segment of 10,
            // tq = -0.8 gives 4, which beats the 3 left of 100 at r = 0.97.
            if (-0.5 * Distance(b, b1) * tq > (1 - r) * rb.length) {
                ++i;
                continue;
            }
        }
        if ((std::abs(tq) < 0.05 && !crossQ && !Holds(m_outB, b)) || i == 0) {
            // The first vertex is linked in any case once it gets here: to b, unless b is at least
            // five times as far as the foot and the foot is not close to b.
            Link(a, 5 * Distance(a, q) > Distance(a, b) || std::abs(tq) < 0.05 ? b : q);
            ++i;
            continue;
        }
        // The vertex almost reaches b1 and the next one is clearly beyond, as with 0.97 and 1.2.
        // The length test keeps this link from growing to more than five times the last one,
        // unless both are like corners.
        if (1 - tq < 0.05 && t2 - 1 > 0.05 && (5 * lastLen >= Distance(a, b1) || corner(i, j + 1))) {
            Link(a, b1);
            ++j, ++i;
            continue;
        }
        if (tq < 0.5 && !Holds(m_outB, b) && !crossQ) {
            Link(a, b);
            ++i;
            continue;
        }
        if (!Holds(m_outB, b) && !crossB && PreferCurrentTargetVertex(a, b, b1)) {
            Link(a, b);
            ++i;
            continue;
        }
        // b1 suits this vertex better than the next one: it is past the middle and no further from
        // b1, or the fractions agree and the next vertex overshoots by more than this one falls
        // short, as with 0.8 and 1.5.
        const bool advance = (tq > 0.5 && Distance(a1, b1) >= Distance(a, b1)) ||
                             (std::abs(fA[i] - fB[j + 1]) < 0.05 && t2 > 1 && (t2 - 1 > 1 - tq || corner(i, j + 1)));
        if (advance) {
            // Each path below must add exactly one target point, or the two lists go out of step.
            m_outA.push_back(a);
            // Taking b leaves the target's last vertex free for a later source vertex.
            if (j + 1 == nT - 1 && !Holds(m_outB, b) && !crossB) {
                m_outB.push_back(b);
            } else if (FoldedAngleDifference(Direction(a, b1), lastDir) < 30) {
                m_outB.push_back(b1);
                ++j;
            } else {
                // b1 would turn the link by 30 degrees or more, so the point at the same length
                // fraction is weighed against it.
                const auto found = PointAtLengthFraction(rb, fA[i]);
                const int k = found ? found->second : -1;
                const WKSPoint p2 = found ? found->first : WKSPoint{};
                const double diff2 = FoldedAngleDifference(Direction(a, p2), lastDir);
                const bool choose = k >= 0 && k < nT &&
                                    ((k > j + 1 && 5 * lastLen >= Distance(a, p2) && diff2 < 30) ||
                                     (!m_outB.empty() && Holds(m_outB, b1)));
                if (!choose) {
                    m_outB.push_back(b1);
                    ++j;
                } else if (diff2 > FoldedAngleDifference(Direction(a, t[k]), lastDir)) {
                    // Between the vertex t[k] and the exact point, the one that turns less from
                    // the last link is used.
                    m_outB.push_back(t[k]);
                    j = k;
                } else {
                    m_outB.push_back(p2);
                    j = k - 1;
                }
            }
            ++i;
            continue;
        }
        // Where b1 falls on the source by length; k3 equal to i puts it at this vertex.
        const int k3 = IndexAtFraction(ra, fB[j + 1]);
        const bool projectOn =
            (i <= k3 && k3 <= i + 2 && hadLinks && !m_outB.empty() && lastLen > Distance(a, q)) || Holds(m_outB, q);
        if (!projectOn) {
            // The foot is the usual target here. b1 replaces it when the link to the foot would
            // cross the last one, or when b1 corresponds to this vertex and turns the link by less
            // than 30 degrees.
            if (crossQ || (k3 == i && hadLinks && FoldedAngleDifference(Direction(a, b1), Direction(la, lb)) < 30) ||
                (tq > 0.7 && t2 - 1 > 0.05 && k3 >= i && tq < 0.8 && t2 < 1.2 && lastLen > 0 &&
                 FoldedAngleDifference(Direction(a, b1), lastDir) < 30)) {
                Link(a, b1);
                ++j;
            } else {
                Link(a, q);
            }
            ++i;
            continue;
        }
        // A third candidate beside the foot and b1: the target point at the vertex's own length
        // fraction.
        const auto found = PointAtLengthFraction(rb, fA[i]);
        const int k4 = found ? found->second : -1;
        WKSPoint p4 = found ? found->first : WKSPoint{};
        if ((k4 > j + 1 && tq < 0 && t2 < 1) || (k4 == j + 1 && crossesLast(a, p4) && t2 > 1)) {
            Link(a, b1);
            ++j, ++i;
            continue;
        }
        const bool checkDirection = (k4 == j + 1 && 5 * Distance(a, q) > Distance(a, p4)) || tq < 0;
        if (checkDirection) {
            const double d1 = FoldedAngleDifference(Direction(a, p4), lastDir);
            const double d2 = FoldedAngleDifference(Direction(a, q), lastDir);
            // The foot wins ties, and also wins when the link to p4 would cross the last one.
            if (d2 <= d1 || crossesLast(a, p4)) {
                Link(a, q);
            } else if (tq < 1 && t2 - 1 > 0.05 && FoldedAngleDifference(Direction(a, p4), Direction(a1, b1)) > 90 &&
                       2 * Distance(a1, b1) > Distance(a, b1)) {
                Link(a, b1);
                ++j;
            } else {
                // p4 lies beyond the foot of the next source vertex, which would be crowded out.
                // Halfway between the two feet leaves it room: feet at 0.4 and 0.6 replace a p4 at
                // 0.8 by 0.5.
                if (hadLinks && tq > Foot(lb, b, b1).second && Foot(p4, b, b1).second > t2)
                    p4 = (q + q1) * 0.5;
                Link(a, p4);
                int next = j;
                // Brings j to the segment that holds the vertex's fraction. With target fractions
                // 0, 0.3, 0.6 and 1 and a vertex at 0.5, the loop stops at 2 and j becomes 1.
                while (next < nT && fB[next] < fA[i])
                    ++next;
                if (next > j)
                    j = next - 1;
            }
            ++i;
            continue;
        }
        if (!crossesLast(a, q)) {
            Link(a, q);
        } else {
            // The link to the foot would cross the last one. The last link's target is moved to
            // its own foot on this segment if that lies inside it and undoes the conflict;
            // otherwise the vertex stays unlinked.
            const auto [f, r9] = Foot(m_outA.back(), b, b1);
            if (r9 > 0 && r9 < 1 && !crossesLast(a, f)) {
                m_outB.back() = f;
                Link(a, q);
            }
        }
        ++i;
    }
}

}  // namespace

namespace {

/// Links in the order of their addition, found by their ends; a link taken out leaves a gap.
class LinkList {
public:
    // One shared end is enough for a match. The start is looked up before the end, and the
    // earliest position is given.
    std::optional<size_t> Find(WKSPoint from, WKSPoint to) const {
        if (const auto found = m_byFrom.find(from); found != m_byFrom.end())
            return *found->second.begin();
        if (const auto found = m_byTo.find(to); found != m_byTo.end())
            return *found->second.begin();
        return std::nullopt;
    }
    // The position must hold a link that has not been removed.
    const RubbersheetLink& operator[](size_t position) const { return *m_links[position]; }
    void Append(const RubbersheetLink& link) {
        // The size before the link is added is the position that it will get, so both indexes are
        // filled first.
        m_byFrom[link.from].insert(m_links.size());
        m_byTo[link.to].insert(m_links.size());
        m_links.emplace_back(link);
    }
    void Remove(size_t position) {
        // A reference into the list, so the slot may be emptied only after both indexes have been
        // updated from it.
        const RubbersheetLink& link = *m_links[position];
        for (auto* index : {&m_byFrom, &m_byTo}) {
            auto& positions = (*index)[index == &m_byFrom ? link.from : link.to];
            positions.erase(position);
            // Find reads the first position of any entry it meets, so an entry without positions
            // must not stay.
            if (positions.empty())
                index->erase(index == &m_byFrom ? link.from : link.to);
        }
        m_links[position].reset();
    }
    std::vector<RubbersheetLink> Links() const {
        std::vector<RubbersheetLink> links;
        for (const std::optional<RubbersheetLink>& link : m_links) {
            if (link)
                links.push_back(*link);
        }
        return links;
    }

private:
    // Slots are emptied but not erased, which keeps the positions in both indexes valid.
    std::vector<std::optional<RubbersheetLink>> m_links;
    std::map<WKSPoint, std::set<size_t>> m_byFrom, m_byTo;
};

}  // namespace

std::vector<RubbersheetLink> MatchEngine::DeriveRubbersheetLinks(Execution& run) {
    LinkList links;
    if (m_groups.empty())
        return {};
    run.Inform(msg::WritingLinks());
    Progressor progress = run.Progress(msg::WritingLinks().text, static_cast<int64_t>(m_groups.size()));
    ChainAligner aligner(m_source, m_target, m_searchDistance, m_xyTolerance);
    std::optional<std::pair<WKSPoint, WKSPoint>> previous;
    const double reach = m_searchDistance * 1.414;
    const auto chainPoints = [](const FeatureNetwork& network, std::span<const int64_t> ids,
                                std::span<const int64_t> chain) {
        Points points;
        for (const int64_t e : ids) {
            // The chain holds signed ids and is searched by absolute value, so that the signed
            // form can be passed on for the points.
            const auto stored = std::ranges::find_if(chain, [&](int64_t id) { return std::abs(id) == e; });
            const std::vector<WKSPoint> piece = network.GetMemberPoints(stored != chain.end() ? *stored : e);
            auto from = piece.begin();
            // Consecutive members share a vertex; A, B followed by B, C must give A, B, C, without
            // a segment of no length.
            if (!points.empty() && from != piece.end() && *from == points.back())
                ++from;
            points.insert(points.end(), from, piece.end());
        }
        return points;
    };
    for (const MatchGroup& group : m_groups) {
        run.CheckTrackCancel();
        progress.Step();
        if (group.sourceIds.empty() || group.targetIds.empty())
            continue;
        const ObjectId s0 = std::abs(group.sourceIds.front()), t0 = std::abs(group.targetIds.front());
        const int64_t sourceChain = m_source.GetChainOfMember(s0), targetChain = m_target.GetChainOfMember(t0);
        const std::vector<int64_t> sourceEdges = m_source.GetChainMembers(sourceChain).value_or(std::vector<int64_t>{});
        const std::vector<int64_t> targetEdges = m_target.GetChainMembers(targetChain).value_or(std::vector<int64_t>{});
        Points s = chainPoints(m_source, group.sourceIds, sourceEdges);
        Points t = chainPoints(m_target, group.targetIds, targetEdges);
        const FeatureRecord* sourceRecord = m_source.GetChainRecord(sourceChain);
        const FeatureRecord* targetRecord = m_target.GetChainRecord(targetChain);
        if (!s.empty() && sourceRecord && targetRecord)
            aligner.Align(*sourceRecord, sourceEdges, s, *targetRecord, t, previous);
        if (s.empty() || t.empty())
            continue;
        // Set even if the group gives no links below. After a successful Align these are the last
        // pair of the rewritten lists.
        previous = {s.back(), t.back()};
        // Pairs are read by position, so a target with fewer points than the source cannot be
        // used; surplus target points are ignored.
        if (s.size() > t.size())
            continue;
        for (size_t k = 0; k < s.size(); ++k) {
            const WKSPoint p = s[k], q = t[k];
            if (Distance(p, q) > reach)
                continue;
            const size_t cS = m_source.GetNodeIncidentIds(p, m_xyTolerance).size();
            const size_t cT = m_target.GetNodeIncidentIds(q, m_xyTolerance).size();
            // A point where several edges meet belongs to no single feature, so that side gets -1
            // in place of a feature.
            const RubbersheetLink link{p, q, cS > 1 ? -1 : m_source.FeatureOf(s0),
                                       cT > 1 ? -1 : m_target.FeatureOf(t0)};
            // A link that shares either end with an earlier one is dropped, unless both its ends
            // stand at junctions.
            const std::optional<size_t> same = links.Find(p, q);
            if (!same) {
                links.Append(link);
            } else if (link.source == -1 && link.target == -1) {
                // At a junction the later link wins, unless both stand at junctions of different sizes.
                const RubbersheetLink& earlier = links[*same];
                if (!(earlier.source == -1 && earlier.target == -1 && cS != cT)) {
                    // `earlier` refers to the slot emptied here and must not be read afterwards.
                    links.Remove(*same);
                    links.Append(link);
                }
            }
        }
    }
    return links.Links();
}

}  // namespace kessaline::conflation
