/*
 * Works out a colour correction for each input raster, band by band, from a thinned-out sample of
 * its cells. For each band ColourMatcher samples the inputs, balances them with each other if
 * asked (preGain and preOffset), and then matches them to the pooled reference by a curve or by
 * gain and offset. ColourCorrection::Apply puts a value through the same two steps in the same
 * order. Balanced inputs all share one match, so that it does not undo the balance; otherwise each
 * input is matched on its own.
 */
#include "host/data/raster/colour_matching.h"

#include <cmath>

#include "host/data/raster/colour_surface.h"

namespace kessaline {
namespace {

/// About this many cells of each band are counted.
constexpr double c_sampleCells = 1e6;
/// The fractions of the cumulative histograms that HISTOGRAM matches.
constexpr int c_quantiles = 256;

/// The counted values of one band, in order, and their mean and deviation.
struct Sample {
    std::vector<double> values;
    double mean = 0, deviation = 0;

    bool Empty() const { return values.empty(); }
    // To be called after the last value is added and before Quantile, which relies on the order.
    // The deviation is the root of the mean square less the squared mean: for 1 and 3 that is 5 -
    // 4, so 1. Rounding can leave a tiny negative number for nearly equal values, hence the max.
    void Finish() {
        std::ranges::sort(values);
        double sum = 0, squares = 0;
        for (const double v : values) {
            sum += v;
            squares += v * v;
        }
        const auto n = static_cast<double>(values.size());
        mean = values.empty() ? 0 : sum / n;
        deviation = values.empty() ? 0 : std::sqrt(std::max(0.0, squares / n - mean * mean));
    }
    /// The value at the fraction p of the values in order, interpolated.
    double Quantile(double p) const {
        // Needs at least one value, since size() - 1 wraps around on an empty sample. With four
        // values, p = 0.5 lies at 1.5, midway between the second and the third.
        const double at = p * static_cast<double>(values.size() - 1);
        const auto below = static_cast<size_t>(std::floor(at));
        // At p = 1 the next index would lie past the end.
        const size_t above = std::min(below + 1, values.size() - 1);
        return values[below] + (values[above] - values[below]) * (at - static_cast<double>(below));
    }
};

/// A view to read values from: as they are stored, every cell without data reported, those that an alpha band
/// hides among them.
Raster Plain(const Raster& raster) {
    Raster view = raster;
    view.SetPixelType(PixelType::F64);
    view.SetNoData(std::nullopt);
    view.TakeAlphaAsMask();
    return view;
}

/// Every how many rows and columns a cell is counted, so that about `c_sampleCells` are.
int64_t StrideOf(const RasterGrid& grid) {
    const double cells = static_cast<double>(grid.CellCount());
    // A grid of 10000 x 10000 cells has 100 times the sample size, so every 10th row and column is
    // counted. Small grids get a stride of 1, that is, every cell.
    return std::max<int64_t>(1, static_cast<int64_t>(std::ceil(std::sqrt(cells / c_sampleCells))));
}

/// Calls `visit(column, row, value)` for the counted cells of a band of the view that have data.
void ForEachCounted(const Raster& view, int band, const std::vector<double>& ignore, const Poll& poll,
                    const std::function<void(int64_t, int64_t, double)>& visit) {
    const RasterGrid& grid = view.Grid();
    const int64_t stride = StrideOf(grid);
    RasterReader reader(view);
    std::vector<double> row(static_cast<size_t>(grid.columns));
    // Starting half a stride in keeps the sample off the edges: a stride of 10 counts rows 5, 15,
    // 25 and so on.
    for (int64_t r = stride / 2; r < grid.rows; r += stride) {
        poll();
        reader.Read(band, {0, r, grid.columns, 1}, row.data());
        const std::vector<bool>& missing = reader.Missing();
        for (int64_t c = stride / 2; c < grid.columns; c += stride) {
            const double value = row[static_cast<size_t>(c)];
            // NaN needs its own test, as it equals nothing and so would never be found in
            // `ignore`.
            if (missing[static_cast<size_t>(c)] || std::isnan(value) ||
                std::ranges::find(ignore, value) != ignore.end())
                continue;
            visit(c, r, value);
        }
    }
}

Sample SampleOf(const Raster& raster, int band, const std::vector<double>& ignore, const Poll& poll) {
    Sample sample;
    // A raster without this band gives an empty sample, which the callers leave out.
    if (band < raster.BandCount())
        ForEachCounted(Plain(raster), band, ignore, poll,
                       [&](int64_t, int64_t, double value) { sample.values.push_back(value); });
    sample.Finish();
    return sample;
}

/// The least-squares line y = a + b x.
struct Line {
    // Running sums are enough for the fit, so the pairs themselves need not be kept.
    double sx = 0, sy = 0, sxx = 0, sxy = 0, n = 0;

