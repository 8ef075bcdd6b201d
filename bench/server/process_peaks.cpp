// Loaded first into the bench's database server: each process that the server forks, as it ends, adds a line to the
// file that KESSALINE_SERVER_PEAKS names (relative to the server's data folder, where it works): its id, when it was
// forked and when it ended (the monotonic clock's nanoseconds), its peak resident size, the pages of files and the
// shared memory that it maps as it ends (KiB), and the processor time that it has used, in user and system mode
// (microseconds). A backend's memory and time are gone once it has ended, and the bench cannot see a backend's last
// moments by looking from outside. Only the C library is used, so that the server's processes map
// nothing more than this library's few pages.
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace {

char g_path[4096];
long long g_forked = -1;

long long Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void Forked() {
    g_forked = Now();
}

/// The KiB of `name` in /proc/self/status, or -1.
long long StatusField(const char* status, const char* name) {
    const char* at = strstr(status, name);
    return at ? atoll(at + strlen(name)) : -1;
}

void Ended() {
    // The server itself, which forked the others, is not one of them.
    if (g_forked < 0)
        return;
    const long long ended = Now();
    char status[8192];
    const int in = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return;
    const ssize_t length = read(in, status, sizeof status - 1);
    close(in);
    if (length <= 0)
        return;
    status[length] = '\0';
    rusage usage{};
    const long long used = getrusage(RUSAGE_SELF, &usage) != 0
                               ? -1
                               : (static_cast<long long>(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000000 +
                                     usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    char line[200];
    const int size = snprintf(line, sizeof line, "%d %lld %lld %lld %lld %lld %lld\n", static_cast<int>(getpid()),
                              g_forked, ended, StatusField(status, "\nVmHWM:"), StatusField(status, "\nRssFile:"),
                              StatusField(status, "\nRssShmem:"), used);
    const int out = open(g_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (out < 0)
        return;
    // One write of a short line, so that lines of processes that end at once do not mix.
    if (write(out, line, static_cast<size_t>(size)) != size)
        g_forked = -1;
    close(out);
}

__attribute__((constructor)) void Watch() {
    const char* path = getenv("KESSALINE_SERVER_PEAKS");
    if (!path || strlen(path) >= sizeof g_path)
        return;
    strcpy(g_path, path);
    pthread_atfork(nullptr, nullptr, Forked);
    atexit(Ended);
}

}  // namespace
