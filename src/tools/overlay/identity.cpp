/*
 * Runs the Identity overlay on two feature layers through the shared two-input functions. Validate
 * and Execute both take the attribute mode from AttributesOf, so the output described beforehand
 * has the fields that the run writes.
 */
#include "server/tool_component.h"
#include "tools/overlay/overlay_parameters.h"

namespace kessaline {

class GPIdentity final : public ToolComponent<GPIdentity> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPIdentity",
        .classId = "7F821CB5-E2FA-4E0D-89BE-D92DC191A2A2"_guid,
        .toolbox = Toolbox::Analysis,
        .title = "Identity",
        .summary = "Cuts the input features by the identity features and adds the attributes of those.",
    };

private:
    // The first three positions must stay as they are, since the shared functions read them by
    // number.
    enum Index { InFeatures, IdentityFeatures, OutFeatureClass, JoinAttributes, ClusterTolerance, Relationship };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer);
        list.Input("identity_features", {2590, "Identity Features"}, DataType::FeatureLayer);
        list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
        AddJoinAttributes(list);
        AddClusterTolerance(list);
        list.Switch("relationship", {2129, "Keep relationships"}, "KEEP_RELATIONSHIPS", "NO_RELATIONSHIPS", false);
    }

    void Validate(Validation& validation) override {
        ValidateTwoInputOverlay(validation, OverlayOperation::Identity, AttributesOf(validation));
        // Identity polygons go with any input shape. Identity points or lines are accepted only if
        // the input has the same type.
        if (validation.ShapeType(IdentityFeatures) != GeometryType::Polygon)
            RequireSameShapeType(validation);
    }

    void Execute(Execution& run) override {
        OverlayRequest request = TwoInputRequest(run, OverlayOperation::Identity, AttributesOf(run));
        request.clusterTolerance = run.Get<LinearDistance>(ClusterTolerance);
        OverlayRunner(run, std::move(request)).Run(OutFeatureClass);
    }

    // Combines two parameters into one mode.
    static AttributeMode AttributesOf(const ParameterValues& values) {
        using enum AttributeMode;
        const AttributeMode mode = MapGPAttributes(values.Text(JoinAttributes));
        // Without relationships, only OnlyIds is replaced, by FirstInputAndIds, and other modes
        // pass through.
        if (!values.Boolean(Relationship))
            return mode == OnlyIds ? FirstInputAndIds : mode;
        // With relationships, each result is a mode for both sides: OnlyIds and WithoutIds have
        // their own, and whatever else was chosen becomes AllBothSides.
        return mode == OnlyIds ? OnlyIdsBothSides : mode == WithoutIds ? WithoutIdsBothSides : AllBothSides;
    }
};

template struct ClassRecordOf<GPIdentity>;

}  // namespace kessaline
