#pragma once

#include "platform/string.h"

namespace kessaline {

/// Where a password is to be had: in an environment variable ("env:NAME") or from the user at the terminal
/// ("prompt"). The password itself is never a parameter's text, so no message, output, log or file can hold it; it
/// exists only in memory while it is used.
class ParameterValues;

class PasswordSource {
public:
    /// Null unless `text` is "env:NAME" or "prompt", in any case.
    static std::optional<PasswordSource> Parse(StringView text);

    /// The password. Throws when the variable is not set or is empty, or when no terminal answers; the message names
    /// `parameter` and never the password.
    String Reveal(StringView parameter) const;
    /// Whether revealing asks the user, which a tool does only once, when it runs.
    bool IsPrompt() const { return m_variable.empty(); }

private:
    /// Empty for the prompt.
    String m_variable;
};

/// The password of a password parameter, which only now is read from its variable or asked for; none when the
/// parameter is empty.
std::optional<String> PasswordOf(const ParameterValues& values, int password);

}  // namespace kessaline
