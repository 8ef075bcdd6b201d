#include "platform/parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <tbb/scalable_allocator.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>
#include <unistd.h>

#include "platform/pages.h"
#include "support/isolation.h"

namespace kessaline {
namespace {

TEST(Parallel, ResultsAndFailuresComeInOrderOnAnyNumberOfThreads) {
    for (int threads : {1, 4}) {
        const ThreadLimit limit(threads);
        int read = 0, written = 0;
        const auto failFrom900 = [](size_t i) { return i < 900 ? i * 2 : throw Error(Format("{}", i)); };
        const Message failure = FailureOf([&] {
            TransformInOrder<int>([&](int& item) { return (item = read++) < 5000; }, failFrom900,
                                  [&](int, size_t doubled) { EXPECT_EQ(doubled, 2u * written++); });
        });
        EXPECT_EQ(failure.text, "900");
        EXPECT_EQ(written, 900);
        EXPECT_EQ(FailureOf([&] { ParallelFor(5000, failFrom900); }).text, "900");
    }
}

TEST(Parallel, AProcessForkedWhileStreamsRunStreamsOfItsOwn) {
    std::atomic<bool> stop = false;
    // Streams of tiny items, so that the threads take and hand on work all the time the forks are made.
    std::thread busy([&] {
        const ThreadLimit limit(4);
        while (!stop) {
            int read = 0;
            TransformInOrder<int>([&](int& item) { return (item = read++) < 2000; }, [](int item) { return item; },
                                  [](int, int) {});
        }
    });
    int hung = 0;
    for (int fork = 0; fork < 100 && hung == 0; ++fork) {
        const pid_t child = ::fork();
        if (child == 0) {
            const ThreadLimit limit(3);
            int read = 0, written = 0;
            TransformInOrder<int>([&](int& item) { return (item = read++) < 50; }, [](int item) { return item; },
                                  [&](int, int) { ++written; });
            _exit(written == 50 ? 0 : 1);
        }
        int status = -1;
        for (int waited = 0; waited < 500 && waitpid(child, &status, WNOHANG) == 0; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (status == -1) {
            ++hung;
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
    }
    stop = true;
    busy.join();
    EXPECT_EQ(hung, 0);
}

TEST(Parallel, AShortStreamIsWrittenAndStoppedItemByItem) {
    const ThreadLimit limit(1);
    int read = 0;
    std::atomic<int> computed = 0;
    const Message failure = FailureOf([&] {
        TransformInOrder<int>([&](int&) { return read++ < 200; }, [&](int) { return ++computed; },
                              [](int, int) { throw Error::Cancelled(); });
    });
    EXPECT_EQ(failure.text, Error::Cancelled().what());
    EXPECT_LT(computed, 10);
}

TEST(Parallel, AStreamKeepsToTheThreadLimitAndRunsStreamsWithinItsItems) {
    for (int threads : {1, 3}) {
        const ThreadLimit limit(threads);
        std::atomic<int> working = 0, mostWorking = 0;
        int read = 0, written = 0;
        TransformInOrder<int>(
            [&](int& item) { return (item = read++) < 300; },
            [&](int item) {
                const int now = ++working;
                for (int most = mostWorking; now > most && !mostWorking.compare_exchange_weak(most, now);) {
                }
                // Each item streams its own few, on the same threads.
                int innerRead = 0, sum = 0;
                TransformInOrder<int>([&](int& inner) { return (inner = innerRead++) < 20; },
                                      [&](int inner) { return item + inner; }, [&](int, int value) { sum += value; });
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                --working;
                return sum;
            },
            [&](int item, int sum) {
                EXPECT_EQ(item, written++);
                EXPECT_EQ(sum, 20 * item + 190);
            });
        EXPECT_EQ(written, 300);
        EXPECT_LE(mostWorking, threads);
    }
}

TEST(Parallel, ItemsOfMuchMemoryAreNotReadFarAheadOfThoseWritten) {
    // Cheap to compute, so that without a bound on their bytes the batches would grow to hundreds of items.
    constexpr size_t c_itemBytes = size_t{1} << 20, c_mostBytes = 48 * c_itemBytes;
    for (int threads : {1, 4}) {
        const ThreadLimit limit(threads);
        int read = 0, written = 0, mostAhead = 0;
        TransformInOrder<int>(
            [&](int& item) {
                mostAhead = std::max(mostAhead, read - written);
                return (item = read++) < 3000;
            },
            [](int item) { return item; }, [&](int item, int) { EXPECT_EQ(item, written++); }, ReleaseOn::CallingThread,
            [](const int&) { return c_itemBytes; }, c_mostBytes);
        EXPECT_EQ(written, 3000);
        EXPECT_LE(mostAhead, 2 * static_cast<int>(c_mostBytes / c_itemBytes)) << threads;
    }
}

/// Counts the items and results alive, wherever they are let go of.
struct Counted {
    static inline std::atomic<int> alive = 0;

    Counted() { ++alive; }
    Counted(const Counted& other) : values(other.values) { ++alive; }
    Counted& operator=(const Counted&) = default;
    ~Counted() { --alive; }

    std::vector<size_t> values;
};

TEST(Parallel, FreedMemoryIsHandedBackWhileThreadsSleepAndWhileTheyWork) {
    // In a child, which a hang cannot keep from ending.
    const pid_t child = fork();
    if (child == 0) {
        std::atomic<bool> stop = false;
        std::atomic<int> streams = 0;
        std::thread busy([&] {
            const ThreadLimit limit(4);
            while (!stop) {
                int read = 0;
                TransformInOrder<int>([&](int& item) { return (item = read++) < 2000; },
                                      [](int item) { return std::vector<int>(item % 64, item); },
                                      [](int, const std::vector<int>&) {}, ReleaseOn::AnyThread);
                ++streams;
            }
        });
        // Memory is handed back while streams run, however slowly a loaded machine lets them go. Handing back has each
        // of the library's threads take a task, which a stream waits for: once past the first rounds, the streams are
        // given time between them to go on.
        for (int round = 0; round < 200 || streams < 3; ++round) {
            ReleaseFreedMemory();
            if (round >= 200)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        stop = true;
        busy.join();
        // Every thread asleep now.
        ReleaseFreedMemory();
        _exit(streams > 0 ? 0 : 1);
    }
    int status = -1;
    for (int waited = 0; waited < 3000 && waitpid(child, &status, WNOHANG) == 0; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (status == -1) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "it hung";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

/// Calls `call` once on each of `threads` threads of the task library, the calling one among them, and how many of
/// the calls on the library's own threads gave true. The calling thread hands each task on, so that the others make
/// none of their own.
int OnEachTaskThread(int threads, const std::function<bool()>& call) {
    std::atomic<int> arrived = 0, gaveTrue = 0;
    tbb::task_group tasks;
    for (int i = 0; i < threads; ++i) {
        tasks.run([&] {
            const bool gave = call();
            if (gave && tbb::this_task_arena::current_thread_index() > 0)
                ++gaveTrue;
            ++arrived;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (arrived < threads && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
        });
    }
    tasks.wait();
    return gaveTrue;
}

TEST(Parallel, FreedMemoryIsHandedBackByTheThreadsOfTheTaskLibraryToo) {
    constexpr int c_threads = 4;
    const ThreadLimit limit(c_threads);
    // Each thread keeps blocks of the sizes that it made, small and large.
    const auto makeAndFree = [] {
        for (size_t size = 16; size < 200'000; size = size * 5 / 4 + 8)
            scalable_free(scalable_malloc(size));
        return true;
    };
    // A thread that a loaded machine does not run while the others wait for it keeps its blocks until the next time,
    // and the library may run a call on other threads than the one before: a few tries, of which one hands all back.
    int stillKeeping = -1;
    for (int attempt = 0; attempt < 5 && stillKeeping != 0; ++attempt) {
        ASSERT_EQ(OnEachTaskThread(c_threads, makeAndFree), c_threads - 1);
        ReleaseFreedMemory();
        stillKeeping = OnEachTaskThread(c_threads, [] {
            return scalable_allocation_command(TBBMALLOC_CLEAN_THREAD_BUFFERS, nullptr) == TBBMALLOC_OK;
        });
    }
    EXPECT_EQ(stillKeeping, 0);
}

TEST(Parallel, AStreamLetGoOfOnAnyThreadIsGoneWhenItEnds) {
    for (int threads : {1, 4}) {
        const ThreadLimit limit(threads);
        for (size_t failAt : {size_t{5000}, size_t{3100}}) {
            size_t read = 0, written = 0;
            const auto stream = [&] {
                TransformInOrder<Counted>(
                    [&](Counted& item) {
                        item.values.assign(50, read);
                        return read++ < 5000;
                    },
                    [&](const Counted& item) {
                        if (item.values.front() == failAt)
                            throw Error("failed");
                        Counted result;
                        result.values.assign(20, 2 * item.values.front());
                        return result;
                    },
                    [&](const Counted& item, const Counted& result) {
                        EXPECT_EQ(item.values.front(), written);
                        EXPECT_EQ(result.values.back(), 2 * written++);
                    },
                    ReleaseOn::AnyThread);
            };
            if (failAt < 5000)
                EXPECT_EQ(FailureOf(stream).text, "failed");
            else
                stream();
            EXPECT_EQ(written, std::min<size_t>(failAt, 5000)) << threads;
            EXPECT_EQ(Counted::alive, 0) << threads << " threads, failing at " << failAt;
        }
    }
}

}  // namespace
}  // namespace kessaline
