#pragma once

#include "platform/string.h"

namespace kessaline {

/// The SHA-256 digest of the bytes, in 64 lower-case hexadecimal digits.
String Sha256Hex(StringView bytes);

}  // namespace kessaline
