/*
 * Converts stored bytes to UTF-8 and back through iconv, and finds the iconv converter for loosely
 * written encoding names. `Named` normalizes a name, tries spellings until iconv opens one, and
 * then probes the encoding with ASCII to learn whether such text can pass unconverted. `Decode`
 * and `Encode` take that shortcut first, and open their converter when a text first needs it. The
 * converter is then kept in the object and carries state, which is why one object must not serve
 * two threads at once.
 */
#include "host/data/files/text_encoding.h"

#include <algorithm>
#include <vector>

#include <iconv.h>

#include "platform/error.h"

namespace kessaline {
namespace {

constexpr const char* c_western = "CP1252";
constexpr size_t c_mostBytesPerCharacter = 4;

std::shared_ptr<void> OpenConverter(const String& from, const String& to) {
    const iconv_t converter = iconv_open(to.c_str(), from.c_str());
    return converter == reinterpret_cast<iconv_t>(-1) ? nullptr : std::shared_ptr<void>(converter, iconv_close);
}

/// Appends the conversion of as much of `input` as can be converted, and removes that from `input`.
void Convert(iconv_t converter, StringView& input, String& output) {
    const size_t start = output.size();
    // Room is four output bytes for each input byte. The result of iconv is not looked at: what it
    // could not convert shows in `left`, which becomes the new `input`.
    size_t room = input.size() * c_mostBytesPerCharacter, left = input.size();
    output.resize(start + room);
    char* in = const_cast<char*>(input.data());
    char* out = output.data() + start;
    iconv(converter, &in, &left, &out, &room);
    // Without input, iconv writes what a stateful encoding needs to end in its initial state, and
    // resets the converter, so that a kept one starts the next text afresh.
    iconv(converter, nullptr, nullptr, &out, &room);
    output.resize(out - output.data());
    input = {in, left};
}

String Recoded(StringView input, const String& from, const String& to) {
    String output;
    if (const std::shared_ptr<void> converter = OpenConverter(from, to))
        Convert(converter.get(), input, output);
    return output;
}

/// The length of the valid UTF-8 at the start.
size_t ValidUtf8Length(StringView bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const uint8_t lead = bytes[at];
        // 0x80 to 0xBF cannot lead a character, and 0xC0 and 0xC1 could only lead overlong forms,
        // so all of them get length 0.
        const size_t length = lead < 0x80 ? 1 : lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (length == 0 || lead > 0xF4 || at + length > bytes.size())
            return at;
        for (size_t i = 1; i < length; ++i) {
            // The second byte has a narrower range after four leads: E0 and F0 exclude overlong
            // forms, ED excludes surrogates, and F4 excludes what lies past U+10FFFF. So ED A0 80
            // is refused at its lead.
            const uint8_t low = i == 1 && lead == 0xE0 ? 0xA0 : i == 1 && lead == 0xF0 ? 0x90 : 0x80;
            const uint8_t high = i == 1 && lead == 0xED ? 0x9F : i == 1 && lead == 0xF4 ? 0x8F : 0xBF;
            if (const uint8_t next = bytes[at + i]; next < low || next > high)
                return at;
        }
        at += length;
    }
    return at;
}

String ConverterName(StringView name) {
    String upper = ToUpper(Trim(name));
    for (StringView prefix : {"ANSI ", "OEM ", "ISO "}) {
        if (upper.starts_with(prefix))
            upper.erase(0, prefix.size());
    }
    if (upper.starts_with("8859"))
        return "ISO-8859-" + ReplaceAll(upper.substr(4), "-", "");
    if (upper == "65001" || upper == "UTF8")
        return "UTF-8";
    const std::optional<int64_t> page = ParseInteger(upper);
    // Windows numbers the ISO 8859 parts from 28591, so "28592" gives ISO-8859-2. An empty `page`
    // compares as less than any number and falls through. Other numbers become code pages, as
    // "1251" becomes CP1251.
    if (page > 28590 && page < 28607)
        return Format("ISO-8859-{}", *page - 28590);
    return page ? "CP" + upper : upper;
}

/// The name by which iconv knows `name`, also where that is written with other separators or none, as "shiftjis"
/// for SHIFT-JIS or "euc_jp" for EUC-JP; empty where it knows none.
String KnownConverterName(const String& name) {
    constexpr size_t c_longestName = 24;
    // The length limit also bounds the attempts below, to 25 for a name of 24 letters. In glibc a
    // slash begins a suffix such as "//TRANSLIT", which is no part of a name.
    if (name.empty() || name.size() > c_longestName || name.find('/') != String::npos)
        return {};
    if (OpenConverter(name, "UTF-8"))
        return name;
    String bare;
    std::ranges::copy_if(name, std::back_inserter(bare), [](char c) { return c != '-' && c != '_' && c != ' '; });
    std::vector<String> candidates{ReplaceAll(name, "_", "-"), bare};
    // Tries a hyphen in each gap: "SHIFTJIS" is reached as "SHIFT-JIS" when `at` is 5.
    for (size_t at = 1; at < bare.size(); ++at)
        candidates.push_back(bare.substr(0, at) + "-" + bare.substr(at));
    for (const String& candidate : candidates) {
        if (OpenConverter(candidate, "UTF-8"))
            return candidate;
    }
    return {};
}

}  // namespace

