#include "platform/parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/scalable_allocator.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

namespace kessaline {
namespace {

/// Hands back to the process what the scalable allocator keeps for the calling thread of what that thread freed. A
/// thread that works on batches frees what other threads made for it, such as the text that a batch is read from,
/// and would otherwise keep it for things of that size that it never makes itself: kept by every thread, that grows
/// with the length of the run.
void ReleaseThreadCaches() {
    scalable_allocation_command(TBBMALLOC_CLEAN_THREAD_BUFFERS, nullptr);
}

/// A batch under way. Destroying it waits for its work, which may refer to the caller's variables.
class RunningBatch {
public:
    explicit RunningBatch(BatchWork work) {
        m_task.run([this, work = std::move(work)] {
            try {
                m_delivery = work();
            } catch (...) {
                m_delivery = [failure = std::current_exception()] { std::rethrow_exception(failure); };
            }
            ReleaseThreadCaches();
            m_done = true;
        });
    }
    ~RunningBatch() { m_task.wait(); }

    bool IsDone() const { return m_done; }

    void Deliver() {
        m_task.wait();
        m_delivery();
    }

private:
    BatchDelivery m_delivery;
    std::atomic<bool> m_done = false;
    tbb::task_group m_task;
};

/// Keeps a few batches for each thread under way, and delivers them in order.
class BatchQueue {
public:
    explicit BatchQueue(size_t limit = 3 * ThreadCount()) : m_limit(std::max<size_t>(limit, 1)) {}
    ~BatchQueue() { m_isAbandoned = true; }

    /// Whether nobody waits for the results any longer, because a read or a delivery has thrown.
    bool IsAbandoned() const { return m_isAbandoned; }

    void Add(BatchWork work) {
        m_running.emplace_back([this, work = std::move(work)] { return IsAbandoned() ? BatchDelivery() : work(); });
        while (!m_running.empty() && (m_running.size() >= m_limit || m_running.front().IsDone()))
            DeliverFirst();
    }

    void Finish() {
        while (!m_running.empty())
            DeliverFirst();
    }

private:
    void DeliverFirst() {
        m_running.front().Deliver();
        m_running.pop_front();
    }

    size_t m_limit;
    std::atomic<bool> m_isAbandoned = false;
    std::deque<RunningBatch> m_running;
};

/// Keeps the exception of the lowest index among calls on any threads.
class FirstFailure {
public:
    explicit FirstFailure(size_t count) : m_index(count) {}

    /// Skips the call when one before it has failed.
    void Call(const std::function<void(size_t)>& body, size_t i) {
        try {
            if (i < m_index.load(std::memory_order_relaxed))
                body(i);
        } catch (...) {
            const std::scoped_lock lock(m_mutex);
            if (i < m_index) {
                m_index = i;
                m_exception = std::current_exception();
            }
        }
    }

    /// The count, if no call has failed.
    size_t Index() const { return m_index; }

    void Rethrow() const {
        if (m_exception)
            std::rethrow_exception(m_exception);
    }

private:
    std::mutex m_mutex;
    std::atomic<size_t> m_index;
    std::exception_ptr m_exception;
};

/// A batch of items with what became of it.
class TimedBatch {
public:
    explicit TimedBatch(ItemBatch items) : m_items(std::move(items)), m_failure(m_items.size) {}

    void Compute(const BatchQueue& queue) {
        const auto compute = [&](size_t i) {
            if (!queue.IsAbandoned())
                m_failure.Call(m_items.compute, i);
        };
        const Clock::time_point start = Clock::now();
        size_t next = 0;
        for (; next < m_items.size && m_elapsed < c_overdue; m_elapsed = Clock::now() - start)
            compute(next++);
        // These items cost far more than those before them foretold.
        if (next < m_items.size)
            tbb::parallel_for(next, m_items.size, compute);
    }

    void Write() const {
        for (size_t i = 0; i < m_failure.Index(); ++i)
            m_items.write(i);
        m_failure.Rethrow();
    }

    bool ReleasesAnywhere() const { return m_items.release == ReleaseOn::AnyThread; }

    /// How many items like these make a batch. It grows by steps, as a few cheap items prove little.
    size_t FittingSize() const {
        const size_t inTime = m_items.size * c_aim / std::max(m_elapsed, Clock::duration(1));
        return std::clamp<size_t>(inTime, 1, std::min(4 * m_items.size, c_largest));
    }

private:
    using Clock = std::chrono::steady_clock;
    /// Long enough that handing a batch out costs next to nothing.
    static constexpr std::chrono::milliseconds c_aim{2}, c_overdue = 10 * c_aim;
    static constexpr size_t c_largest = 256;

