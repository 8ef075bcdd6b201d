/*
 * Rebuilds or extends the boundary of a mosaic dataset from the footprints of its items.
 * ExecuteImpl gathers the append switch, the simplification and, where a filter narrows them, the
 * items into BoundaryOptions, and leaves the geometry to BuildBoundary. Validate checks the mosaic
 * and proposes no values.
 */
#include "host/data/mosaic/mosaic_operations.h"
#include "server/image_tool.h"
#include "tools/mosaic/item_parameters.h"

namespace kessaline {

class GPBuildBoundary final : public ImageToolComponent<GPBuildBoundary> {
public:
    GPBuildBoundary() { inputParameterIndex = InMosaic; }

    static constexpr ToolInfo c_info{
        .className = "GPBuildBoundary",
        .classId = "E4F202E0-D4AB-4D67-9DC3-DAAB022C0AF7"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Build Boundary",
        .summary = "Makes the boundary of a mosaic dataset anew from the footprints of its items, or adds theirs to "
                   "it, and simplifies it to its convex hull or envelope where asked.",
    };

private:
    enum Index { InMosaic, WhereClause, Append, SimplificationMethod, Output };

    static constexpr Keyword<Simplification> c_simplifications[] = {{"NONE", Simplification::None},
                                                                    {"CONVEX_HULL", Simplification::ConvexHull},
                                                                    {"ENVELOPE", Simplification::Envelope}};

    void ParameterInfo(ParameterListBuilder& list) const override {
        AddMosaicDatasetParameter(list, Direction::Input);
        list.Input("where_clause", {2132, "Query Definition"}, DataType::SqlExpression).Optional().DependsOn(InMosaic);
        // Off by default, so a run that does not ask for APPEND replaces the boundary.
        list.Switch("append_to_existing", {138, "Append To Existing Boundary"}, "APPEND", "OVERWRITE", false)
            .Category({0, "Advanced Options"});
        list.Input("simplification_method", {260, "Simplification Method"}, DataType::Text)
            .Optional("NONE")
            .Keywords(c_simplifications)
            .Category({0, "Advanced Options"});
        AddMosaicDatasetParameter(list, Direction::Output, InMosaic);
    }

    void Validate(Validation& validation) override {
        if (validation.IsAltered(InMosaic))
            CheckMosaicParameter(validation, InMosaic, false);
    }

    void ExecuteImpl(Execution& run, const ImageRunSettings& settings) override {
        MosaicDataset& mosaic = RequireMosaic(settings, false);
        run.Set(Output, mosaic.Path());
        BoundaryOptions options{.append = run.Boolean(Append),
                                .simplification = run.Choice(SimplificationMethod, c_simplifications)};
        // The item list is filled only when the filter leaves something out; otherwise
        // options.items keeps its default, and the items are not looked up one by one here. The
        // filter is declared in the condition because it is needed just for this step.
        if (const ItemFilter filter = ItemFilterOf(run, WhereClause, settings, mosaic); filter.NarrowsAnything())
            options.items = FilterItems(mosaic, filter);
        BuildBoundary(mosaic, options);
        run.CheckMayCommit();
        mosaic.Finish();
    }
};

// An explicit instantiation makes the compiler emit the members of the record here, although
// nothing else in these lines uses it.
template struct ClassRecordOf<GPBuildBoundary>;

}  // namespace kessaline
