#pragma once

#include <array>
#include <compare>

#include "platform/string.h"

namespace kessaline {

/// A 128-bit identifier; the bytes are in the order in which the text form shows them.
struct Guid {
    std::array<uint8_t, 16> bytes{};

    /// Reads "9CD757B3-EBC1-4BB9-BFD1-D13384D8A7EE", with or without braces, in either case.
    static constexpr std::optional<Guid> Parse(StringView text) {
        if (text.starts_with('{') && text.ends_with('}'))
            text = text.substr(1, text.size() - 2);
        if (text.size() != 36)
            return std::nullopt;
        Guid guid;
        for (size_t i = 0, nibble = 0; i < text.size(); ++i) {
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                if (text[i] != '-')
                    return std::nullopt;
                continue;
            }
            const int digit = DigitValue(text[i]);
            if (digit < 0)
                return std::nullopt;
            uint8_t& byte = guid.bytes[nibble++ / 2];
            byte = static_cast<uint8_t>(byte * 16 + digit);
        }
        return guid;
    }

    /// A new random identifier.
    static Guid Create();

    /// Upper case, in braces.
    String Text() const;

    auto operator<=>(const Guid&) const = default;

private:
    /// Read for every row that has a Global ID, so from a table rather than by a search of the digits.
    static constexpr int DigitValue(char c) { return c_digitValues[static_cast<unsigned char>(c)]; }

    static constexpr std::array<int8_t, 256> c_digitValues = [] {
        std::array<int8_t, 256> values{};
        values.fill(-1);
        for (int digit = 0; digit < 10; ++digit)
            values['0' + digit] = static_cast<int8_t>(digit);
        for (int digit = 0; digit < 6; ++digit) {
            values['A' + digit] = static_cast<int8_t>(10 + digit);
            values['a' + digit] = static_cast<int8_t>(10 + digit);
        }
        return values;
    }();
};

consteval Guid operator""_guid(const char* text, size_t length) {
    return Guid::Parse({text, length}).value();
}

}  // namespace kessaline
