#include <algorithm>
#include <atomic>
#include <cmath>

#include <oneapi/tbb/enumerable_thread_specific.h>

#include "host/data/catalog.h"
#include "host/data/raster/raster.h"
#include "host/data/raster/raster_keeps.h"
#include "host/data/raster/raster_statistics.h"
#include "host/data/raster/raster_writing.h"
#include "platform/parallel.h"

namespace kessaline {

using namespace raster_internal;

namespace {

/// How many cells with data hold each value that could be a NoData: every value of a type of 16 bits or fewer, else
/// the top values of the type, from the top down.
struct NoDataCandidates {
    static constexpr size_t c_topValues = 64;

    explicit NoDataCandidates(PixelType type) : type(type), range(RangeOf(type)) {
        const bool small = !IsFloatingPoint(type) && range.maximum - range.minimum < 65536;
        if (small) {
            for (double value = range.maximum; value >= range.minimum; --value)
                values.push_back(value);
        } else {
            double value = range.maximum;
            for (size_t i = 0; i < c_topValues;
                 ++i, value = IsFloatingPoint(type) ? std::nextafter(value, 0.0) : value - 1)
                values.push_back(value);
        }
        counts.assign(values.size(), 0);
        // Whole numbers that follow each other from the top down are found by their distance from it.
        consecutive = !IsFloatingPoint(type);
    }

    /// A cell as the type stores it: one beyond its range holds the nearest value that it has.
    void Count(double cell) {
        const double value = KeptAs(cell, type);
        if (consecutive) {
            const double at = range.maximum - value;
            if (at >= 0 && at < static_cast<double>(values.size()))
                ++counts[static_cast<size_t>(at)];
            return;
        }
        if (value <= values.back())
            return;
        for (size_t i = 0; i < values.size(); ++i) {
            if (values[i] == value) {
                ++counts[i];
                return;
            }
        }
    }

    void Add(const NoDataCandidates& other) {
        for (size_t i = 0; i < counts.size(); ++i)
            counts[i] += other.counts[i];
    }

    /// The first value that no cell holds.
    std::optional<double> Free() const {
        for (size_t i = 0; i < values.size(); ++i) {
            if (counts[i] == 0)
                return values[i];
        }
        return std::nullopt;
    }

