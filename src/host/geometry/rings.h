#pragma once

#include "host/geometry/geometry.h"

namespace kessaline {

/// Orders and turns the rings of a polygon by what contains what, however they ran before: a ring within an odd
/// number of others is a hole and follows the smallest ring around it. Otherwise rings keep their order, and none is
/// dropped or closed. Returns whether anything changed.
bool OrganizeRings(Geometry& polygon);

}  // namespace kessaline
