/*
 * Tallies cells whose values a narrower pixel type alters, words the message that reports them,
 * and finds the scale and NoData under the values of a one-band GeoPackage coverage.
 */
#include "host/data/raster/raster_cells.h"

#include <filesystem>

#include "host/data/gpkg/tile_tables.h"
#include "host/data/raster/raster.h"

namespace kessaline {

using namespace raster_internal;

namespace fs = std::filesystem;

void ChangedCells::Add(const ChangedCells& other) {
    if (other.count == 0)
        return;
    // An empty tally takes the other's example and bounds whole, so its own initial bounds never
    // enter the minimum and maximum below; later merges keep the first example.
    if (count == 0) {
        before = other.before;
        after = other.after;
        from = other.from;
        lowest = other.lowest;
        highest = other.highest;
    }
    lowest = std::min(lowest, other.lowest);
    highest = std::max(highest, other.highest);
    count += other.count;
}

// Rounds before it clamps: 300.4 as U8 becomes 300, then 255. NaN passes through even for whole
// types, so callers must handle it first.
double KeptAs(double value, PixelType type) {
    return KeptIn(value, type, RangeOf(type), !IsFloatingPoint(type));
}

std::optional<CellsBeneath> CellsBeneathValues(const RasterDataset& dataset) {
    const RasterLocation& location = dataset.Location();
    if (location.workspaceFormat != DataFormat::Gpkg || dataset.BandCount() != 1)
        return std::nullopt;
    const std::optional<gpkg::CoverageCells> cells = gpkg::ScaledCoverageCells(
        fs::path(location.folder) / location.fileName, GPCatalogPath(dataset.Path()).NameInWorkspace());
    if (!cells)
        return std::nullopt;
    // Only scale and offset are replaced; whatever else band 0's scaling carries stays.
    ValueScaling scaling = dataset.OpenStore()->GetScaling(0);
    scaling.scale = cells->scale;
    scaling.offset = cells->offset;
    return CellsBeneath{.scaling = scaling, .noData = cells->noData};
}

String ConvertedCellsText(StringView output, const ChangedCells& changed, PixelType type) {
    return Format("{} keeps {} cells changed by their pixel type {}, which does not hold every value of {}, such as {} "
                  "as {}. Choose a pixel type that holds them to keep them as they are.",
                  output, changed.count, KeywordOf(type), KeywordOf(changed.from), NumberText(changed.before),
                  NumberText(changed.after));
}

}  // namespace kessaline
