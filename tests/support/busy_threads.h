#pragma once

#include <atomic>
#include <thread>

#include "platform/parallel.h"

namespace kessaline {

/// Allows the pool two threads, and keeps the one besides the caller's busy for as long as it lives, so that work
/// handed to the pool is done only by a thread that waits for it.
class EveryOtherThreadBusy {
public:
    EveryOtherThreadBusy();
    EveryOtherThreadBusy(const EveryOtherThreadBusy&) = delete;
    EveryOtherThreadBusy& operator=(const EveryOtherThreadBusy&) = delete;
    ~EveryOtherThreadBusy();

private:
    ThreadLimit m_limit{2};
    std::atomic<int> m_busy = 0;
    std::atomic<bool> m_released = false;
    std::thread m_elsewhere;
};

}  // namespace kessaline
