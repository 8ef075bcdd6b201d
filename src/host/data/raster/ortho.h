#pragma once

// Ortho-correction: a view of an image in which each cell of a map grid shows what its sensor saw of the place, at
// the place's height. The sensor is the image's rational polynomial model or its frame camera (`sensor_model.h`).
//
// Guarantees, each tested under its name:
// - AsGdalRpc: an image with a rational polynomial model is resampled as GDAL's warper does it with that model and
//   the same DEM, heights and grid.
// - FrameOverTheDem: a frame image shows each place where the camera saw it from above the DEM.
// - HeightsAsGiven: the height of a place is the constant, or the DEM's bilinear value times the Z factor plus the
//   offset, raised by the geoid's undulation (EGM96) where asked; a place beyond the DEM has no data.

#include "host/data/raster/raster.h"
#include "host/data/raster/sensor_model.h"

namespace kessaline {

/// Where the heights of the ground come from.
struct ElevationSettings {
    /// The height everywhere, which leaves out all else.
    std::optional<double> constant;
    /// Heights in metres above the ellipsoid, or above the geoid with `geoid`; none gives 0 everywhere.
    std::optional<RasterDataset> dem;
    double zFactor = 1, zOffset = 0;
    /// The DEM's heights are above the geoid.
    bool geoid = false;
};

/// Whether the dataset carries a model of its sensor through which it can be ortho-corrected.
bool HasSensorModel(const RasterDataset& dataset);

/// The frame camera of a raster, where it carries one.
std::optional<FrameCamera> FrameCameraOf(const RasterDataset& raster);

/// The dataset ortho-corrected in `to`, or where that is unknown in the system of its sensor model (WGS 84 for a
/// rational polynomial model), on square cells of which as many lie along the diagonal as along the image's own.
/// Throws where the dataset has no sensor model or the ground it sees has no image in `to`.
Raster Orthorectified(const RasterDataset& image, const ElevationSettings& elevation, const SpatialReference& to);
/// The same for a view of all the image's bands on its own grid, whose other settings stay: its NoData, its pixel type
/// and its resampling.
void PlaceBySensor(Raster& raster, const RasterDataset& image, const ElevationSettings& elevation,
                   const SpatialReference& to);

}  // namespace kessaline
