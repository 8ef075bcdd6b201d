#pragma once

#include <memory>

#include "platform/string.h"

namespace kessaline {

bool IsAscii(StringView bytes);
/// Where the first byte lies that is no part of a well-formed UTF-8 character; npos where all are.
size_t InvalidUtf8At(StringView bytes);
/// Without the three bytes with which some programs start a UTF-8 file.
inline StringView WithoutByteOrderMark(StringView bytes) {
    return bytes.substr(bytes.starts_with("\uFEFF") ? 3 : 0);
}

/// Little-endian, as far as it is valid.
String FromUtf16(StringView bytes);
String ToUtf16(StringView text);

/// How the texts of a file are stored. Use it from one thread at a time.
class TextEncoding {
public:
    /// UTF-8. What is not valid as such is read as Windows-1252, which is what old files that name no encoding hold.
    TextEncoding() = default;
    /// Windows-1252, from writers that claim it whatever they write: what is valid UTF-8 is read as that.
    static TextEncoding Western();
    /// By a name such as "UTF-8", "1251", "ANSI 1252", "8859-2", "Big5" or "shiftjis": any that iconv knows, also
    /// written with other separators or none; none when there is no such encoding.
    static std::optional<TextEncoding> Named(StringView name);

    bool IsUtf8() const { return m_name.empty(); }
    /// How texts are read, for a message: "SHIFT_JIS", "UTF-8, or Windows-1252 where they are not valid UTF-8".
    String Description() const;

    /// Always gives valid UTF-8, which is `bytes` themselves or lies in `buffer`.
    StringView Decode(StringView bytes, String& buffer) const;
    /// None when the text has a character that the encoding lacks.
    std::optional<StringView> Encode(StringView text, String& buffer) const;
    /// The bytes of a character's smallest part: 2 in UTF-16, 4 in UTF-32, else 1.
    size_t UnitSize() const { return m_unitSize; }
    /// The bytes before the first part of a character that is zero, whole parts alone: a text padded with zeros.
    StringView BeforeZeroUnit(StringView bytes) const;

private:
    String m_name;
    bool m_triesUtf8 = true;
    /// Whether bytes below 0x80 stand for their ASCII characters one by one, so that such text is its own UTF-8; not
    /// so in UTF-16 or EBCDIC, for instance.
    bool m_keepsAscii = true;
    size_t m_unitSize = 1;
    mutable std::shared_ptr<void> m_decoder, m_encoder;
};

}  // namespace kessaline
