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

    bool IsEmpty() const { return m_edges.IsEmpty(); }
    const Bounds& GetBounds() const { return m_bounds; }

    /// The nearest points, if they are within `limit`; or the first pair found that is within `enough`.
    /// The result has yet to be given to `Space::Complete`.
    std::optional<Separation> To(const Space& space, const Outline& other, double limit, double enough = 0) const {
        if (IsEmpty() || other.IsEmpty())
            return std::nullopt;
        if (limit >= 0 && (m_isArea || other.m_isArea) && m_bounds.GapTo(other.m_bounds) == 0) {
            for (const Edge* inside : {other.PartStartWithin(*this), PartStartWithin(other)}) {
                if (inside)
                    return Separation{0, inside->Start(), inside->Start()};
            }
        }
        Search search{space, m_edges, other.m_edges, limit, enough};
        search.Descend(m_edges.Root(), other.m_edges.Root());
        return search.nearest;
    }

private:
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
        std::vector<Edge> edges = space.EdgesOf(shape);
        m_isArea = shape.Type() == GeometryType::Polygon && !edges.empty();
        m_surroundsEndOfRays = m_isArea && space.SurroundsEndOfRays(edges);
        // The edges of a line or an area come along its paths; those of points, in any order.
        m_edges = BoxTree<Edge>(std::move(edges), Dimension(shape.Type()) > 0 ? ItemOrder::AlongPaths : ItemOrder::Any);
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
                return m_large->bands.Surround(edge.from);
        }
        const typename Space::Ray ray(edge);
        bool inside = m_surroundsEndOfRays;
        m_edges.Any(
            m_edges.Root(), [&](const Bounds& bounds) { return ray.MayMeet(bounds); },
            [&](const Edge& own) { return inside ^= ray.Crosses(own), false; });
        return inside;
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
