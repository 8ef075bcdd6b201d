#pragma once

#include "host/geometry/proximity/detail/bands.h"
#include "host/geometry/proximity/detail/box_tree.h"
#include "host/geometry/proximity/detail/globe.h"
#include "host/geometry/proximity/distance.h"

namespace kessaline::proximity {

/// The shape with straight segments for its curves, or a multipatch's footprint.
Geometry Flattened(const Geometry& shape);

/// What an outline of many edges lists beside its tree; none for one of few, whose tree is searched as soon.
struct OutlineListing {
    /// Only in the plane, where asked for.
    Bands bands;
    /// The places among the edges of those that start a part, in their order, where they are few.
    std::vector<uint32_t> partStarts;
    bool fewPartStarts = false;

    static std::unique_ptr<const OutlineListing> Of(std::span<const Plane::Edge> edges, bool withBands);
    static std::unique_ptr<const OutlineListing> Of(std::span<const Globe::Edge> edges);
};

/// A shape as a tree of its edges, in `Plane` or on `Globe`. Any thread may measure with it.
template <class Space>
class Outline {
public:
    using Edge = typename Space::Edge;
    using Bounds = typename Space::Bounds;

    /// Whether an area of many edges in the plane also lists its edges by bands, which find whether a point lies in
    /// it far sooner than its tree, at the cost of building them: for a shape measured to many others, as one that
    /// is searched for is.
    enum class Points { ByTree, ByBands };

    Outline() = default;
    Outline(const Space& space, const Geometry& shape, Points points = Points::ByTree) {
        if (shape.HasCurves() || shape.Type() == GeometryType::Multipatch)
            Build(space, Flattened(shape), points);
        else
            Build(space, shape, points);
    }

    /// Of a point, as its own outline would have it (`EdgesOf`).
    Outline(const Space& space, const Edge& point) { Build(space, {point}, GeometryType::Point, Points::ByTree); }

    bool IsEmpty() const { return m_edges.IsEmpty(); }
    const Bounds& GetBounds() const { return m_bounds; }

    /// The nearest points, if they are within `limit`; or the first pair found that is within `enough`. Shapes
    /// that meet are found at the first points where their edges meet, unless `anyPointShared`, where any point of
    /// the other inside this area may stand for them. The result has yet to be given to `Space::Complete`.
    std::optional<Separation> To(const Space& space, const Outline& other, double limit, double enough = 0,
                                 bool anyPointShared = false) const {
        if (IsEmpty() || other.IsEmpty())
            return std::nullopt;
        if constexpr (std::is_same_v<Space, Plane>) {
            if (m_large && !m_large->bands.IsEmpty() && !other.m_large && limit >= 0 && std::isfinite(limit))
                return ToFewEdges(space, other, limit, enough, anyPointShared);
        }
        if (limit >= 0 && (m_isArea || other.m_isArea) && m_bounds.GapTo(other.m_bounds) == 0) {
            for (const Edge* inside : {other.PartStartWithin(*this), PartStartWithin(other)}) {
                if (inside)
                    return Separation{0, inside->Start(), inside->Start()};
            }
        }
        return Descended(space, other, limit, enough);
    }

private:
    std::optional<Separation> Descended(const Space& space, const Outline& other, double limit, double enough) const {
        Search search{space, m_edges, other.m_edges, limit, enough};
        search.Descend(m_edges.Root(), other.m_edges.Root());
        return search.nearest;
    }

    /// `To` from an area listed by bands to a shape of few edges. The edges of the area that come within `limit` of
    /// the other's bounds are found at once: where there are none, the other lies wholly inside the area or wholly
    /// outside, and its part starts tell which; nor can the area lie within it. Of those edges, the first that starts
    /// a part inside the other is the one that `PartStartWithin` finds.
    std::optional<Separation> ToFewEdges(const Space& space, const Outline& other, double limit, double enough,
                                         bool anyPointShared) const {
        const bool meetsOther = m_bounds.GapTo(other.m_bounds) == 0;
        if (const Edge* inside = meetsOther ? other.PartStartWithin(*this) : nullptr)
            return Separation{0, inside->Start(), inside->Start()};
        Bounds reached = other.m_bounds;
        for (int axis : {0, 1})
            reached.low[axis] -= limit, reached.high[axis] += limit;
        const auto comesNear = [&](const Bounds& bounds) {
            return bounds.low[0] <= reached.high[0] && reached.low[0] <= bounds.high[0] &&
                   bounds.low[1] <= reached.high[1] && reached.low[1] <= bounds.high[1];
        };
        // Where the area's part starts are listed, they are looked at first, and the search of its edges stops at the
        // first that comes near.
        const bool startsListed = m_large->fewPartStarts;
        if (const Edge* inside = startsListed && meetsOther ? PartStartWithin(other) : nullptr)
            return Separation{0, inside->Start(), inside->Start()};
        bool near = false;
        const Edge* start = nullptr;
        m_edges.Any(m_edges.Root(), comesNear, [&](const Edge& edge) {
            if (!comesNear(edge.Bounds()))
                return false;
            near = true;
            if (!startsListed && edge.startsPart && other.m_isArea && edge.Bounds().GapTo(other.m_bounds) == 0 &&
                other.ContainsStartOf(edge))
                start = &edge;
            return startsListed || start != nullptr;
        });
        if (start)
            return Separation{0, start->Start(), start->Start()};
        if (!near)
            return std::nullopt;
        if (const Edge* inside = anyPointShared ? other.StartWithinBands(*this) : nullptr)
            return Separation{0, inside->Start(), inside->Start()};
        return Descended(space, other, limit, enough);
    }

