/*
 * Adds vertices to the lines and polygon outlines of a layer and writes the changed shapes back to
 * the same table. The chosen keyword leads through c_methods to the one parameter that holds the
 * limit; Validate enables just that parameter, and Execute reads just that one. EditShapes then
 * hands each shape to a function that calls Densify and reports whether there is a new shape to
 * store.
 */
#include "host/geometry/densify.h"

#include <numbers>

#include "host/geometry/tolerance.h"
#include "server/shape_editing.h"
#include "server/tool_component.h"
#include "tools/construction/messages.h"

namespace kessaline {

class GPDensifyFeatures final : public ToolComponent<GPDensifyFeatures> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPDensifyFeatures",
        .classId = "E9B8BE18-A615-46E2-BF38-4708D8FCC0A7"_guid,
        .toolbox = Toolbox::Editing,
        .title = "Densify",
        .summary =
            "Adds vertices along lines and polygon outlines, and replaces curves by straight segments, in place.",
    };

private:
    enum Index { InFeatures, Method, MaxLength, MaxDeviation, MaxAngle, OutFeatureClass };

    /// Each method stands for the parameter that holds its limit.
    static constexpr Keyword<Index> c_methods[] = {
        {"DISTANCE", MaxLength}, {"OFFSET", MaxDeviation}, {"ANGLE", MaxAngle}};

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Polyline, GeometryType::Polygon});
        list.Input("densification_method", {150, "Densification Method"}, DataType::Text)
            .Optional("DISTANCE")
            .Keywords(c_methods);
        list.Input("distance", {2197, "Distance"}, DataType::LinearUnit).Optional("0").DependsOn(InFeatures);
        list.Input("max_deviation", {2206, "Maximum Offset Deviation"}, DataType::LinearUnit)
            .Optional("0")
            .DependsOn(InFeatures);
        list.Input("max_angle", {149, "Maximum Deflection Angle (Degrees)"}, DataType::Double)
            .Optional("10")
            .Within(Domain::Range(0, 90));
        list.Derived("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureLayer).SameAs(InFeatures);
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        // Exactly the parameter of the chosen method is enabled: "OFFSET" turns MaxDeviation on
        // and the other two off.
        for (const auto& [keyword, limit] : c_methods)
            validation.EnableParameter(limit, validation.Text(Method) == keyword);
        const DataElement* input = validation.Element(InFeatures);
        // Defaults are derived only for an input not validated yet, and a change by the user to
        // either distance keeps both as they are.
        if (input && !validation.IsValidated(InFeatures) && !validation.IsAltered(MaxLength) &&
            !validation.IsAltered(MaxDeviation)) {
            const double tolerance = GetMinClusterTolerance(input->schema.geometry.spatialReference);
            // Two significant digits are kept. A tolerance of 0.00328 gives 32.8, written as "33",
            // for the length and 0.328, written as "0.33", for the deviation.
            validation.SetDefault(MaxLength, Format("{:.2g}", tolerance * 10000));
            validation.SetDefault(MaxDeviation, Format("{:.2g}", tolerance * 100));
        }
        CheckShapesCanBeEdited(validation, InFeatures);
    }

    void Execute(Execution& run) override {
        const FeatureSource input = DecodeFeaturesToEdit(run, InFeatures);
        // The choice is itself a parameter index, so the next line can read the limit and the
        // error can name the parameter without a case for each method.
        const Index method = run.Choice(Method, c_methods);
        // A missing value is treated like 0, and both are refused. This matters because the two
        // distances have "0" as their declared default.
        const double limit = run.Distance(method, input.GetSpatialReference()).value_or(0);
        if (limit == 0)
            throw Error(msg::DensifyValueMissing(run.Text(Method), run.Parameters()[method].name));
        // One member is set and the others stay 0. The angle is entered in degrees and passed on
        // in radians: 10 becomes about 0.1745.
        const DensifyLimits limits{.length = method == MaxLength ? limit : 0,
                                   .deviation = method == MaxDeviation ? limit : 0,
                                   .angle = method == MaxAngle ? limit * std::numbers::pi / 180 : 0};

        EditShapes(run, input, [&](const Geometry& shape) -> std::optional<Geometry> {
            Geometry densified = Densify(shape, limits);
            // For a shape without curves, an equal vertex count means that nothing was added, so
            // no new shape is returned. A curved shape is returned regardless, because its count
            // could be unchanged although arcs have become straight segments.
            if (!shape.HasCurves() && densified.VertexCount() == shape.VertexCount())
                return std::nullopt;
            return densified;
        });
    }
};

template struct ClassRecordOf<GPDensifyFeatures>;

}  // namespace kessaline
