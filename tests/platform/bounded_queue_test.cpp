/*
 * Passes numbers from a giver thread to the test's thread through a BoundedQueue with less room
 * than there are items, and ends it once by Close and once by Stop. After Close, Pop still gives
 * what was queued before it throws the failure; after Stop, a Push gives false.
 */
#include "platform/bounded_queue.h"

#include <stdexcept>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

namespace kessaline {
namespace {

TEST(BoundedQueue, ItemsInOrderThenTheFailure) {
    BoundedQueue<int> queue(2);
    std::thread giver([&] {
        for (int i = 0; i < 100; ++i)
            queue.Push(i);
        queue.Close(std::make_exception_ptr(std::runtime_error("disk")));
    });
    std::vector<int> taken;
    EXPECT_THROW(
        {
            while (std::optional<int> item = queue.Pop())
                taken.push_back(*item);
        },
        std::runtime_error);
    giver.join();
    ASSERT_EQ(taken.size(), 100);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(taken[static_cast<size_t>(i)], i);

    BoundedQueue<int> empty(1);
    // Closed without a failure, an emptied queue ends with an empty optional and throws nothing.
    empty.Close();
    EXPECT_FALSE(empty.Pop());
}

TEST(BoundedQueue, StoppingFreesAGiverThatWaitsForRoom) {
    BoundedQueue<int> queue(1);
    bool refused = false;
    std::thread giver([&] {
        for (int i = 0; i < 1000 && !refused; ++i)
            refused = !queue.Push(i);
    });
    EXPECT_EQ(queue.Pop(), 0);
    queue.Stop();
    giver.join();
    // Read only after the join, so the plain bool needs no lock.
    EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace kessaline
