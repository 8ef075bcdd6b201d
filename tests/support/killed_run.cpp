#include "support/killed_run.h"

#include <algorithm>
#include <csignal>
#include <cstddef>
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

/// A filter that makes a process stop for its tracer before each of those calls.
std::vector<sock_filter> StopsBeforeWrites() {
    std::vector<sock_filter> filter = {BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    for (uint32_t call : c_writes) {
        filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 1));
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE));
    }
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return filter;
}

/// Starts the command in a process group of its own, stopped for tracing.
pid_t StartTraced(const StringArray& given) {
    // The leak checker of a sanitized build cannot work under a tracer.
    StringArray words = {"env", "LSAN_OPTIONS=detect_leaks=0"};
    words.insert(words.end(), given.begin(), given.end());
    std::vector<char*> pointers(words.size() + 1);
    std::ranges::transform(words, pointers.begin(), [](String& word) { return word.data(); });
    std::vector<sock_filter> filter = StopsBeforeWrites();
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
int64_t RunTraced(const StringArray& words, Stop&& stop) {
    const pid_t runner = StartTraced(words);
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

/// What the call that the thread has stopped before changes.
String WrittenName(pid_t thread) {
    __ptrace_syscall_info call{};
    if (ptrace(PTRACE_GET_SYSCALL_INFO, thread, sizeof(call), &call) <= 0 || call.op != PTRACE_SYSCALL_INFO_SECCOMP)
        return {};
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

}  // namespace

int64_t RunUntilWrite(const StringArray& words, int64_t nth) {
    int64_t stops = 0;
    return RunTraced(words, [&](pid_t) { return ++stops == nth; });
}

StringArray WrittenNames(const StringArray& words) {
    StringArray names;
    RunTraced(words, [&](pid_t thread) {
        names.push_back(WrittenName(thread));
        return false;
    });
    return names;
}

}  // namespace kessaline
