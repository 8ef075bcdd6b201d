#pragma once

#include "host/geometry/coordinates.h"
#include "platform/string.h"

namespace kessaline {

/// "xmin ymin xmax ymax", each number as `NumberText` writes it, also of an empty envelope, whose value text for a
/// parameter is empty instead.
inline String ExtentText(const WKSEnvelope& e) {
    return Format("{} {} {} {}", NumberText(e.xMin), NumberText(e.yMin), NumberText(e.xMax), NumberText(e.yMax));
}

}  // namespace kessaline
