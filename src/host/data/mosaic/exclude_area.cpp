/*
 * Turns a raster into a one-band mask of 0 and 1, judging cells either by colour thresholds or by
 * where their values fall in each band's histogram. WriteExcludeArea prepares what the chosen test
 * needs, then hands WriteRaster two callbacks: one works on cells as doubles with their missing
 * flags, the other on stored 8-bit or 16-bit values. Both put their cells to the same excluded
 * test, so the marks do not depend on the path taken. The two callbacks also share one pool of
 * readers, from which each call takes a reader and gives it back before judging the cells.
 */
#include "host/data/mosaic/exclude_area.h"

#include <cmath>

#include "platform/error.h"

namespace kessaline {
namespace {

/// The cells of a band's histogram below and above each bin, as shares of all in percent.
struct HistogramShares {
    double minimum = 0, binWidth = 1;
    std::vector<double> below, above;

    explicit HistogramShares(const Histogram& histogram) : minimum(histogram.minimum) {
        const size_t bins = histogram.counts.size();
        binWidth = bins == 0 ? 1 : (histogram.maximum - histogram.minimum) / static_cast<double>(bins);
        double total = 0;
        for (const uint64_t count : histogram.counts)
            total += static_cast<double>(count);
        below.assign(bins, 0);
        above.assign(bins, 0);
        double sum = 0;
        for (size_t i = 0; i < bins; ++i) {
            below[i] = total > 0 ? sum * 100 / total : 0;
            sum += static_cast<double>(histogram.counts[i]);
            above[i] = total > 0 ? (total - sum) * 100 / total : 0;
        }
    }

