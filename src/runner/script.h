#pragma once

#include "platform/string.h"

namespace kessaline {

struct ScriptLine {
    int number;  ///< of the line of the text on which the command begins, from 1
    StringArray words;
};

/// Splits a script into commands and words as a POSIX shell does (quotes, also over several lines; backslash; "#"
/// comments) and expands nothing. Lines may end in CR LF. Throws for a quote that is never closed.
std::vector<ScriptLine> SplitScript(StringView text);

}  // namespace kessaline
