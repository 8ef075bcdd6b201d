/*
 * Records a coordinate system for a dataset and leaves its coordinates alone. Validation proposes
 * the system the dataset already has, refuses a dataset whose system is fixed and warns when one
 * would be replaced. Execution checks the parameters again and hands the dataset to the raster or
 * the general definition function. The derived output is the input itself, described with its new
 * system.
 */
#include "server/tool_component.h"
#include "tools/coordinates/coordinate_systems.h"
#include "tools/coordinates/messages.h"

namespace kessaline {

class GPProjectDefine final : public ToolComponent<GPProjectDefine> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPProjectDefine",
        .classId = "40A3E560-D5F0-4FFD-A6AA-18C8C1E1855B"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Define Projection",
        .summary = "Records which coordinate system a dataset's coordinates are in, without changing them.",
    };

private:
    // These values are positions in the list that ParameterInfo builds, so the two must keep the
    // same order.
    enum Index { InDataset, CoordinateSystem, OutDataset };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_dataset", {2792, "Input Dataset or Feature Class"},
                   DataType::Composite({DataType::FeatureLayer, DataType::FeatureDataset, DataType::RasterDataset}));
        list.Input("coor_system", {2791, "Coordinate System"}, DataType::CoordinateSystem)
            .DefaultEnvironment(GPEnvConstants::c_outputCoordinateSystem);
        list.Derived("out_dataset", {2793, "Output Dataset or Feature Class"}, DataType::Dataset).SameAs(InDataset);
    }

    void Validate(Validation& validation) override {
        // The dataset's own system is proposed, so that a run changes it only when asked; the unknown one is not, or
        // a call that names no system would succeed without doing anything.
        const SpatialReference present = SystemOf(validation, InDataset);
        if (validation.Element(InDataset) && !validation.Has(CoordinateSystem) && !validation.IsValidated(InDataset) &&
            !present.IsUnknown())
            validation.SetDefault(CoordinateSystem, present.Text());
        // The proposal is set before this call, so that it is checked like a value the user typed.
        validation.InternalValidate();
        if (validation.HasError(InDataset))
            return;

        const String& name = validation.Text(InDataset);
        // The early return above keeps an input in error from being dereferenced here. An obstacle
        // is an error, whereas replacing a known system only gives a warning.
        if (const auto obstacle = ObstacleToDefinition(*validation.Get<DatasetValue>(InDataset)))
            validation.SetBadParameter(InDataset, msg::CoordinateSystemIsFixed(name).With(*obstacle));
        else if (!present.IsUnknown())
            validation.SetWarningParameter(InDataset, msg::AlreadyHasCoordinateSystem(name, present.Name()));
        // An obstacle found just above counts here too, so the output shows the new system only
        // when the definition can go ahead.
        if (!validation.HasError())
            validation.Describe(OutDataset).SetSpatialReference(SystemOf(validation, CoordinateSystem));
    }

    void Execute(Execution& run) override {
        const auto dataset = run.Get<DatasetValue>(InDataset);
        // A value can be present without an element behind it, so both are tested before the
        // dataset is used.
        if (!dataset || !dataset->element)
            throw Error(msg::CannotOpen(run.Text(InDataset)));
        if (!run.Has(CoordinateSystem))
            throw Error(msg::CannotReadParameter("coor_system"));
        if (IsRasterDataset(*dataset))
            DefineRasterProjection(run, *dataset, SystemOf(run, CoordinateSystem));
        else
            DefineDatasetProjection(*dataset, SystemOf(run, CoordinateSystem));
    }
};

template struct ClassRecordOf<GPProjectDefine>;

}  // namespace kessaline
