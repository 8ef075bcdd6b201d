/*
 * Finds the place on stored points or paths to which a given point should snap. Both indexes are
 * filled with AddFeature, then frozen by FinishAdding, which builds a spatial index over one
 * envelope per stored entry; searching before that throws. An entry's position in its list is also
 * its item number in the spatial index, so the lists must not be reordered or thinned. A search
 * takes candidates from a square window, skips the excluded feature and lets Closest pick by true
 * distance.
 */
#include "host/geometry/snapping_index.h"

#include "platform/error.h"

namespace kessaline {
namespace {

// The square reaches past the circle at its corners: for a distance of 5 it holds an offset of (4,
// 4), which is about 5.66 away. Closest turns such candidates down.
WKSEnvelope Window(WKSPoint point, double distance) {
    return {point.x - distance, point.y - distance, point.x + distance, point.y + distance};
}

// Projects the point onto the segment and clamps to its ends. For (3, 4) and a segment from (0, 0)
// to (10, 0), t is 30 / 100 = 0.3, which gives (3, 0).
WKSPoint NearestOnSegment(WKSPoint point, WKSPoint from, WKSPoint to) {
    const double dx = to.x - from.x, dy = to.y - from.y, squared = dx * dx + dy * dy;
    // A segment without length would otherwise divide by zero.
    if (squared == 0)
        return from;
    const double t = std::clamp(((point.x - from.x) * dx + (point.y - from.y) * dy) / squared, 0.0, 1.0);
    // The far end is returned as stored, because from + (to - from) may differ from it by
    // rounding.
    return t == 1 ? to : WKSPoint{from.x + t * dx, from.y + t * dy};
}

/// The nearest of the candidates offered so far, the earliest of equally near ones.
struct Closest {
    WKSPoint point;
    // Starts as the search limit and shrinks to the best separation found.
    double distance;
    size_t order = std::numeric_limits<size_t>::max();
    bool found = false;

    // The limit itself is still near enough. Items arrive in the spatial index's order, not the
    // order of adding, so ties are settled by position. The separation must not be NaN, which
    // neither test turns away.
    void Offer(WKSPoint candidate, double separation, size_t position) {
        if (separation > distance || (found && separation == distance && position >= order))
            return;
        point = candidate;
        distance = separation;
        order = position;
        found = true;
    }
};

}  // namespace

std::vector<SnapKind> SnapKindsOf(int code) {
    std::vector<SnapKind> kinds;
    // Digits come off from the right and are put in front, which restores their order: 132 yields
    // 2, 3, 1 and ends as 1, 3, 2. A code of 0 or less gives no kinds.
    for (; code > 0; code /= 10) {
        const int digit = code % 10;
        if (digit < 1 || digit > 3)
            throw Error(Format("{} is no code of snapping kinds.", code));
        kinds.insert(kinds.begin(), static_cast<SnapKind>(digit));
    }
    return kinds;
}

void PointIndex::AddFeature(int64_t feature, WKSPoint point) {
    if (m_index)
        throw Error("Points cannot be added to a snapping index once it is finished.");
    m_points.push_back(point);
    m_features.push_back(feature);
}

void PointIndex::FinishAdding() {
    std::vector<WKSEnvelope> envelopes;
    envelopes.reserve(m_points.size());
    // A point that is not finite gets an empty envelope rather than being skipped: it is never
    // found, yet later items keep their numbers.
    for (const WKSPoint& point : m_points)
        envelopes.push_back(IsFinite(point) ? EnvelopeOf(point) : WKSEnvelope{});
    m_index.emplace(envelopes);
}

std::optional<WKSPoint> PointIndex::SnapClosest(WKSPoint point, int64_t excluded, double distance, int) const {
    if (!m_index)
        throw Error("A snapping index is searched before it is finished.");
    Closest closest{.distance = distance};
    m_index->Search(Window(point, distance), [&](uint32_t item) {
        if (m_features[item] != excluded)
            closest.Offer(m_points[item], std::hypot(m_points[item].x - point.x, m_points[item].y - point.y), item);
    });
    return closest.found ? std::optional(closest.point) : std::nullopt;
}

void LineIndex::AddFeature(int64_t feature, const Geometry& shape) {
    if (m_index)
        throw Error("Shapes cannot be added to a snapping index once it is finished.");
    const auto addPath = [&](std::span<const WKSPoint> path) {
        // A path of one vertex becomes a segment without length that is an end on both sides, so
        // all kinds can find it.
        if (path.size() == 1)
            m_segments.push_back({path[0], path[0], feature, true, true});
        // Of 4 vertices, segments 0, 1 and 2 are made; the first starts at an end and the last
        // stops at one. The sums avoid subtracting from the size, which would wrap around for an
        // empty path.
        for (size_t i = 0; i + 1 < path.size(); ++i)
            m_segments.push_back({path[i], path[i + 1], feature, i == 0, i + 2 == path.size()});
    };
    if (shape.PathCount() == 0) {
        for (const WKSPoint& point : shape.XY())
            addPath({&point, 1});
    }
    for (size_t path = 0; path < shape.PathCount(); ++path)
        addPath(shape.PathXY(path));
}

void LineIndex::FinishAdding() {
    std::vector<WKSEnvelope> envelopes;
    envelopes.reserve(m_segments.size());
    for (const Segment& segment : m_segments)
        envelopes.push_back(IsFinite(segment.from) && IsFinite(segment.to) ? EnvelopeOf(segment.from, segment.to)
                                                                           : WKSEnvelope{});
    m_index.emplace(envelopes);
}

// An earlier kind wins even if a later one is nearer: with code 12, an end 4 away beats an inner
// vertex 1 away.
std::optional<WKSPoint> LineIndex::SnapClosest(WKSPoint point, int64_t excluded, double distance, int code) const {
    if (!m_index)
        throw Error("A snapping index is searched before it is finished.");
    for (const SnapKind kind : SnapKindsOf(code)) {
        if (const auto found = Nearest(point, excluded, distance, kind))
            return found;
    }
    return std::nullopt;
}

std::optional<WKSPoint> LineIndex::Nearest(WKSPoint point, int64_t excluded, double distance, SnapKind kind) const {
    Closest closest{.distance = distance};
    const auto offer = [&](WKSPoint candidate, size_t item) {
        closest.Offer(candidate, std::hypot(candidate.x - point.x, candidate.y - point.y), item);
    };
    m_index->Search(Window(point, distance), [&](uint32_t item) {
        const Segment& segment = m_segments[item];
        if (segment.feature == excluded)
            return;
        if (kind == SnapKind::Edge) {
            offer(NearestOnSegment(point, segment.from, segment.to), item);
            return;
        }
        // A vertex shared by two segments is offered twice, which is harmless, as the earlier
        // segment keeps the tie. For ends, inner vertices are passed over.
        if (kind == SnapKind::Vertex || segment.fromIsEnd)
            offer(segment.from, item);
        if (kind == SnapKind::Vertex || segment.toIsEnd)
            offer(segment.to, item);
    });
    return closest.found ? std::optional(closest.point) : std::nullopt;
}

}  // namespace kessaline
