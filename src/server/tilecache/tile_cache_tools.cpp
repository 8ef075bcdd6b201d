/*
 * Settles what tiles are made from: the tiling scheme, whether a source's coordinate system fits
 * it, and the area to cover. Schemes come from an online keyword, a package read in place or an
 * imported path, and an empty optional leaves the wording of the error to the caller. For the
 * area, ReadAreaOfInterest yields a list that TileAreasOf and AreaExtentOf then interpret; both
 * depend on its keeping features without a shape.
 */
#include "server/tilecache/tile_cache_tools.h"

#include <filesystem>

#include "host/data/files/http.h"
#include "host/data/files/zip_archive.h"
#include "host/geometry/geodesy/transformation.h"
#include "host/geometry/predicates.h"
#include "host/geometry/projection.h"
#include "platform/directories.h"
#include "server/messages.h"
#include "server/tilecache/messages.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

bool IsWebMercator(const SpatialReference& reference) {
    return reference.EpsgCode() == 3857;
}

}  // namespace

int CompareSpatialReferences(const SpatialReference& source, const SpatialReference& scheme) {
    if (source.IsUnknown() || scheme.IsUnknown() || source.SameCoordinateSystem(scheme))
        return 0;
    // From here on both systems are known and differ. A shared datum helps only towards web
    // mercator: a geographic source for a scheme in another projection of the same datum still
    // gives -1.
    if (!IsWebMercator(scheme) || IsWebMercator(source))
        return -1;
    if (source.SameDatum(scheme) || !CollectTransformationsBetween(source, scheme).empty())
        return 0;
    return 1;
}

void AddOnlineDetailLevels(TilingScheme& scheme) {
    // Each level halves the scale and resolution of the one before. Nothing looks for levels
    // already there, so a second call would add 20 and 21 again.
    scheme.levels.push_back({564.248588, 0.1492910708238085, 20});
    scheme.levels.push_back({282.124294, 0.07464553541190425, 21});
}

bool IsElevationKeyword(StringView keyword) {
    return EqualsNoCase(keyword, "SYLVARONLINE_ELEVATION_SCHEME") ||
           EqualsNoCase(keyword, "SYLVARONLINE_ELEVATION+_SCHEME");
}

std::optional<TilingScheme> OnlineTilingScheme(StringView keyword) {
    // The elevation keyword with a plus also passes IsElevationKeyword, so it gets both the LERC
    // settings and the two extra levels.
    const bool plus =
        EqualsNoCase(keyword, "SYLVARONLINE+_SCHEME") || EqualsNoCase(keyword, "SYLVARONLINE_ELEVATION+_SCHEME");
    if (!plus && !IsElevationKeyword(keyword) && !EqualsNoCase(keyword, "SYLVARONLINE_SCHEME"))
        return std::nullopt;
    std::optional<TilingScheme> scheme = InstalledTilingScheme(c_onlineSchemeFile);
    // Even a known keyword gives none when the installed scheme file yields no scheme.
    if (!scheme)
        return std::nullopt;
    if (IsElevationKeyword(keyword)) {
        scheme->tileFormat = "LERC";
        scheme->lercError = 0.1;
        // LERC is governed by its error limit, not by a quality, so the quality taken from the
        // installed scheme is dropped.
        scheme->compressionQuality.reset();
    }
    if (plus)
        AddOnlineDetailLevels(*scheme);
    scheme->storageFormat = c_storageCompact;
    return scheme;
}

bool IsPlainFolderName(StringView name) {
    // The length 10 is needed to keep the null character in the set, since a plain literal would
    // end before it. The comparison with Trim refuses names with blanks at either end.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(String("/\\:*?\"<>|\0", 10)) == name.npos && Trim(name) == name;
}

Message InvalidCacheName(StringView name) {
    return msg::NameHasInvalidCharacters(String(name), PlainFileName(name, "cache"));
}

bool IsCacheFolder(const String& path) {
    std::error_code error;
    // Without the test for an empty path, a conf.xml in the current directory would count. The
    // error code makes an unreadable path false instead of an exception.
    return !path.empty() && fs::is_regular_file(fs::path(path) / "conf.xml", error);
}

std::optional<fs::path> FindCacheConfigFiles(const fs::path& folder) {
    if (IsCacheFolder(folder.string()))
        return folder;
    std::vector<fs::path> folders;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_directory() && !entry.path().filename().string().starts_with("."))
            folders.push_back(entry.path());
    }
    // Directory iteration has no defined order; sorting makes the choice the same from run to run.
    std::ranges::sort(folders);
    for (const fs::path& each : folders) {
        if (IsCacheFolder(each.string()))
            return each;
    }
    return std::nullopt;
}

