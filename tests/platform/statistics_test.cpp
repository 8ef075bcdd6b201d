/*
 * Checks sums, deviations, medians and modes of short lists, each fed value by value into a fresh
 * accumulator.
 */
#include "platform/statistics.h"

namespace kessaline {
namespace {

Statistics Of(std::initializer_list<double> values) {
    Statistics statistics(true);
    for (double value : values)
        statistics.AddValue(value);
    return statistics;
}

TEST(Statistics, StaysAccurateFarFromZero) {
    EXPECT_EQ(Of({1e16, 1, -1e16, 1}).Sum(), 2);
    // Mean 1e9 + 10, squared deviations 36 + 9 + 9 + 36 = 90, over 3 gives 30.
    EXPECT_DOUBLE_EQ(Of({1e9 + 4, 1e9 + 7, 1e9 + 13, 1e9 + 16}).StandardDeviation(), std::sqrt(30));
    EXPECT_EQ(Of({5}).StandardDeviation(), 0);
}

TEST(Statistics, SettlesEvenCountsAndTies) {
    EXPECT_EQ(Of({9, 1, 4, 2}).Median(), 3);
    EXPECT_EQ(Of({9, 1, 4}).Median(), 4);
    EXPECT_EQ(Of({7, 3, 7, 1, 3}).Mode(), 3);
}

}  // namespace
}  // namespace kessaline
