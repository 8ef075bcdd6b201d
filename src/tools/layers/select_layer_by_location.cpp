/*
 * Changes the selection of a layer by the spatial relation of its features to those of a second
 * input. The run parses the relation and the selection type, then passes ChangeSelection a
 * function that finds the related features among the candidates, or the unrelated ones when
 * inverted. Validation and run both rewrite one older keyword before they parse the relation, and
 * validation also switches the search distance on or off to suit the relation.
 */
#include "host/framework/select_by_location.h"
#include "server/parameter_domains.h"
#include "server/relation_parameters.h"
#include "server/tool_component.h"
#include "tools/layers/messages.h"
#include "tools/layers/selection.h"

namespace kessaline {

class GPSelectLayerLocation final : public ToolComponent<GPSelectLayerLocation> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPSelectLayerLocation",
        .classId = "1F4CB83D-2153-4AE1-A5AE-E20C3C9C1DFD"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Select Layer By Location",
        .summary = "Changes the selection of a layer by how its features lie to those of another input. Other tools "
                   "then see only the selected features, and none if nothing matched.",
    };

private:
    // Invert comes after the derived output, so the positions of the parameters before it do not
    // depend on it; ParameterInfo must keep the same order.
    enum Index { InLayer, OverlapType, SelectFeatures, SearchDistance, Type, OutLayerOrView, Invert };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_layer", {3867, "Input Feature Layer"}, DataType::FeatureLayer)
            .Within(LayersAndTablesDomain({.layersAndViewsOnly = true}));
        list.Input("overlap_type", {2758, "Relationship"}, DataType::Text)
            .Optional("INTERSECT")
            .Within(Domain::Keywords(RelationKeywords(false)));
        list.Input("select_features", {2873, "Selecting Features"}, DataType::FeatureLayer).Optional();
        list.Input("search_distance", {2868, "Search Distance"}, DataType::LinearUnit).Optional().DependsOn(InLayer);
        DeclareSelectionType(list, false);
        list.Derived("out_layer_or_view", {2749, "Output Layer Name"}, DataType::FeatureLayer).SameAs(InLayer);
        list.Switch("invert_spatial_relationship", {0, "Invert Spatial Relationship"}, "INVERT", "NOT_INVERT", false);
    }

    void Validate(Validation& validation) override {
        // This has to precede InternalValidate and ParseRelation, so that both meet "WITHIN" and
        // not "CONTAINED_BY".
        NormalizeContainedBy(validation);
        validation.InternalValidate();
        // A dataset with no layer is refused here whether or not InternalValidate found anything,
        // as there is no selection to change.
        if (const auto* input = validation[InLayer].As<DatasetValue>(); input && !input->layer) {
            validation.SetBadParameter(InLayer, msg::InvalidInputData(input->path)
                                                    .With("It must be a layer: make one with MakeFeatureLayer, in the "
                                                          "same script."));
        }
        validation.Check(OverlapType, [&] {
            validation.EnableParameter(SearchDistance,
                                       EnableSearchDistance(ParseRelation(validation.Text(OverlapType), false)));
        });
    }

    void Execute(Execution& run) override {
        NormalizeContainedBy(run);
        const SpatialRelation relation = ParseRelation(run.Text(OverlapType), false);
        const TableSource input = DecodeLayerToSelect(run, InLayer);
        const bool invert = run.Boolean(Invert);
        SelectionType type = ParseSelectionType(run, Type);
        // With nothing selected, a subset or removal would have no candidates and so no result. An
        // inverted one therefore starts a new selection: SUBSET_SELECTION on a layer without a
        // selection picks the unrelated features out of the whole layer. Switch is left alone
        // because it uses no matches.
        if (invert && type != SelectionType::Switch && input.layer->selection.value_or(IdSet()).empty())
            type = SelectionType::New;

        ChangeSelection(run, input, type, [&](const TableSource& candidates) {
            // Without selecting features the layer is compared with itself.
            const FeatureSource others = run.DecodeFeatureLayer(run.Has(SelectFeatures) ? SelectFeatures : InLayer);
            const RelationQuery query =
                ReadRelationQuery(run, relation, SearchDistance, WorkingReference(run, input), input.text);
            const IdSet related = SelectByLocation::SelectRelated(run, query, candidates, others.Everywhere());
            // The inversion is within the candidates, not the whole layer. For candidates 1 to 5
            // with 2 and 4 related it gives 1, 3 and 5. With REMOVE_FROM_SELECTION the candidates
            // are the selected features, so the unrelated ones are removed and the related ones
            // stay selected.
            return invert ? candidates.table->SelectIds(candidates.filter).Difference(related) : related;
        });
    }

    static void NormalizeContainedBy(ParameterValues& values) {
        if (EqualsNoCase(values.Text(OverlapType), "CONTAINED_BY"))
            values.Set(OverlapType, "WITHIN");
    }

    // The reference in which features are compared: the output one of the environment and input,
    // or the input's own where that is unknown. It is unknown only if the input's is unknown too.
    static SpatialReference WorkingReference(const Execution& run, const TableSource& input) {
        const SpatialReference reference = GetOutputSpatialRef({}, input.GetSpatialReference(), run.GetEnvironment());
        return reference.IsUnknown() && !input.GetSpatialReference().IsUnknown() ? input.GetSpatialReference()
                                                                                 : reference;
    }
};

template struct ClassRecordOf<GPSelectLayerLocation>;

}  // namespace kessaline
