#pragma once

#include "host/geometry/coordinates.h"
#include "platform/string.h"

namespace kessaline {

/// A latitude and a longitude as text. `parts` is 1 for degrees, 2 with minutes and 3 with seconds too.
String FormatAngles(WKSPoint place, int parts);
std::optional<WKSPoint> ParseAngles(StringView text, int parts);

}  // namespace kessaline
