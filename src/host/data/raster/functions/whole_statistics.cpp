/*
 * Answers from the statistics stored with a band where they were counted over every cell, and
 * otherwise makes one pass over the values in strips. Computed results go into a map shared by the
 * process, whose key joins the dataset's stamp and the band, so a changed file leads to a new key.
 */
#include "host/data/raster/functions/whole_statistics.h"

#include <cmath>

#include "host/data/raster/functions/cell_function.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

// A raster of 3000 columns is read 349 rows at a time.
constexpr int64_t c_stripCells = 1 << 20;

// Guards `g_kept`, and is held only for the lookup and the insertion, so a long computation blocks
// no other caller.
std::mutex g_mutex;
std::map<String, BandStatistics> g_kept;

}  // namespace

String DatasetStamp(const RasterDataset& dataset) {
    String stamp = dataset.Location().storagePath + "\n" + dataset.Location().folder;
    for (const String& file : dataset.ReadFiles()) {
        std::error_code error;
        const auto size = fs::file_size(file, error);
        const auto time = fs::last_write_time(file, error);
        stamp += Format("\n{} {} {}", file, error ? 0 : size, error ? 0 : time.time_since_epoch().count());
    }
    return stamp;
}

void ForEachStrip(const RasterDataset& dataset, int band,
                  const std::function<void(const CellWindow& strip, std::span<const double> cells)>& visit) {
    FunctionInput input(dataset);
    const RasterGrid& grid = input.Grid();
    // At least one row, so that the loop advances even where a single row exceeds the strip; the
    // inner maximum avoids a division by zero columns.
    const int64_t rows = std::max<int64_t>(1, c_stripCells / std::max<int64_t>(1, grid.columns));
    std::vector<double> cells;
    for (int64_t row = 0; row < grid.rows; row += rows) {
        const CellWindow strip{0, row, grid.columns, std::min(rows, grid.rows - row)};
        // The buffer is reused, so the span that `visit` gets holds its values only during that
        // call.
        cells.resize(static_cast<size_t>(strip.CellCount()));
        input.Read(band, strip, cells.data());
        visit(strip, cells);
    }
}

BandStatistics WholeStatistics(const RasterDataset& dataset, int band) {
    const std::unique_ptr<RasterStore> store = dataset.OpenStore();
    if (std::optional<BandStatistics> stored = store->GetStatistics(band);
        stored && stored->skipX == 1 && stored->skipY == 1) {
        // Those kept beside the cells are of the cells as stored.
        const ValueScaling scaling = store->GetScaling(band);
        const double low = stored->minimum * scaling.scale + scaling.offset;
        const double high = stored->maximum * scaling.scale + scaling.offset;
        // A negative scale swaps the ends: 0 to 4 with scale -2 and offset 10 gives 10 and 2.
        stored->minimum = std::min(low, high);
        stored->maximum = std::max(low, high);
        stored->mean = stored->mean * scaling.scale + scaling.offset;
        // An offset shifts the values without spreading them, so only the scale's magnitude
        // counts.
        stored->standardDeviation *= std::abs(scaling.scale);
        return *stored;
    }
    // Taken before the cells are read, so that a file changed meanwhile does not get these results
    // under its new stamp.
    const String key = Format("{}\n{}", DatasetStamp(dataset), band);
    {
        const std::lock_guard lock(g_mutex);
        if (const auto kept = g_kept.find(key); kept != g_kept.end())
            return kept->second;
    }
    double minimum = std::numeric_limits<double>::infinity(), maximum = -minimum, sum = 0, squares = 0;
    int64_t count = 0;
    ForEachStrip(dataset, band, [&](const CellWindow&, std::span<const double> cells) {
        for (const double value : cells) {
            if (std::isnan(value))
                continue;
            minimum = std::min(minimum, value);
            maximum = std::max(maximum, value);
            sum += value;
            squares += value * value;
            ++count;
        }
    });
    BandStatistics statistics;
    // Without a single value the statistics stay as constructed, and are kept like others.
    if (count > 0) {
        const double mean = sum / static_cast<double>(count);
        // The values 1 and 3 give 10 / 2 - 2 * 2 = 1. Rounding can push nearly equal values
        // slightly below 0, whose root would be NaN.
        statistics = {minimum, maximum, mean,
                      std::sqrt(std::max(0.0, squares / static_cast<double>(count) - mean * mean))};
    }
    const std::lock_guard lock(g_mutex);
    // Where two threads computed the same key, the first entry stays.
    g_kept.emplace(key, statistics);
    return statistics;
}

}  // namespace kessaline
