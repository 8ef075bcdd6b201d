#include "host/geometry/rings.h"

#include <bit>
#include <memory>
#include <numeric>

#include "host/geometry/densify.h"
#include "host/geometry/predicates.h"
#include "platform/call_poll.h"

namespace kessaline {
namespace {

/// Finds out which rings of a polygon without curves lie within which.
class RingNesting {
public:
    explicit RingNesting(const Geometry& polygon) : m_polygon(polygon), m_rings(polygon.PathCount()) {
        m_envelopes.resize(m_rings.size());
        for (size_t ring = 0; ring < m_rings.size(); ++ring) {
            const double area = std::abs(polygon.RingArea(ring));
            m_rings[ring].area = std::isnan(area) ? 0 : area;
            for (WKSPoint point : polygon.PathXY(ring))
                m_envelopes[ring].Include(point);
        }
    }

    /// For each ring, the exterior ring of its part; an exterior ring is its own.
    std::vector<size_t> Exteriors() {
        std::vector<size_t> exteriors(m_rings.size());
        std::iota(exteriors.begin(), exteriors.end(), 0);
        std::vector<size_t> largestFirst = exteriors;
        std::ranges::stable_sort(largestFirst, std::greater(), [&](size_t ring) { return m_rings[ring].area; });

        const SpatialIndex index(m_envelopes);
        // Thousands of rings that lie in one another's envelopes take a while, which a cancel must not wait for.
        constexpr size_t c_ringsBetweenPolls = 256;
        for (size_t done = 0; const size_t ring : largestFirst) {
            if (++done % c_ringsBetweenPolls == 0)
                PollCall();
            const std::optional<size_t> parent = SmallestAround(ring, index);
            if (parent && exteriors[*parent] == *parent)
                exteriors[ring] = *parent;
        }
        return exteriors;
    }

    /// The same where clockwise rings are exteriors, each counter-clockwise ring being a hole of the smallest of them
    /// around it, or where none is around it of the one before it or else the first. Where no ring turns clockwise,
    /// their writer turned them all the wrong way, and what contains what decides.
    std::vector<size_t> ExteriorsByTurn() {
        std::vector<size_t> exteriors(m_rings.size());
        std::iota(exteriors.begin(), exteriors.end(), 0);
        std::vector<bool> clockwise(m_rings.size());
        for (size_t ring = 0; ring < m_rings.size(); ++ring)
            clockwise[ring] = !(m_polygon.RingArea(ring) < 0);
        const auto first = std::ranges::find(clockwise, true);
        if (first == clockwise.end())
            return Exteriors();
        const SpatialIndex index(m_envelopes);
        constexpr size_t c_ringsBetweenPolls = 256;
        std::optional<size_t> before;
        for (size_t ring = 0; ring < m_rings.size(); ++ring) {
            if (ring % c_ringsBetweenPolls == c_ringsBetweenPolls - 1)
                PollCall();
            if (clockwise[ring]) {
                before = ring;
                continue;
            }
            const std::optional<size_t> parent = SmallestAround(ring, index, &clockwise);
            exteriors[ring] = parent ? *parent : before ? *before : static_cast<size_t>(first - clockwise.begin());
        }
        return exteriors;
    }

private:
    struct Ring {
        double area = 0;
        int timesAsked = 0;
        std::unique_ptr<PointLocator> locator;
    };

    static constexpr int c_askedBeforeIndexing = 16;

    /// Of those that `candidates` marks, where it is given.
    std::optional<size_t> SmallestAround(size_t ring, const SpatialIndex& index,
                                         const std::vector<bool>* candidates = nullptr) {
        if (m_envelopes[ring].IsEmpty())
            return std::nullopt;
        std::vector<uint32_t> around = index.Search(EnvelopeOf(m_polygon.PathXY(ring).front()));
        std::erase_if(around, [&](size_t other) {
            return m_rings[other].area <= m_rings[ring].area || !m_envelopes[other].Contains(m_envelopes[ring]) ||
                   (candidates && !(*candidates)[other]);
        });
        std::ranges::stable_sort(around, {}, [&](size_t other) { return m_rings[other].area; });
        const auto found = std::ranges::find_if(around, [&](size_t other) { return Surrounds(other, ring); });
        return found == around.end() ? std::nullopt : std::optional<size_t>(*found);
    }

