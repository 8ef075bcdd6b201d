#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace kessaline {

/// Called often, on the calling thread, by work that takes long. It throws to stop the work.
using Poll = std::function<void()>;

/// Calls `body(i)` for every i below `count`, on all threads. If calls throw, the exception of the lowest index is
/// rethrown, so that a failure does not depend on the number of threads either.
void ParallelFor(size_t count, const std::function<void(size_t)>& body);

/// Works through a stream of batches on all threads while the calling thread reads and writes.
/// `next` returns the work of the next batch, or an empty function at the end; the work runs on any thread and
/// returns what is to be done with its result, which is called on the calling thread in the order of the batches.
/// Only a few batches for each thread are under way at a time, or no more than `mostUnderWay` where batches hold much.
using BatchDelivery = std::function<void()>;
using BatchWork = std::function<BatchDelivery()>;
void RunBatchesInOrder(const std::function<BatchWork()>& next);
void RunBatchesInOrder(const std::function<BatchWork()>& next, size_t mostUnderWay);

/// Where the items of a stream and their results are let go of once they are written: on the calling thread, or on
/// any, for items and results of plain values that other threads made, which the calling thread would otherwise
/// spend much of its time letting go of while the stream waits for it.
enum class ReleaseOn { CallingThread, AnyThread };

/// Consecutive items of a stream, as `TransformInOrder` hands them on.
struct ItemBatch {
    size_t size = 0;
    std::function<void(size_t)> compute, write;
    ReleaseOn release = ReleaseOn::CallingThread;
};
void TransformBatches(const std::function<ItemBatch(size_t most)>& read);
/// How many batches `TransformBatches` keeps under way at most.
size_t BatchesUnderWay();

/// Maps a stream in parallel and in order. `read(item)` fills the next item or returns false and
/// `write(item, result)` takes a result, both on the calling thread; `compute(item)` runs on any thread. If it throws,
/// the items before are written first. Items are handed out by what they turn out to cost, so a few large ones are
/// shared among the threads as well as many small ones, and a failure stops the others within an item.
template <class Item, class Read, class Compute, class Write>
void TransformInOrder(Read&& read, Compute&& compute, Write&& write, ReleaseOn release = ReleaseOn::CallingThread) {
    TransformInOrder<Item>(
        read, compute, write, release, [](const Item&) { return size_t{0}; }, SIZE_MAX);
}
/// The same, where the items that are read but not yet written hold about `mostBytes` at most, by `bytesOf(item)`: each
/// batch ends at its share of them, at least one item, so that items of much memory are not read far ahead of those
/// being written, however cheap they are to compute.
template <class Item, class Read, class Compute, class Write, class BytesOf>
void TransformInOrder(Read&& read, Compute&& compute, Write&& write, ReleaseOn release, BytesOf&& bytesOf,
                      size_t mostBytes) {
    using Result = std::invoke_result_t<Compute&, Item&>;
    const size_t batchBytes = mostBytes / BatchesUnderWay();
    bool more = true;
    TransformBatches([&](size_t most) -> ItemBatch {
        auto items = std::make_shared<std::vector<std::pair<Item, Result>>>();
        items->reserve(most);
        size_t bytes = 0;
        // Each item is read in its place, which saves moving it there for every item of the stream.
        while (more && items->size() < most && bytes < batchBytes) {
            Item& item = items->emplace_back().first;
            if (!(more = read(item))) {
                items->pop_back();
                break;
            }
            bytes += bytesOf(item);
        }
        return {items->size(), [&, items](size_t i) { (*items)[i].second = compute((*items)[i].first); },
                [&, items](size_t i) { write((*items)[i].first, (*items)[i].second); }, release};
    });
}

/// The numbers below `count`, sorted by `less` on all threads, those that it cannot tell apart in ascending order: the
/// order that a stable sort gives.
std::vector<uint32_t> SortedPositions(size_t count, const std::function<bool(uint32_t, uint32_t)>& less);

/// Lets go of what it is given on other threads, a few things at a time, where the thread done with them has more
/// pressing work; beyond those few it lets go of them at once on the calling thread, so that nothing piles up.
/// Destroying it waits until all are let go of. Use it on one thread.
class ReleaseElsewhere {
public:
    ReleaseElsewhere();
    ReleaseElsewhere(const ReleaseElsewhere&) = delete;
    ReleaseElsewhere& operator=(const ReleaseElsewhere&) = delete;
    ~ReleaseElsewhere();

    /// What is destroyed with the last owner of `held`, which must be free to be destroyed on any thread.
    void Release(std::shared_ptr<void> held);

private:
    struct Tasks;
    std::unique_ptr<Tasks> m_tasks;
};

/// A share of the threads that sleep while they have no work, which the process keeps for work handed on from a
/// thread that goes on with its own: at most `threads` of them work for it at a time, no more than the process's limit
/// leaves beside the thread that hands work on. Work that none of them has begun is done by the thread that waits for
/// it, so that work under a limit of one is done by the thread that waits.
class ThreadShare {
public:
    /// Work handed on, done once.
    class Work;
    /// What the threads know of a share.
    struct State;

    explicit ThreadShare(int threads);
    ~ThreadShare();

    int Threads() const;

    /// Hands `work` on. What it refers to must outlive it: wait for it.
    std::shared_ptr<Work> Start(std::function<void()> work) const;

    static bool IsDone(const Work& work);
    /// Does `work` here if no thread has begun it, and waits until it is done.
    static void Wait(Work& work);

private:
    std::shared_ptr<State> m_state;
};

/// The number of threads that parallel work may use now.
int ThreadCount();

/// Under a limit of the process's address space of `limitBytes`, parallel work uses no more threads than a share of it
/// holds the stacks of, and they are started now: each thread that starts starts others on its own, where a failure
/// for want of room for a stack ends the process, so that a run that memory cannot carry ends before it has changed
/// anything, and not as it puts its outputs in place.
void StartThreadsWithin(size_t limitBytes);

/// Limits all parallel work in the process to `threads` while it lives.
class ThreadLimit {
public:
    explicit ThreadLimit(int threads);
    ~ThreadLimit();

private:
    struct Control;
    std::unique_ptr<Control> m_control;
};

}  // namespace kessaline
