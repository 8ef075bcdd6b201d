/*
 * Reduces the colours of a three-band raster to at most 256 entries. CountColours reads strips of
 * rows and adds up, for each of 32768 colour bins, the cells and the sums of their colours. Cut
 * divides the filled bins into boxes and turns each box into one entry with the mean colour of its
 * cells. SaveRgbAsColormap also keeps the entry of each bin and reads the raster a second time to
 * write the cells, so both passes must put a colour into the same bin.
 */
#include "host/data/raster/color_model.h"

#include "host/data/raster/raster_status.h"
#include "platform/error.h"
#include "platform/string.h"

namespace kessaline {
namespace {

constexpr int c_steps = 32;
constexpr int c_shift = 3;
constexpr size_t c_bins = c_steps * c_steps * c_steps;
constexpr int64_t c_stripRows = 64;

size_t BinOf(double red, double green, double blue) {
    // Clamping keeps the index within the bins. The cast drops the fraction: 7.9 falls into step
    // 0, 8 into step 1 and 255 into step 31.
    const auto step = [](double value) { return static_cast<size_t>(std::clamp(value, 0.0, 255.0)) >> c_shift; };
    return (step(red) * c_steps + step(green)) * c_steps + step(blue);
}

/// How many cells of each colour bin, and the sums of their colours.
struct Bins {
    std::vector<uint64_t> counts = std::vector<uint64_t>(c_bins);
    // Sums, not means, so that the parts of several strips can simply be added and every cell
    // weighs the same in a box.
    std::vector<std::array<double, 3>> sums = std::vector<std::array<double, 3>>(c_bins);
};

/// Reads the three bands of a strip of rows; `visit(i, rgb)` gets each cell with data in any of them, as a black cell
/// with no data in one band has.
template <class Visit>
void ReadColours(RasterReader& reader, const CellWindow& window, std::array<std::vector<double>, 3>& cells,
                 std::vector<bool>& missing, Visit&& visit) {
    const size_t count = static_cast<size_t>(window.CellCount());
    // Starts with every cell missing, and a band can only clear the mark, so a cell stays missing
    // only if all three bands lack data there.
    missing.assign(count, true);
    for (int band = 0; band < 3; ++band) {
        cells[band].resize(count);
        reader.Read(band, window, cells[band].data());
        for (size_t i = 0; i < count; ++i)
            missing[i] = missing[i] && reader.Missing()[i];
    }
    for (size_t i = 0; i < count; ++i) {
        if (!missing[i])
            visit(i, std::array{cells[0][i], cells[1][i], cells[2][i]});
    }
}

Bins CountColours(const Raster& rgb, const Poll& poll) {
    const RasterGrid& grid = rgb.Grid();
    // Rounded up, so that a shorter last strip counts too: 130 rows give 3 strips, the last of 2
    // rows.
    const int64_t strips = (grid.rows + c_stripRows - 1) / c_stripRows;
    RasterReaderPool readers(rgb);
    Bins total;
    RasterSteps steps(strips);
    // Each strip counts on its own and the counts are added in order, so that any number of threads agrees.
    TransformInOrder<int64_t>(
        [next = int64_t{0}, strips](int64_t& strip) mutable {
            if (next == strips)
                return false;
            strip = next++;
            return true;
        },
        [&](int64_t& strip) {
            // Each strip takes a reader of its own and gives it back, so strips counted at the
            // same time do not share one.
            std::unique_ptr<RasterReader> reader = readers.Take();
            const CellWindow window{0, strip * c_stripRows, grid.columns,
                                    std::min(c_stripRows, grid.rows - strip * c_stripRows)};
            std::array<std::vector<double>, 3> cells;
            std::vector<bool> missing;
            Bins bins;
            ReadColours(*reader, window, cells, missing, [&](size_t, const std::array<double, 3>& colour) {
                const size_t bin = BinOf(colour[0], colour[1], colour[2]);
                ++bins.counts[bin];
                for (int c = 0; c < 3; ++c)
                    bins.sums[bin][c] += colour[c];
            });
            readers.Give(std::move(reader));
            return bins;
        },
        [&](int64_t&, Bins& part) {
            if (poll)
                poll();
            for (size_t bin = 0; bin < c_bins; ++bin) {
                if (part.counts[bin] == 0)
                    continue;
                total.counts[bin] += part.counts[bin];
                for (int c = 0; c < 3; ++c)
                    total.sums[bin][c] += part.sums[bin][c];
            }
            steps.Step();
        });
    return total;
}

/// Bins that are not empty, by their steps in red, green and blue.
struct Box {
    std::vector<std::array<int, 3>> bins;
    uint64_t count = 0;

