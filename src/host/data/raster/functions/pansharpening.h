#pragma once

// Pansharpening: multispectral bands, resampled onto the grid of a panchromatic image, given its detail. With P the
// panchromatic cell, M1..Mn the multispectral ones and w1..wn their weights:
// - IHS: Mi + P - I, where I is the weighted mean of the first three bands;
// - BROVEY: Mi * P / sum(wj Mj), 0 where that sum is 0;
// - Kavo: Mi + P - sum(wj Mj) / sum(wj);
// - SIMPLE_MEAN: (Mi + P) / 2;
// - Gram-Schmidt: Mi + gi (P' - S), where S = sum(wj Mj) / sum(wj), P' is P moved to the mean and deviation of S,
//   and gi = cov(Mi, S) / var(S), both over the whole multispectral grid.

#include "host/data/raster/raster_dataset.h"

namespace kessaline {

/// With their codes, which stored settings use.
enum class PansharpenMethod { Ihs = 0, Brovey = 1, Kavo = 2, SimpleMean = 3, GramSchmidt = 4 };

/// "IHS", "BROVEY", "Kavo", "SIMPLE_MEAN" (also "Simple Mean"), "Gram-Schmidt" (also "Gram_Schmidt") or the code, in
/// any case.
std::optional<PansharpenMethod> PansharpenMethodOfKeyword(StringView keyword);
StringView KeywordOf(PansharpenMethod method);
/// "IHS, BROVEY, Kavo, SIMPLE_MEAN, Gram-Schmidt".
String PansharpenMethodKeywords();
/// Red, green, blue and infrared.
std::vector<double> DefaultPansharpenWeights(PansharpenMethod method);

/// What Gram-Schmidt needs of the whole images.
struct GramSchmidtStatistics {
    double panMean = 0, panDeviation = 1, simulatedMean = 0, simulatedDeviation = 1;
    std::vector<double> gains;
};

/// Over the cells of the multispectral grid where every band has data, the panchromatic image resampled onto it.
GramSchmidtStatistics GramSchmidtStatisticsOf(const RasterDataset& pan, const RasterDataset& ms,
                                              const std::vector<double>& weights);

/// The weights of the bands, counted from 0, that best give the panchromatic image as their weighted sum, none
/// negative (non-negative least squares over the cells of the multispectral grid where all have data).
std::vector<double> PansharpenWeights(const RasterDataset& pan, const RasterDataset& ms, std::span<const int> bands);

/// Sharpens the cells of a window.
class Pansharpener {
public:
    /// Throws where the weights that the method uses sum to 0 or less.
    Pansharpener(PansharpenMethod method, std::vector<double> weights);

    void SetStatistics(GramSchmidtStatistics statistics) { m_statistics = std::move(statistics); }
    /// Band `band` of the result from the panchromatic cells and every multispectral band, all of the window.
    void Sharpen(int band, std::span<const double> pan, std::span<const std::span<const double>> ms,
                 std::span<double> cells) const;
    /// Every band of the result at once, as `Sharpen` gives each.
    void SharpenAll(std::span<const double> pan, std::span<const std::span<const double>> ms,
                    std::span<const std::span<double>> bands) const;

private:
    /// Of each cell, the weighted sum of the first `bands` bands.
    std::vector<double> Weighed(std::span<const std::span<const double>> ms, size_t bands) const;
    void SharpenBand(int band, std::span<const double> pan, std::span<const std::span<const double>> ms,
                     std::span<const double> sum, std::span<const double> intensity, std::span<double> cells) const;

    PansharpenMethod m_method;
    std::vector<double> m_weights;
    double m_weightSum = 0, m_rgbSum = 0;
    GramSchmidtStatistics m_statistics;
};

}  // namespace kessaline
