#include <cmath>
#include <mutex>

#include <oneapi/tbb/enumerable_thread_specific.h>
#include <unistd.h>

#include "host/data/catalog.h"
#include "host/data/fault_injection.h"
#include "host/data/files/file.h"
#include "host/data/files/file_stage.h"
#include "host/data/raster/block_buffers.h"
#include "host/data/raster/raster.h"
#include "host/data/raster/raster_cells.h"
#include "host/data/raster/raster_statistics.h"
#include "host/data/raster/raster_status.h"
#include "host/data/raster/raster_writing.h"
#include "host/data/run_outputs.h"
#include "platform/parallel.h"

namespace kessaline {

using namespace raster_internal;

namespace {

/// About as many bytes of blocks computed and not yet written as a new dataset's writing holds, so that blocks
/// computed faster than they are written do not pile up.
constexpr size_t c_blocksUnderWay = size_t{64} << 20;

/// The windows of `columns` by `rows` cells of a grid, by their numbers in rows from the top left, taken block by
/// block (each window with the block that holds its first cell), so that the blocks are written one after another.
std::vector<int64_t> WindowsByBlock(const RasterGrid& grid, int64_t columns, int64_t rows, int64_t blockColumns,
                                    int64_t blockRows) {
    const int64_t across = (grid.columns + columns - 1) / columns, down = (grid.rows + rows - 1) / rows;
    std::vector<int64_t> order;
    order.reserve(static_cast<size_t>(across * down));
    // The first window whose first cell is at or beyond a cell.
    const auto from = [](int64_t cell, int64_t size) { return (cell + size - 1) / size; };
    for (int64_t top = 0; top < grid.rows; top += blockRows) {
        const int64_t r1 = std::min(down, from(top + blockRows, rows));
        for (int64_t left = 0; left < grid.columns; left += blockColumns) {
            const int64_t c1 = std::min(across, from(left + blockColumns, columns));
            for (int64_t r = from(top, rows); r < r1; ++r)
                for (int64_t c = from(left, columns); c < c1; ++c)
                    order.push_back(r * across + c);
        }
    }
    return order;
}

/// Computes the blocks of a new dataset, or the windows of `work` cells in them, on all threads and writes them in
/// order on this one. Those that `copy` fills go as they are stored, the rest through `fill`.
void FillBlocks(RasterStore& store, const RasterShape& stored, const Poll& poll, const BlockFill& fill,
                std::vector<WrittenCells>& written, const std::function<bool(int64_t)>& emptyBlock = {},
                std::pair<int, int> work = {}, const StoredBlockFill& copy = {}) {
    const bool sparse = emptyBlock && store.KeepsUnwrittenBlocksEmpty();
    const RasterGrid& grid = stored.grid;
    const int64_t columns = work.first > 0 ? work.first : stored.blockColumns;
    const int64_t rows = work.second > 0 ? work.second : stored.blockRows;
    const int64_t across = (grid.columns + columns - 1) / columns;
    const std::vector<int64_t> order = WindowsByBlock(grid, columns, rows, stored.blockColumns, stored.blockRows);
    using Block = std::pair<CellWindow, int64_t>;
    /// Of each band: the cells, as doubles or as stored, and what they add to the band's statistics.
    struct BandCells {
        std::vector<double> values;
        std::vector<std::byte> stored;
        std::optional<WrittenCells> counted;
        /// Whether `stored` holds complex cells, copied as they are.
        bool complex = false;
    };
    using Cells = std::vector<BandCells>;
    const auto cellBytes = static_cast<size_t>(StoredBytes(stored.pixelType));
    // Complex cells are only ever copied; values computed go into them as real parts.
    const PixelType copiedType = stored.complexCells.value_or(stored.pixelType);
    const auto copiedBytes = static_cast<size_t>(StoredBytes(copiedType));
    // What a block under way holds at most: its values as doubles.
    const size_t blockBytes = static_cast<size_t>(columns * rows * std::max(1, stored.bands)) * sizeof(double);
    const PixelRange range = RangeOf(stored.pixelType);
    const bool whole = !IsFloatingPoint(stored.pixelType);
    // Of each band, the tally of each value that a thread counts, added up at the end.
    using Tallies = std::vector<WrittenCells>;
    tbb::enumerable_thread_specific<Tallies> tallies([&] {
        Tallies own;
        for (int band = 0; band < std::ssize(written); ++band)
            own.emplace_back(stored.pixelType, band < std::ssize(stored.noData) ? stored.noData[band] : std::nullopt,
                             WrittenCells::Counting::TallyOnly);
        return own;
    });
    const auto compute = [&](const Block& block) {
        if (sparse && emptyBlock(block.second))
            return Cells();
        Cells cells(stored.bands);
        const auto count = static_cast<size_t>(block.first.CellCount());
        for (int band = 0; band < stored.bands; ++band) {
            std::vector<double>& values = cells[band].values;
            const std::optional<double> noData = band < std::ssize(stored.noData) ? stored.noData[band] : std::nullopt;
            std::vector<std::byte>& copied = cells[band].stored;
            if (copiedBytes > 0 && copy) {
                copied = BlockBuffers::Take(count * copiedBytes);
                if (!copy(block.first, band, copied)) {
                    BlockBuffers::Give(copied);
                    copied.clear();
                }
                cells[band].complex = !copied.empty() && stored.complexCells.has_value();
            }
            // Copied cells are counted as they are stored.
            if (copied.empty()) {
                values.resize(count);
                fill(block.first, block.second, band, values);
                // Whole numbers that the type holds, as computed cells of whole numbers mostly are, go as they are
                // stored at once, which fitting would leave as they are; they are counted so, a narrower cell at a
                // time. Others are fitted first.
                if (whole && cellBytes > 0) {
                    copied = BlockBuffers::Take(count * cellBytes);
                    if (!DoublesToStored(stored.pixelType, values, copied.data())) {
                        BlockBuffers::Give(copied);
                        copied.clear();
                    }
                }
                // A cell with no data keeps the band's NoData, which the store knows.
                for (double& value : copied.empty() ? std::span(values) : std::span<double>()) {
                    if (!(noData && value == *noData))
                        value = Fitted(value, range, whole);
                }
            }
            // Computed values go as they are stored where the type holds each, so that the one thread that writes
            // the blocks does not also turn them into cells; they are counted so, as the file holds them: reals of
            // 32 bits as rounded, not as the doubles that were computed.
            if (copied.empty() && cellBytes > 0) {
                copied = BlockBuffers::Take(count * cellBytes);
                if (!DoublesToStored(stored.pixelType, values, copied.data())) {
                    BlockBuffers::Give(copied);
                    copied.clear();
                }
            }
            if (band < std::ssize(written)) {
                WrittenCells& counted =
                    cells[band].counted.emplace(stored.pixelType, noData, WrittenCells::Counting::AllButTally);
                if (cells[band].complex) {
                    // Of complex cells, their real parts.
                    std::vector<double> real(count);
                    RealPartsToDoubles(copiedType, copied.data(), real);
                    counted.Add(real, &tallies.local()[band]);
                } else if (!copied.empty()) {
                    counted.AddStored(std::span(copied).first(count * cellBytes), &tallies.local()[band]);
                } else {
                    counted.Add(values, &tallies.local()[band]);
                }
            }
            if (!copied.empty())
                std::vector<double>().swap(values);
        }
        return cells;
    };
    RasterSteps steps(std::ssize(order));
    const auto write = [&](const Block& block, Cells& cells) {
        if (poll)
            poll();
        InjectedFault::Check(DataOperation::Write);
        for (int band = 0; band < std::ssize(cells); ++band) {
            if (cells[band].stored.empty())
                store.Write(band, block.first, cells[band].values.data());
            else
                store.WriteStored(band, block.first, cells[band].complex ? copiedType : stored.pixelType,
                                  cells[band].stored.data());
            BlockBuffers::Give(cells[band].stored);
            if (cells[band].counted)
                written[band].Add(*cells[band].counted);
        }
        steps.Step();
    };
    // In order, as `TransformInOrder` does, but with batches no larger than the blocks under way allow.
    const size_t largest =
        std::max<size_t>(1, c_blocksUnderWay / (static_cast<size_t>(3 * ThreadCount()) * blockBytes));
    size_t next = 0;
    TransformBatches([&](size_t most) -> ItemBatch {
        auto blocks = std::make_shared<std::vector<std::pair<Block, Cells>>>();
        for (; next < order.size() && blocks->size() < std::min(most, largest); ++next) {
            const int64_t number = order[next];
            const int64_t column = number % across * columns, row = number / across * rows;
            blocks->emplace_back(
                Block{{column, row, std::min(columns, grid.columns - column), std::min(rows, grid.rows - row)}, number},
                Cells());
        }
        return {blocks->size(), [&, blocks](size_t i) { (*blocks)[i].second = compute((*blocks)[i].first); },
                [&, blocks](size_t i) { write((*blocks)[i].first, (*blocks)[i].second); }};
    });
    for (const Tallies& own : tallies) {
        for (int band = 0; band < std::ssize(written); ++band)
            written[band].Add(own[band]);
    }
}

/// What every writer checks of the values of a new dataset where its format stores narrower cells than those of
/// their type (`RasterFormat::StoredType`), or 32-bit reals for whole numbers beyond 2^24: a value beyond the
/// stored cells' range is refused; a whole number that they would round is refused unless the user asked for the pixel
/// type; a real, and such a whole number asked for, is written rounded, and `Report` says how many were.
class StoredFit {
public:
    StoredFit(StringView path, const RasterShape& given, const RasterShape& stored, const RasterWriteOptions& options)
        : m_path(path),
          m_given(given),
          m_stored(stored.pixelType),
          m_options(options),
          m_kept(RangeOf(stored.pixelType)),
          m_narrows(!HoldsEveryValue(stored.pixelType, given.pixelType)) {}

