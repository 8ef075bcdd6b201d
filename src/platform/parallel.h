#pragma once

#include <cstddef>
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
/// Only a few batches for each thread are under way at a time.
using BatchDelivery = std::function<void()>;
using BatchWork = std::function<BatchDelivery()>;
void RunBatchesInOrder(const std::function<BatchWork()>& next);

/// Maps a stream in parallel and in order. `read(item)` fills the next item or returns false and
/// `write(item, result)` takes a result, both on the calling thread; `compute(item)` runs on any thread.
template <class Item, class Read, class Compute, class Write>
void TransformInOrder(Read&& read, Compute&& compute, Write&& write, size_t batchSize = 256) {
    using Result = std::invoke_result_t<Compute&, Item&>;
    bool more = true;
    RunBatchesInOrder([&]() -> BatchWork {
        auto batch = std::make_shared<std::vector<std::pair<Item, Result>>>();
        for (Item item; more && batch->size() < batchSize && (more = read(item)); item = {})
            batch->emplace_back(std::move(item), Result{});
        if (batch->empty())
            return {};
        return [&, batch]() -> BatchDelivery {
            for (auto& [item, result] : *batch)
                result = compute(item);
            return [&, batch] {
                for (auto& [item, result] : *batch)
                    write(item, result);
            };
        };
    });
}

/// The number of threads that parallel work may use now.
int ThreadCount();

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
