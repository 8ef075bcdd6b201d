#pragma once

// Stereo models: the pairs of overlapping images of a block that see the ground from angles far enough apart to
// measure its heights, and the surface those pairs show, by dense matching along their epipolar lines.
//
// Guarantees, each tested under its name:
// - PairsMeetTheThresholds: a pair is a stereo model only where the overlap of its footprints is at least the share
//   asked of the smaller one, the rays of the two cameras to the middle of the overlap meet at an angle within the
//   range, and, where asked (not -1), their omega and phi differ by no more than the limit and their cell sizes on the
//   ground by no more than the ratio. Images of frame cameras and of RPC models pair; others are in no pair.
// - HeightsRecovered: frame images of a textured ground rendered from known cameras, 17 degrees apart, give surface
//   points whose heights are the ground's within 3 of the images' cells on the ground (95% of them; half within 0.75
//   of a cell), by each matching method, wherever both images see it, the pair side by side or one above the other;
//   and so do two images of RPC models that lean 13 degrees to either side, matched on the ground.
// - PointsWhereBothSee: every point lies within the overlap of the pair's footprints.
// - SurfaceIsTheMedian: the surface takes, in each cell of the ground spacing, the median height of the pairs'
//   points there, after the points more than the object size from the median of their neighbourhood are dropped.
// - MeshFollowsTheSurface: the mesh has a vertex at each cell of the surface that has a height, and two triangles
//   for each square of four such cells.

#include <filesystem>

#include "host/data/raster/ortho.h"
#include "host/data/raster/raster_dataset.h"
#include "host/data/raster/sensor_model.h"
#include "host/geometry/geometry.h"
#include "platform/parallel.h"

namespace kessaline {

/// An image of the block, by the id of its item.
struct StereoImage {
    int64_t id = 0;
    RasterDataset raster;
    /// Where it lies on the ground, in the block's system.
    Geometry footprint;
};

struct StereoPairSettings {
    /// Degrees.
    double minimumAngle = 30, maximumAngle = 70;
    /// A share of the smaller footprint.
    double minimumOverlap = 0.3;
    /// Degrees, the larger of the differences of omega and phi; -1 for no test.
    double maximumOmegaPhiDifference = -1;
    /// The larger cell size on the ground over the smaller; -1 for no test.
    double maximumGsdRatio = -1;
};

struct StereoPair {
    int64_t first = 0, second = 0;
    /// The overlap of the footprints, and its share of the smaller one.
    Geometry overlap;
    double overlapShare = 0;
    /// Degrees.
    double intersectionAngle = 0, omegaPhiDifference = 0;
    double gsdRatio = 1;
};

/// The pairs of images that make stereo models, in the order of their ids; footprints in `reference`.
std::vector<StereoPair> FindStereoPairs(std::span<const StereoImage> images, const StereoPairSettings& settings,
                                        const SpatialReference& reference, const Poll& poll);

/// How a pair is matched.
enum class DenseMatching {
    /// Normalised cross-correlation of small windows along the epipolar lines.
    Epipolar,
    /// Semi-global matching along 5 paths.
    SemiGlobal,
    /// Semi-global matching along 8 paths.
    EnhancedSemiGlobal
};
/// "ETM", "SGM" or "ESGM", without regard to case.
std::optional<DenseMatching> DenseMatchingOfKeyword(StringView keyword);

struct SurfacePoint {
    double x = 0, y = 0, z = 0;
};

/// The points of the ground that both images see, in `reference`; one for about each `groundSpacing` of the ground.
/// Two frame images are rectified by their cameras; others are resampled onto the ground of their `overlap` at the
/// height their georeferences were made for, along the way in which height moves a place between them. Throws where
/// either image has no model of its sensor.
std::vector<SurfacePoint> MatchStereoPair(const RasterDataset& first, const RasterDataset& second,
                                          const Geometry& overlap, const SpatialReference& reference,
                                          DenseMatching method, double groundSpacing, const Poll& poll);

/// Writes the points as a LAS file (1.2, format 0, unclassified, millimetres), and reads such a file's points.
void WriteSurfacePoints(std::span<const SurfacePoint> points, const SpatialReference& reference,
                        const std::filesystem::path& path);
std::vector<SurfacePoint> ReadSurfacePoints(const std::filesystem::path& path);

/// A surface on a grid: a height for each cell, NaN where none.
struct SurfaceGrid {
    RasterGrid grid;
    std::vector<double> heights;
};

/// The surface of the points on a grid of `spacing` over their extent (see SurfaceIsTheMedian).
SurfaceGrid MergeSurfacePoints(std::span<const SurfacePoint> points, double spacing, double objectSize);

/// Writes the surface as a Wavefront OBJ file: a vertex at each cell centre with a height, two triangles for each
/// square of four of them.
void WriteSurfaceMesh(const SurfaceGrid& surface, const String& path);

}  // namespace kessaline
