#include "platform/parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/scalable_allocator.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "platform/carried_state.h"
#include "platform/pages.h"

namespace kessaline {
namespace {

/// Hands back to the process what the scalable allocator keeps for the calling thread of what that thread freed. A
/// thread that works on batches frees what other threads made for it, such as the text that a batch is read from,
/// and would otherwise keep it for things of that size that it never makes itself: kept by every thread, that grows
/// with the length of the run.
/// Gives the scalable allocator a command. It reads its own thread variables for one, which it makes as it first
/// allocates: a program that allocates through another allocator, as one built with the sanitizers does, has it
/// allocate once first, where it would read another library's variable and fault.
void AllocatorCommand(int command) {
    static const bool c_started = [] {
        scalable_free(scalable_malloc(1));
        return true;
    }();
    static_cast<void>(c_started);
    scalable_allocation_command(command, nullptr);
}

void ReleaseThreadCaches() {
    AllocatorCommand(TBBMALLOC_CLEAN_THREAD_BUFFERS);
}

/// Has each thread of the task library hand back what the scalable allocator keeps for it, as only that thread can:
/// a thread that parsed or computed a part of a file keeps blocks of the sizes that it made, and the threads of the
/// library wait for more work, not for a stage of the run to end. One task goes to each thread, and each waits a
/// little for the others so that no thread takes two; a thread that a loaded machine does not run in that time keeps
/// what it has until the next time.
void CleanTaskThreads() {
    const int threads = ThreadCount();
    if (threads < 2)
        return;
    std::atomic<int> arrived = 0;
    // Once a wait has run out, the threads that have not come are not waited for again.
    std::atomic<bool> late = false;
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(
            tbb::blocked_range<int>(0, threads, 1),
            [&](const tbb::blocked_range<int>&) {
                ReleaseThreadCaches();
                ++arrived;
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
                while (arrived < threads && !late) {
                    if (std::chrono::steady_clock::now() >= until)
                        late = true;
                    std::this_thread::yield();
                }
            },
            tbb::simple_partitioner());
    });
    // The tasks themselves came from the calling thread's blocks.
    ReleaseThreadCaches();
}

/// The carriers registered, which are never removed.
struct Carriers {
    const ThreadCarrier* carriers[c_mostCarriers] = {};
    std::atomic<size_t> count = 0;
};

Carriers& RegisteredCarriers() {
    static Carriers carriers;
    return carriers;
}

/// Calls `body(i)` for every i from `first` to before `last`, on all threads, each of which has what this one lends.
/// Where the system has no room for the threads, the calls that none began are made here: work such as putting a
/// committed change in place must be done whole.
template <class Body>
void ForEachCarried(size_t first, size_t last, const Body& body) {
    if (first >= last)
        return;
    // One call is made here: the first loop of the task library on a thread sets the thread up, which reads the map of
    // the process's memory, some 2 ms once the format library's hundred libraries are mapped, as for the one file that
    // a run that writes a raster syncs or puts in place.
    if (last - first == 1) {
        body(first);
        return;
    }
    const CarriedState carried;
    std::vector<char> begun(last - first, 0);
    std::atomic<bool> bodyFailed = false;
    try {
        tbb::parallel_for(tbb::blocked_range<size_t>(first, last), [&](const tbb::blocked_range<size_t>& range) {
            const CarriedState::On on(carried);
            for (size_t i = range.begin(); i < range.end(); ++i) {
                begun[i - first] = 1;
                try {
                    body(i);
                } catch (...) {
                    bodyFailed = true;
                    throw;
                }
            }
        });
    } catch (...) {
        if (bodyFailed)
            throw;
        for (size_t i = first; i < last; ++i) {
            if (!begun[i - first])
                body(i);
        }
    }
}

}  // namespace

void CarryToOtherThreads(const ThreadCarrier& carrier) {
    Carriers& registered = RegisteredCarriers();
    static std::mutex mutex;
    const std::scoped_lock lock(mutex);
    const size_t count = registered.count;
    if (count == c_mostCarriers)
        throw std::logic_error("Too many carriers of what threads lend their work.");
    registered.carriers[count] = &carrier;
    registered.count = count + 1;
}

CarriedState::CarriedState() {
    const Carriers& registered = RegisteredCarriers();
    const size_t count = registered.count;
    for (size_t i = 0; i < count; ++i)
        m_lent[i] = registered.carriers[i]->Lend();
}

CarriedState::On::On(const CarriedState& state) {
    const Carriers& registered = RegisteredCarriers();
    const size_t count = registered.count;
    for (size_t i = 0; i < count; ++i)
        m_before.m_lent[i] = registered.carriers[i]->Put(state.m_lent[i]);
}

