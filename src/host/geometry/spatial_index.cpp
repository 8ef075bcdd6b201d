/*
 * Builds a packed R-tree bottom-up and walks it by distance. Build drops empty envelopes, orders
 * the rest so that neighbours lie together, and stacks levels of parents until one root is left.
 * Parents and children are linked only by position: node n covers entries 8n to 8n + 7 of the
 * level below, so the order of a level is fixed once its parents exist. NearestWalk keeps a heap
 * of nodes and items still to be visited, opening nodes only as they come up.
 */
#include "host/geometry/spatial_index.h"

#include <atomic>

#include <tbb/parallel_for.h>

#include "host/geometry/tile_order.h"

namespace kessaline {
namespace {

// Also the grain size: 20,000 entries still run on the calling thread, 20,001 are split.
constexpr size_t c_parallelFrom = 20'000;

/// Calls `body(begin, end)` for consecutive ranges that make up the numbers below `count`, on all threads if they
/// are many.
template <class Body>
void InRanges(size_t count, Body&& body) {
    if (const tbb::blocked_range<size_t> all(0, count, c_parallelFrom); all.is_divisible()) {
        // Isolation keeps a thread that waits here from picking up unrelated outer tasks, which
        // might run under locks or state the caller holds.
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(all, [&](const tbb::blocked_range<size_t>& range) { body(range.begin(), range.end()); });
        });
    } else {
        body(0, count);
    }
}

std::vector<WKSEnvelope> ParentsOf(const std::vector<WKSEnvelope>& children) {
    // Rounds up, so 17 children get (17 + 7) / 8 = 3 parents, the last with a single child.
    std::vector<WKSEnvelope> parents((children.size() + SpatialIndex::c_fanOut - 1) / SpatialIndex::c_fanOut);
    // The ranges are of parents, not children, so no two threads widen the same parent.
    InRanges(parents.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin * SpatialIndex::c_fanOut; i < std::min(end * SpatialIndex::c_fanOut, children.size());
             ++i)
            parents[i / SpatialIndex::c_fanOut].Include(children[i]);
    });
    return parents;
}

}  // namespace

SpatialIndex::SpatialIndex(std::span<const WKSEnvelope> envelopes) {
    Build(envelopes.size(), [&](uint32_t item) -> const WKSEnvelope& { return envelopes[item]; });
}

SpatialIndex::SpatialIndex(size_t count, const std::function<WKSEnvelope(uint32_t)>& envelopeOf) {
    Build(count, envelopeOf);
}

// Measures an item up to three times, possibly on several threads, so envelopeOf must give the
// same answer each time. Item numbers are 32 bits wide, which bounds the count.
template <class EnvelopeOf>
void SpatialIndex::Build(size_t count, EnvelopeOf&& envelopeOf) {
    std::vector<TileItem> centers(count);
    std::atomic<bool> hasEmpty = false;
    InRanges(count, [&](size_t begin, size_t end) {
        for (size_t item = begin; item < end; ++item) {
            const WKSEnvelope envelope = envelopeOf(static_cast<uint32_t>(item));
            centers[item] = TileItem(envelope, static_cast<uint32_t>(item));
            // Relaxed order is enough, since the flag is read only after all ranges have finished.
            if (envelope.IsEmpty())
                hasEmpty.store(true, std::memory_order_relaxed);
        }
    });
    if (hasEmpty)
        std::erase_if(centers, [&](const TileItem& center) { return envelopeOf(center.item).IsEmpty(); });
    // Without items there are no levels, which is what the searches check before they touch the
    // root.
    if (centers.empty())
        return;
    ArrangeInTiles(centers, c_fanOut);

    m_items.resize(centers.size());
    InRanges(centers.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            m_items[i] = centers[i].item;
    });
    // The centres go before the leaves are made.
    std::vector<TileItem>().swap(centers);
    // This reference is good only until m_levels grows again, so the leaves must be filled before
    // the loop below adds parents.
    std::vector<WKSEnvelope>& leaves = m_levels.emplace_back(m_items.size());
    InRanges(leaves.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            leaves[i] = envelopeOf(m_items[i]);
    });
    // 100 leaves lead to levels of 13, 2 and 1. A single item is leaf and root at once.
    while (m_levels.back().size() > 1)
        m_levels.push_back(ParentsOf(m_levels.back()));
}

std::vector<uint32_t> SpatialIndex::Search(const WKSEnvelope& window) const {
    std::vector<uint32_t> items;
    Search(window, [&](uint32_t item) { items.push_back(item); });
    std::ranges::sort(items);
    return items;
}

/// Nodes are opened before items at the same distance are given out, so that ties come in ascending order.
bool SpatialIndex::NearestWalk::ComesLater(const Entry& a, const Entry& b) {
    // The standard heap keeps its greatest entry in front, so "later" serves as "less" to bring
    // the nearest entry there.
    if (a.squaredDistance != b.squaredDistance)
        return a.squaredDistance > b.squaredDistance;
    return a.level != b.level ? a.level < b.level : a.id > b.id;
}

void SpatialIndex::NearestWalk::Start(const WKSEnvelope& origin) {
    m_origin = origin;
    m_heap.clear();
    // The top level is read as the children of an imagined node 0 above it, so the root needs no
    // special case.
    if (!m_index.m_levels.empty() && !origin.IsEmpty())
        PushChildren(m_index.m_levels.size(), 0, c_infinity);
}

std::optional<SpatialIndex::NearestWalk::Hit> SpatialIndex::NearestWalk::Next(double limit) {
    // A hair wider than the limit, whose square is rounded; the distance itself decides below.
    const double squaredLimit = limit * limit * (1 + 1e-15);
    // An entry beyond the limit stays in the heap, and as the front is the nearest, nothing behind
    // it can qualify.
    while (!m_heap.empty() && m_heap.front().squaredDistance <= squaredLimit) {
        std::ranges::pop_heap(m_heap, [](const Entry& a, const Entry& b) { return ComesLater(a, b); });
        const Entry entry = m_heap.back();
        m_heap.pop_back();
        if (entry.level > 0)
            PushChildren(entry.level, entry.id, squaredLimit);
        else if (const double distance = std::sqrt(entry.squaredDistance); distance <= limit)
            return Hit{entry.id, distance};
    }
    return std::nullopt;
}

void SpatialIndex::NearestWalk::PushChildren(size_t level, size_t node, double squaredLimit) {
    const std::vector<WKSEnvelope>& children = m_index.m_levels[level - 1];
    const size_t end = std::min((node + 1) * c_fanOut, children.size());
    for (size_t child = node * c_fanOut; child < end; ++child) {
        const double squaredDistance = SquaredDistance(m_origin, children[child]);
        // Dropped for good, which is why the limit may not grow between calls of Next.
        if (squaredDistance > squaredLimit)
            continue;
        // Leaves are stored in tile order, so their position must be translated into the item
        // number; higher up, the position is itself the node number.
        const uint32_t id = level == 1 ? m_index.m_items[child] : static_cast<uint32_t>(child);
        m_heap.push_back({squaredDistance, static_cast<uint32_t>(level - 1), id});
        std::ranges::push_heap(m_heap, [](const Entry& a, const Entry& b) { return ComesLater(a, b); });
    }
}

}  // namespace kessaline
