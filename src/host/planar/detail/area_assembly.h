#pragma once

#include "host/planar/detail/faces.h"

namespace kessaline::planar {

/// The valid polygon that some faces (in ascending order) make up, with a part for each set of them that edges
/// connect. Z and M come from the `preferred` features where those have any.
Geometry AssembleArea(const Graph& graph, const Faces& faces, Indexes members, Indexes preferred);

}  // namespace kessaline::planar
