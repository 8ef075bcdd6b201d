/*
 * Carries out what tools that build areas or lines have in common, from the parameter list to the
 * committed output. A derived tool supplies only `MakePlan`, which is asked during validation and
 * again for the run. `OutputFor` turns the plan into the output's description on both occasions,
 * so the announced output and the created one follow the same rules. The run then hands the plan's
 * inputs to one overlay base, from which the areas or lines are generated.
 */
#include "tools/construction/areas_or_lines.h"

#include "server/messages.h"

namespace kessaline {

void AreasOrLinesTool::ParameterInfo(ParameterListBuilder& list) const {
    list.Input("in_features", {2632, "Input Features"}, DataType::MultiValue(DataType::FeatureLayer))
        .ShapeTypes({GeometryType::Polyline, GeometryType::Polygon});
    list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
    list.Input("cluster_tolerance", {2972, "XY Tolerance"}, DataType::LinearUnit)
        .Optional()
        .DefaultEnvironment(GPEnvConstants::c_XYTolerance)
        .DependsOn(InFeatures);
    list.Switch("attributes", {2083, "Preserve attributes"}, "ATTRIBUTES", "NO_ATTRIBUTES", true);
}

void AreasOrLinesTool::Validate(Validation& validation) {
    validation.GenerateDefaultOutputPath(OutFeatureClass, InFeatures);
    if (validation.InternalValidate())
        validation.PopulateOutputDataElement(OutFeatureClass, {}, OutputFor(validation, MakePlan(validation)));
}

/// The coordinate system, Z and M follow all inputs in the order given, whichever of them the fields come from.
OutputSpec AreasOrLinesTool::OutputFor(const ParameterValues& values, const Plan& plan) {
    // This first spec serves only to settle the coordinate system, Z and M. The label source is
    // appended last, so it comes after the inputs in that order.
    OutputSpec ofShapes{.like = values.DecodeFeatureLayers(InFeatures), .attributes = AttributeMode::None};
    if (plan.values == ValuesFrom::Labels)
        ofShapes.like.push_back(plan.withValues.front());
    const GeometryDef shapes =
        PlanOutput(ofShapes, values.Path(OutFeatureClass), true, values.GetEnvironment()).schema.geometry;
    return {.like = plan.withValues,
            .attributes = plan.values == ValuesFrom::Labels ? AttributeMode::FirstInput : AttributeMode::All,
            .shapeType = plan.shapeType,
            .spatialReference = shapes.spatialReference,
            .hasZ = shapes.hasZ,
            .hasM = shapes.hasM};
}

void AreasOrLinesTool::CreateAreasOrLines(Execution& run, const Plan& plan) {
    std::vector<InputObject> inputs;
    // Both lists are checked for object ids before the output is created, so an unsuitable source
    // stops the run early.
    for (const auto* sources : {&plan.withValues, &plan.others}) {
        for (const FeatureSource& source : *sources) {
            if (!source.GetFields().Find(FieldType::Oid))
                throw Error(msg::NoObjectIds(source.text));
            // A label gives way to a line that it is too close to.
            inputs.push_back({source, Dimension(source.ShapeType()) == 0 ? 2 : 1});
        }
    }

    OutputSpec spec = OutputFor(run, plan);
    // One settled number goes into both the output's spec and the overlay, so the two work with
    // the same tolerance.
    const double tolerance = SettleTolerance(run, run.Get<LinearDistance>(ClusterTolerance), *spec.spatialReference);
    spec.xyTolerance = LinearDistance{tolerance};
    FeatureOutput output = run.CreateFeatureClass(OutFeatureClass, spec);

    OverlayBase base(run, std::move(inputs), output);
    base.SetTolerance(tolerance);
    if (plan.shapeType == GeometryType::Polygon)
        GenerateAreas(base, plan.values, output);
    else
        GenerateLines(base, plan.values, output);
    output.Commit();
}

}  // namespace kessaline
