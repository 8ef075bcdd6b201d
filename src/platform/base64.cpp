/*
 * Turns bytes into base64 text three at a time, and reads such text back through a bit buffer.
 * Both directions use the same alphabet, where a character's position is its six-bit value.
 */
#include "platform/base64.h"

namespace kessaline {
namespace {

constexpr StringView c_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

String Base64(std::span<const uint8_t> bytes) {
    String text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t left = bytes.size() - i;
        // The first byte sits highest, so a short last group leaves zeros below it: the single
        // byte 0x4D gives the indexes 19 and 16, hence "TQ==".
        uint32_t chunk = uint32_t{bytes[i]} << 16;
        if (left > 1)
            chunk |= uint32_t{bytes[i + 1]} << 8;
        if (left > 2)
            chunk |= bytes[i + 2];
        text += c_alphabet[(chunk >> 18) & 63];
        text += c_alphabet[(chunk >> 12) & 63];
        text += left > 1 ? c_alphabet[(chunk >> 6) & 63] : '=';
        text += left > 2 ? c_alphabet[chunk & 63] : '=';
    }
    return text;
}

std::optional<std::vector<uint8_t>> FromBase64(StringView text) {
    std::vector<uint8_t> bytes;
    uint32_t chunk = 0;
    int bits = 0;
    for (const char c : text) {
        if (c == '=' || c == '\n' || c == '\r' || c == ' ')
            continue;
        const size_t value = c_alphabet.find(c);
        if (value == StringView::npos)
            return std::nullopt;
        // Older bits run off the top of the chunk; only its lowest `bits` are still unread.
        chunk = (chunk << 6) | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<uint8_t>((chunk >> bits) & 0xFF));
        }
    }
    return bytes;
}

}  // namespace kessaline
