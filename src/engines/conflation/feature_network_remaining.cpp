/*
 * Gives lines that are still in no chain one of their own, or one walked on through the nodes, and
 * then merges short connectors with the chains at both their ends. WalkRemainingFeatures runs
 * these two passes in this order because the second works on the chains and shape classes that the
 * first leaves behind. A chain is a list of line ids in path order, in which a negative id stands
 * for a line run from its last vertex to its first.
 */
#include "engines/conflation/feature_network.h"
#include "engines/conflation/network_steps.h"
#include "engines/conflation/shape_class.h"

namespace kessaline::conflation {

// Returns the chain that carries on most nearly straight from member through p, or -1 if none
// deviates by less than 30 degrees. Just the segments next to p are compared, not the overall run
// of the lines.
int64_t FeatureNetwork::ChooseStraightNeighbourChain(ObjectId member, std::span<const int64_t> incident,
                                                     WKSPoint p) const {
    const ObjectId m = std::abs(member);
    const std::optional<WKSPoint> q = NextVertexFrom(GetMemberPoints(m), p);
    if (incident.empty() || !q)
        return -1;
    const double arriving = Direction(*q, p);
    double best = 30;
    int64_t result = -1;
    for (const int64_t e : incident) {
        const ObjectId other = std::abs(e);
        if (other == m)
            continue;
        const int64_t chain = GetChainOfMember(other);
        const auto members = GetChainMembers(chain);
        if (!members || members->empty() || (other != std::abs(members->front()) && other != std::abs(members->back())))
            continue;
        const std::optional<WKSPoint> r = NextVertexFrom(GetMemberPoints(other), p);
        if (!r)
            continue;
        // Headings can wrap past 360: arriving at 350 and leaving at 10 gives 340, which becomes
        // 20 and passes.
        double d = std::abs(arriving - Direction(p, *r));
        if (d > 225)
            d = 360 - d;
        if (d < best) {
            best = d;
            result = chain;
        }
    }
    return result;
}

// Returns 1 and sets chain when a neighbour is found. With exactly two lines at the node, the
// other one must end at p and have the matched state wantMatched; with more lines the straightest
// chain is taken and wantMatched plays no part.
int FeatureNetwork::FindNeighbourChainAt(ObjectId member, bool wantMatched, int64_t& chain, WKSPoint p) {
    chain = -1;
    const std::vector<int64_t> incident = GetNodeIncidentIds(p, xyTolerance);
    if (incident.empty())
        return 0;
    const int others = static_cast<int>(incident.size()) - 1;
    if (others == 1) {
        for (const int64_t e : incident) {
            const ObjectId other = std::abs(e);
            if (other == std::abs(member))
                continue;
            const int64_t c = GetChainOfMember(other);
            const auto ends = GetChainEndPoints(c);
            const std::vector<WKSPoint> own = GetMemberEnds(other);
            const bool atEnd = (ends && (p == ends->first || p == ends->second)) ||
                               (!own.empty() && (p == own.front() || p == own.back()));
            if (atEnd && (GetMatchedChain(c) != 0) == wantMatched) {
                chain = c;
                break;
            }
        }
        return chain >= 0 ? 1 : 0;
    }
    chain = ChooseStraightNeighbourChain(member, incident, p);
    return chain > 0 ? 1 : chain == -1 ? 0 : others;
}

void FeatureNetwork::SetChainReversed(int64_t chainId) {
    std::vector<int64_t> members = GetChainMembers(chainId).value_or(std::vector<int64_t>{});
    ReverseSignedPath(members);
    SetChain(chainId, std::move(members));
}

void FeatureNetwork::WalkRemainingFeatures(Execution* run) {
    std::vector<ObjectId> ids;
    for (const auto& [oid, vertices] : m_memberVertices)
        ids.push_back(oid);

    // Every line in no chain gets one, walking on through nodes where its form allows it.
    for (const ObjectId m : ids) {
        if (run)
            run->Tick();
        // A walk begun from an earlier line may have taken this one in, so the test has to be made
        // afresh for each line.
        if (m_chainOfMember.contains(m) || GetMemberPoints(m).empty())
            continue;
        const FeatureRecord* record = GetFeatureRecord(m);
        int64_t chainId = -1;
        const int shapeClass = record ? record->shapeClass : c_unclassified;
        // Lines of a marked bend become chains by themselves and keep their own record. A line
        // without a record fails all these tests and is walked on.
        if ((shapeClass == c_unclassified && record && TotalTurning(*record) > 30) || shapeClass == c_hairpin ||
            shapeClass == c_singleCorner || shapeClass == c_oneSidedBend || shapeClass == c_bendAtLongLeg) {
            SetChain(chainId, {m});
            if (FeatureRecord* chainRecord = GetChainRecord(chainId); chainRecord && record)
                *chainRecord = *record;
            continue;
        }
        chainId =
            WalkChainFrom(m, GetMemberPoints(m), [&](int64_t c, std::span<const WKSPoint> p, WKSPoint open, bool) {
                return ChooseContinuationAtNode(c, p, open, GetNodeIncidentIds(open, xyTolerance));
            });
        // The chain may span several lines, so its record is built from the joined points; turns
        // and fractions must be there before the shape is classified.
        if (std::vector<WKSPoint> points = GetChainPoints(chainId); !points.empty()) {
            FeatureRecord* chainRecord = GetChainRecord(chainId);
            *chainRecord = FeatureRecord(std::move(points));
            chainRecord->ComputeTurns();
            chainRecord->ComputeFractions();
            ClassifyFeatureShape(*chainRecord, false, searchDistance);
        }
    }

    // Short connectors that join two chains almost straight merge the three into one.
    for (const ObjectId m : ids) {
        if (run)
            run->Tick();
        const int64_t c = GetChainOfMember(m);
        const auto own = GetChainMembers(c);
        const FeatureRecord* ownRecord = c > 0 ? GetChainRecord(c) : nullptr;
        // A connector has to be the single line of its chain, and a chain tied to a split node is
        // left as it is.
        if (!own || own->size() > 1 || (ownRecord && ownRecord->shapeClass == c_splitNodeChain))
            continue;
        const std::vector<WKSPoint> mPoints = GetMemberPoints(m);
        int64_t a = -1, b = -1;
        if (FindNeighbourChainAt(m, false, a, mPoints.front()) != 1 ||
            FindNeighbourChainAt(m, false, b, mPoints.back()) != 1 || a < 0 || b < 0)
            continue;
        // Both ends on one chain: merging would delete the chain just grown.
        if (a == b || a == c || b == c)
            continue;
        const FeatureRecord *recordA = GetChainRecord(a), *recordB = GetChainRecord(b);
        if (!recordA || !recordB || recordA->shapeClass == c_splitNodeChain || recordB->shapeClass == c_splitNodeChain)
            continue;
        const int classA = recordA->shapeClass, classB = recordB->shapeClass;
        if ((classA == classB && (classA == c_circular || classA == c_singleCorner || classA == c_oneSidedBend)) ||
            (classA == c_circular && classB == c_unclassified) || (classA == c_unclassified && classB == c_circular))
            continue;
        const std::vector<WKSPoint> pa = GetChainPoints(a), pb = GetChainPoints(b);
        // Checks the turn at the node itself, between the vertices next to it on either side;
        // without such a vertex the chain does not count as going on.
        const auto turnsOnAt = [&](WKSPoint end, const std::vector<WKSPoint>& chain) {
            const std::optional<WKSPoint> q = NextVertexFrom(mPoints, end), r = NextVertexFrom(chain, end);
            return q && r && std::abs(TurnAngle(*q, end, *r)) <= 60;
        };
        if (!turnsOnAt(mPoints.front(), pa) || !turnsOnAt(mPoints.back(), pb))
            continue;
        // The midpoints catch a path that is straight at both nodes but bends as a whole.
        if (std::abs(TurnAngle(MidpointOnLine(pa), MidpointOnLine(mPoints), MidpointOnLine(pb))) > 60)
            continue;
        const double lengths = FeatureRecord(pa).length + FeatureRecord(pb).length;
        // The connector must be shorter than a tenth of both chains together: 9 between 60 and 40
        // passes, 10 does not. Zero is tested first because it would be the divisor.
        if (lengths == 0 || !(FeatureRecord(mPoints).length / lengths < 0.1))
            continue;

        // The three are joined in full before any chain changes: where an end does not meet, nothing is merged.
        std::vector<int64_t> merged = GetChainMembers(a).value_or(std::vector<int64_t>{});
        // mm is turned to run the same way as merged, so its free end is mm.back() after an append
        // and mm.front() after an insert in front. With a as {5} and m as 7, both ending at the
        // same point, merged becomes {5, -7}.
        std::vector<WKSPoint> mm = mPoints;
        if (pa.back() == mm.front()) {
            merged.push_back(m);
        } else if (pa.front() == mm.front()) {
            merged.insert(merged.begin(), -m);
            std::ranges::reverse(mm);
        } else if (pa.back() == mm.back()) {
            merged.push_back(-m);
            std::ranges::reverse(mm);
        } else if (pa.front() == mm.back()) {
            merged.insert(merged.begin(), m);
        } else {
            continue;
        }
        // Chain b turned here where it runs the other way: a chain of one line keeps its line forward, so turning
        // the chain itself would leave that line against the others.
        std::vector<int64_t> lb = GetChainMembers(b).value_or(std::vector<int64_t>{});
        // If b ends at mm.back(), it is turned and appended; if it ends at mm.front(), it goes in
        // front as it is.
        bool turned = false, atEnd = false;
        if (pb.back() == mm.back())
            turned = atEnd = true;
        else if (pb.front() == mm.back() && pb.back() != mm.front())
            atEnd = true;
        else if (pb.front() == mm.front() && pb.back() != mm.front())
            turned = true;
        else if (pb.back() != mm.front())
            continue;
        if (turned)
            ReverseSignedPath(lb);
        merged.insert(atEnd ? merged.end() : merged.begin(), lb.begin(), lb.end());
        // The id of a lives on with all the lines, while b and the connector's chain are left
        // without any. recordA and recordB describe the state before this and must not be used
        // from here on.
        UpdateChain(a, std::move(merged));
        UpdateChain(c, {});
        UpdateChain(b, {});
    }
}

}  // namespace kessaline::conflation
