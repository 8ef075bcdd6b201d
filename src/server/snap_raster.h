#pragma once

// The one way in which new rasters find their grid under the snap raster environment, whether their cells are made
// from features or extents or resampled from other rasters.

#include "host/data/raster/raster.h"
#include "host/framework/environment.h"

namespace kessaline {

/// The grid of the environment's snap raster, shown in `reference` where both systems are known and differ; none
/// where no snap raster is set.
std::optional<RasterGrid> SnapRasterGrid(const Environment& environment, const SpatialReference& reference);

/// Moves the raster's grid, by less than a cell, onto the cell edges of the environment's snap raster, where it names
/// one.
void SnapToEnvironment(Raster& raster, const Environment& environment);

/// The grid of square cells over an extent: its lower left corner moved down and left onto a cell corner of the
/// environment's snap raster, or else onto multiples of the cell size, and its other edges outward onto whole cells;
/// at least one cell wide and high.
RasterGrid GridOver(const WKSEnvelope& extent, double cell, const Environment& environment,
                    const SpatialReference& reference);

}  // namespace kessaline