    PixelType type;
    PixelRange range;
    std::vector<double> values;
    std::vector<uint64_t> counts;
    bool consecutive = false;
};

}  // namespace

NoDataChoice ChooseNoData(std::span<const Raster> views, PixelType type, const Poll& poll, bool countTop,
                          size_t probe) {
    // The cells with data of each view as it is written, which hold NoData nowhere yet.
    const NoDataCandidates none(type);
    tbb::enumerable_thread_specific<NoDataCandidates> tallies(none);
    // Which values a strip read so far holds, and how many of them: once that is all, no value is free, and the rest
    // of the cells need not be read where nobody asks how many hold the top one.
    std::vector<std::atomic<bool>> met(countTop ? 0 : none.values.size());
    std::atomic<size_t> metCount = 0;
    const auto allMet = [&] { return !countTop && metCount.load(std::memory_order_relaxed) == met.size(); };
    // How many windows were read, whether one held the top value, and whether one was passed over as none did.
    if (views.size() != 1)
        probe = 0;
    std::atomic<size_t> read = 0;
    std::atomic<bool> topMet = false, passedOver = false;
    const auto meet = [&](const NoDataCandidates& own) {
        if (probe > 0 && own.counts.front() > 0)
            topMet = true;
        for (size_t i = 0; i < met.size(); ++i) {
            if (own.counts[i] > 0 && !met[i].load(std::memory_order_relaxed) && !met[i].exchange(true))
                metCount.fetch_add(1, std::memory_order_relaxed);
        }
    };
    // Square windows, since a view that turns its source reads for a window the source's rows across its whole width.
    constexpr int64_t c_side = 256;
    for (const Raster& view : views) {
        const RasterGrid& grid = view.Grid();
        const auto bands = static_cast<size_t>(view.BandCount());
        const int64_t across = (grid.columns + c_side - 1) / c_side, down = (grid.rows + c_side - 1) / c_side;
        Raster unmarked = view;
        unmarked.SetNoData(std::nullopt);
        RasterReaderPool readers(unmarked);
        ParallelFor(static_cast<size_t>(across * down) * bands, [&](size_t task) {
            if (poll)
                poll();
            if (allMet())
                return;
            if (probe > 0 && read >= probe && !topMet) {
                passedOver = true;
                return;
            }
            const int band = static_cast<int>(task % bands);
            const auto place = static_cast<int64_t>(task / bands);
            const int64_t row = place / across * c_side, column = place % across * c_side;
            const CellWindow window{column, row, std::min(c_side, grid.columns - column),
                                    std::min(c_side, grid.rows - row)};
            std::vector<double> cells(static_cast<size_t>(window.CellCount()));
            std::unique_ptr<RasterReader> reader = readers.Take();
            reader->Read(band, window, cells.data());
            NoDataCandidates& own = tallies.local();
            for (size_t i = 0; i < cells.size(); ++i) {
                if (!reader->Missing()[i])
                    own.Count(cells[i]);
            }
            readers.Give(std::move(reader));
            meet(own);
            ++read;
        });
        if (allMet())
            break;
    }
    NoDataCandidates held = none;
    for (const NoDataCandidates& own : tallies)
        held.Add(own);
    if (allMet())
        return {.top = held.values.front()};
    if (passedOver) {
        // A window under way met the top value after others had been passed over.
        if (held.counts.front() > 0)
            return ChooseNoData(views, type, poll, countTop);
        return {.probed = true, .top = held.values.front()};
    }
    return {.free = held.Free(), .top = held.values.front(), .topCells = held.counts.front()};
}

String NoDataTakesCells(StringView output, const NoDataChoice& choice, PixelType type) {
    return Format("{} cells with data of {} hold {}, its NoData, as its {} cells hold every value. Give a NoData "
                  "value, or a wider pixel type, to keep them.",
                  choice.topCells, output, NumberText(choice.top), KeywordOf(type));
}

bool HoldsNoData(StringView path, StringView format, PixelType type, double noData) {
    if (std::isnan(noData)) {
        if (!IsFloatingPoint(type))
            return false;
        try {
            return KeepsOf(FormatFor(LocateRaster(path), format)).noDataNaN;
        } catch (const Error&) {
            return true;
        }
    }
    const PixelRange range = RangeOf(type);
    return noData >= range.minimum && noData <= range.maximum &&
           (IsFloatingPoint(type) || std::nearbyint(noData) == noData);
}

String NoDataInPlaceOf(StringView output, double chosen, double given, PixelType type, StringView format) {
    if (std::isnan(given) && IsFloatingPoint(type))
        return Format("{} has the NoData value {} in place of NaN, which the format {} cannot hold as a NoData value. "
                      "Write a .tif or .img to keep NaN.",
                      output, NumberText(chosen), FormatFor(LocateRaster(output), format).Shown(output));
    if (std::isnan(given))
        return Format("{} has the NoData value {} in place of NaN, which its pixel type {} does not hold. Choose a "
                      "pixel_type of reals to keep NaN.",
                      output, NumberText(chosen), KeywordOf(type));
    return Format(
        "{} has the NoData value {} in place of {}, which its pixel type {} does not hold: its nearest value, "
        "{}, would also be that of cells with data cut to the type's range.",
        output, NumberText(chosen), NumberText(given), KeywordOf(type), NumberText(KeptAs(given, type)));
}

double GapNoData(std::span<const Raster> views, PixelType type, StringView output,
                 const std::function<void(const String&)>& lost, const Poll& poll) {
    const NoDataChoice choice = ChooseNoData(views, type, poll);
    if (!choice.free && choice.topCells > 0 && lost)
        lost(NoDataTakesCells(output, choice, type));
    return choice.free.value_or(choice.top);
}

bool NoDataOfBandsDiffer(std::span<const std::optional<double>> bands) {
    const auto same = [](std::optional<double> a, std::optional<double> b) {
        return a == b || (a && b && std::isnan(*a) && std::isnan(*b));
    };
    return !std::ranges::all_of(bands, [&](std::optional<double> value) { return same(value, bands.front()); });
}

std::vector<std::optional<double>> NoDataOfBands(std::span<const std::optional<double>> bands,
                                                 std::span<const Raster> views, PixelType type, StringView path,
                                                 StringView format, const std::function<void(const String&)>& lost,
                                                 const Poll& poll, bool widen) {
    const auto kind = [&]() -> const RasterFormat& { return FormatFor(LocateRaster(path), format); };
    const bool held = std::ranges::all_of(
        bands, [&](std::optional<double> value) { return value && HoldsNoData(path, format, type, *value); });
    if (held && KeepsOf(kind()).noDataOfEachBand)
        return {bands.begin(), bands.end()};
    const NoDataChoice choice = ChooseNoData(views, type, poll, !widen);
    if (widen && !choice.free)
        return {};
    const double chosen = choice.free.value_or(choice.top);
    if (lost) {
        StringArray given;
        for (const std::optional<double>& value : bands) {
            const String text = value ? NumberText(*value) : String("none");
            if (std::ranges::find(given, text) == given.end())
                given.push_back(text);
        }
        const String last = given.back();
        given.pop_back();
        // A database keeps one for each band, but its raster is written through a file of one for all.
        const String keeps =
            KeepsOf(kind()).writtenThroughFile
                ? Format("a raster of the format {} is written with one NoData value for all its bands",
                         kind().Shown(path))
                : Format("the format {} keeps one NoData value for all its bands", kind().Shown(path));
        lost(Format("{} has the NoData value {} for all its bands in place of {} and {}: {}, which the empty cells of "
                    "every band take. Write a .img to keep each band's own.",
                    path, NumberText(chosen), Join(given, ", "), last, keeps));
        if (!choice.free && choice.topCells > 0)
            lost(NoDataTakesCells(path, choice, type));
    }
    return std::vector<std::optional<double>>(bands.size(), chosen);
}

Raster Raster::WithFreeNoData(StringView path, const RasterWriteOptions& options, const Poll& poll,
                              bool tentatively) const {
    Raster chosen = *this;
    if (m_bands.empty())
        return chosen;
    // A NoData that the pixel type does not hold would be stored as the nearest value that it holds, which cells with
    // data cut to its range hold too: it is chosen in the type as for a view without one, and the writer hears it.
    const auto format = [&]() -> const RasterFormat& { return FormatFor(LocateRaster(path), options.format); };
    // Cells widen only into a type whose cells the format stores, in as many bands: a .gpkg holds three bands of
    // bytes, not of 16 bits.
    const auto widensTo = [&](std::optional<PixelType> wider) {
        if (!wider || format().StoredType(*wider) != *wider)
            return false;
        const StringView counts = format().BandCounts(*wider);
        return counts.empty() || (BandCount() <= 9 && counts.find(static_cast<char>('0' + BandCount())) != counts.npos);
    };
    // A NoData of the sources' own marks cells that their mask may show as data, and the mask cells that hold any
    // value: the one cannot stand for the other, and the output keeps both where its format holds a mask. A function
    // whose inputs are masked gives their cells its NoData, which stands for the mask.
    const auto keepingMask = [&](Raster kept) {
        kept.m_writesMask =
            KeepsOf(format()).keepsMask && MaskFitsEveryBand() && std::ranges::any_of(m_bands, [](const Band& band) {
                return band.dataset.Shape().masked &&
                       band.dataset.OpenStore()->MaskOf(band.index) == BandMask::OfDataset;
            });
        return kept;
    };
    // Bands of different NoData values keep them where the format keeps one for each band; elsewhere the empty cells
    // of every band take one value that no cell with data of any band holds.
    // Where no value is free for all of them, the cells widen, as those of a view without NoData do, rather than
    // lose the cells of a band that hold the one taken: an alpha band that is not the output's last holds 0 and 255.
    if (!m_bandNoData.empty()) {
        const std::optional<PixelType> wider = WiderType(m_pixelType);
        const bool widens =
            m_needsNoData != NoDataNeed::KeepType && widensTo(wider) && !KeepsOf(format()).noDataOfEachBand;
        const std::vector<std::optional<double>> kept = NoDataOfBands(m_bandNoData, std::span(this, 1), m_pixelType,
                                                                      path, options.format, options.lost, poll, widens);
        if (kept.empty()) {
            chosen.m_pixelType = *wider;
            chosen.SetNoData(RangeOf(*wider).maximum);
            if (options.lost)
                options.lost(Format("{} has cells of {} in place of {}, with the NoData value {} for all its bands: "
                                    "its bands' own NoData values differ, and its cells with data hold every value "
                                    "of {}, which leaves none for the empty cells of every band.",
                                    path, KeywordOf(*wider), KeywordOf(m_pixelType), NumberText(*chosen.m_noData),
                                    KeywordOf(m_pixelType)));
            return keepingMask(chosen);
        }
        if (NoDataOfBandsDiffer(kept))
            return keepingMask(chosen);
        chosen.SetNoData(kept.front());
        return keepingMask(chosen);
    }
    const bool unheld = m_noData && !HoldsNoData(path, options.format, m_pixelType, *m_noData);
    if (m_noData && !unheld)
        return keepingMask(chosen);
    // Cells beyond the sources are empty, and 0 would pass them off as data.
    const NoDataNeed need = unheld                                     ? NoDataNeed::KeepType
                            : m_needsNoData != NoDataNeed::None        ? m_needsNoData
                            : ReachesBeyondSources() || MasksSources() ? NoDataNeed::AnyType
                                                                       : m_needsNoData;
    // The cells that a view whose last band is its source's transparency leaves empty are 0 in that band, and so
    // transparent without a NoData, as a moved image's corners are.
    if (!unheld && !MasksSources() && CarriesAlpha())
        return chosen;
    if (need == NoDataNeed::None)
        return chosen;
    const std::optional<PixelType> wider = WiderType(m_pixelType);
    const bool widens = need == NoDataNeed::AnyType && widensTo(wider);
    // Where the cells hold every value, they widen, and how many hold the top one does not matter. A moved view's
    // cells cost as much to read as to write: where its first windows leave the top value free, it is taken, and the
    // writing finds whether any other cell holds it.
    const bool probes = tentatively && m_placement && m_offNoData == 0 && !options.inPlace;
    const NoDataChoice choice =
        ChooseNoData(std::span(this, 1), m_pixelType, poll, !widens, probes ? static_cast<size_t>(ThreadCount()) : 0);
    if (unheld && options.lost)
        options.lost(NoDataInPlaceOf(path, choice.free.value_or(choice.top), *m_noData, m_pixelType, options.format));
    if (choice.probed) {
        chosen.m_noData = choice.top;
        chosen.m_tentativeNoData = true;
        return chosen;
    }
    if (choice.free) {
        chosen.m_noData = choice.free;
        return chosen;
    }
    // The cells that a mask of the sources marks keep their mask where the format holds one, rather than widen.
    if (MasksSources() && !m_noData && KeepsOf(format()).keepsMask && MaskFitsEveryBand()) {
        chosen.m_writesMask = true;
        return chosen;
    }
    if (widens) {
        chosen.m_pixelType = *wider;
        chosen.m_noData = RangeOf(*wider).maximum;
        if (options.lost)
            options.lost(Format("{} has cells of {} in place of {}: its cells with data hold every value of {}, which "
                                "leaves none for its empty cells, so they take the NoData value {}. Give the input "
                                "a NoData value to keep {}.",
                                path, KeywordOf(*wider), KeywordOf(m_pixelType), KeywordOf(m_pixelType),
                                NumberText(*chosen.m_noData), KeywordOf(m_pixelType)));
        return chosen;
    }
    chosen.m_noData = choice.top;
    // A wider type is no way out where the format holds none in as many bands.
    if (options.lost && choice.topCells > 0 && need == NoDataNeed::AnyType && wider && !widens)
        options.lost(Format("{} cells with data of {} hold {}, its NoData, as its {} cells hold every value and the "
                            "format {} holds no wider cells in {} bands. Give the input a NoData value, or write a "
                            ".tif, which keeps a mask, to keep them.",
                            choice.topCells, path, NumberText(choice.top), KeywordOf(m_pixelType), format().Shown(path),
                            BandCount()));
    else if (options.lost && choice.topCells > 0)
        options.lost(NoDataTakesCells(path, choice, m_pixelType));
    return chosen;
}

}  // namespace kessaline
