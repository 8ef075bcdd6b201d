/*
 * Walks a workspace and hands each raster that opens, and whose coordinate system is acceptable,
 * to a loader bound to the target catalog. The walk calls back once per folder, and the callback
 * either adds a raster or notes why it was left out. Those notes gather in one list across all
 * folders and become a single warning after the walk. Commit is called only once the walk has
 * ended without an error escaping it.
 */
#include "host/data/raster/raster_catalog.h"
#include "host/data/raster/raster_statistics.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPLoadWs2RasterCatalog final : public ToolComponent<GPLoadWs2RasterCatalog> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPLoadWs2RasterCatalog",
        .classId = "354BD205-0173-4ECF-B00E-F025FECEFEA8"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Workspace To Raster Catalog",
        .summary = "Loads every raster of a folder or geodatabase, and of the folders below it if asked, into a raster "
                   "catalog, one item each, named by its file.",
    };

private:
    // The enumerators stand in the same order as the declarations in ParameterInfo, from
    // InWorkspace at 0 to Output at 4; keep the two in step when adding or moving a parameter.
    enum Index { InWorkspace, Catalog, IncludeSubdirectories, Project, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_workspace", {2021, "Input Workspace"}, DataType::Workspace);
        list.Input("in_raster_catalog", {2293, "Target Raster Catalog"}, DataType::RasterCatalog);
        list.Switch("include_subdirectories", {3791, "Include Sub-directories"}, "INCLUDE_SUBDIRECTORIES", "NONE",
                    false);
        list.Switch("project", {2294, "Project on-the-fly"}, "PROJECT_ONFLY", "NONE", false);
        list.Derived("out_raster_catalog", {3152, "Output Raster Catalog"}, DataType::RasterCatalog).SameAs(Catalog);
    }

    void Execute(Execution& run) override {
        const String& target = run.Path(Catalog);
        const RasterCatalog catalog = OnFailure(msg::CannotOpen(target), [&] { return RasterCatalog::Open(target); });
        // The statistics environment's columns and rows to skip and values to ignore count for managed items.
        const RasterStatisticsSetting setting = StatisticsSettingOf(run.GetEnvironment());
        // An empty optional, passed when the environment's calculate flag is off, gives the loader
        // no statistics options at all, which differs from options with default values.
        RasterCatalogLoader loader(
            catalog,
            setting.calculate
                ? std::optional(StatisticsOptions{
                      .skipX = setting.skipX, .skipY = setting.skipY, .ignoreValues = setting.ignoreValues})
                : std::nullopt,
            run.GetEnvironment().GeographicTransformations());
        StringArray skipped;
        const SpatialReference& reference = catalog.GetTable().Schema().geometry.spatialReference;
        // A folder is loaded before those below it, and the walk goes on past a folder that cannot be read.
        WalkRasterFolders(
            run.Path(InWorkspace), run.Boolean(IncludeSubdirectories),
            [&](const String& folder, const StringArray& rasters, const Error* failure) {
                run.Inform(msg::Loading(CanonicalPath(folder)));
                // Returning here ends only this folder's callback, so its rasters are not tried.
                if (failure)
                    return run.Warn(msg::FolderNotLoaded(folder).With(failure->what()));
                for (const String& path : rasters) {
                    run.CheckTrackCancel();
                    // A file that cannot be opened as one raster is left out and named; a failure to load one that
                    // opens fails the run.
                    std::optional<RasterDataset> opened;
                    try {
                        opened = RasterDataset::Open(path);
                        opened->RequireBands();
                    } catch (const Error& error) {
                        // Cancellation arrives as an Error too; without the rethrow it would be
                        // listed as a skipped raster and the loop would go on.
                        if (error.IsCancellation())
                            throw;
                        skipped.push_back(Format("{} ({})", path, error.what()));
                        continue;
                    }
                    const SpatialReference own = opened->GetSpatialReference();
                    // A raster is turned away only when both systems are known and differ. With
                    // Project off, one with an unknown system is still added.
                    if (!run.Boolean(Project) && !own.IsUnknown() && !reference.IsUnknown() &&
                        !own.SameCoordinateSystem(reference)) {
                        skipped.push_back(path + " (in another coordinate system; load it with PROJECT_ONFLY)");
                        continue;
                    }
                    // Only the file part of the path is passed as the name, so a/x.tif and b/x.tif
                    // both arrive as x.tif.
                    loader.Add(*opened, GPCatalogPath(path).GetFile(), run.Poller());
                }
            },
            run.Poller());
        if (!skipped.empty())
            run.Warn(msg::RastersNotLoaded(Join(skipped, "; ")));
        // The last check comes before Commit, and the output is set only after Commit returns.
        run.CheckMayCommit();
        loader.Commit();
        run.Set(Output, target);
    }
};

template struct ClassRecordOf<GPLoadWs2RasterCatalog>;

}  // namespace kessaline
