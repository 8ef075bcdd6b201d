#include "host/data/raster/raster_store.h"

#include <mutex>

namespace kessaline {

struct SystemText::Unread {
    std::function<String()> read;
    std::function<void()> ahead;
    std::once_flag once;
    String text;
};

SystemText SystemText::Deferred(std::function<String()> read, std::function<void()> ahead) {
    SystemText deferred;
    deferred.m_unread = std::make_shared<Unread>();
    deferred.m_unread->read = std::move(read);
    deferred.m_unread->ahead = std::move(ahead);
    return deferred;
}

void SystemText::ReadAhead() const {
    if (m_unread && m_unread->ahead)
        m_unread->ahead();
}

const String& SystemText::Text() const {
    if (!m_unread)
        return m_text;
    // What the read throws leaves the flag unset, so that the next ask reads again, and throws again.
    Unread& unread = *m_unread;
    std::call_once(unread.once, [&unread] { unread.text = unread.read(); });
    return unread.text;
}

}  // namespace kessaline