    /// Descends two trees together, the nearer pair of nodes first.
    struct Search {
        const Space& space;
        const BoxTree<Edge>&first, &second;
        double limit, enough;
        std::optional<Separation> nearest;

        bool IsWorthTrying(double least) const {
            return nearest ? least < nearest->distance && nearest->distance > enough : least <= limit;
        }

        void Descend(TreeNode a, TreeNode b) {
            if (a.IsLeaf() && b.IsLeaf())
                return Compare(a, b);
            const bool splitFirst =
                b.IsLeaf() || (!a.IsLeaf() && first.BoundsOf(a).LongestSide() > second.BoundsOf(b).LongestSide());
            const std::pair<TreeNode, TreeNode> pairs[] = {{splitFirst ? a.First() : a, splitFirst ? b : b.First()},
                                                           {splitFirst ? a.Second() : a, splitFirst ? b : b.Second()}};
            double least[2];
            for (int i : {0, 1})
                least[i] = space.LeastDistance(first.BoundsOf(pairs[i].first), second.BoundsOf(pairs[i].second));
            const int nearer = least[1] < least[0];
            for (int i : {nearer, 1 - nearer}) {
                if (IsWorthTrying(least[i]))
                    Descend(pairs[i].first, pairs[i].second);
            }
        }

        void Compare(TreeNode a, TreeNode b) {
            for (const Edge& one : first.ItemsOf(a)) {
                for (const Edge& another : second.ItemsOf(b)) {
                    if (!IsWorthTrying(space.LeastDistance(one.Bounds(), another.Bounds())))
                        continue;
                    const Separation pair = space.Between(one, another, nearest ? nearest->distance : limit);
                    if (IsWorthTrying(pair.distance))
                        nearest = pair;
                }
            }
        }
    };

    void Build(const Space& space, const Geometry& shape, Points points) {
        Build(space, space.EdgesOf(shape), shape.Type(), points);
    }

    void Build(const Space& space, std::vector<Edge> edges, GeometryType type, Points points) {
        m_isArea = type == GeometryType::Polygon && !edges.empty();
        m_surroundsEndOfRays = m_isArea && space.SurroundsEndOfRays(edges);
        // The edges of a line or an area come along its paths; those of points, in any order.
        m_edges = BoxTree<Edge>(std::move(edges), Dimension(type) > 0 ? ItemOrder::AlongPaths : ItemOrder::Any);
        m_bounds = m_edges.BoundsOf(m_edges.Root());
        if constexpr (std::is_same_v<Space, Plane>)
            m_large = OutlineListing::Of(m_edges.ItemsOf(m_edges.Root()), m_isArea && points == Points::ByBands);
        else
            m_large = OutlineListing::Of(m_edges.ItemsOf(m_edges.Root()));
        if (m_isArea)
            space.IncludeInside(m_bounds, [this](const Edge& point) { return ContainsStartOf(point); });
    }

    bool ContainsStartOf(const Edge& edge) const {
        if constexpr (std::is_same_v<Space, Plane>) {
            if (m_large && !m_large->bands.IsEmpty())
                return m_large->bands.Surround(m_edges.ItemsOf(m_edges.Root()), edge.from);
        }
        const typename Space::Ray ray(edge);
        bool inside = m_surroundsEndOfRays;
        m_edges.Any(
            m_edges.Root(), [&](const Bounds& bounds) { return ray.MayMeet(bounds); },
            [&](const Edge& own) { return inside ^= ray.Crosses(own), false; });
        return inside;
    }

    /// Of a shape of few edges, the first edge that starts inside an area listed by bands.
    const Edge* StartWithinBands(const Outline& area) const {
        if (m_large)
            return nullptr;
        for (const Edge& edge : m_edges.ItemsOf(m_edges.Root())) {
            if (edge.Bounds().GapTo(area.m_bounds) == 0 &&
                area.m_large->bands.Surround(area.m_edges.ItemsOf(area.m_edges.Root()), edge.from))
                return &edge;
        }
        return nullptr;
    }

    /// A part that does not meet an area's edges is inside or outside as a whole, so its start speaks for it. Of
    /// those whose starts meet the area's bounds, the first.
    const Edge* PartStartWithin(const Outline& area) const {
        const auto meetsArea = [&](const Bounds& bounds) { return bounds.GapTo(area.m_bounds) == 0; };
        if (!area.m_isArea)
            return nullptr;
        // Where the parts are few, their starts are looked at where the tree would be searched for them.
        if (m_large && m_large->fewPartStarts) {
            const auto edges = m_edges.ItemsOf(m_edges.Root());
            for (uint32_t start : m_large->partStarts) {
                if (meetsArea(edges[start].Bounds()) && area.ContainsStartOf(edges[start]))
                    return &edges[start];
            }
            return nullptr;
        }
        const Edge* found = nullptr;
        const auto isInside = [&](const Edge& edge) {
            found = &edge;
            return edge.startsPart && meetsArea(edge.Bounds()) && area.ContainsStartOf(edge);
        };
        return m_edges.Any(m_edges.Root(), meetsArea, isInside) ? found : nullptr;
    }

    BoxTree<Edge> m_edges;
    Bounds m_bounds{};
    bool m_isArea = false;
    bool m_surroundsEndOfRays = false;
    std::unique_ptr<const OutlineListing> m_large;
};

}  // namespace kessaline::proximity
