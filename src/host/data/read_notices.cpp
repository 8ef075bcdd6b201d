#include "host/data/read_notices.h"

#include <algorithm>
#include <utility>

#include "platform/carried_state.h"
#include "platform/debug_output.h"

namespace kessaline {
namespace {

thread_local std::shared_ptr<ReadNotices> t_current;
/// Those of the tool call whose parameters are judged on this thread, outside any run.
thread_local std::shared_ptr<ReadNotices> t_judging;
/// Whether this thread works for the process alone (`ReadNotices::OfNoRun`).
thread_local bool t_ofNoRun = false;

std::shared_ptr<ReadNotices>& CurrentSlot() {
    return t_current;
}

/// The work that a run hands to other threads posts to the run, wherever it is done.
[[maybe_unused]] const bool c_carried = CarryToOtherThreads<SharedSlotCarrier<&CurrentSlot>>();

}  // namespace

void ReadNotices::Post(const Message& message) {
    const std::lock_guard lock(m_mutex);
    const auto same = [&](const Message& said) { return said.id == message.id && said.text == message.text; };
    if (std::ranges::none_of(m_said, same)) {
        m_said.push_back(message);
        m_waiting.push_back(message);
    }
}

std::vector<Message> ReadNotices::Take() {
    const std::lock_guard lock(m_mutex);
    return std::exchange(m_waiting, {});
}

std::shared_ptr<ReadNotices> ReadNotices::Current() {
    return t_current;
}

bool ReadNotices::PostToRun(const Message& message) {
    if (const std::shared_ptr<ReadNotices> run = Current()) {
        run->Post(message);
        return true;
    }
    if (t_judging)
        t_judging->Post(message);
    else
        OutputDebugString(Format("Told to no run: {}\n", message.text));
    return false;
}

ReadNotices::OfNoRun::OfNoRun() : m_before(std::exchange(t_ofNoRun, true)) {}

ReadNotices::OfNoRun::~OfNoRun() {
    t_ofNoRun = m_before;
}

bool ReadNotices::ForNoRun() {
    return t_ofNoRun;
}

ReadNotices::Judging::Judging(std::shared_ptr<ReadNotices> notices) : m_before(std::exchange(t_judging, notices)) {}

ReadNotices::Judging::~Judging() {
    t_judging = std::move(m_before);
}

ReadNotices::Scope::Scope() : m_notices(t_current) {
    if (!m_notices) {
        m_notices = std::make_shared<ReadNotices>();
        t_current = m_notices;
        m_own = true;
    }
}

ReadNotices::Scope::~Scope() {
    if (m_own)
        t_current.reset();
}

}  // namespace kessaline
