/*
 * Takes every shape apart into its parts and writes each as a feature that carries its source's id
 * in an extra field. Validation promises that same field on the output description, and the run
 * then creates it, so the two have to be changed together.
 */
#include "server/field_helpers.h"
#include "server/messages.h"
#include "server/tool_component.h"

namespace kessaline {

class GPExplode final : public ToolComponent<GPExplode> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPExplode",
        .classId = "9CD757B3-EBC1-4BB9-BFD1-D13384D8A7EE"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Multipart To Singlepart",
        .summary = "Writes one feature for each part of each input shape.",
    };

private:
    enum Index { InFeatures, OutFeatureClass };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer);
        list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutFeatureClass, InFeatures);
        if (validation.InternalValidate())
            validation.PopulateOutputDataElement(OutFeatureClass, InFeatures).EnsureField(c_origFid);
    }

    void Execute(Execution& run) override {
        const FeatureSource input = run.DecodeFeatureLayer(InFeatures);
        // Points and multipoints have dimension 0, and a part of either is one point, so the
        // output type is Point. Lines and polygons keep their type, as a part of a polygon is
        // still a polygon.
        const GeometryType partType = Dimension(input.ShapeType()) == 0 ? GeometryType::Point : input.ShapeType();
        FeatureOutput output = run.CreateFeatureClass(
            OutFeatureClass, {.like = {input}, .shapeType = partType, .extraFields = {c_origFid}});

        for (const Feature& feature : run.Read(input, output.GetSpatialReference())) {
            if (feature.shape.IsEmpty())
                run.Warn(msg::FeatureHasNoShape(feature.oid));
            for (Geometry& part : feature.shape.Parts()) {
                // Values go into the pending row first, since Insert finishes the row and moves
                // the part away.
                ApplySplitPolicies(feature, part, output);
                output.Set(c_origFid, feature.oid);
                output.Insert(std::move(part));
            }
        }
        output.Commit();
    }
};

template struct ClassRecordOf<GPExplode>;

}  // namespace kessaline
