/*
 * Holds small independent functions for angles, rounding and text, none of which keeps state.
 */
#include "server/small_helpers.h"

#include <cmath>
#include <numbers>

namespace kessaline {

// Measuring from the start of the quadrant makes directions along the axes exact multiples of 90.
double DirectionAngleDegrees(double x1, double y1, double x2, double y2) {
    constexpr double c_degreesPerRadian = 57.29577951308232;
    const double dx = x2 - x1, dy = y2 - y1;
    if (std::isnan(dx) || std::isnan(dy))
        return 0;
    // From (0, 0) to (-1, 0) is one quarter turn, and the rest, atan2(1, 0), is another 90
    // degrees: 180 in all.
    const int quarterTurns = dy >= 0 ? (dx >= 0 ? 0 : 1) : (dx <= 0 ? 2 : 3);
    const double rest =
        quarterTurns % 2 == 0 ? std::atan2(std::abs(dy), std::abs(dx)) : std::atan2(std::abs(dx), std::abs(dy));
    return (quarterTurns * std::numbers::pi * 0.5 + rest) * c_degreesPerRadian;
}

int32_t RoundToLong(double value) {
    // The cast cuts toward zero, so the half is added away from it: -2.5 becomes -3.
    return static_cast<int32_t>(value < 0 ? value - 0.5 : value + 0.5);
}

String StripCharacter(StringView text, char character) {
    String stripped(text);
    std::erase(stripped, character);
    return stripped;
}

}  // namespace kessaline
