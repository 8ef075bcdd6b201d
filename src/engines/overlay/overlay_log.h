#pragma once

#include "host/geometry/spatial_reference.h"

namespace kessaline {

/// Records what the topology engine was last given, as "Overlay.txt" in the user's private temporary folder. The log
/// only helps to trace a problem, so no run fails for want of it.
void WriteOverlayLog(const SpatialReference& reference, double tolerance, StringView inputs);

}  // namespace kessaline
