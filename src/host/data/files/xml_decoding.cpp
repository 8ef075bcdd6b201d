#include "host/data/files/xml_decoding.h"

#include <algorithm>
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
        const size_t close = tag.find(tag[next], next + 1);
        return String(tag.substr(next + 1, close == StringView::npos ? StringView::npos : close - next - 1));
    }
    return {};
}

/// The encoding that the declaration at the start names; empty where there is none.
String DeclaredEncoding(StringView bytes) {
    if (!bytes.starts_with("<?xml"))
        return {};
    const size_t end = bytes.find("?>");
    return AttributeOf(bytes.substr(0, end), "encoding");
}

/// The declaration with UTF-8 in place of the encoding that it named.
String DeclaringUtf8(String text, StringView named) {
    const size_t end = text.find("?>");
    const size_t at = text.rfind(named, end);
    if (at != String::npos)
        text.replace(at, named.size(), "UTF-8");
    return text;
}

}  // namespace

String XmlPlaceOf(StringView document, size_t offset) {
    struct Open {
        String name, shown;
        std::map<String, int> children;
    };
    std::vector<Open> open;
    std::map<String, int> roots;
    offset = std::min(offset, document.size());
    for (size_t at = document.find('<'); at != StringView::npos && at < offset; at = document.find('<', at + 1)) {
        const StringView rest = document.substr(at);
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
            const int place = ++(open.empty() ? roots : open.back().children)[name];
            // An element is known by its name where it has one, as a field of a replica message by its "n".
            const char* const key = AttributeOf(tag, "name").empty() && !AttributeOf(tag, "n").empty() ? "n" : "name";
            const String named = AttributeOf(tag, key);
            // Rows and their values are counted however many there are; other elements where they are not alone.
            const bool counted = place > 1 || name == "Row" || name == "Value";
            const String shown = !named.empty() ? Format("{} {}=\"{}\"", name, key, named)
                                 : counted      ? Format("{} {}", name, place)
                                                : name;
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
    const bool littleDeclared = start.starts_with(StringView("<\0?\0", 4));
    const bool bigDeclared = start.starts_with(StringView("\0<\0?", 4));
    if (marked || littleDeclared || bigDeclared) {
        String little(start.substr(marked ? 2 : 0));
        if (start.starts_with("\xFE\xFF") || bigDeclared) {
            for (size_t at = 0; at + 1 < little.size(); at += 2)
                std::swap(little[at], little[at + 1]);
        }
        String text = FromUtf16(little);
        const String named = DeclaredEncoding(text);
        return named.empty() ? text : DeclaringUtf8(std::move(text), named);
    }
    const String named = DeclaredEncoding(WithoutByteOrderMark(start));
    const std::optional<TextEncoding> encoding = named.empty() ? TextEncoding() : TextEncoding::Named(named);
    if (!encoding)
        throw Error(Format("it is written in the encoding {}, which is not known here. Save it as UTF-8.", named),
                    E_INVALIDARG);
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
    return DeclaringUtf8(String(encoding->Decode(bytes, buffer)), named);
}

void XmlTextWriter::write(const void* data, size_t size) {
    const StringView printed(static_cast<const char*>(data), size);
    for (size_t from = 0; from < printed.size();) {
        const size_t at = std::min(printed.find('\r', from), printed.size());
        text.append(printed.substr(from, at - from));
        if (at < printed.size())
            text.append("&#13;");
        from = at + 1;
    }
}

}  // namespace kessaline
