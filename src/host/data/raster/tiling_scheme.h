#pragma once

// Tiling schemes: how a cache of map tiles is laid out, level by level, as a tiling-scheme file (.xml) describes it.
// Such a file holds a TileCacheInfo element (SpatialReference/WKID, TileOrigin/X and Y, TileCols, TileRows, DPI and
// LODInfos, a LODInfo for each level with its LevelID, Scale and Resolution) and may hold a TileImageInfo element
// (CacheTileFormat, CompressionQuality, Dither).

#include "host/data/raster/raster.h"

namespace kessaline {

struct TilingLevel {
    double scale = 0, resolution = 0;
};

struct TilingScheme {
    /// Of the coordinate system; 0 where the scheme names none.
    int wkid = 0;
    std::optional<WKSPoint> origin;
    int tileColumns = 256, tileRows = 256;
    double dpi = 96;
    /// From the coarsest.
    std::vector<TilingLevel> levels;
    /// Empty where the file says nothing of it.
    String tileFormat;
    std::optional<int> compressionQuality;
    std::optional<bool> dither;
};

/// Reads a tiling-scheme file; none where it cannot be read or describes no tiles.
std::optional<TilingScheme> ReadTilingScheme(const String& path);
/// The schemes that come with the system, by the file names under which they are known: the web-mercator scheme
/// "Sylvar_Online_Bing_Maps_Google_Maps.xml" and the geographic one "NSGProfile.xml".
std::optional<TilingScheme> InstalledTilingScheme(StringView fileName);

/// The number of whole halvings in `value` once shrunk by `tolerance`: the integer part of the base-2 logarithm of
/// their product, so that 255 and 254 count as 7 and 4095 as 11. Values below 1 give 0.
int Log2(double value, double tolerance);

/// The cell sizes at which a raster is shown: its own, and that of its coarsest pyramid level (2^levels times its
/// own), which is at least a 512th of the larger side of its extent.
std::pair<double, double> GetCellSizeRange(const Raster& raster);
/// The smallest and the largest scale of the scheme's levels that suit the raster, as (minimum, maximum): the minimum
/// is the scale of the last level, from the first on, whose cells are coarser than the raster's coarsest, and the
/// maximum that of the last level, from the finest back, whose cells are finer than the raster's own; the first and
/// the last level's scale where no level is. Cell sizes are taken into the scheme's coordinate system. None where the
/// scheme has no levels or the cell sizes cannot be taken into its system. Only rasters are suggested for: this system
/// has no maps.
std::optional<std::pair<double, double>> GetSuggestedCacheScaleRange(const Raster& raster, const TilingScheme& scheme);

/// The tile matrix set, as the JSON that GDAL takes for its GeoPackage writer's TILING_SCHEME: each level of the scheme
/// from the origin, `tilesAcross` tiles wide and high at the first, twice as many at each next one, and at most
/// `levelLimit` + 1 levels where that is not negative.
String TileMatrixSetJson(const TilingScheme& scheme, StringView name, int tilesAcross, int levelLimit);

}  // namespace kessaline
