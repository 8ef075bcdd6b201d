/*
 * Looks up the minimum cluster tolerance for the spatial reference of a feature layer and hands it
 * back twice, as a derived output and as a message. The tool reads the layer and writes no data.
 */
#include "host/geometry/tolerance.h"
#include "server/tool_component.h"
#include "tools/coordinates/messages.h"

namespace kessaline {

class GPCalculateDefaultClusterTolerance final : public ToolComponent<GPCalculateDefaultClusterTolerance> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCalculateDefaultClusterTolerance",
        .classId = "7F852F61-C7FF-498D-84AC-15477D399358"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Calculate Default Cluster Tolerance",
        .summary = "Reports the XY tolerance that tools use for a feature class unless they are given another.",
    };

private:
    enum Index { InFeatures, ClusterTolerance };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer);
        // Stands at 0 until Execute sets the real value.
        list.Derived("cluster_tolerance", {2737, "Default XY Tolerance"}, DataType::Double).Default("0");
    }

    void Execute(Execution& run) override {
        // Made into text once, so that the output and the message show the same digits.
        const String tolerance =
            NumberText(GetMinClusterTolerance(run.DecodeFeatureLayer(InFeatures).GetSpatialReference()));
        run.Set(ClusterTolerance, tolerance);
        run.Inform(msg::DefaultTolerance(tolerance));
    }
};

template struct ClassRecordOf<GPCalculateDefaultClusterTolerance>;

}  // namespace kessaline
