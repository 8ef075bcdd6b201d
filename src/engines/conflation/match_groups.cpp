/*
 * Turns pairs of matched chains into groups of source and target line ids. Match calls
 * MatchFeatures and then ResolveMatches, which walks m_candidates and hands each usable pair to
 * PairAlong. PairAlong first turns a target chain that runs against its source, then passes both
 * to the radial pairing or to PairEdgesAlong, which cuts them where line ends meet. Finished
 * groups go through AppendGroup, which keeps m_groups and m_groupOfTarget in step.
 * ReleaseMatchingData empties the candidates, so it belongs after ResolveMatches.
 */
#include "engines/conflation/match_engine.h"
#include "engines/conflation/messages.h"
#include "engines/conflation/shape_class.h"

namespace kessaline::conflation {
namespace {

/// Where the point falls along the chord of the line, 0 at its first vertex and 1 at its last, on the chord's
/// infinite extension beyond them. A point whose projection lies within the tolerance of either end falls on that
/// end: the ends of two copies of one line meet there even where one of them was rounded.
double ChordRatio(std::span<const WKSPoint> line, WKSPoint point, double tolerance) {
    if (line.empty())
        return 0;
    const WKSPoint chord = line.back() - line.front();
    const double squared = chord.x * chord.x + chord.y * chord.y;
    // A closed line or a single point has no chord to divide by.
    if (squared == 0)
        return 0;
    const WKSPoint offset = point - line.front();
    const double ratio = (offset.x * chord.x + offset.y * chord.y) / squared;
    // The tolerance is a distance, so it is divided by the chord length: on a chord of 10 a
    // tolerance of 0.01 becomes 0.001, and a ratio of 1.0005 settles on exactly 1. PairEdgesAlong
    // relies on this when it tests for q > 1.
    const double within = tolerance / std::sqrt(squared);
    if (std::abs(ratio) <= within)
        return 0;
    if (std::abs(ratio - 1) <= within)
        return 1;
    return ratio;
}

// Gives 0 when there is no next line, which PairEdgesAlong reads as a cut at the current line,
// since it compares the ratio with 0.5.
double NextEdgeProjectionRatio(const FeatureNetwork& network, size_t position, std::span<const int64_t> ids,
                               WKSPoint point, double tolerance) {
    if (position + 1 >= ids.size())
        return 0.0;
    return ChordRatio(network.GetMemberPoints(ids[position + 1]), point, tolerance);
}

bool NextEdgesOverlap(const FeatureNetwork& target, size_t t, std::span<const int64_t> targetIds,
                      const FeatureNetwork& source, size_t s, std::span<const int64_t> sourceIds) {
    if (t + 1 >= targetIds.size() || s + 1 >= sourceIds.size())
        return false;
    const std::optional<LineOverlap> overlap =
        MeasureLineOverlap(target.GetMemberPoints(targetIds[t + 1]), source.GetMemberPoints(sourceIds[s + 1]));
    return overlap && overlap->overlap > 0.5 && overlap->startRatio <= 0.6;
}

double EdgeOverlapWithNext(const FeatureNetwork& target, int64_t edge, const FeatureNetwork& source, size_t s,
                           std::span<const int64_t> sourceIds) {
    if (s + 1 >= sourceIds.size())
        return 0;
    const std::optional<LineOverlap> overlap =
        MeasureLineOverlap(target.GetMemberPoints(edge), source.GetMemberPoints(sourceIds[s + 1]));
    return overlap ? overlap->overlap : 0;
}

}  // namespace

// The result points into m_groups, so do not hold it across AppendGroup. Keys are absolute ids; a
// negative id finds nothing.
const MatchGroup* MatchEngine::GroupOfTarget(ObjectId target) const {
    const auto found = m_groupOfTarget.find(target);
    return found == m_groupOfTarget.end() ? nullptr : &m_groups[found->second];
}

// The index is taken before the push, when the size is still the position the group will get. A
// target id that comes again maps to its latest group.
void MatchEngine::AppendGroup(MatchGroup group) {
    for (const int64_t id : group.targetIds)
        m_groupOfTarget[std::abs(id)] = m_groups.size();
    m_groups.push_back(std::move(group));
}

// Needs open chains with equal line and vertex counts whose inner vertices lie at nearly the same
// fractions: 0.40 against 0.44 passes, 0.40 against 0.46 does not.
bool MatchEngine::EdgesCorrespondOneToOne(int64_t s, const std::vector<int64_t>& sourceIds, int64_t t,
                                          const std::vector<int64_t>& targetIds) {
    if (sourceIds.empty() || targetIds.empty() || sourceIds.size() != targetIds.size())
        return false;
    const std::vector<WKSPoint> a = m_source.GetChainPoints(s), b = m_target.GetChainPoints(t);
    if (a.empty() || b.empty() || a.size() != b.size() || a.front() == a.back() || b.front() == b.back())
        return false;
    FeatureRecord ra(a), rb(b);
    ra.ComputeFractions();
    rb.ComputeFractions();
    if (ra.fractions.size() != rb.fractions.size())
        return false;
    for (size_t i = 1; i + 1 < ra.fractions.size(); ++i) {
        if (std::abs(ra.fractions[i] - rb.fractions[i]) > 0.05)
            return false;
    }
    return true;
}

// A single line on either side takes the whole other chain: {5} and {7, 8, 9} become one group. On
// false nothing was appended and the caller must do the cutting.
bool MatchEngine::PairWholeOrOneToOne(int64_t s, const std::vector<int64_t>& sourceIds, int64_t t,
                                      const std::vector<int64_t>& targetIds) {
    if (sourceIds.size() == 1 || targetIds.size() == 1) {
        AppendGroup({sourceIds, targetIds});
        return true;
    }
    if (EdgesCorrespondOneToOne(s, sourceIds, t, targetIds)) {
        for (size_t i = 0; i < targetIds.size(); ++i)
            AppendGroup({{sourceIds[i]}, {targetIds[i]}});
        return true;
    }
    return false;
}

void MatchEngine::PairEdgesAlong(int64_t s, const std::vector<int64_t>& sourceIds, int64_t t,
                                 const std::vector<int64_t>& targetIds) {
    if (PairWholeOrOneToOne(s, sourceIds, t, targetIds))
        return;
    const FeatureRecord* sourceRecord = m_source.GetChainRecord(s);
    const FeatureRecord* targetRecord = m_target.GetChainRecord(t);
    // A one-sided bend is not cut; its chains stay one group.
    if (sourceRecord &&
        (sourceRecord->shapeClass == c_oneSidedBend || (targetRecord && targetRecord->shapeClass == c_oneSidedBend))) {
        AppendGroup({sourceIds, targetIds});
        return;
    }

    // Both chains run the same way: cut them where the end of a line on one side falls on the other.
    MatchGroup group;
    size_t ti = 0;
    const size_t nt = targetIds.size(), ns = sourceIds.size();
    const auto finish = [&] {
        if (!group.sourceIds.empty() && !group.targetIds.empty())
            AppendGroup(std::move(group));
    };
    for (size_t si = 0; si < ns; ++si) {
        const std::vector<WKSPoint> sp = m_source.GetMemberPoints(sourceIds[si]);
        group.sourceIds.push_back(sourceIds[si]);
        double q = 0;
        if (ti >= nt || sp.empty())
            return finish();
        std::vector<WKSPoint> tp;
        while (true) {
            // A group left open by the previous source line already ends with this target line.
            if (group.targetIds.empty() || group.targetIds.back() != targetIds[ti])
                group.targetIds.push_back(targetIds[ti]);
            tp = m_target.GetMemberPoints(targetIds[ti]);
            q = tp.empty() ? 0 : ChordRatio(sp, tp.back(), m_xyTolerance);
            if (q >= 1)
                break;
            const double r2 = NextEdgeProjectionRatio(m_target, ti, targetIds, sp.back(), m_xyTolerance);
            if (q > 0.5 && r2 < 0.5)
                break;
            // This target line ends before the source line begins and has no part in the group.
            if (q <= 0)
                group.targetIds.pop_back();
            if (++ti >= nt)
                break;
        }
        if (ti >= nt)
            return finish();
        bool close = true;
        if (q > 1) {
            const double r3 =
                tp.empty() ? 0 : NextEdgeProjectionRatio(m_source, si, sourceIds, tp.back(), m_xyTolerance);
            if (r3 < 0.5) {
                close = EdgeOverlapWithNext(m_target, targetIds[ti], m_source, si, sourceIds) < 0.5;
            } else if (r3 > 1 || !NextEdgesOverlap(m_target, ti, targetIds, m_source, si, sourceIds)) {
                close = false;
            } else {
                if (si + 1 < ns)
                    group.sourceIds.push_back(sourceIds[++si]);
                if (ti + 1 < nt)
                    group.targetIds.push_back(targetIds[++ti]);
            }
        }
        // The open group and the same ti carry over to the next source line. The last source line
        // does close, because r3 and the overlap are both 0 without a next line.
        if (!close)
            continue;
        if (!group.sourceIds.empty() && !group.targetIds.empty()) {
            // When one side is at its last line, one more line of the other side joins. A source
            // line added this way is visited again, but ti has then reached nt and its new group
            // is dropped for want of targets.
            if (si + 1 == ns && ti + 1 < nt)
                group.targetIds.push_back(targetIds[ti + 1]);
            else if (ti + 1 == nt && si + 1 < ns)
                group.sourceIds.push_back(sourceIds[si + 1]);
            AppendGroup(std::move(group));
        }
        group = {};
        ++ti;
    }
}

void MatchEngine::Match(Execution& run, const MatchInputs& inputs, TableOutput* matchTable) {
    std::vector<int> sourceFields = inputs.sourceFields, targetFields;
    for (const FieldPairs* pairs : {&inputs.matchFields, &inputs.otherPairs}) {
        // Both lists grow together, so matched fields keep the same order on each side, behind the
        // source's own fields.
        for (const auto& [from, to] : *pairs) {
            sourceFields.push_back(from);
            targetFields.push_back(to);
        }
    }
    MatchFeatures(run, inputs.source, std::move(sourceFields), inputs.target, std::move(targetFields),
                  inputs.source.GetSpatialReference(), inputs.searchDistance);
    ResolveMatches(run);
    if (matchTable)
        WriteMatchTable(run, *matchTable, inputs.matchFields);
}

// The groups stay, so GroupOfTarget still answers afterwards.
void MatchEngine::ReleaseMatchingData(bool keepLines) {
    m_source.ReleaseChains(keepLines);
    m_target.ReleaseChains(keepLines);
    m_detector = OverlapDetector<EdgeHit>();
    segmentIndex.reset();
    m_candidates.clear();
    m_targetOwner = std::unordered_map<int64_t, int64_t>();
    m_scores = std::unordered_map<int64_t, double>();
}

// True means that both chains had lines and nodes to work with, not that a group was appended.
bool MatchEngine::PairAlong(int64_t s, int64_t t, bool radially) {
    const auto sourceIds = m_source.GetChainMembers(s);
    auto targetIds = m_target.GetChainMembers(t);
    if (!sourceIds || sourceIds->empty() || !targetIds || targetIds->empty())
        return false;
    const std::vector<WKSPoint> sourceNodes = m_source.GetChainNodePoints(s);
    std::vector<WKSPoint> targetNodes = m_target.GetChainNodePoints(t);
    if (sourceNodes.empty() || targetNodes.empty())
        return false;
    const std::optional<LineEnds> ends = ProjectLineEnds(sourceNodes, targetNodes, m_xyTolerance);
    // The chain and the local copy of its ids must turn together, as the pairing reads points from
    // the one and ids from the other.
    if (ends && ends->reversed) {
        m_target.SetChainReversed(t);
        ReverseSignedPath(*targetIds);
    }
    if (radially)
        PairEdgesRadially(s, *sourceIds, t, *targetIds);
    else
        PairEdgesAlong(s, *sourceIds, t, *targetIds);
    return true;
}

void MatchEngine::ResolveMatches(Execution& run) {
    if (m_candidates.empty())
        return;
    run.Inform(msg::MatchingFeatures());
    Progressor progress = run.Progress(msg::MatchingFeatures().text, static_cast<int64_t>(m_candidates.size()));
    for (auto entry = m_candidates.begin(); entry != m_candidates.end(); ++entry) {
        run.CheckTrackCancel();
        progress.Step();
        const int64_t s = entry->first;
        const std::vector<int64_t>& targets = entry->second;
        for (size_t i = 0; i < targets.size(); ++i) {
            const int64_t t = targets[i];
            const auto sourceIds = m_source.GetChainMembers(s);
            const auto targetIds = m_target.GetChainMembers(t);
            if (!sourceIds || sourceIds->empty() || !targetIds || targetIds->empty())
                continue;
            // The lanes of a split node that were matched together are paired along, both pairs at once.
            int64_t x = 0, y = 0;
            if (const int64_t p = m_source.GetPairedChain(s); p > 0) {
                if (m_source.GetMatchedChain(p) == t)
                    x = p, y = t;
            } else if (const int64_t q = m_target.GetPairedChain(t); q > 0 && m_target.GetMatchedChain(q) == s) {
                x = s, y = q;
            }
            // Without a matched lane partner the pair stands alone, and only then is radial
            // pairing considered.
            if (x == 0) {
                PairAlong(s, t, UseRadialPairing(s, t));
                continue;
            }
            if (!PairAlong(s, t) || !PairAlong(x, y))
                continue;
            // The second pair is already done, so its own candidate is stepped over: either the
            // next target of s, or the next entry, which the loop's ++entry then passes.
            if (i + 1 < targets.size() && targets[i + 1] == y) {
                ++i;
            } else if (const auto next = std::next(entry); next != m_candidates.end() && next->first == x) {
                entry = next;
                break;
            }
        }
    }
}

}  // namespace kessaline::conflation