CarriedState::On::~On() {
    const Carriers& registered = RegisteredCarriers();
    const size_t count = registered.count;
    for (size_t i = 0; i < count; ++i)
        registered.carriers[i]->Put(std::move(m_before.m_lent[i]));
}

class ThreadShare::Work {
public:
    explicit Work(std::function<void()> work) : m_work(std::move(work)) {}

    /// Does the work unless another thread has begun it, and lets go of it here. Whether it did.
    bool DoOnce() {
        if (m_isClaimed.exchange(true))
            return false;
        m_work();
        m_work = {};
        {
            const std::scoped_lock lock(m_mutex);
            m_isDone = true;
        }
        m_changed.notify_all();
        return true;
    }

    bool IsClaimed() const { return m_isClaimed; }

    bool IsDone() const {
        const std::scoped_lock lock(m_mutex);
        return m_isDone;
    }

    void Wait() {
        DoOnce();
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_isDone; });
    }

private:
    std::function<void()> m_work;
    std::atomic<bool> m_isClaimed = false;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_isDone = false;
};

/// What the threads know of a share, kept while its work waits or is under way.
struct ThreadShare::State {
    size_t most;
    /// Under the threads' lock.
    size_t waiting = 0, working = 0;
};

namespace {

/// The threads that work for the shares. Each sleeps until it is woken for work, rather than spinning between pieces
/// of work as the threads of a task pool do: a stream whose writing thread is the slower needs few of them at a time,
/// and the others would take the time of the threads that work. Threads are started as the work needs them, no more
/// awake than the share that wakes them may use, and the one woken is the one that fell asleep last, so that the same
/// few stay busy.
class SleepingThreads {
public:
    static SleepingThreads& Shared() {
        static SleepingThreads threads;
        return threads;
    }

    SleepingThreads(const SleepingThreads&) = delete;
    SleepingThreads& operator=(const SleepingThreads&) = delete;

    ~SleepingThreads() {
        {
            const std::scoped_lock lock(m_mutex);
            m_isStopping = true;
            for (Sleeper* sleeper : m_sleeping)
                sleeper->isWoken = true;
        }
        for (Sleeper& sleeper : m_sleepers)
            sleeper.wake.notify_one();
        for (std::thread& thread : m_threads)
            thread.join();
    }

    /// Hands `work` on. A thread awake takes it once it is done with what it does; one is woken for it only where more
    /// of the share's work waits than its threads do, so that the thread that hands work on seldom stops to wake one:
    /// a thread that takes work wakes another before it begins where more waits.
    void Start(std::shared_ptr<ThreadShare::Work> work, std::shared_ptr<ThreadShare::State> share) {
        Sleeper* woken = nullptr;
        {
            const std::scoped_lock lock(m_mutex);
            m_waiting.push_back({std::move(work), std::move(share)});
            ++m_waiting.back().share->waiting;
            woken = WakeFor(*m_waiting.back().share);
        }
        if (woken)
            woken->wake.notify_one();
    }

    /// Has every thread that sleeps hand back what it keeps of memory that other threads freed, and waits until they
    /// have: what the rows that a thread made held is kept for it until it makes things of their sizes again, which a
    /// thread asleep does not.
    void CleanSleepers() {
        std::unique_lock lock(m_mutex);
        for (Sleeper* sleeper : std::exchange(m_sleeping, {})) {
            sleeper->isWoken = sleeper->mustClean = true;
            ++m_unclean;
            sleeper->wake.notify_one();
        }
        m_cleaned.wait(lock, [&] { return m_unclean == 0; });
    }

private:
    /// A process forked meanwhile, such as a test's child, has none of these threads but the one that forked: the lock
    /// is held across the fork so that no thread holds it there, and the child starts threads of its own as its work
    /// needs them.
    SleepingThreads() {
        pthread_atfork([] { Shared().m_mutex.lock(); }, [] { Shared().m_mutex.unlock(); },
                       [] { Shared().ForgetThreadsAfterFork(); });
    }

    void ForgetThreadsAfterFork() {
        // The threads are not there to be joined; their handles stay unreleased, and those asleep cannot be woken.
        new std::vector<std::thread>(std::move(m_threads));
        m_threads.clear();
        m_sleeping.clear();
        m_mutex.unlock();
    }

    struct Sleeper {
        std::condition_variable wake;
        bool isWoken = false;
        bool mustClean = false;
    };

