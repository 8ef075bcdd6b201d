#pragma once

#include "host/framework/tool_call.h"
#include "runner/command_line.h"

namespace kessaline {

/// The tool call that a command asks for, under `environment` and the command's own options, not yet validated.
/// Throws when the command names no tool, or a parameter or setting that there is not.
ToolCall CallOf(const Command& command, const Environment& environment);

/// Validates one tool call and, if no error stands, executes it.
ExitStatus RunTool(const Command& command);

/// Runs the lines of a script, under `options` and their own, until one fails. Before any runs, all are checked for
/// what can be told without the data: their form and the names of their tools, parameters and settings.
/// Throws when the script cannot be split into lines or `options` holds a bad setting.
ExitStatus RunScript(StringView script, const Options& options);

}  // namespace kessaline
