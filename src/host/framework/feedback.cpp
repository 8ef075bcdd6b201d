/*
 * Cleans each message's text, stores it, then tells the listener.
 */
#include "host/framework/feedback.h"

#include "host/data/feature_dataset.h"
#include "host/data/files/file_stage.h"

namespace kessaline {

void GPMessages::Add(GPMessage message) {
    message.text = WithPathsAsGiven(WithPublishedPaths(PrintableText(message.text)));
    m_messages.push_back(std::move(message));
    // The listener's reference points into the vector, so a later Add may invalidate it.
    if (m_listener)
        m_listener(m_messages.back());
}

}  // namespace kessaline
