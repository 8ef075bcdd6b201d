#include "engines/conflation/match_engine.h"
#include "engines/conflation/shape_class.h"

namespace kessaline::conflation {

double SweepWidth(double start, double end) {
    const double w = end - start;
    return w < 0 ? w + 360 : w;
}

namespace {

/// The angle from `from` on to `a`, counter-clockwise, in [0, 360).
double AngleOn(double from, double a) {
    const double d = std::fmod(a - from, 360.0);
    return d < 0 ? d + 360 : d;
}

}  // namespace

double SweepOverlap(double s1, double e1, double s2, double e2) {
    const double w1 = SweepWidth(s1, e1), w2 = SweepWidth(s2, e2);
    if (std::abs(s1 - s2) < 0.001 && std::abs(e1 - e2) < 0.001)
        return std::max(w1, w2);
    // The second span laid after the first's start, and once round before it.
    const double start = AngleOn(s1, s2);
    double overlap = 0;
    for (const double from : {start, start - 360}) {
        const double lo = std::max(0.0, from), hi = std::min(w1, from + w2);
        overlap += std::max(0.0, hi - lo);
    }
    return overlap;
}

bool SweepEndsAfter(double s1, double e1, double s2, double e2) {
    // Both ends as seen from the first span's start; a second span that starts up to half a turn before it counts
    // as starting before it.
    double start = AngleOn(s1, s2);
    if (start > 180)
        start -= 360;
    return start + SweepWidth(s2, e2) > SweepWidth(s1, e1);
}

double AngleAtVertex(WKSPoint p, WKSPoint q, WKSPoint r) {
    const WKSPoint u = p - q, v = r - q;
    const double degrees = std::atan2(u.x * v.y - u.y * v.x, u.x * v.x + u.y * v.y) * 180 / std::numbers::pi;
    return degrees < 0 ? degrees + 360 : degrees;
}

bool MatchEngine::UseRadialPairing(int64_t s, int64_t t) {
    const FeatureRecord* rs = m_source.GetChainRecord(s);
    const FeatureRecord* rt = m_target.GetChainRecord(t);
    if (!rs || !rt || rs->shapeClass != c_circular || rt->shapeClass != c_circular || rs->vertices.empty() ||
        rt->vertices.empty())
        return false;
    if (rs->vertices.front() == rs->vertices.back() || rt->vertices.front() == rt->vertices.back())
        return true;
    const size_t ns = m_source.GetChainMembers(s).value_or(std::vector<int64_t>{}).size();
    const size_t nt = m_target.GetChainMembers(t).value_or(std::vector<int64_t>{}).size();
    if (ns == 1 && nt == 1)
        return true;
    if (ns == 0 || nt == 0)
        return false;
    if (Distance(rs->keyPoint, rt->keyPoint) > std::max(std::abs(rs->value), std::abs(rt->value)))
        return false;
    const WKSPoint c = (rs->keyPoint + rt->keyPoint) * 0.5;
    return AngleAtVertex(rs->vertices.front(), c, rs->vertices.back()) >= 135 ||
           AngleAtVertex(rt->vertices.front(), c, rt->vertices.back()) >= 135;
}

void MatchEngine::PairEdgesRadially(int64_t s, const std::vector<int64_t>& sourceIds, int64_t t,
                                    std::vector<int64_t> targetIds) {
    if (PairWholeOrOneToOne(s, sourceIds, t, targetIds))
        return;
    const FeatureRecord* rs = m_source.GetChainRecord(s);
    const FeatureRecord* rt = m_target.GetChainRecord(t);
    if (!rs || !rt)
        return;
    const bool ring = rt->vertices.front() == rt->vertices.back();
    const WKSPoint c = (rs->keyPoint + rt->keyPoint) * 0.5;
    // Angles are counted the way the source runs about the centre, so that each line covers the angles from its
    // first point on to its last.
    double turning = 0;
    const std::vector<WKSPoint> sourcePoints = m_source.GetChainPoints(s);
    for (size_t i = 1; i < sourcePoints.size(); ++i) {
        double d = Direction(c, sourcePoints[i]) - Direction(c, sourcePoints[i - 1]);
        d = d > 180 ? d - 360 : d < -180 ? d + 360 : d;
        turning += d;
    }
    const bool clockwise = turning < 0;
    const auto angleOf = [&](WKSPoint p) {
        const double a = Direction(c, p);
        return clockwise && a != 0 ? 360 - a : a;
    };
    const auto interval = [&](const FeatureNetwork& n, int64_t e) {
        const std::vector<WKSPoint> points = n.GetMemberPoints(e);
        return points.empty() ? std::pair{0.0, 0.0} : std::pair{angleOf(points.front()), angleOf(points.back())};
    };
    // The direction from the centre to the last point of the line after position `i`; -1 after the last.
    const auto nextEnd = [&](const FeatureNetwork& n, size_t i, std::span<const int64_t> ids) {
        if (i + 1 >= ids.size())
            return -1.0;
        const std::vector<WKSPoint> points = n.GetMemberPoints(ids[i + 1]);
        return points.empty() ? -1.0 : angleOf(points.back());
    };
    const auto close = [&](std::vector<int64_t>& a, std::vector<int64_t>& b) {
        if (!a.empty() && !b.empty())
            AppendGroup({a, b});
        a.clear();
        b.clear();
    };

    std::vector<int64_t> a, b;
    size_t ti = 0;
    for (size_t si = 0; si < sourceIds.size(); ++si) {
        a.push_back(sourceIds[si]);
        auto [a1, a2] = interval(m_source, sourceIds[si]);
        double ws = SweepWidth(a1, a2);
        // A target line that the last source line reached into stays in the group.
        double ov = 0, b1 = 0, b2 = 0, wt = 0;
        // A ring's lines are turned round until one overlaps the source line, in one direction only.
        int turned = 0;
        while (ti < targetIds.size()) {
            const bool added = b.empty() || b.back() != targetIds[ti];
            if (added)
                b.push_back(targetIds[ti]);
            std::tie(b1, b2) = interval(m_target, targetIds[ti]);
            wt = SweepWidth(b1, b2);
            ov = SweepOverlap(b1, b2, a1, a2);
            if (ov < 0.5 * std::min(wt, ws)) {
                if (added)
                    b.pop_back();
                ov = 0;
                if (!ring) {
                    // A target line beyond the source line leaves it without a partner; one before it is passed.
                    if (SweepEndsAfter(a1, a2, b1, b2)) {
                        if (!a.empty())
                            a.pop_back();
                        break;
                    }
                    ++ti;
                    continue;
                }
                if (ti != 0) {
                    ++ti;
                    continue;
                }
                const int direction = SweepEndsAfter(a1, a2, b1, b2) ? 1 : -1;
                if ((turned != 0 && turned != direction) || std::abs(turned) >= static_cast<int>(targetIds.size()))
                    break;
                turned += direction;
                if (direction > 0)
                    std::ranges::rotate(targetIds, targetIds.end() - 1);
                else
                    std::ranges::rotate(targetIds, targetIds.begin() + 1);
                b.clear();
                continue;
            }
            if (SweepEndsAfter(b1, b2, a1, a2)) {
                // The source line reaches beyond this target line: does the next one belong to it too?
                const double r = nextEnd(m_target, ti, targetIds);
                if (r < 0) {
                    ++ti;
                    continue;
                }
                const double wn = SweepWidth(b2, r);
                const double next = SweepOverlap(b2, r, a1, a2);
                if (next >= 0.5 * std::min(wn, ws)) {
                    ++ti;
                    continue;
                }
                if (ring) {
                    ov = next;
                    wt = wn;
                    break;
                }
                close(a, b);
                ov = 0;
                ++ti;
                break;
            }
            if (ring && SweepEndsAfter(a1, a2, b1, b2)) {
                // The target line reaches beyond the source line: the next source line joins the group.
                if (si + 1 < sourceIds.size()) {
                    const double r = nextEnd(m_source, si, sourceIds);
                    ++si;
                    a.push_back(sourceIds[si]);
                    ws = SweepWidth(a2, r);
                    ov = SweepOverlap(b1, b2, a2, r);
                    continue;
                }
                close(a, b);
                ov = 0;
                ++ti;
                break;
            }
            if (ring) {
                close(a, b);
                ov = 0;
                ++ti;
            }
            break;
        }
        if (ti >= targetIds.size() || si + 1 >= sourceIds.size()) {
            close(a, b);
            return;
        }
        if (ov == 0)
            continue;
        double wx = ws;
        if (SweepEndsAfter(a1, a2, b1, b2)) {
            const double r = nextEnd(m_source, si, sourceIds);
            if (r >= 0) {
                wx = SweepWidth(a2, r);
                ov = SweepOverlap(b1, b2, a2, r);
            }
        }
        if (ov != 0 && ov < 0.5 * std::min(wt, wx)) {
            close(a, b);
            ++ti;
        }
    }
}

}  // namespace kessaline::conflation
