#include "host/geometry/geodesy/detail/clipping.h"

#include <numeric>

namespace kessaline {
namespace {

/// What adding and taking away whole turns can do to a longitude, and more.
constexpr double c_rounding = 1e-11;
/// A tenth of a millimeter: a path that follows a border that far stops there.
constexpr double c_borderTolerance = 1e-9;

bool IsMeridian(const Border& border) {
    return border.side == Border::Side::West || border.side == Border::Side::East;
}

double Along(const Border& border, const Vertex& vertex) {
    return IsMeridian(border) ? vertex.y : vertex.x;
}

Vertex OntoBorder(const Border& border, Vertex vertex) {
    (IsMeridian(border) ? vertex.x : vertex.y) = border.position(Along(border, vertex));
    return vertex;
}

/// Where the segment from an inner vertex to one that is not meets the border. It depends only on the segment, so
/// neighbours that share it still fit.
Vertex Crossing(const Border& border, Vertex inner, Vertex outer) {
    if (border.Depth(outer) == 0)
        return OntoBorder(border, outer);
    // A straight border is met by the first guess; a curved one needs halving.
    Vertex guess = Interpolate(inner, outer, border.Depth(inner) / (border.Depth(inner) - border.Depth(outer)));
    for (int i = 0; i < 50 && border.Depth(guess) != 0; ++i) {
        (border.Depth(guess) > 0 ? inner : outer) = guess;
        guess = Interpolate(inner, outer, 0.5);
    }
    return OntoBorder(border, guess);
}

void AddDistinct(VertexPath& path, const Vertex& vertex) {
    if (path.empty() || path.back().XY() != vertex.XY())
        path.push_back(vertex);
}

/// Leads a path along the border up to, but not as far as, `to`.
void FollowBorder(VertexPath& path, const Vertex& to, const Border& border) {
    const Vertex from = path.back();
    const double distance = std::abs(Along(border, to) - Along(border, from));
    if (distance < c_borderTolerance)
        path.pop_back();
    const double steps = std::ceil(distance / border.step);
    for (double i = 1; i < steps; ++i)
        path.push_back(OntoBorder(border, Interpolate(from, to, i / steps)));
}

/// Makes rings of chains that start and end on a border. Each stretch of the border that belongs to the area has the
/// end of a chain at one side and a start at the other, so the k-th end along the border leads to the k-th start.
void CloseChains(const VertexPaths& chains, const Border& border, VertexPaths& rings) {
    std::vector<size_t> ends(chains.size()), next(chains.size());
    std::iota(ends.begin(), ends.end(), 0);
    std::vector<size_t> starts = ends;
    std::ranges::stable_sort(ends, {}, [&](size_t i) { return Along(border, chains[i].back()); });
    std::ranges::stable_sort(starts, {}, [&](size_t i) { return Along(border, chains[i].front()); });
    for (size_t k = 0; k < chains.size(); ++k)
        next[ends[k]] = starts[k];

    std::vector<bool> used(chains.size());
    for (size_t first = 0; first < chains.size(); ++first) {
        VertexPath ring;
        for (size_t i = first; !used[i]; i = next[i]) {
            used[i] = true;
            for (const Vertex& vertex : chains[i])
                AddDistinct(ring, vertex);
            FollowBorder(ring, chains[next[i]].front(), border);
        }
        if (!ring.empty())
            AddDistinct(ring, Vertex(ring.front()));
        if (ring.size() > 3)
            rings.push_back(std::move(ring));
    }
}

/// Calls `visit(a, b)` for each segment of a closed ring, beginning at the vertex `first`.
template <class Visit>
void GoRound(const VertexPath& ring, size_t first, Visit&& visit) {
    const size_t count = ring.size() - 1;
    for (size_t i = 0; i < count; ++i)
        visit(ring[(first + i) % count], ring[(first + i) % count + 1]);
}

/// A closed line that a border cuts runs on from its last piece into its first.
void JoinEnds(const VertexPath& line, std::span<VertexPath> pieces) {
    if (pieces.size() < 2 || line.size() < 3 || line.front().XY() != line.back().XY() || pieces.front().empty() ||
        pieces.front().front().XY() != line.front().XY() || pieces.back().back().XY() != line.back().XY())
        return;
    pieces.back().insert(pieces.back().end(), pieces.front().begin() + 1, pieces.front().end());
    pieces.front() = std::move(pieces.back());
    pieces.back().clear();
}

}  // namespace

double Border::Depth(const Vertex& vertex) const {
    const double beyond = (IsMeridian(*this) ? vertex.x : vertex.y) - position(Along(*this, vertex));
    if (std::abs(beyond) < c_rounding)
        return 0;
    return side == Side::West || side == Side::South ? beyond : -beyond;
}

VertexPaths ClipLines(const VertexPaths& lines, const Border& border) {
    VertexPaths pieces;
    for (const VertexPath& line : lines) {
        const size_t first = pieces.size();
        pieces.emplace_back();
        for (size_t i = 0; i < line.size(); ++i) {
            const double depth = border.Depth(line[i]), previous = i > 0 ? border.Depth(line[i - 1]) : depth;
            if (previous > 0 && depth < 0)
                pieces.back().push_back(Crossing(border, line[i - 1], line[i]));
            if (previous < 0 && depth >= 0)
                pieces.emplace_back();
            if (previous < 0 && depth > 0)
                pieces.back().push_back(Crossing(border, line[i], line[i - 1]));
            if (depth >= 0)
                pieces.back().push_back(line[i]);
        }
        JoinEnds(line, std::span(pieces).subspan(first));
    }
    std::erase_if(pieces, [](const VertexPath& piece) { return piece.size() < 2; });
    return pieces;
}

VertexPaths ClipRings(const VertexPaths& rings, const Border& border) {
    const auto isInner = [&](const Vertex& vertex) { return border.Depth(vertex) > 0; };
    VertexPaths result, chains;
    for (const VertexPath& ring : rings) {
        const auto outer = std::ranges::find_if_not(ring, isInner);
        if (outer == ring.end()) {
            result.push_back(ring);
            continue;
        }
        GoRound(ring, outer - ring.begin(), [&](const Vertex& a, const Vertex& b) {
            const bool fromInside = isInner(a), toInside = isInner(b);
            if (toInside && !fromInside)
                chains.push_back({Crossing(border, b, a)});
            if (toInside || fromInside)
                chains.back().push_back(toInside ? b : Crossing(border, a, b));
        });
    }
    CloseChains(chains, border, result);
    return result;
}

VertexPaths WeldRings(VertexPaths rings, double meridian, double step) {
    const auto isOnMeridian = [&](const Vertex& vertex) {
        return std::abs(std::remainder(vertex.x - meridian, 360)) < c_weldTolerance;
    };
    const auto followsMeridian = [&](const Vertex& a, const Vertex& b) { return a.x == b.x && isOnMeridian(a); };
    for (Vertex& vertex : rings | std::views::join) {
        if (isOnMeridian(vertex))
            vertex.x = meridian + 360 * std::round((vertex.x - meridian) / 360);
    }

    VertexPaths result, chains;
    for (const VertexPath& ring : rings) {
        const auto seam = std::ranges::adjacent_find(ring, followsMeridian);
        if (seam == ring.end()) {
            result.push_back(ring);
            continue;
        }
        bool inChain = false;
        GoRound(ring, seam - ring.begin(), [&](const Vertex& a, const Vertex& b) {
            const bool continues = std::exchange(inChain, !followsMeridian(a, b));
            if (inChain && !continues)
                chains.push_back({a});
            if (inChain)
                chains.back().push_back(b);
        });
    }
    if (!chains.empty()) {
        const double x = chains.front().front().x;
        CloseChains(chains, {Border::Side::West, [x](double) { return x; }, step}, result);
    }
    return result;
}

void Unroll(VertexPath& path) {
    const auto isPole = [](const Vertex& vertex) { return std::abs(vertex.y) > 90 - c_rounding; };
    VertexPath unrolled;
    const auto add = [&](Vertex vertex, double longitude) {
        vertex.x = longitude;
        if (!unrolled.empty())
            vertex.x += 360 * std::round((unrolled.back().x - vertex.x) / 360);
        unrolled.push_back(vertex);
    };
    for (size_t i = 0; i < path.size(); ++i) {
        const bool arrives = i > 0 && !isPole(path[i - 1]), leaves = i + 1 < path.size() && !isPole(path[i + 1]);
        if (!isPole(path[i]) || (!arrives && !leaves))
            add(path[i], path[i].x);
        if (isPole(path[i]) && arrives)
            add(path[i], path[i - 1].x);
        if (isPole(path[i]) && leaves)
            add(path[i], path[i + 1].x);
    }
    // A closed path that starts on a pole has yet to come back to the meridian on which it left.
    if (path.size() > 2 && isPole(path.front()) && path.front().XY() == path.back().XY())
        add(path.back(), unrolled.front().x);
    path = std::move(unrolled);
}

void CloseOverPole(VertexPath& ring, double edge, double poleLatitude) {
    // From the crossing nearest to the pole the way there is free.
    size_t after = 0;
    Vertex start;
    for (size_t i = 1; i < ring.size(); ++i) {
        const Vertex &a = ring[i - 1], &b = ring[i];
        const double meridian = edge + 360 * std::floor((std::max(a.x, b.x) - edge) / 360);
        if (a.x == b.x || meridian < std::min(a.x, b.x))
            continue;
        const Vertex crossing = Interpolate(a, b, (meridian - a.x) / (b.x - a.x));
        if (after == 0 || (crossing.y - start.y) * poleLatitude > 0) {
            after = i;
            start = {meridian, crossing.y, crossing.z, crossing.m};
        }
    }
    if (after == 0)
        start = ring[after++];

    const double turn = 360 * std::round((ring.back().x - ring.front().x) / 360);
    VertexPath closed{start};
    for (size_t i = after; i < ring.size(); ++i)
        AddDistinct(closed, ring[i]);
    for (size_t i = 1; i < after; ++i)
        AddDistinct(closed, {ring[i].x + turn, ring[i].y, ring[i].z, ring[i].m});
    for (WKSPoint corner :
         {WKSPoint{start.x + turn, start.y}, {start.x + turn, poleLatitude}, {start.x, poleLatitude}, start.XY()})
        AddDistinct(closed, {corner.x, corner.y, start.z, start.m});
    ring = std::move(closed);
}

}  // namespace kessaline
