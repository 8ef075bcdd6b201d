/*
 * Searches an index of single segments for lines of one network that run along a line of the
 * other, and recuts chains so that they fit a partner. ExtendPathAlongLine grows a path member by
 * member, while FindStraightPartner hands FindChainAcross to the shared rules for straight chains;
 * both report no partner without segmentIndex, and both have their hits thinned by
 * PruneSegmentHits. MergeChainsAlongPartner and DetachLeadingMembers rewrite chains in place, and
 * leave the given chains with their members when they return false. The remaining tests only
 * compare distances, lengths and directions.
 */
#include "engines/conflation/match_engine.h"
#include "engines/conflation/network_steps.h"
#include "engines/conflation/shape_class.h"

namespace kessaline::conflation {
namespace {

constexpr double c_largest = std::numeric_limits<double>::max();

// Lines drawn in opposite directions count as parallel too. With `within` at 20, differences of 12
// and 168 pass, 90 and exactly 20 fail. The first test relies on a difference that is not
// negative.
bool NearlyParallel(double difference, double within) {
    return difference < within || std::abs(difference - 180) < within;
}

/// The line's overlap with `q`, with `q` turned round in place when it runs the other way.
std::optional<LineOverlap> OrientAlongLine(std::span<const WKSPoint> line, std::vector<WKSPoint>& q) {
    std::optional<LineOverlap> overlap = MeasureLineOverlap(line, q);
    // The overlap is returned as measured before the turn, so `reversed` still tells the caller
    // that `q` now runs against its stored direction.
    if (overlap && overlap->reversed)
        std::ranges::reverse(q);
    return overlap;
}

void Append(std::vector<int64_t>& to, std::span<const int64_t> members) {
    to.insert(to.end(), members.begin(), members.end());
}

}  // namespace

std::unique_ptr<SegmentIndex> CreateSegmentDetector(const WKSEnvelope& extent) {
    auto index = std::make_unique<SegmentIndex>();
    index->Init(extent);
    return index;
}

void MatchEngine::SetDistances(double searchDistance, double xyTolerance) {
    m_searchDistance = searchDistance;
    m_xyTolerance = xyTolerance;
    // Each network holds its own copy of both distances, and the tests of engine and networks
    // agree only while the copies do.
    for (FeatureNetwork* network : {&m_source, &m_target}) {
        network->searchDistance = searchDistance;
        network->xyTolerance = xyTolerance;
    }
}

bool MatchEngine::LoadSegmentIndex(Execution& run, std::span<const FeatureSource> inputs, std::span<const int> sides,
                                   std::unique_ptr<SegmentIndex>& index) {
    // Inputs and sides belong together by position, so lists of unequal length are refused before
    // a segment is added. An input without a table or shapes is merely skipped.
    if (inputs.size() != sides.size())
        return false;
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (!inputs[i].table || !inputs[i].table->Schema().HasShapes())
            continue;
        FeatureNetwork& network = sides[i] == FeatureNetwork::c_source ? m_source : m_target;
        network.AddSegmentsToIndex(run, sides[i], inputs[i], index);
    }
    return true;
}

void MatchEngine::PruneSegmentHits(int side, int64_t chain, std::vector<Seg>& hits) {
    std::set<std::pair<int, ObjectId>> later;
    std::vector<Seg> kept;
    for (auto hit = hits.rbegin(); hit != hits.rend(); ++hit) {
        const int hitSide = hit->side == FeatureNetwork::c_source ? FeatureNetwork::c_source : FeatureNetwork::c_target;
        if (!later.insert({hitSide, hit->oid}).second)
            continue;
        // Chain ids count within one network, so the comparison is made only for hits of the
        // searching side.
        if (hitSide == side && Network(side).GetChainOfMember(hit->oid) == chain)
            continue;
        kept.push_back(*hit);
    }
    // Back to the order of the query, because the searches settle equal distances in favour of the
    // earlier hit.
    std::ranges::reverse(kept);
    hits = std::move(kept);
}