    /// Whether any value may change.
    bool Narrows() const { return m_narrows; }

    /// The values of a band's window as they are to be written, before they are fitted to the stored cells; those of
    /// the band's NoData are no data.
    void Check(int band, std::span<const double> values) const {
        const std::optional<double> noData =
            band < std::ssize(m_given.noData) ? m_given.noData[static_cast<size_t>(band)] : std::nullopt;
        const PixelType type = m_given.pixelType;
        const bool whole = !IsFloatingPoint(type);
        ChangedCells rounded;
        for (const double cell : values) {
            if (std::isnan(cell) || (noData && cell == *noData))
                continue;
            const double value = KeptAs(cell, type);
            if (value < m_kept.minimum || value > m_kept.maximum)
                throw Error(Format("The cell value {} does not fit the {} cells that {} keeps. Choose a pixel type or "
                                   "a format that holds it.",
                                   value, KeywordOf(m_stored), m_path),
                            E_INVALIDARG);
            const double kept = KeptAs(value, m_stored);
            if (kept == value)
                continue;
            if (whole && !m_options.pixelTypeAsked)
                throw Error(Format("{} cannot keep the whole number {} exactly: the format {} keeps cells of {} as "
                                   "32-bit reals, which hold whole numbers exactly only up to 16777216. Choose the "
                                   "pixel_type 32_BIT_FLOAT to write them rounded, or a format that holds them, such "
                                   "as .tif.",
                                   m_path, NumberText(value),
                                   FormatFor(LocateRaster(m_path), m_options.format).Shown(m_path), KeywordOf(type)),
                            E_INVALIDARG);
            rounded.Note(value, kept, type);
        }
        if (rounded.count > 0) {
            const std::lock_guard lock(m_mutex);
            m_rounded.Add(rounded);
        }
    }

