/*
 * Finds nodes where lines fork at a narrow angle, decides which branches belong together in pairs,
 * and links the chains of such pairs as partners. CollectSplitCandidates has to fill m_nodeMap
 * first; BuildSplitNodes then turns each candidate into numbered branches, lets ClassifySplitNode
 * judge them through CompareBranches, and stores the outcome in m_splitNodeIndex, which
 * FindMatchingSplitNode searches. Tracing a branch reads m_nodeMap as well, so the candidates
 * collected so far influence where a branch ends. Apart from that, the code steps through the
 * chains and extends a chain along a given line.
 */
#include <cmath>

#include "engines/conflation/feature_network.h"
#include "engines/conflation/match_engine.h"
#include "engines/conflation/network_steps.h"
#include "engines/conflation/shape_class.h"

namespace kessaline::conflation {
namespace {

// Falls back to the last vertex where the fraction yields no point, so the record needs at least
// one vertex.
WKSPoint PointAt(const FeatureRecord& record, double fraction) {
    const auto point = PointAtLengthFraction(record, fraction);
    return point ? point->first : record.vertices.back();
}

/// The vertex next to the first one, or the first one where all coincide.
WKSPoint SecondVertex(const FeatureRecord& record) {
    return NextVertexFrom(record.vertices, record.vertices.front()).value_or(record.vertices.front());
}

/// The direction that `CompareBranches` gives a branch: between its two sharpest turns, or of its middle half.
double BranchDirection(FeatureRecord& r) {
    const FeatureRecord::SharpestTurns turns = r.FindSharpestTurns();
    const std::vector<WKSPoint>& v = r.vertices;
    const int count = static_cast<int>(v.size());
    if (turns.firstAngle == 0 && turns.secondAngle == 0)
        return Direction(v.front(), v.back());
    if (turns.first < turns.second && turns.first != -1)
        return Direction(v[turns.first], v[turns.second]);
    // A sharpest turn that is missing or lies on an end vertex gives no usable stretch, so the
    // points at a quarter and three quarters of the length serve instead. Otherwise the stretch
    // from that turn to the last vertex counts.
    if (turns.first < 1 || turns.first >= count - 1)
        return Direction(PointAt(r, 0.25), PointAt(r, 0.75));
    return Direction(v[turns.first], v.back());
}

}  // namespace

// Gentle means that no turn exceeds 20 and at most one exceeds 15: turns of 18 and 5 pass, 18 and
// 16 do not. The entry at index 0 is not looked at.
bool IsGentleShape(const FeatureRecord& record) {
    if (record.turns.size() <= 1)
        return true;
    double largest = 0;
    int above15 = 0;
    for (size_t i = 1; i < record.turns.size(); ++i) {
        const double a = std::abs(record.turns[i]);
        largest = std::max(largest, a);
        above15 += a > 15 ? 1 : 0;
    }
    return largest <= 20 && above15 <= 1;
}

// Lengths agree when they differ by at most a fifth of the longer one: 80 against 100 passes, 79
// does not. A length of 0 is taken as not yet computed and is filled in, which is why the records
// are not const.
bool LengthsAgree(FeatureRecord& a, FeatureRecord& b) {
    if (a.vertices.empty() || b.vertices.empty())
        return false;
    if (a.length == 0)
        a.ComputeLength();
    if (b.length == 0)
        b.ComputeLength();
    const double longer = std::max(a.length, b.length);
    return longer > 0 && std::abs(a.length - b.length) / longer <= 0.2;
}

// Returns c_noSplit, 1, 3 or 4 for two branches. Both records must begin at the shared node,
// because the fork is measured at a.vertices.front(). The directions stay at -1 if a branch is
// degenerate or the lengths differ too much; otherwise they are set even when the answer is
// c_noSplit.
int CompareBranches(FeatureRecord& a, FeatureRecord& b, double& directionA, double& directionB) {
    directionA = directionB = -1.0;
    if (a.vertices.size() < 2 || b.vertices.size() < 2 || a.length == 0 || b.length == 0)
        return c_noSplit;
    if (std::min(a.length, b.length) / std::max(a.length, b.length) < 0.8)
        return c_noSplit;
    directionA = BranchDirection(a);
    directionB = BranchDirection(b);
    // Branches that meet again at their far end are a pair whatever their directions, provided
    // that the lengths agree.
    if (a.vertices.back() == b.vertices.back())
        return LengthsAgree(a, b) ? 1 : c_noSplit;
    const double d = FoldedAngleDifference(directionA, directionB);
    if (d < 10) {
        if (d > 5 && (a.shapeClass == c_straight || IsRecordStraight(a)) &&
            (b.shapeClass == c_straight || IsRecordStraight(b)))
            return 3;
        return LengthsAgree(a, b) ? 1 : c_noSplit;
    }
    // Rules out differences between 60 and 120 and between 150 and 210, where the branches stand
    // square to each other or lead opposite ways.
    if (std::abs(d - 90) < 30 || std::abs(d - 180) < 30)
        return c_noSplit;
    const double s25 = Distance(PointAt(a, 0.25), PointAt(b, 0.25));
    const double s50 = Distance(PointAt(a, 0.5), PointAt(b, 0.5));
    const double s75 = Distance(PointAt(a, 0.75), PointAt(b, 0.75));
    // A gap that hardly changes over the second half means parallel branches: 10 and 12 differ by
    // 0.17 of the larger and give 1. Two zero gaps are tested first, as the division would be 0 by
    // 0.
    if ((s75 == 0 && s50 == 0) || std::abs(s75 - s50) / std::max(s75, s50) < 0.2)
        return 1;
    const WKSPoint na = SecondVertex(a), nb = SecondVertex(b);
    // Here the branches stay close at first and then open suddenly. The bend over the node, from
    // one second vertex to the other, decides: if it is gentle, the two are one line passing
    // through and not a split.
    if (s50 > 4.5 * s25) {
        FeatureRecord fork({na, a.vertices.front(), nb});
        fork.ComputeTurns();
        return IsGentleShape(fork) ? c_noSplit : 4;
    }
    // With a steadily widening gap, a turn of more than 90 over the node means that the branches
    // open at less than 90.
    if (s75 > s50 && s50 > s25 && s75 > 1.5 * s25 && a.vertices.size() > 4 && b.vertices.size() > 4)
        return std::abs(TurnAngle(na, a.vertices.front(), nb)) > 90 ? 3 : c_noSplit;
    return c_noSplit;
}

// Returns the code of the first pair found, or 6 or 7 when a second pair has the same code 1 or 3.
// The second pair can be filled even if the returned code is that of the first alone.
int FeatureNetwork::ClassifySplitNode(WKSPoint p, const std::map<int, std::vector<int64_t>>& branches,
                                      SplitPairs& pairs) const {
    pairs = {};
    if (branches.empty())
        return c_noSplit;
    const auto recordOf = [&](const std::vector<int64_t>& members) {
        std::vector<WKSPoint> points = JoinMemberPoints(members);
        // CompareBranches measures from the front, so a branch that ends at the node is turned to
        // begin there.
        if (!points.empty() && points.back() == p)
            std::ranges::reverse(points);
        FeatureRecord record(std::move(points));
        if (!record.vertices.empty())
            record.ComputeTurns();
        return record;
    };
    // Stores the pair of branches i and j, the one that the other turns left from under the lower number.
    const auto store = [](std::map<int, std::vector<int64_t>>& pair, std::vector<double>& directions, int i,
                          const std::vector<int64_t>& li, double di, FeatureRecord& ri, int j,
                          const std::vector<int64_t>& lj, double dj, FeatureRecord& rj) {
        // The directions are stored in the order of the branch numbers, lower one first, because
        // FindMatchingSplitNode compares them place by place. This relies on i being lower than j.
        const double t = TurnAngle(SecondVertex(ri), ri.vertices.front(), SecondVertex(rj));
        if (t < 0) {
            pair[i] = li, pair[j] = lj;
            directions = {di, dj};
        } else {
            pair[i] = lj, pair[j] = li;
            directions = {dj, di};
        }
    };

    int code1 = c_noSplit;
    // The first fitting pair in order of branch number is kept, so the numbering given by the
    // caller decides between several possible pairs.
    for (auto i = branches.begin(); i != branches.end() && code1 == c_noSplit; ++i) {
        for (auto j = std::next(i); j != branches.end(); ++j) {
            FeatureRecord ri = recordOf(i->second), rj = recordOf(j->second);
            double di = -1, dj = -1;
            code1 = CompareBranches(ri, rj, di, dj);
            if (code1 != c_noSplit) {
                store(pairs.first, pairs.firstDirections, i->first, i->second, di, ri, j->first, j->second, dj, rj);
                break;
            }
        }
    }
    if (code1 == c_noSplit)
        return c_noSplit;

    // A third branch that leaves away from the pair may begin a second pair.
    auto k = std::ranges::find_if(branches, [&](const auto& branch) { return !pairs.first.contains(branch.first); });
    if (k != branches.end()) {
        const std::vector<WKSPoint> points = JoinMemberPoints(k->second);
        if (const std::optional<WKSPoint> nk = points.empty() ? std::nullopt : NextVertexFrom(points, points.front())) {
            const double dk = Direction(points.front(), *nk);
            for (const double d : pairs.firstDirections) {
                const double e = FoldedAngleDifference(d, dk);
                // The branch must lie 110 to 235 away from both directions of the first pair. If
                // it does not, the search for a second pair ends, and no other free branch is
                // tried in its place.
                if (e < 110 || e > 235)
                    k = branches.end();
            }
        }
    }
    int code2 = c_noSplit;
    if (k != branches.end()) {
        FeatureRecord rk = recordOf(k->second);
        for (auto m = std::next(k); m != branches.end(); ++m) {
            if (pairs.first.contains(m->first))
                continue;
            FeatureRecord rm = recordOf(m->second);
            double dk = -1, dm = -1;
            code2 = CompareBranches(rk, rm, dk, dm);
            if (code2 != c_noSplit) {
                store(pairs.second, pairs.secondDirections, k->first, k->second, dk, rk, m->first, m->second, dm, rm);
                break;
            }
        }
    }
    if (code1 == 1 && code2 == 1)
        return 6;
    if (code1 == 3 && code2 == 3)
        return 7;
    return code1;
}

// Picks the line for which ContinuesStraightWide yields the smallest value and returns its id
// without a sign, or -1. Which way the line runs is left to the caller to find from its end
// points.
int64_t FeatureNetwork::ChooseContinuation(int64_t c, std::span<const WKSPoint> a, WKSPoint q,
                                           std::span<const int64_t> incident) {
    if (incident.empty() || a.size() < 2)
        return -1;
    const FeatureRecord* current = GetFeatureRecord(c);
    double best = std::numeric_limits<double>::max();
    int64_t result = -1;
    for (const int64_t e : incident) {
        const ObjectId m = std::abs(e);
        const FeatureRecord* record = GetFeatureRecord(m);
        if (m == std::abs(c) || !record)
            continue;
        if (current && current->shapeClass == c_straight && record->shapeClass == c_circular)
            continue;
        double d = best;
        if (ContinuesStraightWide(a, q, record->vertices, d) && d < best) {
            best = d;
            result = m;
        }
    }
    return result;
}

// Walks on from the end of member and collects signed ids. False means that member has no points;
// a path dropped as circular returns true with members empty, so the list tells more than the
// result.
bool FeatureNetwork::TraceChainFrom(int64_t member, std::vector<int64_t>& members) {
    members.clear();
    std::vector<WKSPoint> points = GetMemberPoints(member);
    if (points.empty())
        return false;
    const WKSPoint start = points.front();
    WKSPoint q = points.back();
    members.push_back(member);
    ObjectId c = std::abs(member);
    for (bool more = true; more;) {
        const std::vector<GraphNode*> found =
            m_graphNodes.IsInitialised() ? m_graphNodes.Query(Around(q, xyTolerance)) : std::vector<GraphNode*>{};
        const GraphNode* g = found.empty() ? nullptr : found.front();
        const size_t n = g ? g->ids.size() : 0;
        // A candidate node with three or more lines ends the branch, which keeps it from running
        // on into the branches of another fork.
        if (n >= 3 && m_nodeMap.contains(q))
            break;
        const int64_t next = g ? ChooseContinuation(c, points, q, g->ids) : -1;
        if (next < 0 || ContainsSignedId(next, members)) {
            // The path ends at this node. If the other one of its two lines is circular, the whole
            // trace is dropped instead of being kept as a branch.
            if (n == 2) {
                const int64_t o = std::abs(g->ids.front()) == c ? g->ids.back() : g->ids.front();
                const FeatureRecord* record = GetFeatureRecord(o);
                if (record && record->shapeClass == c_circular)
                    members.clear();
            }
            break;
        }
        std::vector<WKSPoint> following = GetMemberPoints(next);
        if (following.empty())
            break;
        if (following.front() == q) {
            members.push_back(next);
        } else if (following.back() == q) {
            members.push_back(-next);
            std::ranges::reverse(following);
        } else {
            break;
        }
        c = next;
        points = std::move(following);
        q = points.back();
        more = Distance(q, start) >= xyTolerance;
        // The whole path is classified again after each added line, because lines that are not
        // circular by themselves can add up to a circle.
        FeatureRecord joined(JoinMemberPoints(members));
        joined.ComputeTurns();
        joined.ComputeFractions();
        ClassifyFeatureShape(joined, false, searchDistance);
        if (joined.shapeClass == c_circular) {
            members.clear();
            break;
        }
    }
    return true;
}

// Looks for two lines that leave p on nearly the same side. A line that is already in a chain or
// has an unsuitable shape ends the loop it is met in and is not just skipped, so the order of
// incident affects the result.
bool FeatureNetwork::HasNarrowFork(WKSPoint p, std::span<const int64_t> incident) {
    const size_t n = incident.size();
    for (size_t i = 0; i < n; ++i) {
        const ObjectId ei = std::abs(incident[i]);
        if (GetChainOfMember(ei) > 0)
            break;
        const FeatureRecord* ri = GetFeatureRecord(ei);
        if (!ri || ri->shapeClass == c_circular || ri->shapeClass == c_hairpin ||
            (ri->shapeClass == c_oneSidedBend && n < 3))
            break;
        const double ti = std::abs(TotalTurning(*ri));
        if (ti > 135)
            break;
        const WKSPoint mi = MidpointOnLine(ri->vertices);
        double best = std::numeric_limits<double>::max();
        // evaluate is cleared when a partner turns by more than 135 in total, which voids what was
        // found for line i; the other breaks keep it.
        bool perpendicular = false, straight = false, evaluate = true;
        for (size_t j = i + 1; j < n; ++j) {
            const ObjectId ej = std::abs(incident[j]);
            if (GetChainOfMember(ej) > 0)
                break;
            const FeatureRecord* rj = GetFeatureRecord(ej);
            if (!rj || rj->shapeClass == c_circular || rj->shapeClass == c_oneSidedBend || rj->shapeClass == c_hairpin)
                break;
            const double tj = std::abs(TotalTurning(*rj));
            if (tj > 135) {
                evaluate = false;
                break;
            }
            const double dt = std::abs(ti - tj);
            if (dt > 60 && ri->vertices.back() != rj->vertices.back())
                continue;
            if (dt > 30 && (ri->shapeClass == c_oneSidedBend) != (rj->shapeClass == c_oneSidedBend))
                continue;
            // When one line has less than a fifth of the other's length, such as 10 against 60,
            // the pair is passed over if the shorter one cannot be followed beyond itself.
            if (std::min(ri->length, rj->length) / std::max(ri->length, rj->length) < 0.2) {
                std::vector<int64_t> traced;
                TraceChainFrom(rj->length > ri->length ? ei : ej, traced);
                if (traced.size() == 1)
                    continue;
            }
            const WKSPoint mj = MidpointOnLine(rj->vertices);
            // The opening between the two lines, seen from p towards their midpoints: a turn of
            // 150 leaves an opening of 30, and 180 means straight across.
            const double a = 180 - std::abs(TurnAngle(mi, p, mj));
            if (a < best) {
                best = a;
                if (a < 10)
                    return true;
            }
            if (std::abs(a - 90) < 10 || (tj > 80 && std::abs(a - 90) < 30))
                perpendicular = true;
            else if (std::abs(a - 180) < 10 || (tj > 80 && std::abs(a - 180) < 30))
                straight = true;
        }
        // An opening of 10 to 60 counts if no other partner of line i stands square to it or
        // straight across: openings of 40 and 130 make a fork, 40 and 95 do not.
        if (evaluate && (best < 10 || (best < 60 && !perpendicular && !straight)))
            return true;
        if (n == 2)
            break;
    }
    return false;
}

// Tests the node at each distinct line end and enters those with a narrow fork in m_nodeMap. The
// visits follow the order of m_memberVertices, which matters because HasNarrowFork can trace a
// line, and the trace stops at nodes already entered.
void FeatureNetwork::CollectSplitCandidates(Execution* run) {
    if (!m_graphNodes.IsInitialised())
        return;
    // The members' ends in their order, and of those at one place the first alone; a place without a number finds
    // no node.
    const auto pointsOf = [&](ObjectId oid) {
        const auto found = m_memberIndex.find(oid);
        return found == m_memberIndex.end() || found->second->empty() ? nullptr : found->second;
    };
    struct End {
        WKSPoint point;
        uint32_t order = 0;
    };
    std::vector<End> ends;
    ends.reserve(2 * m_memberVertices.size());
    for (const auto& [oid, held] : m_memberVertices) {
        if (const std::vector<WKSPoint>* points = pointsOf(oid)) {
            for (const WKSPoint q : {points->front(), points->back()})
                ends.push_back({q, static_cast<uint32_t>(ends.size())});
        }
    }
    // Coordinates that are not numbers would break the strict ordering that the sort needs. The
    // removed ends keep their order numbers, for which first stays false.
    std::erase_if(ends, [](const End& end) { return std::isnan(end.point.x) || std::isnan(end.point.y); });
    std::ranges::sort(ends, [](const End& a, const End& b) {
        return a.point.x != b.point.x ? a.point.x < b.point.x
                                      : (a.point.y != b.point.y ? a.point.y < b.point.y : a.order < b.order);
    });
    std::vector<bool> first(2 * m_memberVertices.size());
    // Among equal points the lowest order sorts first, and that one alone is marked: ends at A, B,
    // B, C give true, true, false, true.
    for (size_t i = 0; i < ends.size(); ++i)
        first[ends[i].order] = i == 0 || !(ends[i].point == ends[i - 1].point);
    std::vector<End>().swap(ends);

    size_t next = 0;
    for (const auto& [oid, held] : m_memberVertices) {
        Tick(run);
        const std::vector<WKSPoint>* points = pointsOf(oid);
        if (!points)
            continue;
        for (const WKSPoint q : {points->front(), points->back()}) {
            // The counter must advance for skipped ends too, to stay in step with the order
            // numbers of the first loop. Lines without points got no numbers there and use none
            // here.
            if (!first[next++])
                continue;
            const std::vector<GraphNode*> found = m_graphNodes.Query(Around(q, xyTolerance));
            if (found.empty() || found.front()->ids.size() <= 1)
                continue;
            const GraphNode& g = *found.front();
            if (HasNarrowFork(g.point, g.ids))
                m_nodeMap[g.point] = g.ids;
        }
    }
}

// Chains made for one node are found again at later nodes, so the outcome depends on the order of
// m_nodeMap.
void FeatureNetwork::BuildSplitNodes(Execution* run) {
    if (!m_splitNodeIndex.IsInitialised()) {
        WKSEnvelope extent;
        for (const auto& [oid, held] : m_memberVertices) {
            const std::vector<WKSPoint>& vertices = PointsOf(oid);
            for (const WKSPoint point : vertices)
                extent.Include(point);
        }
        m_splitNodeIndex.Init(IndexExtent(extent));
    }
    for (const auto& [p, incident] : m_nodeMap) {
        Tick(run);
        std::map<int, std::vector<int64_t>> branches;
        for (const int64_t e : incident) {
            std::vector<int64_t> branch;
            const int64_t chain = GetChainOfMember(std::abs(e));
            // A line that is already in a chain brings in the whole chain; otherwise the branch is
            // traced from the node. Empty branches get no number, which lets chainsOf read
            // members.front() without a check.
            if (chain >= 0) {
                branch = GetChainMembers(chain).value_or(std::vector<int64_t>{});
                ReverseSignedPath(branch);
            } else {
                TraceChainFrom(e, branch);
            }
            if (!branch.empty())
                branches[static_cast<int>(branches.size()) + 1] = std::move(branch);
        }
        SplitPairs pairs;
        const int code = ClassifySplitNode(p, branches, pairs);
        if (code == c_noSplit)
            continue;
        SplitNode node{code, p};
        const auto chainsOf = [&](const std::map<int, std::vector<int64_t>>& pair, std::vector<int64_t>& ids) {
            for (const auto& [number, members] : pair) {
                int64_t chain = GetChainOfMember(std::abs(members.front()));
                if (chain < 0) {
                    // A line stays in the chain it is in: the new chain ends before it.
                    const auto taken = std::ranges::find_if(
                        members, [&](int64_t member) { return GetChainOfMember(std::abs(member)) >= 0; });
                    SetChain(chain, {members.begin(), taken});
                }
                if (chain > 0)
                    ids.push_back(chain);
            }
        };
        chainsOf(pairs.first, node.firstPair);
        chainsOf(pairs.second, node.secondPair);
        node.firstDirections = pairs.firstDirections;
        node.secondDirections = pairs.secondDirections;
        // m_splitNodes keeps a pointer to the stored node, so the index must leave its nodes in
        // place for as long as that map is used.
        SplitNode& stored = m_splitNodeIndex.Add(std::move(node), Around(p, xyTolerance));
        m_splitNodes[static_cast<int>(m_splitNodes.size()) + 1] = &stored;

        if (stored.firstPair.size() < 2 || (code != 1 && code != 6))
            continue;
        for (const std::vector<int64_t>* pair : {&stored.firstPair, &stored.secondPair}) {
            if (pair->size() < 2)
                continue;
            const int64_t a = pair->front(), b = pair->back();
            // The link is kept in both directions, and a chain that is paired again at a later
            // node gets the new partner.
            m_pairedChains[a] = b;
            m_pairedChains[b] = a;
            for (const auto& [chain, partner] : {std::pair{a, b}, std::pair{b, a}}) {
                FeatureRecord* record = GetChainRecord(chain);
                if (!record)
                    continue;
                // Fractions and turns are cleared because they belonged to the former vertices,
                // and value carries the partner's id. The shape class set here makes
                // WalkRemainingFeatures leave the chain out of its merges.
                record->keyPoint = p;
                record->vertices = GetChainPoints(chain);
                record->fractions.clear();
                record->turns.clear();
                record->shapeClass = c_splitNodeChain;
                record->ComputeLength();
                record->value = static_cast<double>(partner);
            }
        }
    }
}

// 0 can stand for no partner because BuildSplitNodes pairs positive ids only.
int64_t FeatureNetwork::GetPairedChain(int64_t chainId) const {
    const auto found = m_pairedChains.find(chainId);
    return found == m_pairedChains.end() ? 0 : found->second;
}

SplitNode* FeatureNetwork::FindMatchingSplitNode(const SplitNode& s) {
    if (!m_splitNodeIndex.IsInitialised())
        return nullptr;
    SplitNode* match = nullptr;
    double nearest = std::numeric_limits<double>::max();
    for (SplitNode* c : m_splitNodeIndex.Query(Around(s.point, searchDistance))) {
        // Codes 1 and 6 may match each other, as 6 is two pairs of code 1. Otherwise the codes
        // must be equal and at least one of the two pairs must hold the same number of chains.
        const bool comparable = (c->code == s.code && (c->firstPair.size() == s.firstPair.size() ||
                                                       c->secondPair.size() == s.secondPair.size())) ||
                                (c->code == 1 && s.code == 6) || (c->code == 6 && s.code == 1);
        if (!comparable)
            continue;
        double sum = 0;
        bool apart = false;
        for (size_t k = 0; k < std::min(c->firstDirections.size(), s.firstDirections.size()); ++k) {
            const double e = FoldedAngleDifference(c->firstDirections[k], s.firstDirections[k]);
            // One difference above 30 in the first pair excludes the node, while those of the
            // second pair act through the mean alone.
            apart = apart || e > 30;
            sum += e;
        }
        if (apart)
            continue;
        for (size_t k = 0; k < std::min(c->secondDirections.size(), s.secondDirections.size()); ++k)
            sum += FoldedAngleDifference(c->secondDirections[k], s.secondDirections[k]);
        const size_t count = s.firstDirections.size() + s.secondDirections.size();
        // Differences of 10, 10, 50 and 60 over four directions have a mean of 32.5 and fail.
        // Without directions the sum is 0, and the distance alone decides.
        const double mean = count != 0 ? sum / static_cast<double>(count) : sum;
        const double distance = Distance(c->point, s.point);
        if (mean < 30 && distance < nearest) {
            nearest = distance;
            match = c;
        }
    }
    return match;
}

// 0 asks for the first id, and any other id for the one after it. An id that is not in m_chains
// ends the walk just as the last one does, so a caller that removes chains must fetch the next id
// beforehand.
std::optional<int64_t> FeatureNetwork::GetNextChainId(int64_t chainId) const {
    if (chainId == 0)
        return m_chains.empty() ? std::nullopt : std::optional(m_chains.begin()->first);
    const auto found = m_chains.find(chainId);
    if (found == m_chains.end() || std::next(found) == m_chains.end())
        return std::nullopt;
    return std::next(found)->first;
}

// Extends members from the end of q and, if startPosition is negative, also from its front, with
// lines that overlap the given line by more than half. q must run in the direction of the chain
// and is overwritten on the way. Returns true if a line was added.
bool FeatureNetwork::ExtendChainAlongLine(std::vector<int64_t>& members, int64_t start, std::span<const WKSPoint> line,
                                          std::vector<WKSPoint>& q, double startPosition) {
    if (q.empty())
        return false;
    ObjectId c = std::abs(start);
    const WKSPoint s = q.front();
    WKSPoint e = q.back();
    const std::vector<WKSPoint> kept = q;
    bool forward = true, grown = false;
    while (true) {
        bool goOn = false;
        const std::vector<GraphNode*> found =
            m_graphNodes.IsInitialised() ? m_graphNodes.Query(Around(e, xyTolerance)) : std::vector<GraphNode*>{};
        // Exactly two lines at the node leave a single way on; at a fork the chain stops.
        if (!found.empty() && found.front()->ids.size() == 2) {
            const int64_t next = ChooseContinuation(c, q, e, found.front()->ids);
            std::vector<WKSPoint> points = next >= 0 ? GetMemberPoints(next) : std::vector<WKSPoint>{};
            const std::optional<LineOverlap> overlap = points.empty() ? std::nullopt : MeasureLineOverlap(line, points);
            if (overlap && overlap->overlap > 0.5) {
                c = next;
                q = std::move(points);
                grown = true;
                if (forward) {
                    const bool along = q.front() == e;
                    members.push_back(along ? next : -next);
                    if (!along)
                        std::ranges::reverse(q);
                    e = q.back();
                    // Back at the start the chain is closed, so the backward walk is left out as
                    // well.
                    if (Distance(e, s) < xyTolerance)
                        return true;
                    // The line just added stays in any case; endRatio decides whether to look for
                    // one beyond it.
                    goOn = overlap->endRatio > 1;
                } else {
                    const bool along = q.back() == e;
                    members.insert(members.begin(), along ? next : -next);
                    if (!along)
                        std::ranges::reverse(q);
                    e = q.front();
                    goOn = overlap->startRatio < 0;
                }
            }
        }
        if (goOn)
            continue;
        // The forward walk has moved c, e and q on to the last line added. They are set back to
        // the first line before lines are put in front of it.
        if (forward && startPosition < 0) {
            forward = false;
            c = std::abs(start);
            e = s;
            q = kept;
            continue;
        }
        return grown;
    }
}

}  // namespace kessaline::conflation
