#pragma once

#include "engines/photogrammetry/block_adjustment.h"
#include "engines/photogrammetry/colour_balance.h"
#include "engines/photogrammetry/stereo.h"
#include "engines/photogrammetry/tie_points.h"

namespace kessaline {

/// The work of the engine that needs OpenCV and Ceres, as the engine's headers declare it. It is implemented in
/// kernels/, which is built as a library of its own and loaded on first use: those two need some forty other libraries
/// (linear algebra, sparse solvers, logging), and loading them would slow every run of every tool.
class PhotogrammetryKernels {
public:
    virtual AdjustmentSolution AdjustBlock(std::span<const AdjustmentObservation> observations,
                                           const AdjustmentSettings& settings, const Poll& poll) = 0;
    virtual std::vector<ColourSurface> BalanceColours(std::span<const BalanceImage> images,
                                                      const ColourBalanceSettings& settings, const Poll& poll) = 0;
    virtual std::vector<StereoPair> FindStereoPairs(std::span<const StereoImage> images,
                                                    const StereoPairSettings& settings,
                                                    const SpatialReference& reference, const Poll& poll) = 0;
    virtual std::vector<SurfacePoint> MatchStereoPair(const RasterDataset& first, const RasterDataset& second,
                                                      const Geometry& overlap, const SpatialReference& reference,
                                                      DenseMatching method, double groundSpacing, const Poll& poll) = 0;
    virtual std::vector<TiePointObservation> MatchTiePoints(std::span<const TiePointImage> images,
                                                            const TiePointSettings& settings, const Geometry& mask,
                                                            const Poll& poll) = 0;

protected:
    ~PhotogrammetryKernels() = default;
};

/// Loads the library on the first call. Throws where it is not installed.
PhotogrammetryKernels& Photogrammetry();

}  // namespace kessaline

/// The one entry point of that library.
extern "C" kessaline::PhotogrammetryKernels* KessalinePhotogrammetryKernels();