    void Report() const {
        if (m_rounded.count > 0 && m_options.lost)
            m_options.lost(Format("{} keeps {} cells of {} rounded, as the format {} keeps them as 32-bit reals, such "
                                  "as {} as {}. Write a .tif to keep them exactly.",
                                  m_path, m_rounded.count, KeywordOf(m_given.pixelType),
                                  FormatFor(LocateRaster(m_path), m_options.format).Shown(m_path),
                                  NumberText(m_rounded.before), NumberText(m_rounded.after)));
    }

private:
    StringView m_path;
    const RasterShape& m_given;
    PixelType m_stored;
    const RasterWriteOptions& m_options;
    PixelRange m_kept;
    bool m_narrows;
    mutable std::mutex m_mutex;
    mutable ChangedCells m_rounded;
};

std::vector<std::optional<double>> BandNoDataOf(const Raster& raster) {
    std::vector<std::optional<double>> noData;
    for (int band = 0; band < raster.BandCount(); ++band)
        noData.push_back(raster.NoDataOf(band));
    return noData;
}

RasterShape ShapeOf(const Raster& raster) {
    const RasterGrid& grid = raster.Grid();
    if (grid.columns <= 0 || grid.rows <= 0 || grid.columns > std::numeric_limits<int32_t>::max() ||
        grid.rows > std::numeric_limits<int32_t>::max())
        throw Error(Format("A raster of {} by {} cells cannot be written.", grid.columns, grid.rows), E_INVALIDARG);
    const int last = raster.BandCount() - 1;
    const bool alpha = last > 0 && raster.IsSourceAlpha(last);
    // Cells drawn from a raster with a place have one, wherever it lies.
    return DrawnFrom({.grid = grid,
                      .bands = raster.BandCount(),
                      .pixelType = raster.GetPixelType(),
                      .noData = BandNoDataOf(raster),
                      .wkt = raster.GetSpatialReference().Wkt(SpatialReference::WktDialect::Version1),
                      .complexCells = raster.ComplexCells(),
                      .alphaBand = alpha ? std::optional(last) : std::nullopt,
                      .alphaPremultiplied = alpha && raster.IsSourcePremultipliedAlpha(last)},
                     {&raster, 1});
}

/// Stops a writing whose tentative NoData a cell with data holds.
struct TentativeNoDataMet {};

}  // namespace

bool AnyPlaced(std::span<const Raster> rasters) {
    return std::ranges::any_of(rasters, [](const Raster& raster) { return raster.Dataset().Shape().placed; });
}

bool AllLieNowhere(std::span<const Raster> rasters) {
    return !rasters.empty() && std::ranges::all_of(rasters, [](const Raster& raster) {
        const RasterShape& shape = raster.Dataset().Shape();
        return (shape.LiesNowhere() || shape.drawnFromNowhere) && raster.GetSpatialReference().IsUnknown();
    });
}

RasterShape DrawnFrom(RasterShape shape, std::span<const Raster> rasters) {
    shape.placed = AnyPlaced(rasters);
    shape.drawnFromNowhere = AllLieNowhere(rasters);
    return shape;
}

RasterDataset SaveRaster(const Raster& view, StringView path, const RasterWriteOptions& asked, const Poll& poll) {
    RequireRasterStore(path);
    // What a writing with a tentative NoData would say waits for its end, as it may begin again.
    HeldWarnings said(asked);
    const RasterWriteOptions held = said.Hold(asked);
    const Raster tried = view.WithFreeNoData(path, held, poll, true);
    if (tried.m_tentativeNoData) {
        try {
            RasterDataset saved = Raster::SaveAsChosen(tried, path, held, poll);
            said.Tell();
            return saved;
        } catch (const TentativeNoDataMet&) {
            said.Forget();
        }
        return Raster::SaveAsChosen(view.WithFreeNoData(path, asked, poll), path, asked, poll);
    }
    said.Tell();
    return Raster::SaveAsChosen(tried, path, asked, poll);
}

namespace {

/// The most cells of one band that a window across a source kept in strips holds, so that the windows under way on
/// all threads stay within a few hundred megabytes.
constexpr int64_t c_mostStripWindowCells = int64_t{4} << 20;

/// The windows in which a new dataset's cells are read from the view, where a block of its own would not do: as wide
/// as the dataset where a source that the view takes as it is stays kept in strips lower than the dataset's blocks,
/// as a .tif of one row in each strip is, so that each strip is read and decoded once, rather than once for every
/// block beside another in the row. None where the blocks do.
std::pair<int, int> WindowsAcrossStrips(std::span<const RasterShape> sources, const RasterShape& stored) {
    if (stored.grid.columns <= stored.blockColumns || stored.grid.columns * stored.blockRows > c_mostStripWindowCells)
        return {};
    for (const RasterShape& source : sources) {
        if (source.blockColumns >= source.grid.columns && source.blockRows < stored.blockRows &&
            source.grid.columns > stored.blockColumns)
            return {static_cast<int>(stored.grid.columns), stored.blockRows};
    }
    return {};
}

}  // namespace

namespace {

/// Marks the cells of the window that have data, by what its read left `missing`, as 255, and the others as 0, in
/// `valid`, which holds the cells of a grid of `columns` in rows.
void KeepValidity(const std::vector<bool>& missing, const CellWindow& window, int64_t columns,
                  std::vector<uint8_t>& valid) {
    const int64_t first = window.row;
    for (int64_t r = 0; r < window.rows; ++r)
        for (int64_t c = 0; c < window.columns; ++c)
            valid[static_cast<size_t>((first + r) * columns + window.column + c)] =
                missing[static_cast<size_t>(r * window.columns + c)] ? 0 : 255;
}

}  // namespace

RasterDataset Raster::SaveAsChosen(const Raster& raster, StringView path, const RasterWriteOptions& asked,
                                   const Poll& poll) {
    RasterWriteOptions options = asked;
    for (int band = 0; band < raster.BandCount(); ++band) {
        options.cellsBringTables = options.cellsBringTables || raster.SourceTablesOf(band).attributeTable.has_value();
        if (const String lost = raster.ClassesLostByResampling(band, path); !lost.empty() && options.lost)
            options.lost(lost);
    }
    if (raster.ShowsPointCellsOfItsSource())
        options.properties.try_emplace("AREA_OR_POINT", "Point");
    for (const auto& [key, value] : raster.HeaderItemsOfItsSource())
        options.properties.try_emplace(key, value);
    const RasterShape given = ShapeOf(raster);
    if (options.lost || options.said)
        options.meant = raster.MeantOfSources();
    // A GeoPackage takes the unit of its values as it is made, before its cells.
    RasterWriteOptions made;
    if (options.scalings.empty() && raster.BandCount() == 1 && TakesUnitAsMade(LocateRaster(path))) {
        made = options;
        made.scalings.push_back(raster.SourceTablesOf(0).scaling);
    }
    const RasterWriteOptions& publishing = made.scalings.empty() ? options : made;
    // A view whose type changes values of its sources reads them through its own type.
    const bool converts =
        std::ranges::any_of(raster.m_bands, [&](const Raster::Band& band) { return raster.Converts(band); });
    // The blocks go in rows from the top, but for a mask, which is written once they all are.
    const bool writesMask = raster.m_writesMask && std::ranges::any_of(raster.m_bands, [](const Raster::Band& band) {
                                return band.dataset.Shape().masked;
                            });
    return Publish(
        path, given, publishing, poll,
        [&](RasterStore& store, const RasterShape& stored, std::vector<WrittenCells>& written) {
            const StoredFit fit(path, given, stored, options);
            Raster fitted = raster;
            if (!fit.Narrows() && !converts)
                fitted.SetPixelType(stored.pixelType);
            // Cells widened for the format, as a GRID widens bytes, keep their values and so their tables.
            for (int band = 0; band < stored.bands; ++band)
                StoreBandTables(store, band, raster.SourceTablesOf(band), stored.pixelType, path, options);
            RasterReaderPool readers(fitted);
            std::vector<RasterShape> sources;
            for (const Band& band : fitted.m_bands)
                sources.push_back(band.dataset.Shape());
            // Which cells have data, by the first band whose source a mask marks, for the output's mask.
            const auto maskedBand = std::ranges::find_if(sources, &RasterShape::masked);
            const int maskBand = raster.m_writesMask && maskedBand != sources.end()
                                     ? static_cast<int>(maskedBand - sources.begin())
                                     : -1;
            std::vector<uint8_t> valid(maskBand >= 0 ? static_cast<size_t>(stored.grid.CellCount()) : 0);
            // A band whose source has a NoData of its own beside its mask is read once more for the mask alone.
            const Raster maskAlone = fitted.ReadingMaskAlone();
            RasterReaderPool maskReaders(maskAlone);
            const bool readsMaskAlone = maskBand >= 0 && fitted.m_bands[static_cast<size_t>(maskBand)].dataset.NoData(
                                                             fitted.m_bands[static_cast<size_t>(maskBand)].index);
            FillBlocks(
                store, stored, poll,
                [&](const CellWindow& window, int64_t, int band, std::span<double> cells) {
                    std::unique_ptr<RasterReader> reader = readers.Take();
                    // In strips, so that what is read of a coarser source stays small; a moved view's cells
                    // come from the warper a block at a time, which reads each source cell once.
                    const int64_t stripRows = fitted.Placement() ? window.rows : c_stripRows;
                    for (int64_t row = 0; row < window.rows; row += stripRows) {
                        const CellWindow strip{window.column, window.row + row, window.columns,
                                               std::min(stripRows, window.rows - row)};
                        reader->Read(band, strip, cells.data() + row * window.columns);
                        if (band == maskBand && readsMaskAlone) {
                            std::unique_ptr<RasterReader> masks = maskReaders.Take();
                            std::vector<double> ignored(static_cast<size_t>(strip.CellCount()));
                            masks->Read(band, strip, ignored.data());
                            KeepValidity(masks->Missing(), strip, stored.grid.columns, valid);
                            maskReaders.Give(std::move(masks));
                        } else if (band == maskBand) {
                            KeepValidity(reader->Missing(), strip, stored.grid.columns, valid);
                        }
                    }
                    const bool met = reader->MetNoData();
                    readers.Give(std::move(reader));
                    if (met)
                        throw TentativeNoDataMet();
                    if (fit.Narrows())
                        fit.Check(band, cells);
                },
                written, {}, fitted.Placement() ? std::pair<int, int>() : WindowsAcrossStrips(sources, stored),
                [&](const CellWindow& window, int band, std::span<std::byte> cells) {
                    if (fit.Narrows() || band == maskBand)
                        return false;
                    std::unique_ptr<RasterReader> reader = readers.Take();
                    const bool copied =
                        reader->ReadStored(band, window, stored.complexCells.value_or(stored.pixelType), cells.data());
                    // Complex cells that the view shows as they are are copied so, or the output would lose a part.
                    if (!copied && stored.complexCells)
                        throw Error(Format("The complex cells of band {} could not be copied into {} as they are.",
                                           band + 1, path));
                    const bool met = reader->MetNoData();
                    readers.Give(std::move(reader));
                    if (met)
                        throw TentativeNoDataMet();
                    return copied;
                });
            if (const ChangedCells changed = readers.Converted(); changed.count > 0 && options.lost)
                options.lost(ConvertedCellsText(path, changed, raster.GetPixelType()));
            // Beside a NoData, which the cells that the mask marks take, the mask left out is told with what the
            // output keeps of its input.
            if (maskBand >= 0 && !store.WriteMask({0, 0, stored.grid.columns, stored.grid.rows}, valid.data()) &&
                !fitted.NoDataOf(maskBand) && options.lost)
                options.lost(Format("{} keeps no mask: its format has no place for one, so the cells that "
                                    "the mask of its input marks read as data. Write a .tif to keep it.",
                                    path));
            fit.Report();
        },
        !writesMask);
}

RasterDataset WriteRaster(StringView path, const RasterShape& given, const RasterWriteOptions& options,
                          const Poll& poll, const BlockFill& fill, const StoredBlockFill& copy) {
    // Cells computed are plain numbers, whatever those of a source were.
    RasterShape shape = given;
    shape.complexCells.reset();
    return Publish(
        path, shape, options, poll,
        [&](RasterStore& store, const RasterShape& stored, std::vector<WrittenCells>& written) {
            const StoredFit fit(path, shape, stored, options);
            // A format that keeps another type of cells takes them as values.
            const StoredBlockFill same = stored.pixelType == shape.pixelType ? copy : StoredBlockFill();
            FillBlocks(
                store, stored, poll,
                [&](const CellWindow& window, int64_t block, int band, std::span<double> cells) {
                    fill(window, block, band, cells);
                    if (fit.Narrows())
                        fit.Check(band, cells);
                },
                written, options.emptyBlock, {options.workColumns, options.workRows}, same);
            fit.Report();
        },
        true);
}

RasterDataset CreateEmptyRaster(StringView path, const RasterShape& given, const RasterWriteOptions& options) {
    RasterShape shape = given;
    shape.complexCells.reset();
    return Publish(path, shape, options, {}, [&](RasterStore& store, const RasterShape& stored, auto&) {
        const double value = stored.noData.empty() || !stored.noData.front() ? 0 : *stored.noData.front();
        std::vector<double> cells(static_cast<size_t>(std::min<int64_t>(stored.grid.columns, 1 << 16)), value);
        for (int band = 0; band < stored.bands; ++band) {
            for (int64_t row = 0; row < stored.grid.rows; ++row) {
                for (int64_t column = 0; column < stored.grid.columns; column += std::ssize(cells)) {
                    const int64_t width = std::min<int64_t>(std::ssize(cells), stored.grid.columns - column);
                    store.Write(band, {column, row, width, 1}, cells.data());
                }
            }
        }
    });
}

}  // namespace kessaline
