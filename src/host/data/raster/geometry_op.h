#pragma once

// Changes where a raster view lies on the ground, never its cells: the view shows its sources moved, on a grid of its
// own, and its cells are resampled only when it is saved.
//
// Guarantees, each tested under its name:
// - GeoreferenceOnly: an operation changes the view's placement and grid alone; it reads no cell.
// - WholeCellsStayWhole: after a flip, a mirror, a shift or a rescale every cell of the new grid falls on the centre
//   of one source cell, so each resampling saves the source's cells unchanged, only moved.
// - AsGdalWarps: a rotated or warped view saves the cells that GDAL's warper gives the source with the same
//   georeference (the rotated geotransform, or the links and the kind of fit), resampling and grid.
// - InOrder: operations compose, each one moving the raster as the one before left it.
// - Projected: a projected view maps each cell through the projectors to within an eighth of a cell, as GDAL's
//   warper does by default, and takes the target system.
// - RefusedWhole: a warp whose links are too few or degenerate for its kind, or lists of unequal length, throws
//   the numbered too-few-links error and leaves the raster as it was.

#include "host/data/raster/raster.h"
#include "host/geometry/planar_fit.h"
#include "host/geometry/projection.h"

namespace kessaline {

/// The geometric operations on a raster view, each in place.
class RasterGeometryOperator {
public:
    /// Upside down, within its extent.
    void Flip(Raster& raster) const;
    /// Left to right, within its extent.
    void Mirror(Raster& raster) const;
    void Shift(double dx, double dy, Raster& raster) const;
    /// Cells wider by `fx` and higher by `fy`, about the lower left corner; both factors positive.
    void Rescale(double fx, double fy, Raster& raster) const;
    /// Turns the raster counter-clockwise about the pivot by `degrees`. The grid keeps its cell size and covers the
    /// turned raster; the turned extent itself is returned.
    WKSEnvelope Rotate(WKSPoint pivot, double degrees, Raster& raster) const;
    /// Moves the raster by the transformation of the kind fitted to links from `from` (where places lie now) to
    /// `to`. The grid covers the moved raster with square cells, as many along its diagonal as before.
    void Warp(std::span<const WKSPoint> from, std::span<const WKSPoint> to, PlanarFitKind kind, Raster& raster) const;
    /// Shows the raster in the system `to`, through `forward` into it and `backward` out of it. The grid covers the
    /// projected raster with cells of `ProjectedCellSize`; the projected extent itself is returned. Where no place
    /// along the raster's edges has an image in `to`, as beyond a pole, the grid covers `within` where it is given;
    /// else that throws.
    WKSEnvelope Project(const Projector& forward, const Projector& backward, const SpatialReference& to, Raster& raster,
                        const std::optional<WKSEnvelope>& within = std::nullopt) const;
    /// Shows a raster as it lies where `placement` puts the places of its grid in the system `to`, each view cell
    /// mapped to within `tolerance` cells. The grid covers the moved raster with square cells, as many along its
    /// diagonal as before; the moved extent itself is returned. Throws where the raster has no image in `to`.
    WKSEnvelope Place(std::shared_ptr<const RasterPlacement> placement, double tolerance, const SpatialReference& to,
                      Raster& raster) const;
    /// The side of square cells of which as many lie along the projected diagonal, from the upper left to the lower
    /// right corner, as along the grid's own; where a corner has no image, along the longest part of the diagonal
    /// about the centre whose ends have one, in twentieths; 0 where none has.
    static double ProjectedCellSize(const RasterGrid& grid, const Projector& forward);
};

/// Shows the raster in `target`, where both systems are known and differ, as `Project` does, shifting the datum by the
/// named transformations. Whether it did.
bool ProjectRaster(Raster& raster, const SpatialReference& target, const StringArray& transformations = {});

}  // namespace kessaline
