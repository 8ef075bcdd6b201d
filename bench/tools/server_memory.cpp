/*
 * Measures what the database server's processes held and used while a command ran. A library
 * loaded into the server makes its processes append a line to a file as they end. A `Run` notes
 * the time, the file's size and the server's children before the command; its `End` waits until no
 * new child is left, then reads the lines added since. Those become `ServerProcess` records, which
 * are summed into memory and processor time.
 */
#include "server_memory.h"

#include <chrono>
#include <thread>

#include "platform/error.h"

namespace kessaline::bench {
namespace {

/// Relative to the server's data folder, where its processes work.
constexpr StringView c_peaksFile = "process-peaks";

// Set against the fork times in the processes' lines, so it must read the same clock as they do,
// in the same unit.
int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Walks through the forks and ends in order of time, adding a process's own memory at its fork and
// taking it away at its end. Two processes with peaks of 3072 and 2048 KiB, of which each shares
// 1024, give 4 MiB if they overlap (2048 + 1024 + 1024 KiB) and 3 MiB if one follows the other.
double MebibytesAtOnce(const std::vector<ServerProcess>& processes) {
    // At a moment when one process ends and another is forked, the one that ends goes first.
    std::vector<std::pair<int64_t, double>> changes;
    double shared = 0;
    for (const ServerProcess& process : processes) {
        // What is shared is read at the end and may exceed the peak; a negative figure would lower
        // the sum of the others.
        const double own = std::max(process.peakKiB - process.sharedKiB, 0.0);
        changes.emplace_back(process.forked, own);
        changes.emplace_back(process.ended, -own);
        shared = std::max(shared, process.sharedKiB);
    }
    std::ranges::sort(changes, [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    });
    double atOnce = 0, most = 0;
    for (const auto& [time, change] : changes) {
        atOnce += change;
        most = std::max(most, atOnce);
    }
    return processes.empty() ? 0 : (most + shared) / 1024;
}

double CpuSecondsOf(const std::vector<ServerProcess>& processes) {
    double seconds = 0;
    for (const ServerProcess& process : processes)
        seconds += process.cpuSeconds;
    return seconds;
}

std::vector<ServerProcess> ServerProcessesIn(StringView lines, int64_t since) {
    constexpr double c_microseconds = 1e6;
    std::vector<ServerProcess> processes;
    for (const String& line : Split(lines, '\n')) {
        const StringArray fields = Split(line, ' ');
        // Also passes over the empty piece after the last line break.
        if (fields.size() != 7)
            continue;
        const double peak = std::stod(fields[3]), files = std::stod(fields[4]), shared = std::stod(fields[5]);
        const double used = std::stod(fields[6]);
        // A negative figure is how a process says that it could not read it.
        if (peak < 0 || files < 0 || shared < 0 || used < 0)
            throw Error("A process of the bench's database server could not tell its memory or its processor time.");
        // Those of the preparation before the run may end as it starts.
        if (const int64_t forked = std::stoll(fields[1]); forked >= since)
            processes.push_back({forked, std::stoll(fields[2]), peak, files + shared, used / c_microseconds});
    }
    return processes;
}

WatchedServer::WatchedServer()
    : m_server(8,
               {Format("LD_PRELOAD={}", KESSALINE_PROCESS_PEAKS), Format("KESSALINE_SERVER_PEAKS={}", c_peaksFile)}) {
    // The loader leaves out a library that it cannot read, and says so only in the server's log.
    if (ReadFile(Format("/proc/{}/maps", m_server.Process())).find(KESSALINE_PROCESS_PEAKS) == String::npos)
        throw Error(Format("The bench's database server did not load {}, so the memory of its processes cannot be "
                           "measured: {}",
                           KESSALINE_PROCESS_PEAKS, m_server.Log()));
}

std::filesystem::path WatchedServer::PeaksFile() const {
    return std::filesystem::path(m_server.Folder()) / "data" / String(c_peaksFile);
}

std::set<pid_t> WatchedServer::Children() const {
    // The server forks on its one thread.
    const pid_t server = m_server.Process();
    std::set<pid_t> children;
    for (const String& child : Split(Trim(ReadFile(Format("/proc/{}/task/{}/children", server, server))), ' ')) {
        // Without children the text is empty, and `std::stol` would throw on an empty piece.
        if (!child.empty())
            children.insert(static_cast<pid_t>(std::stol(child)));
    }
    return children;
}

// Make it just before the command starts, after any preparation that uses the server, whose
// processes would otherwise be counted.
WatchedServer::Run::Run(const WatchedServer& server) : m_watched(server), m_start(Now()), m_before(server.Children()) {
    std::error_code none;
    const auto size = std::filesystem::file_size(server.PeaksFile(), none);
    // The file is missing until a first process has ended; the lines then count from its start.
    m_offset = none ? 0 : static_cast<size_t>(size);
}

WatchedServer::Served WatchedServer::Run::End() {
    // A backend ends just after its client lets it go.
    constexpr auto c_patience = std::chrono::seconds(20);
    const auto deadline = std::chrono::steady_clock::now() + c_patience;
    for (;;) {
        const std::set<pid_t> children = m_watched.Children();
        // Holds once each child still there was there before the run. Older children may end
        // meanwhile without harm. Both sets are sorted, as `includes` requires.
        if (std::ranges::includes(m_before, children))
            break;
        if (std::chrono::steady_clock::now() > deadline)
            throw Error("A process of the bench's database server that the run started did not end with it.");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::error_code none;
    if (!std::filesystem::exists(m_watched.PeaksFile(), none))
        return {};
    // The offset leaves out the lines of earlier runs, and `m_start` the processes forked before
    // this run that ended during it.
    const std::vector<ServerProcess> processes =
        ServerProcessesIn(ReadFile(m_watched.PeaksFile()).substr(m_offset), m_start);
    return {MebibytesAtOnce(processes), CpuSecondsOf(processes)};
}

}  // namespace kessaline::bench
