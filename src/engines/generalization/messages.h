#pragma once

#include "engines/overlay/messages.h"

/// The messages of the generalisation engines.
namespace kessaline::msg {

inline constexpr MessageTemplate<3> ProcessingPartition{86061, "Processing partition {} of {} (object ID {})."};

}  // namespace kessaline::msg
