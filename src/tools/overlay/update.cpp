#include "server/tool_component.h"
#include "tools/overlay/overlay_parameters.h"

namespace kessaline {

class GPUpdate final : public ToolComponent<GPUpdate> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPUpdate",
        .classId = "1E7D06AA-4D69-4658-BAD2-B9DCC59BDFCE"_guid,
        .toolbox = Toolbox::Analysis,
        .title = "Update",
        .summary = "Writes the input polygons with the update polygons in the place of what they cover.",
    };

private:
    enum Index { InFeatures, UpdateFeatures, OutFeatureClass, KeepBorders, ClusterTolerance };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer).ShapeTypes({GeometryType::Polygon});
        list.Input("update_features", {2998, "Update Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Polygon});
        list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
        list.Switch("keep_borders", {2146, "Borders"}, "BORDERS", "NO_BORDERS", true);
        AddClusterTolerance(list);
    }

    void Validate(Validation& validation) override { ValidateTwoInputOverlay(validation, OverlayOperation::Update); }

    void Execute(Execution& run) override {
        OverlayRequest request = TwoInputRequest(
            run, run.Boolean(KeepBorders) ? OverlayOperation::Update : OverlayOperation::UpdateWithoutBorders);
        request.clusterTolerance = run.Get<LinearDistance>(ClusterTolerance);
        OverlayRunner(run, std::move(request)).Run(OutFeatureClass);
    }
};

template struct ClassRecordOf<GPUpdate>;

}  // namespace kessaline
