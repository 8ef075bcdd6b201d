#pragma once

// Elevation rasters interpolated from 3D points: digital terrain models from the ground points of LAS clouds, surface
// models from all their points or from point features.
//
// Guarantees, each tested under its name:
// - PlanesStayPlanes: points on a plane give the plane at every cell within their hull, by each method.
// - SitesKeepTheirHeights: a cell centre on a point takes its height (TRIANGULATION, NATURAL_NEIGHBOR).
// - GapsFilled: cells beyond the points' hull, or beyond IDW's radius, take the fill raster's height there, or have
//   no data.
// - Smoothed: a Gaussian of 3 to 9 cells spreads each cell over its neighbours that have data, and keeps planes
//   where it lies wholly on cells with data.

#include <functional>

#include "host/data/las/las_dataset.h"
#include "host/data/raster/raster.h"

namespace kessaline {

/// Points and their heights, in one coordinate system.
struct SurfacePoints {
    std::vector<WKSPoint> places;
    std::vector<double> heights;
    SpatialReference reference;

    void Add(WKSPoint place, double height) {
        places.push_back(place);
        heights.push_back(height);
    }
};

/// The points of a LAS dataset that a surface is made of: for a terrain model the ground points (class 2), or all
/// but noise where there are none; for a surface model all but noise (classes 7 and 18). Withheld points do not
/// count, nor those that a LAS dataset layer's filter, where given, does not show; a layer that shows withheld points,
/// or names a class of noise among its classes, has them counted. The points of each file are carried from that
/// file's own system into `into`, or where it is unknown into that of the first file that has one, shifting the datum
/// by what `shifts` names for the file's extent; a file without a system among files with one is refused, naming
/// both.
using DatumShiftsOf =
    std::function<StringArray(const SpatialReference& from, const SpatialReference& to, const WKSEnvelope& extent)>;
SurfacePoints ReadLasSurfacePoints(const LasDataset& dataset, bool terrain, const Poll& poll,
                                   const LasPointFilter* shown = nullptr, const SpatialReference& into = {},
                                   const DatumShiftsOf& shifts = {});

/// Carries the points into another system, shifting the datum by the named transformations.
void ProjectSurfacePoints(SurfacePoints& points, const SpatialReference& to, const StringArray& transformations = {});

enum class SurfaceMethod { Triangulation, NaturalNeighbour, InverseDistance };
std::optional<SurfaceMethod> SurfaceMethodOfKeyword(StringView keyword);

struct SurfaceRequest {
    SurfaceMethod method = SurfaceMethod::Triangulation;
    double cellSize = 1;
    /// The cells to make; the points' extent where none is given.
    std::optional<WKSEnvelope> extent;
    /// The side of the Gaussian, 3 to 9; 0 for none.
    int smoothing = 0;
    /// IDW's search radius, in cells.
    double searchRadius = 5;
    /// Where no point reaches, cells take its heights, bilinearly.
    std::optional<RasterDataset> fill;
};

/// Writes the surface as a new raster of 32-bit reals at `path`.
RasterDataset InterpolateSurface(const SurfacePoints& points, const SurfaceRequest& request, StringView path,
                                 const RasterWriteOptions& options, const Poll& poll);

}  // namespace kessaline