    struct Waiting {
        std::shared_ptr<ThreadShare::Work> work;
        std::shared_ptr<ThreadShare::State> share;
    };

    size_t Awake() const { return m_threads.size() - m_sleeping.size(); }

    /// Wakes the thread that fell asleep last, or starts one, where the share's work waits for more threads than work
    /// for it and it may use more; the one to notify, if any. Where the system has no room for another thread, the
    /// work waits for those there are, or for the thread that waits for it, which then does it itself.
    Sleeper* WakeFor(const ThreadShare::State& share) noexcept {
        if (share.waiting <= share.working || share.working >= share.most || Awake() >= share.most)
            return nullptr;
        if (m_sleeping.empty()) {
            try {
                m_sleeping.reserve(m_threads.size() + 1);
                Sleeper& sleeper = m_sleepers.emplace_back();
                try {
                    m_threads.emplace_back([this, &sleeper] { Serve(sleeper); });
                } catch (...) {
                    m_sleepers.pop_back();
                }
            } catch (...) {
            }
            return nullptr;
        }
        Sleeper* woken = m_sleeping.back();
        m_sleeping.pop_back();
        woken->isWoken = true;
        return woken;
    }

    /// The first work waiting whose share may use one more thread, if any. Work that the thread waiting for it has
    /// begun itself is dropped.
    std::optional<Waiting> Next() {
        for (auto next = m_waiting.begin(); next != m_waiting.end();) {
            ThreadShare::State& share = *next->share;
            if (next->work->IsClaimed()) {
                --share.waiting;
                next = m_waiting.erase(next);
            } else if (share.working < share.most) {
                --share.waiting;
                ++share.working;
                Waiting taken = std::move(*next);
                m_waiting.erase(next);
                return taken;
            } else {
                ++next;
            }
        }
        return std::nullopt;
    }

    void Serve(Sleeper& self) {
        std::unique_lock lock(m_mutex);
        while (!m_isStopping) {
            if (self.mustClean) {
                Clean(self, lock);
                continue;
            }
            if (std::optional<Waiting> taken = Next()) {
                Sleeper* woken = WakeFor(*taken->share);
                lock.unlock();
                if (woken)
                    woken->wake.notify_one();
                if (taken->work->DoOnce())
                    ReleaseThreadCaches();
                taken->work.reset();
                lock.lock();
                --taken->share->working;
                continue;
            }
            self.isWoken = false;
            m_sleeping.push_back(&self);
            self.wake.wait(lock, [&] { return self.isWoken; });
        }
        if (self.mustClean)
            Clean(self, lock);
    }

    void Clean(Sleeper& self, std::unique_lock<std::mutex>& lock) {
        self.mustClean = false;
        lock.unlock();
        ReleaseThreadCaches();
        lock.lock();
        if (--m_unclean == 0)
            m_cleaned.notify_all();
    }

    std::mutex m_mutex;
    std::deque<Waiting> m_waiting;
    /// Those asleep, the last to fall asleep at the back.
    std::vector<Sleeper*> m_sleeping;
    std::deque<Sleeper> m_sleepers;
    std::vector<std::thread> m_threads;
    bool m_isStopping = false;
    /// How many threads woken to hand back memory have yet to.
    size_t m_unclean = 0;
    std::condition_variable m_cleaned;
};

}  // namespace

ThreadShare::ThreadShare(int threads)
    : m_state(std::make_shared<State>(static_cast<size_t>(std::clamp(threads, 0, ThreadCount() - 1)))) {}

ThreadShare::~ThreadShare() = default;

int ThreadShare::Threads() const {
    return static_cast<int>(m_state->most);
}

std::shared_ptr<ThreadShare::Work> ThreadShare::Start(std::function<void()> work) const {
    auto handed = std::make_shared<Work>([carried = CarriedState(), work = std::move(work)] {
        const CarriedState::On on(carried);
        work();
    });
    if (m_state->most > 0)
        SleepingThreads::Shared().Start(handed, m_state);
    return handed;
}

bool ThreadShare::IsDone(const Work& work) {
    return work.IsDone();
}

void ThreadShare::Wait(Work& work) {
    work.Wait();
}

namespace {

/// A batch under way. Destroying it waits for its work, which may refer to the caller's variables.
class RunningBatch {
public:
    RunningBatch(BatchWork work, const ThreadShare& threads)
        : m_work(threads.Start([this, work = std::move(work)] {
              try {
                  m_delivery = work();
              } catch (...) {
                  m_delivery = [failure = std::current_exception()] { std::rethrow_exception(failure); };
              }
          })) {}
    RunningBatch(const RunningBatch&) = delete;
    RunningBatch& operator=(const RunningBatch&) = delete;
    ~RunningBatch() { ThreadShare::Wait(*m_work); }

