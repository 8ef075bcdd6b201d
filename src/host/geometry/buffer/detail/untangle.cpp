#include "host/geometry/buffer/detail/untangle.h"

#include "host/geometry/predicates.h"

namespace kessaline::buffer {
namespace {

/// One of the two times that the curve comes through a crossing.
struct Passage {
    uint32_t edge = 0;
    double share = 0;
    uint32_t crossing = 0;
    WKSPoint point;
    /// What it adds to the number of times that the curve winds round the places on its left.
    int windingChange = 0;
    /// The position of the other passage.
    uint32_t twin = 0;
    /// Whether the curve goes on from here with the outside on its left.
    bool leadsAlongOutline = false;
};

using Passages = std::vector<Passage>;

/// Adds the passages of two edges, if they cross. False when they meet in a way that cannot be trusted.
bool AddCrossing(const Path& ring, uint32_t first, uint32_t second, Passages& passages) {
    const WKSPoint a = ring[first], b = ring[first + 1], c = ring[second], d = ring[second + 1];
    const int sideOfA = Orientation(c, d, a), sidesOfFirst = sideOfA * Orientation(c, d, b);
    if (sidesOfFirst > 0)
        return true;
    const int sidesOfSecond = Orientation(a, b, c) * Orientation(a, b, d);
    if (sidesOfSecond > 0)
        return true;

    constexpr double c_leastSine = 1e-5;
    const double area = Cross(b - a, d - c);
    if (sidesOfFirst == 0 || sidesOfSecond == 0 || std::abs(area) < c_leastSine * Distance(a, b) * Distance(c, d))
        return false;
    const double share = Cross(c - a, d - c) / area;
    const auto crossing = static_cast<uint32_t>(passages.size() / 2);
    const WKSPoint point = a + (b - a) * share;
    passages.push_back({first, share, crossing, point, sideOfA});
    passages.push_back({second, Cross(c - a, b - a) / area, crossing, point, -sideOfA});
    return true;
}

/// Sweeps along the curve's longer side.
std::optional<Passages> FindPassages(const Path& ring) {
    struct Span {
        double low, high, lowAcross, highAcross;
        uint32_t edge;
    };
    WKSEnvelope extent;
    for (WKSPoint point : ring)
        extent.Include(point);
    const auto edgeCount = static_cast<uint32_t>(ring.size() - 1);
    std::vector<Span> spans(edgeCount);
    for (uint32_t edge = 0; edge < edgeCount; ++edge) {
        const WKSEnvelope box = EnvelopeOf(ring[edge], ring[edge + 1]);
        spans[edge] = extent.Width() > extent.Height() ? Span{box.xMin, box.xMax, box.yMin, box.yMax, edge}
                                                       : Span{box.yMin, box.yMax, box.xMin, box.xMax, edge};
    }
    std::ranges::sort(spans, {}, &Span::low);

    constexpr int64_t c_pairsPerEdge = 400, c_costOfTest = 10;
    int64_t budget = c_pairsPerEdge * edgeCount;
    Passages passages;
    for (auto one = spans.begin(); one != spans.end(); ++one) {
        for (auto other = one + 1; other != spans.end() && other->low <= one->high; ++other, --budget) {
            if (other->lowAcross > one->highAcross || other->highAcross < one->lowAcross)
                continue;
            const auto [first, second] = std::minmax(one->edge, other->edge);
            if (second - first == 1 || second - first == edgeCount - 1)
                continue;
            budget -= c_costOfTest;
            if (!AddCrossing(ring, first, second, passages))
                return std::nullopt;
        }
        if (budget < 0)
            return std::nullopt;
    }
    return passages;
}

/// Puts the passages in the order of the curve and pairs them. False when rounding may have upset that order.
bool Order(const Path& ring, Passages& passages) {
    std::ranges::sort(passages, {}, [](const Passage& passage) { return std::pair(passage.edge, passage.share); });
    std::vector<uint32_t> sumOfPositions(passages.size() / 2);
    for (uint32_t i = 0; i < passages.size(); ++i)
        sumOfPositions[passages[i].crossing] += i;

    for (uint32_t i = 0; i < passages.size(); ++i) {
        Passage& passage = passages[i];
        passage.twin = sumOfPositions[passage.crossing] - i;
        const WKSPoint start = ring[passage.edge], end = ring[passage.edge + 1];
        const double margin = 1e-9 + 1e-14 * (std::abs(start.x) + std::abs(start.y)) / Distance(start, end);
        const double previous = i > 0 && passages[i - 1].edge == passage.edge ? passages[i - 1].share : 0;
        if (passage.share - previous < margin || passage.share > 1 - margin)
            return false;
    }
    return true;
}

/// Counts windings from the vertex furthest west, which has the outside on its left. Returns the passage before it.
std::optional<size_t> MarkOutline(size_t west, Passages& passages) {
    const size_t after = std::ranges::lower_bound(passages, west, {}, &Passage::edge) - passages.begin();
    int winding = 0;
    for (size_t i = 0; i < passages.size(); ++i) {
        Passage& passage = passages[(after + i) % passages.size()];
        winding += passage.windingChange;
        if (winding < 0)
            return std::nullopt;
        passage.leadsAlongOutline = winding == 0;
    }
    return (after + passages.size() - 1) % passages.size();
}

/// Follows the outline from a passage, turning off at every crossing, and unmarks what it has followed.
bool TraceRing(const Path& ring, Passages& passages, size_t first, Geometry& polygon) {
    const size_t edgeCount = ring.size() - 1;
    polygon.BeginPath();
    size_t at = first;
    do {
        if (!std::exchange(passages[at].leadsAlongOutline, false))
            return false;
        const bool wraps = at + 1 == passages.size();
        const Passage& next = passages[wraps ? 0 : at + 1];
        polygon.AddPoint(passages[at].point);
        for (size_t vertex = passages[at].edge + 1; vertex <= next.edge + (wraps ? edgeCount : 0); ++vertex)
            polygon.AddPoint(ring[vertex < edgeCount ? vertex : vertex - edgeCount]);
        at = next.twin;
    } while (at != first);
    polygon.CloseRing();
    const size_t path = polygon.PathCount() - 1;
    return path == 0 ? polygon.RingArea(path) > 0 : polygon.RingArea(path) < 0;
}

}  // namespace

bool IsSimple(const Path& ring) {
    const auto passages = FindPassages(ring);
    return passages && passages->empty();
}

std::optional<Geometry> Untangle(const Path& ring) {
    if (ring.size() < 4 || !std::ranges::all_of(ring, [](WKSPoint point) { return IsFinite(point); }))
        return std::nullopt;
    const size_t west = std::ranges::min_element(ring) - ring.begin();
    if (Orientation(west > 0 ? ring[west - 1] : ring.end()[-2], ring[west], ring[west + 1]) >= 0)
        return std::nullopt;
    auto passages = FindPassages(ring);
    if (!passages || !Order(ring, *passages))
        return std::nullopt;
    if (passages->empty())
        return Geometry::Polygon(ring);

    Geometry polygon(GeometryType::Polygon);
    polygon.Reserve(ring.size());
    const auto onExterior = MarkOutline(west, *passages);
    if (!onExterior || !TraceRing(ring, *passages, *onExterior, polygon))
        return std::nullopt;
    for (size_t i = 0; i < passages->size(); ++i) {
        if ((*passages)[i].leadsAlongOutline && !TraceRing(ring, *passages, i, polygon))
            return std::nullopt;
    }
    return polygon;
}

}  // namespace kessaline::buffer
