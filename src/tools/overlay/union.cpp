#include "server/tool_component.h"
#include "tools/overlay/overlay_parameters.h"

namespace kessaline {

class GPUnion final : public ToolComponent<GPUnion> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPUnion",
        .classId = "BF8F9E21-CF58-4E03-9D05-55042DF64170"_guid,
        .toolbox = Toolbox::Analysis,
        .title = "Union",
        .summary = "Cuts polygons by each other and writes every piece with their attributes.",
    };

private:
    enum Index { InFeatures, OutFeatureClass, JoinAttributes, ClusterTolerance, Gaps };

    void ParameterInfo(ParameterListBuilder& list) const override {
        AddRankedInputs(list, Domain::ShapeTypes({GeometryType::Polygon}));
        list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
        AddJoinAttributes(list);
        AddClusterTolerance(list);
        list.Switch("gaps", {3214, "Gaps Allowed"}, "GAPS", "NO_GAPS", true);
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutFeatureClass, InFeatures);
        if (validation.InternalValidate()) {
            validation.PopulateOutputDataElement(OutFeatureClass, InFeatures,
                                                 {.attributes = MapGPAttributes(validation.Text(JoinAttributes))});
        }
    }

    void Execute(Execution& run) override {
        OverlayRequest request{.operation = OverlayOperation::Union,
                               .inputs = DecodeRankedInputs(run, InFeatures),
                               .attributes = MapGPAttributes(run.Text(JoinAttributes)),
                               .fillGaps = !run.Boolean(Gaps),
                               .clusterTolerance = run.Get<LinearDistance>(ClusterTolerance)};
        OverlayRunner(run, std::move(request)).Run(OutFeatureClass);
    }
};

template struct ClassRecordOf<GPUnion>;

}  // namespace kessaline
