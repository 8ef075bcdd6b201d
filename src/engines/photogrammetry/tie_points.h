#pragma once

// Tie points: places that two overlapping images both show, found by matching their cells, as the block adjustment
// needs them. docs/orthomapping.md describes the table they are written to.
//
// Guarantees, each tested under its name:
// - ShiftRecovered: two images of one texture whose georeferences differ by a shift get tie points whose image
//   positions differ by that shift, to a tenth of a cell, by either correlator.
// - OnlyOverlaps: images whose footprints do not meet get no tie points between them.
// - OutliersRejected: each pair's matches agree with one homography (RANSAC, 2 cells); a pair with fewer than 4 such
//   matches gives none.
// - MaskHonoured: no tie point lies outside the mask, where one is given.
// - AcrossSystems: images whose systems differ are paired and matched where they meet on the ground.

#include "host/data/raster/raster_dataset.h"
#include "host/geometry/geometry.h"
#include "platform/parallel.h"

namespace kessaline {

/// How the matcher works: the properties that the tie-point tools give it.
struct TiePointSettings {
    /// "WuZMch": normalised cross-correlation of small templates at the strongest corners of sample blocks, searched
    /// about where the georeference predicts them; "SIFT": scale-invariant features of both images, by ratio test.
    String correlatorName = "WuZMch";
    bool frameCamera = false;
    /// SIFT's ratio of the best to the second-best descriptor distance; WuZMch accepts a correlation above 1 minus it.
    double distanceRatioThreshold = 0.5;
    /// Matches whose scale ratio is further than this from 1 are dropped; 0 for no test.
    double scaleRatioThreshold = 0;
    /// Corners kept in each sample block.
    int matchPointDensity = 3;
    /// Sample blocks over each overlap: a grid of about this many.
    int sampleBlockCount = 9;
    /// The side, in cells, of the part of an image that SIFT reads at full resolution; larger images are read reduced
    /// to it. For WuZMch, a twentieth of it is the search radius about the predicted position.
    int sampleBlockSize = 800;
    /// 1: the strongest corners wherever they are; 2: one grid of blocks, the same in every overlap.
    int distributionMode = 1;
    /// The system of the ground, in which the images are paired and their points placed: each image's georeference
    /// is carried into it where its own system differs. Unknown: each image's own.
    SpatialReference ground;
};

/// An image to match, by the id that its tie points carry.
struct TiePointImage {
    int64_t id = 0;
    RasterDataset raster;
};

/// One image's observation of a tie point.
struct TiePointObservation {
    /// Shared by the observations of one place.
    int64_t pointId = 0;
    int64_t imageId = 0;
    /// The position in the image's cells, from the top left corner (the first cell's centre is 0.5, 0.5).
    WKSPoint image;
    /// Where the image's georeference places it, in the ground system of the settings.
    WKSPoint ground;
};

/// Whether the raster carries a frame camera model (see `FrameCamera`).
bool HasFrameCamera(const RasterDataset& raster);

/// Matches every pair of images whose extents overlap on the ground, the pairs on all threads; the points are
/// numbered from 1 in pair order. `mask`, where not empty, is a polygon in the ground system.
std::vector<TiePointObservation> MatchTiePoints(std::span<const TiePointImage> images, const TiePointSettings& settings,
                                                const Geometry& mask, const Poll& poll);

}  // namespace kessaline