// Picks the nearest fitting line of the other side that is not in `members` yet, appends it there
// and its points to `path`, and returns its chain. It returns 0 with both lists untouched when
// nothing fits.
int64_t MatchEngine::ExtendPathAlongLine(int side, int64_t chain, std::span<const WKSPoint> line,
                                         std::vector<int64_t>& members, std::vector<WKSPoint>& path, bool& changed) {
    changed = false;
    if (!segmentIndex || line.empty())
        return 0;
    FeatureRecord r({line.begin(), line.end()});
    std::vector<Seg> hits;
    for (const Seg* hit : segmentIndex->Query(Around(MidpointOnLine(line), m_searchDistance)))
        hits.push_back(*hit);
    PruneSegmentHits(side, chain, hits);

    double best = c_largest;
    int64_t bestChain = 0;
    ObjectId bestMember = 0;
    for (const Seg& hit : hits) {
        const int hitSide = hit.side == FeatureNetwork::c_source ? FeatureNetwork::c_source : FeatureNetwork::c_target;
        if (hitSide == side || ContainsSignedId(hit.oid, members))
            continue;
        FeatureNetwork& network = Network(hitSide);
        const int64_t c = network.GetChainOfMember(hit.oid);
        if (network.GetMatchedChain(c) != 0)
            continue;
        const std::vector<WKSPoint> q = network.GetMemberPoints(hit.oid);
        if (q.empty())
            continue;
        const FeatureRecord rq(q);
        const double a = FoldedAngleDifference(r.direction, rq.direction);
        if (!NearlyParallel(a, 20)) {
            // A long bend that the line crosses counts where its stretch along the line runs parallel to it.
            const FeatureRecord* feature = network.GetFeatureRecord(hit.oid);
            if (!(rq.length > r.length) || !feature || feature->shapeClass != c_bendAtLongLeg)
                continue;
            const std::optional<LineOverlap> overlap = MeasureLineOverlap(line, q);
            if (!overlap || !(overlap->overlap > 0.5))
                continue;
            // The ratios count in the line's direction, so they are read on a copy turned the same
            // way. A ratio below 0 or above 1 gives no point, and the candidate drops out.
            const FeatureRecord along =
                overlap->reversed ? FeatureRecord(std::vector<WKSPoint>(q.rbegin(), q.rend())) : rq;
            const auto start = PointAtLengthFraction(along, overlap->startRatio);
            const auto end = PointAtLengthFraction(along, overlap->endRatio);
            if (!start || !end)
                continue;
            const double b = FoldedAngleDifference(r.direction, Direction(start->first, end->first));
            // The nearer end decides: gaps of 2 and 9 count as 2.
            const double d = std::min(overlap->startGap, overlap->endGap);
            if (d < best && NearlyParallel(b, 20)) {
                best = d;
                bestChain = c;
                bestMember = hit.oid;
            }
            continue;
        }
        // A path that has begun goes on only from its last point, which is compared exactly,
        // without a tolerance.
        if (!path.empty() && path.back() != q.front() && path.back() != q.back())
            continue;
        FeatureRecord* chainRecord = c > 0 ? network.GetChainRecord(c) : nullptr;
        if (!chainRecord)
            continue;
        const int k = chainRecord->shapeClass;
        const bool plain =
            k == c_straight || k == c_circular || k == c_singleCorner || k == c_bendAtLongLeg || k == c_splitNodeChain;
        if (!plain) {
            // The test may fill in the record's turns, hence a copy of the stored one.
            FeatureRecord copy = *chainRecord;
            if (!BufferOverlapTest(r, copy))
                continue;
        }
        const std::optional<LineOverlap> overlap = MeasureLineOverlap(line, q);
        if (!overlap || overlap->overlap < 0.5)
            continue;
        const double d = std::min(overlap->startGap, overlap->endGap);
        if (d < best && d < m_searchDistance) {
            best = d;
            bestChain = c;
            bestMember = hit.oid;
        }
    }
    if (bestChain == 0)
        return 0;

    // The two side numbers add up to 3, so this is the network across.
    FeatureNetwork& network = Network(3 - side);
    std::vector<WKSPoint> q = network.GetMemberPoints(bestMember);
    const std::optional<LineOverlap> overlap = OrientAlongLine(line, q);
    // The minus sign marks a member run through against its stored direction: 42 becomes -42 when
    // `q` was turned.
    const int64_t signedMember = overlap && overlap->reversed ? -bestMember : bestMember;
    // The joint is already the path's last point: A-B followed by B-C becomes A-B-C.
    path.insert(path.end(), path.empty() ? q.begin() : q.begin() + 1, q.end());
    members.push_back(signedMember);
    const auto chainMembers = network.GetChainMembers(bestChain);
    // Ratios outside 0 to 1 mean that the line begins before this member or ends beyond it, where
    // other members of the same chain may follow it. If the network extends the list, the path is
    // rebuilt from all members.
    if (overlap && chainMembers && chainMembers->size() > 1 && (overlap->endRatio > 1 || overlap->startRatio < 0)) {
        if (network.ExtendChainAlongLine(members, signedMember, line, q, overlap->startRatio))
            path = network.JoinMemberPoints(members);
    }
    return bestChain;
}