    // Values outside the histogram's range fall into the first or last bin, so the result can
    // index both arrays. With a minimum of 0, a width of 2 and 5 bins, 7 gives bin 3 and 50 gives
    // bin 4. A width of 0, from a histogram of a single value, puts everything in bin 0.
    size_t BinOf(double value) const {
        if (below.empty())
            return 0;
        const double position = binWidth > 0 ? std::floor((value - minimum) / binWidth) : 0;
        return static_cast<size_t>(std::clamp(position, 0.0, static_cast<double>(below.size() - 1)));
    }
};

bool IsColourMasked(double r, double g, double b, const ColourMaxima& t) {
    // Both limits are inclusive and mirror each other: for a maximum of 200, high means 200 or
    // more and low means 55 or less. At the default of 255 only the pure colour matches.
    const auto high = [](double v, double limit) { return v >= limit; };
    const auto low = [](double v, double limit) { return v <= 255 - limit; };
    return (r >= t.white && g >= t.white && b >= t.white) || (r <= t.black && g <= t.black && b <= t.black) ||
           (high(r, t.red) && low(g, t.red) && low(b, t.red)) ||
           (high(g, t.green) && low(r, t.green) && low(b, t.green)) ||
           (high(b, t.blue) && low(r, t.blue) && low(g, t.blue)) ||
           (high(r, t.yellow) && high(g, t.yellow) && low(b, t.yellow)) ||
           (high(g, t.cyan) && high(b, t.cyan) && low(r, t.cyan)) ||
           (high(r, t.magenta) && high(b, t.magenta) && low(g, t.magenta));
}

}  // namespace

RasterDataset WriteExcludeArea(const Raster& input, StringView path, const ExcludeAreaOptions& options,
                               RasterWriteOptions writeOptions, const Poll& poll) {
    if (options.noData && (*options.noData == 0 || *options.noData == 1))
        throw Error(Format("The NoData of an exclude area cannot be {}, which marks cells.", *options.noData),
                    E_INVALIDARG);
    const int bands = input.BandCount();
    std::vector<HistogramShares> shares;
    // The histograms are needed only without a colour mask. They are stored in band order, because
    // the test below looks them up by band number.
    if (!options.colours) {
        const std::unique_ptr<RasterStore> store = input.Dataset().OpenStore();
        for (int band = 0; band < bands; ++band) {
            const std::optional<Histogram> histogram = store->GetHistogram(band);
            if (!histogram)
                throw Error(Format("Band {} of {} has no histogram.", band + 1, input.Dataset().Path()), E_FAIL);
            shares.emplace_back(*histogram);
        }
    }
    // Maps the largest value of the depth to 255: a depth of 11 gives 255 / 2047, so 1023 becomes
    // about 127.4. A depth of 8 gives 1.
    const double scale = 255 / (std::ldexp(1.0, options.depth) - 1);
    const double missingMark = options.noData.value_or(1);
    // Whether a cell is left out, by its value in each band.
    const auto excluded = [&](const auto& valueOf) {
        if (options.colours) {
            // The band number is capped at the last one, so a single band serves as red, green and
            // blue alike. The minimum holds down values beyond the stated depth: 4095 at a depth
            // of 11 would otherwise become about 510.
            const auto scaled = [&](int band) { return std::min(255.0, valueOf(std::min(band, bands - 1)) * scale); };
            return IsColourMasked(scaled(0), scaled(1), scaled(2), *options.colours);
        }
        for (int band = 0; band < bands; ++band) {
            const HistogramShares& share = shares[band];
            const size_t bin = share.BinOf(valueOf(band));
            // One band is enough to leave a cell out. With 2 and 98, a cell goes when less than 2
            // percent lie below its bin or less than 2 percent above it. Since nothing lies below
            // the first bin, any low percentage over 0 drops that bin whole, and likewise a high
            // one under 100 drops the last. The defaults of 0 and 100 drop nothing.
            if (share.below[bin] < options.lowPercentage || share.above[bin] < 100 - options.highPercentage)
                return true;
        }
        return false;
    };
    const RasterShape shape =
        DrawnFrom({.grid = input.Grid(),
                   .bands = 1,
                   .pixelType = PixelType::U8,
                   .noData = {options.noData},
                   .wkt = input.GetSpatialReference().Wkt(SpatialReference::WktDialect::Version1)},
                  {&input, 1});
    RasterReaderPool readers(input);
    // Bytes and 16-bit cells of a view without NoData, read as they are stored: every cell has data.
    const PixelType type = input.GetPixelType();
    const bool asStored = !input.NoData() && (type == PixelType::U8 || type == PixelType::U16);
    const auto stored = [&](const CellWindow& window, int, std::span<std::byte> out) {
        if (!asStored)
            return false;
        const size_t count = static_cast<size_t>(window.CellCount());
        // The bands are all held at once, because the verdict on a cell may need each of them.
        // Bytes are widened to 16 bits, so that one loop below serves both types.
        std::vector<std::vector<uint16_t>> cells(static_cast<size_t>(bands), std::vector<uint16_t>(count));
        std::vector<uint8_t> bytes(type == PixelType::U8 ? count : 0);
        std::unique_ptr<RasterReader> reader = readers.Take();
        bool read = true;
        for (int band = 0; band < bands && read; ++band) {
            std::vector<uint16_t>& values = cells[static_cast<size_t>(band)];
            if (type == PixelType::U16) {
                read = reader->ReadStored(band, window, type, values.data());
                continue;
            }
            read = reader->ReadStored(band, window, type, bytes.data());
            std::ranges::copy(bytes, values.begin());
        }
        // The reader goes back even when a band could not be read; false is then returned with
        // nothing written to out.
        readers.Give(std::move(reader));
        if (!read)
            return false;
        for (size_t i = 0; i < count; ++i) {
            const bool left =
                excluded([&](int band) { return static_cast<double>(cells[static_cast<size_t>(band)][i]); });
            out[i] = std::byte{left ? uint8_t{1} : uint8_t{0}};
        }
        return true;
    };
    return WriteRaster(
        path, shape, writeOptions, poll,
        [&](const CellWindow& window, int64_t, int, std::span<double> out) {
            std::unique_ptr<RasterReader> reader = readers.Take();
            const size_t count = static_cast<size_t>(window.CellCount());
            std::vector<std::vector<double>> cells(static_cast<size_t>(bands), std::vector<double>(count));
            std::vector<bool> missing(count, false);
            for (int band = 0; band < bands; ++band) {
                reader->Read(band, window, cells[band].data());
                // The flags are folded in after each band's read, so a cell missing in any one
                // band counts as missing.
                for (size_t i = 0; i < count; ++i)
                    missing[i] = missing[i] || reader->Missing()[i];
            }
            readers.Give(std::move(reader));
            // Missing comes first: such a cell gets its mark without its values being judged.
            for (size_t i = 0; i < count; ++i)
                out[i] = missing[i] ? missingMark : excluded([&](int band) { return cells[band][i]; }) ? 1 : 0;
        },
        stored);
}

}  // namespace kessaline
