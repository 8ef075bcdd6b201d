/*
 * Fits raster grids to the snap raster named in the environment. That raster is opened on each
 * call that finds one set, its grid is shown in the wanted reference, and the result either shifts
 * an existing raster or places a new grid over an extent.
 */
#include "server/snap_raster.h"

#include "host/data/raster/raster_dataset.h"
#include "server/raster_mosaic.h"

namespace kessaline {

std::optional<RasterGrid> SnapRasterGrid(const Environment& environment, const SpatialReference& reference) {
    const String& path = environment.Get(GPEnvConstants::c_snapRaster).Text();
    if (path.empty())
        return std::nullopt;
    Raster snap(RasterDataset::Open(path));
    ProjectInto(snap, reference);
    return snap.Grid();
}

void SnapToEnvironment(Raster& raster, const Environment& environment) {
    if (const std::optional<RasterGrid> snap = SnapRasterGrid(environment, raster.GetSpatialReference()))
        raster.SnapTo(*snap);
}

RasterGrid GridOver(const WKSEnvelope& extent, double cell, const Environment& environment,
                    const SpatialReference& reference) {
    const std::optional<RasterGrid> snap = SnapRasterGrid(environment, reference);
    const WKSPoint origin = snap ? WKSPoint{snap->left, snap->top} : WKSPoint{0, 0};
    const double width = snap ? snap->cellWidth : cell, height = snap ? snap->cellHeight : cell;
    // Without a snap raster and with cells of 10, an extent from x 3 to 27 starts at 0 and needs
    // ceil(2.7), so 3 columns, ending at 30. A snap raster sets only the corner; the cells keep
    // the size `cell`, which must be positive.
    const double left = origin.x + std::floor((extent.xMin - origin.x) / width) * width;
    const double bottom = origin.y + std::floor((extent.yMin - origin.y) / height) * height;
    // A side that ends within a millionth of a cell of a cell's edge ends there.
    const auto cells = [cell](double length) {
        return std::max<int64_t>(1, static_cast<int64_t>(std::ceil(length / cell - 1e-6)));
    };
    const int64_t columns = cells(extent.xMax - left), rows = cells(extent.yMax - bottom);
    return {columns, rows, left, bottom + static_cast<double>(rows) * cell, cell, cell};
}

}  // namespace kessaline
