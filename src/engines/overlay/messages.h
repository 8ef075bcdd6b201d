#pragma once

#include "server/messages.h"

/// The messages of the overlay engines and of what drives them.
namespace kessaline::msg {

inline constexpr MessageTemplate<1> SplitFieldNotText{306,
                                                      "The split field {} is not a text field. Choose one that is."};
inline constexpr MessageTemplate<1> PolygonsRequired{352, "{} holds no polygons, and all inputs of this tool must."};
inline constexpr MessageTemplate<1> WorkspaceMissing{436, "The target workspace {} does not exist. Create it first."};
inline constexpr MessageTemplate<2> OverlayOfLowerDimension{
    438, "{} cannot be laid over {}: its shapes must have at least the same dimension."};

}  // namespace kessaline::msg
