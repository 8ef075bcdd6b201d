#pragma once

#include "platform/parallel.h"

namespace kessaline {

/// The poll of the tool call that this thread validates or runs, for waits that no tool's own poll reaches, such as a
/// server's answer; none outside a call.
const Poll& CallPoll();

/// Makes `poll` the thread's `CallPoll` for as long as it lives; an empty one keeps the one before.
class CallPollScope {
public:
    explicit CallPollScope(Poll poll);
    ~CallPollScope();
    CallPollScope(const CallPollScope&) = delete;
    CallPollScope& operator=(const CallPollScope&) = delete;

private:
    Poll m_poll;
    const Poll* m_previous;
};

}  // namespace kessaline
