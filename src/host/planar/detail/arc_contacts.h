#pragma once

#include "host/planar/detail/input.h"

namespace kessaline::planar {

/// The input with a chord vertex on each arc where another arc's circle crosses it, or touches it or passes within
/// the tolerance. Without such a vertex, the node there is made of chord vertices that lie off one of the circles,
/// and arcs restored through it can cross. None where no arcs meet inside their spans.
std::optional<Input> WithArcContacts(const Input& input);

}  // namespace kessaline::planar
