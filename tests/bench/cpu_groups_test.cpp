#include "cpu_groups.h"

#include <csignal>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/directories.h"

namespace kessaline::bench {
namespace {

namespace fs = std::filesystem;

constexpr StringView c_mountsV1 = "sysfs /sys sysfs rw,nosuid 0 0\n"
                                  "tmpfs /sys/fs/cgroup tmpfs rw,relatime,mode=755 0 0\n"
                                  "cgroup /sys/fs/cgroup/cpuacct cgroup rw,relatime,cpuacct 0 0\n"
                                  "cgroup /sys/fs/cgroup/cpu cgroup rw,relatime,cpu 0 0\n"
                                  "cgroup2 /sys/fs/cgroup/unified cgroup2 rw,relatime 0 0\n";

TEST(CpuGroups, AreFoundInTheHierarchyOfTheCpuController) {
    struct Case {
        const char* what;
        StringView mounts, groups;
        std::optional<fs::path> found;
    };
    const Case cases[] = {
        {"at the root", c_mountsV1, "2:cpuacct:/\n1:cpu:/\n0::/\n", fs::path("/sys/fs/cgroup/cpu")},
        {"in a group of its own, not cpuacct's", c_mountsV1, "2:cpuacct:/other\n1:cpu:/a/b\n0::/\n",
         fs::path("/sys/fs/cgroup/cpu/a/b")},
        {"with cpuacct in one hierarchy", "cgroup /sys/fs/cgroup/cpu,cpuacct cgroup rw,nosuid,cpu,cpuacct 0 0\n",
         "4:cpu,cpuacct:/user\n", fs::path("/sys/fs/cgroup/cpu,cpuacct/user")},
        {"only the unified hierarchy", "cgroup2 /sys/fs/cgroup cgroup2 rw,nosuid 0 0\n", "0::/user.slice\n",
         std::nullopt},
        {"a hierarchy of cpusets, which is not the cpu controller's",
         "cgroup /sys/fs/cgroup/cpuset cgroup rw,cpuset 0 0\n", "3:cpuset:/\n", std::nullopt},
        {"mounted, but the process's groups not told", c_mountsV1, "0::/\n", std::nullopt},
    };
    for (const Case& tried : cases)
        EXPECT_EQ(OwnCpuGroup(tried.mounts, tried.groups), tried.found) << tried.what;
}

/// The folder of the cpu group of a process.
fs::path CpuGroupOf(pid_t process) {
    return OwnCpuGroup(ReadFile("/proc/self/mounts"), ReadFile(Format("/proc/{}/cgroup", process))).value();
}

/// A program that waits to be ended, as the server's do, which keep no file of the bench open.
[[noreturn]] void Wait() {
    execl("/bin/sleep", "sleep", "1000", nullptr);
    _exit(1);
}

/// A process that waits to be ended, having forked another that does too.
pid_t StartWaitingPair() {
    const pid_t child = fork();
    if (child == 0) {
        if (fork() < 0)
            _exit(1);
        Wait();
    }
    return child;
}

/// The processes that `process` forked.
std::vector<pid_t> ChildrenOf(pid_t process) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::vector<pid_t> children;
        for (const String& child : Split(Trim(ReadFile(Format("/proc/{}/task/{}/children", process, process))), ' '))
            if (!child.empty())
                children.push_back(static_cast<pid_t>(std::stol(child)));
        if (!children.empty())
            return children;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return {};
}

TEST(CpuGroups, EachSideRunsInAGroupOfItsOwnOfEqualSharesAndBothGoAsTheyEnd) {
    String why;
    const fs::path own = CpuGroupOf(getpid());
    std::unique_ptr<EvenShares> shares = EvenShares::Make(why);
    if (!shares) {
        EXPECT_FALSE(why.empty());
        GTEST_SKIP() << "This machine lets no cpu groups be made: " << why;
    }
    EXPECT_EQ(shares->OwnGroup(), own);
    EXPECT_EQ(CpuGroupOf(getpid()), shares->CommandsGroup());
    EXPECT_EQ(shares->CommandsGroup().parent_path(), own);
    EXPECT_EQ(ReadFile(shares->CommandsGroup() / "cpu.shares"), ReadFile(shares->ServersGroup() / "cpu.shares"));

    // What the server starts stays in its group with what that forks; the bench goes back to the commands'.
    pid_t server = 0;
    shares->InServersGroup([&] { server = StartWaitingPair(); });
    ASSERT_GT(server, 0);
    const std::vector<pid_t> forked = ChildrenOf(server);
    ASSERT_EQ(forked.size(), 1);
    EXPECT_EQ(CpuGroupOf(server), shares->ServersGroup());
    EXPECT_EQ(CpuGroupOf(forked[0]), shares->ServersGroup());
    EXPECT_EQ(CpuGroupOf(getpid()), shares->CommandsGroup());
    const pid_t command = fork();
    if (command == 0)
        Wait();
    EXPECT_EQ(CpuGroupOf(command), shares->CommandsGroup());

    // As the bench ends, once its server and commands have ended.
    for (const pid_t process : {forked[0], server, command})
        kill(process, SIGKILL);
    for (const pid_t process : {server, command})
        waitpid(process, nullptr, 0);
    const fs::path commands = shares->CommandsGroup(), served = shares->ServersGroup();
    shares.reset();
    EXPECT_FALSE(fs::exists(commands));
    EXPECT_FALSE(fs::exists(served));
    EXPECT_EQ(CpuGroupOf(getpid()), own);
}

TEST(CpuGroups, GoAlsoWhereTheBenchIsKilledWithWhatItLeftInThemMovedBack) {
    const fs::path own = CpuGroupOf(getpid());
    int told[2];
    ASSERT_EQ(pipe(told), 0);
    const pid_t bench = fork();
    if (bench == 0) {
        // Tells the groups and what it left in the server's, then waits to be killed with its process group, as a
        // user's interrupt of the terminal's job kills them all.
        setpgid(0, 0);
        String why;
        const std::unique_ptr<EvenShares> shares = EvenShares::Make(why);
        pid_t server = 0;
        if (shares)
            shares->InServersGroup([&] {
                server = fork();
                if (server == 0) {
                    // Out of the bench's process group, so that it outlives the kill as a stray process would.
                    setpgid(0, 0);
                    Wait();
                }
                // Also here, so that it is out of the group before the bench tells of it.
                setpgid(server, server);
            });
        const String text =
            shares ? Format("{}\n{}\n{}\n", server, shares->CommandsGroup().string(), shares->ServersGroup().string())
                   : "0\n" + why + "\n";
        if (write(told[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            _exit(1);
        pause();
        _exit(0);
    }
    close(told[1]);
    String text;
    char buffer[4096];
    for (ssize_t length = 0; (length = read(told[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<size_t>(length));
        if (std::ranges::count(text, '\n') >= 3 || text.starts_with("0\n"))
            break;
    }
    close(told[0]);
    const StringArray lines = Split(Trim(text), '\n');
    ASSERT_GE(lines.size(), 2);
    kill(-bench, SIGKILL);
    waitpid(bench, nullptr, 0);
    const pid_t left = static_cast<pid_t>(std::stol(lines[0]));
    if (left == 0)
        GTEST_SKIP() << "This machine lets no cpu groups be made: " << lines[1];
    ASSERT_EQ(lines.size(), 3);

    for (int attempt = 0; attempt < 500 && (fs::exists(lines[1]) || fs::exists(lines[2])); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fs::exists(lines[1]));
    EXPECT_FALSE(fs::exists(lines[2]));
    EXPECT_EQ(CpuGroupOf(left), own);
    kill(left, SIGKILL);
}

}  // namespace
}  // namespace kessaline::bench
