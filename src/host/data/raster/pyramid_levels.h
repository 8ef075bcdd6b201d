#pragma once

#include <span>

#include "host/data/raster/raster_dataset.h"

namespace kessaline {

/// Builds the levels of `factors` (each a multiple of the one before) by the nearest cell, on all threads: the cell at
/// (row, column) of a level of factor f is the cell at (f row, f column) of the dataset, as the format library's own
/// nearest resampling gives where f divides both sides. `store` is the dataset's, open to take pyramids, with
/// `compression` as `BuildOverviews` takes it. False, with nothing done, where the levels are left to the format
/// library: a side that the coarsest factor does not divide, where the library picks cells by how it splits the
/// raster into pieces; cells of fewer than 8 bits, and 32-bit whole numbers and 64-bit reals, which it rounds to
/// 32-bit reals; levels compressed with loss; a mask, whose own levels it builds; or a store that cannot write levels'
/// cells.
bool BuildNearestLevels(const RasterDataset& dataset, RasterStore& store, std::span<const int> factors,
                        const String& compression, const Poll& poll);

}  // namespace kessaline
