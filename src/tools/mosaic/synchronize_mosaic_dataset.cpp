/*
 * Synchronizes a mosaic dataset in ordered steps: it notes the primary items, updates or removes
 * existing ones, adds new ones, refreshes aggregate information, and then compares the primary
 * items with the note. The comparison yields the touched items and the changed areas, which feed
 * the item cache, the thumbnails and the overviews. Validation shows how the switches depend on
 * each other, and execution settles the dependency of ranges and boundary on the overviews once
 * more from the values it gets. A run that neither changes items nor refreshes anything returns
 * before the dataset is finished.
 */
#include "host/data/mosaic/mosaic_operations.h"
#include "tools/mosaic/item_parameters.h"
#include "tools/mosaic/messages.h"

namespace kessaline {

class GPSynchronizeMosaicDataset final : public ImageToolComponent<GPSynchronizeMosaicDataset> {
public:
    GPSynchronizeMosaicDataset() { inputParameterIndex = InMosaic; }

    static constexpr ToolInfo c_info{
        .className = "GPSynchronizeMosaicDataset",
        .classId = "EF968E8E-3B48-4E0E-8B32-6592710A8A1F"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Synchronize Mosaic Dataset",
        .summary = "Brings the items of a mosaic dataset in line with the rasters that they show: reads changed "
                   "sources again, removes items whose source is gone, adds the rasters that its crawls find now, "
                   "refreshes its key properties, and makes its cell size ranges and boundary anew.",
    };

private:
    // A new parameter has to be put at the same place here and in ParameterInfo, since these
    // values serve as positions in that list.
    enum Index {
        InMosaic,
        WhereClause,
        NewItems,
        SyncOnlyStale,
        UpdateCellSizes,
        UpdateBoundary,
        UpdateOverviews,
        BuildPyramids,
        CalculateStatistics,
        BuildThumbnails,
        BuildItemCache,
        RebuildRaster,
        UpdateFields,
        FieldsToUpdate,
        ExistingItems,
        BrokenItems,
        SkipExistingItems,
        RefreshAggregate,
        EstimateStatistics,
        Output
    };

    /// The options that apply only where existing items are updated.
    static constexpr int c_itemOptions[] = {SyncOnlyStale,  BuildPyramids, CalculateStatistics, BuildThumbnails,
                                            BuildItemCache, RebuildRaster, UpdateFields,        FieldsToUpdate};

