#pragma once

// What the tile-cache tools share: the online schemes, the comparison of a source's system with a scheme's, the
// scale lists with their sizes, and the area of interest.

#include <filesystem>

#include "host/data/tilecache/tile_cache.h"
#include "host/framework/execution.h"
#include "host/framework/validation.h"

namespace kessaline {

/// The scheme that all four online keywords start from.
inline constexpr StringView c_onlineSchemeFile = "Sylvar_Online_Bing_Maps_Google_Maps.xml";

/// How the system of a source relates to a scheme's: 0 when tiles can be made of it, because the two are the same or
/// the scheme is web mercator and the source's datum is its own or a geographic transformation leads to it; 1 when
/// the scheme is web mercator and none does; -1 for any other difference.
int CompareSpatialReferences(const SpatialReference& source, const SpatialReference& scheme);

/// Appends the two levels finer than the online scheme's, ids 20 and 21, whatever levels it has.
void AddOnlineDetailLevels(TilingScheme& scheme);

/// The scheme of an online keyword ("SYLVARONLINE_SCHEME", "SYLVARONLINE+_SCHEME", "SYLVARONLINE_ELEVATION_SCHEME",
/// "SYLVARONLINE_ELEVATION+_SCHEME", in any case), compact, in LERC for the elevation ones; none for another text.
std::optional<TilingScheme> OnlineTilingScheme(StringView keyword);
bool IsElevationKeyword(StringView keyword);

/// Whether a cache name is one plain folder name: not empty, no path separator, not "." or "..".
bool IsPlainFolderName(StringView name);

/// The error for a cache name that is not a plain folder name, proposing one that is.
Message InvalidCacheName(StringView name);

/// Whether the folder holds a cache's conf.xml.
bool IsCacheFolder(const String& path);

/// The cache folder in an unpacked tile package: the folder itself where it holds conf.xml, else the first of its
/// folders, by name, that does; none where none does.
std::optional<std::filesystem::path> FindCacheConfigFiles(const std::filesystem::path& folder);

/// The scheme of the cache in a tile package, read without unpacking it: conf.xml at its root, else in the first of
/// its folders, by name, that holds one; none where there is none or the package is not safe.
std::optional<TilingScheme> ReadPackagedTilingScheme(const std::filesystem::path& package);

/// The scheme of a tiling-scheme file, of a cache folder or of a WMTS capabilities document; none where it cannot be
/// read.
std::optional<TilingScheme> ReadImportedTilingScheme(const String& path);

/// The datum transformations that take the sources of a map into a system, as `DatumShifts` chooses them.
StringArray MapDatumShifts(const ParameterValues& values, const MapDocument& document, const Map& map,
                           const SpatialReference& reference);

/// The extent of a raster in another system, onto whose datum the named transformations take it; empty where it has
/// no image there.
WKSEnvelope ExtentIn(const RasterDataset& raster, const SpatialReference& reference,
                     const StringArray& transformations = {});

/// One feature of an area of interest, its shape in the cache's system: empty where it has none, or none there.
struct AreaFeature {
    int64_t oid = 0;
    Geometry shape;
};
/// The features of an area-of-interest parameter, projected into the scheme's system, those without a shape too;
/// none for an empty parameter, which asks nothing of the system, or one without features. Fails with 204 where the
/// area cannot be opened, and refuses a feature with a vertex that no computation can use.
std::vector<AreaFeature> ReadAreaOfInterest(Execution& run, int index, const TilingScheme& scheme);
/// The http:// or https:// address of a map service, whose WMTS capabilities give its tiling scheme.
const DataType& ServiceAddressType();

/// Whether a tile's extent meets the shape.
std::function<bool(const WKSEnvelope&)> MeetsShape(const Geometry& shape);
/// The areas of the features that have a shape, or one that holds every tile where there are no features.
std::vector<TileArea> TileAreasOf(const std::vector<AreaFeature>& features);
/// The extent of the features' shapes in the cache's system. Throws, as an area that cannot be projected there, where
/// there are features and none has a shape there.
WKSEnvelope AreaExtentOf(const std::vector<AreaFeature>& features);

}  // namespace kessaline
