/*
 * Moves the features of several ranked layers together in place, then names those same layers as
 * the derived output. Validate fills in that output too, so that later steps can refer to it
 * before the tool has run.
 */
#include "engines/overlay/integrate.h"

#include "host/framework/value_text.h"
#include "server/shape_editing.h"
#include "server/tool_component.h"
#include "tools/overlay/overlay_parameters.h"

namespace kessaline {

class GPIntegrate final : public ToolComponent<GPIntegrate> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPIntegrate",
        .classId = "E8B4BF65-A984-4E7D-AD63-07038824C2CB"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Integrate",
        .summary =
            "Changes features in place so that they coincide wherever they lie within the tolerance of each other.",
    };

private:
    enum Index { InFeatures, ClusterTolerance, OutFeatures };

    void ParameterInfo(ParameterListBuilder& list) const override {
        AddRankedInputs(list);
        AddClusterTolerance(list);
        list.Derived("out_features", {2745, "Output Features"}, DataType::MultiValue(DataType::FeatureLayer))
            .DependsOn(InFeatures);
    }

    void Validate(Validation& validation) override {
        if (validation.InternalValidate() && validation.UpdateValues())
            ListInputsAsOutputs(validation);
    }

    void Execute(Execution& run) override {
        std::vector<InputObject> inputs = DecodeRankedInputs(run, InFeatures);
        // The sources are replaced before the call below because Integrate changes the features
        // themselves rather than writing a copy.
        for (InputObject& input : inputs)
            input.source = StoredFeatures(input.source);
        // `inputs` is moved away here, so the output list is read from the parameter again.
        Integrate(run, std::move(inputs), run.Get<LinearDistance>(ClusterTolerance));
        ListInputsAsOutputs(run);
    }

    // Takes the common base of Validation and Execution, which lets both fill in the output alike.
    static void ListInputsAsOutputs(ParameterValues& values) {
        StringArray features;
        // Column 0 is the layer and column 1 its rank, which is dropped: rows of roads with 1 and
        // parcels with 2 give roads and parcels.
        for (const Value& row : values[InFeatures].Members())
            features.push_back(row[0].Text());
        values.Set(OutFeatures, JoinMembers(features));
    }
};

template struct ClassRecordOf<GPIntegrate>;

}  // namespace kessaline
