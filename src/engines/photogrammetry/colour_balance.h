#pragma once

// Colour balancing: for each image of a mosaic, a correction of its values (`ColourSurface`) that evens out its
// colours with those of the others, or with those of a target raster, so that the mosaic shows no seams of brightness
// or contrast.
//
// Guarantees, each tested under its name:
// - StandardDeviationMatchesMeanAndDeviation: each band of each image is mapped linearly so that its mean and standard
//   deviation become the target's: the target raster's, or those of all images of its block together.
// - HistogramMatchesDistribution: each band of each image is mapped so that its values at the fractions 0, 1/256, ...,
//   1 of its cells in order become the target's values at the same fractions.
// - DodgingFollowsTheSurface: the mean and deviation of each part of an image become those of the target's colour
//   surface there: one colour (SINGLE_COLOR), a grid of 8 by 8 colours bilinear between them (COLOR_GRID), or a
//   polynomial of order 1 to 3 over the ground fitted to the means of 16 by 16 parts; each image's statistics are
//   taken in 8 by 8 parts of it, so that the brightness that varies across one image (a hot spot, a fall-off to its
//   edges) is evened out too.
// - ExcludedCellsCountNowhere: cells without data, and those that the exclude raster marks with 1, count in no
//   statistic.
// - StretchedFirst: NONE leaves the values; MINIMUM_MAXIMUM and STANDARD_DEVIATION (mean and two deviations) stretch
//   each band over the range of the pixel type, the stretched fraction raised to 1 / gamma; ADAPTIVE equalises the
//   band's histogram over that range.
// - KeptInRange: corrected values stay within the range of the images' pixel type where it is whole numbers.
//
// Statistics are counted on at most 256 by 256 cells of each image, spread evenly over it.

#include "host/data/raster/colour_surface.h"
#include "host/data/raster/raster_dataset.h"
#include "platform/parallel.h"

namespace kessaline {

/// With the codes that scripts and stored settings use.
enum class BalanceMethod { Dodging = 0, Histogram = 1, StandardDeviation = 2 };
enum class ColourSurfaceType { SingleColour = 0, ColourGrid = 1, FirstOrder = 2, SecondOrder = 3, ThirdOrder = 4 };
enum class BalanceStretch { Adaptive = 0, MinimumMaximum = 1, StandardDeviation = 2, None = 3 };

struct ColourBalanceSettings {
    BalanceMethod method = BalanceMethod::Dodging;
    ColourSurfaceType surface = ColourSurfaceType::SingleColour;
    BalanceStretch stretch = BalanceStretch::None;
    double gamma = 1;
    /// The colours to reach; none for those of the images of each block together.
    std::optional<RasterDataset> target;
    /// One band: 1 marks a cell to leave out of the statistics.
    std::optional<RasterDataset> exclude;
    /// The mosaic's system, in which the corrections' places are: images in others are read projected into it.
    SpatialReference reference;
};

/// An image of the mosaic, by the id of its item.
struct BalanceImage {
    int64_t id = 0;
    RasterDataset raster;
    /// Images of one block are balanced with one another alone.
    String block;
};

/// One correction for each image, in their order. Throws where no image has a cell with data.
std::vector<ColourSurface> BalanceColours(std::span<const BalanceImage> images, const ColourBalanceSettings& settings,
                                          const Poll& poll);

}  // namespace kessaline
