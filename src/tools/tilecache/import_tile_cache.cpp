/*
 * Copies the tiles of chosen scales from one tile cache, or from a tile package, into an existing
 * cache on the same grid. Validate proposes scales from the target's own levels and compares the
 * two schemes. Execute compares them again on the opened caches before it copies. SourceCache
 * turns the source into a plain folder, and the target is worked on through a FolderRevision, so
 * the visible cache changes at Publish, the last step that can alter it. Levels are passed to the
 * copy as pairs of positions, the source's first and the target's second.
 */
#include <filesystem>

#include "host/data/catalog.h"
#include "host/data/files/folder_revision.h"
#include "host/data/package/package.h"
#include "host/framework/messages.h"
#include "server/tilecache/messages.h"
#include "server/tilecache/tile_cache_tools.h"
#include "server/tool_component.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// The cache that a source names: a cache folder, or the cache folder of a tile package unpacked privately for as
/// long as the object lives.
class SourceCache {
public:
    // The path is judged by its extension alone, in either case: World.TPK is unpacked, while
    // another path is taken as the cache folder without a look at the disk. If a check below
    // throws, m_package is already set, so its destructor still runs and releases the unpacked
    // package.
    explicit SourceCache(const fs::path& path) {
        if (!EqualsNoCase(path.extension().string(), ".tpk")) {
            m_folder = path;
            return;
        }
        OnFailure(msg::CannotUnpackTilePackage(path.string()), [&] {
            m_package = std::make_unique<UnpackedPackage>(path);
            if (!EqualsNoCase(m_package->Manifest().kind, "tile"))
                throw Error(Format("{} is a package of the kind \"{}\", not a tile package.", path.string(),
                                   m_package->Manifest().kind),
                            E_INVALIDARG);
            const std::optional<fs::path> folder = FindCacheConfigFiles(m_package->Folder());
            if (!folder)
                throw Error(Format("{} holds no tile cache.", path.string()), E_INVALIDARG);
            m_folder = *folder;
        });
    }

    // The reference is good for as long as this object lives, and for a package so is the folder
    // itself.
    const fs::path& Folder() const { return m_folder; }

private:
    // Null for a plain folder. Otherwise it owns the package whose folder holds m_folder, so the
    // two must stay together.
    std::unique_ptr<UnpackedPackage> m_package;
    fs::path m_folder;
};

}  // namespace

class GPLocalCacheImportTileCache final : public ToolComponent<GPLocalCacheImportTileCache> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPLocalCacheImportTileCache",
        .classId = "8E84B4AD-B81B-49A0-9DC5-92019F1C566A"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Import Tile Cache",
        .summary = "Copies the tiles of chosen scales of a tile cache or a tile package (.tpk) into an existing cache "
                   "of the same tiling scheme, merged with the tiles there or over them.",
    };

