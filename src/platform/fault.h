#pragma once

// Failures that are none of ours. An `Error` says in whole sentences what is wrong; an exception of the standard
// library or of another library says it in that library's words, which mean nothing to a user. This is what the user
// is told of those instead. The exception's own text goes to the debug output (KESSALINE_DEBUG) alone.

#include <exception>

#include "platform/error.h"

namespace kessaline {

/// The text that stands for `failure` as the cause in a message that says what failed ("X cannot be read: ..."): an
/// `Error`'s own text; for a failure of the file system the path and the system's words; for a document that is no
/// JSON, where it breaks; for anything else, that an internal fault stopped it.
String CauseText(const std::exception& failure);

/// The message of a run that stopped at `failure`: an `Error`'s own; otherwise one that names the tool that runs, what
/// it was `doing` where that is known ("reading the parameter in_raster"), and what to do.
Message UnexpectedFailure(const std::exception& failure, StringView doing = {});

/// Ends the process as a run that memory cannot carry ends, with 000426 and status 1: for a library that would
/// otherwise abort where it obtains no memory, and for a want of memory that nothing catches. What the run staged and
/// did not commit is swept away by the next run, as after a kill.
[[noreturn]] void EndForWantOfMemory() noexcept;

/// Whether `message` is one that `UnexpectedFailure` makes of an exception that is none of ours: the run failed,
/// through no fault of the command.
bool IsInternalFault(const Message& message);

/// Puts the exception's own text into the debug output (KESSALINE_DEBUG), where a message tells the user without it.
void NoteForDeveloper(const std::exception& failure);

/// The title of the tool that runs on this thread, for the messages of its faults, while the scope lasts.
class FaultingTool {
public:
    explicit FaultingTool(StringView title);
    ~FaultingTool();
    FaultingTool(const FaultingTool&) = delete;
    FaultingTool& operator=(const FaultingTool&) = delete;

private:
    String m_before;
};

}  // namespace kessaline