    ItemBatch m_items;
    FirstFailure m_failure;
    Clock::duration m_elapsed{};
};

}  // namespace

std::vector<uint32_t> SortedPositions(size_t count, const std::function<bool(uint32_t, uint32_t)>& less) {
    std::vector<uint32_t> positions(count);
    std::iota(positions.begin(), positions.end(), 0);
    tbb::parallel_sort(positions.begin(), positions.end(),
                       [&](uint32_t a, uint32_t b) { return less(a, b) || (!less(b, a) && a < b); });
    return positions;
}

void ParallelFor(size_t count, const std::function<void(size_t)>& body) {
    FirstFailure failure(count);
    tbb::parallel_for(size_t{0}, count, [&](size_t i) { failure.Call(body, i); });
    failure.Rethrow();
}

void RunBatchesInOrder(const std::function<BatchWork()>& next) {
    RunBatchesInOrder(next, 3 * static_cast<size_t>(ThreadCount()));
}

void RunBatchesInOrder(const std::function<BatchWork()>& next, size_t mostUnderWay) {
    BatchQueue queue(mostUnderWay);
    while (BatchWork work = next())
        queue.Add(std::move(work));
    queue.Finish();
}

void TransformBatches(const std::function<ItemBatch(size_t most)>& read) {
    size_t size = 1;
    // Outlives the queue, whose batches it may still be given as the queue is let go of.
    std::optional<ReleaseElsewhere> elsewhere;
    BatchQueue queue;
    for (ItemBatch items = read(size); items.size > 0; items = read(size)) {
        if (items.release == ReleaseOn::AnyThread && !elsewhere)
            elsewhere.emplace();
        queue.Add([&, batch = std::make_shared<TimedBatch>(std::move(items))]() -> BatchDelivery {
            batch->Compute(queue);
            return [&, batch]() mutable {
                size = batch->FittingSize();
                batch->Write();
                if (batch->ReleasesAnywhere())
                    elsewhere->Release(std::move(batch));
            };
        });
    }
    queue.Finish();
}

/// A thread of its own, which sleeps while it has nothing to let go of: threads of the pool, which would come for
/// each thing, would spin between them where there is little else for them to do, taking the time of those that work.
struct ReleaseElsewhere::Tasks {
    static constexpr size_t c_most = 2;

    void Run() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return isStopping || !waiting.empty(); });
            if (waiting.empty())
                return;
            std::shared_ptr<void> held = std::move(waiting.front());
            waiting.pop_front();
            lock.unlock();
            held.reset();
            lock.lock();
            --underWay;
        }
    }

    /// With no other thread, all is let go of here.
    bool isAlone = ThreadCount() <= 1;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<void>> waiting;
    /// Waiting or being let go of.
    size_t underWay = 0;
    bool isStopping = false;
    std::thread thread;
};

ReleaseElsewhere::ReleaseElsewhere() : m_tasks(std::make_unique<Tasks>()) {}

ReleaseElsewhere::~ReleaseElsewhere() {
    if (!m_tasks->thread.joinable())
        return;
    {
        const std::scoped_lock lock(m_tasks->mutex);
        m_tasks->isStopping = true;
    }
    m_tasks->changed.notify_one();
    m_tasks->thread.join();
}

void ReleaseElsewhere::Release(std::shared_ptr<void> held) {
    // Let go of here, with `held`.
    if (m_tasks->isAlone)
        return;
    if (!m_tasks->thread.joinable())
        m_tasks->thread = std::thread([tasks = m_tasks.get()] { tasks->Run(); });
    {
        const std::scoped_lock lock(m_tasks->mutex);
        if (m_tasks->underWay >= Tasks::c_most)
            return;
        ++m_tasks->underWay;
        m_tasks->waiting.push_back(std::move(held));
    }
    m_tasks->changed.notify_one();
}

int ThreadCount() {
    return static_cast<int>(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism));
}

struct ThreadLimit::Control : tbb::global_control {
    using tbb::global_control::global_control;
};

ThreadLimit::ThreadLimit(int threads)
    : m_control(std::make_unique<Control>(Control::max_allowed_parallelism, std::max(threads, 1))) {}

ThreadLimit::~ThreadLimit() = default;

}  // namespace kessaline
