#pragma once

#include "platform/message.h"

/// What the raster layer reports in its own words.
namespace kessaline::msg {

inline constexpr MessageTemplate<0> NotARasterCatalog{5369, "Not a valid raster catalog"};
/// Of a dataset that is not a raster catalog, and what one is.
inline Message NotARasterCatalogAt(StringView path) {
    Message message = NotARasterCatalog();
    message.text += ':';
    return message.With(Format("{} is no feature class of polygons with a raster field.", path));
}

}  // namespace kessaline::msg
