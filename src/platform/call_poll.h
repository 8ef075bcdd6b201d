#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/parallel.h"
#include "platform/string.h"

namespace kessaline {

/// The poll of the tool call that this thread validates or runs, for waits that no tool's own poll reaches, such as a
/// server's answer; none outside a call. Work that the call hands to other threads has it there too (`CarriedState`),
/// and its calls come one at a time.
const Poll& CallPoll();
/// The same, to be kept for a thread that no pool of ours runs; none outside a call.
std::shared_ptr<const Poll> SharedCallPoll();
/// Asks the call's poll, where there is one, from a long phase of the host that no tool's loop reaches, such as the
/// save of a raster, the copy of a staged table into its store or the packing of an archive: throws once the user has
/// asked to stop. Not while an exception unwinds, whose clean-up must go to its end.
void PollCall();

/// Shows the call's caller how far a long phase of the host has come that no tool's progress reaches, such as the first
/// pass through a large file as it is opened, where the caller shows progress; `total` is 0 when it is not known.
/// Only from the call's own thread.
void ShowCallProgress(StringView activity, int64_t done, int64_t total);
using ProgressShow = std::function<void(StringView activity, int64_t done, int64_t total)>;

/// Makes `poll` the thread's `CallPoll`, and `show` its way of showing progress, for as long as it lives; an empty one
/// keeps the one before.
class CallPollScope {
public:
    explicit CallPollScope(Poll poll, ProgressShow show = {});
    ~CallPollScope();
    CallPollScope(const CallPollScope&) = delete;
    CallPollScope& operator=(const CallPollScope&) = delete;

private:
    std::shared_ptr<const Poll> m_previous;
    std::optional<ProgressShow> m_previousShow;
};

}  // namespace kessaline
