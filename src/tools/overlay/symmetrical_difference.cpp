#include "server/tool_component.h"
#include "tools/overlay/overlay_parameters.h"

namespace kessaline {

class GPSymDiff final : public ToolComponent<GPSymDiff> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPSymDiff",
        .classId = "3A08A5E9-760D-4044-A4DE-8017157A22F7"_guid,
        .toolbox = Toolbox::Analysis,
        .title = "Symmetrical Difference",
        .summary = "Writes what only one of two inputs covers.",
    };

private:
    enum Index { InFeatures, UpdateFeatures, OutFeatureClass, JoinAttributes, ClusterTolerance };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer);
        list.Input("update_features", {2998, "Update Features"}, DataType::FeatureLayer);
        list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
        AddJoinAttributes(list);
        AddClusterTolerance(list);
    }

    void Validate(Validation& validation) override {
        ValidateTwoInputOverlay(validation, OverlayOperation::SymmetricDifference,
                                MapGPAttributes(validation.Text(JoinAttributes)));
        if (!validation.HasError())
            RequireSameShapeType(validation);
    }

    void Execute(Execution& run) override {
        OverlayRequest request =
            TwoInputRequest(run, OverlayOperation::SymmetricDifference, MapGPAttributes(run.Text(JoinAttributes)));
        request.clusterTolerance = run.Get<LinearDistance>(ClusterTolerance);
        OverlayRunner(run, std::move(request)).Run(OutFeatureClass);
    }
};

template struct ClassRecordOf<GPSymDiff>;

}  // namespace kessaline
