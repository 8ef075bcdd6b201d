#pragma once

#include "host/planar/planar_graph.h"

namespace kessaline {

/// `TE_Dissolve_Into_Feature` for any number of valid polygons without Z or M whose outlines largely survive, as those
/// of buffers do. It works tile by tile on all threads, and needs little memory beyond that of the result.
Geometry DissolveBuffers(std::vector<Geometry> polygons, const TE_Context& context);

}  // namespace kessaline
