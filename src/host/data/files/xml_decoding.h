#pragma once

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

}  // namespace kessaline
