#pragma once

#include "platform/message.h"

/// What the geometry services report.
namespace kessaline::msg {

inline constexpr MessageTemplate<0> InvalidTransformation{365, "The geographic transformation cannot be used."};
inline constexpr MessageTemplate<3> TooFewLinks{
    1598, "The {} transformation needs at least {} links, not all on one line nor at one place, and {} were given."};

}  // namespace kessaline::msg
