#pragma once

// Exclude areas: a raster of one 8-bit band that marks the cells which colour balancing is to leave out, 1 for a cell
// left out and 0 for one used.
//
// Guarantees, each tested under its name:
// - ValuesOnTheByteScale: a value v of a `depth`-bit band is compared as min(255, v * 255 / (2^depth - 1)).
// - ColoursByTheirMaxima: bands 1 to 3 are red, green and blue, one band is grey; a cell is left out as white when
//   R, G and B reach the white maximum, as black when none exceeds the black maximum, as red when R reaches the red
//   maximum t while G and B stay at or below 255 - t (green and blue alike), and as yellow when R and G reach t while
//   B stays at or below 255 - t (cyan and magenta alike).
// - PercentagesOfTheHistograms: a cell is left out where, in some band, less than the low percentage of the cells
//   lie below its value, or less than 100 minus the high percentage lie above it, as the band's histogram counts.
// - NoDataNeverHidesAMark: cells of the input that have no data are left out, or get the output's NoData where it has
//   one, which is never 0 or 1.

#include "host/data/raster/raster.h"

namespace kessaline {

/// The eight maxima of a colour mask, on the scale of 0 to 255.
struct ColourMaxima {
    double red = 255, green = 255, blue = 255, white = 255, black = 0, magenta = 255, cyan = 255, yellow = 255;
};

struct ExcludeAreaOptions {
    /// The bits of the input's values that carry data: 8, 11 or 12.
    int depth = 8;
    /// A colour mask; none for histogram percentages.
    std::optional<ColourMaxima> colours;
    double lowPercentage = 0, highPercentage = 100;
    /// The output's NoData; 0 and 1 are refused, being marks.
    std::optional<double> noData;
};

/// Writes the exclude area of `input` at `path`. Histogram percentages need a histogram of every band of the input's
/// dataset, which the caller checks.
RasterDataset WriteExcludeArea(const Raster& input, StringView path, const ExcludeAreaOptions& options,
                               RasterWriteOptions writeOptions, const Poll& poll);

}  // namespace kessaline
