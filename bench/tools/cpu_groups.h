#pragma once

#include <functional>
#include <memory>

#include <sys/types.h>

#include "platform/string.h"

namespace kessaline::bench {

/// Of the system's mounts (as /proc/self/mounts lists them) and a process's groups (as /proc/PID/cgroup lists them):
/// the folder of the process's own group in the hierarchy of control groups that holds the cpu controller, where one is
/// mounted as a hierarchy of its own (control groups of the first version); nothing where none is.
std::optional<std::filesystem::path> OwnCpuGroup(StringView mounts, StringView groups);

/// Two cpu control groups of equal shares, beneath the bench's own: one for the commands that the bench times, ours or
/// a peer's, and one for its database server, with every process that the server forks. Each side of a raced row then
/// gets one share of the processor beside the machine's other load, where the kernel's autogroups would give each of
/// the server's processes a share of its own, as each is a session of its own, and our command's threads the one of
/// the bench's session.
class EvenShares {
public:
    /// Makes both and moves the bench into the commands' group; nothing where the system has no cpu hierarchy of its
    /// own or the bench may not make groups there, and then `why` says why. Both go as this object ends, and also where
    /// the bench ends without ending it, as when it is killed: a process that it leaves behind then moves what is still
    /// in them back to the bench's own group and removes them.
    static std::unique_ptr<EvenShares> Make(String& why);
    ~EvenShares();
    EvenShares(const EvenShares&) = delete;
    EvenShares& operator=(const EvenShares&) = delete;

    /// Runs `start` with the bench in the server's group, so that what it starts stays there with all that that
    /// forks; the bench then goes back to the commands' group.
    void InServersGroup(const std::function<void()>& start);

    const std::filesystem::path& CommandsGroup() const { return m_commands; }
    const std::filesystem::path& ServersGroup() const { return m_server; }
    /// The bench's own group, to which all goes back.
    const std::filesystem::path& OwnGroup() const { return m_own; }

private:
    EvenShares(std::filesystem::path own, std::filesystem::path commands, std::filesystem::path server);

    std::filesystem::path m_own, m_commands, m_server;
    /// The process that removes the groups where the bench ends without ending this object, and the end of the pipe
    /// whose closing tells it so.
    pid_t m_sweeper = 0;
    int m_lifeline = -1;
};

/// Whether the kernel gives each session a share of the processor of its own.
bool AutogroupsAreOn();

}  // namespace kessaline::bench
