#include "server/package/tile_packaging.h"

#include <numeric>

#include "server/package/package_tools.h"
#include "server/tilecache/messages.h"
#include "server/tilecache/tile_cache_tools.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// The quality of JPEG tiles of a tile package.
constexpr int c_packageQuality = 75;
/// Tile packages are compact, in bundles of 128 x 128 tiles.
constexpr int c_packagePacket = 128;

}  // namespace

std::optional<std::pair<TilingScheme, CachingScheme>> LoadPackageTilingScheme(bool online, const String& service) {
    if (online) {
        if (std::optional<TilingScheme> scheme = InstalledTilingScheme(c_onlineSchemeFile))
            return std::pair(std::move(*scheme), CachingScheme::Online);
        return std::nullopt;
    }
    if (service.empty())
        return std::nullopt;
    if (std::optional<TilingScheme> scheme = ReadWmtsCapabilities(service))
        return std::pair(std::move(*scheme), CachingScheme::MapService);
    if (std::optional<TilingScheme> scheme = ReadImportedTilingScheme(service))
        return std::pair(std::move(*scheme), CachingScheme::SchemeFile);
    return std::nullopt;
}

TilingScheme PackagedScheme(TilingScheme scheme, StringView format) {
    scheme.storageFormat = c_storageCompactV1;
    scheme.packetSize = c_packagePacket;
    scheme.tileFormat = String(format);
    if (EqualsNoCase(format, "JPEG") || EqualsNoCase(format, "MIXED"))
        scheme.compressionQuality = c_packageQuality;
    return scheme;
}

void WriteMapTilePackage(Execution& run, const MapDocument& document, const Map& map, const TilingScheme& scheme,
                         CachingScheme source, int lowest, const WKSEnvelope& extent, const fs::path& output,
                         PackageManifest manifest) {
    PackageWriter writer(output);
    const fs::path folder = writer.Stage() / output.stem();
    OnFailure(msg::CannotWriteCacheConfiguration((folder / "conf.xml").string()), [&] {
        fs::create_directories(folder);
        WriteTilingScheme(scheme, folder / "conf.xml");
    });
    if (!extent.IsEmpty())
        AppendExtentToCdi(folder / "conf.cdi", extent);
    const double minScale = scheme.levels.front().scale, maxScale = scheme.levels[lowest - 1].scale;
    WriteCacheProperties(folder / "conf.properties",
                         {{"MinScale", minScale}, {"MaxScale", maxScale}, {"CacheTileContentType", String("Map")}});
    std::vector<int> levels(static_cast<size_t>(lowest));
    std::iota(levels.begin(), levels.end(), 0);
    const TileCache cache(folder, scheme);
    TileRunCounts made;
    OnFailure(msg::TileGenerationFailed(output.string()), [&] {
        made = GenerateMapTiles(cache, document, map, extent, levels, TileMode::All, {extent, {}}, run.Poller(),
                                MapDatumShifts(run, document, map, scheme.Reference()));
    });
    // A package without tiles says why it has none.
    if (made.written == 0)
        run.Warn(extent.IsEmpty() ? Format("No tile was made in {}: the map's shown layers give no extent, as their "
                                           "sources hold nothing or cannot be read in the scheme's coordinate system, "
                                           "and the map names none. Give the map an extent, or repair its layers.",
                                           output.string())
                                  : Format("No tile was made in {}: the map's layers draw nothing within its extent at "
                                           "the levels asked for.",
                                           output.string()));
    manifest.options.emplace_back("CachingScheme", static_cast<double>(source));
    manifest.options.emplace_back("LowestLOD", static_cast<double>(lowest));
    manifest.options.emplace_back("MinScale", minScale);
    manifest.options.emplace_back("MaxScale", maxScale);
    manifest.options.emplace_back("CreateServiceDefinition", true);
    writer.AddTree(output.stem().string(), folder, false);
    run.CheckMayCommit();
    AsPackagerStep(output, [&] { writer.Commit(manifest); });
}

}  // namespace kessaline
