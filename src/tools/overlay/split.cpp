#include "engines/overlay/split_area.h"
#include "server/tool_component.h"
#include "tools/overlay/overlay_parameters.h"

namespace kessaline {

class GPSplit final : public ToolComponent<GPSplit> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPSplit",
        .classId = "75625721-FBF3-43FC-B262-56897C788724"_guid,
        .toolbox = Toolbox::Analysis,
        .title = "Split",
        .summary = "Cuts features by polygons, into one feature class for each value of a field of those polygons.",
    };

private:
    enum Index { InFeatures, SplitFeatures, SplitField, OutWorkspace, ClusterTolerance, OutWorkspace2 };

    void ParameterInfo(ParameterListBuilder& list) const override {
        const DataType location = DataType::Composite({DataType::Workspace, DataType::FeatureDataset});
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer);
        list.Input("split_features", {2926, "Split Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Polygon});
        list.Input("split_field", {2927, "Split Field"}, DataType::Field)
            .DependsOn(SplitFeatures)
            .FieldTypes({FieldType::Text});
        list.Input("out_workspace", {2847, "Target Workspace"}, location);
        AddClusterTolerance(list);
        list.Derived("out_workspace2", {2670, "Output Workspace"}, location).SameAs(OutWorkspace);
    }

    void Execute(Execution& run) override {
        RunSplitEngine(run, {.input = run.DecodeFeatureLayer(InFeatures),
                             .splitFeatures = run.DecodeFeatureLayer(SplitFeatures),
                             .splitField = run.Text(SplitField),
                             .workspace = run.Path(OutWorkspace),
                             .clusterTolerance = run.Get<LinearDistance>(ClusterTolerance)});
    }
};

template struct ClassRecordOf<GPSplit>;

}  // namespace kessaline
