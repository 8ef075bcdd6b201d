#include "host/data/cad/shown_text.h"

#include "host/data/files/text_encoding.h"

namespace kessaline::cad {
namespace {

String CharacterOf(uint32_t code) {
    const char16_t unit = static_cast<char16_t>(code);
    return FromUtf16(StringView(reinterpret_cast<const char*>(&unit), 2));
}

/// The character that "%%" and the text at `at` stand for, and how many bytes of that text it takes; none for a code
/// that a drawing does not know. A TEXT's toggles stand for nothing.
std::optional<std::pair<String, size_t>> PercentCode(StringView text, size_t at, bool toggles) {
    if (at >= text.size())
        return std::nullopt;
    switch (std::tolower(static_cast<unsigned char>(text[at]))) {
        case 'd': return std::pair{String("\u00B0"), 1};
        case 'p': return std::pair{String("\u00B1"), 1};
        case 'c': return std::pair{String("\u2300"), 1};
        case '%': return std::pair{String("%"), 1};
        case 'u':
        case 'o':
        case 'k': return toggles ? std::optional(std::pair{String(), size_t{1}}) : std::nullopt;
        default: break;
    }
    size_t digits = 0;
    while (digits < 3 && at + digits < text.size() && std::isdigit(static_cast<unsigned char>(text[at + digits])))
        ++digits;
    if (digits < 3)
        return std::nullopt;
    const int code = std::stoi(String(text.substr(at, 3)));
    return code > 0 ? std::optional(std::pair{CharacterOf(static_cast<uint32_t>(code)), size_t{3}}) : std::nullopt;
}

String ShownContents(StringView contents, bool inStack);

String ShownStackPart(StringView part) {
    return ShownContents(part, true);
}

/// Where the argument of a code of an MTEXT that begins at `at` ends: past the number that it takes (digits, a
/// point and a sign, with "x" after them where `relative`), and past the ";" that closes it where one follows. A code
/// written without its ";", as "\C1red", thus leaves the text after its number.
size_t NumberEnd(StringView text, size_t at, bool relative) {
    while (at < text.size() && (std::isdigit(static_cast<unsigned char>(text[at])) || text[at] == '.' ||
                                text[at] == '-' || text[at] == '+'))
        ++at;
    if (relative && at < text.size() && (text[at] == 'x' || text[at] == 'X'))
        ++at;
    return at < text.size() && text[at] == ';' ? at + 1 : at;
}

/// Appends to `shown` what the code of an MTEXT at `at` (just past its backslash) shows, and returns where the text
/// goes on.
size_t ShowMTextCode(StringView text, size_t at, String& shown) {
    const char code = text[at];
    const auto argumentEnd = [&] {
        const size_t end = text.find(';', at + 1);
        return end == StringView::npos ? text.size() : end + 1;
    };
    switch (code) {
        case '\\':
        case '{':
        case '}': shown += code; return at + 1;
        case '~': shown += ' '; return at + 1;
        case 'P':
        case 'N':
        case 'X': shown += '\n'; return at + 1;
        case 'L':
        case 'l':
        case 'O':
        case 'o':
        case 'K':
        case 'k': return at + 1;
        case 'C':
        case 'c':
        case 'A': return NumberEnd(text, at + 1, false);
        case 'H':
        case 'W':
        case 'T':
        case 'Q': return NumberEnd(text, at + 1, true);
        case 'f':
        case 'F':
        case 'p': return argumentEnd();
        case 'S': {
            // A stack: its upper and lower parts, divided by "/", "#" or "^". A caret there stands as it is, for no
            // character of the caret notation; the blank that writers put after it, so that readers do not take it
            // for one, goes with it.
            const size_t end = argumentEnd();
            const StringView stack = text.substr(at + 1, end - at - 1 - (text[end - 1] == ';' ? 1 : 0));
            const size_t divider = stack.find_first_of("/#^");
            shown += ShownStackPart(stack.substr(0, divider));
            if (divider != StringView::npos) {
                shown += '/';
                const bool guarded = stack[divider] == '^' && stack.substr(divider + 1).starts_with(' ');
                shown += ShownStackPart(stack.substr(divider + (guarded ? 2 : 1)));
            }
            return end;
        }
        case 'M':
            // A character of a big font: its code page by number, then its two bytes.
            if (at + 7 <= text.size() && text[at + 1] == '+' && text[at + 2] >= '1' && text[at + 2] <= '5') {
                const StringView hex = text.substr(at + 3, 4);
                static constexpr const char* c_pages[] = {"932", "950", "949", "1361", "936"};
                const std::optional<TextEncoding> page = TextEncoding::Named(c_pages[text[at + 2] - '1']);
                const unsigned long code = hex.find_first_not_of("0123456789abcdefABCDEF") == StringView::npos
                                               ? std::stoul(String(hex), nullptr, 16)
                                               : 0;
                if (page && (code >> 8) != 0 && (code & 0xFF) != 0) {
                    const char bytes[] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
                    String buffer;
                    shown += page->Decode(StringView(bytes, 2), buffer);
                    return at + 7;
                }
            }
            break;
        case 'U':
            if (at + 6 <= text.size() && text[at + 1] == '+') {
                const StringView hex = text.substr(at + 2, 4);
                const unsigned long code = hex.find_first_not_of("0123456789abcdefABCDEF") == StringView::npos
                                               ? std::stoul(String(hex), nullptr, 16)
                                               : 0;
                // U+0000 stands as it is, as no text of the formats holds it whole.
                if (code != 0) {
                    shown += CharacterOf(static_cast<uint32_t>(code));
                    return at + 6;
                }
            }
            break;
        default: break;
    }
    shown += '\\';
    return at;
}

}  // namespace

namespace {

String ShownContents(StringView contents, bool inStack) {
    String shown;
    shown.reserve(contents.size());
    for (size_t at = 0; at < contents.size();) {
        const char c = contents[at];
        if (c == '\\' && at + 1 < contents.size()) {
            at = ShowMTextCode(contents, at + 1, shown);
        } else if (c == '{' || c == '}') {
            ++at;
        } else if (c == '^' && !inStack && contents.substr(at, 2) == "^ ") {
            // A caret stands as it is, but for the blank that writers put after it so that readers that take a
            // caret and what follows it for a control character do not.
            shown += c;
            at += 2;
        } else if (c == '%' && contents.substr(at, 2) == "%%") {
            if (const auto code = PercentCode(contents, at + 2, false)) {
                shown += code->first;
                at += 2 + code->second;
            } else {
                shown += c;
                ++at;
            }
        } else {
            shown += c;
            ++at;
        }
    }
    return shown;
}

}  // namespace

String ShownMTextContents(StringView contents) {
    return ShownContents(contents, false);
}

namespace {

/// `text` with each line break as "\P", and each backslash and brace marked as a character where `escape` says so.
String MTextContentsFrom(StringView text, bool escape) {
    String contents;
    contents.reserve(text.size());
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '\r' || c == '\n') {
            contents += "\\P";
            if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n')
                ++at;
        } else if (escape && (c == '\\' || c == '{' || c == '}')) {
            contents += '\\';
            contents += c;
        } else if (escape && c == '^') {
            // Readers take a caret and what follows it for a character of the caret notation.
            contents += "^ ";
        } else {
            contents += c;
        }
    }
    return contents;
}

}  // namespace

String MTextContentsOf(StringView shown) {
    return MTextContentsFrom(shown, true);
}

String WithMTextBreaks(StringView contents) {
    return MTextContentsFrom(contents, false);
}

String ShownTextValue(StringView value) {
    String shown;
    shown.reserve(value.size());
    for (size_t at = 0; at < value.size();) {
        if (value.substr(at, 2) == "%%") {
            if (const auto code = PercentCode(value, at + 2, true)) {
                shown += code->first;
                at += 2 + code->second;
                continue;
            }
        }
        shown += value[at++];
    }
    return shown;
}

String ShownEntityText(StringView stored, StringView entity, StringView documentType) {
    if (EqualsNoCase(documentType, "DGN"))
        return String(stored);
    if (EqualsNoCase(entity, "MText"))
        return ShownMTextContents(stored);
    if (EqualsNoCase(entity, "Text") || EqualsNoCase(entity, "Attribute") || EqualsNoCase(entity, "AttDef"))
        return ShownTextValue(stored);
    return String(stored);
}

}  // namespace kessaline::cad