std::optional<TilingScheme> ReadPackagedTilingScheme(const fs::path& package) {
    try {
        const ZipReader reader(package.string());
        const ZipEntry* found = reader.Find("conf.xml");
        for (const ZipEntry& entry : reader.Entries()) {
            const size_t slash = entry.path.find('/');
            const bool inFolder = !entry.folder && slash != String::npos && entry.path.substr(slash) == "/conf.xml";
            // An entry at the root has no slash and is never replaced. Otherwise the smaller path
            // wins: "a/conf.xml" over "b/conf.xml". "a/b/conf.xml" does not count, because the
            // text from its first slash is "/b/conf.xml".
            if (inFolder && (!found || (found->path.find('/') != String::npos && entry.path < found->path)))
                found = &entry;
        }
        return found ? ParseTilingScheme(reader.Read(*found)) : std::nullopt;
    } catch (const Error&) {
        return std::nullopt;
    }
}

const DataType& ServiceAddressType() {
    static const DataType type("service address", [](const String& text, const ValueContext&) {
        if (!IsServerAddress(text))
            throw Error(Format("{} is no address of a service: give one that begins with http:// or https://.", text),
                        E_INVALIDARG);
        return Value(text);
    });
    return type;
}

std::optional<TilingScheme> ReadImportedTilingScheme(const String& path) {
    if (path.empty())
        return std::nullopt;
    std::error_code error;
    // A folder without conf.xml ends here and is not tried as a file. A web address is no
    // directory, so it goes on to the readers below.
    if (fs::is_directory(path, error))
        return IsCacheFolder(path) ? ReadTilingScheme(fs::path(path) / "conf.xml") : std::nullopt;
    if (std::optional<TilingScheme> scheme = ReadTilingScheme(path))
        return scheme;
    // A map service, by the capabilities of its WMTS, in a file or at the service's address.
    return ReadWmtsCapabilities(path);
}

StringArray MapDatumShifts(const ParameterValues& values, const MapDocument& document, const Map& map,
                           const SpatialReference& reference) {
    StringArray shifts;
    for (const auto& [system, extent] : MapSourceSystems(document, map)) {
        for (String& name : values.DatumShifts(system, reference, {}, extent)) {
            // Several sources may need the same transformation; it is listed once, in the place
            // where it first came up, and case is ignored.
            if (!FindNoCase(shifts, name))
                shifts.push_back(std::move(name));
        }
    }
    return shifts;
}

WKSEnvelope ExtentIn(const RasterDataset& raster, const SpatialReference& reference,
                     const StringArray& transformations) {
    const WKSEnvelope own = raster.Shape().grid.Extent();
    const SpatialReference from = raster.GetSpatialReference();
    // With an unknown system on either side there is nothing to project by, so the coordinates are
    // returned unchanged.
    if (from.IsUnknown() || reference.IsUnknown() || from.SameCoordinateSystem(reference))
        return own;
    return WithinTheWorld(reference, Projector(from, reference, {.transformations = transformations}).Project(own));
}

std::vector<AreaFeature> ReadAreaOfInterest(Execution& run, int index, const TilingScheme& scheme) {
    std::vector<AreaFeature> features;
    if (!run.Has(index))
        return features;
    // Only opening the area fails as a cursor that cannot be opened; a feature of it that no computation can use is
    // refused as such, naming it.
    Rows rows = OnFailure(msg::CannotCreateCursor(run.Text(index)), [&] {
        return run.Read(run.DecodeFeatureLayer(index).OnlyShapes().Usable(), scheme.Reference());
    });
    // Empty shapes are kept, so that an area whose features have no shape here is not mistaken for
    // no area at all.
    for (const Row& row : rows)
        features.push_back({row.oid, row.shape});
    return features;
}

std::vector<TileArea> TileAreasOf(const std::vector<AreaFeature>& features) {
    std::vector<TileArea> areas;
    for (const AreaFeature& feature : features)
        if (!feature.shape.IsEmpty())
            areas.push_back({feature.shape.Envelope(), MeetsShape(feature.shape)});
    // Tests the features, not the areas: no features means everything, while two features with
    // empty shapes give an empty list and so no tiles.
    if (features.empty())
        areas.push_back({{-1e300, -1e300, 1e300, 1e300}, {}});
    return areas;
}

WKSEnvelope AreaExtentOf(const std::vector<AreaFeature>& features) {
    WKSEnvelope extent;
    for (const AreaFeature& feature : features)
        extent.Include(feature.shape.Envelope());
    // An empty list passes and returns an empty extent; only features that all lack a shape are an
    // error.
    if (!features.empty() && extent.IsEmpty())
        throw Error(msg::AreaNotProjected(), E_FAIL);
    return extent;
}

std::function<bool(const WKSEnvelope&)> MeetsShape(const Geometry& shape) {
    // Captures a copy of the shape, so the function can outlive the feature it came from. It is
    // finer than the envelope: a tile in the open corner of an L-shaped area is turned down.
    return [shape](const WKSEnvelope& tile) { return Intersects(shape, tile); };
}

}  // namespace kessaline
