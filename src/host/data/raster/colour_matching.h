#pragma once

// Colour matching and balancing: a correction of the values of each raster of a mosaic, band by band, so that their
// colours agree with those of a reference, or with one another.
//
// Guarantees, each tested under its name:
// - StatisticMatchesMeanAndDeviation: STATISTIC maps each band of an input linearly so that its mean and standard
//   deviation become the reference's.
// - HistogramMatchesDistribution: HISTOGRAM maps each band of an input so that the value at each fraction of its
//   cells in order (its cumulative histogram) becomes the reference's value at that fraction, interpolated between
//   the 257 fractions 0, 1/256, ..., 1.
// - LinearCorrelationFitsOverlaps: LINEARCORRELATION maps each band by the least-squares line of the reference's
//   values on the input's over the cells where they overlap, read on the reference's grid; an input that overlaps no
//   cell of the reference, or only cells of one value, is matched by STATISTIC.
// - NoneLeavesValues: method 3, which any other keyword gives, leaves every value as it is.
// - BalancingMeetsTheMean: balancing maps each band of each input linearly to the mean, over all inputs, of their
//   means and of their deviations; matching then corrects the balanced inputs together, as one, toward the reference.
// - ReferenceKeepsItsValues: an input that is the one reference raster itself is not changed by matching.
//
// Cells without data, and the values to ignore, count nowhere. Each band of an input is counted at most at about a
// million cells, spread evenly over it.

#include "host/data/raster/raster.h"

namespace kessaline {

/// With the codes that scripts and stored settings use.
enum class ColourMatchingMethod { Statistic = 0, Histogram = 1, LinearCorrelation = 2, None = 3 };

/// STATISTIC_MATCHING, HISTOGRAM_MATCHING and LINEARCORRELATION_MATCHING, in any case and with blanks around them;
/// any other text, NONE and the empty one included, is method 3, which matches nothing.
ColourMatchingMethod ColourMatchingOfKeyword(StringView keyword);

/// What becomes of the values of one raster, band by band.
class ColourCorrection {
public:
    /// Leaves every value as it is.
    ColourCorrection() = default;

    double Apply(int band, double value) const;
    bool IsIdentity() const { return m_bands.empty(); }

private:
    friend class ColourMatcher;

    /// A linear map, then either a second one or a curve through points in the order of their x.
    struct Band {
        double preGain = 1, preOffset = 0;
        double gain = 1, offset = 0;
        std::vector<WKSPoint> curve;
    };
    std::vector<Band> m_bands;
};

struct ColourMatchingRequest {
    ColourMatchingMethod method = ColourMatchingMethod::None;
    bool balance = false;
    /// The rasters whose cells, all together, the inputs are matched to; none matches the inputs to all of them
    /// together. LINEARCORRELATION fits an input over its overlaps with the others of them.
    std::vector<Raster> reference;
    /// Values that count as no data, as well as each raster's own NoData.
    std::vector<double> ignoreValues;
};

/// One correction for each input, in their order.
std::vector<ColourCorrection> MatchColours(std::span<const Raster> inputs, const ColourMatchingRequest& request,
                                           const Poll& poll);

}  // namespace kessaline