private:
    // These are positions in the list that ParameterInfo builds, so both must keep one order:
    // Scales is 2 and is declared by the third call.
    enum Index { Target, Source, Scales, AreaOfInterest, Overwrite, OutCache };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_cache_target", {5881, "Target Tile Cache"},
                   DataType::Composite({DataType::RasterLayer, DataType::Folder}));
        list.Input("in_cache_source", {5882, "Source Tile Cache"},
                   DataType::Composite({DataType::RasterLayer, DataType::Folder, DataType::File}));
        list.Input("scales", {5878, "Scales [Pixel Size] (Estimated Disk Space)"},
                   DataType::MultiValue(DataType::Double))
            .Optional();
        list.Input("area_of_interest", {5859, "Area of Interest"}, DataType::FeatureLayer).Optional();
        list.Switch("overwrite", {31243, "Overwrite Tiles"}, "OVERWRITE", "MERGE", false);
        list.Derived("out_tile_cache", {5881, "Target Tile Cache"}, DataType::Folder).SameAs(Target);
    }

    /// Where the source and the target differ so that the tiles of one do not fit the other.
    static void CheckAgreement(Validation& validation, const TilingScheme& target, const TilingScheme& source) {
        for (const Value& value : validation[Scales].Members()) {
            const double scale = value.Number().value_or(0);
            const auto in = [&](const TilingScheme& scheme) -> std::optional<int> {
                // Runs from the last level back, so where two levels match a scale the later one
                // gives the id.
                for (const TilingLevel& level : scheme.levels | std::views::reverse) {
                    if (IsScaleOfLevel(scale, level))
                        return level.id;
                }
                return std::nullopt;
            };
            const std::optional<int> id = in(target);
            // An equal scale is not enough, as the level ids must agree too: a scale of 4000 that
            // is level 3 in the target and level 5 in the source is refused.
            if (!id || std::ranges::none_of(source.levels, [&](const TilingLevel& level) {
                    return IsScaleOfLevel(scale, level) && level.id == *id;
                }))
                return validation.SetBadParameter(Scales, msg::ScaleNotInBoth(value.Text()));
        }
        if (TileOrigin(source) != TileOrigin(target))
            return validation.SetBadParameter(Source, msg::OriginsDiffer());
        if (!EqualsNoCase(source.tileFormat, target.tileFormat))
            return validation.SetBadParameter(Source, msg::TileFormatsDiffer(source.tileFormat, target.tileFormat));
        if (!source.Reference().SameCoordinateSystem(target.Reference()))
            return validation.SetBadParameter(Source, msg::SystemsDiffer());
    }

    void Validate(Validation& validation) override {
        const String& target = validation.Text(Target);
        const String& source = validation.Text(Source);
        std::optional<TilingScheme> targetScheme;
        // Read before anything is proposed or checked, since both need it. It stays empty for a
        // folder that is no cache or whose conf.xml cannot be read, and the target check below
        // then reports it.
        if (IsCacheFolder(target))
            targetScheme = ReadTilingScheme(fs::path(target) / "conf.xml");
        if (validation.UpdateValues() && targetScheme) {
            const TileFormat format = TileFormatOf(*targetScheme);
            // For LERC and JPEG targets the switch is set to OVERWRITE and locked. For the other
            // formats it is enabled and keeps its value.
            const bool only = format == TileFormat::Lerc || format == TileFormat::Jpeg;
            if (only)
                validation.Set(Overwrite, "OVERWRITE");
            validation.EnableParameter(Overwrite, !only);
            // A scale list that the user typed stays, also one that cannot be read, so that its check tells why.
            if (!validation.Has(Scales) && !validation.IsAltered(Scales)) {
                StringArray scales;
                // Proposes every scale of the target: levels of 4000 and 2000 give "4000;2000".
                for (const TilingLevel& level : targetScheme->levels)
                    scales.push_back(NumberText(level.scale));
                validation.Set(Scales, Join(scales, ";"));
            }
        }
        if (!validation.InternalValidate())
            return;
        // A readable conf.xml alone does not make a target; the _alllayers folder must be there as
        // well.
        if (validation.Has(Target) && (!targetScheme || !fs::is_directory(fs::path(target) / "_alllayers")))
            return validation.SetBadParameter(Target, msg::NotATargetCache(target));
        if (!validation.Has(Source))
            return;
        if (validation.Has(Target) && WouldOverwrite(target, source))
            return validation.SetBadParameter(Source, msg::OutputIsInput(target, source));
        std::optional<TilingScheme> sourceScheme;
        // A package is checked through its manifest and its packaged scheme. No SourceCache is
        // made here, so the private unpacking is left to Execute.
        if (fs::is_regular_file(source)) {
            if (!EqualsNoCase(fs::path(source).extension().string(), ".tpk"))
                return validation.SetBadParameter(
                    Source, msg::NotACacheLocation(Format(
                                "{} is a file of another kind. Give a .tpk, or the folder of a tile cache.", source)));
            const std::optional<PackageManifest> manifest = ReadPackageManifest(source);
            if (!manifest || !EqualsNoCase(manifest->kind, "tile"))
                return validation.SetBadParameter(Source, msg::CannotUnpackTilePackage(source));
            sourceScheme = ReadPackagedTilingScheme(source);
            if (!sourceScheme)
                return validation.SetBadParameter(Source, msg::CannotUnpackTilePackage(source));
        } else {
            if (!IsCacheFolder(source) || !fs::is_directory(fs::path(source) / "_alllayers"))
                return validation.SetBadParameter(Source, msg::NotASourceCache(source));
            sourceScheme = ReadTilingScheme(fs::path(source) / "conf.xml");
            if (!sourceScheme)
                return validation.SetBadParameter(
                    Source, msg::UnreadableCacheConfiguration((fs::path(source) / "conf.xml").string()));
        }
        // The target's scheme is missing at this point only when no target has been given yet, and
        // then there is nothing to compare.
        if (targetScheme && sourceScheme)
            CheckAgreement(validation, *targetScheme, *sourceScheme);
    }

    void Execute(Execution& run) override {
        // Declared before the cache that reads from its folder, so it is destroyed after it and an
        // unpacked package outlasts its reader.
        const SourceCache unpacked(fs::absolute(run.Text(Source)));
        TileCache source = TileCache::Open(unpacked.Folder());
        // The folder opened may be the private one of a package, so the cache is given the path
        // that the user named.
        source.ShowAs(fs::absolute(run.Text(Source)).lexically_normal());
        const fs::path targetFolder = fs::absolute(run.Text(Target)).lexically_normal();
        // The target's new state is written apart and takes its place whole.
        FolderRevision revision(targetFolder, "conf.xml", targetFolder.string());
        TileCache target = TileCache::Open(revision.Path());
        target.ShowAs(targetFolder);
        const TilingScheme& scheme = target.Scheme();
        // Tiles are copied only between caches on one grid, which validation holds them to.
        if (TileOrigin(source.Scheme()) != TileOrigin(scheme) ||
            !EqualsNoCase(source.Scheme().tileFormat, scheme.tileFormat) ||
            !source.Scheme().Reference().SameCoordinateSystem(scheme.Reference()))
            throw Error(msg::CachesDiffer(unpacked.Folder().string(), targetFolder.string(),
                                          "origins, tile formats or coordinate systems"),
                        E_INVALIDARG);
        // Each level of the source by its position, with the target's level of the same id and scale.
        std::vector<std::pair<int, int>> levels;
        // A scale that the source lacks is skipped, while one that the source has but the target
        // lacks under the same id ends the run. With source ids 5, 6, 7 and target ids from 0 up,
        // the scale of id 6 gives the pair (1, 6).
        for (const Value& value : run[Scales].Members()) {
            const double scale = value.Number().value_or(0);
            const auto level = std::ranges::find_if(
                source.Scheme().levels, [&](const TilingLevel& each) { return IsScaleOfLevel(scale, each); });
            if (level == source.Scheme().levels.end())
                continue;
            const int position = static_cast<int>(level - source.Scheme().levels.begin());
            const auto same = std::ranges::find_if(scheme.levels, [&](const TilingLevel& each) {
                return IsScaleOfLevel(scale, each) && each.id == level->id;
            });
            if (same == scheme.levels.end())
                throw Error(msg::ScaleNotInBoth(value.Text()), E_INVALIDARG);
            if (fs::is_directory(source.LevelFolder(position)))
                levels.emplace_back(position, static_cast<int>(same - scheme.levels.begin()));
        }
        const int instances = run.GetEnvironment().Threads().value_or(ThreadCount());
        if (instances > 0)
            run.Inform(msg::InstancesForImport(std::to_string(instances)));
        const std::vector<AreaFeature> area = ReadAreaOfInterest(run, AreaOfInterest, scheme);
        WKSEnvelope extent;
        // The recorded extents are united. Where none is recorded the union stays empty, and the
        // test of the area against it is passed over.
        for (const WKSEnvelope& recorded : ReadCacheExtents(unpacked.Folder() / "conf.cdi"))
            extent.Include(recorded);
        const WKSEnvelope areaExtent = AreaExtentOf(area);
        if (!area.empty() && !extent.IsEmpty() && !areaExtent.Intersects(extent))
            throw Error(msg::AreaOutsideCache(), E_INVALIDARG);
        const WKSEnvelope recorded = area.empty() ? extent : areaExtent;
        // Written into the revision, while the message on failure names the target's path that the
        // user knows.
        if (!recorded.IsEmpty())
            OnFailure(msg::CannotWriteCacheProperties((targetFolder / "conf.cdi").string()),
                      [&] { AppendExtentToCdi(revision.Path() / "conf.cdi", recorded); });
        const bool overwrite = run.Boolean(Overwrite);
        const std::vector<TileArea> areas = TileAreasOf(area);
        // A setting of 0 threads gives no message above and is raised to 1 here.
        const ThreadLimit limit(std::max(instances, 1));
        // A level that fails is warned of; a run in which every level failed imported nothing and fails.
        bool any = levels.empty();
        // Shared by the copies of all areas, so that damaged tiles are reported in one warning
        // after the loop.
        DamagedTiles damaged;
        for (const TileArea& each : areas) {
            for (const LevelCopy& copy : CopyTiles(source, target, levels, each, overwrite, damaged, run.Poller())) {
                // The level in each report is a position in the target's levels, neither an id nor
                // a position in the source.
                run.Inform(msg::ImportingLevel(NumberText(scheme.levels[copy.level].scale)));
                if (!copy.failure.empty())
                    run.Warn(msg::LevelNotImported(NumberText(scheme.levels[copy.level].scale), copy.failure));
                any = any || copy.failure.empty();
            }
        }
        // Thrown ahead of Publish, so the target keeps the state it had.
        if (!any)
            throw Error(msg::NoLevelCopied(), E_FAIL);
        if (const std::optional<String> warning = damaged.Warning(source))
            run.Warn(*warning);
        run.CheckMayCommit();
        revision.Publish();
        run.Set(OutCache, targetFolder.string());
    }
};

template struct ClassRecordOf<GPLocalCacheImportTileCache>;

}  // namespace kessaline
