#pragma once

#include "platform/string.h"

namespace kessaline {

/// Writes a line to standard output at once, so that a reader of the pipe sees each result as it comes, with bytes
/// that are no text shown escaped (`PrintableText`).
void PrintLine(StringView text);
/// Writes as it stands: the text is the runner's own, or made printable by `MessageLine`.
void PrintToError(StringView text);
/// Whether standard output has taken every line so far.
bool OutputIsIntact();

/// The text with blanks after it up to `width` characters.
String Padded(StringView text, size_t width);

}  // namespace kessaline
