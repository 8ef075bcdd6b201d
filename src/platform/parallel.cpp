#include "platform/parallel.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

namespace kessaline {
namespace {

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

}  // namespace

void ParallelFor(size_t count, const std::function<void(size_t)>& body) {
    std::mutex mutex;
    std::atomic<size_t> firstFailed = count;
    std::exception_ptr failure;
    tbb::parallel_for(size_t{0}, count, [&](size_t i) {
        try {
            if (i < firstFailed.load(std::memory_order_relaxed))
                body(i);
        } catch (...) {
            const std::scoped_lock lock(mutex);
            if (i < firstFailed) {
                firstFailed = i;
                failure = std::current_exception();
            }
        }
    });
    if (failure)
        std::rethrow_exception(failure);
}

void RunBatchesInOrder(const std::function<BatchWork()>& next) {
    const size_t limit = 3 * ThreadCount();
    std::deque<RunningBatch> running;
    while (BatchWork work = next()) {
        running.emplace_back(std::move(work));
        for (; !running.empty() && (running.size() >= limit || running.front().IsDone()); running.pop_front())
            running.front().Deliver();
    }
    for (; !running.empty(); running.pop_front())
        running.front().Deliver();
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
