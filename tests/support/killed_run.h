#pragma once

#include <cstdint>

#include "platform/string.h"

namespace kessaline {

/// Runs `/usr/bin/env words...` (a runner's command line, say) with its output to /dev/null, and sends it SIGKILL just
/// before its nth system call that changes a file or speaks to a database, if it gets that far. Returns the number of
/// such calls that it came to: all of them where it was not killed.
int64_t RunUntilWrite(const StringArray& words, int64_t nth);

/// Runs the same to its end, and gives for each of those calls the last part of the path of what it changes: of the
/// file that a descriptor holds, or of the path that it names; empty for a socket.
StringArray WrittenNames(const StringArray& words);

}  // namespace kessaline
