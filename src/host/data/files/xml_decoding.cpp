/*
 * Brings XML documents to UTF-8 before they are parsed, explains parse failures by line and
 * element path, and refuses to print texts that XML cannot hold. On the way in, `XmlAsUtf8` picks
 * the encoding from the first bytes or the declaration, and rewrites the declaration if it
 * converts. On the way out, `PrintedXml` prints into a string through `XmlTextWriter` and returns
 * it only once `CheckPrintedXml` has passed it. Both ways use `XmlPlaceOf` to say where a problem
 * lies, which scans the text itself and so also works on documents that no parser accepts.
 */
#include "host/data/files/xml_decoding.h"

#include <algorithm>
#include <functional>
#include <map>

#include "host/data/files/text_encoding.h"
#include "platform/error.h"

namespace kessaline {
namespace {

bool IsNameCharacter(char c) {
    return !std::isspace(static_cast<unsigned char>(c)) && c != '>' && c != '/' && c != '=';
}

/// The value of the attribute `name` in the tag that starts at `tag`, which ends before `end`; empty where it has none.
String AttributeOf(StringView tag, StringView name) {
    // A match counts only after white space and before an equals sign. Looking for "n" in <Field
    // name="A" n="B">, the first hit, the start of "name", is passed over because "a" follows it,
    // and the result is "B".
    for (size_t at = tag.find(name); at != StringView::npos; at = tag.find(name, at + 1)) {
        if (at == 0 || !std::isspace(static_cast<unsigned char>(tag[at - 1])))
            continue;
        size_t next = at + name.size();
        while (next < tag.size() && std::isspace(static_cast<unsigned char>(tag[next])))
            ++next;
        if (next == tag.size() || tag[next] != '=')
            continue;
        ++next;
        while (next < tag.size() && std::isspace(static_cast<unsigned char>(tag[next])))
            ++next;
        if (next == tag.size() || (tag[next] != '"' && tag[next] != '\''))
            return {};
        // A value whose quote is never closed runs to the end of the tag.
        const size_t close = tag.find(tag[next], next + 1);
        return String(tag.substr(next + 1, close == StringView::npos ? StringView::npos : close - next - 1));
    }
    return {};
}

/// The encoding that the declaration at the start names; empty where there is none.
String DeclaredEncoding(StringView bytes) {
    if (!bytes.starts_with("<?xml"))
        return {};
    // If the declaration is not closed, `end` is npos and the whole text is searched.
    const size_t end = bytes.find("?>");
    return AttributeOf(bytes.substr(0, end), "encoding");
}

/// The declaration with UTF-8 in place of the encoding that it named.
String DeclaringUtf8(String text, StringView named) {
    const size_t end = text.find("?>");
    // Searches backwards from the end of the declaration, so that the same word further down in
    // the document stays as it is. The declaration must match the bytes, which are UTF-8 by now.
    const size_t at = text.rfind(named, end);
    if (at != String::npos)
        text.replace(at, named.size(), "UTF-8");
    return text;
}

}  // namespace

String XmlPlaceOf(StringView document, size_t offset) {
    // `shown` is the label in the path; `children` counts the child elements by name, to number
    // those that repeat.
    struct Open {
        String name, shown;
        std::map<String, int> children;
    };
    std::vector<Open> open;
    std::map<String, int> roots;
    // Keeps the count of lines below within the document when a parser reports a place past its
    // end.
    offset = std::min(offset, document.size());
    for (size_t at = document.find('<'); at != StringView::npos && at < offset; at = document.find('<', at + 1)) {
        const StringView rest = document.substr(at);
        // Leaves `at` on the last character of `closing`, since the loop goes on from `at + 1`.
        // Without a closing the scan ends, because nothing is found past the end of the document.
        const auto skip = [&](StringView closing) {
            const size_t end = document.find(closing, at);
            at = end == StringView::npos ? document.size() : end + closing.size() - 1;
        };
        if (rest.starts_with("<!--")) {
            skip("-->");
        } else if (rest.starts_with("<![CDATA[")) {
            skip("]]>");
        } else if (rest.starts_with("<?") || rest.starts_with("<!")) {
            skip(">");
        } else if (rest.starts_with("</")) {
            // An end tag closes the innermost element whatever name it gives, and one too many is
            // ignored, as the document may well be malformed.
            if (!open.empty())
                open.pop_back();
            skip(">");
        } else {
            size_t end = 1;
            while (end < rest.size() && IsNameCharacter(rest[end]))
                ++end;
            const String name(rest.substr(1, end - 1));
            const size_t close = document.find('>', at);
            const StringView tag = document.substr(at, close == StringView::npos ? StringView::npos : close - at);
            // Counts start at 1 and are kept per parent. The first Item without a name shows as
            // "Item" and the second as "Item 2", while the first Row is already "Row 1".
            const int place = ++(open.empty() ? roots : open.back().children)[name];
            // An element is known by its name where it has one, as a field of a replica message by its "n".
            const char* const key = AttributeOf(tag, "name").empty() && !AttributeOf(tag, "n").empty() ? "n" : "name";
            const String named = AttributeOf(tag, key);
            // Rows and their values are counted however many there are; other elements where they are not alone.
            const bool counted = place > 1 || name == "Row" || name == "Value";
            const String shown = !named.empty() ? Format("{} {}=\"{}\"", name, key, named)
                                 : counted      ? Format("{} {}", name, place)
                                                : name;
            // An element that closes itself is left out of the path once its tag lies wholly
            // before `offset`, but kept when `offset` falls inside the tag. In <a><b/>, offset 5
            // gives "a / b" and offset 7 gives "a".
            if (close == StringView::npos || close >= offset || document[close - 1] != '/')
                open.push_back({name, shown, {}});
            at = close == StringView::npos ? document.size() : close;
        }
    }
    const auto line = 1 + std::count(document.begin(), document.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
    StringArray path;
    for (const Open& each : open)
        path.push_back(each.shown);
    return path.empty() ? Format("line {}", line) : Format("line {}, in {}", line, Join(path, " / "));
}

String XmlAsUtf8(String bytes) {
    const StringView start(bytes);
    // UTF-16 starts with its byte order mark, which says which of its two orders it is in; without one, the "<?" of
    // its declaration does, as the standard has it.
    const bool marked = start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF");
    // The explicit length keeps the zero bytes in the pattern. Without it the big-endian pattern
    // would end at its first byte, and so be empty and match every document.
    const bool littleDeclared = start.starts_with(StringView("<\0?\0", 4));
    const bool bigDeclared = start.starts_with(StringView("\0<\0?", 4));
    if (marked || littleDeclared || bigDeclared) {
        String little(start.substr(marked ? 2 : 0));
        // `FromUtf16` reads little-endian, so the bytes of big-endian text are swapped in pairs
        // first. An odd byte at the end has no partner and stays.
        if (start.starts_with("\xFE\xFF") || bigDeclared) {
            for (size_t at = 0; at + 1 < little.size(); at += 2)
                std::swap(little[at], little[at + 1]);
        }
        String text = FromUtf16(little);
        const String named = DeclaredEncoding(text);
        return named.empty() ? text : DeclaringUtf8(std::move(text), named);
    }
    // The mark is skipped for this look only, as the declaration is recognized at the very start;
    // the bytes handed on below still have it.
    const String named = DeclaredEncoding(WithoutByteOrderMark(start));
    // A document that names no encoding gets the default `TextEncoding`, which is UTF-8. An
    // encoding that is named but unknown is an error, and not taken for UTF-8.
    const std::optional<TextEncoding> encoding = named.empty() ? TextEncoding() : TextEncoding::Named(named);
    if (!encoding)
        throw Error(Format("it is written in the encoding {}, which is not known here. Save it as UTF-8.", named),
                    E_INVALIDARG);
    // Stricter than `Decode`, which would read invalid UTF-8 as Windows-1252: here the document is
    // refused, with the place and the byte, rather than guessed at.
    if (encoding->IsUtf8()) {
        if (const size_t invalid = InvalidUtf8At(bytes); invalid != String::npos)
            throw Error(Format("its text is not {} at {}: the byte {} there is no part of a character. Save it as "
                               "UTF-8, or name its encoding in its declaration, as <?xml version=\"1.0\" "
                               "encoding=\"ISO-8859-1\"?>.",
                               named.empty() ? "UTF-8, as it names no other encoding," : "UTF-8, as it says,",
                               XmlPlaceOf(bytes, invalid), PrintableText(StringView(bytes).substr(invalid, 1))),
                        E_INVALIDARG);
        return bytes;
    }
    String buffer;
    // Copied into a string of its own, since the decoded view may point into `buffer` or `bytes`,
    // which both end with this call.
    return DeclaringUtf8(String(encoding->Decode(bytes, buffer)), named);
}

namespace {

/// The first character of `text` that XML cannot hold, as `UnwritableInXml` shows it, and where it lies.
std::optional<std::pair<size_t, String>> FirstUnwritable(StringView text) {
    const auto isForbiddenControl = [](uint8_t byte) {
        return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
    };
    // Splits the text at the first malformed byte. The part before it is searched first, so
    // whatever is found there lies earlier and is the one reported. If all is valid, npos makes
    // `valid` the whole text.
    const size_t invalid = InvalidUtf8At(text);
    const StringView valid = text.substr(0, invalid);
    // Going byte by byte is enough: in valid UTF-8 a byte below 0x20 is a character of its own,
    // and EF occurs only as the lead of three bytes.
    for (size_t at = 0; at < valid.size(); ++at) {
        const uint8_t byte = valid[at];
        if (isForbiddenControl(byte))
            return std::pair(at, Format("U+{:04X}", byte));
        // U+FFFE and U+FFFF, as EF BF BE and EF BF BF.
        if (byte == 0xEF && at + 2 < valid.size() && static_cast<uint8_t>(valid[at + 1]) == 0xBF &&
            static_cast<uint8_t>(valid[at + 2]) >= 0xBE)
            return std::pair(at, String(static_cast<uint8_t>(valid[at + 2]) == 0xBE ? "U+FFFE" : "U+FFFF"));
    }
    if (invalid == StringView::npos)
        return std::nullopt;
    // Half of a surrogate pair, which a text decoded from UTF-16 without its other half holds as ED A0..BF xx.
    const StringView rest = text.substr(invalid);
    // Puts the code together from the three bytes: ED A0 80 gives 0xD000 | 0x20 << 6 | 0, which is
    // U+D800, and ED BF BF gives U+DFFF.
    if (rest.size() >= 3 && static_cast<uint8_t>(rest[0]) == 0xED && static_cast<uint8_t>(rest[1]) >= 0xA0 &&
        static_cast<uint8_t>(rest[1]) <= 0xBF && (static_cast<uint8_t>(rest[2]) & 0xC0) == 0x80)
        return std::pair(invalid, Format("U+{:04X}", 0xD000 | ((static_cast<uint8_t>(rest[1]) & 0x3F) << 6) |
                                                         (static_cast<uint8_t>(rest[2]) & 0x3F)));
    // This form does not start with "U+", by which the functions that word the messages tell a
    // stray byte from a character.
    return std::pair(invalid, "the byte " + PrintableText(rest.substr(0, 1)));
}

}  // namespace

std::optional<String> UnwritableInXml(StringView text) {
    std::optional<std::pair<size_t, String>> found = FirstUnwritable(text);
    return found ? std::optional<String>(std::move(found->second)) : std::nullopt;
}

// Does not return. Its message says that nothing was written, so call it before any output is
// touched.
void RefuseXmlText(StringView found, StringView document, StringView what, StringView remedy) {
    const bool character = found.starts_with("U+");
    throw Error(Format("{} cannot be written: {} holds {}{}{}. XML does not allow it in a document, not even as a "
                       "reference, and other programs would refuse the whole document. {} Nothing was written.",
                       document, what, character ? "the character " : "", found,
                       character ? "" : ", which is no part of a UTF-8 character", remedy),
                E_FAIL);
}

void RequireWritableInXml(StringView text, StringView document, StringView what, StringView remedy) {
    if (const std::optional<String> found = UnwritableInXml(text))
        RefuseXmlText(*found, document, what, remedy);
}

void RefuseXmlValue(StringView found, StringView document, StringView dataset, StringView row, StringView field) {
    // A character can be taken out by its number; half of a surrogate pair, or a byte of no character, is a text to
    // be stored again as UTF-8.
    const bool character = found.starts_with("U+");
    // Reads the hexadecimal digits after "U+", as the remedy needs the decimal number: "U+000B"
    // gives 11, and so chr(11). For a stray byte the 0 is not used.
    const int code = character ? std::stoi(String(found.substr(2)), nullptr, 16) : 0;
    const String remedy =
        character && (code < 0xD800 || code > 0xDFFF)
            ? Format("Remove it from the value, for example with Calculate Field and the expression "
                     "!{}!.replace(chr({}), ''), and export again.",
                     field, code)
            : "Store the value again as UTF-8 text, for example with Calculate Field, and export again.";
    RefuseXmlText(found, document, Format("the field {} of {} of {}", field, row, dataset), remedy);
}

String XmlProblem(const pugi::xml_parse_result& parsed, StringView document) {
    // A negative offset counts as the start of the document.
    const size_t offset = static_cast<size_t>(std::max<ptrdiff_t>(parsed.offset, 0));
    // Without the document's text there are no lines or elements to name, so the byte offset has
    // to do.
    const String place =
        document.empty() ? Format("at byte {}", offset) : Format("at {}", XmlPlaceOf(document, offset));
    // The tags of a document cut short are still open where it ends.
    if (!document.empty() && document.find_first_not_of(" \t\r\n", offset + 1) == StringView::npos &&
        (parsed.status == pugi::status_end_element_mismatch || parsed.status == pugi::status_bad_end_element ||
         parsed.status == pugi::status_bad_start_element || parsed.status == pugi::status_bad_attribute))
        return Format("it ends early, {}", place);
    // Returns views of string literals, which outlive the lambda.
    const auto what = [&]() -> StringView {
        switch (parsed.status) {
            case pugi::status_no_document_element: return "it holds no element";
            case pugi::status_unrecognized_tag: return "a \"<\" begins no tag";
            case pugi::status_bad_pi: return "a declaration or processing instruction is not closed by \"?>\"";
            case pugi::status_bad_comment: return "a comment is not closed by \"-->\"";
            case pugi::status_bad_cdata: return "a CDATA section is not closed by \"]]>\"";
            case pugi::status_bad_doctype: return "its document type is not written as XML writes one";
            case pugi::status_bad_pcdata: return "a text is not written as XML writes texts";
            case pugi::status_bad_start_element: return "an element's start tag is not closed by \">\"";
            case pugi::status_bad_attribute: return "an attribute is not written as name=\"value\"";
            case pugi::status_bad_end_element: return "an element's end tag is not written as </name>";
            case pugi::status_end_element_mismatch:
                return "an end tag names another element than the one that it closes";
            case pugi::status_append_invalid_root: return "it holds something that cannot stand at its top";
            default: return "it cannot be read";
        }
    }();
    return Format("it is no well-formed XML {}: {}", place, what);
}

// Looks twice: first for references to forbidden characters, then for forbidden characters and
// malformed bytes that stand in the text as they are. A bad reference is thus reported before a
// raw character, even one that lies earlier. `at` ends up at whichever was found, for the message.
void CheckPrintedXml(StringView printed, StringView document, StringView remedy) {
    std::optional<String> found;
    size_t at = 0;
    // pugixml prints a control character other than a tab or a line end as its decimal reference; a tab or a line
    // end in an attribute, and a carriage return anywhere, are references that XML allows.
    for (at = printed.find("&#"); at != StringView::npos; at = printed.find("&#", at + 2)) {
        // Unless told not to escape, pugixml writes an ampersand in a text as "&amp;", so a text
        // that itself contains "&#1;" is not mistaken for a reference.
        const size_t end = printed.find(';', at);
        const std::optional<int64_t> code =
            end == StringView::npos ? std::nullopt : ParseInteger(printed.substr(at + 2, end - at - 2));
        // "&#1;" is refused as U+0001, while "&#13;", which `XmlTextWriter` itself writes, passes.
        if (code && *code != '\t' && *code != '\n' && *code != '\r') {
            found = Format("U+{:04X}", *code);
            break;
        }
    }
    if (!found) {
        std::optional<std::pair<size_t, String>> raw = FirstUnwritable(printed);
        if (!raw)
            return;
        at = raw->first;
        found = std::move(raw->second);
    }
    // The place refers to the printed text, which exists only in memory at this point.
    RefuseXmlText(*found, document, Format("a text that it would hold at {}", XmlPlaceOf(printed, at)), remedy);
}

namespace {

/// What `print` writes into an `XmlTextWriter`, checked as `PrintedXml` says.
String CheckedPrint(const std::function<void(pugi::xml_writer&)>& print, StringView name, StringView remedy) {
    // The writer appends to `text`, which is handed out only after the check; a refusal throws,
    // and the caller gets no partial document.
    String text;
    XmlTextWriter writer(text);
    print(writer);
    CheckPrintedXml(text, name, remedy);
    return text;
}

}  // namespace

String PrintedXml(const pugi::xml_document& document, StringView name, StringView remedy, const char* indent,
                  unsigned int flags) {
    // The encoding is fixed because the check reads the printed bytes as UTF-8. Saving a document
    // also writes an XML declaration, unless `flags` turn that off; printing a node, as the other
    // overload does, writes none.
    return CheckedPrint([&](pugi::xml_writer& writer) { document.save(writer, indent, flags, pugi::encoding_utf8); },
                        name, remedy);
}

String PrintedXml(const pugi::xml_node& node, StringView name, StringView remedy, const char* indent,
                  unsigned int flags) {
    return CheckedPrint([&](pugi::xml_writer& writer) { node.print(writer, indent, flags, pugi::encoding_utf8); }, name,
                        remedy);
}

// Writes a carriage return as a reference, because an XML parser turns a raw one into a line feed
// and the value would come back changed: "a\rb" becomes "a&#13;b". pugixml may deliver its output
// in several pieces, and as single bytes are replaced, it does not matter where they are cut.
void XmlTextWriter::write(const void* data, size_t size) {
    const StringView printed(static_cast<const char*>(data), size);
    for (size_t from = 0; from < printed.size();) {
        // Without a further carriage return, `at` is the size: the rest is appended, and `from`
        // moves past the end, which ends the loop.
        const size_t at = std::min(printed.find('\r', from), printed.size());
        text.append(printed.substr(from, at - from));
        if (at < printed.size())
            text.append("&#13;");
        from = at + 1;
    }
}

}  // namespace kessaline
