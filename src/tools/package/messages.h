#pragma once

#include "host/data/package/messages.h"
#include "platform/messages.h"

/// The messages of the packaging tools.
namespace kessaline::msg {

inline constexpr MessageTemplate<1> LongExtractionPath{
    1257, "The path {} is longer than 100 characters, which some programs that open packages cannot reach. Extract "
          "into a folder of a shorter path."};

}  // namespace kessaline::msg
