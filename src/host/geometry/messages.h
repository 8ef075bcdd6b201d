#pragma once

#include "platform/message.h"

/// What the geometry services report.
namespace kessaline::msg {

inline constexpr MessageTemplate<0> InvalidTransformation{365, "The geographic transformation cannot be used."};
/// The second argument says why, as `LinksRefusal` does.
inline constexpr MessageTemplate<2> LinksRefused{1598, "The {} transformation cannot be fitted to the links: {}"};

}  // namespace kessaline::msg
