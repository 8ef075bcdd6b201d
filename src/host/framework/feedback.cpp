#include "host/framework/feedback.h"

#include "host/data/files/file_stage.h"

namespace kessaline {

void GPMessages::Add(GPMessage message) {
    message.text = WithPublishedPaths(PrintableText(message.text));
    m_messages.push_back(std::move(message));
    if (m_listener)
        m_listener(m_messages.back());
}

}  // namespace kessaline
