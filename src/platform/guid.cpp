#include "platform/guid.h"

#include <random>

namespace kessaline {

Guid Guid::Create() {
    thread_local std::mt19937_64 generator = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    // Eight random bytes from each draw.
    Guid guid;
    for (size_t at = 0; at < guid.bytes.size(); at += 8) {
        uint64_t bits = generator();
        for (size_t i = at; i < at + 8 && i < guid.bytes.size(); ++i, bits >>= 8)
            guid.bytes[i] = static_cast<uint8_t>(bits);
    }
    guid.bytes[6] = (guid.bytes[6] & 0x0F) | 0x40;  // version 4
    guid.bytes[8] = (guid.bytes[8] & 0x3F) | 0x80;  // the standard variant
    return guid;
}

/// Without formatting each byte, for it is called for every row that gets a Global ID.
String Guid::Text() const {
    constexpr StringView c_digits = "0123456789ABCDEF";
    String text(38, '-');
    text.front() = '{';
    text.back() = '}';
    for (size_t i = 0, at = 1; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            ++at;
        text[at++] = c_digits[bytes[i] >> 4];
        text[at++] = c_digits[bytes[i] & 0xF];
    }
    return text;
}

}  // namespace kessaline
