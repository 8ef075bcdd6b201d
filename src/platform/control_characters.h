#pragma once

#include "platform/string.h"

/// Control characters in texts that name things: a NUL ends a path where the system reads it, and the others change
/// what a name shows or where a line ends, so no path or name may hold one.
namespace kessaline {

/// Whether the text holds a NUL or another control character (below U+0020, or U+007F).
bool HoldsControlCharacter(StringView text);
/// The text as a message shows it: each control character as `\xNN`.
String ShowControlCharacters(StringView text);
/// The text with each control character replaced by `instead`.
String ReplaceControlCharacters(StringView text, char instead);

}  // namespace kessaline
