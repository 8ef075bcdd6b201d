#pragma once

#include "host/data/raster/raster_dataset.h"

namespace kessaline {

/// The statistics of the values of a band (`FunctionInput`) over all its cells: those stored with it where there are,
/// else computed from every cell in the order of the rows, and kept for as long as the dataset's files are unchanged.
BandStatistics WholeStatistics(const RasterDataset& dataset, int band);

/// What names a dataset as it is now: its place and the sizes and times of its files. Results kept under it are
/// recomputed once the dataset changes.
String DatasetStamp(const RasterDataset& dataset);

/// Calls `visit` for the values of the rows of a dataset's band in order, a strip at a time, NaN where the cells have
/// no data.
void ForEachStrip(const RasterDataset& dataset, int band,
                  const std::function<void(const CellWindow& strip, std::span<const double> cells)>& visit);

}  // namespace kessaline
