#pragma once

#include <exception>
#include <utility>

#include "platform/hresult.h"
#include "platform/message.h"

namespace kessaline {

/// The one exception type of the system. The tool base catches it, posts its message and returns its status.
/// The text is whole sentences that say what is wrong, with which value, and what to do where that is known.
class Error : public std::exception {
public:
    explicit Error(Message message, HRESULT status = E_FAIL) : m_message(std::move(message)), m_status(status) {}
    explicit Error(String text, HRESULT status = E_FAIL) : Error(Message{0, std::move(text)}, status) {}

    static Error Cancelled() { return Error("The run was cancelled.", E_ABORT); }

    const Message& GetMessage() const { return m_message; }
    HRESULT Status() const { return m_status; }
    bool IsCancellation() const { return m_status == E_ABORT; }
    const char* what() const noexcept override { return m_message.text.c_str(); }

private:
    Message m_message;
    HRESULT m_status;
};

/// Runs `work`; if it fails, reports the failure under `message`, followed by the cause. A cancellation stays one.
template <class Work>
decltype(auto) OnFailure(const Message& message, Work&& work) {
    try {
        return work();
    } catch (const Error& error) {
        if (error.IsCancellation() || error.GetMessage().id == message.id)
            throw;
        throw Error(message.With(error.what()), error.Status());
    }
}

/// Runs `work`; if it fails, puts `context` ("Failed to repair paths.") before the failure's text, which keeps its
/// number. A cancellation stays one.
template <class Work>
decltype(auto) OnFailureLedBy(StringView context, Work&& work) {
    try {
        return work();
    } catch (const Error& error) {
        if (error.IsCancellation())
            throw;
        throw Error(Message{error.GetMessage().id, String(context)}.With(error.what()), error.Status());
    }
}

}  // namespace kessaline