    bool IsDone() const { return ThreadShare::IsDone(*m_work); }

    void Deliver() {
        ThreadShare::Wait(*m_work);
        m_delivery();
    }

private:
    BatchDelivery m_delivery;
    std::shared_ptr<ThreadShare::Work> m_work;
};

/// Keeps a few batches for each thread under way, and delivers them in order.
class BatchQueue {
public:
    explicit BatchQueue(size_t limit = 3 * ThreadCount()) : m_limit(std::max<size_t>(limit, 1)) {}
    BatchQueue(const BatchQueue&) = delete;
    BatchQueue& operator=(const BatchQueue&) = delete;
    ~BatchQueue() { m_isAbandoned = true; }

    /// Whether nobody waits for the results any longer, because a read or a delivery has thrown.
    bool IsAbandoned() const { return m_isAbandoned; }

    void Add(BatchWork work) {
        m_running.emplace_back([this, work = std::move(work)] { return IsAbandoned() ? BatchDelivery() : work(); },
                               m_threads);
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
    /// All threads besides the calling one.
    ThreadShare m_threads{ThreadCount() - 1};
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
            ForEachCarried(next, m_items.size, compute);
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
    ForEachCarried(0, count, [&](size_t i) { failure.Call(body, i); });
    failure.Rethrow();
}

void ReleaseFreedMemory() {
    SleepingThreads::Shared().CleanSleepers();
    CleanTaskThreads();
    AllocatorCommand(TBBMALLOC_CLEAN_ALL_BUFFERS);
    malloc_trim(0);
}

void TakePagesOnAllThreads(void* block, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    // By huge pages, so that no two threads ask for the same one.
    constexpr uintptr_t c_piece = uintptr_t{1} << 21, c_page = 4096;
    if (bytes < 4 * c_piece)
        return;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(block) & ~(c_page - 1),
                    end = reinterpret_cast<uintptr_t>(block) + bytes, first = begin & ~(c_piece - 1);
    tbb::parallel_for(size_t{0}, (end - first + c_piece - 1) / c_piece, [&](size_t piece) {
        const uintptr_t from = std::max(begin, first + piece * c_piece),
                        to = std::min(end, first + (piece + 1) * c_piece);
        madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
    });
#else
    (void)block;
    (void)bytes;
#endif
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

size_t BatchesUnderWay() {
    return std::max<size_t>(3 * static_cast<size_t>(ThreadCount()), 1);
}

void TransformBatches(const std::function<ItemBatch(size_t most)>& read) {
    size_t size = 1;
    // Outlives the queue, whose batches it may still be given as the queue is let go of.
    std::optional<ReleaseElsewhere> elsewhere;
    BatchQueue queue(BatchesUnderWay());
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
    if (!m_tasks->thread.joinable()) {
        try {
            m_tasks->thread = std::thread([tasks = m_tasks.get()] { tasks->Run(); });
        } catch (const std::system_error&) {
            // No room for another thread: what it would let go of is let go of here, from now on.
            m_tasks->isAlone = true;
            return;
        }
    }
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

void StartThreadsWithin(size_t limitBytes) {
    // A thread's stack and the rest that it holds take some 5 MiB of the address space; a sixteenth of the limit goes
    // to them at most.
    constexpr size_t c_bytesForAThread = size_t{80} << 20;
    // Held to the end of the process and never destroyed: the library's threads may still be working as the process
    // ends, and a limit taken back under them calls into what the library has already torn down.
    static const tbb::global_control* const s_limited = new tbb::global_control(
        tbb::global_control::max_allowed_parallelism,
        std::clamp<size_t>(limitBytes / c_bytesForAThread, 1, std::max(1U, std::thread::hardware_concurrency())));
    (void)s_limited;
    // Work that lasts a little on every item keeps all threads asked for until each has started and taken some.
    const int threads = ThreadCount();
    if (threads < 2)
        return;
    std::atomic<int> working = 0;
    tbb::parallel_for(0, threads * 4, [&](int) {
        ++working;
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(500);
        while (working < threads && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
    });
}

struct ThreadLimit::Control : tbb::global_control {
    using tbb::global_control::global_control;
};

ThreadLimit::ThreadLimit(int threads)
    : m_control(std::make_unique<Control>(Control::max_allowed_parallelism, std::max(threads, 1))) {}

ThreadLimit::~ThreadLimit() = default;

}  // namespace kessaline
