/*
 * Pins the generator's first number for seed 0, and counts how often each order of three items
 * comes up.
 */
#include "platform/random.h"

#include <gtest/gtest.h>

namespace kessaline {
namespace {

TEST(RandomGenerator, ASeedAlwaysGivesTheSameNumbers) {
    EXPECT_EQ(RandomGenerator(0).Next(), 0xE220A8397B1DCDAF);
    EXPECT_NE(RandomGenerator(1, 0).Next(), RandomGenerator(0, 1).Next());
}

TEST(RandomGenerator, EveryOrderIsEquallyLikely) {
    RandomGenerator random(7);
    std::map<std::array<int, 3>, int> counts;
    for (int i = 0; i < 12'000; ++i) {
        std::array items{1, 2, 3};
        random.RandomizeSet<int>(items);
        ++counts[items];
    }
    EXPECT_EQ(counts.size(), 6);
    // 12,000 rounds over 6 orders make 2000 each. The seed is fixed, so the counts do not vary
    // between runs.
    for (const auto& [order, count] : counts)
        EXPECT_NEAR(count, 2000, 150);
}

}  // namespace
}  // namespace kessaline
