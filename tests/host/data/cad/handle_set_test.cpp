/*
 * Gives a HandleSet and a std::set the same shuffled handles, and holds the first to the second's
 * answers on inserting, counting, walking and looking up, before it is cleared.
 */
#include "host/data/cad/handle_set.h"

#include <random>
#include <set>

namespace kessaline::cad {
namespace {

TEST(HandleSet, HandlesKeptOnce) {
    // A run dense enough for its bits, one that stays a list, handles far apart, and each of them again, shuffled.
    std::vector<uint64_t> handles;
    for (uint64_t handle = 0x10000; handle < 0x10000 + 9000; handle += 2)
        handles.push_back(handle);
    for (uint64_t handle = 0x50000; handle < 0x50000 + 3000; handle += 7)
        handles.push_back(handle);
    for (const uint64_t handle : {uint64_t{1}, uint64_t{0xFFFF}, uint64_t{1} << 40, ~uint64_t{0}})
        handles.push_back(handle);
    // Taken before the repeats go in: 4500 + 429 + 4 handles.
    const size_t distinct = handles.size();
    const std::vector<uint64_t> again(handles.begin(), handles.begin() + static_cast<ptrdiff_t>(distinct / 2));
    handles.insert(handles.end(), again.begin(), again.end());
    std::shuffle(handles.begin(), handles.end(), std::mt19937_64(7));

    HandleSet set;
    std::set<uint64_t> expected;
    for (const uint64_t handle : handles)
        EXPECT_EQ(set.Insert(handle), expected.insert(handle).second) << handle;
    EXPECT_EQ(set.Size(), distinct);
    std::vector<uint64_t> seen;
    set.ForEach([&](uint64_t handle) { seen.push_back(handle); });
    // A std::set walks upwards, so ForEach has to give ascending order whatever the order of
    // insertion.
    EXPECT_EQ(seen, std::vector<uint64_t>(expected.begin(), expected.end()));
    // 0x10001 falls between two steps of 2, 0x50007 is the second handle of the run of sevens, and
    // 0x50008 is just past it.
    for (const uint64_t handle : {uint64_t{0x10000}, uint64_t{0x10001}, uint64_t{0x50007}, uint64_t{0x50008},
                                  uint64_t{0}, uint64_t{1} << 40, ~uint64_t{0}})
        EXPECT_EQ(set.Contains(handle), expected.contains(handle)) << handle;
    set.Clear();
    EXPECT_TRUE(set.Empty());
    EXPECT_FALSE(set.Contains(1));
}

}  // namespace
}  // namespace kessaline::cad
