#include "host/data/raster/pyramid_levels.h"

#include <cstring>
#include <numeric>

#include <oneapi/tbb/enumerable_thread_specific.h>

#include "host/data/raster/block_buffers.h"
#include "host/data/raster/raster_statistics.h"
#include "host/data/raster/raster_status.h"
#include "platform/parallel.h"

namespace kessaline {
namespace {

/// About the bytes of the dataset's cells that a thread reads at once.
constexpr int64_t c_stripBytes = int64_t{1} << 20;
/// Rows of the coarsest factor that take more than this are left to the format library, which reads less at once.
constexpr int64_t c_mostStripBytes = int64_t{64} << 20;
/// What the strips under way hold at most.
constexpr size_t c_underWayBytes = size_t{32} << 20;

/// Rows of a band whose count the coarsest factor divides.
struct Strip {
    int band = 0;
    int64_t row = 0, rows = 0;
};

/// A strip's cells of each level, one after the other, and what they add to the band's statistics, or none where the
/// store could not read them as they are stored.
struct Picked {
    bool read = false;
    std::vector<std::byte> cells;
    std::vector<size_t> starts;
    std::optional<WrittenCells> counted;
};

/// Every `factor`th cell of every `factor`th row of `rows` rows of `columns` cells of `Bytes` bytes.
template <size_t Bytes>
void Pick(const std::byte* from, int64_t columns, int64_t rows, int64_t factor, std::byte* to) {
    for (int64_t row = 0; row < rows; row += factor) {
        const std::byte* line = from + static_cast<size_t>(row * columns) * Bytes;
        for (int64_t column = 0; column < columns; column += factor, to += Bytes)
            std::memcpy(to, line + static_cast<size_t>(column) * Bytes, Bytes);
    }
}

void Pick(int bytes, const std::byte* from, int64_t columns, int64_t rows, int64_t factor, std::byte* to) {
    switch (bytes) {
        case 1: return Pick<1>(from, columns, rows, factor, to);
        case 2: return Pick<2>(from, columns, rows, factor, to);
        default: return Pick<4>(from, columns, rows, factor, to);
    }
}

}  // namespace

bool BuildNearestLevels(const RasterDataset& dataset, RasterStore& store, std::span<const int> factors,
                        const String& compression, const Poll& poll) {
    const RasterGrid& grid = dataset.Grid();
    const PixelType type = dataset.GetPixelType();
    const int bytes = StoredBytes(type);
    // The library picks the cells of the other types as 32-bit reals, which hold every value of these alone.
    if (factors.empty() || bytes <= 0 || (bytes > 2 && type != PixelType::F32) || !store.WritesOverviewRows())
        return false;
    // Where JPEG blurs a level's cells, the library picks those of the next level from them, as they read back.
    if (!compression.empty() && compression != "NONE" && compression != "DEFLATE")
        return false;
    // Each level is picked from the one before it.
    for (size_t level = 0; level < factors.size(); ++level) {
        const int before = level == 0 ? 1 : factors[level - 1];
        if (factors[level] <= before || factors[level] % before != 0)
            return false;
    }
    const int64_t coarsest = factors.back();
    const int64_t rowBytes = grid.columns * bytes;
    if (grid.columns % coarsest != 0 || grid.rows % coarsest != 0 || coarsest * rowBytes > c_mostStripBytes)
        return false;
    for (int band = 0; band < dataset.BandCount(); ++band) {
        if (store.MaskOf(band) != BandMask::None)
            return false;
    }
    // Strips that start on a row of the dataset's blocks are read straight from them.
    int64_t stripRows = std::max(coarsest, c_stripBytes / rowBytes / coarsest * coarsest);
    if (const int64_t blockRows = dataset.Shape().blockRows; blockRows > 0) {
        if (const int64_t both = std::lcm(blockRows, coarsest); both <= 4 * stripRows)
            stripRows = (stripRows + both - 1) / both * both;
    }
    store.BuildOverviews(factors, "NONE", compression, poll);
    const int64_t strips = (grid.rows + stripRows - 1) / stripRows;
    const int64_t total = strips * dataset.BandCount();
    // Every cell is read, so whole numbers of up to 16 bits are counted for the statistics on the way, by strip in
    // order and by value on each thread.
    CountedPass pass(dataset);
    const bool counts = pass.Counts();
    std::vector<WrittenCells> counted;
    for (int band = 0; counts && band < dataset.BandCount(); ++band)
        counted.emplace_back(type, dataset.NoData(band));
    tbb::enumerable_thread_specific<std::vector<WrittenCells>> tallies([&] {
        std::vector<WrittenCells> own;
        for (int band = 0; band < std::ssize(counted); ++band)
            own.emplace_back(type, dataset.NoData(band), WrittenCells::Counting::TallyOnly);
        return own;
    });
    RasterStorePool stores(dataset);
    RasterActivity activity("Building pyramids");
    int64_t next = 0, written = 0;
    bool unread = false;
    TransformInOrder<Strip>(
        [&](Strip& strip) {
            if (next == total || unread)
                return false;
            const int64_t row = next % strips * stripRows;
            strip = {static_cast<int>(next / strips), row, std::min(stripRows, grid.rows - row)};
            ++next;
            return true;
        },
        [&](Strip& strip) {
            Picked picked;
            std::vector<std::byte> cells = BlockBuffers::Take(static_cast<size_t>(strip.rows * rowBytes));
            std::unique_ptr<RasterStore> reader = stores.Take();
            picked.read = reader->ReadStored(strip.band, {0, strip.row, grid.columns, strip.rows}, type, cells.data());
            reader->ReleaseBlocks();
            stores.Give(std::move(reader));
            if (picked.read) {
                if (counts)
                    picked.counted.emplace(type, dataset.NoData(strip.band), WrittenCells::Counting::AllButTally)
                        .AddStored(cells, &tallies.local()[static_cast<size_t>(strip.band)]);
                size_t size = 0;
                for (const int factor : factors) {
                    picked.starts.push_back(size);
                    size += static_cast<size_t>(grid.columns / factor * (strip.rows / factor) * bytes);
                }
                picked.cells = BlockBuffers::Take(size);
                // Each level from the one before: the cell at f r of a level is the one at f g r of the level
                // before it, of g times the factor, where the coarsest factor divides the strip.
                const std::byte* finer = cells.data();
                int64_t columns = grid.columns, rows = strip.rows, factorBefore = 1;
                for (size_t level = 0; level < factors.size(); ++level) {
                    const int64_t step = factors[level] / factorBefore;
                    std::byte* coarser = picked.cells.data() + picked.starts[level];
                    Pick(bytes, finer, columns, rows, step, coarser);
                    finer = coarser;
                    columns /= step;
                    rows /= step;
                    factorBefore = factors[level];
                }
            }
            BlockBuffers::Give(cells);
            return picked;
        },
        [&](Strip& strip, Picked& picked) {
            if (unread || !picked.read) {
                unread = true;
                return;
            }
            for (size_t level = 0; level < factors.size(); ++level) {
                const int64_t factor = factors[level];
                store.WriteOverviewRows(strip.band, static_cast<int>(level), strip.row / factor, strip.rows / factor,
                                        type, picked.cells.data() + picked.starts[level]);
            }
            BlockBuffers::Give(picked.cells);
            if (picked.counted)
                counted[static_cast<size_t>(strip.band)].Add(*picked.counted);
            if (poll)
                poll();
            activity.Progress(100.0 * static_cast<double>(++written) / static_cast<double>(total));
        },
        ReleaseOn::AnyThread, [&](const Strip& strip) { return static_cast<size_t>(strip.rows * rowBytes); },
        c_underWayBytes);
    if (!unread && counts) {
        std::vector<BandSummary> summaries;
        for (int band = 0; band < std::ssize(counted); ++band) {
            for (const std::vector<WrittenCells>& own : tallies)
                counted[static_cast<size_t>(band)].Add(own[static_cast<size_t>(band)]);
            summaries.push_back(counted[static_cast<size_t>(band)].Summary());
        }
        pass.Keep(std::move(summaries));
    }
    // A band that the store reads only as values gets its levels from the format library after all.
    if (unread)
        store.BuildOverviews(factors, "NEAREST", compression, poll);
    return true;
}

}  // namespace kessaline
