#pragma once

#include "host/geometry/geometry.h"

namespace kessaline {

/// Leaves out the vertices of a line or polygon that it can do without while staying within `tolerance` of itself in
/// the plane (the Douglas-Peucker method). Arcs and the ends of paths stay. A path that collapses is left out, an
/// exterior ring with its holes. Paths are thinned one by one, so they may come to cross.
Geometry Weed(const Geometry& shape, double tolerance);

}  // namespace kessaline
