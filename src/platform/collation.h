#pragma once

#include "platform/string.h"

namespace kessaline {

/// A text whose bytes order it as the user's locale orders `text`. Without such a locale that is by code point.
String CollationKey(StringView text);
/// Whether `CollationKey` gives every text as it is, so that texts order as their bytes do.
bool CollatesByCodePoint();

}  // namespace kessaline