    // A switch names its keyword for true, its keyword for false and its default. The defaults
    // appear again as the fallbacks of BooleanOr in Validate and ExecuteImpl, so a default that
    // changes here has to change there too.
    void ParameterInfo(ParameterListBuilder& list) const override {
        const Label existing{0, "Update Existing Item Options"}, post{31228, "Mosaic Post-processing"};
        AddMosaicDatasetParameter(list, Direction::Input);
        list.Input("where_clause", {2132, "Query Definition"}, DataType::SqlExpression).Optional().DependsOn(InMosaic);
        list.Switch("new_items", {203, "Update With New Items"}, "UPDATE_WITH_NEW_ITEMS", "NO_NEW_ITEMS", false);
        list.Switch("sync_only_stale", {2478, "Synchronize Stale Items Only"}, "SYNC_STALE", "SYNC_ALL", true)
            .Category(existing);
        list.Switch("update_cellsize_ranges", {196, "Update Cell Size Ranges"}, "UPDATE_CELL_SIZES", "NO_CELL_SIZES",
                    true)
            .Category(post);
        list.Switch("update_boundary", {195, "Update Boundary"}, "UPDATE_BOUNDARY", "NO_BOUNDARY", true).Category(post);
        list.Switch("update_overviews", {198, "Update Overviews"}, "UPDATE_OVERVIEWS", "NO_OVERVIEWS", false)
            .Category(post);
        list.Switch("build_pyramids", {151, "Build Raster Pyramids"}, "BUILD_PYRAMIDS", "NO_PYRAMIDS", false)
            .Category(existing);
        list.Switch("calculate_statistics", {184, "Calculate Statistics"}, "CALCULATE_STATISTICS", "NO_STATISTICS",
                    false)
            .Category(existing);
        list.Switch("build_thumbnails", {183, "Build Thumbnails"}, "BUILD_THUMBNAILS", "NO_THUMBNAILS", false)
            .Category(existing);
        list.Switch("build_item_cache", {241, "Build Item Cache"}, "BUILD_ITEM_CACHE", "NO_ITEM_CACHE", false)
            .Category(existing);
        list.Switch("rebuild_raster", {5670, "Rebuild Raster From Data Source"}, "REBUILD_RASTER", "NO_RASTER", true)
            .Category(existing);
        list.Switch("update_fields", {5672, "Update Fields"}, "UPDATE_FIELDS", "NO_FIELDS", true).Category(existing);
        list.Input("fields_to_update", {5671, "Fields To Update"}, DataType::MultiValue(DataType::Text))
            .Optional()
            .Category(existing);
        list.Switch("existing_items", {307, "Update Existing Items"}, "UPDATE_EXISTING_ITEMS", "IGNORE_EXISTING_ITEMS",
                    true);
        list.Switch("broken_items", {308, "Remove Items With Broken Data Source"}, "REMOVE_BROKEN_ITEMS",
                    "IGNORE_BROKEN_ITEMS", false);
        list.Switch("skip_existing_items", {329, "Skip Existing Items"}, "SKIP_EXISTING_ITEMS",
                    "OVERWRITE_EXISTING_ITEMS", true)
            .Category({0, "Update With New Item Options"});
        list.Switch("refresh_aggregate_info", {358, "Refresh Aggregate Information"}, "REFRESH_INFO", "NO_REFRESH_INFO",
                    false);
        list.Switch("estimate_statistics", {5758, "Estimate Mosaic Dataset Statistics"}, "ESTIMATE_STATISTICS",
                    "NO_STATISTICS", false)
            .Category(post);
        AddMosaicDatasetParameter(list, Direction::Output, InMosaic);
    }

    // Fixes a switch that another one dictates: the value is set as text and the parameter is
    // disabled, so that the user sees the value but cannot contradict it.
    static void Force(Validation& validation, int index, bool value) {
        validation.Set(index, value ? "true" : "false");
        validation.EnableParameter(index, false);
    }

    void Validate(Validation& validation) override {
        const bool altered = validation.IsAltered(InMosaic);
        // Stays empty unless the parameter was altered and passed its check, so the steps below
        // that need the dataset test it first.
        std::optional<MosaicDataset> mosaic;
        if (altered && CheckMosaicParameter(validation, InMosaic, false))
            mosaic = MosaicDataset::Open(MosaicPath(validation, InMosaic));
        // The items of a referenced mosaic dataset are its source's: only its key properties can be refreshed.
        if (mosaic && mosaic->IsReferenced()) {
            // These four are on by default, and disabling them alone would leave them on. With
            // them off, a refresh of the aggregate information takes its own path in ExecuteImpl,
            // the one for runs without existing items.
            for (const int index : {ExistingItems, UpdateCellSizes, UpdateBoundary, RebuildRaster})
                validation.Set(index, "false");
            for (const int index : {ExistingItems, NewItems, BrokenItems, SyncOnlyStale, BuildPyramids,
                                    CalculateStatistics, BuildThumbnails, BuildItemCache, RebuildRaster, UpdateFields,
                                    FieldsToUpdate, UpdateCellSizes, UpdateBoundary, UpdateOverviews})
                validation.EnableParameter(index, false);
            return;
        }
        const bool existing = BooleanOr(validation, ExistingItems, true);
        for (const int index : c_itemOptions)
            validation.EnableParameter(index, existing);
        // The switch says what to do when a raster to be added is already there, so it matters
        // only while new items are added.
        validation.EnableParameter(SkipExistingItems, BooleanOr(validation, NewItems, false));
        // Overviews are made from the cell size ranges and the boundary.
        const bool overviews = BooleanOr(validation, UpdateOverviews, false);
        if (overviews) {
            Force(validation, UpdateCellSizes, true);
            Force(validation, UpdateBoundary, true);
        }
        // A cache is made of the whole raster: the switches that would narrow it follow, unless the user set them.
        if (validation.IsAltered(BuildItemCache) && BooleanOr(validation, BuildItemCache, false)) {
            // An altered switch is left as it is. For example, if the user has set RebuildRaster
            // and not the other two, SyncOnlyStale and UpdateFields become false and RebuildRaster
            // keeps its value.
            for (const int index : {SyncOnlyStale, RebuildRaster, UpdateFields}) {
                if (!validation.IsAltered(index))
                    validation.Set(index, "false");
            }
        }
        // This narrows what the loop over c_itemOptions has set, so it must come after it. It must
        // also follow the cache step, which may just have turned UpdateFields off: then the field
        // list is disabled even though existing items are updated.
        validation.EnableParameter(FieldsToUpdate, existing && BooleanOr(validation, UpdateFields, true));
        // The list is filled with all updatable fields only where it is empty, so a choice that
        // the user has made is not overwritten.
        if (mosaic && validation.UpdateValues() && !validation.Has(FieldsToUpdate)) {
            validation.Set(FieldsToUpdate, Join(UpdatableFields(*mosaic), ";"));
        }
    }

