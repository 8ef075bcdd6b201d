#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/carried_state.h"

namespace kessaline {

/// Items made ahead of the thread that takes them, on a thread of their own, in their order: the thread has what the
/// thread that makes them lends (`CarriedState`).
///
/// `produce` runs on that thread and hands each item to the `put` that it is given, which waits while `most` items
/// wait to be taken and says false once the items are no longer wanted, as `stopped` says too: `produce` then returns.
/// `Take` gives them in the order in which they were put. What `produce` fails with is for it to put as an item: it
/// must not throw.
template <class Item>
class ItemsAhead {
public:
    using Put = std::function<bool(Item)>;
    using Stopped = std::function<bool()>;

    ItemsAhead(size_t most, std::function<void(const Put& put, const Stopped& stopped)> produce)
        : m_most(most), m_thread([this, carried = CarriedState(), produce = std::move(produce)] {
              const CarriedState::On on(carried);
              produce([this](Item item) { return Hand(std::move(item)); }, [this] { return IsStopped(); });
              {
                  const std::scoped_lock lock(m_mutex);
                  m_ended = true;
              }
              m_changed.notify_all();
          }) {}

    /// Stops the making, and waits for the item being made.
    ~ItemsAhead() {
        {
            const std::scoped_lock lock(m_mutex);
            m_stopped = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    ItemsAhead(const ItemsAhead&) = delete;
    ItemsAhead& operator=(const ItemsAhead&) = delete;

    /// The next item; false once `produce` has returned and every item that it put has been taken.
    bool Take(Item& item) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_items.empty() || m_ended; });
        if (m_items.empty())
            return false;
        item = std::move(m_items.front());
        m_items.pop_front();
        lock.unlock();
        m_changed.notify_all();
        return true;
    }

private:
    bool IsStopped() const {
        const std::scoped_lock lock(m_mutex);
        return m_stopped;
    }

    bool Hand(Item item) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_stopped || m_items.size() < m_most; });
        if (m_stopped)
            return false;
        m_items.push_back(std::move(item));
        lock.unlock();
        m_changed.notify_all();
        return true;
    }

    const size_t m_most;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Item> m_items;
    bool m_stopped = false, m_ended = false;
    /// Last, so that it starts once the rest is made.
    std::thread m_thread;
};

}  // namespace kessaline
