/*
 * Runs the Intersect overlay on any number of ranked layers. RequestOf turns the parameters into a
 * request for both Validate and Execute, so the output described in advance and the one written
 * follow from the same choices.
 */
#include "server/tool_component.h"
#include "tools/overlay/messages.h"
#include "tools/overlay/overlay_parameters.h"

namespace kessaline {

class GPIntersect final : public ToolComponent<GPIntersect> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPIntersect",
        .classId = "D9231115-BDB4-4F8E-A257-B67C64B2BAFA"_guid,
        .toolbox = Toolbox::Analysis,
        .title = "Intersect",
        .summary = "Writes what all inputs have in common, with the attributes of each.",
    };

private:
    // The output is in second place here, so the two-input helpers, which expect it in third, do
    // not fit this tool.
    enum Index { InFeatures, OutFeatureClass, JoinAttributes, ClusterTolerance, OutputType };

    void ParameterInfo(ParameterListBuilder& list) const override {
        AddRankedInputs(list);
        list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
        AddJoinAttributes(list);
        AddClusterTolerance(list, "-1");
        list.Input("output_type", {2754, "Output Type"}, DataType::Text).Keywords("INPUT,LINE,POINT").Optional("INPUT");
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutFeatureClass, InFeatures);
        if (validation.InternalValidate())
            validation.PopulateOutputDataElement(OutFeatureClass, {}, OverlayRunner::OutputFor(RequestOf(validation)));
    }

    void Execute(Execution& run) override {
        OverlayRequest request = RequestOf(run);
        // Points have dimension 0 and cannot yield lines, so a single such input rules out LINE.
        // This must be checked before the request is moved into the runner.
        if (run.Text(OutputType) == "LINE" && Dimension(LowestShapeType(request.inputs)) == 0)
            throw Error(msg::NoLinesFromPoints(), E_INVALIDARG);
        OverlayRunner(run, std::move(request)).Run(OutFeatureClass);
    }

    // Sets the shape type only where the output type asks for a change; INPUT leaves the request's
    // default.
    static OverlayRequest RequestOf(const ParameterValues& values) {
        OverlayRequest request{.operation = OverlayOperation::Intersect,
                               .inputs = DecodeRankedInputs(values, InFeatures),
                               .attributes = MapGPAttributes(values.Text(JoinAttributes)),
                               .clusterTolerance = values.Get<LinearDistance>(ClusterTolerance)};
        if (values.Text(OutputType) == "LINE")
            request.shapeType = GeometryType::Polyline;
        // Lines with polygons have a lowest dimension of 1, so POINT gives multipoints. If the
        // lowest input already holds points, the default stays, as there is nothing to reduce.
        if (values.Text(OutputType) == "POINT" && Dimension(LowestShapeType(request.inputs)) > 0)
            request.shapeType = GeometryType::Multipoint;
        return request;
    }
};

template struct ClassRecordOf<GPIntersect>;

}  // namespace kessaline
