#pragma once

#include "platform/message.h"

/// What the raster layer reports in its own words.
namespace kessaline::msg {

inline constexpr MessageTemplate<0> NotARasterCatalog{5369, "Not a valid raster catalog"};

}  // namespace kessaline::msg
