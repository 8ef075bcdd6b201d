// A mosaic saved as a raster dataset, and what the saved cells hold that the output cannot tell from NoData.

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "host/data/feature_dataset.h"
#include "host/data/raster/mosaic.h"
#include "host/data/raster/raster_inventory.h"
#include "host/data/raster/raster_keeps.h"
#include "platform/error.h"

namespace kessaline {

namespace {

/// How many of the stored cells of `type` hold `value`.
int64_t CellsOfValue(std::span<const std::byte> cells, PixelType type, double value) {
    const auto count = [&]<class Cell>(Cell) {
        const std::span own(reinterpret_cast<const Cell*>(cells.data()), cells.size() / sizeof(Cell));
        return static_cast<int64_t>(
            std::ranges::count(own, value, [](Cell cell) { return static_cast<double>(cell); }));
    };
    switch (type) {
        case PixelType::S8: return count(int8_t{});
        case PixelType::U16: return count(uint16_t{});
        case PixelType::S16: return count(int16_t{});
        case PixelType::U32: return count(uint32_t{});
        case PixelType::S32: return count(int32_t{});
        case PixelType::F32: return count(float{});
        case PixelType::F64: return count(double{});
        default: return count(uint8_t{});
    }
}

/// Says how many cells with data of a mosaic hold the NoData of their band, `noData`, and have none in `output`.
String NoDataHeldText(StringView output, int64_t cells, std::span<const double> noData) {
    StringArray values;
    for (const double value : noData)
        if (const String text = NumberText(value); std::ranges::find(values, text) == values.end())
            values.push_back(text);
    const String held = values.size() == 1 ? Format("{}, its NoData", values.front())
                                           : Format("the NoData of their band ({})", Join(values, ", "));
    return Format("{} cells with data that go into {} hold {}, and have no data in it. Give the mosaic a NoData value "
                  "that no cell with data holds to keep them.",
                  cells, output, held);
}

/// One writing of a mosaic: the dataset, the cells that the output's type changes, and of each band how many cells
/// with data hold its NoData, which they are then taken for.
struct MosaicWriting {
    RasterDataset dataset;
    ChangedCells changed;
    std::vector<int64_t> held;
};

MosaicWriting WriteMosaic(const Mosaic& mosaic, StringView path, const RasterShape& shape,
                          const RasterWriteOptions& written, const Poll& poll) {
    // Each band's empty cells take its own NoData.
    std::vector<double> empty;
    std::vector<bool> named;
    for (int band = 0; band < shape.bands; ++band) {
        const std::optional<double> noData =
            band < std::ssize(shape.noData) ? shape.noData[static_cast<size_t>(band)] : std::nullopt;
        empty.push_back(noData ? *noData : IsFloatingPoint(shape.pixelType) ? c_nan : 0);
        named.push_back(noData.has_value());
    }
    // The values that the output's type changes: cut to its range, or reals made whole or rounded to 32 bits. Those
    // of inputs of whole numbers are taken whole, as resampling or a mean leaves them between two.
    const PixelType from = mosaic.CellType(), to = shape.pixelType;
    const bool converts = !HoldsEveryValue(to, from) || !IsFloatingPoint(from);
    std::mutex mutex;
    MosaicWriting writing{.held = std::vector<int64_t>(static_cast<size_t>(shape.bands), 0)};
    const auto hold = [&](int band, int64_t cells) {
        if (cells == 0)
            return;
        const std::lock_guard lock(mutex);
        writing.held[static_cast<size_t>(band)] += cells;
    };
    writing.dataset = WriteRaster(
        path, shape, written, poll,
        [&](const CellWindow& window, int64_t, int band, std::span<double> cells) {
            mosaic.Fill(window, band, cells);
            ChangedCells own;
            const double noData = empty[static_cast<size_t>(band)];
            const bool counts = named[static_cast<size_t>(band)];
            int64_t ownHeld = 0;
            for (double& cell : cells) {
                if (std::isnan(cell)) {
                    cell = noData;
                    continue;
                }
                // A mean, a blend or an interpolation makes values that no input holds, such as the NoData.
                if (counts && (converts ? KeptAs(cell, to) : cell) == noData)
                    ++ownHeld;
                if (!converts)
                    continue;
                const double before = IsFloatingPoint(from)
                                          ? KeptAs(cell, from == PixelType::F32 ? from : PixelType::F64)
                                          : std::nearbyint(cell);
                if (const double kept = KeptAs(cell, to); kept != before)
                    own.Note(before, kept, from);
            }
            hold(band, ownHeld);
            if (own.count > 0) {
                const std::lock_guard lock(mutex);
                writing.changed.Add(own);
            }
        },
        [&](const CellWindow& window, int band, std::span<std::byte> cells) {
            if (!mosaic.FillStored(window, band, shape.pixelType, cells))
                return false;
            // Copied where every input has data.
            if (named[static_cast<size_t>(band)])
                hold(band, CellsOfValue(cells, shape.pixelType, empty[static_cast<size_t>(band)]));
            return true;
        });
    return writing;
}

}  // namespace

RasterDataset SaveMosaic(const Mosaic& mosaic, StringView path, const RasterShape& shape,
                         const RasterWriteOptions& options, const Poll& poll, bool sayNoDataHeld) {
    RasterWriteOptions written = options;
    // What the inputs agree on of their bands' names and their headers goes with their cells.
    written.bandNames = mosaic.AgreedBandNames(shape.bands);
    // And what each band stands for, as an alpha band of tiles stays their transparency.
    auto meant = std::make_shared<RasterInventory>();
    meant->roles = mosaic.AgreedBandNames(shape.bands, &Raster::SourceTables::role);
    if (!IsFloatingPoint(shape.pixelType))
        meant->bits = mosaic.AgreedStoredBits(shape.bands);
    // Masks of the inputs beside a NoData of their own are kept as the mosaic's mask where its format holds one.
    if (std::vector<std::optional<double>> beside = mosaic.NoDataBesideMasks(shape.bands); !beside.empty()) {
        meant->masks.assign(static_cast<size_t>(shape.bands), BandMask::OfDataset);
        meant->noData = std::move(beside);
        const RasterFormat* format =
            options.format.empty() ? LocateRaster(path).format : RasterFormatOfKeyword(options.format);
        if (format && KeepsOf(*format).keepsMask)
            written.finish = [&mosaic, &poll, earlier = written.finish](RasterStore& store) {
                if (earlier)
                    earlier(store);
                mosaic.WriteMasks(store, poll);
            };
    }
    written.meant = std::move(meant);
    for (const auto& [key, value] : mosaic.AgreedHeaderItems())
        written.properties.try_emplace(key, value);
    if (shape.bands == 1 && mosaic.Colormap())
        written.colormap = *mosaic.Colormap();
    if (shape.bands == 1)
        written.valueTable = mosaic.AttributeTable();
    written.scalings = mosaic.Scalings();
    if (options.lost)
        for (const String& what : mosaic.Unkept(path))
            options.lost(what);
    // What the writing says waits for its end, as it may be written again.
    HeldWarnings said(options);
    const RasterWriteOptions first = said.Hold(written);
    MosaicWriting writing = WriteMosaic(mosaic, path, shape, first, poll);
    const auto heldBy = [](const MosaicWriting& own) {
        int64_t cells = 0;
        for (const int64_t band : own.held)
            cells += band;
        return cells;
    };
    // A NoData chosen from the inputs' values that the operator or the resampling made of cells with data: the
    // written cells show which value none of them holds, and the mosaic is written again with that one, of each band
    // where the format keeps one for each, else of all bands. An existing target's own NoData stays.
    RasterShape again = shape;
    again.noData.resize(static_cast<size_t>(shape.bands));
    if (!sayNoDataHeld && heldBy(writing) > 0) {
        const RasterFormat* format =
            options.format.empty() ? LocateRaster(path).format : RasterFormatOfKeyword(options.format);
        const bool eachBand = format && KeepsOf(*format).noDataOfEachBand;
        bool changes = false;
        const auto choose = [&](std::span<const int> bands) {
            Raster cellsWritten = Raster::AsStored(writing.dataset);
            cellsWritten.SelectBands(bands);
            const std::optional<double> free =
                ChooseNoData(std::span(&cellsWritten, 1), shape.pixelType, poll, false).free;
            for (const int band : bands)
                if (free) {
                    again.noData[static_cast<size_t>(band)] = free;
                    changes = true;
                }
        };
        std::vector<int> bands;
        for (int band = 0; band < shape.bands; ++band)
            if (writing.held[static_cast<size_t>(band)] > 0 || !eachBand)
                bands.push_back(band);
        if (eachBand)
            for (const int band : bands)
                choose(std::array{band});
        else
            choose(bands);
        if (changes) {
            said.Forget();
            writing = WriteMosaic(mosaic, path, again, first, poll);
        }
    }
    said.Tell();
    if (options.lost) {
        if (writing.changed.count > 0)
            options.lost(ConvertedCellsText(path, writing.changed, shape.pixelType));
        if (const int64_t held = heldBy(writing); held > 0) {
            std::vector<double> named;
            for (size_t band = 0; band < writing.held.size(); ++band)
                if (writing.held[band] > 0)
                    named.push_back(*again.noData[band]);
            options.lost(NoDataHeldText(path, held, named));
        }
    }
    return writing.dataset;
}

}  // namespace kessaline
