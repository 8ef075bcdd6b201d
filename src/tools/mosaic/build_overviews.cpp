/*
 * Registers a geoprocessing tool that defines missing overview tiles of a mosaic dataset and
 * renders their images. The switches and the query become one OverviewBuild, which BuildOverviews
 * carries out. The cell size ranges of the whole mosaic dataset are then computed again, and
 * Finish closes the run. That order matters, because the ranges are taken from the item list as
 * BuildOverviews leaves it.
 */
#include "host/data/mosaic/mosaic_operations.h"
#include "server/image_tool.h"
#include "tools/mosaic/item_parameters.h"
#include "tools/mosaic/messages.h"

namespace kessaline {

class GPBuildOverviews final : public ImageToolComponent<GPBuildOverviews> {
public:
    GPBuildOverviews() { inputParameterIndex = InMosaic; }

    static constexpr ToolInfo c_info{
        .className = "GPBuildOverviews",
        .classId = "83E0ECE7-555E-4536-915D-38FBA8B53621"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Build Overviews",
        .summary = "Defines the overview tiles of a mosaic dataset that are missing and renders those that have no "
                   "image yet, or a stale one, from its items, as GeoTIFFs beside it.",
    };

private:
    // Same order as the calls in ParameterInfo; keep the two in step when adding a parameter.
    enum Index { InMosaic, WhereClause, DefineMissing, Generate, MissingImages, StaleImages, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        const Label options{0, "Overview Generation Options"};
        AddMosaicDatasetParameter(list, Direction::Input);
        list.Input("where_clause", {2132, "Query Definition"}, DataType::SqlExpression).Optional().DependsOn(InMosaic);
        list.Switch("define_missing_tiles", {2438, "Define Missing Overview Tiles"}, "DEFINE_MISSING_TILES",
                    "NO_DEFINE_MISSING_TILES", true);
        list.Switch("generate_overviews", {185, "Generate Overviews"}, "GENERATE_OVERVIEWS", "NO_GENERATE_OVERVIEWS",
                    true);
        list.Switch("generate_missing_images", {2439, "Generate Missing Overview Images Only"},
                    "GENERATE_MISSING_IMAGES", "IGNORE_MISSING_IMAGES", true)
            .Category(options);
        list.Switch("regenerate_stale_images", {2440, "Regenerate Stale Overview Images Only"},
                    "REGENERATE_STALE_IMAGES", "IGNORE_STALE_IMAGES", true)
            .Category(options);
        AddMosaicDatasetParameter(list, Direction::Output, InMosaic);
    }

    void Validate(Validation& validation) override {
        if (validation.IsAltered(InMosaic))
            CheckMosaicParameter(validation, InMosaic, true);
        // The two image switches only qualify the rendering, so they are disabled when
        // generate_overviews is off. A switch without a value counts as on, as in ExecuteImpl.
        validation.EnableParameter(MissingImages, BooleanOr(validation, Generate, true));
        validation.EnableParameter(StaleImages, BooleanOr(validation, Generate, true));
        // Either switch alone gives the tool work, so the error is set on both and turning on one
        // of them clears the condition.
        if (!BooleanOr(validation, DefineMissing, true) && !BooleanOr(validation, Generate, true)) {
            validation.SetBadParameter(Generate, msg::NothingToBuild());
            validation.SetBadParameter(DefineMissing, msg::NothingToBuild());
        }
    }

    void ExecuteImpl(Execution& run, const ImageRunSettings& settings) override {
        MosaicDataset& mosaic = RequireMosaic(settings, true);
        run.Set(Output, mosaic.Path());
        OverviewBuild build{.defineMissingTiles = BooleanOr(run, DefineMissing, true),
                            .generate = BooleanOr(run, Generate, true),
                            .missingOnly = BooleanOr(run, MissingImages, true),
                            .staleOnly = BooleanOr(run, StaleImages, true)};
        // The list of items is filled only when the query or a layer's selection narrows
        // something. Otherwise it keeps its default, and BuildOverviews is given no list instead
        // of a list of every item.
        if (const ItemFilter filter = ItemFilterOf(run, WhereClause, settings, mosaic); filter.NarrowsAnything())
            build.items = FilterItems(mosaic, filter);
        // The same rule as in Validate, enforced for the run before anything is built.
        if (!build.defineMissingTiles && !build.generate)
            throw Error(msg::NothingToBuild(), E_INVALIDARG);
        Progressor progress = run.Progress("Building overviews");
        BuildOverviews(mosaic, build, [&] { progress.Step(); });
        // Gathered after BuildOverviews so that items it added are included. The query is left out
        // on purpose: the ranges cover all items, even when the build was narrowed to a few.
        std::vector<ObjectId> all;
        for (const MosaicItem& item : mosaic.Items())
            all.push_back(item.oid);
        // The factor and the tolerance come from the mosaic dataset's own definition, so the
        // ranges keep to its settings and need no parameters here.
        ComputeCellSizeRanges(mosaic, {.items = all,
                                       .maxRangeFactor = mosaic.Definition().maxRangeFactor,
                                       .toleranceFactor = mosaic.Definition().cellSizeTolerance});
        // The last step before Finish, once both the overviews and the ranges are done.
        run.CheckMayCommit();
        mosaic.Finish();
    }
};

template struct ClassRecordOf<GPBuildOverviews>;

}  // namespace kessaline
