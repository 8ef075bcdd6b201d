#include "platform/parallel.h"

#include <atomic>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kessaline
