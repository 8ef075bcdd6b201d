#pragma once

#include "platform/string.h"

namespace kessaline {

/// The text of every element `<name>`, without attributes or children, in a document that a program wrote. For small
/// sidecar files, where loading a parser would cost more than the whole run.
inline StringArray XmlElementTexts(StringView document, StringView name) {
    const String open = Format("<{}>", name);
    StringArray texts;
    for (size_t at = document.find(open); at != document.npos; at = document.find(open, at)) {
        at += open.size();
        String text(document.substr(at, document.find('<', at) - at));
        for (const auto& [entity, character] :
             {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}})
            text = ReplaceAll(text, entity, character);
        texts.push_back(std::move(text));
    }
    return texts;
}

/// A text as the content of an element or of an attribute in quotes.
inline String XmlEscaped(StringView text) {
    String escaped;
    for (const char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

}  // namespace kessaline
