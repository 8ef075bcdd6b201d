#pragma once

#include "platform/string.h"

namespace kessaline {

/// A text whose bytes order it as the user's locale orders `text`. Without such a locale that is by code point.
String CollationKey(StringView text);

}  // namespace kessaline
