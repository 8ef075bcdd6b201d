/*
 * Works out from a parameter's text where a password is to come from, and fetches it only on
 * request. `Parse` keeps a variable's name, or an empty name that stands for the prompt, and
 * `Reveal` chooses between the two by that alone. `PasswordOf` joins this to a tool's parameters.
 */
#include "host/framework/password.h"

#include <cstdio>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "host/framework/parameter_values.h"
#include "platform/error.h"

namespace kessaline {
namespace {

constexpr StringView c_environmentPrefix = "env:";

/// Reads one line from the controlling terminal with echo off, so that neither the screen nor a pipe sees it.
String ReadFromTerminal(StringView parameter) {
    const int terminal = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (terminal < 0)
        throw Error(Format("{}: no terminal answers the prompt for the password. Give env:NAME instead.", parameter),
                    E_INVALIDARG);
    termios saved{};
    // When the settings cannot be read there are none to restore, so echo is then left alone at
    // both ends.
    const bool isTerminal = tcgetattr(terminal, &saved) == 0;
    if (isTerminal) {
        termios silent = saved;
        // Only the echo goes: input still arrives by whole lines, so the user can correct a typing
        // mistake before Enter.
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(terminal, TCSAFLUSH, &silent);
    }
    const String question = Format("Password for {}: ", parameter);
    [[maybe_unused]] const ssize_t written = write(terminal, question.data(), question.size());
    String password;
    // Stops at the line's end, at the end of input or at a failed read, and takes what came before
    // as the password.
    for (char c = 0; read(terminal, &c, 1) == 1 && c != '\n';)
        password += c;
    if (isTerminal)
        tcsetattr(terminal, TCSAFLUSH, &saved);
    [[maybe_unused]] const ssize_t ended = write(terminal, "\n", 1);
    close(terminal);
    if (password.ends_with('\r'))
        password.pop_back();
    return password;
}

}  // namespace

std::optional<PasswordSource> PasswordSource::Parse(StringView text) {
    const StringView trimmed = Trim(text);
    if (EqualsNoCase(trimmed, "prompt"))
        return PasswordSource();
    // A bare "env:" is refused here, because an empty name would be taken for the prompt.
    if (!StartsWithNoCase(trimmed, c_environmentPrefix) || trimmed.size() == c_environmentPrefix.size())
        return std::nullopt;
    PasswordSource source;
    // The prefix may be in any case, but the name keeps its own: "ENV:Db_Pass" asks for Db_Pass.
    source.m_variable = String(trimmed.substr(c_environmentPrefix.size()));
    return source;
}

String PasswordSource::Reveal(StringView parameter) const {
    if (m_variable.empty())
        return ReadFromTerminal(parameter);
    const char* const value = std::getenv(m_variable.c_str());
    if (!value || !*value)
        throw Error(
            Format("{}: the environment variable {} that is to hold the password is not set.", parameter, m_variable),
            E_INVALIDARG);
    return value;
}

std::optional<String> PasswordOf(const ParameterValues& values, int password) {
    const auto* source = values[password].As<PasswordSource>();
    // An empty parameter holds no `PasswordSource`, and so ends here without a prompt.
    if (!source)
        return std::nullopt;
    return source->Reveal(values.Parameters()[password].label.text);
}

}  // namespace kessaline
