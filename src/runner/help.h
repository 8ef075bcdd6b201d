#pragma once

#include "host/framework/tool_call.h"

namespace kessaline {

/// How the command is used.
String Usage();

/// The tools by toolbox; with a `word`, those that have it in their name, class, title or toolbox.
void PrintToolList(StringView word, bool asJson);

/// A tool's summary, its parameters with their types, keywords and defaults, and its examples.
void PrintHelp(const ToolCall& tool, bool asJson);

/// The examples of the tools, as the files of examples/tools/ hold them one after another: paragraphs of comment
/// lines ("# ...") and the commands of one session, the last of them a call of the tool that the paragraph shows.
StringView ToolExamplesText();

struct ToolExample {
    String comment;
    StringArray commands;
};

/// Those of `tool`, by its name in any case, in the order of the text.
std::vector<ToolExample> ExamplesOf(StringView tool, StringView text = ToolExamplesText());

}  // namespace kessaline
