#pragma once

// What Map Tile Package and Offline Map Package share: the tiling scheme of a package, and a tile package of a map.

#include <filesystem>

#include "host/data/map/map_document.h"
#include "host/data/package/package.h"
#include "host/data/tilecache/tile_cache.h"
#include "host/framework/execution.h"

namespace kessaline {

/// Where a package's scheme came from, as its manifest records it.
enum class CachingScheme { Online = 0, MapService = 1, SchemeFile = 2 };

/// The built-in online scheme, or that of a service's WMTS capabilities or of a tiling-scheme file or cache; none
/// where it cannot be read.
std::optional<std::pair<TilingScheme, CachingScheme>> LoadPackageTilingScheme(bool online, const String& service);

/// The scheme as a tile package keeps it: compact, in bundles of 128, in the format, JPEG and MIXED at quality 75.
TilingScheme PackagedScheme(TilingScheme scheme, StringView format);

/// Draws levels 0 to `lowest` - 1 of the map over the extent and packages them at `output`, replaced only when the
/// package is whole; the manifest gains the cached scale range and the options of the levels.
void WriteMapTilePackage(Execution& run, const MapDocument& document, const Map& map, const TilingScheme& scheme,
                         CachingScheme source, int lowest, const WKSEnvelope& extent,
                         const std::filesystem::path& output, PackageManifest manifest);

}  // namespace kessaline
