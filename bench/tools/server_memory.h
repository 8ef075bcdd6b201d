#pragma once

#include <set>

#include "support/postgres_server.h"

namespace kessaline::bench {

/// A process of the database server, as it ended: when it was forked and when it ended, on the monotonic clock, its
/// peak resident size, and what of it it shares with the server's other processes, as it ended: the pages of the
/// server's program, its libraries and other files that it mapped, and of the server's shared memory (its buffers); and
/// the processor time that it used.
struct ServerProcess {
    int64_t forked = 0, ended = 0;
    double peakKiB = 0, sharedKiB = 0;
    double cpuSeconds = 0;
};

/// The memory that the server's processes of a run held at once, in MiB: the highest sum of their own memory at its
/// peak (the peak resident size less what the process shares) among those that ran at the same time, and what they
/// share once, as the most that one of them mapped. The threads of our own process share their pages likewise.
double MebibytesAtOnce(const std::vector<ServerProcess>& processes);

/// The processor time of the server's processes of a run, in seconds: all that each used, as the threads of our own
/// process are counted.
double CpuSecondsOf(const std::vector<ServerProcess>& processes);

/// The processes of the lines that the server's processes write as they end (each "pid forked ended VmHWM RssFile
/// RssShmem CPU", memory in KiB, the processor time in microseconds), of those forked at `since` or later. Throws where
/// one could not tell its memory or its time.
std::vector<ServerProcess> ServerProcessesIn(StringView lines, int64_t since);

/// The bench's database server, whose processes tell their peak memory as they end.
class WatchedServer {
public:
    /// Throws when the server does not start, or its processes cannot tell their memory.
    WatchedServer();

    ThrowawayServer& Server() { return m_server; }

    /// What the server's processes that served a run held at once (`MebibytesAtOnce`), and the processor time that
    /// they used; both 0 where the run used the server not at all.
    struct Served {
        double mebibytes = 0, cpuSeconds = 0;
    };

    /// The processes that the server forks while a command runs, from this object's making until `End`.
    class Run {
    public:
        explicit Run(const WatchedServer& server);
        /// Waits for the processes that the run forked to end, and gives what they held and used. Throws where one of
        /// them does not end, as its memory cannot then be known.
        Served End();

    private:
        const WatchedServer& m_watched;
        int64_t m_start;
        size_t m_offset;
        std::set<pid_t> m_before;
    };

private:
    std::set<pid_t> Children() const;
    std::filesystem::path PeaksFile() const;

    ThrowawayServer m_server;
};

}  // namespace kessaline::bench
