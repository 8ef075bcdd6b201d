/*
 * Sharpens the bands of a coarse multispectral image with a finer panchromatic one, by one of five
 * methods. A template node becomes a Pansharpening function, which opens both images, settles
 * method and weights, and hands the arithmetic to a Pansharpener that knows only spans of cell
 * values. Gram-Schmidt also needs statistics of the whole images, which are gathered strip by
 * strip on the multispectral grid, kept for the process under a lock, and set before the first
 * cell is computed. Cells then leave by two paths: Compute sharpens one band as doubles, while
 * ComputeStored sharpens all bands of a window at once and serves later bands from that result.
 * PansharpenWeights stands apart and fits weights to a pair of images.
 */
#include "host/data/raster/functions/pansharpening.h"

#include <cmath>

#include "host/data/raster/functions/cell_function.h"
#include "host/data/raster/functions/whole_statistics.h"

namespace kessaline {
namespace {

// The first five entries must stay in the order of the enum's values, because KeywordOf uses a
// method's value as an index here. The last two are further spellings that are accepted when read
// but never written.
constexpr std::pair<StringView, PansharpenMethod> c_keywords[] = {
    {"IHS", PansharpenMethod::Ihs},
    {"BROVEY", PansharpenMethod::Brovey},
    {"Kavo", PansharpenMethod::Kavo},
    {"SIMPLE_MEAN", PansharpenMethod::SimpleMean},
    {"Gram-Schmidt", PansharpenMethod::GramSchmidt},
    {"Simple Mean", PansharpenMethod::SimpleMean},
    {"Gram_Schmidt", PansharpenMethod::GramSchmidt},
};

// Guards g_kept alone. It is held for the lookup and for the insertion but not while statistics
// are computed, so a long pass over one pair of images does not hold up the others.
std::mutex g_mutex;
std::map<String, GramSchmidtStatistics> g_kept;

/// The multispectral bands on their own grid and the panchromatic image resampled onto it, strip by strip, as the
/// values that their cells stand for, which bands of different scales share.
void ForEachPair(
    const RasterDataset& pan, const RasterDataset& ms, std::span<const int> bands,
    const std::function<void(std::span<const double> pan, const std::vector<std::vector<double>>& ms)>& visit) {
    // Opens inputs of its own, so that putting the panchromatic image on the multispectral grid
    // leaves the caller's inputs as they are.
    FunctionInput multi(ms), panchromatic(pan);
    const RasterGrid grid = multi.Grid();
    panchromatic.OnGrid(grid, Resampling::Bilinear);
    // Strips hold about 2^18 cells whatever the width: 1000 columns give 262 rows. A grid wider
    // than that is still read one row at a time, and the inner maximum keeps a grid without
    // columns from dividing by zero.
    const int64_t rows = std::max<int64_t>(1, (1 << 18) / std::max<int64_t>(1, grid.columns));
    std::vector<double> panCells;
    std::vector<std::vector<double>> msCells(bands.size());
    for (int64_t row = 0; row < grid.rows; row += rows) {
        const CellWindow strip{0, row, grid.columns, std::min(rows, grid.rows - row)};
        panCells.resize(static_cast<size_t>(strip.CellCount()));
        panchromatic.Read(0, strip, panCells.data());
        for (size_t b = 0; b < bands.size(); ++b) {
            msCells[b].resize(panCells.size());
            multi.Read(bands[b], strip, msCells[b].data());
        }
        // The buffers are filled anew for the next strip, so a visitor must take what it needs
        // before it returns. The last strip may be shorter, and both arguments shrink with it.
        visit(panCells, msCells);
    }
}

/// Solves the small system in place by Gaussian elimination with partial pivoting; false where it is singular.
bool Solve(std::vector<std::vector<double>> a, std::vector<double>& b) {
    // On success b holds the solution; on failure it is left half reduced and must be discarded.
    // The matrix is a copy, so the caller's stays whole. For 2x + y = 5 and x + 3y = 10,
    // elimination leaves 2.5y = 7.5, so y = 3 and then x = 1.
    const size_t n = b.size();
    for (size_t k = 0; k < n; ++k) {
        size_t pivot = k;
        for (size_t i = k + 1; i < n; ++i) {
            if (std::abs(a[i][k]) > std::abs(a[pivot][k]))
                pivot = i;
        }
        // The pivot is the largest entry left in the column, so one below 1e-12 means that the
        // column depends on those before it, as when two bands are equal.
        if (std::abs(a[pivot][k]) < 1e-12 * std::max(1.0, std::abs(a[k][k])))
            return false;
        std::swap(a[k], a[pivot]);
        std::swap(b[k], b[pivot]);
        for (size_t i = k + 1; i < n; ++i) {
            const double f = a[i][k] / a[k][k];
            for (size_t j = k; j < n; ++j)
                a[i][j] -= f * a[k][j];
            b[i] -= f * b[k];
        }
    }
    // Back substitution goes from the last row up, since each row needs the unknowns after it. The
    // decrement within the test lets the unsigned index reach 0 and stop there.
    for (size_t k = n; k-- > 0;) {
        for (size_t j = k + 1; j < n; ++j)
            b[k] -= a[k][j] * b[j];
        b[k] /= a[k][k];
    }
    return true;
}

}  // namespace

// Takes a name in any case or the decimal number of the enum's value, with blanks around it
// ignored. Anything else gives no method, and the caller decides how to report it.
std::optional<PansharpenMethod> PansharpenMethodOfKeyword(StringView keyword) {
    keyword = Trim(keyword);
    for (const auto& [name, method] : c_keywords) {
        if (EqualsNoCase(name, keyword) || keyword == Format("{}", static_cast<int>(method)))
            return method;
    }
    return std::nullopt;
}

StringView KeywordOf(PansharpenMethod method) {
    return c_keywords[static_cast<size_t>(method)].first;
}

String PansharpenMethodKeywords() {
    return "IHS, BROVEY, Kavo, SIMPLE_MEAN, Gram-Schmidt";
}

// Gives four weights whatever the image has; the Pansharpening constructor cuts or extends them to
// its bands. They need not sum to exactly 1 (0.133 * 3 + 0.6 = 0.999), as Kavo and Gram-Schmidt
// divide by the sum.
std::vector<double> DefaultPansharpenWeights(PansharpenMethod method) {
    if (method == PansharpenMethod::Kavo || method == PansharpenMethod::GramSchmidt)
        return {0.133, 0.133, 0.133, 0.6};
    return {0.334, 0.333, 0.333, 0.0};
}

// Weight b belongs to band b, so the multispectral image needs at least as many bands as there are
// weights. Their sum must not be 0; the Pansharpening constructor builds its Pansharpener first,
// which refuses such weights.
GramSchmidtStatistics GramSchmidtStatisticsOf(const RasterDataset& pan, const RasterDataset& ms,
                                              const std::vector<double>& weights) {
    // The weights are part of the key because they shape the simulated image: the same two images
    // with other weights have other statistics.
    String key = DatasetStamp(pan) + "\n" + DatasetStamp(ms);
    for (const double weight : weights)
        key += " " + NumberText(weight);
    {
        const std::lock_guard lock(g_mutex);
        if (const auto kept = g_kept.find(key); kept != g_kept.end())
            return kept->second;
    }
    const size_t n = weights.size();
    std::vector<int> bands(n);
    std::iota(bands.begin(), bands.end(), 0);
    const double weightSum = std::accumulate(weights.begin(), weights.end(), 0.0);
    // Sums of P, P², S, S², Mi and Mi S, in the order of the cells.
    double count = 0, p = 0, pp = 0, s = 0, ss = 0;
    std::vector<double> m(n), ms2(n);
    ForEachPair(pan, ms, bands, [&](std::span<const double> panCells, const std::vector<std::vector<double>>& msCells) {
        for (size_t i = 0; i < panCells.size(); ++i) {
            double simulated = 0;
            bool present = !std::isnan(panCells[i]);
            // A cell counts only where the panchromatic image and every band have data, even a
            // band of weight 0, so that all the sums cover the same cells. The loop ends at the
            // first gap.
            for (size_t b = 0; b < n && present; ++b) {
                present = !std::isnan(msCells[b][i]);
                simulated += weights[b] * msCells[b][i];
            }
            if (!present)
                continue;
            simulated /= weightSum;
            count += 1;
            p += panCells[i];
            pp += panCells[i] * panCells[i];
            s += simulated;
            ss += simulated * simulated;
            for (size_t b = 0; b < n; ++b) {
                m[b] += msCells[b][i];
                ms2[b] += msCells[b][i] * simulated;
            }
        }
    });
    GramSchmidtStatistics statistics;
    // A gain of 1 passes the panchromatic detail on unchanged. It stands where no cell has data in
    // all bands, and where the simulated image is flat and has no variance to divide by.
    statistics.gains.assign(n, 1);
    if (count > 0) {
        statistics.panMean = p / count;
        statistics.simulatedMean = s / count;
        // Rounding can bring the difference of two nearly equal numbers slightly below 0, and its
        // root would then be NaN; the maximum prevents that.
        statistics.panDeviation = std::sqrt(std::max(0.0, pp / count - statistics.panMean * statistics.panMean));
        const double variance = std::max(0.0, ss / count - statistics.simulatedMean * statistics.simulatedMean);
        statistics.simulatedDeviation = std::sqrt(variance);
        for (size_t b = 0; b < n; ++b) {
            // The gain is the slope of the band against the simulated image. For S = 2, 4 and Mi =
            // 1, 5 both means are 3, the covariance is 22 / 2 - 9 = 2 and the variance 20 / 2 - 9
            // = 1, so the gain is 2.
            const double covariance = ms2[b] / count - (m[b] / count) * statistics.simulatedMean;
            statistics.gains[b] = variance > 0 ? covariance / variance : 1;
        }
    }
    const std::lock_guard lock(g_mutex);
    // Two threads may have computed the same key at once. The entry placed first stays, and the
    // second thread returns its own result.
    g_kept.emplace(key, statistics);
    return statistics;
}

std::vector<double> PansharpenWeights(const RasterDataset& pan, const RasterDataset& ms, std::span<const int> bands) {
    const size_t n = bands.size();
    // The search below tries every set of bands, and their number doubles with each band: 16 bands
    // already make 65535 sets.
    if (n == 0 || n > 16)
        throw Error(Format("Weights are computed for 1 to 16 bands, not {}.", n), E_INVALIDARG);
    // One pass over the images gathers the products of the bands with each other, with the
    // panchromatic image, and of that image with itself. Every set of bands is then solved from
    // these alone, without reading cells again.
    std::vector<std::vector<double>> ata(n, std::vector<double>(n));
    std::vector<double> aty(n);
    double yy = 0;
    ForEachPair(pan, ms, bands, [&](std::span<const double> panCells, const std::vector<std::vector<double>>& msCells) {
        for (size_t i = 0; i < panCells.size(); ++i) {
            bool present = !std::isnan(panCells[i]);
            for (size_t b = 0; b < n && present; ++b)
                present = !std::isnan(msCells[b][i]);
            if (!present)
                continue;
            yy += panCells[i] * panCells[i];
            for (size_t b = 0; b < n; ++b) {
                aty[b] += msCells[b][i] * panCells[i];
                for (size_t c = 0; c < n; ++c)
                    ata[b][c] += msCells[b][i] * msCells[c][i];
            }
        }
    });
    // Every set of bands that may have weights above 0, each solved by least squares; the best that has no
    // negative weight is the non-negative solution.
    std::vector<double> best(n, 0);
    // The squared error when all weights are 0, which any set has to beat. If none does, the
    // result stays all zeros.
    double bestResidual = yy;
    for (uint32_t set = 1; set < (1u << n); ++set) {
        // Bit b of the set stands for band b, so set 5 (binary 101) solves for bands 0 and 2 only.
        std::vector<size_t> members;
        for (size_t b = 0; b < n; ++b) {
            if (set & (1u << b))
                members.push_back(b);
        }
        std::vector<std::vector<double>> a(members.size(), std::vector<double>(members.size()));
        std::vector<double> w(members.size());
        for (size_t i = 0; i < members.size(); ++i) {
            w[i] = aty[members[i]];
            for (size_t j = 0; j < members.size(); ++j)
                a[i][j] = ata[members[i]][members[j]];
        }
        // A singular set can be dropped without loss of a solution: where two bands are equal, the
        // sets with just one of them are tried as well.
        if (!Solve(a, w) || std::ranges::any_of(w, [](double x) { return x < 0 || !std::isfinite(x); }))
            continue;
        // The squared error expanded as yy - 2 w·aty + w·ata·w, so no cell is needed. One band 1,
        // 2 against panchromatic 2, 4 has ata 5, aty 10 and yy 20; its weight is 2 and the error
        // 20 - 40 + 20 = 0.
        double residual = yy;
        for (size_t i = 0; i < members.size(); ++i) {
            residual -= 2 * w[i] * aty[members[i]];
            for (size_t j = 0; j < members.size(); ++j)
                residual += w[i] * w[j] * ata[members[i]][members[j]];
        }
        // The margin keeps rounding from deciding between sets that fit equally well; the one
        // tried first stays.
        if (residual < bestResidual - 1e-10 * yy) {
            bestResidual = residual;
            std::fill(best.begin(), best.end(), 0);
            for (size_t i = 0; i < members.size(); ++i)
                best[members[i]] = w[i];
        }
    }
    return best;
}

Pansharpener::Pansharpener(PansharpenMethod method, std::vector<double> weights)
    : m_method(method), m_weights(std::move(weights)) {
    m_weightSum = std::accumulate(m_weights.begin(), m_weights.end(), 0.0);
    m_rgbSum =
        std::accumulate(m_weights.begin(), m_weights.begin() + std::min<ptrdiff_t>(3, std::ssize(m_weights)), 0.0);
    // These methods divide by a weighted sum, so weights that cancel out are refused here rather
    // than at each cell. IHS divides by the first three weights only, and Simple Mean uses none.
    const bool needsSum = method == PansharpenMethod::Kavo || method == PansharpenMethod::GramSchmidt ||
                          method == PansharpenMethod::Brovey;
    if ((needsSum && m_weightSum <= 0) || (method == PansharpenMethod::Ihs && m_rgbSum <= 0))
        throw Error(Format("The weights of {} pansharpening must sum to more than 0.", KeywordOf(method)),
                    E_INVALIDARG);
}

// Sums the first bands, each times its weight, without dividing. A NaN in any of them makes the
// sum NaN even at weight 0, and SharpenBand relies on this to find cells without data.
std::vector<double> Pansharpener::Weighed(std::span<const std::span<const double>> ms, size_t bands) const {
    // Band by band in their order, so that each loop is a plain one.
    std::vector<double> sums(ms.empty() ? 0 : ms[0].size(), 0.0);
    for (size_t b = 0; b < bands; ++b) {
        const double weight = m_weights[b];
        const double* values = ms[b].data();
        for (size_t i = 0; i < sums.size(); ++i)
            sums[i] += weight * values[i];
    }
    return sums;
}

void Pansharpener::Sharpen(int band, std::span<const double> pan, std::span<const std::span<const double>> ms,
                           std::span<double> cells) const {
    const std::vector<double> sum = Weighed(ms, ms.size());
    // IHS takes its intensity from the first three bands at most. The sum over all bands is still
    // needed there, to mark cells where any band has no data.
    const std::vector<double> intensity =
        m_method == PansharpenMethod::Ihs ? Weighed(ms, std::min<size_t>(3, ms.size())) : std::vector<double>();
    SharpenBand(band, pan, ms, sum, intensity, cells);
}

// Gives what Sharpen gives for each band, but works out the weighted sums once for all of them.
void Pansharpener::SharpenAll(std::span<const double> pan, std::span<const std::span<const double>> ms,
                              std::span<const std::span<double>> bands) const {
    const std::vector<double> sum = Weighed(ms, ms.size());
    const std::vector<double> intensity =
        m_method == PansharpenMethod::Ihs ? Weighed(ms, std::min<size_t>(3, ms.size())) : std::vector<double>();
    for (size_t band = 0; band < bands.size(); ++band)
        SharpenBand(static_cast<int>(band), pan, ms, sum, intensity, bands[band]);
}

void Pansharpener::SharpenBand(int band, std::span<const double> pan, std::span<const std::span<const double>> ms,
                               std::span<const double> sum, std::span<const double> intensity,
                               std::span<double> cells) const {
    const size_t own = static_cast<size_t>(band), count = cells.size();
    const GramSchmidtStatistics& gs = m_statistics;
    // Stretches the panchromatic spread to that of the simulated image. A flat panchromatic image
    // has no spread to divide by and keeps scale 1.
    const double panScale = gs.panDeviation > 0 ? gs.simulatedDeviation / gs.panDeviation : 1;
    const double* mi = ms[own].data();
    switch (m_method) {
        case PansharpenMethod::Ihs:
            for (size_t i = 0; i < count; ++i)
                cells[i] = mi[i] + pan[i] - intensity[i] / m_rgbSum;
            break;
        case PansharpenMethod::Brovey:
            // Scales the band by the ratio of panchromatic to weighted sum: a band of 50 with
            // panchromatic 120 and sum 100 gives 60. Where the sum is 0 the cell becomes 0.
            for (size_t i = 0; i < count; ++i)
                cells[i] = sum[i] != 0 ? mi[i] * pan[i] / sum[i] : (std::isnan(sum[i]) ? sum[i] : 0);
            break;
        case PansharpenMethod::Kavo:
            for (size_t i = 0; i < count; ++i)
                cells[i] = mi[i] + pan[i] - sum[i] / m_weightSum;
            break;
        case PansharpenMethod::SimpleMean:
            for (size_t i = 0; i < count; ++i)
                cells[i] = (mi[i] + pan[i]) / 2;
            break;
        case PansharpenMethod::GramSchmidt:
            for (size_t i = 0; i < count; ++i) {
                const double simulated = sum[i] / m_weightSum;
                // Brings the panchromatic cell to the simulated image's mean and spread before
                // comparing the two. With means 100 and 80 and deviations 20 and 10, a cell of 120
                // becomes 90; against a simulated 85 and a gain of 2, the band rises by 10.
                const double adjusted = (pan[i] - gs.panMean) * panScale + gs.simulatedMean;
                cells[i] = mi[i] + gs.gains[own] * (adjusted - simulated);
            }
            break;
    }
    // Simple Mean and IHS do not read all bands, so a gap in another band would go unseen. Here
    // every method yields no data in the same cells, and the sharpened bands share one outline.
    for (size_t i = 0; i < count; ++i) {
        if (std::isnan(pan[i]) || std::isnan(sum[i]))
            cells[i] = std::nan("");
    }
}

namespace {

/// From here on every double is a whole number.
constexpr double c_allWhole = 4503599627370496.0;

/// The multispectral bands sharpened by the panchromatic image, on its grid (`pansharpening.h`).
class Pansharpening final : public CellFunction {
public:
    Pansharpening(const RasterFunctionNode& node, const String& folder) : CellFunction(node, folder) {
        // The sharpened bands are stored as the multispectral image's cells, with its scale. Every method combines
        // the images' values (each cell * scale + offset), turned back into stored cells: Gram-Schmidt's simulated
        // panchromatic image weighs bands that may be stored by different scales.
        m_pan = OpenInput("Panchromatic");
        m_ms = OpenInput("Multispectral");
        const std::optional<PansharpenMethod> method = PansharpenMethodOfKeyword(Keyword("Method", "Kavo"));
        if (!method)
            Refuse(Format("its Method \"{}\" is none of {}", Keyword("Method", ""), PansharpenMethodKeywords()));
        std::vector<double> weights = Numbers("Weights");
        if (weights.empty())
            weights = DefaultPansharpenWeights(*method);
        // Extra bands get weight 0 and surplus weights are dropped. Three bands with Kavo's
        // defaults keep 0.133 each, and dividing by their sum of 0.399 evens that out.
        weights.resize(static_cast<size_t>(m_ms->Bands()), 0);
        // The shape comes from the multispectral image, and only its grid is replaced by the
        // panchromatic one, so the result has the finer cells with the multispectral bands and
        // cell type.
        m_shape = ShapeOf(*m_ms);
        m_shape.grid = m_pan->Grid();
        if (m_ms->Bands() < 1 || m_pan->Bands() < 1)
            Refuse("its images have no bands");
        m_sharpen = std::make_unique<Pansharpener>(*method, weights);
        if (*method == PansharpenMethod::GramSchmidt)
            m_sharpen->SetStatistics(GramSchmidtStatisticsOf(m_pan->Dataset(), m_ms->Dataset(), weights));
        // A second input on the multispectral image that stays on its own grid, for
        // SharpenAllBands. The first is moved to the output grid on the next line and can no
        // longer serve unresampled cells.
        m_msOwn = OpenInput("Multispectral");
        m_ms->OnGrid(m_shape.grid, Resampling::Bilinear);
        // Compute holds one window of each multispectral band and one of the panchromatic image at
        // the same time: 5 for a four-band image.
        m_inputsPerWindow = static_cast<size_t>(m_ms->Bands()) + 1;
    }

