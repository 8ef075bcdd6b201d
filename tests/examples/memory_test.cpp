#include <cstdlib>
#include <fstream>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "examples/snapshot.h"
#include "examples/town.h"
#include "support/loader.h"

namespace kessaline {
namespace {

/// How a process ended: its status, or the signal that ended it, what it said on its error output, and, where it was
/// measured, the most address space that it held at once.
struct Ending {
    int status = -1;
    int signal = 0;
    String said;
    int64_t peakKilobytes = 0;
};

/// The most address space that the process `id` has held at once, as its status says, in kilobytes.
int64_t PeakOf(pid_t id) {
    std::ifstream status(Format("/proc/{}/status", id));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmPeak:"))
            return std::strtoll(line.c_str() + 7, nullptr, 10);
    }
    return 0;
}

/// Traces the child, stopped as it began, to its end, handing it the signals that it gets; the peak of its address
/// space is read as it exits, while it still has one.
int TracedToItsEnd(pid_t child, int64_t& peakKilobytes) {
    int status = 0;
    waitpid(child, &status, 0);
    ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
    ptrace(PTRACE_CONT, child, nullptr, nullptr);
    while (waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
        const int event = status >> 16;
        if (event == PTRACE_EVENT_EXIT)
            peakKilobytes = PeakOf(child);
        const intptr_t handed = event == 0 ? WSTOPSIG(status) : 0;
        ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(handed));
    }
    return status;
}

/// Runs the command line `words` with its address space limited to `limitKilobytes`, or to nothing where that is 0,
/// with its output gone; `measured` also finds its peak.
Ending RunLimited(const StringArray& words, int64_t limitKilobytes, bool measured = false) {
    const int said = memfd_create("said", MFD_CLOEXEC);
    std::vector<char*> arguments;
    for (const String& word : words)
        arguments.push_back(const_cast<char*>(word.c_str()));
    arguments.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int nothing = open("/dev/null", O_WRONLY);
        dup2(nothing, STDOUT_FILENO);
        dup2(said, STDERR_FILENO);
        if (measured) {
            ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
            raise(SIGSTOP);
        }
        const rlimit limit{.rlim_cur = static_cast<rlim_t>(limitKilobytes) * 1024,
                           .rlim_max = static_cast<rlim_t>(limitKilobytes) * 1024};
        if (limitKilobytes > 0)
            setrlimit(RLIMIT_AS, &limit);
        execv(arguments.front(), arguments.data());
        _exit(126);
    }
    Ending ending;
    int status = 0;
    if (measured)
        status = TracedToItsEnd(child, ending.peakKilobytes);
    else
        waitpid(child, &status, 0);
    ending.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ending.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    lseek(said, 0, SEEK_SET);
    for (char buffer[4096];;) {
        const ssize_t read = ::read(said, buffer, sizeof buffer);
        if (read <= 0)
            break;
        ending.said.append(buffer, static_cast<size_t>(read));
    }
    close(said);
    return ending;
}

/// Whether a run that memory could not carry ended as such a run must: with status 1, and with 000426 as its every
/// error; or before any of our code ran, where the system's loader found no room for the libraries.
testing::AssertionResult EndedForWantOfMemory(const Ending& ending) {
    if (ending.signal != 0)
        return testing::AssertionFailure() << "ended by signal " << ending.signal << ": " << ending.said;
    if (EndedByTheLoader(ending.status, ending.said))
        return testing::AssertionSuccess();
    bool told = false;
    for (StringView line : Split(ending.said, '\n')) {
        if (!line.starts_with("ERROR"))
            continue;
        if (!line.starts_with("ERROR 000426: "))
            return testing::AssertionFailure() << "status " << ending.status << ": " << ending.said;
        told = true;
    }
    if (ending.status != 1 || !told)
        return testing::AssertionFailure() << "status " << ending.status << ": " << ending.said;
    return testing::AssertionSuccess();
}

/// The rollback journals below the current folder, which a run that was taken back leaves none of.
StringArray JournalsLeft() {
    StringArray journals;
    for (const auto& entry : std::filesystem::recursive_directory_iterator("."))
        if (entry.is_regular_file() && entry.path().string().ends_with("-journal"))
            journals.push_back(entry.path());
    return journals;
}

/// The files that runs keep in hidden places below the current folder, the temporary folder among them: what a run
/// stages on its way to its outputs.
StringArray StagedFilesLeft() {
    StringArray staged;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(".")) {
        const String path = entry.path();
        if (entry.is_regular_file() && path.find("/.kessaline-") != String::npos)
            staged.push_back(path);
    }
    return staged;
}

/// The shares of a run's peak of address space that it is given: a few of them, or with KESSALINE_EVERY_STEP in the
/// environment, every fifth from 95 % to 25 %.
std::vector<int> SharesToTry() {
    if (std::getenv("KESSALINE_EVERY_STEP")) {
        std::vector<int> shares;
        for (int share = 95; share >= 25; share -= 5)
            shares.push_back(share);
        return shares;
    }
    return {85, 60, 40};
}

class UnderLimits : public testing::TestWithParam<Example> {
protected:
    void Restart() {
        m_town.reset();
        m_town.emplace("town.gpkg", m_script);
        std::for_each(m_commands.begin(), m_commands.end() - 1, RunCommand);
    }

    /// The example's call as a command line, which may replace what a run that memory did not stop made.
    StringArray Words() const {
        const Command& command = m_commands.back();
        StringArray words = {KESSALINE_COMMAND, command.name, "--overwrite", "--quiet"};
        const StringArray arguments = ArgumentsOf(command);
        words.insert(words.end(), arguments.begin(), arguments.end());
        return words;
    }

    const String m_script = MovedTo("town.gpkg", GetParam().text);
    const std::vector<Command> m_commands = CommandsOf(m_script);
    std::optional<Town> m_town;
};

TEST_P(UnderLimits, MemoryThatRunsShortEndsTheRunWithItsNumberAndChangesNoData) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer maps more address space than any limit here leaves";
#endif
    if (GetParam().ExpectedError())
        GTEST_SKIP() << "the tool cannot do its work here";
    Restart();
    const Ending whole = RunLimited(Words(), 0, true);
    // A call of the layers, graphs or results that the lines before it made has them only in their own session.
    if (whole.status != 0 && m_commands.size() > 1)
        GTEST_SKIP() << "its call takes what the lines before it made in their session: " << whole.said;
    ASSERT_EQ(whole.status, 0) << whole.said;
    ASSERT_GT(whole.peakKilobytes, 0);
    Restart();
    Snapshot before = SnapshotOfEverything();
    for (int share : SharesToTry()) {
        const int64_t limit = whole.peakKilobytes * share / 100;
        SCOPED_TRACE(Format("{} at {} % of its peak of {} kB: {} kB", m_commands.back().name, share,
                            whole.peakKilobytes, limit));
        const Ending ending = RunLimited(Words(), limit);
        // Whether it ended or not, it leaves nothing on its way.
        EXPECT_EQ(StagedFilesLeft(), StringArray());
        EXPECT_EQ(JournalsLeft(), StringArray());
        if (ending.status != 0) {
            EXPECT_TRUE(EndedForWantOfMemory(ending));
            EXPECT_EQ(Differences(before, SnapshotOfEverything()), "");
            // And it keeps no later run from its work.
            const Ending next = RunLimited(Words(), 0);
            EXPECT_EQ(next.status, 0) << next.said;
        }
        Restart();
        before = SnapshotOfEverything();
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, UnderLimits, testing::ValuesIn(AllExamples()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kessaline
