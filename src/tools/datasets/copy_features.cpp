/*
 * Copies the features of a layer or feature class into a new feature class, by handing the decoded
 * input to `GPCopyDeleteFeatures` in its mode for features. `Validate` prepares the output path
 * and the keyword choices, then describes the output from the input.
 */
#include "server/parameter_checks.h"
#include "server/row_loader.h"
#include "server/tool_component.h"
#include "tools/datasets/new_dataset.h"

namespace kessaline {

class GPCopyFeatures final : public ToolComponent<GPCopyFeatures> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCopyFeatures",
        .classId = "E1C17988-77CA-4108-B9DF-7227D0B60255"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Copy Features",
        .summary = "Copies the features of a feature class, or the selected ones of a layer, into a new feature class "
                   "in any format.",
    };

private:
    // The last four are declared by `AddConfigKeyword` and `AddSpatialGrids`, so those calls have
    // to keep this order.
    enum Index { InFeatures, OutFeatureClass, ConfigKeyword, SpatialGrid1, SpatialGrid2, SpatialGrid3 };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer);
        list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass).DependsOn(InFeatures);
        AddConfigKeyword(list);
        AddSpatialGrids(list);
    }

    void Validate(Validation& validation) override {
        // The default path comes first because the keyword choices on the next line depend on the
        // output.
        validation.GenerateDefaultOutputPath(OutFeatureClass, InFeatures);
        PopulateConfigKeywordDomain(validation, ConfigKeyword, OutFeatureClass);
        // The output is described only if validation succeeds.
        if (validation.InternalValidate())
            validation.PopulateOutputDataElement(OutFeatureClass, InFeatures);
    }

    void Execute(Execution& run) override {
        GPCopyDeleteFeatures(run, run.DecodeFeatureLayer(InFeatures), OutFeatureClass, CopyMode::Features);
    }
};

template struct ClassRecordOf<GPCopyFeatures>;

}  // namespace kessaline
