#include "host/data/raster/raster_statistics.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include <oneapi/tbb/enumerable_thread_specific.h>

#include "host/data/feature_dataset.h"
#include "host/data/files/file_stage.h"
#include "host/data/raster/messages.h"
#include "host/data/raster/pyramid_levels.h"
#include "host/data/raster/raster_status.h"
#include "host/data/read_notices.h"

namespace kessaline {
namespace {

constexpr int c_tileSize = 512;
constexpr int c_histogramBins = 256;
/// The most values of reals that the cells as they are written are counted by, for their histogram, and the most that
/// one block of them may bring: cells of more values, as those of a surface, are read again once written, and a
/// thread that has met such a block keeps the values of no other.
constexpr size_t c_keptReals = size_t{1} << 16, c_keptRealsOfABlock = 4096;

/// What one tile contributes, to be added up in the order of the tiles.
struct Partial {
    int64_t count = 0;
    double sum = 0, squares = 0;
    double minimum = c_infinity, maximum = -c_infinity;

    void Add(double value) {
        ++count;
        sum += value;
        squares += value * value;
        minimum = std::min(minimum, value);
        maximum = std::max(maximum, value);
    }
    void Add(const Partial& other) {
        count += other.count;
        sum += other.sum;
        squares += other.squares;
        minimum = std::min(minimum, other.minimum);
        maximum = std::max(maximum, other.maximum);
    }

    /// With the skip factors and the values left out noted; none without cells.
    std::optional<BandStatistics> Statistics(const StatisticsOptions& options) const {
        if (count == 0)
            return std::nullopt;
        const double mean = sum / static_cast<double>(count);
        const double variance = std::max(0.0, squares / static_cast<double>(count) - mean * mean);
        String excluded;
        for (double value : options.ignoreValues)
            excluded += (excluded.empty() ? "" : ",") + NumberText(value);
        return BandStatistics{
            minimum, maximum, mean, std::sqrt(variance), std::max(1, options.skipX), std::max(1, options.skipY),
            excluded};
    }
};

/// The length of the runs that `BinsOf` bins.
constexpr size_t c_binRun = 512;

/// Of a run of `c_binRun` values: the bin of each as `Bins::Of` gives it, or `c_histogramBins` for a value that is NaN
/// or `noData`. Each is found from its value alone, without a branch, so that several are found at once; built also for
/// the wider vectors, whose differences, quotients and comparisons are those of the narrower ones.
template <class Value>
[[gnu::always_inline]] inline void BinsOfRun(const Value* __restrict values, double least, double width, double noData,
                                             int32_t* __restrict bins) {
    constexpr double c_last = c_histogramBins - 1;
    for (size_t i = 0; i < c_binRun; ++i) {
        const auto value = static_cast<double>(values[i]);
        const double place = (value - least) / width;
        // As `Of` clamps the whole number below it; that of a NaN, as of an infinity less another, is the first.
        const double clamped = place > 0 ? (place < c_last ? place : c_last) : 0;
        bins[i] = value == value && value != noData ? static_cast<int32_t>(clamped) : c_histogramBins;
    }
}

__attribute__((target_clones("avx512f", "avx2", "default"))) void BinsOf(const double* __restrict values, double least,
                                                                         double width, double noData,
                                                                         int32_t* __restrict bins) {
    BinsOfRun(values, least, width, noData, bins);
}

/// The same of reals of 32 bits as they are stored.
__attribute__((target_clones("avx512f", "avx2", "default"))) void BinsOf(const float* __restrict values, double least,
                                                                         double width, double noData,
                                                                         int32_t* __restrict bins) {
    BinsOfRun(values, least, width, noData, bins);
}

/// Of reals: the least and greatest of `cells` found in lanes, where every one is plain, neither NaN nor `noData` nor a
/// zero with a sign; false, leaving them, where one is not. Which of two zeros is the least depends on which came
/// first, so the lanes' bounds are those of the cells one by one only where every cell is plain.
template <class Cell>
[[gnu::always_inline]] inline bool PlainBoundsOf(const Cell* __restrict cells, size_t size, double noData,
                                                 double& least, double& most) {
    using Bits = std::conditional_t<sizeof(Cell) == 4, uint32_t, uint64_t>;
    constexpr Bits c_signedZero = Bits{1} << (sizeof(Cell) * 8 - 1);
    constexpr size_t c_lanes = 64 / sizeof(Cell);
    std::array<Cell, c_lanes> low, high;
    low.fill(std::numeric_limits<Cell>::infinity());
    high.fill(-std::numeric_limits<Cell>::infinity());
    Bits odd = 0;
    const auto note = [&](Cell value, size_t lane) {
        low[lane] = value < low[lane] ? value : low[lane];
        high[lane] = value > high[lane] ? value : high[lane];
        odd |= Bits(!(value == value)) | Bits(static_cast<double>(value) == noData) |
               Bits(std::bit_cast<Bits>(value) == c_signedZero);
    };
    size_t i = 0;
    for (; i + c_lanes <= size; i += c_lanes) {
        for (size_t k = 0; k < c_lanes; ++k)
            note(cells[i + k], k);
    }
    for (; i < size; ++i)
        note(cells[i], 0);
    if (odd != 0)
        return false;
    for (size_t k = 0; k < c_lanes; ++k) {
        least = std::min(least, static_cast<double>(low[k]));
        most = std::max(most, static_cast<double>(high[k]));
    }
    return true;
}

__attribute__((target_clones("avx512f", "avx2", "default"))) bool PlainBounds(const float* cells, size_t size,
                                                                              double noData, double& least,
                                                                              double& most) {
    return PlainBoundsOf(cells, size, noData, least, most);
}

__attribute__((target_clones("avx512f", "avx2", "default"))) bool PlainBounds(const double* cells, size_t size,
                                                                              double noData, double& least,
                                                                              double& most) {
    return PlainBoundsOf(cells, size, noData, least, most);
}

/// Adds `cells` and their squares to `sum` and `squares` one by one, in the order of the cells. Apart, so that the two
/// sums stay in registers: in a loop that also calls out, they would go through memory at every cell, which takes
/// several times as long as the additions.
template <class Cell>
[[gnu::noinline]] void SumInOrder(std::span<const Cell> cells, double& sum, double& squares) {
    double total = sum, ofSquares = squares;
    for (const Cell cell : cells) {
        const auto value = static_cast<double>(cell);
        total += value;
        ofSquares += value * value;
    }
    sum = total;
    squares = ofSquares;
}

/// The same of those of `cells` that are neither NaN nor `noData`, with their least and greatest, one by one; how many
/// they are.
template <class Cell>
[[gnu::noinline]] int64_t SumInOrder(std::span<const Cell> cells, double noData, double& sum, double& squares,
                                     double& least, double& most) {
    int64_t count = 0;
    double total = sum, ofSquares = squares, low = least, high = most;
    for (const Cell cell : cells) {
        const auto value = static_cast<double>(cell);
        if (std::isnan(value) || value == noData)
            continue;
        ++count;
        total += value;
        ofSquares += value * value;
        low = std::min(low, value);
        high = std::max(high, value);
    }
    sum = total;
    squares = ofSquares;
    least = low;
    most = high;
    return count;
}

/// Equal bins from the least value to the greatest of the cells that a total counted.
struct Bins {
    double least, most, width;

