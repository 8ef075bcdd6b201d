#include "host/geometry/tile_order.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>

namespace kessaline {

TileItem::TileItem(const WKSEnvelope& envelope, uint32_t number) : point(envelope.Center()), item(number) {
    // An envelope without bounds has no centre, and NaN cannot be ordered.
    if (std::isnan(point.x) || std::isnan(point.y))
        point = {};
}

/// Halves the items across their longer side, always between whole subtrees.
void ArrangeInTiles(std::span<TileItem> items, size_t fanOut) {
    constexpr size_t c_parallelFrom = 20'000;
    if (items.size() <= fanOut)
        return;
    size_t subtree = 1;
    while (subtree * fanOut < items.size())
        subtree *= fanOut;
    const size_t half = (items.size() + subtree - 1) / subtree / 2 * subtree;

    WKSEnvelope extent;
    if (items.size() < c_parallelFrom) {
        for (const TileItem& item : items)
            extent.Include(item.point);
    } else {
        extent = tbb::this_task_arena::isolate([&] {
            return tbb::parallel_reduce(
                tbb::blocked_range<size_t>(0, items.size(), c_parallelFrom), WKSEnvelope(),
                [&](const tbb::blocked_range<size_t>& range, WKSEnvelope part) {
                    for (size_t i = range.begin(); i < range.end(); ++i)
                        part.Include(items[i].point);
                    return part;
                },
                [](WKSEnvelope a, const WKSEnvelope& b) {
                    a.Include(b);
                    return a;
                });
        });
    }
    if (extent.Width() >= extent.Height())
        std::ranges::nth_element(items, items.begin() + half, {}, [](const TileItem& c) { return c.point.x; });
    else
        std::ranges::nth_element(items, items.begin() + half, {}, [](const TileItem& c) { return c.point.y; });

    const auto first = [=] { ArrangeInTiles(items.first(half), fanOut); };
    const auto second = [=] { ArrangeInTiles(items.subspan(half), fanOut); };
    if (items.size() < c_parallelFrom) {
        first();
        second();
    } else {
        // Isolated, so that a caller who builds an index under a lock is not handed other work that wants the lock.
        tbb::this_task_arena::isolate([&] { tbb::parallel_invoke(first, second); });
    }
}

}  // namespace kessaline
