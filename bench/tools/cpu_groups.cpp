#include "cpu_groups.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/directories.h"
#include "platform/error.h"

namespace kessaline::bench {
namespace {

namespace fs = std::filesystem;

/// The shares of each group: those that a group has unless told otherwise, and a process of its own too.
constexpr StringView c_shares = "1024";

bool Lists(StringView list, StringView name) {
    return std::ranges::count(Split(list, ','), String(name)) > 0;
}

/// Writes `text` to a file of a control group, as one write; throws where the system refuses it.
void WriteToGroup(const fs::path& file, StringView text) {
    const int out = open(file.c_str(), O_WRONLY | O_CLOEXEC);
    const bool written = out >= 0 && write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int cause = errno;
    if (out >= 0)
        close(out);
    if (!written)
        throw Error(Format("Cannot write {}: {}.", file.string(), std::strerror(cause)));
}

void MoveInto(const fs::path& group, pid_t process) {
    WriteToGroup(group / "cgroup.procs", std::to_string(process));
}

// What the sweeper does runs in a child forked from a process that may have threads: only calls that are safe there.

struct SweptGroup {
    char folder[PATH_MAX];
    char processes[PATH_MAX + 16];
};

/// Moves each process still in `group` to the group whose processes' file is `own`, then removes `group`. True once
/// it is gone.
bool Sweep(const SweptGroup& group, const char* own) {
    static char listed[1 << 16];
    size_t length = 0;
    if (const int in = open(group.processes, O_RDONLY | O_CLOEXEC); in >= 0) {
        ssize_t part = 0;
        while (length < sizeof listed && (part = read(in, listed + length, sizeof listed - length)) > 0)
            length += static_cast<size_t>(part);
        close(in);
    }
    // A line a process, each moved by a write of its own. Those that do not fit are taken in the next round.
    size_t start = 0;
    for (size_t at = 0; at < length; ++at) {
        if (listed[at] != '\n')
            continue;
        if (const int out = open(own, O_WRONLY | O_CLOEXEC); out >= 0) {
            const ssize_t ignored = write(out, listed + start, at - start);
            static_cast<void>(ignored);
            close(out);
        }
        start = at + 1;
    }
    return rmdir(group.folder) == 0 || errno == ENOENT;
}

[[noreturn]] void RunSweeper(int lifeline, const SweptGroup (&groups)[2], const char* own) {
    // A session of its own, so that what ends the bench's process group, as a kill of the whole group, spares it.
    setsid();
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        sigaction(signal, &ignore, nullptr);
    char byte = 0;
    while (read(lifeline, &byte, 1) != 0 && errno == EINTR) {
    }
    // A process that forks as it is moved may leave a child behind once: a few rounds take it too.
    constexpr int c_rounds = 200;
    constexpr timespec c_pause{0, 20'000'000};
    for (int round = 0; round < c_rounds; ++round) {
        const bool commands = Sweep(groups[0], own), server = Sweep(groups[1], own);
        if (commands && server)
            _exit(0);
        nanosleep(&c_pause, nullptr);
    }
    _exit(1);
}

}  // namespace

std::optional<fs::path> OwnCpuGroup(StringView mounts, StringView groups) {
    std::optional<fs::path> mountPoint;
    for (const String& line : Split(mounts, '\n')) {
        const StringArray fields = Split(line, ' ');
        if (fields.size() >= 4 && fields[2] == "cgroup" && Lists(fields[3], "cpu")) {
            mountPoint = fields[1];
            break;
        }
    }
    if (!mountPoint)
        return std::nullopt;
    for (const String& line : Split(groups, '\n')) {
        // "number:controllers:path", the path beginning at the hierarchy's root.
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == String::npos || second == String::npos)
            continue;
        if (!Lists(StringView(line).substr(first + 1, second - first - 1), "cpu"))
            continue;
        const fs::path within = fs::path(line.substr(second + 1)).relative_path();
        return within.empty() ? *mountPoint : *mountPoint / within;
    }
    return std::nullopt;
}