    /// Rings may touch, so the first point of the inner one that is off the outer one decides.
    bool Surrounds(size_t outer, size_t inner) {
        const auto points = m_polygon.PathXY(inner);
        for (size_t i = 0; i + 1 < 2 * points.size(); ++i) {
            const size_t segment = i - points.size();
            const WKSPoint point = i < points.size() ? points[i] : (points[segment] + points[segment + 1]) * 0.5;
            if (const Location location = Locate(outer, point); location != Location::Boundary)
                return location == Location::Inside;
        }
        return true;
    }

    Location Locate(size_t ring, WKSPoint point) {
        Ring& state = m_rings[ring];
        if (++state.timesAsked == c_askedBeforeIndexing)
            state.locator = std::make_unique<PointLocator>(Geometry::Polygon(m_polygon.PathXY(ring)));
        return state.locator ? state.locator->Locate(point) : LocateInRing(m_polygon.PathXY(ring), point);
    }

    const Geometry& m_polygon;
    std::vector<Ring> m_rings;
    std::vector<WKSEnvelope> m_envelopes;
};

std::vector<size_t> ExteriorsOf(const Geometry& polygon) {
    return polygon.HasCurves() ? ExteriorsOf(Linearize(polygon)) : RingNesting(polygon).Exteriors();
}

bool TurnRing(Geometry& polygon, size_t ring, bool clockwise) {
    const bool wrong = clockwise ? polygon.RingArea(ring) < 0 : polygon.RingArea(ring) > 0;
    if (wrong)
        polygon.ReversePath(ring);
    return wrong;
}

/// The points of a ring without the one that closes it.
std::span<const WKSPoint> OpenRing(const Geometry& polygon, size_t ring) {
    std::span<const WKSPoint> points = polygon.PathXY(ring);
    if (points.size() > 1 && points.front() == points.back())
        points = points.first(points.size() - 1);
    return points;
}

bool LessXY(WKSPoint a, WKSPoint b) {
    return a.x < b.x || (a.x == b.x && a.y < b.y);
}

/// Whether `b`, read from `start` forwards or backwards, runs through the points of `a` from `a[0]`.
bool SameRound(std::span<const WKSPoint> a, std::span<const WKSPoint> b, size_t start) {
    const size_t n = a.size();
    bool forwards = true, backwards = true;
    for (size_t k = 0; k < n && (forwards || backwards); ++k) {
        forwards = forwards && a[k] == b[(start + k) % n];
        backwards = backwards && a[k] == b[(start + n - k) % n];
    }
    return forwards || backwards;
}

/// Whether two open rings of as many points pass the same places in the same round.
bool SameRing(std::span<const WKSPoint> a, size_t leastOfA, std::span<const WKSPoint> b) {
    std::vector<WKSPoint> fromLeast(a.begin() + static_cast<ptrdiff_t>(leastOfA), a.end());
    fromLeast.insert(fromLeast.end(), a.begin(), a.begin() + static_cast<ptrdiff_t>(leastOfA));
    for (size_t start = 0; start < b.size(); ++start) {
        if (b[start] == fromLeast.front() && SameRound(fromLeast, b, start))
            return true;
    }
    return false;
}

/// Turns and orders the rings of `polygon` by the exterior of each.
bool ArrangeRings(Geometry& polygon, const std::vector<size_t>& exteriors) {
    bool turned = false;
    for (size_t ring = 0; ring < exteriors.size(); ++ring)
        turned |= TurnRing(polygon, ring, exteriors[ring] == ring);

    std::vector<size_t> order(exteriors.size());
    std::iota(order.begin(), order.end(), 0);
    std::ranges::stable_sort(order, {},
                             [&](size_t ring) { return std::pair(exteriors[ring], exteriors[ring] != ring); });
    if (std::ranges::is_sorted(order))
        return turned;

    Geometry ordered = polygon.EmptyLike(GeometryType::Polygon);
    ordered.Reserve(polygon.VertexCount());
    for (size_t ring : order)
        ordered.AddPath(polygon, ring);
    polygon = std::move(ordered);
    return true;
}

bool Organize(Geometry& polygon, bool byTurn) {
    if (polygon.Type() != GeometryType::Polygon)
        return false;
    if (polygon.PathCount() <= 1)
        return polygon.PathCount() == 1 && TurnRing(polygon, 0, true);
    if (byTurn && !polygon.HasCurves())
        return ArrangeRings(polygon, RingNesting(polygon).ExteriorsByTurn());
    return ArrangeRings(polygon, ExteriorsOf(polygon));
}

}  // namespace

std::vector<bool> RepeatedRings(const Geometry& polygon) {
    std::vector<bool> repeated(polygon.PathCount(), false);
    if (polygon.Type() != GeometryType::Polygon || polygon.PathCount() < 2 || polygon.HasCurves())
        return repeated;
    // Rings are first told apart by their number of points and their least point, which nearly always settles it:
    // only rings of one key are compared, in the order in which they come.
    struct Keyed {
        uint64_t key;
        uint32_t ring, least;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(polygon.PathCount());
    for (size_t ring = 0; ring < polygon.PathCount(); ++ring) {
        const std::span<const WKSPoint> points = OpenRing(polygon, ring);
        if (points.size() < 3 || !std::ranges::all_of(points, IsFinite))
            continue;
        const auto least = static_cast<size_t>(std::ranges::min_element(points, LessXY) - points.begin());
        const uint64_t key = std::bit_cast<uint64_t>(points[least].x + 0.0) * 0x9E3779B97F4A7C15ULL ^
                             std::bit_cast<uint64_t>(points[least].y + 0.0) * 0xC2B2AE3D27D4EB4FULL ^ points.size();
        keyed.push_back({key, static_cast<uint32_t>(ring), static_cast<uint32_t>(least)});
    }
    std::ranges::sort(keyed,
                      [](const Keyed& a, const Keyed& b) { return std::tie(a.key, a.ring) < std::tie(b.key, b.ring); });
    for (size_t first = 0; first < keyed.size();) {
        size_t end = first + 1;
        while (end < keyed.size() && keyed[end].key == keyed[first].key)
            ++end;
        for (size_t at = first + 1; at < end; ++at) {
            const std::span<const WKSPoint> points = OpenRing(polygon, keyed[at].ring);
            for (size_t earlier = first; earlier < at; ++earlier) {
                if (repeated[keyed[earlier].ring])
                    continue;
                if (SameRing(points, keyed[at].least, OpenRing(polygon, keyed[earlier].ring))) {
                    repeated[keyed[at].ring] = true;
                    break;
                }
            }
        }
        first = end;
    }
    return repeated;
}

std::optional<Geometry> WithoutRepeatedRings(const Geometry& polygon) {
    const std::vector<bool> repeated = RepeatedRings(polygon);
    if (std::ranges::none_of(repeated, std::identity()))
        return std::nullopt;
    Geometry kept = polygon.EmptyLike(GeometryType::Polygon);
    kept.Reserve(polygon.VertexCount());
    for (size_t ring = 0; ring < repeated.size(); ++ring) {
        if (!repeated[ring])
            kept.AddPath(polygon, ring);
    }
    return kept;
}

bool OrganizeRings(Geometry& polygon) {
    return Organize(polygon, false);
}

bool NestsOtherwiseThanTurns(const Geometry& polygon) {
    if (polygon.Type() != GeometryType::Polygon || polygon.PathCount() < 2)
        return false;
    const std::vector<size_t> exteriors = ExteriorsOf(polygon);
    for (size_t ring = 0; ring < exteriors.size(); ++ring) {
        if ((exteriors[ring] == ring) == (polygon.RingArea(ring) < 0))
            return true;
    }
    return false;
}

bool OrganizeRingsByTurn(Geometry& polygon) {
    return Organize(polygon, true);
}

}  // namespace kessaline