    /// The shape and the time of the last change of each primary item.
    static std::map<ObjectId, std::pair<Geometry, DateTime>> PrimaryItems(const MosaicDataset& mosaic) {
        // The shapes and times are copies, because the items themselves change between the two
        // calls whose results ExecuteImpl compares. Items of other categories are left out, so
        // they never count as touched.
        std::map<ObjectId, std::pair<Geometry, DateTime>> items;
        for (const MosaicItem& item : mosaic.Items()) {
            if (item.category == c_primaryItem)
                items.emplace(item.oid, std::pair{item.shape, item.itemTS});
        }
        return items;
    }

    void ExecuteImpl(Execution& run, const ImageRunSettings& settings) override {
        MosaicDataset& mosaic = RequireMosaic(settings, false);
        run.Set(Output, mosaic.Path());
        const bool existing = BooleanOr(run, ExistingItems, true), broken = BooleanOr(run, BrokenItems, false),
                   refresh = BooleanOr(run, RefreshAggregate, false),
                   overviews = BooleanOr(run, UpdateOverviews, false);
        // Overviews win over both switches here as in Validate, so a run with UpdateOverviews on
        // and UpdateCellSizes off still makes the ranges.
        const bool cellSizes = overviews || BooleanOr(run, UpdateCellSizes, true),
                   boundary = overviews || BooleanOr(run, UpdateBoundary, true);
        const ItemFilter filter = ItemFilterOf(run, WhereClause, settings, mosaic);

        // Fields that the user does not name keep their values; the names are matched exactly.
        StringArray kept = UpdatableFields(mosaic);
        // What remains in the list is what must not be updated. With the updatable fields A, B and
        // C and the entry "A C", the entry is split at the space, A and C are taken out, and B is
        // kept. If no field is named, or UpdateFields is off, the whole list remains and no
        // updatable field gets a new value.
        if (BooleanOr(run, UpdateFields, true)) {
            std::set<String> named;
            for (const String& entry : run.Texts(FieldsToUpdate)) {
                for (const String& name : Split(entry, ' '))
                    named.insert(String(Trim(name)));
            }
            std::erase_if(kept, [&](const String& name) { return named.contains(name); });
        }

        const std::optional<PyramidOptions> pyramids = ItemPyramids(run, BooleanOr(run, BuildPyramids, false));
        const std::optional<StatisticsOptions> statistics =
            ItemStatistics(run, BooleanOr(run, CalculateStatistics, false));
        // The note must be taken before the first step that changes items; taken later, it would
        // already contain the changes and the comparison would miss them.
        const std::map<ObjectId, std::pair<Geometry, DateTime>> before = PrimaryItems(mosaic);

        bool itemsChanged = false, refreshed = false;
        // Broken items can be removed without updating the others: the call is then made with
        // updateExisting off and removeBroken on. The aggregate information is refreshed here only
        // along with existing items; the other case has its own call below, so one run does not
        // ask for it twice.
        if (existing || broken) {
            itemsChanged = SynchronizeItems(mosaic,
                                            {.filter = filter,
                                             .staleOnly = BooleanOr(run, SyncOnlyStale, true),
                                             .rebuildRaster = BooleanOr(run, RebuildRaster, true),
                                             .fieldsNotToUpdate = kept,
                                             .updateExisting = existing,
                                             .removeBroken = broken,
                                             .refreshAggregate = existing && refresh,
                                             .pyramids = pyramids,
                                             .statistics = statistics},
                                            run.Poller());
        }
        if (BooleanOr(run, NewItems, false)) {
            // New rasters come after the synchronization, so items added in this run are not read
            // a second time by it. The switch is negated because the function takes whether to
            // overwrite, not whether to skip.
            const AddRastersResult added = AddNewItems(mosaic, !BooleanOr(run, SkipExistingItems, true), run.Poller());
            WarnOfAddedRasters(run, mosaic, added);
            // The earlier result is kept: a run that removed an item and added none still counts
            // as changed.
            itemsChanged = added.added > 0 || itemsChanged;
        }
        // Updating and removing are off in this call, so its result goes to a flag of its own.
        // That flag leads to a commit, but not to new ranges, a new boundary or overviews.
        if (refresh && !existing) {
            refreshed = SynchronizeItems(mosaic,
                                         {.filter = filter,
                                          .staleOnly = false,
                                          .rebuildRaster = false,
                                          .updateExisting = false,
                                          .refreshAggregate = true,
                                          .estimateStatistics = BooleanOr(run, EstimateStatistics, false)},
                                         run.Poller());
        }
        if (itemsChanged) {
            // What changed: the items that are new, gone or touched, where they were and where they are.
            std::vector<ObjectId> touched;
            // Suppose items 1, 2 and 3 were there before, and afterwards 1 has its old time, 2 has
            // a new time, 3 is gone and 4 is new. Then 2 and 4 are touched, and the areas are the
            // new and old shapes of 2, the shape of 4 and the old shape of 3.
            std::vector<Geometry> areas;
            const std::map<ObjectId, std::pair<Geometry, DateTime>> after = PrimaryItems(mosaic);
            for (const auto& [oid, now] : after) {
                const auto was = before.find(oid);
                // The time alone decides whether an item is unchanged; the shapes are not
                // compared.
                if (was != before.end() && was->second.second == now.second)
                    continue;
                touched.push_back(oid);
                areas.push_back(now.first);
                // An item that moved leaves its old place to be redrawn as well, so both shapes
                // count.
                if (was != before.end())
                    areas.push_back(was->second.first);
            }
            // Items that are gone add their area, but not their id, since there is nothing left to
            // cache or to draw a thumbnail of.
            for (const auto& [oid, was] : before) {
                if (!after.contains(oid))
                    areas.push_back(was.first);
            }
            // The cache call is not made with an empty list, which occurs when the only change was
            // a removal.
            if (BooleanOr(run, BuildItemCache, false) && !touched.empty()) {
                // The namespace is spelled out because the enumerator BuildItemCache hides the
                // function of the same name inside this class. The call returns the items that
                // failed with the reasons, and each becomes a warning, so one bad item does not
                // end the run.
                for (const auto& [oid, why] :
                     kessaline::BuildItemCache(mosaic, {.items = touched, .define = false}, run.Poller()))
                    run.Warn(msg::ItemNotCached(oid).With(why));
            }
            if (BooleanOr(run, BuildThumbnails, false))
                BuildItemThumbnails(run, mosaic, touched);
            // Ranges and boundary have to be up to date before the overviews are refreshed from
            // them. The refresh gets the changed areas, both old and new.
            UpdateRangesAndBoundary(mosaic, cellSizes, boundary);
            if (overviews)
                RefreshOverviews(mosaic, areas, run.Poller());
        }
        // With nothing changed, the dataset is neither logged to nor finished, and the ranges and
        // boundary have not been remade either, whatever their switches say.
        if (!itemsChanged && !refreshed)
            return;
        mosaic.Log(c_info.title, "{}", "");
        // The last point at which the run can still be stopped before the edit is completed.
        run.CheckMayCommit();
        mosaic.Finish();
    }
};

// The explicit instantiation creates the record's members for this class, which nothing else here
// refers to.
template struct ClassRecordOf<GPSynchronizeMosaicDataset>;

}  // namespace kessaline
