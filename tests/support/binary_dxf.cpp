/*
 * Turns the lines of a text DXF into pairs of group code and value, and writes each pair in
 * binary, with the code's range deciding how the value is stored. Numbers are copied in the byte
 * order of the machine.
 */
#include "support/binary_dxf.h"

namespace kessaline {

String BinaryDxf(StringView text, bool twoByteCodes) {
    // The length is given so that the closing zero byte is kept: 18 letters and spaces, two for
    // the line end, and two marks.
    String binary("Program Binary DXF\r\n\x1a\0", 22);
    std::vector<StringView> lines;
    for (size_t at = 0; at < text.size();) {
        // A last line without a line end runs to the end of the text.
        const size_t end = std::min(text.find('\n', at), text.size());
        StringView line = text.substr(at, end - at);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        at = end + 1;
    }
    const auto append = [&binary](auto number) {
        binary.append(reinterpret_cast<const char*>(&number), sizeof number);
    };
    // A code without a value line after it is left out.
    for (size_t at = 0; at + 1 < lines.size(); at += 2) {
        const int code = static_cast<int>(ParseInteger(Trim(lines[at])).value());
        const StringView value = lines[at + 1];
        if (twoByteCodes) {
            append(static_cast<int16_t>(code));
        } else if (code < 255) {
            binary += static_cast<char>(code);
        } else {
            // Code 1071, for example, becomes FF 2F 04 on a little-endian machine.
            binary += '\xff';
            append(static_cast<int16_t>(code));
        }
        const auto in = [code](int first, int last) { return code >= first && code <= last; };
        const auto integer = [&] { return ParseInteger(Trim(value)).value(); };
        if (in(10, 59) || in(110, 149) || in(210, 239) || in(460, 469) || in(1010, 1059)) {
            append(ParseDouble(Trim(value)).value());
        } else if (in(60, 79) || in(170, 179) || in(270, 289) || in(370, 389) || in(400, 409) || in(1060, 1070)) {
            append(static_cast<int16_t>(integer()));
        } else if (in(90, 99) || in(420, 429) || in(440, 459) || code == 1071) {
            append(static_cast<int32_t>(integer()));
        } else if (in(160, 169)) {
            append(static_cast<int64_t>(integer()));
        } else if (in(290, 299)) {
            binary += static_cast<char>(integer());
        } else if (in(310, 319) || code == 1004) {
            const StringView hex = Trim(value);
            // The count takes a single byte, so a chunk holds at most 255 bytes. "0AFF" becomes 02
            // 0A FF.
            binary += static_cast<char>(hex.size() / 2);
            for (size_t at = 0; at + 1 < hex.size(); at += 2)
                binary += static_cast<char>(std::stoi(String(hex.substr(at, 2)), nullptr, 16));
        } else {
            // Text is kept untrimmed, as spaces may belong to it, and ends at a zero byte; an
            // empty value is that byte alone.
            binary += value;
            binary += '\0';
        }
    }
    return binary;
}

}  // namespace kessaline
