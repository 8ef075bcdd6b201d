#pragma once

#include "host/data/raster/raster.h"
#include "host/framework/execution.h"

namespace kessaline {

/// The raster dataset that a parameter names, directly or through a layer.
RasterDataset OpenRasterParameter(const ParameterValues& values, int index);

/// Cuts, coarsens and aligns a view as the environment's extent, cell size and snap raster say. A tool that is given
/// a cell size of its own leaves the environment's out.
void ApplyRasterEnvironment(Raster& raster, const Environment& environment, bool withCellSize = true);

}  // namespace kessaline
