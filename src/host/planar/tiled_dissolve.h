#pragma once

#include "host/planar/planar_graph.h"

namespace kessaline {

/// Of polygons that are known to be valid, one that stands alone is taken as it is.
enum class Validity { Unknown, Known };

/// `TE_Dissolve_Into_Feature` for any number of polygons, all equally aware of Z and M, also where their outlines
/// largely survive, as those of buffers do. It works tile by tile on all threads, and needs little memory beyond that
/// of the result.
Geometry TE_Areas_Dissolve_Tiled(std::vector<Geometry> polygons, const TE_Context& context,
                                 Validity validity = Validity::Unknown);

}  // namespace kessaline
