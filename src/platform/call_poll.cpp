#include "platform/call_poll.h"

#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/carried_state.h"

namespace kessaline {

namespace {

thread_local std::shared_ptr<const Poll> t_callPoll;
thread_local ProgressShow t_callProgress;

std::shared_ptr<const Poll>& CallPollSlot() {
    return t_callPoll;
}

/// Work that a call hands to other threads, such as the reads of a raster's blocks, hears its cancel there too.
[[maybe_unused]] const bool c_carried = CarryToOtherThreads<SharedSlotCarrier<&CallPollSlot>>();

}  // namespace

const Poll& CallPoll() {
    static const Poll none;
    return t_callPoll ? *t_callPoll : none;
}

std::shared_ptr<const Poll> SharedCallPoll() {
    return t_callPoll;
}

void PollCall() {
    if (t_callPoll && *t_callPoll && std::uncaught_exceptions() == 0)
        (*t_callPoll)();
}

void ShowCallProgress(StringView activity, int64_t done, int64_t total) {
    if (t_callProgress)
        t_callProgress(activity, done, total);
}

CallPollScope::CallPollScope(Poll poll, ProgressShow show) : m_previous(t_callPoll) {
    if (show)
        m_previousShow = std::exchange(t_callProgress, std::move(show));
    if (!poll)
        return;
    // The threads that the call hands work to ask it one at a time, as a poll expects of its one thread.
    t_callPoll = std::make_shared<const Poll>([poll = std::move(poll), asking = std::make_shared<std::mutex>()] {
        const std::lock_guard lock(*asking);
        poll();
    });
}

CallPollScope::~CallPollScope() {
    t_callPoll = std::move(m_previous);
    if (m_previousShow)
        t_callProgress = std::move(*m_previousShow);
}

}  // namespace kessaline
