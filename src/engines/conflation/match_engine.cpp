/*
 * Pairs the chains of a source network with those of a target network and keeps a distance as the
 * score of each pair. MatchFeatures builds both networks, fills a grid with their lines, and then
 * matches split nodes, distinctive shapes, straight chains and finally the rest by weight. Most
 * searches lay a transect across a chain and rank what crosses it, while CanCorrespond,
 * BufferOverlapTest and RecordsAlike judge the shapes. RecordMatchPair writes the shared maps and
 * both networks' partners together. A partner is a positive id; zero or less means none. Matching
 * also joins and splits chains, so members read before such a call may be outdated after it.
 */
#include "engines/conflation/match_engine.h"

#include <queue>

#include "engines/conflation/messages.h"
#include "engines/conflation/network_steps.h"
#include "engines/conflation/shape_class.h"

namespace kessaline::conflation {
namespace {

constexpr double c_largest = std::numeric_limits<double>::max();

WKSEnvelope EnvelopeOf(std::span<const WKSPoint> points) {
    WKSEnvelope envelope;
    for (const WKSPoint point : points)
        envelope.Include(point);
    return envelope;
}

double OverlapScore(std::span<const WKSPoint> a, std::span<const WKSPoint> b) {
    const std::optional<LineOverlap> overlap = MeasureLineOverlap(a, b);
    // Lines that cannot be measured against each other score 0 and so fail the thresholds of one
    // half.
    return overlap ? overlap->overlap : 0;
}

/// The point at `fraction` of the record's length, with the vertices before and after it; the vertex before is
/// where the transect takes its direction from. A vertex that the walk reaches within the tolerance before the point
/// stands for it; the tolerance is the data's, in its unit, so that the point never lies off a line in degrees.
struct SamplePoint {
    WKSPoint point, before, after;
};

std::optional<SamplePoint> PointAtFractionWithNeighbours(const FeatureRecord& record, double fraction,
                                                         double tolerance) {
    const std::vector<WKSPoint>& v = record.vertices;
    const double target = record.length * fraction;
    // The length is taken from the record and not summed again, so it has to agree with the
    // vertices.
    if (v.size() < 2 || target < 0 || target > record.length)
        return std::nullopt;
    SamplePoint sample{v.back(), v.front(), v.front()};
    WKSPoint a = v.front();
    double walked = 0;
    for (size_t i = 1; i < v.size(); ++i) {
        const WKSPoint next = v[i];
        sample.after = next;
        const double segment = Distance(a, next);
        walked += segment;
        // For vertices (0,0), (10,0), (10,10) and fraction 0.5 the target is 10. The first segment
        // reaches it, `w` is 1, the point is (10,0), the vertex before is (0,0) and the one after
        // is (10,10).
        if (walked - target > -tolerance) {
            // `w` is the share of the segment walked: a segment of 10 that ends at 15 holds the
            // target 8 at 0.3. A segment without length takes 1, which avoids a division by zero.
            const double w = segment > 0 ? 1 - (walked - target) / segment : 1;
            if (w < 0.001) {
                // At the start of the segment: its first vertex, seen from the segment before it.
                sample.point = a;
                // On the first segment the vertex before is the point itself, and TransectAt then
                // gives no transect.
                sample.before = i >= 2 ? v[i - 2] : v.front();
            } else {
                sample.point = a + (next - a) * w;
                sample.before = a;
                if (w > 0.99 && i + 1 < v.size())
                    sample.after = v[i + 1];
            }
            return sample;
        }
        a = next;
    }
    sample.before = a;
    return sample;
}

/// Candidates of a transect search by key, the smallest first. Of equal keys, such as those of lines that lie on each
/// other, one whose chain has no partner yet comes first, and then the one whose chain is nearest in length to the
/// searching one: a line meets its own copy before a copy matched already, or one that covers only a piece of it.
struct HeapEntry {
    double key;
    int index;
    bool taken = false;
    double lengthGap = 0;
    // With std::greater the queue hands out the smallest entry first. Of three entries with key
    // 0.1, the free one with length gap 2 comes first, then the free one with gap 5, then the
    // taken one.
    bool operator>(const HeapEntry& other) const {
        if (key != other.key)
            return key > other.key;
        if (taken != other.taken)
            return taken;
        return lengthGap > other.lengthGap;
    }
};
using CandidateHeap = std::priority_queue<HeapEntry, std::vector<HeapEntry>, std::greater<>>;

/// The line across the record at the sample point, reaching the distance to each side; none where the sample
/// point is the vertex before it.
std::optional<std::pair<WKSPoint, WKSPoint>> TransectAt(const SamplePoint& sample, double d) {
    const double e = Distance(sample.before, sample.point);
    if (!(e > 0))
        return std::nullopt;
    const WKSPoint p = sample.point;
    // The step back along the line is brought to length `d` and then turned by a right angle both
    // ways. From (0,0) to the point (4,0) with a distance of 10 the transect runs from (4,10) to
    // (4,-10). The point lies in its middle and the whole is twice the distance long, which the
    // scores rely on.
    const WKSPoint q = p - (p - sample.before) * (d / e);
    const double dx = q.x - p.x, dy = q.y - p.y;
    return std::pair{WKSPoint{p.x + dy, p.y - dx}, WKSPoint{p.x - dy, p.y + dx}};
}

/// Where the segment p1-p2 crosses a line: the ratios along p1-p2 and along the line's segment, and whether it is
/// inside the line, away from its first and last points. A crossing at a vertex between two segments is inside.
struct TransectCrossing {
    double along = 0;
    double onSegment = 0;
    bool inside = false;
};

/// The first crossing along p1-p2 of the segment p1-p2 with the line.
std::optional<TransectCrossing> FirstTransectCrossing(std::span<const WKSPoint> line, WKSPoint p1, WKSPoint p2) {
    std::optional<TransectCrossing> first;
    const WKSPoint d1 = p2 - p1;
    for (size_t i = 1; i < line.size(); ++i) {
        const WKSPoint d2 = line[i] - line[i - 1];
        // The cross product is zero for parallel lines and for segments without length, which have
        // no single crossing.
        const double denominator = d1.x * d2.y - d1.y * d2.x;
        if (denominator == 0)
            continue;
        const WKSPoint e = line[i - 1] - p1;
        // For the transect (4,10) to (4,-10) and the segment (0,0) to (10,0) the denominator is
        // 200, `along` is 100/200 = 0.5 and `onSegment` is 80/200 = 0.4.
        const double along = (e.x * d2.y - e.y * d2.x) / denominator;
        const double onSegment = (e.x * d1.y - e.y * d1.x) / denominator;
        // Both ends count, so a line crossed exactly at a vertex is not missed between its two
        // segments.
        if (along < 0 || along > 1 || onSegment < 0 || onSegment > 1)
            continue;
        const bool inside = (onSegment > 0 || i > 1) && (onSegment < 1 || i + 1 < line.size());
        // At equal distance the earlier segment stays.
        if (!first || along < first->along)
            first = TransectCrossing{along, onSegment, inside};
    }
    return first;
}

/// Where the transect first crosses the line, along the transect; half way where it does not.
double CrossingAlong(std::span<const WKSPoint> line, WKSPoint t1, WKSPoint t2) {
    const auto crossing = FirstTransectCrossing(line, t1, t2);
    // Half way is where the sample point itself lies, so a line that misses its own transect is
    // measured from there.
    return crossing ? crossing->along : 0.5;
}

bool IsClosedRing(const FeatureRecord& record) {
    // Both limits are absolute, in the unit of the data. The length test keeps out tiny lines,
    // whose ends lie within 0.1 of each other anyway.
    return record.vertices.size() > 2 && Distance(record.vertices.front(), record.vertices.back()) < 0.1 &&
           record.length > 0.1;
}

double RingArea(std::span<const WKSPoint> ring) {
    // The sum of cross products gives a signed area: positive for a counterclockwise ring,
    // negative for a clockwise one. Rings drawn in opposite directions therefore differ even when
    // their outlines agree.
    double twice = 0;
    for (size_t i = 1; i < ring.size(); ++i)
        twice += ring[i - 1].x * ring[i].y - ring[i].x * ring[i - 1].y;
    return twice / 2;
}

/// The first of the two sharpest turns in vertex order, with its angle.
std::pair<int, double> FirstSharpTurn(FeatureRecord& record) {
    const FeatureRecord::SharpestTurns turns = record.FindSharpestTurns();
    return {turns.first, turns.firstAngle};
}

}  // namespace

bool CornerLegParallel(FeatureRecord& a, const FeatureRecord& b) {
    // Only a straight `b` can be compared, and only with the longer leg at the corner: of legs 12
    // and 5 the leg of 12 gives the direction. Legs of equal length take the first.
    if (b.shapeClass != c_straight)
        return false;
    const int corner = FirstSharpTurn(a).first;
    if (corner <= 0 || corner >= static_cast<int>(a.vertices.size()))
        return false;
    const WKSPoint first = a.vertices.front(), apex = a.vertices[corner], last = a.vertices.back();
    const double direction =
        Distance(first, apex) >= Distance(apex, last) ? Direction(first, apex) : Direction(apex, last);
    const double d = FoldDirectionDifference(direction, b.direction);
    return d < 30 || std::abs(d - 180) < 30;
}

double FoldedAngleDifference(double a, double b) {
    // Directions of 350 and 10 differ by 340, which folds to 20. A difference of 200 stays 200, so
    // callers test for nearness to 0 and to 180 separately.
    const double d = std::abs(a - b);
    return d > 225 ? 360 - d : d;
}

std::optional<std::pair<WKSPoint, int>> PointAtLengthFraction(const FeatureRecord& record, double fraction) {
    const std::vector<WKSPoint>& v = record.vertices;
    const double target = record.length * fraction;
    // Fractions outside 0 to 1 give no point, and callers use that to drop overlaps that reach
    // past a line.
    if (v.empty() || target < 0 || target > record.length)
        return std::nullopt;
    // The end needs its own case, since the walk below stops only where the length passes the
    // target. The index given here is one past the last vertex, so it must not be used to read a
    // vertex unchecked.
    if (fraction == 1.0)
        return std::pair{v.back(), static_cast<int>(v.size())};
    double total = 0;
    for (size_t k = 1; k < v.size(); ++k) {
        const double segment = Distance(v[k - 1], v[k]);
        total += segment;
        // The walk can stop only on a segment that adds length, so the division below has no zero
        // divisor. A target within 0.0001 of the end finds no such segment and gives no point,
        // even though its fraction is below 1.
        if (total - target > 0.0001) {
            // `r` is the share still ahead: with 15 walked, a target of 8 and a segment of 10 it
            // is 0.7, and the point lies 0.3 along the segment.
            const double r = (total - target) / segment;
            return std::pair{v[k - 1] + (v[k] - v[k - 1]) * (1 - r), static_cast<int>(k)};
        }
    }
    return std::nullopt;
}

double TotalTurnAngle(FeatureRecord& record) {
    // Turns are worked out on first use and stored in the record, which is why callers with a
    // stored or constant record pass a copy. They are signed, so turns of 60 and -60 cancel out.
    if (record.turns.empty())
        record.ComputeTurns();
    return std::accumulate(record.turns.begin(), record.turns.end(), 0.0);
}

namespace {

WKSPoint HalfLengthPoint(const FeatureRecord& record) {
    const auto point = PointAtLengthFraction(record, 0.5);
    return point ? point->first : WKSPoint{};
}

double TurnsAfterFirst(FeatureRecord& record) {
    if (record.turns.empty())
        record.ComputeTurns();
    // Entries of `turns` go with vertices, and the one for the first vertex is left out of the
    // sum.
    return record.turns.size() < 2 ? 0 : std::accumulate(record.turns.begin() + 1, record.turns.end(), 0.0);
}

}  // namespace

// Shape correspondence.

bool MatchEngine::BufferOverlapTest(FeatureRecord& a, FeatureRecord& b) const {
    // Two stages: lines without a sharp bend must first overlap, and then, for all lines, more
    // than half of the shorter one must lie near the longer one. Missing turns are filled into
    // both records on the way.
    const double sumA = TotalTurnAngle(a), sumB = TotalTurnAngle(b);
    const double turnA = FirstSharpTurn(a).second, turnB = FirstSharpTurn(b).second;
    // A line with a turn of 80 or more skips this stage, and the share inside the buffer alone
    // decides.
    if ((std::abs(sumA) < 80 || std::abs(sumB) < 80) && turnA < 80 && turnB < 80) {
        const std::optional<LineOverlap> overlap = MeasureLineOverlap(a.vertices, b.vertices);
        if (!overlap || overlap->overlap < 0.5)
            return false;
        // One end within the search distance is enough; a pair is refused when both ends lie
        // farther off.
        if (overlap->startGap > m_searchDistance && overlap->endGap > m_searchDistance)
            return false;
    }
    if (a.vertices.size() < 2 || b.vertices.size() < 2)
        return false;
    // Of lines of equal length, `b` is taken as the shorter one.
    const bool bLonger = b.length > a.length;
    const FeatureRecord& longer = bLonger ? b : a;
    const FeatureRecord& shorter = bLonger ? a : b;
    // The length is measured from the vertices, because the one in the record may still be 0. A
    // line without length is refused before the division. Of a line of 10, a part of 6 inside
    // gives 0.6 and passes; exactly half does not.
    const double shorterLength = FeatureRecord(shorter.vertices).length;
    if (shorterLength == 0)
        return false;
    // The share of the shorter line inside the buffer of the longer one.
    return LengthWithinDistance(shorter.vertices, longer.vertices, m_searchDistance) / shorterLength > 0.5;
}

bool MatchEngine::CanCorrespond(const FeatureRecord* a, const FeatureRecord* b) const {
    // A missing record is no evidence against a pair, so the answer is true; RecordsAlike answers
    // false in the same case. The function is a series of vetoes before the buffer test, and
    // several look at the shapes in one order only, so swapping the arguments can change the
    // result.
    if (!a || !b)
        return true;
    // The tests below may fill in turns, so they work on copies and leave the callers' records as
    // they are.
    FeatureRecord ra = *a, rb = *b;
    const double d = FoldDirectionDifference(ra.direction, rb.direction);
    if (ra.shapeClass == c_straight && ((rb.shapeClass == c_straight && d > 30) || rb.shapeClass == c_oneSidedBend))
        return false;
    if (ra.shapeClass == c_oneSidedBend && rb.shapeClass == c_straight)
        return false;
    const bool aStaircase = ra.shapeClass == c_staircase && rb.shapeClass == c_straight;
    const bool bStaircase = rb.shapeClass == c_staircase && ra.shapeClass == c_straight;
    if (aStaircase || bStaircase) {
        // The staircase's `value` is the greatest length a straight partner may have.
        if ((aStaircase && rb.length > ra.value) || (bStaircase && ra.length > rb.value))
            return false;
        std::vector<WKSPoint> copy = rb.vertices;
        const std::optional<LineEnds> ends = ProjectLineEnds(ra.vertices, copy, m_xyTolerance);
        if (!ends)
            return true;
        // The ends have to lie about equally far off, within a factor of two. Offsets of 3 and 5
        // pass, 2 and 5 fail, and so do 0 and any offset above it, while two zeros pass.
        return !(ends->firstOffset > 2 * ends->lastOffset || ends->lastOffset > 2 * ends->firstOffset);
    }
    // A straight line under a fifth of the other's length is compared only with the stretch it
    // projects on.
    if (ra.shapeClass == c_straight && rb.shapeClass == c_unclassified && rb.length != 0 &&
        ra.length / rb.length < 0.2) {
        std::vector<WKSPoint> copy = rb.vertices;
        const std::optional<LineEnds> ends = ProjectLineEnds(ra.vertices, copy, m_xyTolerance);
        if (!ends)
            return true;
        // A line of 10 whose ends project onto a stretch of 4 is refused, since 5 is more than 4:
        // it stands across the other line rather than along it.
        if (0.5 * ra.length > (ends->r1 - ends->r0) * rb.length)
            return false;
        // The ratios are read on the copy as the projection left it, not on the original vertices.
        const FeatureRecord along(copy);
        const auto p1 = PointAtLengthFraction(along, ends->r0), p2 = PointAtLengthFraction(along, ends->r1);
        const WKSPoint q1 = p1 ? p1->first : WKSPoint{}, q2 = p2 ? p2->first : WKSPoint{};
        return FoldDirectionDifference(Direction(q1, q2), ra.direction) <= 30;
    }
    const bool longerB = rb.length > ra.length;
    // This overlap is asked for only when the second line is the longer one.
    if (longerB && (rb.shapeClass == c_straight || ra.shapeClass == c_straight) &&
        OverlapScore(ra.vertices, rb.vertices) < 0.5)
        return false;
    if (ra.shapeClass == c_straight && rb.shapeClass == c_circular && ra.length > 2 * rb.length)
        return false;
    if (ra.shapeClass == c_singleCorner && rb.shapeClass == c_straight && !CornerLegParallel(ra, rb))
        return false;
    return BufferOverlapTest(ra, rb);
}

bool MatchEngine::RecordsAlike(FeatureRecord* a, FeatureRecord* b) const {
    if (!a || !b)
        return false;
    // A length of 0 is taken as not worked out yet and is filled into the caller's record.
    if (a->length == 0)
        a->ComputeLength();
    if (b->length == 0)
        b->ComputeLength();
    // Records of one known class are compared by length and turns alone, not by position, so
    // callers see to nearness themselves. Lengths of 95 and 100 differ by 0.05 and pass; 85 and
    // 100 differ by 0.15 and fail.
    if (a->shapeClass == b->shapeClass && a->shapeClass != c_unclassified) {
        if (std::abs(a->length - b->length) / std::max(a->length, b->length) > 0.1)
            return false;
        return std::abs(TurnsAfterFirst(*a) - TurnsAfterFirst(*b)) <= 10;
    }
    FeatureRecord ra = *a, rb = *b;
    return BufferOverlapTest(ra, rb);
}

// Searches.

std::vector<EdgeHit> MatchEngine::QueryHits(WKSPoint around, int side, int64_t f) {
    std::vector<EdgeHit*> found = m_detector.Query(Around(around, m_searchDistance));
    // Of several hits on one line of one input the last stays; the searching chain's own lines go.
    std::vector<EdgeHit> hits;
    std::set<std::pair<int, ObjectId>> seen;
    for (auto hit = found.rbegin(); hit != found.rend(); ++hit) {
        if (!seen.insert({(*hit)->side, (*hit)->edge}).second)
            continue;
        if ((*hit)->side == side && Network(side).GetChainOfMember((*hit)->edge) == f)
            continue;
        // The hits are copies, so a search can set `nearFirstEnd` on them without touching the
        // grid.
        hits.push_back(**hit);
    }
    std::ranges::reverse(hits);
    return hits;
}

// Works in two rounds: each hit gets a key, its distance from the searching line as a share of the
// transect, and then the keys are drawn from the smallest up. Returns an index into `hits`, or -1.
// `score` stays a share here, and FindPartnerByTransect turns it into a distance.
int MatchEngine::ScoreTransectCandidates(const FeatureRecord& record, WKSPoint t1, WKSPoint t2, int side, int64_t f,
                                         FeatureRecord& r, std::vector<EdgeHit>& hits, double& score) {
    score = c_largest;
    const double d = m_searchDistance;
    const double t = CrossingAlong(r.vertices, t1, t2);
    CandidateHeap heap;
    std::map<int, double> angles;

    for (int index = 0; index < static_cast<int>(hits.size()); ++index) {
        EdgeHit& hit = hits[index];
        FeatureNetwork& x = Network(hit.side);
        const bool ownGraph = hit.side == side;
        const int64_t o = x.GetChainOfMember(hit.edge);
        const bool taken = o > 0 && x.GetMatchedChain(o) != 0;
        // Unmatched chains of the searching side stay in the heap as rivals, though they cannot be
        // the result.
        if (ownGraph && taken)
            continue;
        FeatureRecord* ownerRecord = o > 0 ? x.GetChainRecord(o) : nullptr;
        if (!ownerRecord)
            continue;
        FeatureRecord e(x.GetMemberPoints(hit.edge));
        if (e.vertices.empty())
            continue;
        if (ownerRecord->shapeClass == c_circular && !LinesRunAlongside(r, e, d, m_xyTolerance))
            continue;
        // A chain of 5 is not offered a free chain of 80, being under a tenth of it. Chains at
        // split nodes, and owners that have a partner already, are exempt.
        if (record.shapeClass != c_splitNodeChain && ownerRecord->length != 0 &&
            record.length / ownerRecord->length < 0.1 && x.GetMatchedChain(o) == 0)
            continue;
        if (o <= 0 || (o == f && ownGraph))
            continue;
        const FeatureRecord* edgeRecord = x.GetFeatureRecord(hit.edge);
        // Shapes are compared with the single line that was hit, while the crossing below is
        // sought on its whole chain.
        if (CanCorrespond(&record, edgeRecord)) {
            double a = FoldedAngleDifference(r.direction, e.direction);
            if (record.shapeClass == c_straight && edgeRecord && edgeRecord->shapeClass == c_straight &&
                std::abs(a - 90) < 30)
                continue;
            // Between lines of unlike length the direction from end to end says little, so the
            // slant comes from the gaps: gaps of 1 and 4 over a span of 30 give about 5.7 degrees.
            // An overlap without extent counts as square across, and equal gaps keep the angle of
            // the directions.
            if (std::abs(r.length - e.length) / std::max(r.length, e.length) > 0.2) {
                if (const std::optional<LineOverlap> overlap = MeasureLineOverlap(r.vertices, e.vertices)) {
                    const double span = Distance(overlap->start, overlap->end);
                    if (span == 0)
                        a = 90;
                    else if (overlap->startGap != overlap->endGap)
                        a = std::atan2(std::abs(overlap->startGap - overlap->endGap), span) * 57.29577951308232;
                }
            }
            // Opposite directions count as the same: 170 becomes 10.
            if (std::abs(a - 180) < 30)
                a = std::abs(a - 180);
            const std::vector<WKSPoint> ownerPoints = x.GetChainPoints(o);
            if (ownerPoints.empty())
                continue;
            const FeatureRecord ownerLine(ownerPoints);
            const auto crossing = FirstTransectCrossing(ownerLine.vertices, t1, t2);
            if (crossing && crossing->inside) {
                // Tells on which side of the searching line the candidate lies, true for the
                // transect's first end. The second round keeps the two sides apart by it.
                hit.nearFirstEnd = t > crossing->along;
                // Crossings at 0.5 and 0.62 give a key of 0.12. A slanted chain less than half as
                // long as the record gets 1.0 instead, which no crossing on the transect can
                // exceed.
                const double key = a > 10 && record.length > 2 * ownerLine.length ? 1.0 : std::abs(t - crossing->along);
                heap.push({key, index, taken, std::abs(r.length - ownerLine.length)});
                angles[index] = a;
            } else {
                FeatureRecord recordCopy = record;
                if (RecordsAlike(&recordCopy, ownerRecord)) {
                    // A chain that the transect misses can still stand in if it is alike, but its
                    // key of 2.0 puts it behind all that are crossed.
                    heap.push({2.0, index, taken, std::abs(r.length - ownerLine.length)});
                    angles[index] = 0;
                }
            }
        } else if (IsClosedRing(r) && IsClosedRing(e)) {
            const double ar = RingArea(r.vertices), ae = RingArea(e.vertices);
            const auto crossing = FirstTransectCrossing(e.vertices, t1, t2);
            // Rings that failed the shape test may still pair when their signed areas agree within
            // a tenth, which also requires the same drawing direction.
            if (ar != 0 && std::abs(1 - ae / ar) < 0.1 && crossing) {
                hit.nearFirstEnd = t > crossing->along;
                heap.push({std::abs(t - crossing->along), index, taken, std::abs(r.length - e.length)});
            }
        }
    }

    int best = -1;
    // One mark for each side of the line; -100 stands for none, as keys are not negative.
    double marks[2] = {-100, -100};
    const auto angleOf = [&](int index) {
        const auto found = angles.find(index);
        return found == angles.end() ? c_largest : found->second;
    };
    while (!heap.empty()) {
        const HeapEntry e = heap.top();
        heap.pop();
        HeapEntry chosen = e;
        const EdgeHit& hit = hits[e.index];
        double& mark = marks[hit.nearFirstEnd ? 1 : 0];
        // Once a matched chain was met on a side, candidates farther out on that side are behind
        // it and no longer count.
        if ((mark != -100 && e.key > mark) || hit.side == side)
            continue;
        FeatureNetwork& x = Network(hit.side);
        const int64_t owner = x.GetChainOfMember(hit.edge);
        if (owner > 0 && x.GetMatchedChain(owner) != 0)
            mark = std::max(mark, e.key);
        bool drop = false;
        // The next two entries are looked at as rivals or replacements, and they are used up by
        // it.
        for (int counted = 0; !heap.empty() && counted < 2; ++counted) {
            const HeapEntry e2 = heap.top();
            heap.pop();
            const EdgeHit& hit2 = hits[e2.index];
            const double diff = e2.key - chosen.key;
            // A rival counts while its key is less than double the candidate's: against 0.2, a
            // rival at 0.3 drops the candidate and one at 0.5 does not. A key of 0 cannot be
            // displaced.
            if (chosen.key > diff && hit2.side == side && hit2.nearFirstEnd == hit.nearFirstEnd) {
                // Another chain of the searching side lies as near on the same side: it is the better partner.
                if (record.shapeClass == c_splitNodeChain) {
                    const int64_t other = Network(side).GetChainOfMember(hit2.edge);
                    const FeatureRecord* otherRecord = other > 0 ? Network(side).GetChainRecord(other) : nullptr;
                    if (otherRecord && otherRecord->shapeClass == c_splitNodeChain &&
                        record.value == static_cast<double>(other))
                        break;
                }
                drop = true;
                break;
            }
            if (diff >= chosen.key && hit2.side == hit.side && !angles.empty()) {
                const double a1 = angleOf(chosen.index), a2 = angleOf(e2.index);
                // A farther candidate replaces the nearer one only if it is at least 10 degrees
                // less slanted and closer in length, and then also wins on overlap or on the
                // number of vertices. Slants of 25 and 5 degrees qualify, 12 and 5 do not.
                if (a1 - a2 > 10) {
                    const FeatureRecord s1(x.GetMemberPoints(hits[chosen.index].edge));
                    const FeatureRecord s2(x.GetMemberPoints(hit2.edge));
                    if (std::abs(r.length - s1.length) > std::abs(r.length - s2.length)) {
                        const std::optional<LineOverlap> o1 = MeasureLineOverlap(r.vertices, s1.vertices);
                        const std::optional<LineOverlap> o2 = MeasureLineOverlap(r.vertices, s2.vertices);
                        if (o1 && o2) {
                            const bool fartherGaps = o2->startGap > o1->startGap && o2->endGap > o1->endGap;
                            if (o1->overlap >= o2->overlap && fartherGaps)
                                break;
                            const auto n = static_cast<double>(r.vertices.size());
                            if (fartherGaps || std::abs(n - static_cast<double>(s2.vertices.size())) <
                                                   std::abs(n - static_cast<double>(s1.vertices.size())))
                                chosen = e2;
                        }
                    }
                }
            }
        }
        if (drop)
            continue;
        // Candidates that survive compete by key alone, and the first of equal ones stays.
        if (score > chosen.key) {
            best = chosen.index;
            score = chosen.key;
        }
    }
    return best;
}

int64_t MatchEngine::FindPartnerByTransect(int side, int64_t f, FeatureRecord& record, double& score, double fraction) {
    const std::vector<WKSPoint> vertices = Network(side).GetChainPoints(f);
    if (vertices.size() < 2)
        return -1;
    // The geometry is built afresh from the chain's members, while `record` supplies the class and
    // value the shape rules read.
    FeatureRecord r(vertices);
    const std::optional<SamplePoint> sample = PointAtFractionWithNeighbours(r, fraction, m_xyTolerance);
    if (!sample)
        return -1;
    const double d = m_searchDistance;
    int64_t result = -1;
    std::vector<EdgeHit> hits = QueryHits(sample->point, side, f);
    const std::optional<std::pair<WKSPoint, WKSPoint>> transect = TransectAt(*sample, d);
    if (!hits.empty() && transect) {
        const int best = ScoreTransectCandidates(record, transect->first, transect->second, side, f, r, hits, score);
        if (best >= 0 && hits[best].side != side) {
            const int64_t owner = Other(side).GetChainOfMember(hits[best].edge);
            result = owner > 0 ? owner : -1;
        }
    }
    // The transect is twice the search distance long, so a key of 0.12 with a distance of 10
    // becomes 2.4. The score has a meaning only together with a positive result.
    score *= 2 * d;
    return result;
}

// Returns 0 where nothing is crossed and writes `distance` only when a chain is found. Unlike the
// search over the grid it measures in the data's unit at once and has no rivals. A chain that
// already has a partner can be returned too, so callers have to check that.
int64_t MatchEngine::FindChainAcross(int side, int64_t c, const FeatureRecord& record, double& distance,
                                     double fraction) {
    if (!segmentIndex)
        return 0;
    const std::optional<SamplePoint> sample = PointAtFractionWithNeighbours(record, fraction, m_xyTolerance);
    const auto transect = sample ? TransectAt(*sample, m_searchDistance) : std::nullopt;
    if (!transect)
        return 0;
    WKSEnvelope box;
    box.Include(transect->first);
    box.Include(transect->second);
    std::vector<Seg> hits;
    for (const Seg* hit : segmentIndex->Query(box))
        hits.push_back(*hit);
    // After pruning, one segment stands for each line, and only that one is tested for a crossing.
    PruneSegmentHits(side, c, hits);
    double best = c_largest;
    int64_t found = 0;
    for (const Seg& hit : hits) {
        if ((hit.side == FeatureNetwork::c_source) == (side == FeatureNetwork::c_source))
            continue;
        const std::vector<WKSPoint> segment{hit.from, hit.to};
        const auto crossing = FirstTransectCrossing(segment, transect->first, transect->second);
        if (!crossing)
            continue;
        const WKSPoint at = transect->first + (transect->second - transect->first) * crossing->along;
        // Measured from the sample point, not from the transect's first end.
        const double d = Distance(sample->point, at);
        const int64_t chain = Other(side).GetChainOfMember(hit.oid);
        if (d < best && chain > 0) {
            best = d;
            found = chain;
        }
    }
    if (found > 0)
        distance = best;
    return found;
}

// Ranks candidates for a circular chain by where the whole chain crosses the transect, and returns
// an index into `hits` or -1. Partners on both sides are allowed into the heap, matched or not.
int MatchEngine::ScoreCurvedCandidates(int side, int64_t f, FeatureRecord& record, std::vector<EdgeHit>& hits,
                                       WKSPoint t1, WKSPoint t2, double& score) {
    const double d = m_searchDistance;
    const double t = CrossingAlong(record.vertices, t1, t2);
    CandidateHeap heap;
    for (int index = 0; index < static_cast<int>(hits.size()); ++index) {
        EdgeHit& hit = hits[index];
        FeatureNetwork& x = Network(hit.side);
        const int64_t o = x.GetChainOfMember(hit.edge);
        if (o <= 0 || (o == f && hit.side == side))
            continue;
        const bool taken = x.GetMatchedChain(o) != 0;
        FeatureRecord along(x.GetChainPoints(o));
        FeatureRecord* other = x.GetChainRecord(o);
        // A single corner, or a straight chain more than twice as long, is no partner for a curve.
        if (along.vertices.empty() || !other || other->shapeClass == c_singleCorner ||
            (other->shapeClass == c_straight && other->length > 2 * record.length))
            continue;
        // Chains not classed as circular must first show that they run along the record;
        // unclassified ones must also overlap it by half and pass within the search distance of
        // its middle.
        if (other->shapeClass != c_circular) {
            if (!BufferOverlapTest(along, record))
                continue;
            if (other->shapeClass == c_unclassified) {
                if (OverlapScore(along.vertices, record.vertices) < 0.5)
                    continue;
                const auto half = PointAtLengthFraction(record, 0.5);
                if (!half || ProjectOnLine(along.vertices, half->first, LineExtension::None).offset > d)
                    continue;
            }
        }
        FeatureRecord circle = *other;
        // The copy is classified as a curve to give it a key point and value to compare, and the
        // stored class stays as it is.
        if (other->shapeClass != c_circular)
            ClassifyFeatureShape(circle, true, d);
        const double dc = Distance(circle.keyPoint, record.keyPoint);
        // With values of 6 and 9, key points 8 apart exceed the smaller value, and the candidate
        // has to pass the tests inside.
        if (dc > std::min(record.value, circle.value) || dc > d) {
            // Circles apart: the lines must still run along each other.
            const double a = FoldedAngleDifference(Direction(record.vertices.front(), record.vertices.back()),
                                                   Direction(circle.vertices.front(), circle.vertices.back()));
            FeatureRecord copy = record;
            if (a > 90 || !LinesRunAlongside(copy, along, d, m_xyTolerance))
                continue;
        }
        const auto crossing = FirstTransectCrossing(along.vertices, t1, t2);
        // A crossing right at the transect's first end does not count, whereas one at an end of
        // the candidate does.
        if (crossing && crossing->along >= 0 && crossing->along <= 1 && crossing->onSegment >= 0 &&
            crossing->onSegment <= 1 && crossing->along != 0) {
            hit.nearFirstEnd = t > crossing->along;
            heap.push({std::abs(t - crossing->along), index, taken, std::abs(record.length - along.length)});
        } else {
            FeatureRecord copy = record;
            // The key 1.0 becomes exactly twice the search distance, which the queue passes take
            // as the sign to measure the pair anew.
            if (RecordsAlike(&copy, other))
                heap.push({1.0, index, taken, std::abs(record.length - along.length)});
        }
    }
    if (heap.empty())
        return -1;
    const HeapEntry e = heap.top();
    heap.pop();
    const EdgeHit& hit = hits[e.index];
    if (hit.side != side) {
        // A chain of the searching side that lies about as near, and has no partner yet, is the better one.
        for (int counted = 0; counted < 2 && !heap.empty(); ++counted) {
            const HeapEntry e2 = heap.top();
            heap.pop();
            const EdgeHit& hit2 = hits[e2.index];
            const int64_t owner = Network(side).GetChainOfMember(hit2.edge);
            // With the nearest at 0.1, a free chain of the searching side at 0.18 ends the search
            // without a partner; one at 0.25 does not.
            if (e2.key - e.key < e.key && hit2.side == side && owner > 0 && Network(side).GetMatchedChain(owner) == 0)
                return -1;
        }
        score = e.key;
        return e.index;
    }
    // The nearest is of the searching side: the next one on the other side of it.
    for (int counted = 0; counted < 2 && !heap.empty(); ++counted) {
        const HeapEntry e2 = heap.top();
        heap.pop();
        // The one across may again be of the searching side; FindCurvedPartner drops such a
        // result.
        if (hits[e2.index].nearFirstEnd != hit.nearFirstEnd) {
            score = e2.key;
            return e2.index;
        }
    }
    return -1;
}

// Searches at three places along the curve, since it may meet different pieces of its partner, and
// keeps the best key of each chain. Pieces that touch are merged in the other network, so the
// search can change chains even if its result is not used.
int64_t MatchEngine::FindCurvedPartner(int side, int64_t f, FeatureRecord& record, double& score) {
    FeatureNetwork& o = Other(side);
    std::map<int64_t, double> scores;
    std::optional<std::pair<WKSPoint, WKSPoint>> transect;
    for (const double fraction : {0.25, 0.5, 0.75}) {
        const std::optional<SamplePoint> sample = PointAtFractionWithNeighbours(record, fraction, m_xyTolerance);
        if (!sample)
            continue;
        // One hit for each chain, the last one found.
        std::vector<EdgeHit> hits;
        {
            std::set<std::pair<int, int64_t>> owners;
            std::vector<EdgeHit> all = QueryHits(sample->point, side, f);
            for (auto hit = all.rbegin(); hit != all.rend(); ++hit) {
                const int64_t owner = Network(hit->side).GetChainOfMember(hit->edge);
                if (owner > 0 && owners.insert({hit->side, owner}).second)
                    hits.push_back(*hit);
            }
            std::ranges::reverse(hits);
        }
        if (hits.empty())
            continue;
        // Where a sample gives no transect, the one from the sample before it stays in use.
        if (const auto next = TransectAt(*sample, m_searchDistance))
            transect = next;
        if (!transect)
            continue;
        double key = 0;
        const int best = ScoreCurvedCandidates(side, f, record, hits, transect->first, transect->second, key);
        if (best < 0 || hits[best].side == side)
            continue;
        const int64_t owner = o.GetChainOfMember(hits[best].edge);
        if (owner <= 0)
            continue;
        if (const auto stored = scores.find(owner); stored == scores.end() || stored->second > key)
            scores[owner] = key;
    }
    // Pieces of the partner that touch the first are joined into it.
    if (scores.size() > 1) {
        // The map is ordered by id, so the pieces go into the chain with the smallest id, which
        // keeps its own key.
        const int64_t first = scores.begin()->first;
        const std::vector<WKSPoint> reference = Network(side).GetChainPoints(f);
        for (auto other = std::next(scores.begin()); other != scores.end();) {
            // The first chain that does not join ends the merging, and it and those after it stay
            // in the contest.
            if (!ShareEndNode(3 - side, first, other->first) ||
                !o.MergeChainsAlongReference(first, other->first, reference))
                break;
            other = scores.erase(other);
        }
    }
    int64_t result = -1;
    double best = c_largest;
    for (const auto& [id, key] : scores) {
        // Of equal keys the smallest id wins.
        if (key < best) {
            best = key;
            result = id;
        }
    }
    score = best * 2 * m_searchDistance;
    return result;
}

// Returns 0 for none. A source chain can have several targets and answers with the first; a target
// chain has one owner.
int64_t MatchEngine::PartnerOf(int side, int64_t chain) const {
    if (side == FeatureNetwork::c_source) {
        const auto found = m_candidates.find(chain);
        return found == m_candidates.end() || found->second.empty() ? 0 : found->second.front();
    }
    const auto found = m_targetOwner.find(chain);
    return found == m_targetOwner.end() ? 0 : found->second;
}

bool MatchEngine::BeatsRecordedScore(int64_t target, double score) const {
    // Scores are distances: those within the XY tolerance of each other are as good, however they were rounded.
    const auto recorded = m_scores.find(target);
    // A target without a recorded score is not beaten. With 5.0 recorded and a tolerance of 0.001,
    // a score of 4.9 wins and 4.9995 does not.
    return recorded != m_scores.end() && recorded->second > score + m_xyTolerance;
}

double MatchEngine::RecordedMatchScore(int64_t target) const {
    const auto found = m_scores.find(target);
    // Scores are kept by target id, whichever side asks. A missing score or one of 0 is given as
    // the tolerance.
    return found != m_scores.end() && found->second > 0 ? found->second : m_xyTolerance;
}

// Asks whether a short line goes on where the partner `m` of its neighbour `x` goes on: from the
// joint with `x`, its far end must come closer to the partner's nearer end, as with 6 at the joint
// and 2 at the far end, and the shapes must agree.
bool MatchEngine::ShortFeatureContinuesPartner(int side, int64_t x, const FeatureRecord& f, int64_t m) {
    FeatureNetwork& h = Other(side);
    const auto members = h.GetChainMembers(m);
    const auto xEnds = Network(side).GetChainEndPoints(x);
    const auto mEnds = h.GetChainEndPoints(m);
    if (!members || members->empty() || !h.GetChainRecord(m) || !xEnds || !mEnds || f.vertices.empty())
        return false;
    // The joint is found by exact equality of end points, so a line that merely comes close to `x`
    // gives false.
    const WKSPoint first = f.vertices.front(), last = f.vertices.back();
    WKSPoint joint, far;
    if (first == xEnds->first)
        joint = xEnds->first, far = last;
    else if (last == xEnds->first)
        joint = xEnds->first, far = first;
    else if (first == xEnds->second)
        joint = xEnds->second, far = last;
    else if (last == xEnds->second)
        joint = xEnds->second, far = first;
    else
        return false;
    const bool atStart = !(Distance(joint, mEnds->first) > Distance(joint, mEnds->second));
    const WKSPoint end = atStart ? mEnds->first : mEnds->second;
    const int64_t edge = atStart ? members->front() : members->back();
    return Distance(joint, end) > Distance(far, end) && edge > 0 && CanCorrespond(&f, h.GetFeatureRecord(edge));
}

// Carries a match over from the neighbours: finds the partner of the chains next to `f`, then
// looks among that partner's own neighbours for one that fits. Returns -1 if that leads nowhere.
int64_t MatchEngine::InferFromCurvedNeighbours(int side, int64_t f, const FeatureRecord& record) {
    FeatureNetwork& g = Network(side);
    FeatureNetwork& h = Other(side);
    const auto [p, n] = g.GetChainEndNeighbours(f, true);
    if (p <= 0 && n <= 0)
        return -1;
    int64_t m = 0;
    if (p > 0 && n > 0) {
        const int64_t mp = PartnerOf(side, p), mn = PartnerOf(side, n);
        // With a neighbour at each end, both must be matched. If their partners differ, the one
        // that overlaps the record by more than half leads on.
        if (mp <= 0 || mn <= 0)
            return -1;
        if (mp == mn || OverlapScore(record.vertices, h.GetChainPoints(mp)) > 0.5)
            m = mp;
        else if (OverlapScore(record.vertices, h.GetChainPoints(mn)) > 0.5)
            m = mn;
        else
            return -1;
    } else {
        m = PartnerOf(side, p > 0 ? p : n);
        if (m <= 0)
            return -1;
    }
    const auto [c, d] = h.GetChainEndNeighbours(m, false);
    int64_t candidate = -1;
    double distance = c_largest;
    const WKSPoint middle = HalfLengthPoint(record);
    // The neighbour at one end has to pass the shape test, the one at the other end has to be of
    // the same class, and the second replaces the first only when its middle is nearer.
    if (c > 0 && CanCorrespond(&record, h.GetChainRecord(c))) {
        candidate = c;
        distance = Distance(middle, HalfLengthPoint(*h.GetChainRecord(c)));
    }
    if (d > 0) {
        const FeatureRecord* dr = h.GetChainRecord(d);
        if (dr && dr->shapeClass == record.shapeClass) {
            const double dd = Distance(middle, HalfLengthPoint(*dr));
            if (distance > dd)
                candidate = d;
        }
    }
    return candidate;
}

// Answers for chains shorter than the search distance, which a transect would pair with almost
// anything near. No value lets the ordinary search go on, whereas a value, even -1, ends the
// matter.
std::optional<int64_t> MatchEngine::InferFromShortNeighbours(int side, int64_t f, FeatureRecord& record,
                                                             double& score) {
    FeatureNetwork& g = Network(side);
    FeatureNetwork& h = Other(side);
    const auto [p, n] = g.GetChainEndNeighbours(f, true);
    if (p <= 0 && n <= 0)
        return std::nullopt;
    int64_t x = p > 0 ? p : n;
    int64_t m = PartnerOf(side, x);
    // From here -1 stands for a neighbour without a partner, which the next test tells apart from
    // 0.
    if (m == 0)
        x = m = -1;
    // Between two ends of one matched chain, a short chain takes its partner; a ring that touches a chain at its one
    // node lies between nothing, and looks for its own.
    const bool ring = !record.vertices.empty() && record.vertices.front() == record.vertices.back();
    if (p == n && p > 0 && m != 0 && !ring) {
        score = 0;
        // If the chain at both ends has no partner this is -1, and the short chain goes without
        // one as well.
        return m;
    }
    if (m <= 0)
        return std::nullopt;
    if (ShortFeatureContinuesPartner(side, x, record, m)) {
        // Scores belong to targets: seen from the source side that is `m`, from the target side
        // `x`.
        score = RecordedMatchScore(side == FeatureNetwork::c_source ? m : x);
        return m;
    }
    const auto [c, d] = h.GetChainEndNeighbours(m, false);
    int64_t best = -1;
    score = c_largest;
    const WKSPoint middle = HalfLengthPoint(record);
    for (const int64_t neighbour : {c, d}) {
        FeatureRecord* other = neighbour > 0 ? h.GetChainRecord(neighbour) : nullptr;
        // The partner's neighbours are tried by likeness, and the one whose middle is nearest
        // within the search distance is kept.
        if (!other || !RecordsAlike(&record, other))
            continue;
        const double distance = Distance(middle, HalfLengthPoint(*other));
        if (distance < m_searchDistance && distance < score) {
            score = distance;
            best = neighbour;
        }
    }
    if (c < 0 && d < 2 && x > 0) {
        const auto mEnds = h.GetChainEndPoints(m), xEnds = g.GetChainEndPoints(x);
        if (mEnds && xEnds && !record.vertices.empty()) {
            const WKSPoint first = record.vertices.front(), last = record.vertices.back();
            std::optional<std::pair<WKSPoint, WKSPoint>> joint;
            if (first == xEnds->first)
                joint = {xEnds->first, last};
            else if (last == xEnds->first)
                joint = {xEnds->first, first};
            else if (first == xEnds->second)
                joint = {xEnds->second, last};
            else if (last == xEnds->second)
                joint = {xEnds->second, first};
            if (joint) {
                const auto [j, k] = *joint;
                const WKSPoint e =
                    Distance(j, mEnds->first) > Distance(j, mEnds->second) ? mEnds->second : mEnds->first;
                // The same comparison of joint and far end as in ShortFeatureContinuesPartner, but
                // without the test of shapes; it overrides a neighbour chosen above.
                if (Distance(j, e) > Distance(k, e)) {
                    best = m;
                    score = RecordedMatchScore(m);
                }
            }
        }
    }
    return best > 0 ? std::optional(best) : std::nullopt;
}

// Chooses the search by class and length: neighbours first for short chains, three samples at once
// for circular ones, one transect after another for the rest. Returns zero or less when nothing is
// found or the find is not confirmed. The grid has to be filled before.
int64_t MatchEngine::FindBestPartner(int side, int64_t f, double& score) {
    if (!m_detector.IsInitialised())
        return -1;
    FeatureRecord* record = Network(side).GetChainRecord(f);
    if (!record)
        return -1;
    const bool curved = record->shapeClass == c_circular;
    if (!curved && m_searchDistance > record->length) {
        if (const std::optional<int64_t> inherited = InferFromShortNeighbours(side, f, *record, score))
            return *inherited;
    }
    // A partner found far off is kept unless its own search from there finds a nearer chain than f.
    const auto confirmed = [&](int64_t r, const std::function<int64_t(FeatureRecord&, double&)>& back) {
        // With a search distance of 10, a partner at 4 is accepted without a search back. One at 7
        // is dropped if its own search finds another chain at 3.
        if (score <= 0.5 * m_searchDistance)
            return true;
        FeatureRecord* other = Other(side).GetChainRecord(r);
        if (!other)
            return true;
        double reverseScore = 0;
        const int64_t r2 = back(*other, reverseScore);
        return !(r2 > 0 && r2 != f && score > reverseScore);
    };
    if (curved) {
        const int64_t r = FindCurvedPartner(side, f, *record, score);
        if (r <= 0)
            return InferFromCurvedNeighbours(side, f, *record);
        return confirmed(r, [&](FeatureRecord& other, double& s) { return FindCurvedPartner(3 - side, r, other, s); })
                   ? r
                   : -1;
    }
    // The middle is tried first, and the first confirmed partner is returned, not the best of the
    // three.
    for (const double fraction : {0.5, 0.25, 0.75}) {
        const int64_t r = FindPartnerByTransect(side, f, *record, score, fraction);
        if (r > 0 && confirmed(r, [&](FeatureRecord& other, double& s) {
                return FindPartnerByTransect(3 - side, r, other, s, fraction);
            }))
            return r;
    }
    return -1;
}

namespace {

/// The signed turn at the sharpest vertex of a record with one bend, and where it is; none for other records.
std::optional<std::pair<double, int>> SharpestTurn(FeatureRecord& record) {
    if (record.shapeClass != c_singleCorner && record.shapeClass != c_bendAtLongLeg)
        return std::nullopt;
    if (record.turns.empty())
        record.ComputeTurns();
    int at = -1;
    // Only inner vertices count. Without any, the turn is 0 and the place -1, which callers have
    // to check.
    for (int i = 1; i + 1 < static_cast<int>(record.turns.size()); ++i) {
        if (at < 0 || std::abs(record.turns[i]) > std::abs(record.turns[at]))
            at = i;
    }
    return std::pair{at < 1 ? 0.0 : record.turns[at], at};
}

}  // namespace

// Finds a free line of the other side along one arm of a bend, and adds its signed id to `edges`
// and its points to `points`. Returns its chain, -1 if the line belongs to none, or 0 with both
// lists unchanged if no line fits.
int64_t MatchEngine::FindArmCounterpart(int side, int64_t f, std::span<const WKSPoint> arm, std::vector<int64_t>& edges,
                                        std::vector<WKSPoint>& points) {
    FeatureNetwork& o = Other(side);
    const FeatureRecord armRecord({arm.begin(), arm.end()});
    const std::optional<std::pair<WKSPoint, int>> middle = PointAtLengthFraction(armRecord, 0.5);
    if (!middle)
        return 0;
    const double armDirection = armRecord.direction;
    std::optional<int64_t> chosen;
    double nearest = c_largest;
    for (const EdgeHit& hit : QueryHits(middle->first, side, f)) {
        // The line taken for the first arm cannot serve for the second one too.
        if (hit.side == side || ContainsSignedId(hit.edge, edges))
            continue;
        const int64_t owner = o.GetChainOfMember(hit.edge);
        if (owner > 0 && o.GetMatchedChain(owner) != 0)
            continue;
        const FeatureRecord* ownerRecord = owner > 0 ? o.GetChainRecord(owner) : nullptr;
        // Only chains of simple shape give up a line; a line without a chain record is let
        // through.
        if (ownerRecord && ownerRecord->shapeClass != c_straight && ownerRecord->shapeClass != c_circular &&
            ownerRecord->shapeClass != c_singleCorner && ownerRecord->shapeClass != c_bendAtLongLeg &&
            ownerRecord->shapeClass != c_splitNodeChain)
            continue;
        std::vector<WKSPoint> edgePoints = o.GetMemberPoints(hit.edge);
        if (edgePoints.size() < 2)
            continue;
        const double d = FoldedAngleDifference(armDirection, Direction(edgePoints.front(), edgePoints.back()));
        if (!(d < 20 || std::abs(d - 180) < 20))
            continue;
        const std::optional<LineOverlap> overlap = MeasureLineOverlap(arm, edgePoints);
        if (!overlap || overlap->overlap < 0.5)
            continue;
        const bool against = overlap->reversed;
        if (against)
            std::ranges::reverse(edgePoints);
        // The second arm's line has to start within the search distance of where the first one
        // ended, or the two would not make one bend.
        if (!points.empty() && Distance(points.back(), edgePoints.front()) >= m_searchDistance)
            continue;
        const double gap = std::min(overlap->startGap, overlap->endGap);
        if (gap < m_searchDistance && gap < nearest) {
            nearest = gap;
            chosen = against ? -hit.edge : hit.edge;
        }
    }
    if (!chosen)
        return 0;
    edges.push_back(*chosen);
    const std::vector<WKSPoint> piece = o.GetMemberPoints(*chosen);
    // The first point of a later piece is left out, since the end of the piece before takes its
    // place at the joint.
    points.insert(points.end(), piece.begin() + (points.empty() ? 0 : 1), piece.end());
    const int64_t owner = o.GetChainOfMember(std::abs(*chosen));
    return owner > 0 ? owner : -1;
}

// Looks for a free bend of the other side first, and otherwise builds one from the two lines along
// the arms. The second way recuts chains of the other network, and it writes nothing until the new
// bend has the right shape and both lines can be taken from their chains.
int64_t MatchEngine::MatchBendFeature(int side, int64_t f, double& score) {
    FeatureNetwork& o = Other(side);
    FeatureRecord* record = Network(side).GetChainRecord(f);
    if (!record || record->shapeClass != c_singleCorner)
        return -1;
    const auto [turn, bend] = SharpestTurn(*record).value_or(std::pair{0.0, -1});
    // Of the bends that answer, the nearest: the order of the hits is that of the candidates' grid, and the first
    // of them may be a neighbour's bend alike, when the line's own copy lies beside it.
    int64_t nearestBend = -1;
    double nearestDistance = c_largest;
    for (const EdgeHit& hit : QueryHits(record->keyPoint, side, f)) {
        if (hit.side == side)
            continue;
        const int64_t g = o.GetChainOfMember(hit.edge);
        FeatureRecord* other = g > 0 && o.GetMatchedChain(g) == 0 ? o.GetChainRecord(g) : nullptr;
        if (!other || other->shapeClass != c_singleCorner)
            continue;
        const double distance = Distance(record->keyPoint, other->keyPoint);
        const double ad = FoldedAngleDifference(record->value, other->value);
        const double otherTurn = SharpestTurn(*other).value_or(std::pair{0.0, -1}).first;
        if (!(distance < m_searchDistance) || !(distance < nearestDistance))
            continue;
        const WKSPoint first = record->vertices.front();
        // Bends drawn the same way turn to the same side, with values less than 30 apart. A bend
        // drawn the other way turns to the opposite side; its value must then differ by about 90
        // and its last vertex lie nearer the record's first.
        if ((ad < 30 && turn * otherTurn > 0) ||
            (turn * otherTurn < 0 && std::abs(ad - 90) < 30 &&
             Distance(first, other->vertices.front()) > Distance(first, other->vertices.back()))) {
            nearestBend = g;
            nearestDistance = distance;
        }
    }
    if (nearestBend > 0) {
        score = nearestDistance;
        return nearestBend;
    }

    // No bend of the other input lies there: make one of the lines that run along the two arms.
    if (bend < 1)
        return -1;
    const std::span<const WKSPoint> vertices = record->vertices;
    std::vector<int64_t> edges;
    std::vector<WKSPoint> points;
    // Both arms contain the bend: with six vertices and the bend at 2 they are vertices 0 to 2 and
    // 2 to 5.
    const int64_t r1 = FindArmCounterpart(side, f, vertices.first(bend + 1), edges, points);
    if (r1 <= 0)
        return -1;
    const int64_t r2 = FindArmCounterpart(side, f, vertices.subspan(bend), edges, points);
    // A line along the second arm is not required, but the points collected must still make a
    // bend.
    FeatureRecord made(points);
    made.ComputeTurns();
    made.ComputeFractions();
    ClassifyFeatureShape(made, false, m_searchDistance);
    if (made.shapeClass != c_singleCorner && made.shapeClass != c_oneSidedBend)
        return -1;
    const auto takeEnd = [](std::vector<int64_t>& chain, int64_t edge) {
        // Only a line at either end of a chain is taken, as removing one from the middle would
        // leave the chain in two pieces.
        if (!chain.empty() && std::abs(chain.front()) == std::abs(edge))
            chain.erase(chain.begin());
        else if (!chain.empty() && std::abs(chain.back()) == std::abs(edge))
            chain.pop_back();
        else
            return false;
        return true;
    };
    std::vector<int64_t> e1 = o.GetChainMembers(r1).value_or(std::vector<int64_t>{});
    std::vector<int64_t> e2 = r2 > 0 ? o.GetChainMembers(r2).value_or(std::vector<int64_t>{}) : std::vector<int64_t>{};
    // Both removals are made on copies, so a refusal here leaves the stored chains whole.
    if (!takeEnd(e1, edges.front()) || (r2 > 0 && (r2 == r1 || !takeEnd(e2, edges.back()))))
        return -1;
    int64_t n = r1;
    // A chain that consisted of this one line is reused under its id; otherwise it keeps its other
    // lines and the bend becomes a new chain.
    if (e1.empty()) {
        o.UpdateChain(r1, edges);
    } else {
        o.UpdateChain(r1, std::move(e1));
        n = o.AddChain(edges);
    }
    if (r2 > 0)
        o.UpdateChain(r2, std::move(e2));
    FeatureRecord* stored = o.GetChainRecord(n);
    if (!stored)
        return -1;
    *stored = made;
    // Since the bend is made up of two lines, the score is the distance of the two key points.
    score = Distance(record->keyPoint, made.keyPoint);
    return n;
}

int64_t MatchEngine::MatchStraightFeature(int64_t s, double& score) {
    if (!m_detector.IsInitialised())
        return -1;
    // The transect is laid through the middle only, and the shared rules below decide on the
    // result.
    return StraightPartnerAcross(FeatureNetwork::c_source, s, score,
                                 [this](int side, int64_t f, FeatureRecord& record, double& found) {
                                     return FindPartnerByTransect(side, f, record, found, 0.5);
                                 });
}

// The rules for straight pairs, apart from the way a partner is searched. `across` is called for
// the chain and, for a distant partner, once more from the other side.
int64_t MatchEngine::StraightPartnerAcross(int side, int64_t c, double& distance, const AcrossSearch& across) {
    FeatureRecord* record = Network(side).GetChainRecord(c);
    if (!record || record->shapeClass != c_straight)
        return -1;
    const int64_t p = across(side, c, *record, distance);
    if (p <= 0)
        return p;
    FeatureRecord* partner = Other(side).GetChainRecord(p);
    if (!partner)
        return -1;
    const double la = record->length, lb = partner->length;
    const double smaller = std::min(la, lb);
    // The partner may be from half to one and a half times as long: for a chain of 10 lengths of 5
    // to 15 pass, 4.9 and 16 do not.
    if (lb < 0.5 * std::max(la, lb) || (smaller != 0 && lb > 1.5 * smaller))
        return -1;
    if (distance > 0.5 * m_searchDistance) {
        double back = 0;
        const int64_t q = across(3 - side, p, *partner, back);
        // A partner beyond half the search distance is refused if its own search finds another
        // chain that is nearer.
        if (q > 0 && q != c && distance > back)
            return -1;
    }
    return p;
}

// Recording and contests.

void MatchEngine::RecordMatchPair(int64_t s, int64_t t, double score) {
    m_targetOwner[t] = s;
    std::vector<int64_t>& targets = m_candidates[s];
    if (!ContainsSignedId(t, targets))
        targets.push_back(t);
    m_source.SetMatchedChain(s, t);
    m_target.SetMatchedChain(t, s);
    // The lowest score stays, even when the pair is recorded again with a higher one.
    if (const auto recorded = m_scores.find(t); recorded == m_scores.end() || recorded->second > score)
        m_scores[t] = score;
}

// Two split nodes were found to match, and this decides which pair of chains at one belongs to
// which at the other. The first directions known on both sides are compared, and if they point
// more than 90 degrees apart the pairs are matched crosswise.
void MatchEngine::PairSplitNodeChains(const SplitNode& sourceNode, const SplitNode& targetNode) {
    const auto firstOf = [](const std::vector<double>& directions) {
        return directions.empty() ? -1.0 : directions.front();
    };
    const double s1 = firstOf(sourceNode.firstDirections), s2 = firstOf(sourceNode.secondDirections);
    const double t1 = firstOf(targetNode.firstDirections), t2 = firstOf(targetNode.secondDirections);
    double d = 0;
    if (s1 > 0 && t1 > 0)
        d = FoldedAngleDifference(s1, t1);
    else if (s2 > 0 && t2 > 0)
        d = FoldedAngleDifference(s2, t2);
    const auto pairUp = [&](const std::vector<int64_t>& sources, const std::vector<int64_t>& targets) {
        // Pairs of unequal number are left to the later passes.
        if (sources.size() != targets.size())
            return;
        for (size_t i = 0; i < sources.size(); ++i) {
            if (m_source.GetMatchedChain(sources[i]) == 0)
                RecordMatchPair(sources[i], targets[i], 0);
        }
    };
    if (d > 90) {
        pairUp(sourceNode.firstPair, targetNode.secondPair);
        pairUp(sourceNode.secondPair, targetNode.firstPair);
    } else {
        pairUp(sourceNode.firstPair, targetNode.firstPair);
        pairUp(sourceNode.secondPair, targetNode.secondPair);
    }
}

// Matches the chains of one pair at a node that has no counterpart. Each chain found takes its
// twin along: `p` gets its own partner, and both are recorded at once, so the twin is passed over
// when its turn comes. Returns the result of the last search, or -1 as soon as a partner is a
// one-sided bend.
int64_t MatchEngine::MatchNodeChains(int side, std::span<const int64_t> ids, int64_t& other) {
    other = 0;
    if (ids.size() < 2)
        return 0;
    FeatureNetwork& a = Network(side);
    const auto record = [&](int64_t c, int64_t partner, double score) {
        side == FeatureNetwork::c_source ? RecordMatchPair(c, partner, score) : RecordMatchPair(partner, c, score);
    };
    int64_t best = 0;
    for (const int64_t c : ids) {
        if (a.GetMatchedChain(c) != 0)
            continue;
        double score = 0;
        best = FindBestPartner(side, c, score);
        if (best <= 0)
            continue;
        const FeatureRecord* found = Other(side).GetChainRecord(best);
        if (!found)
            return best;
        if (found->shapeClass == c_oneSidedBend)
            return -1;
        const int64_t p = a.GetPairedChain(c);
        double pairedScore = 0;
        // The twin's search runs before the first pair is refined, while the chains are still as
        // the first search saw them.
        if (p > 0)
            other = FindBestPartner(side, p, pairedScore);
        // Each pair's ends are made to meet before it is recorded.
        const auto refine = [&](int64_t chain, int64_t partner) {
            side == FeatureNetwork::c_source ? RefineMatchedPair(chain, partner) : RefineMatchedPair(partner, chain);
        };
        refine(c, best);
        record(c, best, score);
        if (p > 0 && other > 0) {
            // If both chains found the same partner, its ends were already fitted once.
            if (other != best)
                refine(p, other);
            record(p, other, pairedScore);
        }
    }
    return best;
}

void MatchEngine::MatchSplitNodes(Execution& run) {
    for (const int side : {FeatureNetwork::c_source, FeatureNetwork::c_target}) {
        for (const auto& [id, node] : Network(side).SplitNodes()) {
            run.CheckTrackCancel();
            if (node->visited)
                continue;
            if (SplitNode* found = Other(side).FindMatchingSplitNode(*node)) {
                side == FeatureNetwork::c_source ? PairSplitNodeChains(*node, *found)
                                                 : PairSplitNodeChains(*found, *node);
                // Marking both nodes keeps the round over the target side from pairing them again.
                node->visited = found->visited = true;
            } else if (node->code == 1 || node->code == 6) {
                int64_t other = 0;
                MatchNodeChains(side, node->firstPair, other);
                MatchNodeChains(side, node->secondPair, other);
            }
        }
    }
}

double MatchEngine::RescoreMatch(int64_t s, int64_t t) {
    if (m_source.GetChainRecord(s) && m_target.GetChainRecord(t)) {
        const std::optional<LineOverlap> overlap =
            MeasureLineOverlap(m_source.GetChainPoints(s), m_target.GetChainPoints(t));
        // Gaps of 2 and 6 give 4. Pairs that cannot be measured, or overlap by less than half,
        // keep twice the search distance, the same value that asked for the new measurement.
        if (overlap && overlap->overlap >= 0.5)
            return (overlap->startGap + overlap->endGap) / 2;
    }
    return 2 * m_searchDistance;
}

bool MatchEngine::ShouldReassign(int side, int64_t oldChain, int64_t newChain, int64_t partner) {
    const std::vector<WKSPoint> p = Network(side).GetChainPoints(oldChain);
    const std::vector<WKSPoint> q = Other(side).GetChainPoints(partner);
    if (p.empty() || q.empty())
        return false;
    // Where both the present owner and the partner are closed, lengths are not compared.
    if (p.front() == p.back() && q.front() == q.back())
        return true;
    if (OverlapScore(p, q) < 0.5)
        return false;
    const FeatureRecord* oldRecord = Network(side).GetChainRecord(oldChain);
    const FeatureRecord* newRecord = Network(side).GetChainRecord(newChain);
    // An owner more than twice as long as the newcomer keeps its partner: 30 against 12 stays, 20
    // against 12 may give way.
    return oldRecord && newRecord && oldRecord->length <= 2 * newRecord->length;
}

bool MatchEngine::SameSideOfShape(int side, int64_t a, int64_t b1, int64_t b2) {
    const std::vector<WKSPoint> along = Network(side).GetChainPoints(a);
    const std::vector<WKSPoint> p1 = Other(side).GetChainPoints(b1), p2 = Other(side).GetChainPoints(b2);
    if (along.empty() || p1.empty() || p2.empty())
        return false;
    // Only the first point of each chain is tested, so it tells nothing of chains that cross the
    // shape.
    return ProjectOnLine(along, p1.front(), LineExtension::StraightEmbedded).rightSide ==
           ProjectOnLine(along, p2.front(), LineExtension::StraightEmbedded).rightSide;
}

bool MatchEngine::ShareEndNode(int side, int64_t a, int64_t b) {
    const auto ea = Network(side).GetChainEndPoints(a), eb = Network(side).GetChainEndPoints(b);
    // All four combinations of ends are tried, exactly and without a tolerance.
    return ea && eb &&
           (ea->first == eb->first || ea->first == eb->second || ea->second == eb->first || ea->second == eb->second);
}

// Joins `a2` to `a1` if they cover different stretches of the partner. Callers go on with the
// first id when this succeeds.
bool MatchEngine::JoinPiecesAlongPartner(int side, int64_t a1, int64_t a2, int64_t b) {
    FeatureNetwork& g = Network(side);
    const std::vector<WKSPoint> along = Other(side).GetChainPoints(b);
    const std::optional<LineOverlap> o1 = MeasureLineOverlap(g.GetChainPoints(a1), along);
    const std::optional<LineOverlap> o2 = MeasureLineOverlap(g.GetChainPoints(a2), along);
    if (!o1 || !o2 || o1->overlap < 0.5 || o2->overlap < 0.5)
        return false;
    const auto range = [](const LineOverlap& o) {
        // Each ratio is held to 0 to 1, so what hangs over the partner's ends does not count.
        return std::clamp(o.endRatio, 0.0, 1.0) - std::clamp(o.startRatio, 0.0, 1.0);
    };
    // Pieces that meet at a node of the partner add up to its whole length, give or take rounding.
    constexpr double c_rounding = 1e-6;
    // Stretches of 0.5 and 0.5 pass even when rounding adds a trace; 0.6 and 0.5 overlap and are
    // refused.
    if (range(*o1) + range(*o2) > 1 + c_rounding)
        return false;
    return g.MergeChainsAlongReference(a1, a2, along);
}

// The run.

void MatchEngine::MatchFromSourceQueue(Execution& run) {
    struct ByWeight {
        bool operator()(const QueuedChain& a, const QueuedChain& b) const {
            // The queue hands out the greatest element: the highest priority, and the smaller id
            // where priorities are equal, which keeps the order the same from run to run.
            return a.priority < b.priority || (a.priority == b.priority && a.chainId > b.chainId);
        }
    };
    std::priority_queue<QueuedChain, std::vector<QueuedChain>, ByWeight> queue;
    for (const QueuedChain& chain : m_source.QueueUnmatchedChains(&run))
        queue.push(chain);
    // Chains made while matching take ids beyond all that there are.
    int64_t largestKnown = m_source.Chains().empty() ? 0 : m_source.Chains().rbegin()->first;
    while (!queue.empty()) {
        run.CheckTrackCancel();
        int64_t s = queue.top().chainId;
        queue.pop();
        if (m_candidates.contains(s))
            continue;
        const auto members = m_source.GetChainMembers(s);
        // Joining can empty a chain that is still waiting in the queue.
        if (!members || members->empty())
            continue;
        double score = 0;
        int64_t t = FindBestPartner(FeatureNetwork::c_source, s, score);
        if (t <= 0)
            continue;
        if (const auto owner = m_targetOwner.find(t); owner != m_targetOwner.end()) {
            const int64_t s2 = owner->second;
            // Chains walked from circular lines, or pieces of a line that turns through more than a right angle,
            // join where they meet; other pieces join along their partner.
            const bool walked = m_source.IsWalkedChain(s2), walkedToo = m_source.IsWalkedChain(s);
            FeatureRecord* partner = m_target.GetChainRecord(t);
            const bool atNodes = (walked && walkedToo) || (partner && TotalTurnAngle(*partner) > 90 &&
                                                           (walked || walkedToo || partner->shapeClass == c_circular));
            // Pieces that are not joined at nodes must lie on the same side of the target or share
            // an end before they are tried along it.
            const bool joined = atNodes ? m_source.JoinAtNodes(s2, s, m_target.GetChainNodePoints(t))
                                        : (SameSideOfShape(FeatureNetwork::c_target, t, s, s2) ||
                                           ShareEndNode(FeatureNetwork::c_source, s, s2)) &&
                                              JoinPiecesAlongPartner(FeatureNetwork::c_source, s2, s, t);
            if (joined) {
                // The joined chain lives on under the owner's id, and the pair is recorded for
                // that one.
                s = s2;
            } else {
                // The newcomer has to be nearer by more than the tolerance and long enough;
                // otherwise it goes without a partner in this pass.
                if (BeatsRecordedScore(t, score) && ShouldReassign(FeatureNetwork::c_source, s2, s, t))
                    m_candidates.erase(s2);
                else
                    t = -1;
            }
        }
        // Refining may trim chains, so it comes before the look for new chains and before any new
        // measurement.
        if (t > 0)
            RefineMatchedPair(s, t);
        // Chains that came of joining or of trimming wait their turn like the others.
        for (auto chain = m_source.Chains().upper_bound(largestKnown); chain != m_source.Chains().end(); ++chain) {
            const auto& [id, chainMembers] = *chain;
            largestKnown = id;
            if (!chainMembers.empty() && !m_candidates.contains(id))
                queue.push(
                    {static_cast<double>(chainMembers.size()) * FeatureRecord(m_source.GetChainPoints(id)).length, id});
        }
        if (t > 0) {
            // Exactly twice the search distance comes from a key of 1.0, which stands for no
            // measured distance, so the pair is measured now that its ends are fitted.
            if (score == 2 * m_searchDistance)
                score = RescoreMatch(s, t);
            RecordMatchPair(s, t, score);
        }
    }
}

// The same from the target side, for what the sources left over. The list is drawn up once, so
// chains made during this pass are not searched for.
void MatchEngine::MatchFromTargetQueue(Execution& run) {
    for (const QueuedChain& queued : m_target.QueueUnmatchedChains(&run)) {
        run.CheckTrackCancel();
        int64_t t = queued.chainId;
        if (m_targetOwner.contains(t) || !m_target.GetChainMembers(t))
            continue;
        double score = 0;
        const int64_t s = FindBestPartner(FeatureNetwork::c_target, t, score);
        if (s <= 0)
            continue;
        if (const auto found = m_candidates.find(s); found != m_candidates.end() && !found->second.empty()) {
            // Where a source has several targets, the first one stands for all in the join and in
            // the contest.
            const int64_t t2 = found->second.front();
            const bool joined = m_target.IsWalkedChain(t2) && m_target.IsWalkedChain(t)
                                    ? m_target.JoinAtNodes(t2, t, m_source.GetChainNodePoints(s))
                                    : JoinPiecesAlongPartner(FeatureNetwork::c_target, t2, t, s);
            if (joined) {
                t = t2;
            } else {
                if (!(BeatsRecordedScore(t2, score) && ShouldReassign(FeatureNetwork::c_target, t2, t, s)))
                    continue;
                // The whole list goes, so that the new target becomes its first entry.
                m_candidates.erase(s);
            }
        }
        RefineMatchedPair(s, t);
        if (score == 2 * m_searchDistance)
            score = RescoreMatch(s, t);
        RecordMatchPair(s, t, score);
    }
}

// Runs the whole match. Each pass depends on the one before: networks, grid, split nodes,
// distinctive shapes, straight chains, then the two queues. Nothing is matched if either network
// fails to build.
void MatchEngine::MatchFeatures(Execution& run, const FeatureSource& source, std::vector<int> sourceFields,
                                const FeatureSource& target, std::vector<int> targetFields,
                                const SpatialReference& reference, double searchDistance) {
    m_searchDistance = searchDistance;
    m_xyTolerance = reference.XYTolerance();
    // A distance of zero or less is not handed on, and the networks keep their own.
    if (searchDistance > 0)
        m_source.searchDistance = m_target.searchDistance = searchDistance;
    const bool both = source.Count() > 0 && target.Count() > 0;
    const bool sourceBuilt =
        m_source.Build(run, FeatureNetwork::c_source, source, reference, std::move(sourceFields), both);
    const bool targetBuilt =
        m_target.Build(run, FeatureNetwork::c_target, target, reference, std::move(targetFields), both);
    if (!sourceBuilt || !targetBuilt)
        return;

    run.Inform(msg::MatchingStructures());
    // The candidates' grid lies over the processing extent, which decides the order of what a search finds; grown by
    // the tolerance, so that lines along its upper sides fall into its last cells.
    std::optional<WKSEnvelope> processing = run.ProcessingExtentIn(reference);
    if (!processing)
        processing = GetProcessingExtent(&run.GetEnvironment(), std::array{source, target}, reference);
    WKSEnvelope extent;
    // Without a usable processing extent the grid covers the envelope of all lines of both
    // networks.
    if (processing && !processing->IsEmpty()) {
        extent = *processing;
    } else {
        for (FeatureNetwork* network : {&m_source, &m_target}) {
            for (const auto& [oid, vertices] : network->Members())
                extent.Include(EnvelopeOf(vertices));
        }
    }
    // Cleared first, so that a second run on the same engine finds no lines of the first.
    m_detector.Clear();
    m_detector.Init(extent.Expanded(m_xyTolerance));
    for (const int side : {FeatureNetwork::c_source, FeatureNetwork::c_target}) {
        for (const auto& [oid, vertices] : Network(side).Members()) {
            run.Tick();
            // The grid holds lines by id and envelope, not chains. Joining and splitting chains
            // therefore needs no update here; the searches look up a line's present chain each
            // time. A hit says only that an envelope is near.
            m_detector.Add({side, oid}, EnvelopeOf(vertices));
        }
    }
    m_detector.ShrinkToFit();

    MatchSplitNodes(run);

    // Chains of one bend, of two corners and with a bend at an end first, from both sides; then straight chains from
    // the source side; then the rest, the weightiest first, from both sides.
    for (const int side : {FeatureNetwork::c_source, FeatureNetwork::c_target}) {
        std::vector<int64_t> ids;
        // The ids are copied as they stand when this side's turn begins, so a chain made for the
        // target side during the source's turn is still seen.
        for (const auto& [id, members] : Network(side).Chains())
            ids.push_back(id);
        for (const int64_t id : ids) {
            run.CheckTrackCancel();
            const FeatureRecord* record = Network(side).GetChainRecord(id);
            const bool taken =
                side == FeatureNetwork::c_source ? m_source.GetMatchedChain(id) != 0 : m_targetOwner.contains(id);
            if (taken || !record)
                continue;
            double score = 0;
            int64_t partner = -1;
            switch (record->shapeClass) {
                case c_singleCorner: partner = MatchBendFeature(side, id, score); break;
                case c_oneSidedBend:
                case c_hairpin:
                case c_longLeggedU: partner = MatchBentShapeFeature(side, id, score); break;
                case c_hook: partner = MatchEndBendFeature(side, id, score); break;
                // Other classes wait for the passes below.
                default: continue;
            }
            if (partner > 0)
                side == FeatureNetwork::c_source ? RecordMatchPair(id, partner, score)
                                                 : RecordMatchPair(partner, id, score);
        }
    }
    for (const auto& [s, members] : m_source.Chains()) {
        run.CheckTrackCancel();
        const FeatureRecord* record = m_source.GetChainRecord(s);
        if (m_source.GetMatchedChain(s) != 0 || !record || record->shapeClass != c_straight)
            continue;
        double score = 0;
        const int64_t t = MatchStraightFeature(s, score);
        // A target that is already taken is left alone here; contests for an owner belong to the
        // queue passes.
        if (t > 0 && m_target.GetMatchedChain(t) == 0) {
            RefineMatchedPair(s, t);
            RecordMatchPair(s, t, score);
        }
    }
    MatchFromSourceQueue(run);
    // Comes last, because it searches only for targets that no source has claimed.
    MatchFromTargetQueue(run);
}

}  // namespace kessaline::conflation
