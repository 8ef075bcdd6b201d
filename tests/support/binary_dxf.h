#pragma once

#include "platform/string.h"

namespace kessaline {

/// The binary form of a text DXF: its groups, with codes of one byte (255 and two bytes beyond 254) or of two, and
/// each value as a binary file holds it. The sentinel names a program of our own; readers look at the mark after it.
String BinaryDxf(StringView text, bool twoByteCodes);

}  // namespace kessaline