    explicit Bins(const Partial& total)
        : least(total.minimum),
          most(total.maximum > total.minimum ? total.maximum : total.minimum + 1),
          width(total.maximum > total.minimum ? (total.maximum - total.minimum) / c_histogramBins : 1) {}
    int Of(double value) const { return std::clamp(static_cast<int>((value - least) / width), 0, c_histogramBins - 1); }
    static constexpr size_t c_run = c_binRun;
    Histogram Empty() const { return {least, most, std::vector<uint64_t>(c_histogramBins)}; }
};

bool TalliesValues(PixelType type) {
    return !IsFloatingPoint(type) && BitsOf(type) <= 16;
}

struct Tiles {
    int64_t across = 0, down = 0;

    explicit Tiles(const RasterGrid& grid)
        : across((grid.columns + c_tileSize - 1) / c_tileSize), down((grid.rows + c_tileSize - 1) / c_tileSize) {}
    int64_t Count() const { return across * down; }
    CellWindow Window(const RasterGrid& grid, int64_t tile) const {
        const int64_t column = tile % across * c_tileSize, row = tile / across * c_tileSize;
        return {column, row, std::min<int64_t>(c_tileSize, grid.columns - column),
                std::min<int64_t>(c_tileSize, grid.rows - row)};
    }
};

/// Runs `visit(cells, window, result)` over each tile of a band on all threads, with a store of its own for each
/// thread, and hands each tile's result to `take` on this thread, in the order of the tiles. A tile is read in strips
/// as high as the blocks, from the top, so that the cells of many tiles under way at once take little memory, and each
/// strip adds to the tile's result in the order of its cells. The cells are read once, so the blocks that were read for
/// a tile are let go at once rather than kept for the store's life.
/// `stored`, where given, is the type in which `visit(stored, cells, window, result)` takes the cells of a strip as the
/// band stores them, where the store reads them so; else it gets none of them so, and the cells as values.
template <class Result, class Visit, class Take>
void VisitTilesAs(const RasterDataset& dataset, int band, const Poll& poll, std::optional<PixelType> stored,
                  Visit&& visit, Take&& take) {
    const Tiles tiles(dataset.Grid());
    const auto count = static_cast<size_t>(tiles.Count());
    const int64_t stripRows = std::clamp<int64_t>(dataset.Shape().blockRows, 64, c_tileSize);
    RasterStorePool stores(dataset);
    RasterSteps steps(tiles.Count());
    size_t next = 0;
    // Computed on all threads, each with a store of its own, and reported on this one.
    TransformInOrder<size_t>(
        [&](size_t& tile) {
            tile = next++;
            return tile < count;
        },
        [&](size_t& tile) {
            std::unique_ptr<RasterStore> store = stores.Take();
            const CellWindow window = tiles.Window(dataset.Grid(), static_cast<int64_t>(tile));
            const auto most = static_cast<size_t>(std::min(stripRows, window.rows) * window.columns);
            std::vector<double> cells;
            std::vector<std::byte> bytes(stored ? most * static_cast<size_t>(StoredBytes(*stored)) : 0);
            Result result{};
            for (int64_t row = 0; row < window.rows; row += stripRows) {
                const CellWindow strip{window.column, window.row + row, window.columns,
                                       std::min(stripRows, window.rows - row)};
                const auto size = static_cast<size_t>(strip.CellCount());
                if (stored && store->ReadStored(band, strip, *stored, bytes.data())) {
                    visit(static_cast<const void*>(bytes.data()), std::span<const double>(), strip, result);
                    continue;
                }
                cells.resize(most);
                store->Read(band, strip, cells.data());
                visit(static_cast<const void*>(nullptr), std::span<const double>(cells.data(), size), strip, result);
            }
            store->ReleaseBlocks();
            stores.Give(std::move(store));
            return result;
        },
        [&](size_t&, Result& result) {
            take(std::move(result));
            if (poll)
                poll();
            steps.Step();
        });
}

/// Runs `visit(cells, window, result)` as `VisitTilesAs` does, over the cells as values.
template <class Result, class Visit, class Take>
void VisitTiles(const RasterDataset& dataset, int band, const Poll& poll, Visit&& visit, Take&& take) {
    VisitTilesAs<Result>(
        dataset, band, poll, std::nullopt,
        [&](const void*, std::span<const double> cells, const CellWindow& window, Result& result) {
            visit(cells, window, result);
        },
        std::forward<Take>(take));
}

/// Calls `use(value)` for each cell of the window that falls on the skip grid and is counted.
template <class Counted, class Use>
void ForCountedCells(std::span<const double> cells, const CellWindow& window, int skipX, int skipY,
                     const Counted& counted, const Use& use) {
    // The first row and column of the window that lie on the skip grid.
    const int64_t firstRow = (skipY - window.row % skipY) % skipY,
                  firstColumn = (skipX - window.column % skipX) % skipX;
    for (int64_t r = firstRow; r < window.rows; r += skipY) {
        const double* row = cells.data() + r * window.columns;
        for (int64_t c = firstColumn; c < window.columns; c += skipX) {
            if (counted(row[c]))
                use(row[c]);
        }
    }
}

/// What the cells of a window of whole numbers, as a band of `Cell` stores them, add to a tile's part and to the tally
/// of their values from `base`, where all are counted but NoData. Their sums are summed as whole numbers, which they
/// are as doubles too while they stay below 2^53, as they do in a tile of cells of up to 16 bits: the same part as
/// adding each cell as a double gives.
template <class Cell>
void CountStored(const void* stored, const CellWindow& window, int skipX, int skipY, std::optional<double> noData,
                 double base, Partial& partial, uint64_t* tally) {
    const auto* cells = static_cast<const Cell*>(stored);
    // NoData that no cell of the type can hold leaves every cell counted.
    const bool held = noData && *noData == std::trunc(*noData) &&
                      *noData >= static_cast<double>(std::numeric_limits<Cell>::min()) &&
                      *noData <= static_cast<double>(std::numeric_limits<Cell>::max());
    const auto empty = static_cast<int64_t>(held ? *noData : 0);
    const auto offset = static_cast<int64_t>(base);
    int64_t count = 0, sum = 0, least = std::numeric_limits<int64_t>::max(), most = std::numeric_limits<int64_t>::min();
    uint64_t squares = 0;
    const int64_t firstRow = (skipY - window.row % skipY) % skipY,
                  firstColumn = (skipX - window.column % skipX) % skipX;
    bool tallied = false;
    if constexpr (sizeof(Cell) == 1) {
        // Bytes are only tallied, into four tallies by turns so that a run of one value does not wait on itself, and
        // the part is summed from the tally: the same whole numbers.
        if (tally) {
            std::array<std::array<uint32_t, 256>, 4> own{};
            for (int64_t r = firstRow; r < window.rows; r += skipY) {
                const Cell* row = cells + r * window.columns;
                int64_t c = firstColumn;
                if (skipX == 1) {
                    for (; c + 4 <= window.columns; c += 4) {
                        ++own[0][static_cast<uint8_t>(row[c])];
                        ++own[1][static_cast<uint8_t>(row[c + 1])];
                        ++own[2][static_cast<uint8_t>(row[c + 2])];
                        ++own[3][static_cast<uint8_t>(row[c + 3])];
                    }
                }
                for (; c < window.columns; c += skipX)
                    ++own[0][static_cast<uint8_t>(row[c])];
            }
            for (int stored = 0; stored < 256; ++stored) {
                const int64_t value = static_cast<Cell>(static_cast<uint8_t>(stored));
                const uint64_t cellsOf = uint64_t(own[0][stored]) + own[1][stored] + own[2][stored] + own[3][stored];
                if (cellsOf == 0 || (held && value == empty))
                    continue;
                count += static_cast<int64_t>(cellsOf);
                sum += value * static_cast<int64_t>(cellsOf);
                squares += static_cast<uint64_t>(value * value) * cellsOf;
                least = std::min(least, value);
                most = std::max(most, value);
                tally[value - offset] += cellsOf;
            }
            tallied = true;
        }
    }
    for (int64_t r = firstRow; r < window.rows && !tallied; r += skipY) {
        const Cell* row = cells + r * window.columns;
        for (int64_t c = firstColumn; c < window.columns; c += skipX) {
            const int64_t value = row[c];
            if (held && value == empty)
                continue;
            ++count;
            sum += value;
            squares += static_cast<uint64_t>(value * value);
            least = std::min(least, value);
            most = std::max(most, value);
            if (tally)
                ++tally[value - offset];
        }
    }
    if (count == 0)
        return;
    partial.count += count;
    partial.sum += static_cast<double>(sum);
    partial.squares += static_cast<double>(squares);
    partial.minimum = std::min(partial.minimum, static_cast<double>(least));
    partial.maximum = std::max(partial.maximum, static_cast<double>(most));
}

std::optional<Histogram> HistogramOfTally(const std::vector<uint64_t>& tally, double base, double minimum,
                                          double maximum, PixelType type) {
    Histogram histogram;
    if (type == PixelType::U8 || BitsOf(type) < 8) {
        const int values = static_cast<int>(RangeOf(type).maximum) + 1;
        histogram = {-0.5, values - 0.5, std::vector<uint64_t>(tally.begin(), tally.begin() + values)};
        return histogram;
    }
    histogram = {minimum - 0.5, maximum + 0.5, std::vector<uint64_t>(c_histogramBins)};
    const double width = (histogram.maximum - histogram.minimum) / c_histogramBins;
    for (size_t i = 0; i < tally.size(); ++i) {
        if (tally[i] == 0)
            continue;
        const double value = base + static_cast<double>(i);
        const int bin = std::clamp(static_cast<int>((value - histogram.minimum) / width), 0, c_histogramBins - 1);
        histogram.counts[bin] += tally[i];
    }
    return histogram;
}

/// A band's summary from the tally of its counted cells: its statistics and, where asked, its histogram, from the count
/// of each value where the type keeps one, else by `recount` putting the cells into the bins again.
BandSummary SummaryOf(const Partial& total, const StatisticsOptions& options, bool tallies,
                      const std::vector<uint64_t>& tally, double base, PixelType type,
                      const std::function<void(const Bins&, Histogram&)>& recount) {
    BandSummary summary{.statistics = total.Statistics(options)};
    if (!options.histogram || !summary.statistics)
        return summary;
    if (tallies) {
        summary.histogram = HistogramOfTally(tally, base, total.minimum, total.maximum, type);
    } else {
        const Bins bins(total);
        Histogram histogram = bins.Empty();
        recount(bins, histogram);
        summary.histogram = std::move(histogram);
    }
    return summary;
}

}  // namespace

WrittenCells::WrittenCells(PixelType type, std::optional<double> noData, Counting counting)
    : m_type(type), m_noData(noData), m_counting(counting), m_keepsValues(!TalliesValues(type)) {
    if (TalliesValues(type) && counting != Counting::AllButTally)
        m_tally.assign(static_cast<size_t>(RangeOf(type).maximum - RangeOf(type).minimum) + 1, 0);
}

void WrittenCells::Keep(double value, int64_t cells, WrittenCells* tally) {
    if (!m_keepsValues)
        return;
    m_values[value] += cells;
    const size_t most = m_counting == Counting::AllButTally ? c_keptRealsOfABlock : c_keptReals;
    if (IsFloatingPoint(m_type) && m_values.size() > most) {
        m_keepsValues = false;
        m_values.clear();
        // The thread's later cells keep none either.
        if (tally)
            tally->m_keepsValues = false;
    }
}

void WrittenCells::Add(std::span<const double> cells, WrittenCells* tally) {
    Count(cells, tally);
}

void WrittenCells::AddStored(std::span<const std::byte> cells, WrittenCells* tally) {
    const auto as = [&]<class Cell>(Cell) {
        Count(std::span(reinterpret_cast<const Cell*>(cells.data()), cells.size() / sizeof(Cell)), tally);
    };
    switch (m_type) {
        case PixelType::S8: return as(int8_t{});
        case PixelType::U8: return as(uint8_t{});
        case PixelType::U16: return as(uint16_t{});
        case PixelType::S16: return as(int16_t{});
        case PixelType::U32: return as(uint32_t{});
        case PixelType::S32: return as(int32_t{});
        case PixelType::F32: return as(float{});
        case PixelType::F64: return as(double{});
        default: throw Error(Format("Cells of {} are not stored in whole bytes.", KeywordOf(m_type)), E_INVALIDARG);
    }
}

template <class Cell>
void WrittenCells::Count(std::span<const Cell> cells, WrittenCells* tally) {
    const double base = RangeOf(m_type).minimum;
    // Values are kept one by one where no tally holds them, here or in the thread's, unless the thread's reals took
    // too many.
    std::vector<uint64_t>& counts = m_tally.empty() && tally ? tally->m_tally : m_tally;
    if (m_keepsValues && tally && !tally->m_keepsValues) {
        m_keepsValues = false;
        m_values.clear();
    }
    bool keep = m_keepsValues && counts.empty();
    // In locals, which the counts cannot reach.
    int64_t count = 0;
    double sum = 0, squares = 0, least = m_minimum, most = m_maximum;
    if constexpr (std::is_integral_v<Cell> && sizeof(Cell) == 1) {
        // Bytes are counted by value first. Their sums and squares are whole numbers far below 2^53, which doubles
        // add exactly in any order: the same as cell by cell.
        if (!counts.empty()) {
            // Eight at a time where they are one value, as in the runs of rasterised cells; else into four tallies
            // by turns, so that a run of one value does not wait on itself.
            std::array<std::array<uint32_t, 256>, 4> seen{};
            const auto* bytes = reinterpret_cast<const uint8_t*>(cells.data());
            size_t i = 0;
            // A tally of 32 bits holds the count of any block.
            const size_t tallied = cells.size() <= std::numeric_limits<uint32_t>::max() ? cells.size() / 8 * 8 : 0;
            for (; i < tallied; i += 8) {
                uint64_t eight = 0;
                std::memcpy(&eight, bytes + i, sizeof(eight));
                if (eight == bytes[i] * 0x0101010101010101ULL) {
                    seen[0][bytes[i]] += 8;
                    continue;
                }
                for (size_t k = i; k < i + 8; k += 4) {
                    ++seen[0][bytes[k]];
                    ++seen[1][bytes[k + 1]];
                    ++seen[2][bytes[k + 2]];
                    ++seen[3][bytes[k + 3]];
                }
            }
            std::array<uint64_t, 256> all{};
            for (; i < cells.size(); ++i)
                ++all[bytes[i]];
            for (size_t byte = 0; byte < 256; ++byte) {
                const auto value = static_cast<double>(static_cast<Cell>(byte));
                const uint64_t cellsOf =
                    all[byte] + uint64_t{seen[0][byte]} + seen[1][byte] + seen[2][byte] + seen[3][byte];
                if (cellsOf == 0 || (m_noData && value == *m_noData))
                    continue;
                const auto many = static_cast<double>(cellsOf);
                count += static_cast<int64_t>(cellsOf);
                sum += value * many;
                squares += value * value * many;
                least = std::min(least, value);
                most = std::max(most, value);
                counts[static_cast<size_t>(value - base)] += cellsOf;
            }
            cells = {};
        }
    }
    if constexpr (std::is_integral_v<Cell> && sizeof(Cell) == 2) {
        // Sums of 16-bit cells in whole numbers, which are exact, as the doubles' sums of a block are.
        const auto lowest = static_cast<double>(std::numeric_limits<Cell>::lowest());
        const auto highest = static_cast<double>(std::numeric_limits<Cell>::max());
        const bool noDataHeld =
            m_noData && *m_noData >= lowest && *m_noData <= highest && std::trunc(*m_noData) == *m_noData;
        const Cell empty = noDataHeld ? static_cast<Cell>(*m_noData) : Cell{};
        const auto first = static_cast<int64_t>(base);
        int64_t wholeCount = 0, wholeSum = 0;
        uint64_t wholeSquares = 0;
        Cell low = std::numeric_limits<Cell>::max(), high = std::numeric_limits<Cell>::lowest();
        for (const Cell cell : cells) {
            if (noDataHeld && cell == empty)
                continue;
            const int64_t value = cell;
            ++wholeCount;
            wholeSum += value;
            wholeSquares += static_cast<uint64_t>(value * value);
            low = std::min(low, cell);
            high = std::max(high, cell);
            if (!counts.empty())
                ++counts[static_cast<size_t>(value - first)];
        }
        if (wholeCount > 0) {
            count = wholeCount;
            sum = static_cast<double>(wholeSum);
            squares = static_cast<double>(wholeSquares);
            least = std::min(least, static_cast<double>(low));
            most = std::max(most, static_cast<double>(high));
        }
        cells = {};
    }
    // The sums apart from the counts of values, so that they stay in registers; of reals where none is left out,
    // their bounds in lanes.
    const double leftOut = m_noData.value_or(std::numeric_limits<double>::quiet_NaN());
    if (!cells.empty()) {
        bool plain = false;
        if constexpr (std::is_floating_point_v<Cell>)
            plain = PlainBounds(cells.data(), cells.size(), leftOut, least, most);
        if (plain) {
            SumInOrder(cells, sum, squares);
            count = static_cast<int64_t>(cells.size());
        } else {
            count = SumInOrder(cells, leftOut, sum, squares, least, most);
        }
    }
    // Kept in runs of one value, as rasterised cells come. Reals that change from cell to cell, as those of a surface,
    // are read again once written rather than kept, and the thread keeps the values of no more of them.
    double runValue = 0;
    int64_t run = 0;
    size_t runs = 0;
    const size_t mostRuns = IsFloatingPoint(m_type) ? cells.size() / 16 + 64 : cells.size();
    for (const Cell cell : !counts.empty() || keep ? cells : std::span<const Cell>()) {
        const auto value = static_cast<double>(cell);
        if (std::isnan(value) || value == leftOut)
            continue;
        if (!counts.empty()) {
            ++counts[static_cast<size_t>(value - base)];
            continue;
        }
        if (run > 0 && value == runValue) {
            ++run;
            continue;
        }
        if (run > 0)
            Keep(runValue, run, tally);
        runValue = value;
        run = 1;
        if (++runs > mostRuns && m_keepsValues) {
            run = 0;
            m_keepsValues = false;
            m_values.clear();
            if (tally)
                tally->m_keepsValues = false;
            break;
        }
    }
    if (run > 0)
        Keep(runValue, run, tally);
    m_count += count;
    m_sum += sum;
    m_squares += squares;
    m_minimum = least;
    m_maximum = most;
}

void WrittenCells::Add(const WrittenCells& other) {
    m_count += other.m_count;
    m_sum += other.m_sum;
    m_squares += other.m_squares;
    m_minimum = std::min(m_minimum, other.m_minimum);
    m_maximum = std::max(m_maximum, other.m_maximum);
    for (size_t i = 0; i < m_tally.size() && i < other.m_tally.size(); ++i)
        m_tally[i] += other.m_tally[i];
    if (m_keepsValues && !other.m_keepsValues) {
        m_keepsValues = false;
        m_values.clear();
    }
    if (m_keepsValues) {
        for (const auto& [value, count] : other.m_values)
            Keep(value, count, nullptr);
    }
}

BandSummary WrittenCells::Summary() const {
    BandSummary summary;
    if (m_count == 0)
        return summary;
    const double count = static_cast<double>(m_count), mean = m_sum / count;
    const double variance = std::max(0.0, m_squares / count - mean * mean);
    summary.statistics = BandStatistics{m_minimum, m_maximum, mean, std::sqrt(variance), 1, 1, ""};
    if (!m_tally.empty()) {
        summary.histogram = HistogramOfTally(m_tally, RangeOf(m_type).minimum, m_minimum, m_maximum, m_type);
    } else if (m_keepsValues) {
        // The bins that `ComputeStatistics` would count the cells into.
        const Bins bins(Partial{.minimum = m_minimum, .maximum = m_maximum});
        Histogram histogram = bins.Empty();
        for (const auto& [value, count] : m_values)
            histogram.counts[bins.Of(value)] += static_cast<uint64_t>(count);
        summary.histogram = std::move(histogram);
    }
    return summary;
}

std::vector<RasterTableRow> WrittenCells::Values() const {
    std::vector<RasterTableRow> rows;
    const double base = RangeOf(m_type).minimum;
    for (size_t i = 0; i < m_tally.size(); ++i)
        if (m_tally[i] > 0)
            rows.push_back({base + static_cast<double>(i), static_cast<int64_t>(m_tally[i])});
    for (const auto& [value, count] : m_values)
        rows.push_back({value, count});
    return rows;
}

std::vector<BandSummary> ComputeStatistics(const RasterDataset& dataset, const StatisticsOptions& options,
                                           const Poll& poll) {
    dataset.RequireBands();
    const int skipX = std::max(1, options.skipX), skipY = std::max(1, options.skipY);
    if (skipX == 1 && skipY == 1 && options.ignoreValues.empty()) {
        if (std::optional<std::vector<BandSummary>> kept = TakeCountedSummaries(dataset)) {
            for (BandSummary& summary : *kept) {
                if (!options.histogram)
                    summary.histogram.reset();
            }
            return std::move(*kept);
        }
    }
    const PixelType type = dataset.GetPixelType();
    const bool tallies = TalliesValues(type);
    const double base = RangeOf(type).minimum;
    std::vector<BandSummary> summaries;
    // Cells that an alpha band hides are read as NaN, not as they are stored.
    std::vector<bool> hiddenByAlpha(static_cast<size_t>(dataset.BandCount()));
    if (dataset.Shape().alphaBand) {
        const std::unique_ptr<RasterStore> store = dataset.OpenStore();
        for (int band = 0; band < dataset.BandCount(); ++band)
            hiddenByAlpha[static_cast<size_t>(band)] = store->MaskOf(band) == BandMask::Alpha;
    }
    for (int band = 0; band < dataset.BandCount(); ++band) {
        const std::optional<double> noData = dataset.NoData(band);
        const auto counted = [&](double value) {
            return !std::isnan(value) && !(noData && value == *noData) &&
                   std::ranges::find(options.ignoreValues, value) == options.ignoreValues.end();
        };
        Partial total;
        const size_t values = tallies ? static_cast<size_t>(RangeOf(type).maximum - base) + 1 : 0;
        tbb::enumerable_thread_specific<std::vector<uint64_t>> counts(values, 0);
        // Cells of whole bytes of up to 16 bits are counted as they are stored, where no other value is left out.
        const bool asStored = (type == PixelType::U8 || type == PixelType::U16 || type == PixelType::S16) &&
                              options.ignoreValues.empty() && !hiddenByAlpha[static_cast<size_t>(band)];
        VisitTilesAs<Partial>(
            dataset, band, poll, asStored ? std::optional(type) : std::nullopt,
            [&](const void* stored, std::span<const double> cells, const CellWindow& window, Partial& partial) {
                // Counts add up alike in any order, so each thread keeps one tally for all the tiles it visits.
                uint64_t* own = tallies ? counts.local().data() : nullptr;
                if (stored) {
                    switch (type) {
                        case PixelType::U16:
                            return CountStored<uint16_t>(stored, window, skipX, skipY, noData, base, partial, own);
                        case PixelType::S16:
                            return CountStored<int16_t>(stored, window, skipX, skipY, noData, base, partial, own);
                        default: return CountStored<uint8_t>(stored, window, skipX, skipY, noData, base, partial, own);
                    }
                }
                ForCountedCells(cells, window, skipX, skipY, counted, [&](double value) {
                    partial.Add(value);
                    if (own)
                        ++own[static_cast<size_t>(value - base)];
                });
            },
            [&](Partial&& partial) { total.Add(partial); });
        // Those of the other threads add to the first.
        std::vector<uint64_t> tally;
        for (std::vector<uint64_t>& own : counts) {
            if (tally.empty()) {
                tally = std::move(own);
                continue;
            }
            for (size_t i = 0; i < own.size(); ++i)
                tally[i] += own[i];
        }
        tally.resize(values);
        summaries.push_back(
            SummaryOf(total, options, tallies, tally, base, type, [&](const Bins& bins, Histogram& histogram) {
                VisitTiles<std::vector<uint64_t>>(
                    dataset, band, poll,
                    [&](std::span<const double> cells, const CellWindow& window, std::vector<uint64_t>& counts) {
                        counts.resize(c_histogramBins);
                        ForCountedCells(cells, window, skipX, skipY, counted,
                                        [&](double value) { ++counts[bins.Of(value)]; });
                    },
                    [&](std::vector<uint64_t>&& counts) {
                        for (int i = 0; i < c_histogramBins; ++i)
                            histogram.counts[i] += counts[i];
                    });
            }));
    }
    return summaries;
}

void AddHistograms(const RasterDataset& dataset, std::span<BandSummary> summaries, const Poll& poll) {
    // Reals of 32 bits are binned as they are stored, where no mask makes some of them NaN.
    const bool floats = dataset.Shape().pixelType == PixelType::F32;
    std::vector<BandMask> masks;
    if (floats) {
        const std::unique_ptr<RasterStore> store = dataset.OpenStore();
        for (int band = 0; band < std::ssize(summaries) && band < dataset.BandCount(); ++band)
            masks.push_back(store->MaskOf(band));
    }
    for (int band = 0; band < std::ssize(summaries) && band < dataset.BandCount(); ++band) {
        BandSummary& summary = summaries[band];
        if (!summary.statistics || summary.histogram)
            continue;
        const std::optional<double> noData = dataset.NoData(band);
        const Bins bins(Partial{.minimum = summary.statistics->minimum, .maximum = summary.statistics->maximum});
        Histogram histogram = bins.Empty();
        const double leftOut = noData.value_or(std::numeric_limits<double>::quiet_NaN());
        const bool asFloats = floats && masks[static_cast<size_t>(band)] == BandMask::None;
        // Into four tallies by turns, so that a run of cells of one bin does not wait on itself, each with a last slot
        // for the cells left out.
        constexpr size_t c_tallies = 4, c_run = Bins::c_run, c_slots = c_histogramBins + 1;
        VisitTilesAs<std::vector<uint64_t>>(
            dataset, band, poll, asFloats ? std::optional(PixelType::F32) : std::nullopt,
            [&](const void* stored, std::span<const double> cells, const CellWindow& window,
                std::vector<uint64_t>& counts) {
                counts.resize(c_tallies * c_slots);
                const auto size = stored ? static_cast<size_t>(window.CellCount()) : cells.size();
                const auto* floats = static_cast<const float*>(stored);
                // The bins of a run of cells are found first, then counted; the last run is filled out with NaN.
                std::array<int32_t, c_run> of;
                for (size_t start = 0; start < size; start += c_run) {
                    const size_t run = std::min(c_run, size - start);
                    if (run < c_run) {
                        std::array<double, c_run> values;
                        values.fill(std::numeric_limits<double>::quiet_NaN());
                        if (stored)
                            std::copy_n(floats + start, run, values.begin());
                        else
                            std::copy_n(cells.data() + start, run, values.begin());
                        BinsOf(values.data(), bins.least, bins.width, leftOut, of.data());
                    } else if (stored) {
                        BinsOf(floats + start, bins.least, bins.width, leftOut, of.data());
                    } else {
                        BinsOf(cells.data() + start, bins.least, bins.width, leftOut, of.data());
                    }
                    static_assert(c_run % c_tallies == 0);
                    for (size_t i = 0; i < c_run; i += c_tallies) {
                        ++counts[static_cast<size_t>(of[i])];
                        ++counts[c_slots + static_cast<size_t>(of[i + 1])];
                        ++counts[2 * c_slots + static_cast<size_t>(of[i + 2])];
                        ++counts[3 * c_slots + static_cast<size_t>(of[i + 3])];
                    }
                }
            },
            [&](std::vector<uint64_t>&& counts) {
                for (size_t i = 0; i < counts.size(); ++i)
                    if (i % c_slots < c_histogramBins)
                        histogram.counts[i % c_slots] += counts[i];
            });
        summary.histogram = std::move(histogram);
    }
}

std::vector<BandSummary> ComputeViewStatistics(const Raster& view, const StatisticsOptions& options, const Poll& poll) {
    constexpr int64_t c_stripRows = 256;
    const RasterGrid& grid = view.Grid();
    const PixelType type = view.GetPixelType();
    const bool tallies = TalliesValues(type);
    const double base = RangeOf(type).minimum;
    // The cells that an alpha band hides are counted in none of the other bands, also where the view carries the
    // alpha band, whose copies keep the values beneath it.
    Raster counted = view;
    counted.TakeAlphaAsMask();
    RasterReader reader(counted);
    std::vector<double> cells;
    // Calls `visit` with each cell of the band that has data and is not to be ignored.
    const auto forEachCounted = [&](int band, const auto& visit) {
        for (int64_t row = 0; row < grid.rows; row += c_stripRows) {
            if (poll)
                poll();
            const CellWindow strip{0, row, grid.columns, std::min(c_stripRows, grid.rows - row)};
            cells.resize(static_cast<size_t>(strip.CellCount()));
            reader.Read(band, strip, cells.data());
            for (size_t i = 0; i < cells.size(); ++i) {
                if (!reader.Missing()[i] && !std::isnan(cells[i]) &&
                    std::ranges::find(options.ignoreValues, cells[i]) == options.ignoreValues.end())
                    visit(cells[i]);
            }
        }
    };
    std::vector<BandSummary> summaries;
    for (int band = 0; band < view.BandCount(); ++band) {
        Partial total;
        std::vector<uint64_t> tally(tallies ? static_cast<size_t>(RangeOf(type).maximum - base) + 1 : 0);
        forEachCounted(band, [&](double value) {
            total.Add(value);
            if (tallies)
                ++tally[static_cast<size_t>(value - base)];
        });
        summaries.push_back(
            SummaryOf(total, options, tallies, tally, base, type, [&](const Bins& bins, Histogram& histogram) {
                forEachCounted(band, [&](double value) { ++histogram.counts[bins.Of(value)]; });
            }));
    }
    return summaries;
}

void StoreStatistics(const RasterDataset& dataset, std::span<const BandSummary> summaries, bool beside) {
    // Opened to be read, a dataset keeps what it is given in the file beside it.
    const std::unique_ptr<RasterStore> store = dataset.OpenStore(!beside);
    for (int band = 0; band < std::ssize(summaries); ++band) {
        if (summaries[band].statistics)
            store->SetStatistics(band, *summaries[band].statistics, summaries[band].histogram);
    }
    store->Close();
}

std::vector<BandSummary> CalculateStatistics(const RasterDataset& dataset, const StatisticsOptions& options,
                                             const Poll& poll) {
    std::vector<BandSummary> summaries = ComputeStatistics(dataset, options, poll);
    StoreStatistics(dataset, summaries, options.beside);
    return summaries;
}

std::vector<int> PyramidFactors(const RasterGrid& grid, int levels) {
    std::vector<int> factors;
    for (int64_t factor = 2; levels < 0 || std::ssize(factors) < levels; factor *= 2) {
        const int64_t columns = (grid.columns + factor / 2 - 1) / (factor / 2);
        const int64_t rows = (grid.rows + factor / 2 - 1) / (factor / 2);
        if (columns <= 256 && rows <= 256)
            break;
        factors.push_back(static_cast<int>(factor));
        if (factor > (1 << 29))
            break;
    }
    return factors;
}

namespace {

/// What `BuildPyramids` does once it has chosen where the levels go.
void BuildPyramidsOf(const RasterDataset& dataset, bool within, bool laidOutForParts, const std::vector<int>& factors,
                     StringView method, String gdalCompression, const Poll& poll) {
    const StringView driver = dataset.Format().driver;
    std::unique_ptr<RasterStore> store = dataset.OpenStore(driver == "HFA" || driver == "GPKG" || within);
    if (!store->TakesPyramids())
        throw Error(msg::NoPyramidsOfFormat(dataset.Path()), E_INVALIDARG);
    // The values of a colormap stand for colours, which JPEG would blend into values of other colours.
    if (gdalCompression == "JPEG" && dataset.BandCount() == 1 && store->GetColormap(0)) {
        ReadNotices::PostToRun(Message{0, Format("JPEG compression would blend the values of the colormap of {} into "
                                                 "values of other colours, so its pyramids are compressed with LZ77 "
                                                 "instead.",
                                                 dataset.Path())});
        gdalCompression = "DEFLATE";
    }
    store->BuildOverviews({}, method, gdalCompression, poll);
    if (!factors.empty() &&
        !(method == "NEAREST" && BuildNearestLevels(dataset, *store, factors, gdalCompression, poll)))
        store->BuildOverviews(factors, method, gdalCompression, poll);
    store->Close();
    store.reset();
    if (laidOutForParts && !dataset.OpenStore()->LayOutForParts(poll))
        ReadNotices::PostToRun(Message{
            0, Format("{} holds its new pyramids within it after its cells, so it is no longer laid out as a "
                      "cloud-optimised GeoTIFF: its cells are compressed with {}, which would lose more detail if "
                      "they were written anew.",
                      dataset.Path(), dataset.Shape().compression)});
}

}  // namespace

void BuildPyramids(const RasterDataset& dataset, const PyramidOptions& options, const Poll& poll) {
    dataset.RequireBands();
    std::vector<int> factors = PyramidFactors(dataset.Grid(), options.levels);
    if (options.skipFirst && !factors.empty())
        factors.erase(factors.begin());
    const String compression = ToUpper(options.compression);
    String gdalCompression;
    if (compression == "LZ77")
        gdalCompression = "DEFLATE";
    else if (compression == "JPEG" || compression == "JPEG_YCBCR")
        gdalCompression = "JPEG";
    else if (compression == "NONE")
        gdalCompression = "NONE";
    const StringView method = options.resampling == Resampling::Majority   ? "MODE"
                              : options.resampling == Resampling::Bilinear ? "BILINEAR"
                              : options.resampling == Resampling::Cubic    ? "CUBIC"
                                                                           : "NEAREST";
    dataset.CheckChangeable();
    // A .tif opened to be read gets them in an .ovr beside it; an .img and a GeoPackage take them only when they can
    // be written, and so does a .tif that keeps them, or a mask, within its file.
    const StringView driver = dataset.Format().driver;
    bool within = false, laidOutForParts = false;
    if (driver == "GTiff") {
        const std::unique_ptr<RasterStore> read = dataset.OpenStore();
        // A cloud-optimised GeoTIFF stays one, with its pyramids within, also where it had none.
        laidOutForParts = read->LaidOutForParts();
        within = laidOutForParts || read->KeepsPyramidsWithin();
        // The format library adds none beside a file that holds some within it.
        if (within && !options.within && dataset.Shape().overviews > 0)
            throw Error(Format("Cannot build the pyramids of {}: it holds pyramids within its file, which Build "
                               "Pyramids rebuilds there. Run Build Pyramids on it, or keep them with SKIP_EXISTING.",
                               dataset.Path()),
                        E_INVALIDARG);
        within = within && options.within;
        laidOutForParts = laidOutForParts && within;
        // Those that an earlier run left beside one go: the format library would otherwise rebuild them there.
        for (StringView beside : {".ovr", ".ovr.aux.xml"}) {
            std::error_code absent;
            if (laidOutForParts)
                std::filesystem::remove(dataset.Path() + String(beside), absent);
        }
    }
    // Where they go within the file, a copy of it, staged beside it, takes them: a file that cannot grow is that copy.
    const std::filesystem::path published = PublishedPath(std::filesystem::path(dataset.Path()));
    if (within && published != std::filesystem::path(dataset.Path())) {
        try {
            return BuildPyramidsOf(dataset, within, laidOutForParts, factors, method, gdalCompression, poll);
        } catch (const Error& error) {
            if (error.GetMessage().id != msg::DiskFull.id)
                throw;
            throw Error(msg::CopyWithPyramidsCannotGrow(ShownPath(published.string())), error.Status());
        }
    }
    BuildPyramidsOf(dataset, within, laidOutForParts, factors, method, gdalCompression, poll);
}

bool BuildsPyramidsWithin(const RasterDataset& dataset) {
    if (dataset.Format().driver != "GTiff")
        return false;
    const std::unique_ptr<RasterStore> store = dataset.OpenStore();
    return store->KeepsPyramidsWithin() || store->LaidOutForParts();
}

void RequireRoomForPyramidsWithin(const RasterDataset& dataset) {
    std::error_code unknown;
    const auto bytes = static_cast<double>(std::filesystem::file_size(dataset.Path(), unknown));
    if (unknown)
        return;
    // The levels hold a third of the cells, a quarter of them and a quarter of that and so on, which may compress
    // less well than the cells do: at most as many bytes as they hold.
    const double cells = static_cast<double>(dataset.Grid().CellCount()) * dataset.BandCount();
    const double withLevels = bytes + cells * std::max(BitsOf(dataset.GetPixelType()), 8) / 8 / 3;
    const double needed = dataset.OpenStore()->LaidOutForParts() ? 2 * withLevels : withLevels;
    const std::filesystem::space_info space =
        std::filesystem::space(std::filesystem::path(dataset.Path()).parent_path(), unknown);
    if (!unknown && static_cast<double>(space.available) < needed)
        throw Error(msg::NotEnoughDiskForPyramidsWithin(dataset.Path(), needed, static_cast<double>(space.available)),
                    E_FAIL);
}

}  // namespace kessaline