    // Needs at least one bin. Starting from -1, even an axis of length 0 is taken, and of equal
    // axes the first wins, in the order red, green, blue.
    int LongestAxis(int& length) const {
        int axis = 0;
        length = -1;
        for (int c = 0; c < 3; ++c) {
            const auto [low, high] = std::ranges::minmax(bins, {}, [c](const std::array<int, 3>& b) { return b[c]; });
            if (high[c] - low[c] > length) {
                length = high[c] - low[c];
                axis = c;
            }
        }
        return axis;
    }
};

// Must order the bins as BinOf does, since it indexes the same counts and sums.
size_t IndexOf(const std::array<int, 3>& bin) {
    return (static_cast<size_t>(bin[0]) * c_steps + static_cast<size_t>(bin[1])) * c_steps +
           static_cast<size_t>(bin[2]);
}

/// The entries of the boxes, and for each bin the entry that its cells take.
std::vector<ColormapEntry> Cut(const Bins& bins, std::optional<int> skip, std::vector<int>* entryOfBin) {
    // A skipped value within 0 to 255 costs one entry: with `skip` 0, the 255 boxes take the
    // values 1 to 255.
    const int room = skip && *skip >= 0 && *skip <= 255 ? 255 : 256;
    std::vector<Box> boxes(1);
    for (size_t bin = 0; bin < c_bins; ++bin) {
        if (bins.counts[bin] == 0)
            continue;
        // Takes the index apart again: bin 31745 is red 31, green 0, blue 1.
        boxes[0].bins.push_back({static_cast<int>(bin / (c_steps * c_steps)), static_cast<int>(bin / c_steps % c_steps),
                                 static_cast<int>(bin % c_steps)});
        boxes[0].count += bins.counts[bin];
    }
    // `entryOfBin` is not filled then. SaveRgbAsColormap does not index it in that case, as
    // ReadColours visits no cell without data in all bands.
    if (boxes[0].bins.empty())
        return {};
    while (std::ssize(boxes) < room) {
        // The most populous box that holds more than one bin is cut at the median of its longest side.
        Box* widest = nullptr;
        for (Box& box : boxes) {
            if (box.bins.size() > 1 && (!widest || box.count > widest->count))
                widest = &box;
        }
        // Every box is down to one bin, so there are fewer filled bins than entries and each bin
        // keeps its own.
        if (!widest)
            break;
        int length = 0;
        const int axis = widest->LongestAxis(length);
        // The whole bin breaks ties, so the order, and with it the cut, does not depend on how the
        // bins lay before.
        std::ranges::sort(widest->bins, [axis](const std::array<int, 3>& a, const std::array<int, 3>& b) {
            return std::tie(a[axis], a) < std::tie(b[axis], b);
        });
        uint64_t below = 0;
        size_t cut = 0;
        // Moves the cut up while the bins below it hold at most half of the cells. It stops before
        // the last bin, so the upper box is never empty. Counts of 5, 3 and 2 give 5 below and 3 +
        // 2 above.
        while (cut + 1 < widest->bins.size() && (below + bins.counts[IndexOf(widest->bins[cut])]) * 2 <= widest->count)
            below += bins.counts[IndexOf(widest->bins[cut++])];
        // With counts of 8, 1 and 1 the first bin alone is over half and the cut stays 0; the
        // lower box must still get that bin.
        cut = std::max<size_t>(cut, 1);
        Box upper;
        upper.bins.assign(widest->bins.begin() + static_cast<std::ptrdiff_t>(cut), widest->bins.end());
        widest->bins.resize(cut);
        widest->count = 0;
        for (const auto& bin : widest->bins)
            widest->count += bins.counts[IndexOf(bin)];
        for (const auto& bin : upper.bins)
            upper.count += bins.counts[IndexOf(bin)];
        // May move the boxes in memory, so `widest` must not be used after it.
        boxes.push_back(std::move(upper));
    }
    std::vector<ColormapEntry> entries;
    if (entryOfBin)
        entryOfBin->assign(c_bins, 0);
    int value = 0;
    for (const Box& box : boxes) {
        // Values run on past the skipped one: with `skip` 2 the boxes take 0, 1, 3 and so on.
        if (skip && value == *skip)
            ++value;
        std::array<double, 3> sum{};
        for (const auto& bin : box.bins) {
            for (int c = 0; c < 3; ++c)
                sum[c] += bins.sums[IndexOf(bin)][c];
            if (entryOfBin)
                (*entryOfBin)[IndexOf(bin)] = value;
        }
        const auto mean = [&](int c) {
            return static_cast<int>(std::lround(sum[c] / static_cast<double>(std::max<uint64_t>(box.count, 1))));
        };
        entries.push_back({.value = value, .red = mean(0), .green = mean(1), .blue = mean(2)});
        ++value;
    }
    return entries;
}

void CheckThreeBands(const Raster& rgb) {
    if (rgb.BandCount() != 3)
        throw Error(Format("Only a raster of three bands, red, green and blue, can be turned into a colormap; this one "
                           "has {}.",
                           rgb.BandCount()),
                    E_INVALIDARG);
}

}  // namespace

std::vector<ColormapEntry> MedianCutColormap(const Raster& rgb, std::optional<int> skip, const Poll& poll) {
    CheckThreeBands(rgb);
    return Cut(CountColours(rgb, poll), skip, nullptr);
}

RasterDataset SaveRgbAsColormap(const Raster& rgb, StringView path, RasterWriteOptions options, const Poll& poll) {
    CheckThreeBands(rgb);
    std::optional<double> noData = rgb.NoData();
    // The cells written are 8-bit, so the NoData must be a whole number from 0 to 255. Negating
    // the whole test also turns away NaN, for which each comparison is false.
    if (noData && !(*noData >= 0 && *noData <= 255 && *noData == std::round(*noData)))
        throw Error(Format("The NoData value {} is no value of 8-bit cells.", NumberText(*noData)), E_INVALIDARG);
    const std::optional<int> skip = noData ? std::optional<int>(static_cast<int>(*noData)) : std::nullopt;
    std::vector<int> entryOfBin;
    // The first pass over the raster. The colormap has to be in the options before WriteRaster
    // gets them.
    options.colormap = Cut(CountColours(rgb, poll), skip, &entryOfBin);
    const RasterShape shape = DrawnFrom({.grid = rgb.Grid(),
                                         .bands = 1,
                                         .pixelType = PixelType::U8,
                                         .noData = {noData},
                                         .wkt = rgb.GetSpatialReference().Wkt(SpatialReference::WktDialect::Version1)},
                                        {&rgb, 1});
    RasterReaderPool readers(rgb);
    return WriteRaster(path, shape, options, poll, [&](const CellWindow& window, int64_t, int, std::span<double> out) {
        std::unique_ptr<RasterReader> reader = readers.Take();
        std::array<std::vector<double>, 3> cells;
        std::vector<bool> missing;
        // ReadColours passes over cells without data, so these keep what is filled in here: the
        // NoData, or 0 if the view has none.
        std::ranges::fill(out, noData.value_or(0));
        ReadColours(*reader, window, cells, missing,
                    [&](size_t i, const std::array<double, 3>& c) { out[i] = entryOfBin[BinOf(c[0], c[1], c[2])]; });
        readers.Give(std::move(reader));
    });
}

}  // namespace kessaline
