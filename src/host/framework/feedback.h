#pragma once

#include <functional>

#include "platform/call_poll.h"
#include "platform/message.h"

/// What passes between a running tool and the application: messages, progress and the wish to stop.
namespace kessaline {

enum class MessageType { Informative = 0, Warning = 50, Error = 100 };

struct GPMessage {
    MessageType type = MessageType::Informative;
    int id = 0;
    String text;
    /// The name of the parameter that it is about, if any.
    String parameter;
};

/// The messages of a call, in order.
class GPMessages {
public:
    using Listener = std::function<void(const GPMessage&)>;

    GPMessages() = default;
    /// The listener hears each message as it is added.
    explicit GPMessages(Listener listener) : m_listener(std::move(listener)) {}

    /// A message is text: bytes of the data that are none, as of a binary file, are shown escaped. A file that a run
    /// stages is named by its place, as the user knows it.
    void Add(GPMessage message);
    void Add(MessageType type, const Message& message) { Add({type, message.id, message.text}); }

    const std::vector<GPMessage>& All() const { return m_messages; }
    /// Null when there is no error.
    const GPMessage* FirstError() const {
        for (const GPMessage& message : m_messages) {
            if (message.type == MessageType::Error)
                return &message;
        }
        return nullptr;
    }

private:
    std::vector<GPMessage> m_messages;
    Listener m_listener;
};

/// The application's side of a run. Its operations are called often, and only on the calling thread.
class ITrackCancel {
public:
    /// False asks the run to stop.
    virtual bool Continue() = 0;
    /// Whether anybody sees the progress, so that it is worth counting rows for it.
    virtual bool ShowsProgress() const { return false; }
    /// `total` is 0 when it is not known.
    virtual void ShowProgress(StringView /*activity*/, int64_t /*done*/, int64_t /*total*/) {}

protected:
    ~ITrackCancel() = default;
};

/// The tracker's way of showing the progress of the host's own long phases, where it shows progress.
inline ProgressShow ShownBy(ITrackCancel* tracker) {
    if (!tracker || !tracker->ShowsProgress())
        return {};
    return
        [tracker](StringView activity, int64_t done, int64_t total) { tracker->ShowProgress(activity, done, total); };
}

}  // namespace kessaline
