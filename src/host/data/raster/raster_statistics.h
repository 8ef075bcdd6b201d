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
    /// Stores them in the file that GDAL keeps beside the dataset (.aux.xml) even where the format could hold them,
    /// so that the dataset's own files do not change.
    bool beside = false;
};

/// Of each band: minimum, maximum, mean and the deviation of the population, from the cells that are counted.
/// Computed on all threads, with the same result on any number of them. A band without data gets none.
struct BandSummary {
    std::optional<BandStatistics> statistics;
    std::optional<Histogram> histogram;
};
std::vector<BandSummary> ComputeStatistics(const RasterDataset& dataset, const StatisticsOptions& options,
                                           const Poll& poll);
/// The statistics of one band gathered from its cells as they are written, all of them counted, so that the raster
/// need not be read again: the same summary as `ComputeStatistics`, and the values of whole numbers with their counts.
/// Blocks are added in one order, so that the result is the same on any number of threads.
class WrittenCells {
public:
    /// What a part of the cells keeps. A band's tally of each value, kept whole for cells of up to 16 bits, is as
    /// large as a block of them: the blocks counted at once count their values into a tally of their thread, and the
    /// rest alone, so that the order of their sums stays that of the blocks.
    enum class Counting { All, AllButTally, TallyOnly };

    WrittenCells(PixelType type, std::optional<double> noData, Counting counting = Counting::All);
    /// Where this keeps no tally, `tally`, when given, gets the values' counts.
    void Add(std::span<const double> cells, WrittenCells* tally = nullptr);
    /// The same, of cells as the band's type stores them, which is one of whole bytes.
    void AddStored(std::span<const std::byte> cells, WrittenCells* tally = nullptr);
    /// Those gathered from other cells of the band, as if they were added here.
    void Add(const WrittenCells& other);
    /// With a histogram from the tally of each value, or from the values kept with their counts; without one where
    /// reals took more values than are kept, which `AddHistograms` then counts.
    BandSummary Summary() const;
    /// Of whole numbers: each value and how many cells have it.
    std::vector<RasterTableRow> Values() const;

private:
    template <class Cell>
    void Count(std::span<const Cell> cells, WrittenCells* tally);
    /// Counts `cells` cells of `value` among the values kept; lets them go once reals take too many.
    void Keep(double value, int64_t cells, WrittenCells* tally);

    PixelType m_type;
    std::optional<double> m_noData;
    Counting m_counting;
    int64_t m_count = 0;
    double m_sum = 0, m_squares = 0, m_minimum = c_infinity, m_maximum = -c_infinity;
    std::vector<uint64_t> m_tally;
    /// Where no tally holds them, each value and its count: every value of whole numbers, and of reals as many as
    /// `c_keptReals`, beyond which they are let go (and `m_keepsValues` is false).
    bool m_keepsValues = false;
    std::map<double, int64_t> m_values;
};

/// A pass over every cell of every band of a .tif of whole numbers of up to 16 bits, which counts them as
/// `WrittenCells` does, with sums that are the same in any order. The summaries that it keeps are taken by the next
/// `ComputeStatistics` of the file in this process that counts every cell, rather than read the cells again, while
/// the file, the type of its cells and their NoData are those that the pass began with. The last few are kept.
class CountedPass {
public:
    /// Notes the file as the pass begins.
    explicit CountedPass(const RasterDataset& dataset);
    CountedPass(const CountedPass&) = delete;
    CountedPass& operator=(const CountedPass&) = delete;
    ~CountedPass();

    /// Whether what it counts can be kept.
    bool Counts() const { return m_began != nullptr; }
    /// Keeps the summaries of the bands, where the file is still as the pass began.
    void Keep(std::vector<BandSummary> summaries);

    struct KeptCount;

private:
    const RasterDataset& m_dataset;
    std::unique_ptr<KeptCount> m_began;
};
/// Those kept of the dataset as it is now, which are then no longer kept; none where there are none.
std::optional<std::vector<BandSummary>> TakeCountedSummaries(const RasterDataset& dataset);

/// Gives each summary of a band of `dataset` that has statistics but no histogram the histogram of the band's cells,
/// read once into the bins between its minimum and maximum: what `ComputeStatistics` gives, without counting the
/// statistics again.
void AddHistograms(const RasterDataset& dataset, std::span<BandSummary> summaries, const Poll& poll);

/// Of the cells of a view that have data, every one counted, band by band: the same summary as `ComputeStatistics`,
/// noting the skip factors of the options, which a view on a coarser grid stands for.
std::vector<BandSummary> ComputeViewStatistics(const Raster& view, const StatisticsOptions& options, const Poll& poll);
/// Stores the summaries of the bands that have some where GDAL keeps them for the dataset's format.
void StoreStatistics(const RasterDataset& dataset, std::span<const BandSummary> summaries, bool beside);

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
    /// Leaves the first level, of half the size, out of the set.
    bool skipFirst = false;
    /// Builds them within a file that keeps them there (`BuildsPyramidsWithin`), which the caller has staged whole.
    bool within = false;
};

/// The reduction factors of pyramid levels: halving until both sides are at most 256 cells, or `levels` of them.
std::vector<int> PyramidFactors(const RasterGrid& grid, int levels);
/// Builds them beside the dataset, in `.ovr` files (`.rrd` for `.img`), replacing any that it had; `within` a .tif
/// that keeps its pyramids, or a mask, within its file, there, with the levels of its mask, and a cloud-optimised
/// GeoTIFF laid out so again where its cells are compressed without loss (else a warning says that it is no longer),
/// also one that had none within it (levels that an earlier run left beside it in an `.ovr` go).
void BuildPyramids(const RasterDataset& dataset, const PyramidOptions& options, const Poll& poll);
/// Whether the dataset keeps its pyramids, or a mask whose levels go with them, within its file, where `within`
/// builds them: its file is then changed, and must be staged whole.
bool BuildsPyramidsWithin(const RasterDataset& dataset);
/// Throws, before anything is written, where the disk of a dataset whose pyramids go within its file lacks the room
/// that they take: its file copied with them beside it, and of a cloud-optimised GeoTIFF that copy laid out anew
/// beside it too, until it replaces the file whole.
void RequireRoomForPyramidsWithin(const RasterDataset& dataset);

}  // namespace kessaline
