/*
 * Finds, shows or replaces control characters byte by byte, all by the one test `IsControl`.
 */
#include "platform/control_characters.h"

#include <algorithm>

namespace kessaline {
namespace {

bool IsControl(char c) {
    // Where `char` is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
    // character without this.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

}  // namespace

bool HoldsControlCharacter(StringView text) {
    return std::ranges::any_of(text, IsControl);
}

String ShowControlCharacters(StringView text) {
    String shown;
    for (const char c : text) {
        if (IsControl(c))
            shown += Format("\\x{:02x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        else
            shown += c;
    }
    return shown;
}

String ReplaceControlCharacters(StringView text, char instead) {
    String replaced(text);
    std::ranges::replace_if(replaced, IsControl, instead);
    return replaced;
}

}  // namespace kessaline
