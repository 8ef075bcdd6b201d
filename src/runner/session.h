#pragma once

#include "runner/command_line.h"

namespace kessaline {

/// Validates one tool call and, if no error stands, executes it.
ExitStatus RunTool(const Command& command);

/// Runs the lines of a script, under `options` and their own, until one fails. Before any runs, all are checked for
/// what can be told without the data: their form and the names of their tools, parameters and settings.
/// Throws when the script cannot be split into lines or `options` holds a bad setting.
ExitStatus RunScript(StringView script, const Options& options);

}  // namespace kessaline
