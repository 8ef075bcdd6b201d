/*
 * Deletes one mosaic dataset after two looks at it. Validation opens the chosen dataset to learn
 * whether it is referenced and, if so, disables the two delete options; execution opens it anew,
 * turns away one of an older version and passes the delete on. Execution works out the referenced
 * state for itself and does not rely on what validation disabled. The result is set last, so a run
 * that throws does not reach it.
 */
#include "host/data/catalog.h"
#include "host/data/mosaic/mosaic_dataset.h"
#include "server/image_tool.h"
#include "server/messages.h"

namespace kessaline {

class GPDeleteMosaicDataset final : public ToolComponent<GPDeleteMosaicDataset> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPDeleteMosaicDataset",
        .classId = "A587EE3C-E1D2-4B29-9214-531562CED854"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Delete Mosaic Dataset",
        .summary = "Deletes a mosaic dataset with all its tables and, where asked, its overview images and item "
                   "cache; the rasters that its items name stay.",
    };

private:
    enum Index { InMosaic, DeleteOverviews, DeleteCache, Results };

    void ParameterInfo(ParameterListBuilder& list) const override {
        AddMosaicDatasetParameter(list, Direction::Input);
        list.Switch("delete_overview_images", {286, "Delete Overview Images"}, "DELETE_OVERVIEW_IMAGES",
                    "NO_DELETE_OVERVIEW_IMAGES", true);
        list.Switch("delete_item_cache", {287, "Delete Item Cache"}, "DELETE_ITEM_CACHE", "NO_DELETE_ITEM_CACHE", true);
        list.Derived("out_results", {3185, "Delete succeeded"}, DataType::Boolean);
    }

    void Validate(Validation& validation) override {
        if (validation.IsAltered(InMosaic))
            CheckMosaicParameter(validation, InMosaic, false);
        // A referenced mosaic dataset keeps no overviews or cache of its own.
        bool referenced = false;
        // The order of the tests matters: the element is dereferenced only once it is known not to
        // be null, and Open runs only on an element of the mosaic kind.
        if (validation.Has(InMosaic) && !validation.HasError(InMosaic) && validation.Element(InMosaic) &&
            validation.Element(InMosaic)->Is(DatasetKind::MosaicDataset))
            referenced = MosaicDataset::Open(MosaicPath(validation, InMosaic)).IsReferenced();
        validation.EnableParameter(DeleteOverviews, !referenced);
        validation.EnableParameter(DeleteCache, !referenced);
    }

    void Execute(Execution& run) override {
        run.CheckTrackCancel();
        const String& path = MosaicPath(run, InMosaic);
        // Only what loads as a mosaic dataset of ours is deleted, never whatever else has the name.
        const MosaicDataset mosaic = MosaicDataset::Open(path);
        if (mosaic.IsOlderVersion())
            throw Error(msg::MosaicFromOlderVersion(path), E_FAIL);
        const bool referenced = mosaic.IsReferenced();
        run.CheckMayCommit();
        // An option without a value counts as true, as its switch does by default. For a
        // referenced dataset both arguments are false, whatever the switches hold.
        DeleteMosaicDataset(mosaic.Path(), !referenced && BooleanOr(run, DeleteOverviews, true),
                            !referenced && BooleanOr(run, DeleteCache, true));
        // A .amd file holds one mosaic dataset, and goes with it.
        if (const String file = GPCatalogPath(mosaic.Path()).WorkspacePath(); EndsWithNoCase(file, ".amd"))
            DeleteDataset(file);
        run.Set(Results, "true");
    }
};

// An explicit instantiation definition makes the compiler emit the members of this record here,
// though no other line of the file uses them.
template struct ClassRecordOf<GPDeleteMosaicDataset>;

}  // namespace kessaline
