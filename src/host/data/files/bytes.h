/*
 * Turns numbers into raw bytes and back: the little-endian functions copy memory as it lies, and
 * the big-endian ones reverse it around that copy.
 */
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "platform/string.h"

/// Numbers in binary files and messages. The caller sees to it that the bytes are there.
namespace kessaline {

static_assert(std::endian::native == std::endian::little);

template <class Number>
Number ReverseBytes(Number value) {
    auto bytes = std::bit_cast<std::array<char, sizeof(Number)>>(value);
    std::ranges::reverse(bytes);
    return std::bit_cast<Number>(bytes);
}

template <class Number>
Number LoadLittle(StringView bytes, size_t offset) {
    Number value;
    // Copied, not cast, as `offset` need not be aligned for a Number.
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

template <class Number>
Number LoadBig(StringView bytes, size_t offset) {
    return ReverseBytes(LoadLittle<Number>(bytes, offset));
}

// The caller must name the Number, as it cannot be deduced: AppendLittle<uint16_t>(bytes, 1)
// appends the two bytes 01 00.
template <class Number>
void AppendLittle(String& bytes, std::type_identity_t<Number> value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <class Number>
void AppendBig(String& bytes, std::type_identity_t<Number> value) {
    AppendLittle<Number>(bytes, ReverseBytes(value));
}

}  // namespace kessaline
