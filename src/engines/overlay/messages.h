#pragma once

#include "server/messages.h"

/// The messages of the overlay engines and of what drives them.
namespace kessaline::msg {

inline constexpr MessageTemplate<1> PolygonsRequired{352, "{} holds no polygons, and all inputs of this tool must."};
inline constexpr MessageTemplate<2> OverlayOfLowerDimension{
    438, "{} cannot be laid over {}: its shapes must have at least the same dimension."};

}  // namespace kessaline::msg