    void Add(double x, double y) {
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
        n += 1;
    }
    /// None for too few points, or points of one x.
    std::optional<std::pair<double, double>> Fit() const {
        const double variance = sxx - sx * sx / n;
        // The limit grows with sxx, because rounding can leave a small variance even where all x
        // are the same. Without points the variance is NaN, and the test of n returns first.
        if (n < 2 || !(variance > 1e-12 * std::max(1.0, sxx)))
            return std::nullopt;
        // The points (1, 3) and (2, 5) have a variance of 0.5 and give b = (13 - 12) / 0.5 = 2 and
        // a = (8 - 6) / 2 = 1.
        const double b = (sxy - sx * sy / n) / variance;
        // The offset comes first and the gain second; Match depends on this order.
        return std::pair((sy - b * sx) / n, b);
    }
};

bool SameDataset(const Raster& a, const Raster& b) {
    // Goes by the path alone, so two views of one dataset are the same whatever their grids or
    // bands.
    return a.Dataset().Path() == b.Dataset().Path();
}

}  // namespace

/// Computes the corrections; a class so that it may set the corrections' bands.
class ColourMatcher {
public:
    ColourMatcher(std::span<const Raster> inputs, const ColourMatchingRequest& request, const Poll& poll)
        : m_inputs(inputs), m_request(request), m_poll(poll) {}

    std::vector<ColourCorrection> Run() {
        std::vector<ColourCorrection> corrections(m_inputs.size());
        const bool matching = m_request.method != ColourMatchingMethod::None;
        // The corrections have no bands then, and Apply returns every value as it is.
        if (!matching && !m_request.balance)
            return corrections;
        int bands = 0;
        for (const Raster& input : m_inputs)
            bands = std::max(bands, input.BandCount());
        // Every correction gets as many bands as the input with the most, so that MatchBand can
        // index any of them. Bands that an input lacks keep their initial values.
        for (ColourCorrection& correction : corrections)
            correction.m_bands.resize(static_cast<size_t>(bands));
        for (int band = 0; band < bands; ++band)
            MatchBand(band, corrections);
        return corrections;
    }

private:
    using Band = ColourCorrection::Band;

    // Without a reference the inputs themselves are the reference, together.
    std::span<const Raster> References() const {
        return m_request.reference.empty() ? m_inputs : std::span<const Raster>(m_request.reference);
    }

    // Pools the counted cells of all references, so one with more counted cells weighs more.
    Sample ReferenceSample(int band) const {
        Sample pool;
        for (const Raster& reference : References()) {
            const Sample own = SampleOf(reference, band, m_request.ignoreValues, m_poll);
            pool.values.insert(pool.values.end(), own.values.begin(), own.values.end());
        }
        pool.Finish();
        return pool;
    }

    void MatchBand(int band, std::vector<ColourCorrection>& corrections) const {
        std::vector<Sample> samples;
        for (const Raster& input : m_inputs)
            samples.push_back(SampleOf(input, band, m_request.ignoreValues, m_poll));
        // Has to come before the matching, which reads the preGain and preOffset set here.
        if (m_request.balance)
            Balance(band, samples, corrections);
        if (m_request.method == ColourMatchingMethod::None)
            return;
        const Sample reference = ReferenceSample(band);
        // Without reference values the balance, if any, is all that is done.
        if (reference.Empty())
            return;
        if (m_request.balance) {
            // The balanced inputs, as one, toward the reference.
            Sample pool;
            for (size_t i = 0; i < samples.size(); ++i) {
                // The values go into the pool as Apply will hand them to the second step, after
                // preGain and preOffset.
                const Band& own = corrections[i].m_bands[static_cast<size_t>(band)];
                for (const double v : samples[i].values)
                    pool.values.push_back(own.preGain * v + own.preOffset);
            }
            pool.Finish();
            if (pool.Empty())
                return;
            Band common;
            Match(band, std::nullopt, pool, reference, corrections, common);
            // Copied field by field, since assigning the whole of `common` would overwrite the
            // balance of each input.
            for (ColourCorrection& correction : corrections) {
                Band& own = correction.m_bands[static_cast<size_t>(band)];
                own.gain = common.gain;
                own.offset = common.offset;
                own.curve = common.curve;
            }
            return;
        }
        for (size_t i = 0; i < m_inputs.size(); ++i) {
            // An input that is the only reference already has the colours wanted and stays as it
            // is. Among several references it is matched to their pool like any other input.
            const bool isTheReference =
                m_request.reference.size() == 1 && SameDataset(m_inputs[i], m_request.reference[0]);
            if (isTheReference || samples[i].Empty())
                continue;
            Match(band, i, samples[i], reference, corrections, corrections[i].m_bands[static_cast<size_t>(band)]);
        }
    }