bool AutogroupsAreOn() {
    std::error_code none;
    if (!fs::exists("/proc/sys/kernel/sched_autogroup_enabled", none))
        return false;
    return Trim(ReadFile("/proc/sys/kernel/sched_autogroup_enabled")) == "1";
}

std::unique_ptr<EvenShares> EvenShares::Make(String& why) {
    const std::optional<fs::path> own = OwnCpuGroup(ReadFile("/proc/self/mounts"), ReadFile("/proc/self/cgroup"));
    if (!own) {
        why = "the system has no hierarchy of control groups of the cpu controller alone";
        return nullptr;
    }
    const String prefix = Format("bench_tools-{}-", getpid());
    const fs::path commands = *own / (prefix + "commands"), server = *own / (prefix + "server");
    if (mkdir(commands.c_str(), 0755) != 0) {
        why = Format("{} cannot be made: {}", commands.string(), std::strerror(errno));
        return nullptr;
    }
    if (mkdir(server.c_str(), 0755) != 0) {
        why = Format("{} cannot be made: {}", server.string(), std::strerror(errno));
        rmdir(commands.c_str());
        return nullptr;
    }
    std::unique_ptr<EvenShares> shares(new EvenShares(*own, commands, server));
    try {
        for (const fs::path& group : {commands, server})
            WriteToGroup(group / "cpu.shares", c_shares);
        MoveInto(commands, getpid());
    } catch (const Error& error) {
        why = error.what();
        return nullptr;
    }
    return shares;
}

EvenShares::EvenShares(fs::path own, fs::path commands, fs::path server)
    : m_own(std::move(own)), m_commands(std::move(commands)), m_server(std::move(server)) {
    // Made before the fork, as the child may only make calls that are safe in it.
    SweptGroup groups[2]{};
    char ownProcesses[PATH_MAX + 16]{};
    const String ownFile = (m_own / "cgroup.procs").string();
    if (ownFile.size() >= sizeof ownProcesses)
        throw Error(Format("The path of {} is too long.", ownFile));
    std::strcpy(ownProcesses, ownFile.c_str());
    for (size_t i = 0; i < 2; ++i) {
        const fs::path& folder = i == 0 ? m_commands : m_server;
        const String processes = (folder / "cgroup.procs").string();
        if (processes.size() >= sizeof groups[i].folder)
            throw Error(Format("The path of {} is too long.", processes));
        std::strcpy(groups[i].folder, folder.c_str());
        std::strcpy(groups[i].processes, processes.c_str());
    }
    int lifeline[2];
    if (pipe2(lifeline, O_CLOEXEC) != 0)
        throw Error(Format("Cannot make a pipe: {}.", std::strerror(errno)));
    m_sweeper = fork();
    if (m_sweeper == 0) {
        close(lifeline[1]);
        RunSweeper(lifeline[0], groups, ownProcesses);
    }
    close(lifeline[0]);
    if (m_sweeper < 0) {
        close(lifeline[1]);
        for (const fs::path& folder : {m_commands, m_server})
            rmdir(folder.c_str());
        throw Error(Format("Cannot start the process that removes the bench's cpu groups: {}.", std::strerror(errno)));
    }
    m_lifeline = lifeline[1];
}

EvenShares::~EvenShares() {
    try {
        MoveInto(m_own, getpid());
    } catch (const Error&) {
        // The sweeper moves it then.
    }
    close(m_lifeline);
    int status = 0;
    while (waitpid(m_sweeper, &status, 0) < 0 && errno == EINTR) {
    }
}

void EvenShares::InServersGroup(const std::function<void()>& start) {
    MoveInto(m_server, getpid());
    try {
        start();
    } catch (...) {
        MoveInto(m_commands, getpid());
        throw;
    }
    MoveInto(m_commands, getpid());
}

}  // namespace kessaline::bench
