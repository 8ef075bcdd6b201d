#pragma once

#include "host/framework/tool_call.h"

namespace kessaline {

/// How the command is used.
String Usage();

/// The tools by toolbox; with a `word`, those that have it in their name, class, title or toolbox.
void PrintToolList(StringView word, bool asJson);

/// A tool's summary and its parameters with their types, keywords and defaults.
void PrintHelp(const ToolCall& tool, bool asJson);

}  // namespace kessaline
