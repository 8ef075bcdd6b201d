/*
 * Ranks unmatched chains and joins chains that belong together, either along a reference line or
 * at a shared node. Both joins work on copies of the member lists and commit only at the end,
 * through UpdateChain: first the surviving chain with its longer list, then the other with an
 * empty one. That order matters, because removal releases only members that still name the removed
 * chain. GetChainEndNeighbours finds the chains that adjoin the two ends of a given one.
 */
#include "engines/conflation/feature_network.h"
#include "engines/conflation/shape_class.h"
#include "host/geometry/line_projection.h"

namespace kessaline::conflation {

std::vector<QueuedChain> FeatureNetwork::QueueUnmatchedChains(Execution* run) const {
    std::vector<QueuedChain> queue;
    for (const auto& [id, members] : m_chains) {
        if (run)
            run->Tick();
        if (GetMatchedChain(id) != 0 || members.empty())
            continue;
        // The member count weighs the length, so three members with a total length of 20 score 60
        // and come before one member of 50. The stable sort keeps equal scores in map order.
        const double length = FeatureRecord(GetChainPoints(id)).length;
        queue.push_back({static_cast<double>(members.size()) * length, id});
    }
    std::ranges::stable_sort(queue, std::greater{}, &QueuedChain::priority);
    return queue;
}

// Tells whether the chain is broken after position i. The last position, a next entry of -1 and a
// member without points all count as a break.
bool FeatureNetwork::MembersDisjoint(size_t i, std::span<const int64_t> members) const {
    if (i + 1 >= members.size() || members[i + 1] == -1)
        return true;
    const std::vector<WKSPoint> a = GetMemberPoints(members[i]), b = GetMemberPoints(members[i + 1]);
    return a.empty() || b.empty() || a.back() != b.front();
}

// Adds b to a when their stretches of the reference do not overlap, or when b is a single member
// inside a's stretch. A false result leaves both chains as they were.
bool FeatureNetwork::MergeChainsAlongReference(int64_t a, int64_t b, std::span<const WKSPoint> reference) {
    std::vector<int64_t> ma = GetChainMembers(a).value_or(std::vector<int64_t>{});
    std::vector<int64_t> mb = GetChainMembers(b).value_or(std::vector<int64_t>{});
    if (ma.empty() || mb.empty() || reference.empty())
        return false;
    const size_t n = ma.size();
    const FeatureRecord along({reference.begin(), reference.end()});
    std::vector<WKSPoint> ka = GetChainNodePoints(a), kb = GetChainNodePoints(b);
    if (ka.empty() || kb.empty())
        return false;
    const bool closed = reference.front() == reference.back();
    struct Span {
        double start, end, firstOffset, lastOffset;
    };
    const auto spanOf = [&](std::vector<int64_t>& members, std::vector<WKSPoint>& nodes) {
        const LineProjection first = ProjectOnRecord(along, nodes.front(), LineExtension::StraightEmbedded);
        const LineProjection last = ProjectOnRecord(along, nodes.back(), LineExtension::StraightEmbedded);
        // The offsets are used only as a sum, so they need no swap when the chain is turned below.
        Span span{first.ratio, last.ratio, first.offset, last.offset};
        if (first.ratio > last.ratio) {
            // On a closed reference the start and end are the same place, so a chain from 0.8 to 0
            // is read as 0.8 to 1.0 and keeps its direction.
            if (closed && last.ratio <= 0) {
                span.end = 1.0;
            } else {
                // A chain that runs against the reference is turned, so 0.7 to 0.2 becomes 0.2 to
                // 0.7. The nodes turn with it, because the test for touching ends below relies on
                // their order.
                ReverseSignedPath(members);
                std::ranges::reverse(nodes);
                span.start = last.ratio;
                span.end = first.ratio;
            }
        }
        return span;
    };
    const Span sa = spanOf(ma, ka), sb = spanOf(mb, kb);
    constexpr double c_tolerance = 0.0001;
    if (sa.end > sa.start && (sb.start > sa.end || std::abs(sa.end - sb.start) < c_tolerance)) {
        // Chains that touch are joined at once. Across a gap, b may lie at most twice as far from
        // the reference as a: with end offsets of 1 and 2 for a, a sum of 6 for b passes and 7
        // does not.
        if (ka.back() == kb.front() || sb.firstOffset + sb.lastOffset <= 2 * (sa.firstOffset + sa.lastOffset))
            ma.insert(ma.end(), mb.begin(), mb.end());
    } else if (sb.end <= sb.start) {
    } else if (sa.start > sb.end || std::abs(sb.end - sa.start) < c_tolerance) {
        ma.insert(ma.begin(), mb.begin(), mb.end());
    } else if (sb.start > sa.start && sa.end > sb.end && mb.size() == 1 && ma.size() > 1) {
        for (size_t i = 0; i < ma.size(); ++i) {
            const std::vector<WKSPoint> points = GetMemberPoints(ma[i]);
            // Looks for the first member of a that ends beyond the start of b. Only that position
            // is tried before the loop stops.
            if (points.empty() ||
                !(ProjectOnRecord(along, points.back(), LineExtension::StraightEmbedded).ratio > sb.start))
                continue;
            if (MembersDisjoint(i, ma))
                ma.insert(ma.begin() + static_cast<ptrdiff_t>(i), mb.front());
            break;
        }
    }
    // An unchanged count means that no case applied, and any turning done on the copies is
    // discarded.
    if (ma.size() <= n)
        return false;
    UpdateChain(a, std::move(ma));
    UpdateChain(b, {});
    return true;
}

// Joins two chains at a common end, provided the given points lie on both sides of that node along
// the joined line.
bool FeatureNetwork::JoinAtNodes(int64_t keep, int64_t other, std::span<const WKSPoint> nodePoints) {
    if (keep == other || nodePoints.size() < 2)
        return false;
    std::vector<int64_t> mk = GetChainMembers(keep).value_or(std::vector<int64_t>{});
    std::vector<int64_t> mj = GetChainMembers(other).value_or(std::vector<int64_t>{});
    const auto ek = GetChainEndPoints(keep), ej = GetChainEndPoints(other);
    if (mk.empty() || mj.empty() || !ek || !ej)
        return false;
    // Put the other chain after or before the kept one, turned so that they meet end to start.
    std::vector<int64_t> joined;
    WKSPoint node;
    // The end of the kept chain is tried before its start, so chains that meet at both ends are
    // joined at the kept chain's end.
    if (ek->second == ej->first || ek->second == ej->second) {
        if (ek->second == ej->second)
            ReverseSignedPath(mj);
        node = ek->second;
        joined = mk;
        joined.insert(joined.end(), mj.begin(), mj.end());
    } else if (ek->first == ej->second || ek->first == ej->first) {
        if (ek->first == ej->first)
            ReverseSignedPath(mj);
        node = ek->first;
        joined = mj;
        joined.insert(joined.end(), mk.begin(), mk.end());
    } else {
        return false;
    }
    const std::vector<WKSPoint> points = JoinMemberPoints(joined);
    const double at = ProjectOnLine(points, node, LineExtension::StraightEmbedded).along;
    const double first = ProjectOnLine(points, nodePoints.front(), LineExtension::StraightEmbedded).along;
    const double last = ProjectOnLine(points, nodePoints.back(), LineExtension::StraightEmbedded).along;
    // Either order of the two points will do, but the node must lie strictly between them. A node
    // at 40 passes with points at 10 and 90 and fails with 50 and 90.
    if (!((first < at && at < last) || (last < at && at < first)))
        return false;
    UpdateChain(keep, std::move(joined));
    UpdateChain(other, {});
    return true;
}

// Returns the neighbouring chain at the start and at the end, with 0 for none.
std::pair<int64_t, int64_t> FeatureNetwork::GetChainEndNeighbours(int64_t chainId, bool wantMatched) {
    const auto members = GetChainMembers(chainId);
    const std::vector<WKSPoint> nodes = GetChainNodePoints(chainId);
    if (!members || members->empty() || nodes.empty())
        return {0, 0};
    int64_t start = 0, end = 0;
    const int r1 = FindNeighbourChainAt(std::abs(members->front()), wantMatched, start, nodes.front());
    const int r2 = FindNeighbourChainAt(std::abs(members->back()), wantMatched, end, nodes.back());
    start = std::max<int64_t>(start, 0);
    end = std::max<int64_t>(end, 0);
    // When just one side's lookup returned more than 1, that side is dropped: results of 3 and 1
    // clear the start. If both or neither exceed 1, both neighbours stay.
    if ((start > 0 || end > 0) && ((r1 > 1) != (r2 > 1))) {
        (r1 > 1 ? start : end) = 0;
    }
    for (int64_t* out : {&start, &end}) {
        // This can build and cache the neighbour's record. It runs after the choice above, so a
        // neighbour dropped here does not bring back the other side.
        const FeatureRecord* record = *out > 0 ? GetChainRecord(*out) : nullptr;
        if (record && record->shapeClass == c_splitNodeChain)
            *out = 0;
    }
    return {start, end};
}

}  // namespace kessaline::conflation
