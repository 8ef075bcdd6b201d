#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "host/geometry/coordinates.h"
#include "platform/parallel.h"

namespace kessaline::proximity {

/// An envelope with any number of axes.
template <size_t Axes>
struct Box {
    std::array<double, Axes> low, high;

    static Box At(std::array<double, Axes> point) { return {point, point}; }

    void Include(const Box& other) {
        for (size_t axis = 0; axis < Axes; ++axis) {
            low[axis] = std::min(low[axis], other.low[axis]);
            high[axis] = std::max(high[axis], other.high[axis]);
        }
    }

    /// 0 for boxes that meet.
    double GapTo(const Box& other) const {
        double sum = 0;
        for (size_t axis = 0; axis < Axes; ++axis) {
            const double gap = std::max(std::max(low[axis] - other.high[axis], other.low[axis] - high[axis]), 0.0);
            sum += gap * gap;
        }
        return std::sqrt(sum);
    }

    size_t LongestAxis() const {
        size_t longest = 0;
        for (size_t axis = 1; axis < Axes; ++axis)
            longest = high[axis] - low[axis] > high[longest] - low[longest] ? axis : longest;
        return longest;
    }
    double LongestSide() const { return high[LongestAxis()] - low[LongestAxis()]; }
};

/// A node of a `BoxTree`: a range of its items, which its two children halve.
struct TreeNode {
    static constexpr uint32_t c_leafSize = 6;

    uint32_t number = 0, begin = 0, end = 0;

    bool IsLeaf() const { return end - begin <= c_leafSize; }
    TreeNode First() const { return {2 * number + 1, begin, begin + (end - begin) / 2}; }
    TreeNode Second() const { return {2 * number + 2, begin + (end - begin) / 2, end}; }
};

/// How the items of a `BoxTree` lie in the order given.
enum class ItemOrder {
    Any,
    /// Along paths, each beside the one before it but where a path begins, as the edges of a line or an area: a run of
    /// them lies together already.
    AlongPaths,
};

/// A balanced tree over items that have `Bounds()`. Unlike `SpatialIndex` it serves space as well as the plane, lets
/// two trees be descended together, and costs nothing for a few items, so that every shape can have its own.
template <class Item>
class BoxTree {
public:
    using Bounds = decltype(std::declval<Item>().Bounds());

    BoxTree() = default;
    /// Items along paths keep their order, and the nodes take the bounds of their runs: arranging them by medians took
    /// most of the time of preparing a shape of many edges, and gave trees that answer little faster.
    explicit BoxTree(std::vector<Item> items, ItemOrder order = ItemOrder::Any) : m_items(std::move(items)) {
        size_t nodes = 1;
        for (size_t size = m_items.size(); size > TreeNode::c_leafSize; size = (size + 1) / 2)
            nodes = 2 * nodes + 1;
        m_lowerBounds.resize(nodes - 1);
        if (IsEmpty())
            return;
        if (order == ItemOrder::AlongPaths)
            Unite(Root());
        else
            Arrange(Root());
    }

    bool IsEmpty() const { return m_items.empty(); }
    size_t NodeCount() const { return m_lowerBounds.size() + 1; }
    TreeNode Root() const { return {0, 0, static_cast<uint32_t>(m_items.size())}; }
    const Bounds& BoundsOf(TreeNode node) const { return node.number ? m_lowerBounds[node.number - 1] : m_rootBounds; }
    std::span<const Item> ItemsOf(TreeNode node) const { return {&m_items[node.begin], node.end - node.begin}; }

    /// Whether `test(item)` holds for an item below nodes that all pass `meets(bounds)`; stops at the first.
    template <class Meets, class Test>
    bool Any(TreeNode node, const Meets& meets, const Test& test) const {
        if (!meets(BoundsOf(node)))
            return false;
        return node.IsLeaf() ? std::ranges::any_of(ItemsOf(node), test)
                             : Any(node.First(), meets, test) || Any(node.Second(), meets, test);
    }

private:
    /// The halves of a node of so many items are arranged, or united, on threads of their own, as they share nothing.
    static constexpr uint32_t c_arrangedApart = 1 << 15;

    Bounds& BoundsIn(TreeNode node) { return node.number ? m_lowerBounds[node.number - 1] : m_rootBounds; }

    Bounds& TakeBoundsOfItems(TreeNode node) {
        Bounds& bounds = BoundsIn(node);
        bounds = m_items[node.begin].Bounds();
        for (const Item& item : ItemsOf(node))
            bounds.Include(item.Bounds());
        return bounds;
    }

    /// Gives a node the bounds of its children, and them those of theirs, the items keeping their order.
    const Bounds& Unite(TreeNode node) {
        if (node.IsLeaf())
            return TakeBoundsOfItems(node);
        if (node.end - node.begin < c_arrangedApart) {
            Unite(node.First());
            Unite(node.Second());
        } else {
            ParallelFor(2, [&](size_t half) { Unite(half ? node.Second() : node.First()); });
        }
        Bounds& bounds = BoundsIn(node);
        bounds = BoundsOf(node.First());
        bounds.Include(BoundsOf(node.Second()));
        return bounds;
    }

    void Arrange(TreeNode node) {
        const Bounds& bounds = TakeBoundsOfItems(node);
        if (node.IsLeaf())
            return;
        const auto center = [axis = bounds.LongestAxis()](const Item& item) {
            const Bounds box = item.Bounds();
            return box.low[axis] + box.high[axis];
        };
        const auto first = m_items.begin();
        std::ranges::nth_element(first + node.begin, first + node.First().end, first + node.end, {}, center);
        if (node.end - node.begin < c_arrangedApart) {
            Arrange(node.First());
            Arrange(node.Second());
        } else {
            ParallelFor(2, [&](size_t half) { Arrange(half ? node.Second() : node.First()); });
        }
    }

    std::vector<Item> m_items;
    Bounds m_rootBounds{};
    std::vector<Bounds> m_lowerBounds;
};

}  // namespace kessaline::proximity
