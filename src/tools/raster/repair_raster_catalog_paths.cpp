/*
 * Points the items of a raster catalog or a mosaic dataset from one folder to another, or removes
 * the items whose raster cannot be read. Execute divides first by the kind of input: a mosaic
 * dataset goes to RepairMosaicDataset, which edits the opened object and completes the edits with
 * Finish, while a catalog is handled in place through its table. On both paths FIX refuses an
 * empty original or new path before any item is changed.
 */
#include <filesystem>

#include "host/data/mosaic/mosaic_items.h"
#include "host/data/raster/raster_catalog.h"
#include "server/image_tool.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPRepairRasterCatalogPaths final : public ToolComponent<GPRepairRasterCatalogPaths> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPRepairRasterCatalogPaths",
        .classId = "91257BDE-F712-4CF3-848F-05C92B43450C"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Repair Raster Catalog Paths",
        .summary = "Points the items of an unmanaged raster catalog or a mosaic dataset at the rasters' new folder "
                   "(FIX), or deletes the items whose raster cannot be read (REMOVE).",
    };

private:
    enum Index { Input, Mode, OriginalPath, NewPath, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_raster_catalog", {246, "Input Data"},
                   DataType::Composite({DataType::RasterCatalogLayer, DataType::MosaicDataset}));
        list.Input("repair_mode", {2265, "Repair Mode"}, DataType::Text).Keywords("FIX,REMOVE").Default("FIX");
        list.Input("original_path", {5367, "Original Path"}, DataType::Text).Optional();
        list.Input("new_path", {5368, "New Path"}, DataType::Folder).Optional();
        list.Derived("out_raster_catalog", {3152, "Output Raster Catalog"}, DataType::RasterCatalogLayer).SameAs(Input);
    }

    // Letter case does not matter, and any other text is handled as REMOVE.
    static bool IsFix(const ParameterValues& values) { return EqualsNoCase(values.Text(Mode), "FIX"); }

    void Validate(Validation& validation) override {
        const bool fix = IsFix(validation);
        // REMOVE looks at neither path, so both are switched off there.
        validation.EnableParameter(OriginalPath, fix);
        validation.EnableParameter(NewPath, fix);
        // The folder that the rasters were moved from is usually gone, and the new one may be made later.
        const String& original = validation.Text(OriginalPath);
        // With an error code, exists returns false for a path it cannot examine instead of
        // throwing, so such a path also gets the warning. It remains a warning, and the tool can
        // still run.
        std::error_code unreadable;
        if (fix && !original.empty() && original != "*" && !std::filesystem::exists(original, unreadable))
            validation.SetWarningParameter(OriginalPath, msg::InvalidPath());
        // The check of the item paths needs an input that has passed the general validation.
        if (!validation.InternalValidate() || !validation.Has(Input))
            return;
        CheckItemPathsParameter(validation, Input, msg::NotUnmanagedCatalog());
    }

    /// A mosaic dataset's items are repaired, or lose those whose raster is gone, in one commit.
    void RepairMosaicDataset(Execution& run, const String& original, const String& replacement) {
        MosaicDataset mosaic = MosaicDataset::Open(run.Path(Input));
        // Refused before either mode has touched an item.
        if (mosaic.IsReferenced())
            throw Error(msg::MosaicIsReferenced(mosaic.Path()), E_INVALIDARG);
        // The old and new folder form a single pair. In the other branch updateExisting is off, so
        // the synchronization is asked only to drop broken items and not to refresh the rest.
        if (IsFix(run))
            RepairPaths(mosaic, {{original, replacement}}, {});
        else
            SynchronizeItems(mosaic, {.updateExisting = false, .removeBroken = true}, run.Poller());
        // Asked after the edits and before Finish, so a refusal here leaves them uncompleted.
        run.CheckMayCommit();
        mosaic.Finish();
        if (IsFix(run))
            run.Inform(msg::ItemPathsRepaired(mosaic.EditedItemPaths()));
    }

    void Execute(Execution& run) override {
        if (IsMosaicDataset(run.Path(Input))) {
            run.Set(Output, run.Text(Input));
            const String& given = run.Text(OriginalPath);
            const String original = given.empty() || given == "*" ? given : std::filesystem::absolute(given).string();
            if (IsFix(run) && (original.empty() || !run.Has(NewPath)))
                throw Error("Invalid original and new path strings.", E_FAIL);
            // REMOVE needs no new folder, so an empty one is handed over and not used.
            RepairMosaicDataset(run, original, IsFix(run) ? run.Path(NewPath) : String());
            return;
        }
        const TableSource input = run.DecodeFeatureLayer(Input);
        const RasterCatalog catalog(input.table);
        // A managed catalog is refused in both modes, before the mode is looked at.
        if (catalog.IsManaged())
            throw Error(msg::NotUnmanagedCatalog(), E_INVALIDARG);
        run.Set(Output, run.Text(Input));
        // REMOVE ends within this block, so the path checks further down apply to FIX alone.
        if (!IsFix(run)) {
            run.CheckMayCommit();
            const int64_t deleted =
                OnFailureLedBy("Failed to delete paths.", [&] { return RemoveBrokenItems(catalog, run.Poller()); });
            run.Inform(Format("{} deleted.", Counted(deleted, "item whose raster cannot be read was",
                                                     "items whose raster cannot be read were")));
            return;
        }
        // Items keep absolute paths, and a relative one is meant from the working folder.
        const String& given = run.Text(OriginalPath);
        const String original = given.empty() || given == "*" ? given : std::filesystem::absolute(given).string();
        const String replacement = run.Has(NewPath) ? run.Path(NewPath) : String();
        if (original.empty() || replacement.empty())
            throw Error("Invalid original and new path strings.", E_FAIL);
        // Equal paths end the run without asking to commit and without a message; the output is
        // already set.
        if (EqualsNoCase(original, replacement))
            return;
        run.CheckMayCommit();
        // The two lists run in parallel, the first original folder belonging to the first
        // replacement; here each holds one.
        const int64_t repaired = OnFailureLedBy("Failed to repair paths.", [&] {
            return RepairCatalogPaths(catalog, {original}, {replacement}, run.Poller());
        });
        run.Inform(msg::ItemPathsRepaired(repaired));
    }
};

template struct ClassRecordOf<GPRepairRasterCatalogPaths>;

}  // namespace kessaline
