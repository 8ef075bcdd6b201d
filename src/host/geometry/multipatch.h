#pragma once

#include "host/geometry/geometry.h"

namespace kessaline {

/// The faces of a multipatch as polygons with Z: one for each triangle, and one for each ring with its holes.
/// Rings keep the order of their vertices, which tells a face's front, so they may run either way or enclose no area.
std::vector<Geometry> Faces(const Geometry& multipatch);

}  // namespace kessaline
