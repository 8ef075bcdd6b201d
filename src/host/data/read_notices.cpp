#include "host/data/read_notices.h"

#include <algorithm>
#include <utility>

namespace kessaline {
namespace {

thread_local std::shared_ptr<ReadNotices> t_current;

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
