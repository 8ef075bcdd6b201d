/*
 * Shortens matched chains whose ends reach beyond each other, line by line, so that both cover the
 * same stretch. RefineMatchedPair drives the work: strongly curved pairs go to TrimCurvedPair,
 * which compares angles about a common centre, and the others are measured by MeasurePair as
 * ratios along the target. The trims for each end decide from those ratios which lines to drop,
 * and TrimChainEnd carries it out in the network. A trim changes the chains' points, so the pair
 * is measured again before the next end is judged.
 */
#include "engines/conflation/match_engine.h"
#include "engines/conflation/shape_class.h"

namespace kessaline::conflation {
namespace {

// Copies the points into a temporary record, so keep the result when it is needed more than once.
double LengthOf(std::span<const WKSPoint> points) {
    return FeatureRecord({points.begin(), points.end()}).length;
}

/// An angle difference brought into [-180, 180].
double Signed180(double d) {
    // One turn is enough for differences within [-540, 540]: 350 becomes -10.
    if (d > 180)
        d -= 360;
    else if (d < -180)
        d += 360;
    return d;
}

}  // namespace

// Tells where the source's ends fall along the target, in units of the target's length. A start
// below 0 or an end above 1 means that the source overhangs there; a start above 0 or an end below
// 1 means that the target does. Gives nothing when either length is 0 or the ends cannot be
// projected.
std::optional<MatchEngine::PairMeasure> MatchEngine::MeasurePair(std::span<const WKSPoint> s,
                                                                 std::vector<WKSPoint>& t) const {
    const double ls = LengthOf(s), lt = LengthOf(t);
    if (ls == 0 || lt == 0)
        return std::nullopt;
    PairMeasure m;
    m.sourceLength = ls;
    m.targetLength = lt;
    // Ends that lie within the tolerance of each other along the target are at one place: rounding leaves neither
    // an overhang nor a gap to trim.
    const auto settled = [&] {
        // The ratio times lt is a distance. With lt = 100 and a tolerance of 0.01, a start of
        // 0.00005 is 0.005 away and becomes 0, so the later sign tests see no overhang.
        if (std::abs(m.start) * lt <= m_xyTolerance)
            m.start = 0;
        if (std::abs(m.end - 1) * lt <= m_xyTolerance)
            m.end = 1;
        return m;
    };
    if (ls > 1.2 * lt) {
        // A long source: where the target's ends lie along it.
        std::vector<WKSPoint> along(s.begin(), s.end());
        const std::optional<LineEnds> ends = ProjectLineEnds(t, along, m_xyTolerance);
        if (!ends)
            return std::nullopt;
        m.reversed = ends->reversed;
        if (!m.reversed) {
            // The ratios along the source are converted to target lengths. With ls = 200, lt =
            // 100, r0 = 0.25 and r1 = 0.75, start is -0.5 and end is 1.5, an overhang of 50 on
            // each side.
            m.start = -ends->r0 * ls / lt;
            // An r1 outside 0 to 1 leaves no source overhang to state at this end, so end stays at
            // 1.
            m.end = ends->r1 >= 0 && ends->r1 <= 1 ? 1 + (1 - ends->r1) * ls / lt : 1;
            m.startGap = ends->firstOffset;
            m.endGap = ends->lastOffset;
        } else {
            // With the target turned, its old last point comes first: 1 - r1 takes the place of
            // r0, 1 - r0 that of r1, and the two offsets change places.
            std::ranges::reverse(t);
            m.start = -(1 - ends->r1) * ls / lt;
            const double x = 1 - ends->r0;
            m.end = x >= 0 && x <= 1 ? 1 + (1 - x) * ls / lt : 1;
            m.startGap = ends->lastOffset;
            m.endGap = ends->firstOffset;
        }
        return settled();
    }
    // A source that is not much longer is projected directly, and its ratios need no conversion.
    const std::optional<LineEnds> ends = ProjectLineEnds(s, t, m_xyTolerance);
    if (!ends)
        return std::nullopt;
    m.reversed = ends->reversed;
    m.start = ends->r0;
    m.end = ends->r1;
    m.startGap = ends->firstOffset;
    m.endGap = ends->lastOffset;
    return settled();
}

// Takes lines off one end while remove agrees and some overhang is left, and never takes the last
// remaining line. With an overhang of 50 and lines of 30 and 40, the first leaves 20; a rule
// asking for more than half the line then keeps the second. Returns true only if the chain
// changed.
bool MatchEngine::TrimChainEnd(int side, int64_t chain, bool fromFront, bool reversed, double overhang,
                               const std::function<bool(std::span<const WKSPoint>, double, double)>& remove) {
    FeatureNetwork& n = Network(side);
    std::vector<int64_t> members = n.GetChainMembers(chain).value_or(std::vector<int64_t>{});
    // From here on front and back are meant in the direction of the other chain, and the signed
    // ids give the points in that direction too.
    if (reversed)
        ReverseSignedPath(members);
    std::vector<int64_t> removed;
    while (members.size() > 1 && overhang > 0) {
        const int64_t e = fromFront ? members.front() : members.back();
        const std::vector<WKSPoint> points = n.GetMemberPoints(e);
        const double length = LengthOf(points);
        if (!remove(points, length, overhang))
            break;
        // Keeps the removed lines in the order in which they follow each other, whichever end they
        // come from.
        removed.insert(fromFront ? removed.end() : removed.begin(), e);
        members.erase(fromFront ? members.begin() : members.end() - 1);
        overhang -= length;
    }
    if (removed.empty())
        return false;
    // The removed lines live on as a chain of their own, in the direction worked in; the remaining
    // ones are turned back to the chain's stored direction.
    n.AddChain(std::move(removed));
    if (reversed)
        ReverseSignedPath(members);
    n.UpdateChain(chain, std::move(members));
    return true;
}

// Passing the largest overhang leaves the decision to the gap: leading lines go while their start
// gap to the whole source chain exceeds the search distance.
bool MatchEngine::TrimTargetStartByGap(int64_t s, int64_t t, bool reversed) {
    const std::vector<WKSPoint> source = m_source.GetChainPoints(s);
    if (source.empty())
        return false;
    return TrimChainEnd(FeatureNetwork::c_target, t, true, reversed, c_largestOverhang,
                        [&](std::span<const WKSPoint> edge, double, double) {
                            const std::optional<LineOverlap> overlap = MeasureLineOverlap(edge, source);
                            return overlap && overlap->startGap > m_searchDistance;
                        });
}

// False means that the pair was unfit for trimming or could no longer be measured; true means that
// all steps ran, even if no line was removed.
bool MatchEngine::RefineMatchedPair(int64_t s, int64_t t) {
    if (s < 1 || t < 1)
        return false;
    FeatureRecord* rs = m_source.GetChainRecord(s);
    FeatureRecord* rt = m_target.GetChainRecord(t);
    FeatureRecord* curved = rs && rs->shapeClass == c_circular ? rs : rt && rt->shapeClass == c_circular ? rt : nullptr;
    // The source's circle is asked first, the target's only when the source is not circular. A
    // turn of 120 degrees goes by angles, one of 80 by ratios.
    if (curved && TotalTurnAngle(*curved) > 90)
        return TrimCurvedPair(s, t);
    std::vector<WKSPoint> sp = m_source.GetChainPoints(s), tp = m_target.GetChainPoints(t);
    // Two rings have no ends to compare; a single ring still goes on.
    if (sp.empty() || tp.empty() || (sp.front() == sp.back() && tp.front() == tp.back()))
        return false;
    const auto sourceMembers = m_source.GetChainMembers(s), targetMembers = m_target.GetChainMembers(t);
    {
        const double ls = LengthOf(sp), lt = LengthOf(tp);
        // Single lines of similar length, such as 100 and 115, are left alone as soon as either
        // has a recognised shape.
        if (ls <= 1.2 * lt && sourceMembers->size() == 1 && targetMembers->size() == 1 &&
            std::max(ls, lt) <= 1.2 * std::min(ls, lt)) {
            const FeatureRecord* es = m_source.GetFeatureRecord(sourceMembers->front());
            const FeatureRecord* et = m_target.GetFeatureRecord(targetMembers->front());
            if ((es && es->shapeClass != c_unclassified) || (et && et->shapeClass != c_unclassified))
                return false;
        }
    }
    std::optional<PairMeasure> m = MeasurePair(sp, tp);
    if (!m)
        return false;
    const double lt = m->targetLength, ls = m->sourceLength;
    // The source lies almost wholly before the target and its projection covers less than half its
    // length. With lt = 100, ls = 80, start = -0.3 and end = 0.05 it covers 35 of 80, too little
    // to trim by.
    if (m->start < 0 && m->end < 0.1 && (m->end - m->start) * lt < 0.5 * ls)
        return false;

    // Ends where the pair leaves matched lanes of one split node stay as they are.
    const auto laneChains = [&](FeatureNetwork& n, WKSPoint p) {
        std::vector<int64_t> chains;
        for (const int64_t e : n.GetNodeIncidentIds(p, m_xyTolerance)) {
            const int64_t chain = n.GetChainOfMember(std::abs(e));
            const FeatureRecord* record = chain > 0 ? n.GetChainRecord(chain) : nullptr;
            if (record && record->shapeClass == c_splitNodeChain)
                chains.push_back(chain);
        }
        return chains;
    };
    const auto joined = [&](WKSPoint sourcePoint, WKSPoint targetPoint) {
        const std::vector<int64_t> targets = laneChains(m_target, targetPoint);
        // Lanes at both ends are not enough: a source lane must have been matched with one of the
        // target lanes.
        return std::ranges::any_of(laneChains(m_source, sourcePoint),
                                   [&](int64_t c) { return ContainsSignedId(m_source.GetMatchedChain(c), targets); });
    };
    // Both answers are taken before any trimming moves an end. A joined end is not trimmed below,
    // so its answer stays true.
    const bool startJoined = joined(sp.front(), tp.front());
    const bool endJoined = joined(sp.back(), tp.back());
    const auto remeasure = [&] {
        sp = m_source.GetChainPoints(s);
        tp = m_target.GetChainPoints(t);
        m = MeasurePair(sp, tp);
        return m.has_value();
    };

    // The order of the conditions matters: the trim runs only if the start is clearly further off
    // than the end, and measuring again only if lines went. With a search distance of 10, gaps of
    // 25 and 5 qualify.
    if (m->startGap - m->endGap > m_searchDistance && m->start <= 1 && !startJoined &&
        TrimTargetStartByGap(s, t, m->reversed) && !remeasure())
        return false;
    if (m->end > 0 && m->end < 1 && !endJoined && TrimTargetEnd(s, t, *m) && !remeasure())
        return false;
    bool reversed = m->reversed;
    if (m->end > 1 && !endJoined && TrimSourceEnd(s, t, *m)) {
        reversed = m->reversed;
        if (!remeasure())
            return false;
    }
    // The ratios are the newest, but the direction is the one found before the source's end was
    // trimmed, so a shortened source cannot flip it.
    PairMeasure last = *m;
    last.reversed = reversed;
    if (!startJoined) {
        // Only one side can overhang at the start: the source below 0, the target from 0 to 1.
        // Beyond 1 nothing is trimmed.
        if (last.start < 0)
            TrimSourceStart(s, t, last);
        else if (last.start <= 1)
            TrimTargetStart(s, t, last);
    }
    return true;
}

namespace {

/// The target's first or last line in the source's direction.
int64_t TargetEndMember(const FeatureNetwork& target, int64_t t, bool first, bool reversed) {
    const std::vector<int64_t> members = target.GetChainMembers(t).value_or(std::vector<int64_t>{});
    if (members.empty())
        return 0;
    if (!reversed)
        return first ? members.front() : members.back();
    // Members {4, 5, 6} give -6 as first and -4 as last; the changed sign turns the line's points
    // as well.
    return first ? -members.back() : -members.front();
}

}  // namespace

// Compares the source's overhang o at the start with the target's overhang k at the far end.
// Nearly equal values mean that the chains are merely shifted: with lt = 100, o = 30 and k = 25
// give 0.05 and stop the trim if the line counts agree, while k = 10 gives 0.2 and lets it go on.
bool MatchEngine::TrimSourceStart(int64_t s, int64_t t, const PairMeasure& m) {
    const double lt = m.targetLength;
    const double o = -m.start * lt;
    const double k = m.end >= 0 && m.end <= 1 ? (1 - m.end) * lt : 0;
    const size_t sourceCount = m_source.GetChainMembers(s).value_or(std::vector<int64_t>{}).size();
    const size_t targetCount = m_target.GetChainMembers(t).value_or(std::vector<int64_t>{}).size();
    if (lt == 0 || !((o - k) / lt >= 0.1 || k == 0 || sourceCount != targetCount))
        return false;
    const std::vector<WKSPoint> targetFirst = m_target.GetMemberPoints(TargetEndMember(m_target, t, true, m.reversed));
    return TrimChainEnd(FeatureNetwork::c_source, s, true, false, o,
                        [&](std::span<const WKSPoint> edge, double length, double overhang) {
                            const std::optional<LineOverlap> ov = MeasureLineOverlap(edge, targetFirst);
                            if (!ov || ov->overlap < 0.5)
                                return true;
                            // A line that does overlap the target's first line goes only if most
                            // of it overhangs, it starts before that line and it ends in its first
                            // half.
                            return overhang > 0.5 * length && ov->endRatio < 0.5 && ov->startRatio < 0;
                        });
}

// The target must overhang at the start by clearly more than the source does at the end: o = 30
// against k = 28 gives 0.07 and stops, k = 20 gives 0.33 and goes on.
bool MatchEngine::TrimTargetStart(int64_t s, int64_t t, const PairMeasure& m) {
    const double lt = m.targetLength;
    const double o = m.start * lt;
    const double k = m.end > 1 ? (m.end - 1) * lt : 0;
    const double most = std::max(o, k);
    if (most == 0 || (o - k) / most < 0.1)
        return false;
    const std::vector<int64_t> sourceMembers = m_source.GetChainMembers(s).value_or(std::vector<int64_t>{});
    if (sourceMembers.empty())
        return false;
    const std::vector<WKSPoint> sourceFirst = m_source.GetMemberPoints(sourceMembers.front());
    const double sourceFirstLength = LengthOf(sourceFirst);
    const FeatureRecord* record = m_target.GetChainRecord(t);
    const bool curved = record && record->shapeClass == c_circular;
    const double radius = record ? record->value : 0;
    return TrimChainEnd(FeatureNetwork::c_target, t, true, m.reversed, o,
                        [&](std::span<const WKSPoint> edge, double length, double overhang) {
                            const std::optional<LineOverlap> ov = MeasureLineOverlap(sourceFirst, edge);
                            if (!ov || ov->overlap < 0.5)
                                return true;
                            // The ratios run along the target line here. For a line of 100, a
                            // startRatio of 0.7 leaves 30 for the source's first line; if that one
                            // is 80 long, less than half of it fits and the target line goes.
                            return overhang > 0.5 * length &&
                                   ((ov->startRatio > 0.5 && 0.5 * sourceFirstLength > (1 - ov->startRatio) * length) ||
                                    (curved && std::max(ov->startGap, ov->endGap) > radius));
                        });
}

bool MatchEngine::TrimSourceEnd(int64_t s, int64_t t, const PairMeasure& m) {
    FeatureRecord* rs = m_source.GetChainRecord(s);
    FeatureRecord* rt = m_target.GetChainRecord(t);
    if (!rs || !rt)
        return false;
    // A stored length of 0 is taken as not yet computed; the overhangs below are based on the
    // record's length, not on the one in m.
    if (rs->length == 0)
        rs->ComputeLength();
    if (rt->length == 0)
        rt->ComputeLength();
    const double lt = rt->length;
    const double o = (m.end - 1) * lt;
    const double k = m.start >= 0 && m.start <= 1 ? m.start * lt : 0;
    const double most = std::max(o, k);
    const size_t sourceCount = m_source.GetChainMembers(s).value_or(std::vector<int64_t>{}).size();
    const size_t targetCount = m_target.GetChainMembers(t).value_or(std::vector<int64_t>{}).size();
    // With o = 40 and k = 38 the difference is too small, and the trim goes on only if the line
    // counts differ and the chain lengths differ by at least 4.
    if (most == 0 || !((o - k) / most >= 0.1 || k == 0 ||
                       (sourceCount != targetCount && std::abs(rs->length - rt->length) >= 0.1 * most)))
        return false;
    const std::vector<WKSPoint> targetLast = m_target.GetMemberPoints(TargetEndMember(m_target, t, false, m.reversed));
    const double targetLastLength = LengthOf(targetLast);
    const bool curved = rs->shapeClass == c_circular;
    const double radius = rs->value;
    return TrimChainEnd(FeatureNetwork::c_source, s, false, false, o,
                        [&](std::span<const WKSPoint> edge, double length, double overhang) {
                            const std::optional<LineOverlap> ov = MeasureLineOverlap(edge, targetLast);
                            // A line that both starts and ends beyond the target's last line goes
                            // whatever its overlap.
                            if (!ov || ov->overlap < 0.5 || (ov->startRatio > 1 && ov->endRatio > 1))
                                return true;
                            return overhang > 0.5 * length &&
                                   ((ov->startRatio > 0.5 && 0.5 * length > (1 - ov->startRatio) * targetLastLength) ||
                                    (curved && ov->startGap > radius && ov->endGap > radius));
                        });
}

// Mirror of the source's end: o is what the target has beyond the source's end, k what the source
// has before the target's start. Unequal line counts let the trim go on even when the two balance.
bool MatchEngine::TrimTargetEnd(int64_t s, int64_t t, const PairMeasure& m) {
    const double lt = m.targetLength;
    const double o = (1 - m.end) * lt;
    const double k = m.start < 0 ? -m.start * lt : 0;
    const double most = std::max(o, k);
    const std::vector<int64_t> sourceMembers = m_source.GetChainMembers(s).value_or(std::vector<int64_t>{});
    const size_t targetCount = m_target.GetChainMembers(t).value_or(std::vector<int64_t>{}).size();
    if (sourceMembers.empty() || most == 0 || !((o - k) / most >= 0.1 || k == 0 || sourceMembers.size() != targetCount))
        return false;
    const std::vector<WKSPoint> sourceLast = m_source.GetMemberPoints(sourceMembers.back());
    const double sourceLastLength = LengthOf(sourceLast);
    const FeatureRecord* record = m_target.GetChainRecord(t);
    const bool curved = record && record->shapeClass == c_circular;
    const double radius = record ? record->value : 0;
    return TrimChainEnd(FeatureNetwork::c_target, t, false, m.reversed, o,
                        [&](std::span<const WKSPoint> edge, double length, double overhang) {
                            const std::optional<LineOverlap> ov = MeasureLineOverlap(sourceLast, edge);
                            if (!ov || ov->overlap < 0.5)
                                return true;
                            // For a target line of 100, an endRatio of 0.2 means that the source's
                            // last line covers 20 of it. If that source line is 60 long, this is
                            // less than its half, and the target line goes.
                            return overhang > 0.5 * length &&
                                   ((ov->endRatio < 0.5 && 0.5 * sourceLastLength > ov->endRatio * length) ||
                                    (curved && std::max(ov->startGap, ov->endGap) > radius));
                        });
}

// True means that both chains had a circle and open ends, not that lines were removed.
bool MatchEngine::TrimCurvedPair(int64_t s, int64_t t) {
    if (s < 1 || t < 1)
        return false;
    const FeatureRecord* rs = m_source.GetChainRecord(s);
    const FeatureRecord* rt = m_target.GetChainRecord(t);
    if (!rs || !rt)
        return false;
    // Both need a circle: one that was not found circular is fitted again as a drawn arc.
    FeatureRecord source = *rs, target = *rt;
    // The fit works on copies, so the networks' own records keep their class.
    for (FeatureRecord* record : {&source, &target}) {
        if (record->shapeClass != c_circular)
            ClassifyFeatureShape(*record, true, m_searchDistance);
    }
    if (source.shapeClass != c_circular || target.shapeClass != c_circular)
        return false;
    const std::vector<WKSPoint> sp = m_source.GetChainPoints(s), tp = m_target.GetChainPoints(t);
    if (sp.empty() || tp.empty() || sp.front() == sp.back() || tp.front() == tp.back())
        return false;
    const WKSPoint c = (source.keyPoint + target.keyPoint) * 0.5;
    const auto angle = [&](WKSPoint p) { return Direction(c, p); };
    // Both helpers read the network anew, so a later pass sees the ends that earlier passes left.
    const auto firstPoint = [](const FeatureNetwork& n, int64_t chain) { return n.GetChainPoints(chain).front(); };
    const auto lastPoint = [](const FeatureNetwork& n, int64_t chain) { return n.GetChainPoints(chain).back(); };
    // Where angles grow along both chains, a negative ds means that the source starts earlier and
    // a positive de that it ends later.
    double ds = Signed180(angle(sp.front()) - angle(tp.front()));
    double de = Signed180(angle(sp.back()) - angle(tp.back()));

    // Each end in turn: the chain that reaches further loses end lines while more than half of the line's sweep
    // lies beyond the other chain's end.
    TrimChainEnd(FeatureNetwork::c_source, s, true, false, c_largestOverhang,
                 [&](std::span<const WKSPoint> edge, double, double) {
                     if (!(ds < 0))
                         return false;
                     const double w = Signed180(angle(edge.back()) - angle(edge.front()));
                     // With the target starting at 30, a source line from 10 to 25 has ds = -20
                     // and a sweep of 15, so it goes and ds becomes -5. The next line, from 25 to
                     // 60, would need more than 17.5 and stays.
                     if (!(-ds > 0.5 * w)) {
                         ds = 0;
                         return false;
                     }
                     ds = angle(edge.back()) - angle(firstPoint(m_target, t));
                     return true;
                 });
    // Dropping a source line can carry the source's start past the target's; ds is then positive
    // and this pass weighs the target's first line by the same rule.
    TrimChainEnd(FeatureNetwork::c_target, t, true, false, c_largestOverhang,
                 [&](std::span<const WKSPoint> edge, double, double) {
                     if (!(ds > 0) || !(ds > 0.5 * Signed180(angle(edge.back()) - angle(edge.front()))))
                         return false;
                     ds = angle(firstPoint(m_source, s)) - angle(edge.back());
                     return true;
                 });
    TrimChainEnd(FeatureNetwork::c_source, s, false, false, c_largestOverhang,
                 [&](std::span<const WKSPoint> edge, double, double) {
                     if (!(de > 0) || !(de > 0.5 * Signed180(angle(edge.back()) - angle(edge.front()))))
                         return false;
                     // What remains is measured from the start of the dropped line, which is now
                     // the source's end: a line from 85 to 100 against a target ending at 80
                     // leaves 5.
                     de = angle(edge.front()) - angle(lastPoint(m_target, t));
                     return true;
                 });
    TrimChainEnd(FeatureNetwork::c_target, t, false, false, c_largestOverhang,
                 [&](std::span<const WKSPoint> edge, double, double) {
                     if (!(de < 0) || !(-de > 0.5 * Signed180(angle(edge.back()) - angle(edge.front()))))
                         return false;
                     de = angle(lastPoint(m_source, s)) - angle(edge.front());
                     return true;
                 });
    return true;
}

}  // namespace kessaline::conflation
