/*
 * Exports chosen levels of a tile cache to a new cache folder or a tile package. Validation fills
 * in the scales that hold tiles and refuses a target that would overwrite the source. Execution
 * turns the scales back into level positions and then takes one of three routes: pack the source
 * folder as it is, copy level folders file by file, or copy tile by tile. Output is built apart
 * from its final place and committed or published as the last step, so an earlier error leaves the
 * target as it was. Damaged tiles are gathered along the way and reported in one warning.
 */
#include <filesystem>

#include "host/data/catalog.h"
#include "host/data/files/folder_revision.h"
#include "host/data/package/package.h"
#include "host/framework/messages.h"
#include "platform/directories.h"
#include "server/tilecache/messages.h"
#include "server/tilecache/tile_cache_tools.h"
#include "server/tool_component.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// Copies a level's folder file by file, leaving files that the target has; false where a file cannot be copied.
/// Copies the files of a level as they are, but for a bundle that cannot be read: why the first that was not
/// copied was not, or nothing where every one was.
String CopyFolderTree(const fs::path& from, const fs::path& to) {
    // The lambda below and the filesystem calls share this one error code: each call sets it, and
    // note reads and clears it before the next call.
    std::error_code error;
    String failure;
    // Keeps the first failure only, but clears the code each time so that the error of one file is
    // not charged to the next. If the second and fourth of five files fail, the message names the
    // second and the other three are still copied.
    const auto note = [&](const fs::path& file) {
        if (error && failure.empty())
            failure = Format("{} cannot be copied: {}.", file.string(), error.message());
        error.clear();
    };
    fs::create_directories(to, error);
    note(to);
    // If the source folder cannot be opened, the iterator sets the code and the loop has no
    // passes; the note after the loop then reports the folder itself.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(from, error)) {
        const fs::path target = to / fs::relative(entry.path(), from);
        if (entry.is_directory()) {
            fs::create_directories(target, error);
        } else if (!fs::exists(target)) {
            // A bundle is checked before it is copied, so one that fails the check does not reach
            // the target. The catch is inside the loop, so the files after it still go across.
            try {
                if (EqualsNoCase(entry.path().extension().string(), ".bundle"))
                    CheckTileBundle(entry.path());
                fs::copy_file(entry.path(), target, error);
            } catch (const Error& damaged) {
                if (failure.empty())
                    failure = damaged.GetMessage().text;
            }
        }
        note(entry.path());
    }
    note(from);
    return failure;
}

/// Whether every bundle of the levels can be read, so that the cache may go into a package as it is; the damaged
/// tiles that they hold are noted.
bool EveryBundleReads(const TileCache& cache, std::span<const int> levels, DamagedTiles& damaged, const Poll& poll) {
    // The loop goes on past a bad bundle, so that the damage noted covers all the levels and not
    // just those up to the first failure. Without levels the answer is true.
    bool read = true;
    for (const int level : levels)
        damaged.Add(CheckLevelTiles(cache, level, poll, &read));
    return read;
}

}  // namespace

// The parameter values are read through the same helpers, Package and TargetOf, in validation and
// execution, so both agree on the kind of output and on its path.
class GPLocalCacheExportTileCache final : public ToolComponent<GPLocalCacheExportTileCache> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPLocalCacheExportTileCache",
        .classId = "60CCC69C-D8DB-4248-A313-8E33318C7C6E"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Export Tile Cache",
        .summary = "Copies the tiles of chosen scales of a tile cache, or those within an area of interest, into a new "
                   "cache, compact or exploded, or into a tile package (.tpk).",
    };

