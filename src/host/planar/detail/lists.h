#pragma once

#include <cstdint>
#include <new>
#include <numeric>
#include <span>
#include <vector>

namespace kessaline::planar {

/// Everything in the graph is a position in a flat array.
using Index = uint32_t;
using Indexes = std::span<const Index>;
inline constexpr Index c_none = ~Index{0};

/// Refuses to number more things than an `Index` can, with a bit to spare for the direction of an edge.
inline Index CheckedIndex(size_t count) {
    if (count >= c_none / 2)
        throw std::bad_alloc();
    return static_cast<Index>(count);
}

/// Numbered lists of indexes, laid end to end in one array.
class Lists {
public:
    Lists() = default;
    /// The list i holds the items from `starts[i]` up to `starts[i + 1]`.
    Lists(std::vector<Index> starts, std::vector<Index> items)
        : m_starts(std::move(starts)), m_items(std::move(items)) {}

    /// Sorts items into `count` lists. `produce(put)` calls `put(list, item)` for each item; it runs twice.
    template <class Produce>
    static Lists Sorting(size_t count, Produce&& produce) {
        Lists lists;
        lists.m_starts.assign(count + 2, 0);
        produce([&](Index list, Index) { ++lists.m_starts[list + 2]; });
        std::partial_sum(lists.m_starts.begin(), lists.m_starts.end(), lists.m_starts.begin());
        lists.m_items.resize(lists.m_starts.back());
        produce([&](Index list, Index item) { lists.m_items[lists.m_starts[list + 1]++] = item; });
        lists.m_starts.pop_back();
        return lists;
    }

    void Append(Indexes list) {
        m_items.insert(m_items.end(), list.begin(), list.end());
        m_starts.push_back(CheckedIndex(m_items.size()));
    }

    void AppendAll(const Lists& other) {
        for (size_t list = 1; list < other.m_starts.size(); ++list)
            m_starts.push_back(CheckedIndex(m_items.size() + other.m_starts[list]));
        m_items.insert(m_items.end(), other.m_items.begin(), other.m_items.end());
    }

    void Reserve(size_t lists, size_t items) {
        m_starts.reserve(m_starts.size() + lists);
        m_items.reserve(m_items.size() + items);
    }

    size_t Count() const { return m_starts.size() - 1; }
    size_t ItemCount() const { return m_items.size(); }
    Indexes operator[](size_t list) const { return {m_items.data() + m_starts[list], Size(list)}; }
    std::span<Index> operator[](size_t list) { return {m_items.data() + m_starts[list], Size(list)}; }

private:
    size_t Size(size_t list) const { return m_starts[list + 1] - m_starts[list]; }

    std::vector<Index> m_starts{0};
    std::vector<Index> m_items;
};

}  // namespace kessaline::planar
