#include "support/killed_run.h"

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/directories.h"
#include "platform/error.h"

namespace kessaline {
namespace {

/// The system calls that change a file or speak to a database.
constexpr uint32_t c_writes[] = {
    SYS_write,  SYS_writev,  SYS_pwrite64, SYS_ftruncate, SYS_sendfile, SYS_copy_file_range,
    SYS_sendto, SYS_mkdirat, SYS_linkat,   SYS_unlinkat,  SYS_renameat, SYS_renameat2,
#ifdef SYS_rename  // Newer processors have only the forms above.
    SYS_mkdir,  SYS_rmdir,   SYS_link,     SYS_unlink,    SYS_rename,
#endif
};

/// A filter that makes a process stop for its tracer before each of those calls; and, `withoutNamelessFiles`, fail to
/// make a file without a name, as on a file system that cannot.
std::vector<sock_filter> StopsBeforeWrites(bool withoutNamelessFiles) {
    std::vector<sock_filter> filter = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    if (withoutNamelessFiles) {
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3));
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])));
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_TMPFILE & ~O_DIRECTORY, 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP));
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    }
    for (uint32_t call : c_writes) {
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return filter;
}

/// Starts the command in a process group of its own, stopped for tracing.
pid_t StartTraced(const StringArray& given, bool withoutNamelessFiles) {
    // The leak checker of a sanitized build cannot work under a tracer.
    StringArray words = {"env", "LSAN_OPTIONS=detect_leaks=0"};
    words.insert(words.end(), given.begin(), given.end());
    std::vector<char*> pointers(words.size() + 1);
    std::ranges::transform(words, pointers.begin(), [](String& word) { return word.data(); });
    std::vector<sock_filter> filter = StopsBeforeWrites(withoutNamelessFiles);
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};

    const pid_t runner = fork();
    if (runner == 0) {
        setpgid(0, 0);
        dup2(open("/dev/null", O_WRONLY), STDOUT_FILENO);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 && prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0)
            execv("/usr/bin/env", pointers.data());
        _exit(EXIT_FAILURE);
    }
    int status = 0;
    if (waitpid(runner, &status, 0) != runner || !WIFSTOPPED(status))
        throw Error("The runner cannot be traced.");
    ptrace(PTRACE_SETOPTIONS, runner, nullptr,
           PTRACE_O_TRACESECCOMP | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
    return runner;
}

/// Runs the command, calling `stop(thread)` before each of those calls; where it returns true, the command is killed.
template <class Stop>
int64_t RunTraced(const StringArray& words, Stop&& stop, bool withoutNamelessFiles = false) {
    const pid_t runner = StartTraced(words, withoutNamelessFiles);
    int64_t writes = 0;
    int status = 0;
    for (pid_t thread = runner; thread > 0; thread = waitpid(-runner, &status, __WALL)) {
        if (status >> 16 == PTRACE_EVENT_SECCOMP) {
            ++writes;
            if (stop(thread))
                kill(runner, SIGKILL);
        }
        ptrace(PTRACE_CONT, thread, nullptr, nullptr);
    }
    return writes;
}

String LastPart(const String& path) {
    return path.substr(path.find_last_of('/') + 1);
}

/// A text in the memory of a stopped thread.
String TextAt(pid_t thread, uint64_t address) {
    String text;
    char part[64];
    for (;;) {
        iovec local{part, sizeof(part)}, remote{reinterpret_cast<void*>(address + text.size()), sizeof(part)};
        const ssize_t read = process_vm_readv(thread, &local, 1, &remote, 1, 0);
        if (read <= 0)
            return text;
        const char* end = std::find(part, part + read, '\0');
        text.append(part, static_cast<size_t>(end - part));
        if (end != part + read)
            return text;
    }
}

/// The call that the thread has stopped before.
std::optional<__ptrace_syscall_info> CallOf(pid_t thread) {
    __ptrace_syscall_info call{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, thread, sizeof(call), &call) <= 0 || call.op != PTRACE_SYSCALL_INFO_SECCOMP)
        return std::nullopt;
    return call;
}

/// What the call changes.
String WrittenName(pid_t thread, const __ptrace_syscall_info& call) {
    const auto& arguments = call.seccomp.args;
    const auto descriptor = [&](uint64_t held) {
        char path[4096];
        const String link = Format("/proc/{}/fd/{}", thread, static_cast<int>(held));
        const ssize_t length = readlink(link.c_str(), path, sizeof(path));
        const String target = length > 0 ? String(path, static_cast<size_t>(length)) : String();
        return target.starts_with('/') ? LastPart(target) : String();
    };
    switch (call.seccomp.nr) {
        case SYS_write:
        case SYS_writev:
        case SYS_pwrite64:
        case SYS_ftruncate:
        case SYS_sendfile: return descriptor(arguments[0]);
        case SYS_copy_file_range: return descriptor(arguments[2]);
        case SYS_mkdirat:
        case SYS_unlinkat: return LastPart(TextAt(thread, arguments[1]));
        case SYS_linkat:
        case SYS_renameat:
        case SYS_renameat2: return LastPart(TextAt(thread, arguments[3]));
#ifdef SYS_rename
        case SYS_mkdir:
        case SYS_rmdir:
        case SYS_unlink: return LastPart(TextAt(thread, arguments[0]));
        case SYS_link:
        case SYS_rename: return LastPart(TextAt(thread, arguments[1]));
#endif
        default: return {};
    }
}

String WrittenName(pid_t thread) {
    const auto call = CallOf(thread);
    return call ? WrittenName(thread, *call) : String();
}