private:
    // Positions of the parameters in the order ParameterInfo adds them; the two lists must change
    // together.
    enum Index { Source, TargetFolder, TargetName, ExportType, StorageType, Scales, AreaOfInterest, OutCache };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_cache_source", {5883, "Input Tile Cache"},
                   DataType::Composite({DataType::RasterLayer, DataType::Folder}));
        list.Input("in_target_cache_folder", {5884, "Output Tile Cache Location"}, DataType::Folder);
        list.Input("in_target_cache_name", {5888, "Output Tile Cache Name"}, DataType::Text);
        list.Input("export_cache_type", {5885, "Export Cache As"}, DataType::Text)
            .Keywords("TILE_CACHE,TILE_PACKAGE")
            .Optional("TILE_CACHE");
        list.Input("storage_format_type", {5873, "Storage Format"}, DataType::Text)
            .Keywords("COMPACT,EXPLODED")
            .Optional("COMPACT");
        list.Input("scales", {5878, "Scales [Pixel Size] (Estimated Disk Space)"},
                   DataType::MultiValue(DataType::Double))
            .Optional();
        list.Input("area_of_interest", {5859, "Area of Interest"}, DataType::FeatureLayer).Optional();
        list.Derived("out_cache", {5888, "Output Tile Cache Name"},
                     DataType::Composite({DataType::Folder, DataType::File}));
    }

    static bool Package(const ParameterValues& values) { return EqualsNoCase(values.Text(ExportType), "TILE_PACKAGE"); }

    /// Where the cache or package goes.
    static fs::path TargetOf(const ParameterValues& values) {
        // An absolute name on the right of the slash would replace the folder on the left, so
        // callers check the name with IsPlainFolderName before they come here.
        fs::path path = fs::absolute(values.Text(TargetFolder)) / values.Text(TargetName);
        // The extension is appended, not put in place of another: "roads.v2" becomes
        // "roads.v2.tpk", while "roads.TPK" stays as it is.
        if (Package(values) && !EqualsNoCase(path.extension().string(), ".tpk"))
            path += ".tpk";
        return path.lexically_normal();
    }

    void Validate(Validation& validation) override {
        const String& source = validation.Text(Source);
        if (validation.UpdateValues()) {
            // A package is always compact, so the choice is set and then locked.
            if (Package(validation))
                validation.Set(StorageType, "COMPACT");
            validation.EnableParameter(StorageType, !Package(validation));
            // A scale list that the user typed stays, also one that cannot be read, so that its check tells why.
            if (IsCacheFolder(source) && !validation.Has(Scales) && !validation.IsAltered(Scales)) {
                if (const std::optional<TilingScheme> scheme = ReadTilingScheme(fs::path(source) / "conf.xml")) {
                    StringArray scales;
                    const TileCache cache(source, *scheme);
                    // Only levels that take up space on disk are offered. A scheme of 20 levels
                    // with tiles in 5 of them gives a list of 5 scales.
                    for (int level = 0; level < std::ssize(scheme->levels); ++level) {
                        if (cache.LevelBytes(level) > 0)
                            scales.push_back(NumberText(scheme->levels[level].scale));
                    }
                    validation.Set(Scales, Join(scales, ";"));
                    // The new cache keeps the storage of the source by default; a format the user
                    // chose is left alone.
                    if (!Package(validation) && !validation.IsAltered(StorageType))
                        validation.Set(StorageType, scheme->IsExploded() ? "EXPLODED" : "COMPACT");
                }
            }
            // Gives later tools in a model the output path before this tool has run.
            if (validation.Has(TargetFolder) && IsPlainFolderName(validation.Text(TargetName)))
                validation.Set(OutCache, TargetOf(validation).string());
        }
        if (!validation.InternalValidate())
            return;
        // The checks from here on return at the first problem. Their order matters: the name has
        // to pass as a plain folder name before TargetOf builds the paths that the overwrite and
        // replace checks compare.
        if (validation.Has(Source) && !IsCacheFolder(source))
            return validation.SetBadParameter(Source, msg::NotACacheSource(source));
        if (validation.Has(TargetName) && !IsPlainFolderName(validation.Text(TargetName)))
            return validation.SetBadParameter(TargetName, InvalidCacheName(validation.Text(TargetName)));
        // A cache exported over itself would be read while it is replaced.
        if (validation.Has(Source) && validation.Has(TargetFolder) && validation.Has(TargetName) &&
            WouldOverwrite(TargetOf(validation).string(), source))
            return validation.SetBadParameter(TargetName, msg::OutputIsInput(TargetOf(validation).string(), source));
        if (validation.Has(TargetFolder) && validation.Has(TargetName))
            validation.CheckReplaceable(TargetName, TargetOf(validation).string(), fs::exists(TargetOf(validation)));
    }

    void Execute(Execution& run) override {
        const fs::path sourceFolder = fs::absolute(run.Text(Source)).lexically_normal();
        const TileCache source = TileCache::Open(sourceFolder);
        const TilingScheme& scheme = source.Scheme();
        // Tested again because the path is built from this name right below, whatever validation
        // has or has not done.
        if (!IsPlainFolderName(run.Text(TargetName)))
            throw Error(InvalidCacheName(run.Text(TargetName)), E_INVALIDARG);
        const fs::path target = TargetOf(run);
        const bool package = Package(run);
        TilingScheme targetScheme = scheme;
        // The package test comes in here as well, so a package is compact even where the storage
        // parameter still says EXPLODED.
        targetScheme.storageFormat =
            EqualsNoCase(run.Text(StorageType), "EXPLODED") && !package ? c_storageExploded : c_storageCompactV1;
        // True where one side is exploded and the other compact. The tiles then have to be
        // rewritten one by one, since the folders of one form do not serve the other.
        const bool formatChanges = targetScheme.IsExploded() != scheme.IsExploded();

        // The levels of the scales asked for that the cache has tiles of.
        std::vector<int> levels;
        // Holds each scale that reads as a number, also those without tiles, for the scale range
        // of the package; levels holds only positions that can be copied.
        std::vector<double> requested;
        for (const Value& value : run[Scales].Members()) {
            const std::optional<double> scale = value.Number();
            if (!scale)
                continue;
            requested.push_back(*scale);
            const auto level =
                std::ranges::find_if(scheme.levels, [&](const TilingLevel& l) { return IsScaleOfLevel(*scale, l); });
            // For a scale that matches no level this is one past the last position. The test below
            // looks for that first, so LevelBytes is not asked about a level that does not exist.
            const int position = static_cast<int>(level - scheme.levels.begin());
            if (level != scheme.levels.end() && source.LevelBytes(position) > 0)
                levels.push_back(position);
            else
                run.Inform(msg::TilesMayBeMissing(NumberText(*scale), NumberText(*scale)));
        }
        const std::vector<AreaFeature> area = ReadAreaOfInterest(run, AreaOfInterest, scheme);
        WKSEnvelope extent;
        // The source may record several extents; their union is what an area of interest is tested
        // against and what an export without an area records.
        for (const WKSEnvelope& recorded : ReadCacheExtents(sourceFolder / "conf.cdi"))
            extent.Include(recorded);
        const WKSEnvelope areaExtent = AreaExtentOf(area);
        // Where the cache records no extent there is nothing to compare with, and the export goes
        // ahead.
        if (!area.empty() && !extent.IsEmpty() && !areaExtent.Intersects(extent))
            throw Error(msg::AreaOutsideCache(), E_INVALIDARG);

        // Levels that hold tiles, whether asked for or not; packing the source folder whole is
        // right only if the request covers them all.
        std::set<int> all;
        for (int level = 0; level < std::ssize(scheme.levels); ++level) {
            if (source.LevelBytes(level) > 0)
                all.insert(level);
        }
        // A cache packed whole goes as it is, unless a bundle of it cannot be read: then its levels are copied,
        // which names the bundle and leaves its level out.
        DamagedTiles damaged;
        // Sets are compared so that the order of the scales and repeats among them do not matter.
        // Reading the bundles comes last because it is the costly test, and it is skipped once a
        // cheaper one has failed.
        const bool direct = package && area.empty() && !formatChanges &&
                            std::set<int>(levels.begin(), levels.end()) == all &&
                            EveryBundleReads(source, levels, damaged, run.Poller());
        // The new cache is made in a private folder beside its place, and moves there whole.
        std::optional<PackageWriter> writer;
        std::optional<FolderRevision> revision;
        fs::path cacheFolder;
        // Exactly one of writer and revision is set from here on, and the commit steps at the end
        // go by which one it is.
        if (package) {
            writer.emplace(target);
            // The folder has the name the tree gets inside the package, the target without its
            // extension: "roads.tpk" holds "roads".
            cacheFolder = writer->Stage() / target.stem();
        } else {
            // A cache that the new one replaces goes as it takes its place.
            revision.emplace(target, "conf.xml", target.string(), false);
            cacheFolder = revision->Path();
        }
        // On the direct route nothing is written to cacheFolder; the source folder itself goes
        // into the package, configuration files included.
        if (!direct) {
            OnFailure(msg::CannotWriteCacheConfiguration((cacheFolder / "conf.xml").string()), [&] {
                fs::create_directories(cacheFolder);
                WriteTilingScheme(targetScheme, cacheFolder / "conf.xml");
            });
            // With an area of interest the new cache records the envelope of that area, and
            // otherwise the joined extent of the source. If that is empty, no conf.cdi is written.
            const WKSEnvelope recorded = area.empty() ? extent : areaExtent;
            if (!recorded.IsEmpty())
                OnFailure(msg::CannotWriteCacheProperties((cacheFolder / "conf.cdi").string()),
                          [&] { AppendExtentToCdi(cacheFolder / "conf.cdi", recorded); });
            if (fs::exists(sourceFolder / "conf.properties"))
                fs::copy_file(sourceFolder / "conf.properties", cacheFolder / "conf.properties",
                              fs::copy_options::skip_existing);
            // The bundle check above may already have noted damage in these levels. CopyLevels
            // checks them again, so without this reset the same tiles would be reported twice.
            damaged = {};
            CopyLevels(run, source, TileCache(cacheFolder, targetScheme), levels, area, formatChanges, damaged);
        }
        if (const std::optional<String> warning = damaged.Warning(source))
            run.Warn(*warning);
        if (writer) {
            PackageManifest manifest{.kind = "tile", .type = "Tile Package"};
            manifest.options.emplace_back("CreateServiceDefinition", true);
            // Scales are denominators, so the smallest map scale is the largest number: with
            // 500000 and 4000 asked for, MinScale is 500000 and MaxScale is 4000. The test for an
            // empty list also keeps max_element from returning an end iterator that would be
            // dereferenced.
            if (!requested.empty()) {
                manifest.options.emplace_back("MinScale", *std::ranges::max_element(requested));
                manifest.options.emplace_back("MaxScale", *std::ranges::min_element(requested));
            }
            writer->AddTree(target.stem().string(), direct ? sourceFolder : cacheFolder, false);
            run.CheckMayCommit();
            OnFailure(msg::CannotWritePackage(target.string()), [&] { writer->Commit(manifest); });
        }
        if (revision) {
            run.CheckMayCommit();
            OnFailure(msg::CannotCreateOutput(target.string()), [&] { revision->Publish(); });
        }
        run.Set(OutCache, target.string());
    }

    /// Copies the levels folder by folder, or tile by tile where an area limits them or the storage changes.
    static void CopyLevels(Execution& run, const TileCache& source, const TileCache& target,
                           std::span<const int> levels, const std::vector<AreaFeature>& area, bool formatChanges,
                           DamagedTiles& damaged) {
        const TilingScheme& scheme = source.Scheme();
        // Becomes true once a level is copied without failure. It starts true when there are no
        // levels to copy, so an empty request does not count as a failed one.
        bool any = levels.empty();
        // Why a level was not copied whole: nothing where it was.
        const auto report = [&](int level, const String& failure) {
            if (failure.empty())
                any = true;
            else
                run.Warn(msg::LevelNotCopied(NumberText(scheme.levels[level].scale)).With(failure));
        };
        // Whole folders can be copied only if all tiles are wanted in the form they have;
        // otherwise each tile has to be picked or rewritten.
        if (area.empty() && !formatChanges) {
            for (const int level : levels) {
                run.CheckTrackCancel();
                run.Inform(msg::CopyingLevel(NumberText(scheme.levels[level].scale)));
                const String failure = CopyFolderTree(source.LevelFolder(level), target.LevelFolder(level));
                // Looks at the source, not at the copy, so damaged tiles are noted even where the
                // level's files were copied without trouble.
                damaged.Add(CheckLevelTiles(source, level, run.Poller()));
                report(level, failure);
            }
        } else {
            const std::vector<TileArea> areas = TileAreasOf(area);
            std::vector<std::pair<int, int>> pairs;
            // Source and target share one list of levels, so each position maps to itself.
            for (const int level : levels)
                pairs.emplace_back(level, level);
            // First failure of each level over all areas. A level may be copied once per area, and
            // reporting after the loops gives it one warning instead of one per area. A level
            // without an entry reads as an empty text, which counts as copied.
            std::map<int, String> failed;
            for (const TileArea& each : areas) {
                for (const LevelCopy& copy : CopyTiles(source, target, pairs, each, true, damaged, run.Poller()))
                    if (String& first = failed[copy.level]; first.empty())
                        first = copy.failure;
            }
            for (const int level : levels)
                report(level, failed[level]);
        }
        // One good level is enough to go on, with warnings for the others. If none was copied the
        // error leaves Execute before the commit, so no empty cache takes the target's place.
        if (!any)
            throw Error(msg::NoLevelCopied(), E_FAIL);
    }
};

template struct ClassRecordOf<GPLocalCacheExportTileCache>;

}  // namespace kessaline
