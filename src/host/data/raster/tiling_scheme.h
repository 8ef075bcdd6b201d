#pragma once

// Tiling schemes: how a cache of map tiles is laid out, level by level, as a tiling-scheme file (.xml) describes it.
// Such a file holds a TileCacheInfo element (SpatialReference with WKID and WKT, TileOrigin/X and Y, TileCols,
// TileRows, DPI and LODInfos, a LODInfo for each level with its LevelID, Scale and Resolution) and may hold a
// TileImageInfo element (CacheTileFormat, CompressionQuality, LERCError, Dither), a CacheStorageInfo element
// (StorageFormat, PacketSize) and a Properties element of named values. A cache's conf.xml is such a file.

#include "host/data/raster/raster.h"

namespace kessaline {

struct TilingLevel {
    double scale = 0, resolution = 0;
    /// As the file numbers the level; its position where it does not.
    int id = 0;

    bool operator==(const TilingLevel&) const = default;
};

/// A named value kept with a scheme, such as a cache's "MinScale".
struct TilingProperty {
    String name;
    std::variant<double, String> value;

    bool operator==(const TilingProperty&) const = default;
};

/// How a cache keeps its tiles: 0 and 2 in bundles of `packetSize` x `packetSize` tiles, 1 a file each.
inline constexpr int c_storageCompact = 2, c_storageExploded = 1, c_storageCompactV1 = 0;
inline constexpr int c_defaultPacketSize = 128;

struct TilingScheme {
    /// Of the coordinate system; 0 where the scheme names none.
    int wkid = 0;
    /// The coordinate system as WKT, where the scheme gives it; it stands where there is no `wkid`.
    String wkt;
    std::optional<WKSPoint> origin;
    int tileColumns = 256, tileRows = 256;
    double dpi = 96;
    /// From the coarsest.
    std::vector<TilingLevel> levels;
    /// Empty where the file says nothing of it.
    String tileFormat;
    std::optional<int> compressionQuality;
    std::optional<bool> dither;
    /// The greatest error that LERC tiles may make in a cell.
    std::optional<double> lercError;
    int storageFormat = c_storageCompactV1;
    int packetSize = c_defaultPacketSize;
    std::vector<TilingProperty> properties;

    bool operator==(const TilingScheme&) const = default;

    /// The coordinate system: of the `wkid`, else of the `wkt`; unknown where it names neither.
    SpatialReference Reference() const;
    bool IsExploded() const { return storageFormat == c_storageExploded; }
    /// The property of that name, compared without regard to case, where it is a number.
    std::optional<double> NumberProperty(StringView name) const;
    /// Sets a property, in place of one of the same name or after the others.
    void SetProperty(StringView name, std::variant<double, String> value);
};

/// Reads a tiling-scheme file; none where it cannot be read or describes no tiles.
std::optional<TilingScheme> ReadTilingScheme(const String& path);
/// Reads the text of a tiling-scheme file, as a package holds one.
std::optional<TilingScheme> ParseTilingScheme(StringView text);
/// Writes a tiling-scheme file that `ReadTilingScheme` reads back as the same scheme, numbers as the shortest text
/// that reads back as the same double. The file holds its old content or all of the new; throws with the cause.
void WriteTilingScheme(const TilingScheme& scheme, const String& path);
/// Map units that one pixel covers at scale 1: 0.0254 / dpi / metres per unit, a degree counted as pi / 180 of the
/// semi-major axis. None for an unknown system.
std::optional<double> ScaleToMapConversion(const SpatialReference& reference, double dpi);
/// Whether a scale as a user gives it is that of a level: the same, or the same once rounded to millionths, as lists
/// of scales usually give them.
bool IsScaleOfLevel(double scale, const TilingLevel& level);
/// The positions of the levels nearest to the scale, coarser and finer; one where it lies beyond the first or the
/// last, none where the scheme has no levels.
std::vector<int> NearestLevels(const TilingScheme& scheme, double scale);

/// Fills each level's resolution from its scale, or each scale from its resolution: at the ratio of the levels of
/// `like` where it is given and has one, as a scheme taken over from a file keeps that file's own inches (an online
/// scheme's levels fall on its grid of tiles only so); else at `ScaleToMapConversion`.
void DeriveResolutions(TilingScheme& scheme, const TilingScheme* like = nullptr);
void DeriveScales(TilingScheme& scheme, const TilingScheme* like = nullptr);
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
/// `levelLimit` + 1 levels where that is not negative. Each level takes as many more tiles as it needs to reach across
/// `reach` (in the scheme's system) from the origin, since GDAL writes no tile outside the matrix.
String TileMatrixSetJson(const TilingScheme& scheme, StringView name, int tilesAcross, int levelLimit,
                         const WKSEnvelope& reach = {});

}  // namespace kessaline
