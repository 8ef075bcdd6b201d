#include "runner/output.h"

#include <algorithm>
#include <cstdio>

namespace kessaline {

void PrintLine(StringView text) {
    // What a tool or its data gives is printed as text, whatever bytes it holds.
    const String line = PrintableText(text);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void PrintToError(StringView text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

bool OutputIsIntact() {
    return !std::ferror(stdout);
}

String Padded(StringView text, size_t width) {
    return String(text) + String(width - std::min(width, CharacterCount(text)), ' ');
}

}  // namespace kessaline
