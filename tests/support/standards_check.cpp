/*
 * Reports files in a test's folder that break their format's standard, as failures of the running
 * test. CheckStandards walks the folder, reduces each file of a known extension to a Content, and
 * passes those not yet known as good to a Python process, which gets a path and answers with a
 * line. DamagedOnPurpose enters a content as good beforehand. Both work on the one Checked of the
 * program, under its mutex.
 */
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/isolation.h"

extern char** environ;

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// The extensions of the files that the checker knows the standards of.
constexpr StringView c_checked[] = {".gpkg", ".tif", ".tiff", ".dxf"};

/// A file's content, as its size and a hash of its bytes.
using Content = std::pair<uintmax_t, size_t>;

// Gives none for a file that cannot be opened, which CheckStandards then skips.
std::optional<Content> ContentOf(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string chunk(1 << 20, '\0');
    size_t hash = 0;
    uintmax_t size = 0;
    // The last read comes up short and fails, yet its bytes count: a file of 2.5 MiB gives two
    // full chunks and one of half a MiB, before a read of nothing ends the loop.
    while (file.read(chunk.data(), std::ssize(chunk)) || file.gcount() > 0) {
        const auto read = static_cast<size_t>(file.gcount());
        size += read;
        // Multiplying before each chunk is mixed in makes the order of the chunks matter.
        hash = hash * 1099511628211U ^ std::hash<std::string_view>{}({chunk.data(), read});
    }
    return Content{size, hash};
}

/// The Python process that checks files, one path a line, started with the first file and kept until the program
/// ends, when its input closes and it ends too.
class Checker {
public:
    /// Null when the file keeps its standard, else what is wrong.
    std::optional<String> Check(const fs::path& path) {
        // True for the first file and again after Stopped. If Start fails, the socket stays -1, so
        // the send below fails and the file is reported.
        if (m_socket < 0)
            Start();
        const std::string line = path.string() + "\n";
        if (send(m_socket, line.data(), line.size(), MSG_NOSIGNAL) != std::ssize(line))
            return Stopped();
        std::string answer;
        // Reads up to the end of one line only, which keeps questions and answers in step.
        for (char c = 0; c != '\n';) {
            if (recv(m_socket, &c, 1, 0) != 1)
                return Stopped();
            answer += c;
        }
        answer.pop_back();
        if (answer == "ok")
            return std::nullopt;
        // "bad no extent" gives "no extent"; any other line is passed on whole as the fault.
        return answer.starts_with("bad ") ? answer.substr(4) : answer;
    }

private:
    void Start() {
        // Both ends close on exec, so that other programs started by the tests do not hold the
        // connection open. The copies that become the checker's input and output stay open; its
        // error output remains the test program's.
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        char python[] = "/usr/bin/python3", script[] = KESSALINE_CHECK_STANDARDS;
        char* arguments[] = {python, script, nullptr};
        pid_t child = 0;
        const int failed = posix_spawn(&child, python, &actions, nullptr, arguments, environ);
        posix_spawn_file_actions_destroy(&actions);
        // With this end still open here, recv would wait forever after the checker's death instead
        // of seeing the end.
        close(ends[1]);
        if (failed != 0) {
            close(ends[0]);
            return;
        }
        m_socket = ends[0];
    }

    // The text goes back as the file's fault, so the file is not remembered as good, and the next
    // one starts a new checker.
    String Stopped() {
        close(m_socket);
        m_socket = -1;
        return "the checker of standards (" KESSALINE_CHECK_STANDARDS ") stopped; see its messages above";
    }

    int m_socket = -1;
};

struct Checked {
    std::mutex mutex;
    Checker checker;
    /// Contents that passed, or that a test damaged on purpose.
    std::set<Content> passed;
};

Checked& State() {
    static Checked state;
    return state;
}

bool IsChecked(const fs::path& path) {
    String extension = path.extension().string();
    // "MAP.TIF" counts as ".tif". The unsigned char matters, as tolower is undefined for negative
    // values.
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
    return std::ranges::find(c_checked, extension) != std::end(c_checked);
}

}  // namespace

void CheckStandards(const fs::path& folder) {
    Checked& state = State();
    // Held for the whole walk, as the checker's one socket takes a question and its answer at a
    // time.
    const std::lock_guard lock(state.mutex);
    std::error_code ignored;
    for (fs::recursive_directory_iterator entry(folder, ignored), end; entry != end; entry.increment(ignored)) {
        if (!entry->is_regular_file(ignored) || entry->is_symlink(ignored) || !IsChecked(entry->path()))
            continue;
        // A copy under another name has the same content and is not checked twice. Faulty contents
        // are not remembered, so they fail each time they are met.
        const std::optional<Content> content = ContentOf(entry->path());
        if (!content || state.passed.contains(*content))
            continue;
        if (const std::optional<String> fault = state.checker.Check(entry->path()))
            ADD_FAILURE() << fs::relative(entry->path(), folder, ignored).string()
                          << " breaks its standard: " << *fault;
        else
            state.passed.insert(*content);
    }
}

// Goes by the content at the time of the call, so it must come after the damage and before
// CheckStandards; a file changed again later is checked as usual.
void DamagedOnPurpose(StringView path) {
    Checked& state = State();
    const std::lock_guard lock(state.mutex);
    if (const std::optional<Content> content = ContentOf(fs::path(path)))
        state.passed.insert(*content);
}

}  // namespace kessaline
