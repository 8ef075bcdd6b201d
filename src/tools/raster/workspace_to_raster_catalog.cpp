#include <filesystem>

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
        RasterCatalogLoader loader(
            catalog, setting.calculate
                         ? std::optional(StatisticsOptions{
                               .skipX = setting.skipX, .skipY = setting.skipY, .ignoreValues = setting.ignoreValues})
                         : std::nullopt);
        StringArray skipped;
        LoadFolderTree(run, loader, catalog, run.Path(InWorkspace), skipped);
        if (!skipped.empty())
            run.Warn(msg::RastersNotLoaded(Join(skipped, "; ")));
        run.CheckMayCommit();
        loader.Commit();
        run.Set(Output, target);
    }

    /// A folder is loaded before those below it, which come in the order of their names; hidden ones are passed by.
    void LoadFolderTree(Execution& run, RasterCatalogLoader& loader, const RasterCatalog& catalog, const String& folder,
                        StringArray& skipped) const {
        namespace fs = std::filesystem;
        run.Inform(msg::Loading(CanonicalPath(folder)));
        StringArray rasters;
        try {
            rasters = RastersIn(folder);
        } catch (const Error& error) {
            if (error.IsCancellation())
                throw;
            return run.Warn(msg::FolderNotLoaded(folder).With(error.what()));
        }
        const SpatialReference& reference = catalog.GetTable().Schema().geometry.spatialReference;
        for (const String& path : rasters) {
            run.CheckTrackCancel();
            // A file that cannot be read as a raster is left out and named, and the walk goes on.
            std::optional<RasterDataset> opened;
            try {
                opened = RasterDataset::Open(path);
            } catch (const Error& error) {
                if (error.IsCancellation())
                    throw;
                skipped.push_back(Format("{} ({})", path, error.what()));
                continue;
            }
            const RasterDataset& raster = *opened;
            const SpatialReference own = raster.GetSpatialReference();
            if (!run.Boolean(Project) && !own.IsUnknown() && !reference.IsUnknown() &&
                !own.SameCoordinateSystem(reference)) {
                skipped.push_back(path + " (in another coordinate system; load it with PROJECT_ONFLY)");
                continue;
            }
            loader.Add(raster, GPCatalogPath(path).GetFile(), run.Poller());
        }
        if (!run.Boolean(IncludeSubdirectories) || GPCatalogPath(folder).Format() != DataFormat::Shp)
            return;
        std::set<fs::path> folders;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            const String name = entry.path().filename().string();
            // A link that leads nowhere, or in a circle, is no folder.
            std::error_code unreachable;
            if (entry.is_directory(unreachable) && !name.starts_with('.') && !IsRasterFile(entry.path()) &&
                !IsGeodatabase(GPCatalogPath(entry.path().string()).Format()))
                folders.insert(entry.path());
        }
        for (const fs::path& below : folders)
            LoadFolderTree(run, loader, catalog, below.string(), skipped);
    }
};

template const ComponentClass& ClassOf<GPLoadWs2RasterCatalog>();

}  // namespace kessaline
