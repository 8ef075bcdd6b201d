/*
 * Finds the counterpart of a bent line in the other input, either as a whole chain of like shape
 * or by regrouping lines of the other network into a chain that fits. `MatchBentShapeFeature`
 * handles lines with two corners and builds a missing match from the lines along their three legs.
 * `MatchEndBendFeature` handles hooks by vertex count; for three vertices, `FormAngleFromSegments`
 * tests whether two straight chains form the corner, and `AssembleAngleFeature` turns its code
 * into a new chain. Both matchers return the id of a chain of the other network or -1 and report a
 * distance as score. A successful match can change the chains of that network, so chain ids and
 * members read before it may no longer fit.
 */
#include "engines/conflation/match_engine.h"
#include "engines/conflation/shape_class.h"

namespace kessaline::conflation {
namespace {

constexpr double c_largest = std::numeric_limits<double>::max();

/// The members of a chain that are not in `taken`, whichever way either holds them.
std::vector<int64_t> Without(std::vector<int64_t> members, std::span<const int64_t> taken) {
    // The list is the function's own copy, so the caller's chain does not change until it is
    // updated. A member 7 goes even when `taken` holds -7.
    std::erase_if(members, [&](int64_t member) { return ContainsSignedId(member, taken); });
    return members;
}

/// A difference of two leg directions as the two-corner search measures it: one below 0 counts by its size, and
/// then, beyond 270, from 360.
double LegDifference(double e) {
    if (e < 0) {
        e = -e;
        if (e > 270)
            e = 360 - e;
    }
    return e;
}

bool NearlyParallel(double difference) {
    // Direction along a line does not matter: differences of 10 and 165 both pass, 45 does not.
    return difference < 30 || std::abs(difference - 180) < 30;
}

double NormalDirection(double degrees) {
    // fmod keeps the sign of its argument, hence the second step: 390 becomes 30, and -30 stays
    // -30 and is then lifted to 330.
    const double d = std::fmod(degrees, 360.0);
    return d < 0 ? d + 360 : d;
}

}  // namespace

// Looks first for a whole chain with the same two corners and only then builds one from the lines
// along the legs. The score is written only together with a result, so on -1 the caller's value
// stands. The first search leaves the chains as they are; the second regroups them.
int64_t MatchEngine::MatchBentShapeFeature(int side, int64_t f, double& score) {
    FeatureNetwork& o = Other(side);
    FeatureRecord* rec = Network(side).GetChainRecord(f);
    if (!rec || (rec->shapeClass != c_oneSidedBend && rec->shapeClass != c_hairpin && rec->shapeClass != c_longLeggedU))
        return -1;
    const FeatureRecord::SharpestTurns turns = rec->FindSharpestTurns();
    const int i1 = turns.first, i2 = turns.second;
    // Two corners that bend opposite ways form no such shape. The indices come in vertex order,
    // which the leg directions and the spans further down depend on.
    if (i1 < 0 || i2 < 0 || turns.firstAngle * turns.secondAngle < 0)
        return -1;
    const std::vector<WKSPoint>& p = rec->vertices;
    const double dir1 = Direction(p.front(), p[i1]), dir2 = Direction(p[i2], p.back());

    // A whole chain of the other input with the same two corners, its centre the nearest.
    double best = m_searchDistance;
    int64_t result = -1;
    for (const EdgeHit& hit : QueryHits(rec->keyPoint, side, f)) {
        if (hit.side == side)
            continue;
        const int64_t owner = o.GetChainOfMember(hit.edge);
        FeatureRecord* other = owner > 0 ? o.GetChainRecord(owner) : nullptr;
        // A one-sided bend accepts only its own class; a hairpin or a long-legged U accepts any
        // class here and leaves the choice to the corner tests.
        if (!other || (rec->shapeClass == c_oneSidedBend && other->shapeClass != c_oneSidedBend))
            continue;
        const double dc = Distance(rec->keyPoint, other->keyPoint);
        if (!(dc < best))
            continue;
        FeatureRecord::SharpestTurns corners = other->FindSharpestTurns();
        if (corners.first < 0 || corners.second < 0 || corners.firstAngle * corners.secondAngle < 0)
            continue;
        // A copy, since it may be reversed while the stored record must keep its direction.
        std::vector<WKSPoint> q = other->vertices;
        // Walking a line the other way flips the sign of its turns, so opposite signs mean that
        // the other line is drawn in reverse. The corners have to be found again on the reversed
        // points, as their indices and order change too.
        if (corners.firstAngle * turns.firstAngle < 0) {
            std::ranges::reverse(q);
            FeatureRecord reversed(q);
            corners = reversed.FindSharpestTurns();
            if (corners.first < 0 || corners.second < 0)
                continue;
        } else if (Distance(p.front(), q.front()) > Distance(p.front(), q.back())) {
            // The corners bend alike, yet the lines start at opposite ends, so no direction makes
            // both agree.
            continue;
        }
        const double e1 = LegDifference(dir1 - Direction(q.front(), q[corners.first]));
        const double e2 = LegDifference(dir2 - Direction(q[corners.second], q.back()));
        // Both outer legs must agree within 30 degrees, and the starts may lie at most five times
        // as far apart as the centres: centres 2 apart allow starts up to 10 apart.
        if (e1 > 30 || e2 > 30 || Distance(p.front(), q.front()) > 5 * dc)
            continue;
        result = owner;
        best = dc;
    }
    if (result > 0) {
        score = best;
        return result;
    }

    // Else the lines of the other input that run along its three legs, taken out of their chains into one.
    std::vector<int64_t> edges;
    std::vector<WKSPoint> points;
    const std::span<const WKSPoint> all = p;
    // The three spans share their corner vertices: with six points and corners at 2 and 4 they
    // cover 0 to 2, 2 to 4 and 4 to 5. All three calls get the same two lists, so the lines of the
    // legs gather in leg order.
    int64_t r1 = FindArmCounterpart(side, f, all.first(i1 + 1), edges, points);
    if (r1 == 0)
        return -1;
    int64_t r2 = FindArmCounterpart(side, f, all.subspan(i1, i2 - i1 + 1), edges, points);
    int64_t r3 = FindArmCounterpart(side, f, all.subspan(i2), edges, points);
    if (points.empty() || r1 < 0)
        return -1;
    // With a counterpart for the first leg alone the evidence is thin, so the gathered points must
    // cover at least half, and the chain they come from, if it has a record, must itself be a
    // corner or a bend at a long leg.
    if (r2 == 0 && r3 == 0) {
        const std::optional<LineOverlap> overlap = MeasureLineOverlap(points, p);
        if (!overlap || overlap->overlap < 0.5)
            return -1;
        const FeatureRecord* owner = o.GetChainRecord(r1);
        if (owner && owner->shapeClass != c_singleCorner && owner->shapeClass != c_bendAtLongLeg)
            return -1;
    }
    FeatureRecord made(points);
    made.ComputeTurns();
    made.ComputeFractions();
    ClassifyFeatureShape(made, false, m_searchDistance);
    // Past the filter at the top, this branch is reached only for a one-sided bend whose made line
    // came out as some other shape; it then has to lie along the record. In the other cases the
    // made line takes over the record's class, with its midpoint as centre.
    if (made.shapeClass != c_oneSidedBend && made.shapeClass != c_singleCorner && rec->shapeClass != c_hairpin &&
        rec->shapeClass != c_longLeggedU) {
        if (!BufferOverlapTest(*rec, made))
            return -1;
    } else {
        made.shapeClass = rec->shapeClass;
        made.keyPoint = MidpointOnLine(made.vertices);
    }

    // What remains of each source chain is worked out before any chain is updated, while the
    // member lists are still complete.
    const std::vector<int64_t> e1 = Without(o.GetChainMembers(r1).value_or(std::vector<int64_t>{}), edges);
    std::vector<int64_t> e2, e3;
    if (r2 > 0 && r2 != r1) {
        e2 = Without(o.GetChainMembers(r2).value_or(std::vector<int64_t>{}), edges);
        // Legs may share a chain. Each chain is updated once, so a repeated id is set to 0: legs
        // from chains 4, 4, 9 leave r2 = 0 and r3 = 9.
        if (r3 == r2)
            r3 = 0;
    } else {
        r2 = 0;
    }
    // The first leg's chain is the one the result takes over.
    if (r3 == r1)
        r3 = 0;
    if (r3 > 0)
        e3 = Without(o.GetChainMembers(r3).value_or(std::vector<int64_t>{}), edges);
    int64_t n = r1;
    // If other lines remain, chain r1 keeps them and the gathered lines form a new chain; if none
    // do, r1 itself becomes the match and no empty chain is left behind.
    if (!e1.empty()) {
        o.UpdateChain(r1, e1);
        n = o.AddChain(edges);
    } else {
        o.UpdateChain(r1, edges);
    }
    // The record is looked up after the regrouping, under the id that the match ended up with, and
    // then receives the shape worked out above.
    FeatureRecord* stored = o.GetChainRecord(n);
    if (!stored)
        return -1;
    *stored = made;
    if (r2 > 0)
        o.UpdateChain(r2, std::move(e2));
    if (r3 > 0)
        o.UpdateChain(r3, std::move(e3));
    if (made.shapeClass == c_singleCorner) {
        score = c_largest;
        for (const WKSPoint point : p)
            score = std::min(score, Distance(made.keyPoint, point));
    } else {
        score = Distance(rec->keyPoint, made.keyPoint);
    }
    return n;
}

// Tests whether two segments form the record's corner and packs how they lie into a code from 1 to
// 8: 1 to 4 when s1 is the first leg, 5 to 8 when s2 is; within each four, the first two when that
// leg runs towards the corner, and odd when the other segment starts there. If s2 is the leg, runs
// away from the corner and s1 starts there, the code is 4 + 3 = 7. The second value is the
// distance between the two corners.
std::optional<std::pair<int, double>> MatchEngine::FormAngleFromSegments(const FeatureRecord& rec, const Segment& s1,
                                                                         const Segment& s2) const {
    // The leg that runs from the record's first point to its corner, either way round, comes first.
    const double r = Direction(rec.vertices.front(), rec.keyPoint);
    const auto along = [&](const Segment& s, double direction) {
        // Adding 180 for the reverse test can take the direction past 360, so it is brought back
        // into range first.
        return FoldedAngleDifference(Direction(s.start, s.end), NormalDirection(direction)) < 30;
    };
    const Segment* leg = nullptr;
    const Segment* other = nullptr;
    int sense = 0;
    if (along(s1, r))
        leg = &s1, other = &s2, sense = 1;
    else if (along(s1, r + 180))
        leg = &s1, other = &s2, sense = -1;
    else if (along(s2, r))
        leg = &s2, other = &s1, sense = 2;
    else if (along(s2, r + 180))
        leg = &s2, other = &s1, sense = -2;
    else
        return std::nullopt;
    // `far` is the end of the leg where the corner should be, whichever way the segment is drawn;
    // `near` corresponds to the record's first point.
    const WKSPoint near = sense > 0 ? leg->start : leg->end, far = sense > 0 ? leg->end : leg->start;
    WKSPoint third;
    bool atStart = false;
    // The segments must share the corner point exactly; ends that are merely close do not count.
    if (other->start == far)
        third = other->end, atStart = true;
    else if (other->end == far)
        third = other->start;
    else
        return std::nullopt;
    const int base = std::abs(sense) == 1 ? 0 : 4;
    const int code = base + (sense > 0 ? (atStart ? 1 : 2) : (atStart ? 3 : 4));
    // A negative product means that the pair bends the opposite way. A turn of 0 on either side
    // lets it through.
    if (TurnAngle(near, far, third) * TurnAngle(rec.vertices.front(), rec.keyPoint, rec.vertices.back()) < 0)
        return std::nullopt;
    return std::pair{code, Distance(rec.keyPoint, far)};
}

// Cuts the lines around the corner out of chains a and b and joins them into a new chain that
// reads from the record's first point through the corner to its last. Each id gets its own member
// list, so a and b must differ, or a line could be taken twice. Every return of -1 comes before
// the first change to the network.
int64_t MatchEngine::AssembleAngleFeature(int otherSide, int64_t a, int64_t b, int code, const FeatureRecord& rec) {
    FeatureNetwork& o = Network(otherSide);
    if (rec.shapeClass != c_hook || rec.vertices.empty())
        return -1;
    std::vector<int64_t> membersA = o.GetChainMembers(a).value_or(std::vector<int64_t>{});
    std::vector<int64_t> membersB = o.GetChainMembers(b).value_or(std::vector<int64_t>{});
    if (membersA.empty() || membersB.empty())
        return -1;
    // Unpacks the code of `FormAngleFromSegments`, so both must change together. A chain that runs
    // towards the corner has its last line there and is walked from the back. Code 7 means that b
    // comes first and both chains are walked from the front.
    const bool aFirst = code <= 4;
    const bool firstFromLast = code == 1 || code == 2 || code == 5 || code == 6;
    const bool secondFromLast = code % 2 == 0;
    // References, not copies: what the walks take out is gone from membersA and membersB, which
    // are written back at the end.
    std::vector<int64_t>& first = aFirst ? membersA : membersB;
    std::vector<int64_t>& second = aFirst ? membersB : membersA;

    // Each walk leaves the corner, taking lines while they come nearer to the record's end on their side: the first
    // toward its first point, the second toward its last. Lines are taken in the way the walk runs.
    std::vector<int64_t> made;
    const auto walk = [&](std::vector<int64_t>& chain, bool fromLast, bool towardFirst) {
        const WKSPoint end = towardFirst ? rec.vertices.front() : rec.vertices.back();
        double previous = Distance(rec.keyPoint, end);
        while (!chain.empty()) {
            const int64_t stored = fromLast ? chain.back() : chain.front();
            // The sign is chosen so that the made chain reads in one direction. On the first side
            // a chain stored towards the corner keeps 7 as 7, and one stored away from it gives
            // -7; on the second side it is the reverse.
            const int64_t member = (towardFirst ? !fromLast : fromLast) ? -stored : stored;
            const std::vector<WKSPoint> points = o.GetMemberPoints(member);
            if (points.empty())
                break;
            const double d = Distance(towardFirst ? points.front() : points.back(), end);
            // The walk starts with the distance from corner to end and takes a line only if its
            // outer end is nearer. From 10, outer ends at 6, 2 and 5 give two lines and stop at
            // the third, which stays in its chain.
            if (!(d < previous))
                break;
            previous = d;
            // On the first side each line goes in front of those already taken, on the second side
            // behind them, so the corner stays in the middle.
            made.insert(towardFirst ? made.begin() : made.end(), member);
            chain.erase(fromLast ? chain.end() - 1 : chain.begin());
        }
    };
    walk(first, firstFromLast, true);
    walk(second, secondFromLast, false);
    if (made.empty())
        return -1;
    const int64_t n = o.AddChain(made);
    o.UpdateChain(a, membersA);
    o.UpdateChain(b, membersB);
    return n;
}

// A hook of three vertices can match a like hook, two straight chains or an unclassified chain
// along it; a longer one can match a like hook or a neighbour extended by one line. The score is
// left alone when the record is no hook, and is the search distance whenever a hook finds nothing.
int64_t MatchEngine::MatchEndBendFeature(int side, int64_t f, double& score) {
    FeatureNetwork& o = Other(side);
    FeatureRecord* rec = Network(side).GetChainRecord(f);
    if (!rec || rec->shapeClass != c_hook)
        return -1;
    double best = m_searchDistance;
    int64_t result = -1;
    const double r = rec->value;
    const std::vector<EdgeHit> hits =
        rec->vertices.size() >= 3 ? QueryHits(rec->keyPoint, side, f) : std::vector<EdgeHit>{};
    // The hits cover both inputs. Those of the record's own side, and lines whose chain has no
    // record, come back with a null pointer, which the loops skip.
    const auto ownerOf = [&](const EdgeHit& hit) -> std::pair<int64_t, FeatureRecord*> {
        if (hit.side == side)
            return {-1, nullptr};
        const int64_t owner = o.GetChainOfMember(hit.edge);
        return {owner, owner > 0 ? o.GetChainRecord(owner) : nullptr};
    };
    // The distance of a chain of the other input that bends alike at an end, its corner within `best`.
    const auto likeBend = [&](const FeatureRecord& other) -> std::optional<double> {
        const double dc = Distance(rec->keyPoint, other.keyPoint);
        // `best` is read at each call. In the search for three vertices it shrinks with every
        // find, so the nearest hook wins; for longer lines it stays at the search distance.
        if (other.shapeClass == c_hook && dc < best && FoldedAngleDifference(r, other.value) < 30)
            return dc;
        return std::nullopt;
    };

    if (rec->vertices.size() == 3) {
        // A corner like it, or two straight chains that meet at one; an unclassified chain along it will do.
        const double c = Direction(rec->keyPoint, rec->vertices.back());
        struct Slot {
            Segment segment;
            int64_t owner = -1;
        };
        Slot first, second;
        for (const EdgeHit& hit : hits) {
            const auto [owner, other] = ownerOf(hit);
            if (!other)
                continue;
            if (other->shapeClass == c_hook) {
                if (const std::optional<double> dc = likeBend(*other)) {
                    best = *dc;
                    result = owner;
                }
            } else if (other->shapeClass == c_straight) {
                const Segment s{other->vertices.front(), other->vertices.back()};
                const double direction = Direction(s.start, s.end);
                // A straight chain is of use only if it runs along one of the two legs, in either
                // direction.
                if (!NearlyParallel(FoldedAngleDifference(direction, r)) &&
                    !NearlyParallel(FoldedAngleDifference(direction, c)))
                    continue;
                (first.owner < 0 ? first : second) = {s, owner};
                if (first.owner > 0 && second.owner > 0 && first.owner != second.owner) {
                    const auto angle = FormAngleFromSegments(*rec, first.segment, second.segment);
                    // Tested before assembling, because that takes lines out of their chains and
                    // should happen only for a pair that beats the best so far.
                    if (angle && angle->second < best) {
                        // 3 - side names the other input: 1 becomes 2 and 2 becomes 1.
                        const int64_t made =
                            AssembleAngleFeature(3 - side, first.owner, second.owner, angle->first, *rec);
                        if (made > 0) {
                            result = made;
                            best = angle->second;
                        }
                    }
                }
            } else if (other->shapeClass == c_unclassified && BufferOverlapTest(*rec, *other)) {
                result = owner;
                // No distance is below 0, so from here on neither a hook nor a pair of straight
                // chains can replace this match.
                best = 0;
            }
        }
        score = best;
        return result;
    }
    if (rec->vertices.size() < 3) {
        score = m_searchDistance;
        return -1;
    }

    // A longer line: a corner like it, or the neighbour of a straight chain along it, carried on by one of its lines.
    int64_t straight = -1;
    for (const EdgeHit& hit : hits) {
        const auto [owner, other] = ownerOf(hit);
        if (!other)
            continue;
        if (const std::optional<double> dc = likeBend(*other)) {
            score = *dc;
            // The first like hook in hit order is the answer; nearer ones further on are not
            // looked for.
            return owner;
        } else if (other->shapeClass == c_straight &&
                   NearlyParallel(
                       FoldedAngleDifference(r, Direction(other->vertices.front(), other->vertices.back())))) {
            straight = owner;
        }
    }
    const FeatureRecord* s = straight > 0 ? o.GetChainRecord(straight) : nullptr;
    if (!s) {
        score = m_searchDistance;
        return -1;
    }
    const WKSPoint sFirst = s->vertices.front(), sLast = s->vertices.back();
    int64_t t = -1;
    double bestLength = c_largest, bestCount = c_largest;
    for (const EdgeHit& hit : hits) {
        const auto [owner, other] = ownerOf(hit);
        // The neighbour must bring the bend, so straight chains and single corners are left out.
        if (!other || owner == straight || other->shapeClass == c_straight || other->shapeClass == c_singleCorner)
            continue;
        const WKSPoint tFirst = other->vertices.front(), tLast = other->vertices.back();
        // It must share an end point with the straight chain exactly, since the two are joined
        // there.
        if (tFirst != sFirst && tFirst != sLast && tLast != sFirst && tLast != sLast)
            continue;
        const double dl = std::abs(other->length - rec->length);
        const double dn =
            std::abs(static_cast<double>(other->vertices.size()) - static_cast<double>(rec->vertices.size()));
        // Both differences must shrink for a chain to take the lead: after one with 5 in length
        // and 2 in vertices, one with 3 and 2 does not replace it, one with 3 and 1 does.
        if (dl < bestLength && dn < bestCount) {
            bestLength = dl;
            bestCount = dn;
            t = owner;
        }
    }
    if (t < 0) {
        score = m_searchDistance;
        return -1;
    }
    std::vector<int64_t> sMembers = o.GetChainMembers(straight).value_or(std::vector<int64_t>{});
    std::vector<int64_t> tMembers = o.GetChainMembers(t).value_or(std::vector<int64_t>{});
    const std::vector<WKSPoint> tPoints = o.GetChainPoints(t), sPoints = o.GetChainPoints(straight);
    if (sMembers.empty() || tMembers.empty() || tPoints.empty() || sPoints.empty()) {
        score = m_searchDistance;
        return -1;
    }
    WKSPoint joint;
    if (tPoints.back() == sPoints.front()) {
        tMembers.push_back(sMembers.front());
        sMembers.erase(sMembers.begin());
        joint = tPoints.back();
    } else if (tPoints.back() == sPoints.back()) {
        tMembers.push_back(-sMembers.back());
        sMembers.pop_back();
        joint = tPoints.back();
    } else if (tPoints.front() == sPoints.front()) {
        tMembers.insert(tMembers.begin(), -sMembers.front());
        sMembers.erase(sMembers.begin());
        joint = tPoints.front();
    } else if (tPoints.front() == sPoints.back()) {
        tMembers.insert(tMembers.begin(), sMembers.back());
        sMembers.pop_back();
        joint = tPoints.front();
    } else {
        score = m_searchDistance;
        return -1;
    }
    o.UpdateChain(straight, std::move(sMembers));
    o.UpdateChain(t, std::move(tMembers));
    // The score is measured from the point where the chains met before the move, which is where
    // the bend is expected, and not from the new end of the neighbour.
    score = Distance(joint, rec->keyPoint);
    return t;
}

}  // namespace kessaline::conflation
