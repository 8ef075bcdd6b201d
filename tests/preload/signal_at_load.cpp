// Loaded before the command's own libraries, it sends the process a SIGTERM as it loads, as a supervisor may in the
// first milliseconds of a run.
#include <csignal>

#include <unistd.h>

namespace {

[[gnu::constructor]] void SignalAtLoad() {
    kill(getpid(), SIGTERM);
}

}  // namespace
