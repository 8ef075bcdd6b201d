/*
 * Reverses lines in their own dataset instead of writing a new one. Execute hands EditShapes the
 * features to edit and a function that turns each shape into its replacement.
 */
#include "host/geometry/paths.h"
#include "server/shape_editing.h"
#include "server/tool_component.h"

namespace kessaline {

class GPFlipFeatures final : public ToolComponent<GPFlipFeatures> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPFlipFeatures",
        .classId = "B5A446D8-15BA-46D2-832A-A2182B743792"_guid,
        .toolbox = Toolbox::Editing,
        .title = "Flip Line",
        .summary = "Reverses the direction of lines, in place.",
    };

private:
    enum Index { InFeatures, OutFeatureClass };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Polyline});
        // The result is the input layer itself, passed on so that later steps can follow this one.
        list.Derived("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureLayer).SameAs(InFeatures);
    }

    void UpdateMessages(Validation& validation) override { CheckShapesCanBeEdited(validation, InFeatures); }

    void Execute(Execution& run) override {
        // The line comes by value, so reversing it changes only this copy until it is returned.
        EditShapes(run, DecodeFeaturesToEdit(run, InFeatures), [](Geometry line) {
            ReverseOrientation(line);
            return line;
        });
    }
};

template struct ClassRecordOf<GPFlipFeatures>;

}  // namespace kessaline
