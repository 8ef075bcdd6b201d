/*
 * Turns the XDATA of entities into a "CADXData" document and back. XDataListText builds the
 * document as a tree from a drawing's values, WriteXDataDocument writes one as text from the
 * fields of a row, and ParseXDataList reads a document into values again. KindWord ties a group
 * code to the form of its value for the tree and the reader, and the caret notation takes control
 * characters through the XML. The elements of a value are siblings, not nested, so their order
 * carries meaning: code, column, value.
 */
#include "host/data/cad/xdata_text.h"

#include <algorithm>
#include <charconv>

#include <pugixml.hpp>

#include "host/data/files/xml_text.h"
#include "platform/base64.h"
#include "platform/date_time.h"

namespace kessaline::cad {

namespace {

/// The kind word of a group code of XDATA, or none for what the text does not carry.
std::optional<StringView> KindWord(int code) {
    // Both codes share one word, so a column name does not tell them apart; the "DXFCode" beside
    // it does.
    if (code == 1000 || code == 1003)
        return "XDStr";
    if (code == 1070)
        return "XDInt16";
    if (code == 1071)
        return "XDInt32";
    if ((code >= 1020 && code <= 1023) || (code >= 1030 && code <= 1033) || (code >= 1040 && code <= 1042))
        return "XDDouble";
    if (code >= 1010 && code <= 1013)
        return "XDPoint";
    // With a word of its own a handle gets a column and a value in XDataListText, but
    // ParseXDataList passes over it.
    if (code == 1005)
        return "XDHandle";
    return std::nullopt;
}

bool IsAlphanumeric(unsigned char byte) {
    // Bytes of characters beyond ASCII belong to letters of other scripts far more often than not.
    return std::isalnum(byte) || byte >= 0x80;
}

/// Whether a caret before `next` reads as the notation of a character.
bool IsCaretNotation(char next) {
    // The range from "@" to "_" is the 32 characters that lie 64 above the controls 0 to 31. The
    // blank marks a literal caret. "^a" is therefore plain text.
    return next == ' ' || (next >= '@' && next <= '_');
}

bool IsUnwritableControl(char c) {
    // Where char is signed, the bytes of UTF-8 characters are negative and would pass for controls
    // without the cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

String PointText(const Point3& point) {
    // The comma divides the axes when ParseXDataList splits the text, and digits past the sixth
    // decimal are rounded away: 0.1234567 becomes 0.123457.
    return Format("{:.6f},{:.6f},{:.6f}", point.x, point.y, point.z);
}

}  // namespace

String CaretEscaped(StringView text) {
    if (std::ranges::none_of(text, [](char c) { return c == '^' || IsUnwritableControl(c); }))
        return String(text);
    String escaped;
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (IsUnwritableControl(c)) {
            escaped += '^';
            escaped += static_cast<char>(c + 64);
        } else if (c == '^' && at + 1 < text.size() && IsCaretNotation(text[at + 1])) {
            // The character after the caret is left to the next turn of the loop, so "^K" comes
            // out as "^ K". A caret at the end or before a lowercase letter needs no guard.
            escaped += "^ ";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

String CaretUnescaped(StringView text) {
    if (text.find('^') == StringView::npos)
        return String(text);
    String plain;
    for (size_t at = 0; at < text.size(); ++at) {
        // "^@" stands for no character that a text can hold, so it stays as it is.
        if (text[at] == '^' && at + 1 < text.size() && IsCaretNotation(text[at + 1]) && text[at + 1] != '@') {
            // Moving on here consumes both characters, so that in "^ K" the new caret and the "K"
            // are not taken for a notation again. "^K" gives 75 - 64 = 11, U+000B.
            const char next = text[++at];
            plain += next == ' ' ? '^' : static_cast<char>(next - 64);
        } else {
            plain += text[at];
        }
    }
    return plain;
}

String MakeXDataColumnName(StringView application, StringView kind, int counter) {
    return counter == 0 ? Format("{}_{}", application, kind) : Format("{}_{}_{}", application, kind, counter);
}

String MakeAlphanumericName(StringView text) {
    String name(text);
    // Works byte by byte and keeps the length: "-a b" becomes "xa_b". A leading digit stays, and
    // an empty text stays empty.
    for (size_t at = 0; at < name.size(); ++at)
        if (!IsAlphanumeric(static_cast<unsigned char>(name[at])))
            name[at] = at == 0 ? 'x' : '_';
    return name;
}

String XDataListText(std::span<const XData> xdata) {
    if (xdata.empty())
        return {};
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("CADXData");
    for (const XData& application : xdata) {
        pugi::xml_node app = root.append_child("CADRegApp");
        app.append_attribute("CADRegApp").set_value(application.application.c_str());
        const bool ade = application.application == "ADE";
        // The flag stands before the values because ParseXDataList applies it to those that follow
        // it.
        app.append_child("ADE").text().set(ade);
        std::map<String, int> counters;
        for (const TaggedValue& item : application.values) {
            if (item.code == 1002)
                continue;
            app.append_child("DXFCode").text().set(item.code);
            pugi::xml_node column = app.append_child("ColName");
            const auto kind = KindWord(item.code);
            // A code without a word, such as 1004, leaves its "DXFCode" and an empty "ColName" but
            // no "Value". The reader adds a value at "Value", so it takes nothing from these two.
            if (!kind)
                continue;
            String value;
            if (*kind == "XDStr" && ade) {
                const String& text = std::get<String>(item.value);
                // The first "=" divides name and value: "NAME=a=b" gives the column "NAME" and the
                // value "a=b". Without one the whole text serves as both.
                const size_t equals = text.find('=');
                column.text().set(MakeAlphanumericName(StringView(text).substr(0, equals)).c_str());
                value = equals == String::npos ? text : text.substr(equals + 1);
                app.append_child("Value").text().set(CaretEscaped(value).c_str());
                continue;
            }
            // A new counter starts at 0 and is raised after its use, so the first value of a kind
            // has no number and the second has 1.
            column.text().set(MakeXDataColumnName(application.application, *kind, counters[String(*kind)]++).c_str());
            pugi::xml_text text = app.append_child("Value").text();
            // The type that the value holds picks its form here, not its group code. What is none
            // of the first three has to be a point, or std::get throws.
            if (const auto* string = std::get_if<String>(&item.value))
                text.set(CaretEscaped(*string).c_str());
            else if (const auto* integer = std::get_if<int64_t>(&item.value))
                text.set(static_cast<long long>(*integer));
            else if (const auto* real = std::get_if<double>(&item.value))
                text.set(NumberText(*real).c_str());
            else
                text.set(PointText(std::get<Point3>(item.value)).c_str());
        }
    }
    std::ostringstream out;
    document.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    return out.str();
}

std::optional<std::vector<XData>> ParseXDataList(StringView text) {
    pugi::xml_document document;
    // An empty text fails here too, although XDataListText gives one for no XDATA, so a caller has
    // to tell that case apart beforehand.
    if (!document.load_buffer(text.data(), text.size(), pugi::parse_default & ~pugi::parse_doctype))
        return std::nullopt;
    const pugi::xml_node root = document.document_element();
    if (StringView(root.name()) != "CADXData")
        return std::nullopt;
    std::vector<XData> xdata;
    for (const pugi::xml_node app : root.children("CADRegApp")) {
        XData& application = xdata.emplace_back();
        application.application = app.attribute("CADRegApp").value();
        // These three hold what was read last until a "Value" uses it, and start afresh with the
        // next application. A "Value" before the first "DXFCode" finds the code 0 and is skipped.
        bool ade = false;
        int code = 0;
        String column;
        for (const pugi::xml_node item : app.children()) {
            const StringView name = item.name();
            if (name == "ADE") {
                ade = item.text().as_bool();
            } else if (name == "DXFCode") {
                code = item.text().as_int();
            } else if (name == "ColName") {
                column = item.text().get();
            } else if (name == "Value" && code) {
                const auto kind = KindWord(code);
                if (!kind || *kind == "XDHandle")
                    continue;
                const String value = CaretUnescaped(item.text().get());
                if (*kind == "XDStr") {
                    application.values.push_back({code, ade ? Format("{}={}", column, value) : value});
                } else if (*kind == "XDInt16" || *kind == "XDInt32") {
                    // Text that is no integer counts as 0, and a number too large for its width
                    // wraps: 70000 under 1070 becomes 4464.
                    const int64_t number = ParseInteger(value).value_or(0);
                    application.values.push_back({code, *kind == "XDInt16" ? int64_t{static_cast<int16_t>(number)}
                                                                           : int64_t{static_cast<int32_t>(number)}});
                } else if (*kind == "XDDouble") {
                    application.values.push_back({code, ParseDouble(value).value_or(0)});
                } else {
                    const StringArray parts = Split(value, ',');
                    Point3 point;
                    double* axes[] = {&point.x, &point.y, &point.z};
                    // Parts after the third are ignored, and a part that is no number counts as 0.
                    for (size_t axis = 0; axis < 3 && axis < parts.size(); ++axis)
                        *axes[axis] = ParseDouble(parts[axis]).value_or(0);
                    application.values.push_back({code, point});
                }
            }
        }
    }
    return xdata;
}

namespace {

/// A value as its group code asks: whole numbers in decimal, reals in their shortest exact form, bytes in base64,
/// dates as "YYYY-MM-DD hh:mm:ss"; in the ADE form every value is text. A value that has no such form is 0, or empty
/// in the ADE form.
String ValueText(const XDataItem& item, bool ade) {
    const Variant& value = item.value;
    if (value.GetKind() == Variant::Kind::Date) {
        const CivilTime time = value.Date().Civil();
        return Format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", time.year, time.month, time.day, time.hour, time.minute,
                      time.second);
    }
    if (ade)
        return value.IsNull() ? String() : value.ToText();
    switch (item.code) {
        // Out of range means the nearest limit here, not a wrap: 3000000000 is written as
        // 2147483647.
        case 1071: return Format("{}", std::clamp<int64_t>(value.ToInteger().value_or(0), INT32_MIN, INT32_MAX));
        case 1040: {
            // The shortest exact form of a double takes at most 24 characters, so the buffer
            // suffices. to_chars writes no terminator; the end is result.ptr.
            char buffer[32];
            const auto result = std::to_chars(buffer, buffer + sizeof buffer, value.ToDouble().value_or(0.0));
            return String(buffer, result.ptr);
        }
        case 1004: return value.GetKind() == Variant::Kind::Bytes ? Base64(value.Bytes()) : String("0");
        default: return value.IsNull() ? String("0") : value.ToText();
    }
}

}  // namespace

String WriteXDataDocument(StringView application, bool ade, std::span<const XDataItem> items) {
    String out = "<CADXData><CADRegApp CADRegApp=\"";
    out += XmlEscaped(application);
    out += ade ? "\"><ADE>true</ADE>" : "\"><ADE>false</ADE>";
    for (const XDataItem& item : items) {
        out += Format("<DXFCode>{}</DXFCode><ColName>", ade ? 1000 : item.code);
        out += XmlEscaped(MakeAlphanumericName(item.column));
        out += "</ColName><Value>";
        // The caret notation comes first, so that control characters are already printable when
        // the XML escaping sees the text.
        out += XmlEscaped(CaretEscaped(ValueText(item, ade)));
        out += "</Value>";
    }
    out += "</CADRegApp></CADXData>";
    return out;
}

}  // namespace kessaline::cad
