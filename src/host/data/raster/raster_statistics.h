#pragma once

#include "host/data/raster/raster.h"

namespace kessaline {

/// How statistics are gathered.
struct StatisticsOptions {
    /// Every how many columns and rows a cell is counted.
    int skipX = 1, skipY = 1;
    /// Left out, as NoData is.
    std::vector<double> ignoreValues;
    bool histogram = true;
};

/// Of each band: minimum, maximum, mean and the deviation of the population, from the cells that are counted.
/// Computed on all threads, with the same result on any number of them. A band without data gets none.
struct BandSummary {
    std::optional<BandStatistics> statistics;
    std::optional<Histogram> histogram;
};
std::vector<BandSummary> ComputeStatistics(const RasterDataset& dataset, const StatisticsOptions& options,
                                           const Poll& poll);
/// Computes them and stores them where GDAL keeps them for the format.
std::vector<BandSummary> CalculateStatistics(const RasterDataset& dataset, const StatisticsOptions& options,
                                             const Poll& poll);

/// How pyramids are built.
struct PyramidOptions {
    /// -1 for the full set.
    int levels = -1;
    Resampling resampling = Resampling::Nearest;
    /// DEFAULT, NONE, LZ77, JPEG or JPEG_YCbCr.
    String compression = "DEFAULT";
    int quality = 75;
};

/// The reduction factors of pyramid levels: halving until both sides are at most 256 cells, or `levels` of them.
std::vector<int> PyramidFactors(const RasterGrid& grid, int levels);
/// Builds them beside the dataset, in `.ovr` files (`.rrd` for `.img`), replacing any that it had.
void BuildPyramids(const RasterDataset& dataset, const PyramidOptions& options, const Poll& poll);

}  // namespace kessaline
