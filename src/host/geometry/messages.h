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
/// Of a distance in a unit of length, `given`, taken in the degrees of `data`'s coordinates as `degrees`, its length
/// on the equator; `instead` may say how to measure on the ground.
inline Message DistanceTakenInDegrees(StringView data, StringView what, StringView given, double degrees,
                                      StringView instead = {}) {
    return NotProjected(data).With(Format("The {} {} is taken as {} degrees, its length on the equator{}.", what, given,
                                          Format("{:.4g}", degrees), instead.empty() ? "" : Format("; {}", instead)));
}

}  // namespace kessaline::msg