bool IsAscii(StringView bytes) {
    uint8_t all = 0;
    for (const uint8_t byte : bytes)
        all |= byte;
    return all < 0x80;
}

size_t InvalidUtf8At(StringView bytes) {
    if (IsAscii(bytes))
        return StringView::npos;
    const size_t valid = ValidUtf8Length(bytes);
    return valid == bytes.size() ? StringView::npos : valid;
}

String FromUtf16(StringView bytes) {
    return Recoded(bytes, "UTF-16LE", "UTF-8");
}

String ToUtf16(StringView text) {
    return Recoded(text, "UTF-8", "UTF-16LE");
}

TextEncoding TextEncoding::Western() {
    TextEncoding encoding;
    encoding.m_name = c_western;
    return encoding;
}

std::optional<TextEncoding> TextEncoding::Named(StringView name) {
    const String known = KnownConverterName(ConverterName(name));
    TextEncoding encoding;
    if (known == "UTF-8")
        return encoding;
    encoding.m_name = known;
    encoding.m_triesUtf8 = false;
    if (known.empty())
        return std::nullopt;
    String ascii(0x80, '\0');
    for (size_t at = 0; at < ascii.size(); ++at)
        ascii[at] = static_cast<char>(at);
    // Both directions must keep all 128 characters. UTF-16 fails this, and its unit is then
    // measured: with a byte order mark, "AA" takes 6 bytes and "A" takes 4, which makes 2.
    encoding.m_keepsAscii = Recoded(ascii, known, "UTF-8") == ascii && Recoded(ascii, "UTF-8", known) == ascii;
    // Whatever mark of the order of bytes the encoding writes first, a character more takes a unit more.
    if (!encoding.m_keepsAscii)
        encoding.m_unitSize =
            std::max<size_t>(1, Recoded("AA", "UTF-8", known).size() - Recoded("A", "UTF-8", known).size());
    return encoding;
}

StringView TextEncoding::BeforeZeroUnit(StringView bytes) const {
    bytes = bytes.substr(0, bytes.size() / m_unitSize * m_unitSize);
    // Steps by whole units, so that the zero half of a UTF-16 "A", 41 00, does not end the text,
    // while 41 00 00 00 ends after two bytes.
    for (size_t at = 0; at < bytes.size(); at += m_unitSize) {
        if (bytes.substr(at, m_unitSize).find_first_not_of('\0') == StringView::npos)
            return bytes.substr(0, at);
    }
    return bytes;
}

String TextEncoding::Description() const {
    if (IsUtf8())
        return "UTF-8, or Windows-1252 where they are not valid UTF-8";
    return m_name == c_western && m_triesUtf8 ? "Windows-1252, or UTF-8 where they are valid UTF-8" : m_name;
}

StringView TextEncoding::Decode(StringView bytes, String& buffer) const {
    if (m_keepsAscii && IsAscii(bytes))
        return bytes;
    if (m_triesUtf8) {
        // A column of fixed width often cuts the last character in two.
        const StringView valid = bytes.substr(0, ValidUtf8Length(bytes));
        // Accepts up to three bytes left over, and drops them: C3 A9 C3 gives "é". The valid part
        // must hold more than ASCII to count as evidence: in "caf" followed by E9 it does not, so
        // the whole is converted and gives "café" from Windows-1252.
        if (valid.size() + c_mostBytesPerCharacter > bytes.size() && !IsAscii(valid))
            return valid;
    }
    if (!m_decoder && !(m_decoder = OpenConverter(IsUtf8() ? c_western : m_name, "UTF-8")))
        throw Error("This system lacks the tables to read text that is not UTF-8.");
    buffer.clear();
    // A byte that cannot be converted becomes U+FFFD and is removed, so every round shortens
    // `bytes` and the loop ends.
    for (Convert(m_decoder.get(), bytes, buffer); !bytes.empty(); Convert(m_decoder.get(), bytes, buffer)) {
        buffer += "\uFFFD";
        bytes.remove_prefix(1);
    }
    return buffer;
}

std::optional<StringView> TextEncoding::Encode(StringView text, String& buffer) const {
    if (IsUtf8() || (m_keepsAscii && IsAscii(text)))
        return text;
    if (!m_encoder && !(m_encoder = OpenConverter("UTF-8", m_name)))
        return std::nullopt;
    buffer.clear();
    Convert(m_encoder.get(), text, buffer);
    // Input left over means a character that the encoding lacks; the part already in `buffer` is
    // then not offered.
    return text.empty() ? std::optional<StringView>(buffer) : std::nullopt;
}

}  // namespace kessaline
