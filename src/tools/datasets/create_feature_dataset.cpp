/*
 * Creates an empty feature dataset with a coordinate system in a geodatabase. `Validate` checks
 * the location and name, and `Execute` builds the path from the same two parameters, runs its
 * checks, creates the dataset and sets the derived output last.
 */
#include "host/data/feature_dataset.h"
#include "server/tool_component.h"
#include "tools/datasets/new_dataset.h"

namespace kessaline {

class GPCreateFeatureDataset final : public ToolComponent<GPCreateFeatureDataset> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateFeatureDataset",
        .classId = "8A0CBD7B-84AE-48BD-A099-1C75C5D52339"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Feature Dataset",
        .summary = "Creates an empty feature dataset in a geodatabase: a group of feature classes that share a "
                   "coordinate system.",
    };

private:
    enum Index { OutPath, OutName, Reference, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        // Only local and remote workspaces are accepted, so a plain folder is not a valid
        // location.
        list.Input("out_dataset_path", {2003, "Output Geodatabase"}, OutputLocationType())
            .Within(Domain::WorkspaceTypes({WorkspaceType::Local, WorkspaceType::Remote}));
        list.Input("out_name", {2004, "Dataset"}, DataType::Text);
        list.Input("spatial_reference", {2924, "Coordinate System"}, DataType::CoordinateSystem)
            .Optional()
            .DefaultEnvironment(GPEnvConstants::c_outputCoordinateSystem)
            .DependsOn(OutPath);
        list.Derived("out_dataset", {2401, "Output Feature Dataset"}, DataType::FeatureDataset);
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        ValidateOutputName(validation, OutPath, OutName, Output, DatasetKind::FeatureDataset);
    }

    void Execute(Execution& run) override {
        const String path = OutputPathOf(run, OutPath, OutName, DatasetKind::FeatureDataset);
        // Without a coordinate system a default `SpatialReference` is used, and the environment's
        // precision settings are applied to it just the same.
        const SpatialReference reference = WithEnvironmentPrecision(
            run.Get<SpatialReference>(Reference).value_or(SpatialReference()), run.GetEnvironment());
        // Both checks come before the build, so a refused output leaves nothing half made.
        run.CheckOutput(path);
        run.CheckMayCommit();
        OnFailure(msg::CannotCreateOutput(path), [&] { BuildFeatureDataset(path, reference, {}, {}); });
        // Reached only if the build succeeds, so a failed run sets no output.
        run.Set(Output, path);
    }
};

template struct ClassRecordOf<GPCreateFeatureDataset>;

}  // namespace kessaline
