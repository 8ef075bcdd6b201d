#pragma once

#include "platform/message.h"

/// The messages of the overlay and proximity tools.
namespace kessaline::msg {

inline constexpr MessageTemplate<0> NoLinesFromPoints{
    385, "The output type LINE cannot be used when an input holds points. Choose INPUT or POINT."};

}  // namespace kessaline::msg
