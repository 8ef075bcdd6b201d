#pragma once

#include "platform/message.h"

/// What the geometry services report.
namespace kessaline::msg {

inline constexpr MessageTemplate<0> InvalidTransformation{365, "The geographic transformation cannot be used."};
/// The second argument says why, as `LinksRefusal` does.
inline constexpr MessageTemplate<2> LinksRefused{1598, "The {} transformation cannot be fitted to the links: {}"};
/// Of data whose coordinates are angles, where a tool measures in them as lengths.
inline constexpr MessageTemplate<1> NotProjected{
    269, "{} has no projected coordinate system, so distances and areas in it are not lengths on the ground. Project "
         "it, or define its coordinate system, first."};

}  // namespace kessaline::msg
