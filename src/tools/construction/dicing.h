#pragma once

#include "host/geometry/geometry.h"

namespace kessaline {

/// Cuts a shape of more than `limit` vertices into pieces that together are the shape, with its Z, M and arcs; any
/// other shape is its own only piece.
///
/// No piece of a line or a multipoint exceeds the limit. A polygon is cut along a grid whose cells hold about that
/// many of its vertices, to which the cuts add theirs; pieces that meet have the same vertices along their border.
std::vector<Geometry> Dice(Geometry shape, size_t limit, double tolerance);

}  // namespace kessaline
