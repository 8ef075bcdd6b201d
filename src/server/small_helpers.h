#pragma once

#include "platform/string.h"

namespace kessaline {

/// The direction from (x1, y1) to (x2, y2): 0 to 360 degrees, counter-clockwise from the positive x axis.
/// It is 0 when the points coincide or a coordinate is not a number.
double DirectionAngleDegrees(double x1, double y1, double x2, double y2);

/// Halves round away from zero. The value must lie within the range of the result.
int32_t RoundToLong(double value);

/// The text without any `character`.
String StripCharacter(StringView text, char character);

}  // namespace kessaline
