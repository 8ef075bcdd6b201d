#pragma once

#include "host/geometry/messages.h"
#include "platform/message.h"

/// The messages of the conflation engines, which the adjustment and conflation tools post too.
namespace kessaline::msg {

inline constexpr MessageTemplate<1> MethodNotDefined{
    1599, "The {} transformation has not been defined from links yet, so it cannot move anything."};

}  // namespace kessaline::msg
