#pragma once

#include <cstdint>

#include "platform/string.h"

namespace kessaline {

/// Runs `/usr/bin/env words...` (a runner's command line, say) with its output to /dev/null, and sends it SIGKILL just
/// before its nth system call that changes a file or speaks to a database, if it gets that far. Returns the number of
/// such calls that it came to: all of them where it was not killed.
int64_t RunUntilWrite(const StringArray& words, int64_t nth);

/// The same, giving in `liveJournals` the last parts of the paths of the rollback journals that the calls before the
/// kill left to be played back within a commit: marked by their header as a commit marks them, and neither removed,
/// emptied nor written again once the database that they save was written. Judged by this run's own calls, as the
/// number of writes of a commit differs from one run to the next.
/// With `withoutNamelessFiles`, the run cannot make a file without a name, as on a file system that has none.
int64_t RunUntilWrite(const StringArray& words, int64_t nth, StringArray& liveJournals,
                      bool withoutNamelessFiles = false);

/// Runs the same to its end, and gives the last parts of the paths that it removes, in order: a rollback journal's
/// among them for each commit that went through it.
StringArray RemovedFiles(const StringArray& words);

/// Runs the same to its end, and gives for each of those calls the last part of the path of what it changes: of the
/// file that a descriptor holds, or of the path that it names; empty for a socket.
StringArray WrittenNames(const StringArray& words, bool withoutNamelessFiles = false);

}  // namespace kessaline
