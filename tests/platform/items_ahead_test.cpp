#include "platform/items_ahead.h"

#include <atomic>

#include <gtest/gtest.h>

namespace kessaline {
namespace {

TEST(ItemsAhead, TakenInOrderAndStoppedWhenLetGo) {
    {
        ItemsAhead<int> items(3, [](const auto& put, const auto&) {
            for (int item = 0; item < 1000; ++item)
                if (!put(item))
                    return;
        });
        int taken = 0;
        for (int item = 0; items.Take(item); ++taken)
            EXPECT_EQ(item, taken);
        EXPECT_EQ(taken, 1000);
        int none = -1;
        EXPECT_FALSE(items.Take(none));
    }
    // Let go of with its queue full, the maker is told so and returns; what it would make next is never made.
    std::atomic<int> made = 0;
    std::atomic<bool> toldStopped = false;
    {
        ItemsAhead<int> items(2, [&](const auto& put, const auto& stopped) {
            for (int item = 0; put(item); ++item)
                ++made;
            toldStopped = stopped();
        });
        int first = -1;
        ASSERT_TRUE(items.Take(first));
        EXPECT_EQ(first, 0);
    }
    EXPECT_TRUE(toldStopped);
    EXPECT_LE(made, 3);
}

}  // namespace
}  // namespace kessaline