    /// Each input linearly to the mean of their means and of their deviations.
    static void Balance(int band, const std::vector<Sample>& samples, std::vector<ColourCorrection>& corrections) {
        double means = 0, deviations = 0, count = 0;
        for (const Sample& sample : samples) {
            if (sample.Empty())
                continue;
            means += sample.mean;
            deviations += sample.deviation;
            count += 1;
        }
        if (count == 0)
            return;
        // Each input with values weighs the same here, whatever its size. Means of 100 and 140 and
        // deviations of 10 and 30 give 120 and 20; the first input then gets a gain of 2 and an
        // offset of -80, which takes 110 to 140.
        const double mean = means / count, deviation = deviations / count;
        for (size_t i = 0; i < samples.size(); ++i) {
            if (samples[i].Empty())
                continue;
            Band& own = corrections[i].m_bands[static_cast<size_t>(band)];
            // An input of one single value has no spread to scale, so it is only shifted to the
            // common mean.
            own.preGain = samples[i].deviation > 0 ? deviation / samples[i].deviation : 1;
            own.preOffset = mean - own.preGain * samples[i].mean;
        }
    }

    /// Sets `into` to map values of the sample (of input `input`, or of all inputs balanced) onto the reference.
    void Match(int band, std::optional<size_t> input, const Sample& sample, const Sample& reference,
               const std::vector<ColourCorrection>& corrections, Band& into) const {
        switch (m_request.method) {
            // Pairs the values at the same fractions of both samples, 257 points in all before
            // merging. As the sample is in order, x never falls, and merging equal x leaves a
            // curve whose x strictly rises.
            case ColourMatchingMethod::Histogram: {
                into.curve.clear();
                for (int k = 0; k <= c_quantiles; ++k) {
                    const double p = static_cast<double>(k) / c_quantiles;
                    const WKSPoint point{sample.Quantile(p), reference.Quantile(p)};
                    // Values that fill several fractions map to the middle of what those fractions hold.
                    if (!into.curve.empty() && into.curve.back().x == point.x) {
                        into.curve.back().y = (into.curve.back().y + point.y) / 2;
                        continue;
                    }
                    into.curve.push_back(point);
                }
                return;
            }
            case ColourMatchingMethod::LinearCorrelation:
                // Where the rasters do not overlap, or the pairs allow no line, the match falls
                // back on mean and deviation below. `into` may be a band of `corrections` itself,
                // so it is changed only after OverlapLine has read the balance from there.
                if (const auto line = OverlapLine(band, input, corrections)) {
                    into.gain = line->second;
                    into.offset = line->first;
                    return;
                }
                [[fallthrough]];
            case ColourMatchingMethod::Statistic:
                // A sample of mean 50 and deviation 10 against a reference of 100 and 20 gets a
                // gain of 2 and an offset of 0.
                into.gain = sample.deviation > 0 ? reference.deviation / sample.deviation : 1;
                into.offset = reference.mean - into.gain * sample.mean;
                return;
            case ColourMatchingMethod::None: return;
        }
    }

