#pragma once

#include "host/data/raster/raster.h"
#include "host/framework/execution.h"
#include "host/framework/validation.h"

namespace kessaline {

/// The raster dataset that a parameter names, directly or through a layer.
RasterDataset OpenRasterParameter(const ParameterValues& values, int index);

/// The number that a NoData text gives; none for an empty text. Throws for a text that is no number, which would
/// otherwise turn the cells of 0 into NoData.
std::optional<double> NoDataOfText(const String& text);

/// Finds a raster that a new one at `path` would replace: a warning while overwriting is allowed, else an error.
void CheckNewRasterPath(Validation& validation, int parameter, const String& path);

/// Cuts, coarsens and aligns a view as the environment's extent, cell size and snap raster say. A tool that is given
/// a cell size of its own leaves the environment's out.
void ApplyRasterEnvironment(Raster& raster, const Environment& environment, bool withCellSize = true);

/// The environment's resampling as a resampling parameter that the user has not altered shows it: MAJORITY as NEAREST.
StringView ShownResampling(const Environment& environment);
/// The resampling that a parameter names, else the environment's, else NEAREST.
Resampling ResamplingOf(const ParameterValues& values, int index);

}  // namespace kessaline
