#pragma once

#include <filesystem>
#include <ostream>

#include "runner/command_line.h"

namespace kessaline {

/// One paragraph of a file in examples/tools/.
struct Example {
    /// The tool's name, with a number after it from the tool's second example on.
    String name;
    String text;

    /// The last is the call that it shows; the others prepare for it.
    std::vector<Command> Commands() const;
    String Tool() const { return Commands().back().name; }
    /// The error that a comment line "# Fails with ERROR 001324." says the call ends in, for a tool that cannot do
    /// its work here.
    std::optional<int> ExpectedError() const;
    /// The error that a comment line "# A second run fails with ERROR 001538." says the call ends in when it is made
    /// again over what it made, for a tool that will not do its work twice.
    std::optional<int> ErrorWhenRunAgain() const;
    /// Whether a comment line says that a failed run leaves what it did not end "for the next run to end", for a tool
    /// whose work spans workspaces that commit apart.
    bool EndedByTheNextRun() const;
};

const std::vector<Example>& AllExamples();

std::vector<Command> CommandsOf(StringView script);
/// The words after the tool's name that give the command's options and values, as a command line would.
StringArray ArgumentsOf(const Command& command);

inline void PrintTo(const Example& example, std::ostream* out) {
    *out << '\n' << example.text;
}

}  // namespace kessaline
