/*
 * Adds no fields to the interface it implements, so one call leaves nothing in this class for the
 * next.
 */
#pragma once

#include "engines/photogrammetry/kernels.h"

namespace kessaline::kernels {

/// Each member is defined in the file of its header's name.
class Kernels final : public PhotogrammetryKernels {
public:
    AdjustmentSolution AdjustBlock(std::span<const AdjustmentObservation> observations,
                                   const AdjustmentSettings& settings, const Poll& poll) override;
    std::vector<ColourSurface> BalanceColours(std::span<const BalanceImage> images,
                                              const ColourBalanceSettings& settings, const Poll& poll) override;
    // Tries each pair once, in input order; images without a sensor model or footprint are skipped
    // silently, and a negative omega-phi or GSD limit switches that test off.
    std::vector<StereoPair> FindStereoPairs(std::span<const StereoImage> images, const StereoPairSettings& settings,
                                            const SpatialReference& reference, const Poll& poll) override;
    // Two frame cameras are matched on rectified images, other combinations on a shared ground
    // grid; an image without a sensor model throws, whereas finding no matches returns an empty
    // vector.
    std::vector<SurfacePoint> MatchStereoPair(const RasterDataset& first, const RasterDataset& second,
                                              const Geometry& overlap, const SpatialReference& reference,
                                              DenseMatching method, double groundSpacing, const Poll& poll) override;
    std::vector<TiePointObservation> MatchTiePoints(std::span<const TiePointImage> images,
                                                    const TiePointSettings& settings, const Geometry& mask,
                                                    const Poll& poll) override;
};

}  // namespace kessaline::kernels
