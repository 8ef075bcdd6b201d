#pragma once

#include <ostream>

#include "host/geometry/wkt.h"
#include "platform/variant.h"

/// How GoogleTest shows our values when an expectation fails.
namespace kessaline {

inline void PrintTo(const Variant& value, std::ostream* out) {
    *out << (value.IsNull() ? "null" : value.IsText() ? '"' + value.Text() + '"' : value.ToText());
}

inline void PrintTo(const Geometry& shape, std::ostream* out) {
    *out << ToWkt(shape);
}

inline void PrintTo(const WKSPoint& point, std::ostream* out) {
    *out << Format("({} {})", point.x, point.y);
}

}  // namespace kessaline
