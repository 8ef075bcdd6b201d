/*
 * Runs the Erase overlay on two feature layers. The shared overlay functions build and validate
 * the request, and OverlayRunner writes the result.
 */
#include "server/tool_component.h"
#include "tools/overlay/overlay_parameters.h"

namespace kessaline {

class GPErase final : public ToolComponent<GPErase> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPErase",
        .classId = "0EF6E54A-7DB9-477D-9FD3-701B246BC2B3"_guid,
        .toolbox = Toolbox::Analysis,
        .title = "Erase",
        .summary = "Writes what the erase features leave of the input features.",
    };

private:
    // The first three positions are also assumed by TwoInputRequest and ValidateTwoInputOverlay,
    // so new parameters belong after them.
    enum Index { InFeatures, EraseFeatures, OutFeatureClass, ClusterTolerance };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer);
        list.Input("erase_features", {2516, "Erase Features"}, DataType::FeatureLayer);
        list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
        AddClusterTolerance(list);
    }

    void Validate(Validation& validation) override { ValidateTwoInputOverlay(validation, OverlayOperation::Erase); }

    void Execute(Execution& run) override {
        OverlayRequest request = TwoInputRequest(run, OverlayOperation::Erase);
        // TwoInputRequest does not set the tolerance, so it has to be added before the request is
        // moved into the runner.
        request.clusterTolerance = run.Get<LinearDistance>(ClusterTolerance);
        OverlayRunner(run, std::move(request)).Run(OutFeatureClass);
    }
};

template struct ClassRecordOf<GPErase>;

}  // namespace kessaline