int64_t MatchEngine::FindStraightPartner(int side, int64_t c, double& distance) {
    if (!segmentIndex)
        return -1;
    // FindChainAcross answers 0 for no chain and the shared rules pass that on, so callers have to
    // test for a positive id, not for -1.
    return StraightPartnerAcross(side, c, distance, [this](int from, int64_t f, FeatureRecord& record, double& found) {
        return FindChainAcross(from, f, record, found, 0.5);
    });
}

// Joins two chains that follow each other along the partner, with at most two free chains between
// them, and stores the result under `c1`. All refusals come before the first UpdateChain.
bool MatchEngine::MergeChainsAlongPartner(FeatureNetwork& n, int64_t c1, int64_t c2, const FeatureNetwork& partner,
                                          int64_t p) {
    struct Piece {
        int64_t id;
        std::vector<int64_t> members;
        std::vector<WKSPoint> points;
        LineOverlap along;
    };
    const std::vector<WKSPoint> q = partner.GetChainPoints(p);
    Piece first{c1, n.GetChainMembers(c1).value_or(std::vector<int64_t>{}), n.GetChainPoints(c1), {}};
    Piece second{c2, n.GetChainMembers(c2).value_or(std::vector<int64_t>{}), n.GetChainPoints(c2), {}};
    for (Piece* piece : {&first, &second}) {
        const std::optional<LineOverlap> along = MeasureLineOverlap(piece->points, q);
        if (!along || piece->members.empty())
            return false;
        piece->along = *along;
    }
    const LineOverlap &o1 = first.along, &o2 = second.along;
    if (o1.overlap < 0.5 || o2.overlap < 0.5)
        return false;
    const auto covered = [](const LineOverlap& o) { return std::min(o.endRatio, 1.0) - std::max(o.startRatio, 0.0); };
    // Parts beyond the partner's ends do not count. Pieces at 0 to 0.4 and 0.45 to 1.2 cover 0.95
    // and pass; 0 to 0.7 and 0.5 to 1 cover 1.2, so they lie beside each other.
    if (covered(o1) + covered(o2) > 1)
        return false;
    const double farthest = std::max({o1.startGap, o1.endGap, o2.startGap, o2.endGap});
    // Pieces that overlap each other closer than twice their farthest gap from the partner are
    // parallel lines, not parts of one: with a farthest gap of 3, pieces 5 apart are refused.
    if (const auto between = MeasureLineOverlap(first.points, second.points);
        between && between->overlap != 0 && 2 * farthest > std::max(between->startGap, between->endGap))
        return false;
    if (o1.endRatio == o2.endRatio && o2.endRatio > o2.startRatio)
        return false;

    for (Piece* piece : {&first, &second}) {
        // Points, overlap and signed members have to turn together, or the walk below would start
        // from the wrong end.
        if (piece->along.startRatio > piece->along.endRatio || piece->along.reversed) {
            std::ranges::reverse(piece->points);
            piece->along = *MeasureLineOverlap(piece->points, q);
            ReverseSignedPath(piece->members);
        }
    }
    // A first piece at 0.6 to 1 and a second at 0 to 0.5 change places, since the walk goes
    // forward along the partner.
    const bool swapped = first.along.startRatio >= second.along.endRatio;
    if (swapped)
        std::swap(first, second);

    // Walk from the end of the first chain to the start of the second, through free chains.
    std::vector<int64_t> merged = first.members;
    const size_t before = merged.size();
    WKSPoint e = first.points.back();
    int64_t m = merged.back();
    std::vector<int64_t> visited;
    const auto takeSecond = [&] {
        Append(merged, second.members);
        visited.push_back(second.id);
    };
    while (true) {
        if (e == second.points.front()) {
            takeSecond();
            break;
        }
        int64_t next = -1;
        // Where no chain goes on from the open end, the second piece is added across the gap.
        if (n.FindNeighbourChainAt(std::abs(m), false, next, e) == 0) {
            takeSecond();
            break;
        }
        const auto nextMembers = next < 0 ? std::nullopt : n.GetChainMembers(next);
        if (!nextMembers || nextMembers->empty())
            return false;
        visited.push_back(next);
        const std::vector<WKSPoint> points = n.GetChainPoints(next);
        if (e == points.front()) {
            Append(merged, *nextMembers);
            m = nextMembers->back();
            e = points.back();
        } else if (e == points.back()) {
            std::vector<int64_t> reversed = *nextMembers;
            ReverseSignedPath(reversed);
            Append(merged, reversed);
            m = nextMembers->front();
            e = points.front();
        } else {
            return false;
        }
        // This limit on the linking chains also bounds the loop.
        if (visited.size() > 2)
            return false;
        if (e == second.points.front()) {
            takeSecond();
            break;
        }
    }
    if (merged.size() <= before)
        return true;
    // After a swap the second piece is `c1` itself and stands in `visited`, so the loop below
    // passes over both given chains and empties only the links.
    n.UpdateChain(c1, std::move(merged));
    n.UpdateChain(c2, {});
    for (const int64_t v : visited) {
        if (v != c1 && v != c2)
            n.UpdateChain(v, {});
    }
    return true;
}

