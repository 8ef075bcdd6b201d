/*
 * Holds the texts of the errors about a tile cache's configuration, each with one place for the
 * path of the file concerned.
 */
#pragma once

#include "platform/message.h"

/// What the tile-cache store reports.
namespace kessaline::msg {

inline constexpr MessageTemplate<1> UnreadableCacheConfiguration{
    1482, "The tile cache configuration {} cannot be read. Check that it is a tiling scheme or a cache's conf.xml."};
inline constexpr MessageTemplate<1> CannotWriteCacheConfiguration{
    1483, "Cannot write the tile cache configuration {}. Check that its folder exists and can be written."};

}  // namespace kessaline::msg
