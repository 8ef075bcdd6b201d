#include "runner/interruption.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <utility>

#include <signal.h>

namespace kessaline {
namespace {

using Clock = std::chrono::steady_clock;

/// A supervisor may signal both a process and its group; that must not count as insisting.
constexpr auto c_echoTime = std::chrono::seconds(1);

std::atomic<Clock::time_point> firstInterruption{Clock::time_point::max()};
static_assert(decltype(firstInterruption)::is_always_lock_free, "a signal handler writes it");

void OnInterruption(int signal) {
    if (!Interrupted()) {
        firstInterruption = Clock::now();
    } else if (Clock::now() - firstInterruption.load() >= c_echoTime) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
}

}  // namespace

void HearInterruptions() {
    std::signal(SIGINT, OnInterruption);
    std::signal(SIGTERM, OnInterruption);
}

void CatchInterruptions() {
    HearInterruptions();
    std::signal(SIGPIPE, SIG_IGN);
    // A write past the size that the user allows a file then fails, and the writer says which file could not grow.
    std::signal(SIGXFSZ, SIG_IGN);
}

bool Interrupted() {
    return firstInterruption.load() != Clock::time_point::max();
}

bool TakeUnheededInterruption() {
    static bool said = false;
    return Interrupted() && !std::exchange(said, true);
}

bool TakeLastInterruption() {
    // One that comes after this has looked is held, and goes with the process, whose work is done.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return TakeUnheededInterruption();
}

}  // namespace kessaline
