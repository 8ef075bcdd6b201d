// The command that users run. It holds Ctrl-C and SIGTERM back, which stay pending across execve, and starts the
// command's own program, which hears them from its first code on and then lets them through: a signal that comes
// while the loader maps the program's libraries, before any of its code runs, is heard as a cancel, where it ended
// the process unsaid. It is linked statically, so that no loader runs before it, and on x86-64 it holds them back in
// its very first instructions, before the C library starts.

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <initializer_list>

#include <alloca.h>
#include <unistd.h>

extern "C" {
/// The signals held back at the entry, and those that were held back before, as the kernel keeps sets of them.
unsigned long kessaline_stopping = (1UL << (SIGINT - 1)) | (1UL << (SIGTERM - 1));
unsigned long kessaline_before = 0;
/// Whether the entry held them back.
unsigned char kessaline_held_at_entry = 0;
}

#if defined(__x86_64__)
// rt_sigprocmask(SIG_BLOCK, &kessaline_stopping, &kessaline_before, 8), then the C library's own entry, with the
// registers that it reads as the kernel left them: the stack, and %rdx, which is 0.
asm(R"(
    .text
    .globl kessaline_entry
    .type kessaline_entry, @function
kessaline_entry:
    mov $14, %eax
    xor %edi, %edi
    lea kessaline_stopping(%rip), %rsi
    lea kessaline_before(%rip), %rdx
    mov $8, %r10d
    syscall
    test %rax, %rax
    jnz 1f
    movb $1, kessaline_held_at_entry(%rip)
1:
    xor %edx, %edx
    jmp _start
    .size kessaline_entry, .-kessaline_entry
)");
#endif

int main(int, char** argv) {
    sigset_t stopping, before;
    sigemptyset(&before);
    if (!kessaline_held_at_entry) {
        sigemptyset(&stopping);
        sigaddset(&stopping, SIGINT);
        sigaddset(&stopping, SIGTERM);
        sigprocmask(SIG_BLOCK, &stopping, &before);
    } else {
        if (kessaline_before & (1UL << (SIGINT - 1)))
            sigaddset(&before, SIGINT);
        if (kessaline_before & (1UL << (SIGTERM - 1)))
            sigaddset(&before, SIGTERM);
    }
    // The program lets through those that this held back, not those held back before it, as the environment says.
    static char note[] = KESSALINE_HELD_SIGNALS "=it";
    char* const held = note + sizeof KESSALINE_HELD_SIGNALS;
    if (sigismember(&before, SIGINT))
        std::memmove(held, held + 1, 2);
    if (sigismember(&before, SIGTERM))
        held[held[0] == 't' ? 0 : 1] = '\0';
    size_t count = 0;
    while (environ[count])
        ++count;
    char** environment = static_cast<char**>(alloca((count + 2) * sizeof(char*)));
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        if (std::strncmp(environ[i], note, sizeof KESSALINE_HELD_SIGNALS) != 0)
            environment[kept++] = environ[i];
    }
    environment[kept++] = note;
    environment[kept] = nullptr;

    // Beside this one, where the link that names it leads.
    static const char c_program[] = KESSALINE_PROGRAM;
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - sizeof c_program - 1);
    if (length > 0) {
        path[length] = '\0';
        char* slash = std::strrchr(path, '/');
        std::strcpy(slash ? slash + 1 : path, c_program);
        execve(path, argv, environment);
    }
    const char* const reason = strerrordesc_np(errno);
    for (const char* part : {"ERROR: The command cannot start its program ", length > 0 ? path : c_program, ": ",
                             reason ? reason : "unknown error", ". Install it again.\n"}) {
        if (write(STDERR_FILENO, part, std::strlen(part)) < 0)
            break;
    }
    return 1;
}
