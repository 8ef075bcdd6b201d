#pragma once

#include "platform/message.h"

/// What map documents and their drawing report.
namespace kessaline::msg {

inline constexpr MessageTemplate<2> UnreadableMapDocument{
    1131, "The map document {} cannot be read: {}. A map document is a .kmap file of maps and their layers."};
inline constexpr MessageTemplate<2> MapLayerNotDrawn{
    1134, "The layer {} cannot be drawn: its source {} does not open. Repair the layer's source in the map document."};

}  // namespace kessaline::msg