    /// The line of the reference's values on those of the input (or of all inputs, balanced) where they overlap,
    /// each reference raster read on its own grid, the input shown there.
    std::optional<std::pair<double, double>> OverlapLine(int band, std::optional<size_t> input,
                                                         const std::vector<ColourCorrection>& corrections) const {
        Line line;
        for (size_t i = 0; i < m_inputs.size(); ++i) {
            // Without an input given, the pairs of all inputs go into one line.
            if (input && *input != i)
                continue;
            const Raster& own = m_inputs[i];
            if (band >= own.BandCount())
                continue;
            const Band& balance = corrections[i].m_bands[static_cast<size_t>(band)];
            for (const Raster& reference : References()) {
                // A raster paired with itself would only add points with equal stored values and
                // pull the line toward no change. This matters most when the inputs serve as their
                // own reference.
                if (SameDataset(reference, own) || band >= reference.BandCount())
                    continue;
                const WKSEnvelope a = reference.Grid().Extent(), b = own.Grid().Extent();
                // Rasters that merely touch along an edge do not overlap.
                if (a.xMax <= b.xMin || b.xMax <= a.xMin || a.yMax <= b.yMin || b.yMax <= a.yMin)
                    continue;
                Raster shown = Plain(own);
                // Nearest shows stored values and no blends, so that values to be ignored are
                // still recognised and do not mix into their neighbours.
                shown.SetResampling(Resampling::Nearest);
                // On the reference's grid the same row and column mean the same place in both
                // rasters, which Pairs relies on.
                shown.SetGrid(reference.Grid());
                Pairs(Plain(reference), shown, band, balance, line);
            }
        }
        return line.Fit();
    }

    /// Adds the counted cells of the reference that have data, and the input's values there, to the line.
    void Pairs(const Raster& reference, const Raster& shown, int band, const Band& balance, Line& line) const {
        const RasterGrid& grid = reference.Grid();
        const int64_t stride = StrideOf(grid);
        RasterReader references(reference), inputs(shown);
        const auto columns = static_cast<size_t>(grid.columns);
        std::vector<double> y(columns), x(columns);
        std::vector<bool> missing;
        const auto ignored = [&](double value) {
            return std::isnan(value) ||
                   std::ranges::find(m_request.ignoreValues, value) != m_request.ignoreValues.end();
        };
        for (int64_t r = stride / 2; r < grid.rows; r += stride) {
            m_poll();
            references.Read(band, {0, r, grid.columns, 1}, y.data());
            missing = references.Missing();
            inputs.Read(band, {0, r, grid.columns, 1}, x.data());
            for (size_t c = static_cast<size_t>(stride / 2); c < columns; c += static_cast<size_t>(stride)) {
                // The ignored values are compared with the input's value as stored, before the
                // balance changes it.
                if (missing[c] || inputs.Missing()[c] || ignored(y[c]) || ignored(x[c]))
                    continue;
                // The balanced value is x, because Apply uses gain and offset only after preGain
                // and preOffset.
                line.Add(balance.preGain * x[c] + balance.preOffset, y[c]);
            }
        }
    }

    // The matcher holds the span, the request and the poll without copying them, so they must
    // outlive Run.
    std::span<const Raster> m_inputs;
    const ColourMatchingRequest& m_request;
    const Poll& m_poll;
};

// Case and surrounding blanks do not matter. Any other text gives None and no error.
ColourMatchingMethod ColourMatchingOfKeyword(StringView keyword) {
    const StringView text = Trim(keyword);
    if (EqualsNoCase(text, "HISTOGRAM_MATCHING"))
        return ColourMatchingMethod::Histogram;
    if (EqualsNoCase(text, "LINEARCORRELATION_MATCHING"))
        return ColourMatchingMethod::LinearCorrelation;
    if (EqualsNoCase(text, "STATISTIC_MATCHING"))
        return ColourMatchingMethod::Statistic;
    return ColourMatchingMethod::None;
}

double ColourCorrection::Apply(int band, double value) const {
    // Bands beyond those corrected pass through unchanged.
    if (band < 0 || static_cast<size_t>(band) >= m_bands.size())
        return value;
    const Band& own = m_bands[static_cast<size_t>(band)];
    // With a preGain of 2, a preOffset of -80, a gain of 1.5 and an offset of 10, the value 110
    // becomes 140 and then 220.
    value = own.preGain * value + own.preOffset;
    // Where there is a curve, it takes the place of gain and offset.
    if (own.curve.empty())
        return own.gain * value + own.offset;
    return OnCurve(own.curve, value);
}

std::vector<ColourCorrection> MatchColours(std::span<const Raster> inputs, const ColourMatchingRequest& request,
                                           const Poll& poll) {
    return ColourMatcher(inputs, request, poll).Run();
}

}  // namespace kessaline
