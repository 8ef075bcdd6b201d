#include "platform/call_poll.h"

namespace kessaline {

namespace {

thread_local const Poll* t_callPoll = nullptr;

}  // namespace

const Poll& CallPoll() {
    static const Poll none;
    return t_callPoll ? *t_callPoll : none;
}

CallPollScope::CallPollScope(Poll poll) : m_poll(std::move(poll)), m_previous(t_callPoll) {
    if (m_poll)
        t_callPoll = &m_poll;
}

CallPollScope::~CallPollScope() {
    t_callPoll = m_previous;
}

}  // namespace kessaline