    void Compute(int band, const CellWindow& window, double* cells) override {
        std::vector<std::span<const double>> ms;
        for (int b = 0; b < m_ms->Bands(); ++b)
            ms.push_back(Cells(*m_ms, b, window));
        const std::span sharpened(cells, static_cast<size_t>(window.CellCount()));
        // The methods work on values, so the result must pass through ToStored before it counts as
        // cells of the band.
        m_sharpen->Sharpen(band, Cells(*m_pan, 0, window), ms, sharpened);
        ToStored(band, sharpened);
    }
    ValueScaling Scaling(int band) override { return m_ms->Scaling(band); }

    /// Where the window's cells all have data, whole numbers of every band at once: each multispectral band read
    /// once on its own grid and resampled as `Compute` reads it, the bands that follow taken from what the first
    /// computed.
    bool ComputeStored(int band, const CellWindow& window, void* cells) override {
        // SharpenAllBands rounds to whole numbers, which would lose the fractions of a
        // floating-point type.
        if (IsFloatingPoint(m_shape.pixelType))
            return false;
        const CellWindow& last = m_sharpened.window;
        // A kept window without columns means that nothing is kept. After band 0 has sharpened a
        // window, band 1 of exactly the same window only converts its finished cells. The kept
        // bands are members without a lock, so calls on one object must not overlap.
        const bool kept = last.columns > 0 && last.column == window.column && last.row == window.row &&
                          last.columns == window.columns && last.rows == window.rows;
        if (!kept && !SharpenAllBands(window))
            return false;
        return DoublesToStored(m_shape.pixelType, m_sharpened.bands[static_cast<size_t>(band)], cells);
    }

private:
    bool SharpenAllBands(const CellWindow& window) {
        // Forgets the kept window first, because the buffers are overwritten from here on. Each
        // early return then leaves nothing that ComputeStored could take for a finished result.
        m_sharpened.window = {};
        const auto count = static_cast<size_t>(window.CellCount());
        const BilinearWindow resampling(m_shape.grid, m_msOwn->Grid(), window);
        const CellWindow& source = resampling.Source();
        if (source.CellCount() == 0)
            return false;
        const auto hasNoData = [](std::span<const double> cells) {
            return std::ranges::any_of(cells, [](double cell) { return std::isnan(cell); });
        };
        m_panCells.resize(count);
        m_pan->Read(0, window, m_panCells.data());
        if (hasNoData(m_panCells))
            return false;
        m_msCells.resize(static_cast<size_t>(m_ms->Bands()));
        m_read.resize(static_cast<size_t>(source.CellCount()));
        m_strip.resize(static_cast<size_t>(window.rows));
        for (int b = 0; b < m_ms->Bands(); ++b) {
            std::vector<double>& cells = m_msCells[static_cast<size_t>(b)];
            cells.resize(count);
            m_msOwn->Read(b, source, m_read.data());
            // A gap anywhere in the source cells ends this path, since Resample is used here only
            // on cells that all have data.
            if (hasNoData(m_read))
                return false;
            resampling.Resample(m_read.data(), cells.data());
            // Rows and columns whose kernels reach beyond the source, at its edges, as `Compute` reads them.
            for (int64_t r = 0; r < window.rows; ++r) {
                if (resampling.RowWithin(r))
                    continue;
                const std::span row(cells.data() + r * window.columns, static_cast<size_t>(window.columns));
                // The row is read again through the input that lies on the output grid, which
                // replaces what Resample wrote with the values that Compute would get.
                m_ms->Read(b, {window.column, window.row + r, window.columns, 1}, row.data());
                if (hasNoData(row))
                    return false;
            }
            for (int64_t c = 0; c < window.columns; ++c) {
                if (resampling.ColumnWithin(c))
                    continue;
                // A column is not contiguous in the row-by-row buffer, so it is read into a strip
                // and then spread out: in a window of 4 columns, row 2 of column 3 goes to index
                // 11.
                m_ms->Read(b, {window.column + c, window.row, 1, window.rows}, m_strip.data());
                if (hasNoData(m_strip))
                    return false;
                for (int64_t r = 0; r < window.rows; ++r)
                    cells[static_cast<size_t>(r * window.columns + c)] = m_strip[static_cast<size_t>(r)];
            }
        }
        m_sharpened.bands.resize(static_cast<size_t>(m_shape.bands));
        for (std::vector<double>& band : m_sharpened.bands)
            band.resize(count);
        // The spans point into the buffers, so they are made only after the last resize, which
        // could move the cells.
        const std::vector<std::span<const double>> ms(m_msCells.begin(), m_msCells.end());
        const std::vector<std::span<double>> bands(m_sharpened.bands.begin(), m_sharpened.bands.end());
        m_sharpen->SharpenAll(m_panCells, ms, bands);
        // Must come before the rounding below: it is the stored number that has to be whole and
        // within the type's range, not the value it stands for.
        for (size_t band = 0; band < bands.size(); ++band)
            ToStored(static_cast<int>(band), bands[band]);
        // As the cells of the type hold them, which is what reading the computed cells gives: within the range,
        // then to the nearest whole number, even on a tie, as the range's ends are whole.
        const PixelRange range = RangeOf(m_shape.pixelType);
        for (std::vector<double>& band : m_sharpened.bands) {
            if (hasNoData(band))
                return false;
            for (double& cell : band) {
                const double kept = std::clamp(cell, range.minimum, range.maximum);
                // Adding 2^52 leaves no room for a fraction, so the sum rounds and the subtraction
                // gives the whole number back: 2.5 becomes 2 and 3.5 becomes 4. The shift takes
                // the cell's sign because -2.5 + 2^52 lies below 2^52, where halves still fit and
                // nothing would round. It relies on the default rounding mode and on the compiler
                // not simplifying the sum.
                const double shift = std::copysign(c_allWhole, kept);
                cell = (kept + shift) - shift;
            }
        }
        // Set last, once every band is complete, as this is what marks the buffers as valid for
        // the next band.
        m_sharpened.window = window;
        return true;
    }

