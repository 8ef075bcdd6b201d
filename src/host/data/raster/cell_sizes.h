#pragma once

#include <optional>
#include <utility>

#include "platform/string.h"

namespace kessaline {

/// The width and the height of cells that a text gives as numbers: one number for square cells, or a width and a
/// height, blanks between them ("10 20"). None where the text is not one or two numbers.
std::optional<std::pair<double, double>> ParseCellSizes(StringView text);

}  // namespace kessaline
