#pragma once

#include "platform/string.h"

namespace kessaline {

/// Bytes as base64 text, with "=" padding.
String Base64(std::span<const uint8_t> bytes);
/// None for a text that holds other characters than those of base64; padding and line breaks are passed over.
std::optional<std::vector<uint8_t>> FromBase64(StringView text);

}  // namespace kessaline
