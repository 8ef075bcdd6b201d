#pragma once

#include <pugixml.hpp>

#include "platform/string.h"

namespace kessaline {

/// The bytes of an XML document as UTF-8, for a parser that is told that they are: decoded by the encoding that its
/// declaration names, which is then UTF-8, and checked where it names UTF-8 or none, as the standard has it. Throws,
/// naming where the first byte lies that the encoding does not read, and the encoding that it does not know. A
/// document in UTF-16 starts with its byte order mark, or without one with its declaration, either of which tells its
/// order.
String XmlAsUtf8(String bytes);

/// Where the byte at `offset` lies in the document: its line and the elements open there, each with its name or its
/// place among its like, as "line 12, in WorkspaceDocument / Table name="roads" / Data / Row 2 / Value 3".
String XmlPlaceOf(StringView document, size_t offset);

/// The first character of `text` that no XML 1.0 document can hold, not even as a reference, as "U+000B", or as
/// "the byte \xE9" for a byte that is no part of a UTF-8 character: a control character other than tab, line feed and
/// carriage return, U+FFFE, U+FFFF, or half of a surrogate pair. Printed, it would leave a document that every reader
/// of XML refuses whole.
std::optional<String> UnwritableInXml(StringView text);

/// Refuses a document before any of it is written, for a text that holds `character`, as `UnwritableInXml` gives
/// it: `document` names what would have been written, as "The XML workspace document out.xml", `what` the text, as
/// "the description of the domain Kinds", and `remedy` says how to take the character out.
[[noreturn]] void RefuseXmlText(StringView character, StringView document, StringView what, StringView remedy);

/// Refuses, as `RefuseXmlText`, a text that `UnwritableInXml` finds a character in: for texts that are handed to a
/// writer of XML that is not ours, which would drop such a character without a word or write what no reader takes.
void RequireWritableInXml(StringView text, StringView document, StringView what, StringView remedy);

/// Refuses a document before any of it is written, for the value of `field` in `row` of `dataset` that holds
/// `character`, as `UnwritableInXml` gives it: `document` names what would have been written, as "The XML workspace
/// document out.xml", and `row` the row, as "the row of object ID 3".
[[noreturn]] void RefuseXmlValue(StringView character, StringView document, StringView dataset, StringView row,
                                 StringView field);

/// What is wrong in a document that pugixml does not read, in our words, with where it lies: "it ends early, at line
/// 12, in ..." or "it is no well-formed XML at line 3, in A / B: an end tag names another element than the one that it
/// closes". Without the document's text, where is its byte.
String XmlProblem(const pugi::xml_parse_result& parsed, StringView document = {});

/// Refuses a document as pugixml printed it, or as it was put together, before any of it is written, where a text
/// in it holds what XML cannot hold, which pugixml prints as a reference such as "&#11;": `document` names it as for
/// `RefuseXmlText`, and the refusal names the element where the character lies and says `remedy`.
void CheckPrintedXml(StringView printed, StringView document, StringView remedy);

/// What pugixml prints of `document`, or of the element `node`, as `XmlTextWriter` gathers it, checked by
/// `CheckPrintedXml` with `name` and `remedy`.
String PrintedXml(const pugi::xml_document& document, StringView name, StringView remedy, const char* indent = "  ",
                  unsigned int flags = pugi::format_default);
String PrintedXml(const pugi::xml_node& node, StringView name, StringView remedy, const char* indent = "  ",
                  unsigned int flags = pugi::format_default);

/// Gathers what pugixml prints into `text`, a carriage return in a value as the reference "&#13;": printed raw, it
/// would be read back with the newline after it as one line end, as every reader of XML must.
struct XmlTextWriter final : pugi::xml_writer {
    String& text;

    explicit XmlTextWriter(String& into) : text(into) {}
    void write(const void* data, size_t size) override;
};

}  // namespace kessaline