// Splits the members at the chain's start, or at its end when `reversed`, that begin farther from
// the partner than the search distance off into a chain of their own.
bool MatchEngine::DetachLeadingMembers(const FeatureNetwork& partner, int64_t p, FeatureNetwork& n, int64_t c,
                                       bool reversed) {
    const std::optional<std::vector<int64_t>> stored = n.GetChainMembers(c);
    if (!stored || stored->empty())
        return false;
    std::vector<int64_t> members = *stored;
    if (reversed)
        ReverseSignedPath(members);
    const std::vector<WKSPoint> q = partner.GetChainPoints(p);
    std::vector<WKSPoint> f = n.GetMemberPoints(members.front());
    if (f.empty() || q.empty())
        return false;
    std::vector<int64_t> detached;
    // One member stays, so the chain is not emptied. With a search distance of 10, start gaps of
    // 12, 11 and 3 detach the first two.
    while (members.size() > 1) {
        const std::optional<LineOverlap> overlap = MeasureLineOverlap(f, q);
        if (!overlap || !(overlap->startGap > m_searchDistance))
            break;
        detached.push_back(members.front());
        members.erase(members.begin());
        f = n.GetMemberPoints(members.front());
    }
    if (detached.empty())
        return false;
    // The chain is cut down only once the new one has its record; until then `stored` can put it
    // back.
    const int64_t made = n.AddChain(detached);
    FeatureRecord* record = n.GetChainRecord(made);
    if (!record) {
        n.UpdateChain(made, {});
        n.UpdateChain(c, *stored);
        return false;
    }
    *record = FeatureRecord(n.GetChainPoints(made));
    record->ComputeTurns();
    record->ComputeFractions();
    ClassifyFeatureShape(*record, false, m_searchDistance);
    // The rest returns to its stored direction, while the detached chain keeps the turned one.
    if (reversed)
        ReverseSignedPath(members);
    n.UpdateChain(c, std::move(members));
    return true;
}

