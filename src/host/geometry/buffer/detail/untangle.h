#pragma once

#include "host/geometry/buffer/detail/offset_curve.h"

/// Quick answers about one closed curve. They decline whatever would need care: a curve that touches itself or nearly
/// does at a crossing, and one so tangled that the work would outgrow its length. Callers then take the general way.
namespace kessaline::buffer {

/// False also where it declines.
bool IsSimple(const Path& ring);

/// The polygon that a clockwise curve winds round at least once, which must be in one piece.
std::optional<Geometry> Untangle(const Path& ring);

}  // namespace kessaline::buffer
