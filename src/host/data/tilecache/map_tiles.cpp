/*
 * Draws a map into a cache's tiles, and suggests the scales between which caching it is
 * worthwhile. The drawing is left to GenerateDrawnTiles, which gets a callback that sets up a
 * MapFrame for the tiles asked for. The suggestion compares the extent of the map's data with the
 * scheme's levels, which must run from coarse to fine.
 */
#include "host/data/map/map_document.h"
#include "host/data/tilecache/tile_cache.h"

namespace kessaline {
namespace {

/// How much finer than the whole map in one tile the finest suggested level is.
constexpr double c_mapDetailRatio = 512;

}  // namespace

TileRunCounts GenerateMapTiles(const TileCache& cache, const MapDocument& document, const Map& map,
                               const WKSEnvelope& extent, std::span<const int> levels, TileMode mode,
                               const TileArea& area, const Poll& poll, const StringArray& transformations) {
    const TilingScheme& scheme = cache.Scheme();
    std::optional<MapFrame> frame;
    return GenerateDrawnTiles(
        cache, extent,
        [&](int level, const WKSEnvelope& tiles) -> TileDrawing {
            // The drawing returned below refers to this one frame, so it is good only until the
            // callback is called again.
            frame.reset();
            frame.emplace(document, map, scheme.Reference(), tiles, scheme.levels[level].scale, transformations);
            return [&frame](const RasterGrid& grid) { return frame->Draw(grid); };
        },
        levels, mode, area, poll);
}

std::optional<std::pair<double, double>> GetSuggestedCacheScaleRange(const MapDocument& document,
                                                                     const TilingScheme& scheme) {
    if (scheme.levels.empty() || document.maps.empty())
        return std::nullopt;
    const WKSEnvelope extent =
        WithinTheWorld(scheme.Reference(), MapDataExtent(document, document.View(), scheme.Reference()));
    const std::optional<double> conversion = ScaleToMapConversion(scheme.Reference(), scheme.dpi);
    // The negated comparison also turns away a conversion that is NaN.
    if (extent.IsEmpty() || !conversion || !(*conversion > 0))
        return std::nullopt;
    // From the whole map in one tile down to cells of a 512th of that: nine levels of a doubling ladder.
    const double coarsest = std::max(extent.Width(), extent.Height()) / std::max(scheme.tileColumns, 1) / *conversion;
    const double finest = coarsest / c_mapDetailRatio;
    double minimum = scheme.levels.front().scale, maximum = scheme.levels.back().scale;
    // Ends on the last level no finer than `coarsest`: of 4, 2, 1 and 0.5 million with a coarsest
    // of 1 million, it picks 1 million.
    for (const TilingLevel& level : scheme.levels) {
        if (level.scale < coarsest)
            break;
        minimum = level.scale;
    }
    for (auto level = scheme.levels.rbegin(); level != scheme.levels.rend() && level->scale <= finest; ++level)
        maximum = level->scale;
    return std::pair(minimum, maximum);
}

}  // namespace kessaline
