// Named to the loader as an auditor, it sends the process a SIGTERM as the loader begins its work, before it maps the
// command's libraries and before any code of the command runs.
#include <csignal>

#include <link.h>
#include <unistd.h>

extern "C" unsigned int la_version(unsigned int) {
    kill(getpid(), SIGTERM);
    return LAV_CURRENT;
}
