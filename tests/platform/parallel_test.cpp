#include "platform/parallel.h"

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
                                  [&](int, size_t doubled) { EXPECT_EQ(doubled, 2u * written++); }, 10);
        });
        EXPECT_EQ(failure.text, "900");
        EXPECT_EQ(written, 900);
        EXPECT_EQ(FailureOf([&] { ParallelFor(5000, failFrom900); }).text, "900");
    }
}

}  // namespace
}  // namespace kessaline
