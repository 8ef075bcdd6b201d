#include "support/busy_threads.h"

#include <chrono>

namespace kessaline {

EveryOtherThreadBusy::EveryOtherThreadBusy() {
    // A thread of its own takes one task of the two and the pool's other thread the other, and both wait.
    m_elsewhere = std::thread([this] {
        ParallelFor(2, [this](size_t) {
            ++m_busy;
            while (!m_released)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    });
    while (m_busy < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

EveryOtherThreadBusy::~EveryOtherThreadBusy() {
    m_released = true;
    m_elsewhere.join();
}

}  // namespace kessaline
