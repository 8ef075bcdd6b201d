#pragma once

#include "host/geometry/geometry.h"

namespace kessaline {

/// Reads well-known text: the simple, multi and curved types, with Z and M. Rings are turned to run as ours do.
/// "NULL" is the null shape. Throws when the text is none of these.
Geometry FromWkt(StringView text);

/// Writes well-known text in its shortest type: one path is a LINESTRING, one exterior ring a POLYGON. Rings are
/// written as they run. With `decimals`, coordinates are rounded to so many places.
String ToWkt(const Geometry& shape, std::optional<int> decimals = {});

}  // namespace kessaline
