#pragma once

#include <cstdint>
#include <span>

#include "host/geometry/coordinates.h"

namespace kessaline {

/// An item of a packed R-tree, at the centre of its envelope.
struct TileItem {
    TileItem() = default;
    TileItem(const WKSEnvelope& envelope, uint32_t number);

    WKSPoint point;
    uint32_t item = 0;
};

/// Orders items so that each run of `fanOut` of them makes a compact node, each run of so many nodes a compact
/// parent, and so on. Unlike a space-filling curve on a grid, this does not suffer from a stray coordinate far from
/// the rest.
void ArrangeInTiles(std::span<TileItem> items, size_t fanOut);

}  // namespace kessaline
