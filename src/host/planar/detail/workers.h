#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <thread>
#include <type_traits>
#include <utility>

#include <tbb/parallel_sort.h>

#include "host/planar/detail/lists.h"
#include "platform/error.h"
#include "platform/messages.h"
#include "platform/pages.h"
#include "platform/parallel.h"

namespace kessaline::planar {

/// Spreads loops over the threads in chunks of a fixed size, so that what they collect comes in one order however
/// many threads there are. A loop of one chunk just runs, and so does every loop of workers kept to one thread, as
/// for one of many graphs that are worked on at once. The thread that made the object polls between its chunks.
class Workers {
public:
    static constexpr size_t c_chunk = 2048;

    explicit Workers(const Poll& poll, bool onOneThread = false) : m_poll(poll), m_onOneThread(onOneThread) {}

    bool OnOneThread() const { return m_onOneThread; }

    void PollIfCaller() const {
        if (m_poll && std::this_thread::get_id() == m_caller)
            m_poll();
    }

    /// Calls `body(i)` for every i below `count`.
    template <class Body>
    void ForEach(size_t count, Body&& body, size_t chunk = c_chunk) const {
        const auto run = [&](size_t number) {
            PollIfCaller();
            for (size_t i = number * chunk; i < std::min((number + 1) * chunk, count); ++i)
                body(static_cast<Index>(i));
        };
        if (count <= chunk)
            run(0);
        else if (m_onOneThread)
            for (size_t number = 0; number < (count + chunk - 1) / chunk; ++number)
                run(number);
        else
            ParallelFor((count + chunk - 1) / chunk, run);
    }

    /// All that `body(i, found)` appends to `found`, in the order of i.
    template <class Item, class Body>
    std::vector<Item> Collect(size_t count, Body&& body, size_t chunk = c_chunk) const {
        std::vector<std::vector<Item>> chunks(count / chunk + 1);
        ForEach(
            count, [&](Index i) { body(i, chunks[i / chunk]); }, chunk);
        // Laid out at their exact size, each chunk freed once copied, as the result of a large loop may be the
        // largest thing that the graph holds.
        size_t total = 0;
        for (const std::vector<Item>& found : chunks)
            total += found.size();
        std::vector<Item> all;
        all.reserve(total);
        for (std::vector<Item>& found : chunks) {
            all.insert(all.end(), found.begin(), found.end());
            std::vector<Item>().swap(found);
        }
        return all;
    }

    /// For each i, the list of what `body(i, list)` appends to an empty one.
    template <class Body>
    Lists CollectLists(size_t count, Body&& body) const {
        std::vector<Lists> chunks(count / c_chunk + 1);
        std::vector<std::vector<Index>> scratch(chunks.size());
        ForEach(count, [&](Index i) {
            std::vector<Index>& list = scratch[i / c_chunk];
            list.clear();
            body(i, list);
            chunks[i / c_chunk].Append(list);
        });
        size_t lists = 0, items = 0;
        for (const Lists& found : chunks) {
            lists += found.Count();
            items += found.ItemCount();
        }
        Lists all;
        all.Reserve(lists, items);
        for (Lists& found : chunks)
            all.AppendAll(std::exchange(found, Lists()));
        return all;
    }

    /// Sorts the items below `itemCount` into `count` lists by `listOf(item)`, as `Lists::Sorting` does, so that each
    /// list is in ascending order.
    template <class ListOf>
    Lists Grouped(size_t count, size_t itemCount, ListOf&& listOf) const {
        std::vector<std::atomic<Index>> fill(count);
        ForEach(itemCount, [&](Index item) { fill[listOf(item)].fetch_add(1, std::memory_order_relaxed); });
        std::vector<Index> starts(count + 1);
        for (size_t list = 0; list < count; ++list) {
            starts[list + 1] = starts[list] + fill[list].load(std::memory_order_relaxed);
            fill[list].store(starts[list], std::memory_order_relaxed);
        }
        std::vector<Index> items(itemCount);
        ForEach(itemCount,
                [&](Index item) { items[fill[listOf(item)].fetch_add(1, std::memory_order_relaxed)] = item; });
        Lists lists(std::move(starts), std::move(items));
        ForEach(count, [&](Index list) { std::ranges::sort(lists[list]); });
        return lists;
    }

    /// The order must leave no ties between items that differ.
    template <class Item, class Less = std::less<>>
    void Sort(std::vector<Item>& items, Less less = {}) const {
        if (items.size() <= 4 * c_chunk || m_onOneThread)
            std::sort(items.begin(), items.end(), less);
        else
            tbb::parallel_sort(items.begin(), items.end(), less);
        PollIfCaller();
    }

    /// Tells each of the sorted items, by `tell(item, run)`, the number of its run of items that are the `same`; then
    /// keeps only the first of each run.
    template <class Item, class Same, class Tell>
    void NumberRuns(std::vector<Item>& items, Same same, Tell&& tell) const {
        std::vector<Index> runs(items.size());
        for (size_t i = 1; i < items.size(); ++i)
            runs[i] = runs[i - 1] + !same(items[i - 1], items[i]);
        ForEach(items.size(), [&](Index i) { tell(items[i], runs[i]); });
        items.erase(std::unique(items.begin(), items.end(), same), items.end());
    }

private:
    const Poll& m_poll;
    bool m_onOneThread;
    std::thread::id m_caller = std::this_thread::get_id();
};

/// Numbers that threads change at once, each `value` at first, made on all threads: a table of hundreds of megabytes
/// that one thread made spent most of its making on being given its pages.
template <class Number>
class AtomicTable {
public:
    AtomicTable() = default;
    AtomicTable(size_t count, Number value, const Workers& workers)
        : m_numbers(static_cast<std::atomic<Number>*>(::operator new(count * sizeof(std::atomic<Number>)))),
          m_count(count) {
        static_assert(std::is_trivially_destructible_v<std::atomic<Number>>);
        TakePagesOnAllThreads(m_numbers.get(), count * sizeof(std::atomic<Number>));
        workers.ForEach(count, [&](size_t i) { new (&m_numbers[i]) std::atomic<Number>(value); });
    }

    size_t size() const { return m_count; }
    std::atomic<Number>& operator[](size_t i) { return m_numbers[i]; }
    const std::atomic<Number>& operator[](size_t i) const { return m_numbers[i]; }

private:
    struct Free {
        void operator()(std::atomic<Number>* numbers) const { ::operator delete(numbers); }
    };
    std::unique_ptr<std::atomic<Number>[], Free> m_numbers;
    size_t m_count = 0;
};

/// Runs `work`, reporting a lack of memory as an error that the user can act on.
template <class Work>
decltype(auto) WithinMemory(Work&& work) {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        throw Error(msg::OutOfMemory(), E_OUTOFMEMORY);
    }
}

}  // namespace kessaline::planar
