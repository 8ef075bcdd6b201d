#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include "platform/directories.h"
#include "platform/error.h"

namespace kessaline {

/// Turns the first `from` in the file into `to`, of the same length, in place, as another program that rewrites one
/// record of a file's catalogue would. Throws where the file holds no `from`.
inline void ChangeInPlace(const String& path, StringView from, StringView to) {
    const String bytes = ReadFile(path);
    const size_t at = bytes.find(from);
    if (at == String::npos || from.size() != to.size())
        throw Error(Format("{} holds no {} to change in place.", path, from));
    ReplaceFile(path, bytes.substr(0, at) + String(to) + bytes.substr(at + from.size()));
}

/// Another program, which holds an edit of a table open while it lives, or the lock of a domain that it changes, as
/// a second user would. The test program names it in KESSALINE_HOLD_EDIT.
class AnotherProgramEditing {
public:
    explicit AnotherProgramEditing(const String& path) : AnotherProgramEditing(path, StringArray{path}) {}
    AnotherProgramEditing(const String& workspace, const String& domain)
        : AnotherProgramEditing(workspace + '/' + domain, StringArray{"--domain", workspace, domain}) {}
    AnotherProgramEditing(const AnotherProgramEditing&) = delete;
    AnotherProgramEditing& operator=(const AnotherProgramEditing&) = delete;
    ~AnotherProgramEditing() { End(); }

    /// Has the program end its edit, uncommitted, and waits until it has.
    void End() {
        if (m_program < 0)
            return;
        close(m_input);
        int status = 0;
        waitpid(m_program, &status, 0);
        m_program = -1;
    }

private:
    AnotherProgramEditing(const String& path, const StringArray& arguments) {
        int input[2], output[2];
        if (pipe(input) != 0 || pipe(output) != 0)
            throw Error("Cannot make pipes.");
        m_program = fork();
        if (m_program == 0) {
            dup2(input[0], STDIN_FILENO);
            dup2(output[1], STDOUT_FILENO);
            for (const int end : {input[0], input[1], output[0], output[1]})
                close(end);
            std::vector<char*> argv{const_cast<char*>("hold_edit")};
            for (const String& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            execv(KESSALINE_HOLD_EDIT, argv.data());
            _exit(127);
        }
        close(input[0]);
        close(output[1]);
        m_input = input[1];
        String said;
        char letter = 0;
        while (read(output[0], &letter, 1) == 1 && letter != '\n')
            said += letter;
        close(output[0]);
        if (said != "editing") {
            End();
            throw Error(Format("The other program could not edit {}.", path));
        }
    }

    pid_t m_program = -1;
    int m_input = -1;
};

}  // namespace kessaline
