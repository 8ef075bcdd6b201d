/*
 * Deletes the chosen items of a mosaic dataset in one pass and brings the dataset's derived data
 * into line with what is left. ParameterInfo declares the switches, Validate ties the follow-up
 * switches to the choice to remove items, and ExecuteImpl gathers them into one RemoveItemsOptions
 * for RemoveItems. Cell size ranges and boundary come after the removal, because they are worked
 * out from the remaining items. The run ends with the log entry, the commit check and Finish, in
 * that order.
 */
#include "tools/mosaic/item_parameters.h"
#include "tools/mosaic/messages.h"

namespace kessaline {

class GPRemoveMosaicCatalogItems final : public ImageToolComponent<GPRemoveMosaicCatalogItems> {
public:
    GPRemoveMosaicCatalogItems() { inputParameterIndex = InMosaic; }

    static constexpr ToolInfo c_info{
        .className = "GPRemoveMosaicCatalogItems",
        .classId = "EAA14AE2-9AAB-4DD6-9933-B256EDC95BA1"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Remove Mosaic Dataset Items",
        .summary = "Removes the items of a mosaic dataset that a query or the processing extent chooses, with their "
                   "overview images and caches, marks the overviews that they touch as stale, and makes the cell size "
                   "ranges and the boundary anew from what is left.",
    };

private:
    // These values are parameter positions, so they must keep the order in which ParameterInfo
    // adds to the list, with Output last.
    enum Index {
        InMosaic,
        WhereClause,
        UpdateBoundary,
        MarkOverviews,
        DeleteOverviewImages,
        DeleteItemCache,
        RemoveItemsOption,
        UpdateCellSizes,
        Output
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        const Label advanced{0, "Advanced Options"};
        AddMosaicDatasetParameter(list, Direction::Input);
        list.Input("where_clause", {2132, "Query Definition"}, DataType::SqlExpression).Optional().DependsOn(InMosaic);
        list.Switch("update_boundary", {195, "Update Boundary"}, "UPDATE_BOUNDARY", "NO_BOUNDARY", true)
            .Category(advanced);
        list.Switch("mark_overviews_items", {153, "Mark Affected Overviews"}, "MARK_OVERVIEW_ITEMS",
                    "NO_MARK_OVERVIEW_ITEMS", true)
            .Category(advanced);
        list.Switch("delete_overview_images", {159, "Delete Overview Images"}, "DELETE_OVERVIEW_IMAGES",
                    "NO_DELETE_OVERVIEW_IMAGES", true);
        list.Switch("delete_item_cache", {287, "Delete Item Cache"}, "DELETE_ITEM_CACHE", "NO_DELETE_ITEM_CACHE", true);
        list.Switch("remove_items", {293, "Remove Mosaic Dataset Items"}, "REMOVE_MOSAICDATASET_ITEMS",
                    "NO_REMOVE_MOSAICDATASET_ITEMS", true)
            .Category(advanced);
        list.Switch("update_cellsize_ranges", {196, "Update Cell Size Ranges"}, "UPDATE_CELL_SIZES", "NO_CELL_SIZES",
                    true)
            .Category(advanced);
        AddMosaicDatasetParameter(list, Direction::Output, InMosaic);
    }

    void Validate(Validation& validation) override {
        if (validation.IsAltered(InMosaic))
            CheckMosaicParameter(validation, InMosaic, true);
        // Keeping the items leaves nothing to update: the three follow the choice unless the user set them.
        if (validation.IsAltered(RemoveItemsOption) && validation.Has(RemoveItemsOption)) {
            const bool remove = validation.Boolean(RemoveItemsOption);
            for (const int index : {UpdateBoundary, UpdateCellSizes, MarkOverviews}) {
                // With removal switched off, an untouched switch turns false, while one that the
                // user set keeps its value and is merely disabled.
                if (!validation.IsAltered(index))
                    validation.Set(index, remove ? "true" : "false");
                validation.EnableParameter(index, remove);
            }
        }
    }

    void ExecuteImpl(Execution& run, const ImageRunSettings& settings) override {
        MosaicDataset& mosaic = RequireMosaic(settings, true);
        run.Set(Output, mosaic.Path());
        // Each switch falls back to true when it has no value, which matches the defaults declared
        // in ParameterInfo.
        const RemoveItemsOptions options{.filter = ItemFilterOf(run, WhereClause, settings, mosaic),
                                         .deleteOverviewImages = BooleanOr(run, DeleteOverviewImages, true),
                                         .deleteItemCache = BooleanOr(run, DeleteItemCache, true),
                                         .markOverviews = BooleanOr(run, MarkOverviews, true),
                                         .removeItems = BooleanOr(run, RemoveItemsOption, true)};
        // A filter that narrows nothing would take in the whole dataset, so the run stops with a
        // warning before any item is touched. Output is already set by then, so the dataset is
        // still passed on.
        if (!options.filter.NarrowsAnything()) {
            run.Warn(msg::NoItemsNamed());
            return;
        }
        const int64_t removed = RemoveItems(mosaic, options);
        // With no items removed, the ranges and the boundary still hold, so the recalculation is
        // skipped.
        if (options.removeItems && removed > 0)
            UpdateRangesAndBoundary(mosaic, BooleanOr(run, UpdateCellSizes, true),
                                    BooleanOr(run, UpdateBoundary, true));
        mosaic.Log(c_info.title, "{}", Format("{} items", removed));
        // The commit check belongs after the last edit and directly before Finish, and the count
        // is reported only once Finish has returned.
        run.CheckMayCommit();
        mosaic.Finish();
        run.Inform(Format("{} removed.", Counted(removed, "item was", "items were")));
    }
};

template struct ClassRecordOf<GPRemoveMosaicCatalogItems>;

}  // namespace kessaline
