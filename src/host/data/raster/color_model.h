#pragma once

// Colours of a raster of three bands as the entries of a colormap.
//
// Guarantees, each tested under its name:
// - MedianCutKeepsFewColoursExact: a raster of at most 256 colours, each distinct in the top five bits of its red,
//   green and blue, keeps each colour as one entry of its own; more colours share at most 256 entries, each box of
//   the median cut taking the mean of the cells in it.
// - SameOnAnyThreadCount: the entries and the cells do not depend on the number of threads.

#include "host/data/raster/raster.h"

namespace kessaline {

/// At most 256 entries for the colours of a view of three bands (red, green, blue, of 0 to 255), by median cut over
/// the colours of its cells with data in any band, counted in 32 steps a band. `skip` is a value that no entry may
/// take, such as a NoData value.
std::vector<ColormapEntry> MedianCutColormap(const Raster& rgb, std::optional<int> skip, const Poll& poll);

/// Writes a view of three bands as one 8-bit band whose cells are the entries of their colours, with that colormap.
/// Cells without data in all three bands get the view's NoData, which no entry takes.
RasterDataset SaveRgbAsColormap(const Raster& rgb, StringView path, RasterWriteOptions options, const Poll& poll);

}  // namespace kessaline
