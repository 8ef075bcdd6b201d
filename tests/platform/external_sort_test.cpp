#include "platform/external_sort.h"

#include <algorithm>
#include <random>

#include <gmock/gmock.h>

namespace kessaline {
namespace {

struct Record {
    int32_t key;
    int32_t order;
    double payload;
};

bool ByKey(const Record& a, const Record& b) {
    return a.key < b.key;
}

std::vector<Record> Sorted(ExternalSort<Record, decltype(&ByKey)>& sort) {
    sort.Sort();
    std::vector<Record> records;
    for (Record record; sort.Next(record);)
        records.push_back(record);
    return records;
}

/// Sorts the records with the budget given and checks them against a stable sort in memory.
void ExpectSortedAsInMemory(const std::vector<Record>& records, size_t budget) {
    std::vector<Record> expected = records;
    std::ranges::stable_sort(expected, ByKey);
    ExternalSort<Record, decltype(&ByKey)> sort(ByKey, budget);
    for (const Record& record : records)
        sort.Add(record);
    EXPECT_EQ(sort.Count(), std::ssize(records));
    const std::vector<Record> sorted = Sorted(sort);
    ASSERT_EQ(sorted.size(), expected.size());
    for (size_t i = 0; i < sorted.size(); ++i) {
        ASSERT_EQ(sorted[i].key, expected[i].key) << budget;
        ASSERT_EQ(sorted[i].order, expected[i].order) << "equal keys keep the order they were added in";
        ASSERT_EQ(sorted[i].payload, expected[i].payload);
    }
    EXPECT_EQ(sort.RunCount() > 0, budget < (size_t{1} << 24));
    Record last;
    EXPECT_FALSE(sort.Next(last));
}

TEST(ExternalSort, AgreesWithAStableSortInMemoryAndInRuns) {
    // Keys at random, and keys in long stretches that rise, come round again and are shared by runs, as records
    // added close together have them.
    std::mt19937 random(3);
    std::vector<Record> records, stretches;
    for (int i = 0; i < 20000; ++i) {
        records.push_back({static_cast<int32_t>(random() % 500), i, random() / 7.0});
        stretches.push_back({(i / 50) % 300 + (i % 7 == 0 ? 1 : 0), i, random() / 7.0});
    }
    for (const std::vector<Record>* input : {&records, &stretches})
        for (const size_t budget : {size_t{1} << 24, size_t{4096}, size_t{16}})
            ExpectSortedAsInMemory(*input, budget);
}

TEST(ExternalSort, EmptyAndSealed) {
    ExternalSort<Record, decltype(&ByKey)> sort(ByKey, 16);
    EXPECT_TRUE(Sorted(sort).empty());
    EXPECT_ANY_THROW(sort.Add({1, 1, 1}));
}

}  // namespace
}  // namespace kessaline