double MatchEngine::ChainPairSeparation(FeatureNetwork& a, int64_t ca, FeatureNetwork& b, int64_t cb) const {
    const double apart = 2 * m_searchDistance;
    const FeatureRecord *ra = a.GetChainRecord(ca), *rb = b.GetChainRecord(cb);
    if (!ra || !rb)
        return apart;
    // Gaps of 2 and 6 give a separation of 4; pairs that cannot be measured, or overlap by less
    // than half, count as twice the search distance apart.
    const std::optional<LineOverlap> overlap = MeasureLineOverlap(ra->vertices, rb->vertices);
    if (!overlap || overlap->overlap < 0.5)
        return apart;
    return (overlap->startGap + overlap->endGap) / 2;
}

bool MatchEngine::ExtendsTowardPartner(FeatureNetwork& a, int64_t ca, FeatureRecord& r, FeatureNetwork& b, int64_t cb) {
    const auto partnerEnds = b.GetChainEndPoints(cb);
    const auto ownEnds = a.GetChainEndPoints(ca);
    const auto partnerMembers = b.GetChainMembers(cb);
    const FeatureRecord* partnerRecord = b.GetChainRecord(cb);
    if (!partnerEnds || !ownEnds || !partnerMembers || partnerMembers->empty() || !partnerRecord || r.vertices.empty())
        return false;
    const auto [b0, b1] = *partnerEnds;
    const auto [a0, a1] = *ownEnds;
    const WKSPoint rf = r.vertices.front(), rl = r.vertices.back();
    // Which end of the chain the line touches, with the line's first point first.
    int touching = 0;
    WKSPoint t, far;
    for (const auto& [k, own, chainEnd, farEnd] :
         {std::tuple{1, rf, a0, rl}, std::tuple{2, rl, a0, rf}, std::tuple{3, rf, a1, rl}, std::tuple{4, rl, a1, rf}}) {
        // Ends must coincide exactly. The order of the four cases decides where several hold, as
        // with a ring.
        if (own == chainEnd) {
            touching = k;
            t = chainEnd;
            far = farEnd;
            break;
        }
    }
    if (touching == 0)
        return false;
    std::optional<int64_t> compared;
    if (touching == 1)
        compared = partnerMembers->front();
    // Distances are taken to the partner's end nearer the touching point; the line extends towards
    // it when its far end is closer, such as 3 against 8.
    double d1 = Distance(t, b0), d2 = Distance(far, b0);
    if (Distance(t, b0) > Distance(t, b1)) {
        d1 = Distance(t, b1);
        d2 = Distance(far, b1);
        if (touching == 1)
            compared = partnerMembers->back();
    }
    if (touching == 2) {
        const FeatureRecord* own = a.GetChainRecord(ca);
        const double lb = partnerRecord->length, la = own ? own->length : 0, lr = r.length;
        // With a partner of 100, a chain of 70 and a line of 25, the sum misses by 5 instead of
        // 30, which settles it without the distances.
        if (std::abs(lb - (lr + la)) < std::abs(lb - la))
            return true;
    }
    if (!(d1 > d2))
        return false;
    if (compared) {
        if (const FeatureRecord* member = b.GetFeatureRecord(std::abs(*compared)))
            return CanCorrespond(&r, member);
    }
    return true;
}

bool MatchEngine::PreferFirstContinuation(WKSPoint p, WKSPoint a, WKSPoint b, std::span<const WKSPoint> pathA,
                                          std::span<const WKSPoint> pathB) const {
    // Without both paths the nearer point wins, and a tie goes to `b`.
    if (pathA.empty() || pathB.empty())
        return Distance(p, b) > Distance(p, a);
    if (m_xyTolerance > Distance(p, b))
        return false;
    if (Distance(p, a) > 5 * Distance(pathA.back(), pathB.back()))
        return false;
    const double r = Direction(pathA.back(), pathB.back());
    // `a` wins when its direction lies closer to that from the end of path A to the end of path B:
    // 10 degrees off against 60, for example.
    return FoldedAngleDifference(r, Direction(p, b)) > FoldedAngleDifference(r, Direction(p, a));
}

}  // namespace kessaline::conflation
