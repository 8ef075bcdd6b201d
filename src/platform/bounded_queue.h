#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>

namespace kessaline {

/// Hands items from a thread that gives them to one that takes them, holding a few at a time, so that the giver
/// works ahead of the taker without running away from it. The giver closes the queue after its last item, with
/// what stopped it if anything did; a taker that gives up stops it, which frees a giver that waits for room.
template <class Item>
class BoundedQueue {
public:
    explicit BoundedQueue(size_t capacity) : m_capacity(std::max<size_t>(capacity, 1)) {}

    /// Waits while the queue is full. False, and the item dropped, once the taker has stopped.
    bool Push(Item item) {
        std::unique_lock lock(m_mutex);
        m_space.wait(lock, [&] { return m_items.size() < m_capacity || m_stopped; });
        if (m_stopped)
            return false;
        m_items.push_back(std::move(item));
        m_ready.notify_one();
        return true;
    }

    /// After the last item; the failure reaches the taker once it has taken the items before.
    void Close(std::exception_ptr failure = nullptr) {
        const std::scoped_lock lock(m_mutex);
        m_closed = true;
        m_failure = std::move(failure);
        m_ready.notify_one();
    }

    /// The next item, or none after the last; in the place of the failure that closed the queue, rethrows it.
    std::optional<Item> Pop() {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return !m_items.empty() || m_closed; });
        if (m_items.empty()) {
            if (m_failure)
                std::rethrow_exception(m_failure);
            return std::nullopt;
        }
        Item item = std::move(m_items.front());
        m_items.pop_front();
        m_space.notify_one();
        return item;
    }

    /// The taker takes no more.
    void Stop() {
        const std::scoped_lock lock(m_mutex);
        m_stopped = true;
        m_items.clear();
        m_space.notify_all();
    }

private:
    size_t m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_ready, m_space;
    std::deque<Item> m_items;
    bool m_closed = false, m_stopped = false;
    std::exception_ptr m_failure;
};

}  // namespace kessaline