    /// Sharpened values as the multispectral band stores them.
    void ToStored(int band, std::span<double> cells) {
        // Undoes cell * scale + offset: with scale 0.5 and offset 10, a value of 60 is stored as
        // 100. A scale of 0 cannot be undone, so the values stay as they are. NaN stays NaN.
        const ValueScaling scaling = m_ms->Scaling(band);
        if (scaling.IsIdentity() || scaling.scale == 0)
            return;
        for (double& cell : cells)
            cell = (cell - scaling.offset) / scaling.scale;
    }

    // m_ms reads the multispectral image resampled to the output grid, m_msOwn reads it on its own
    // grid.
    std::unique_ptr<FunctionInput> m_pan, m_ms, m_msOwn;
    std::unique_ptr<Pansharpener> m_sharpen;
    /// The bands of the window last sharpened at once.
    struct Sharpened {
        CellWindow window;
        std::vector<std::vector<double>> bands;
    } m_sharpened;
    // Working buffers of SharpenAllBands, kept as members so that windows of similar size reuse
    // their memory. They hold nothing of use between calls.
    std::vector<std::vector<double>> m_msCells;
    std::vector<double> m_panCells, m_read, m_strip;
};

}  // namespace

std::unique_ptr<CellFunction> MakePansharpeningFunction(const RasterFunctionNode& node, const String& folder) {
    return std::make_unique<Pansharpening>(node, folder);
}

}  // namespace kessaline