/// Where the thread's next write() through a descriptor goes.
int64_t PositionOf(pid_t thread, uint64_t descriptor) {
    String info;
    try {
        info = ReadFile(Format("/proc/{}/fdinfo/{}", thread, static_cast<int>(descriptor)));
    } catch (const Error&) {
        return -1;
    }
    const size_t at = info.find("pos:");
    return at == String::npos ? -1 : std::strtoll(info.c_str() + at + 4, nullptr, 10);
}

/// The rollback journals that a traced run leaves to be played back within a commit, as its calls show. A journal is
/// to be played back once the first bytes of its header are written as a commit writes them, not zero, until it is
/// removed, emptied or its header zeroed. A commit then writes the database that it saves and removes it; a journal
/// written again after that, as where pages reach the database before their commit, is played back outside one. A
/// call is let go before the next is seen, and may not have been carried out when the run is killed: a journal counts
/// from the call that marks it, and until the thread that removes it calls again.
class JournalsLeft {
public:
    /// When `thread` stops before a call: the call before it has been carried out.
    void Stopped(pid_t thread) {
        if (const auto removed = m_removing.extract(thread))
            m_live.erase(removed.mapped());
    }

    /// Before each call that is let go.
    void Follow(pid_t thread) {
        Stopped(thread);
        const auto call = CallOf(thread);
        const String name = call ? WrittenName(thread, *call) : String();
        if (const auto saving = m_live.find(name + "-journal"); saving != m_live.end() && saving->second == c_marked)
            saving->second = c_databaseWritten;
        // A journal renamed, as one that is kept, goes as one that is removed.
        if (call && (call->seccomp.nr == SYS_renameat || call->seccomp.nr == SYS_renameat2)) {
            if (const String from = LastPart(TextAt(thread, call->seccomp.args[1])); from.ends_with("-journal")) {
                m_removing[thread] = from;
                return;
            }
        }
        if (!name.ends_with("-journal"))
            return;
        const auto& arguments = call->seccomp.args;
        switch (call->seccomp.nr) {
            case SYS_write:
            case SYS_pwrite64: {
                const int64_t offset = call->seccomp.nr == SYS_write ? PositionOf(thread, arguments[0])
                                                                     : static_cast<int64_t>(arguments[3]);
                char first = 0;
                iovec local{&first, 1}, remote{reinterpret_cast<void*>(arguments[1]), 1};
                const bool header =
                    offset == 0 && arguments[2] > 0 && process_vm_readv(thread, &local, 1, &remote, 1, 0) == 1;
                const auto removing = [&name](const auto& removal) { return removal.second == name; };
                if (header && first == 0) {
                    m_removing[thread] = name;
                } else if (const auto live = m_live.find(name);
                           live != m_live.end() && !(header && std::ranges::any_of(m_removing, removing))) {
                    live->second = live->second == c_marked ? c_marked : c_outsideCommit;
                } else if (header) {
                    // Marked after a removal, or the zeroing of its header, that is still let go: on another thread,
                    // whose next call has not been seen yet.
                    std::erase_if(m_removing, removing);
                    m_live[name] = c_marked;
                }
                return;
            }
            case SYS_writev:
            case SYS_sendfile:
            case SYS_copy_file_range:
                if (const auto live = m_live.find(name); live != m_live.end() && live->second != c_marked)
                    live->second = c_outsideCommit;
                return;
            case SYS_ftruncate:
                if (arguments[1] == 0)
                    m_removing[thread] = name;
                return;
            case SYS_unlinkat:
#ifdef SYS_unlink
            case SYS_unlink:
#endif
                m_removing[thread] = name;
                return;
            default: return;
        }
    }

    /// Once the run is killed: the journals of the commit within which it was.
    StringArray WithinCommit() const {
        StringArray journals;
        for (const auto& [journal, state] : m_live) {
            if (state != c_outsideCommit)
                journals.push_back(journal);
        }
        return journals;
    }

private:
    enum State { c_marked, c_databaseWritten, c_outsideCommit };
    std::map<String, State> m_live;
    /// The journal that each thread's last call removes.
    std::map<pid_t, String> m_removing;
};

}  // namespace

int64_t RunUntilWrite(const StringArray& words, int64_t nth) {
    int64_t stops = 0;
    return RunTraced(words, [&](pid_t) { return ++stops == nth; });
}

int64_t RunUntilWrite(const StringArray& words, int64_t nth, StringArray& liveJournals, bool withoutNamelessFiles) {
    int64_t stops = 0;
    JournalsLeft journals;
    const int64_t writes = RunTraced(
        words,
        [&](pid_t thread) {
            if (++stops == nth) {
                journals.Stopped(thread);
                return true;
            }
            journals.Follow(thread);
            return false;
        },
        withoutNamelessFiles);
    liveJournals = journals.WithinCommit();
    return writes;
}

StringArray RemovedFiles(const StringArray& words) {
    StringArray names;
    RunTraced(words, [&](pid_t thread) {
        const auto call = CallOf(thread);
        const bool removes = call && (call->seccomp.nr == SYS_unlinkat
#ifdef SYS_unlink
                                      || call->seccomp.nr == SYS_unlink
#endif
                                     );
        if (removes)
            names.push_back(WrittenName(thread, *call));
        return false;
    });
    return names;
}

StringArray WrittenNames(const StringArray& words, bool withoutNamelessFiles) {
    StringArray names;
    RunTraced(
        words,
        [&](pid_t thread) {
            names.push_back(WrittenName(thread));
            return false;
        },
        withoutNamelessFiles);
    return names;
}

}  // namespace kessaline
