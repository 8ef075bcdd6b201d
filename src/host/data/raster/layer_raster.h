#pragma once

// The rasters that layers show: `RasterDataset::Open` of the name of a layer with a raster source opens it, so that
// every tool that reads rasters reads such a layer.

#include "host/data/layer.h"
#include "host/data/raster/raster_dataset.h"

namespace kessaline {

/// What the layer's source shows, read only: the dataset (of a mosaic dataset, its view with the source's items and
/// rule) with the processing template applied, then its bands, clip area, cell size and extent. Throws where the
/// dataset cannot be read, or a band is not there.
RasterDataset OpenLayerRaster(const Layer& layer);

/// The dataset that the source names, with its items and rule where it is a mosaic dataset and its processing template
/// applied, before the source's bands, areas and cell size.
RasterDataset OpenSourceRaster(const RasterSource& source);

/// The grid with cells of `size`, its upper-left corner kept and its lower-right corner moved to a whole number of
/// cells, at least one each way.
RasterGrid WithCellSize(const RasterGrid& grid, double size);

}  // namespace kessaline
