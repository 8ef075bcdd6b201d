/*
 * Thins the vertices of line and polygon features in place. Execute decodes the input for editing,
 * converts the tolerance to the input's spatial reference, and hands EditShapes a callback that
 * weeds one shape and returns either a new geometry or nullopt. UpdateMessages checks beforehand
 * that the shapes can be edited.
 */
#include "host/geometry/weed.h"

#include "host/geometry/shape_check.h"
#include "server/shape_editing.h"
#include "server/tool_component.h"

namespace kessaline {

class GPWeedFeatures final : public ToolComponent<GPWeedFeatures> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPWeedFeatures",
        .classId = "04583914-7D28-4422-AF64-4E044FCA56E1"_guid,
        .toolbox = Toolbox::Editing,
        .title = "Weed",
        .summary = "Removes the vertices that lines and polygons can do without within a tolerance, in place. Features "
                   "that collapse are deleted.",
    };

private:
    enum Index { InFeatures, Tolerance, OutFeatureClass };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Polyline, GeometryType::Polygon});
        list.Input("tolerance", {2145, "Tolerance"}, DataType::LinearUnit).Optional().DependsOn(InFeatures);
        list.Derived("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureLayer).SameAs(InFeatures);
    }

    void UpdateMessages(Validation& validation) override { CheckShapesCanBeEdited(validation, InFeatures); }

    void Execute(Execution& run) override {
        const FeatureSource input = DecodeFeaturesToEdit(run, InFeatures);
        const SpatialReference reference = input.GetSpatialReference();
        // A tolerance that is left out counts as 0.
        const double tolerance = run.Distance(Tolerance, reference).value_or(0);
        EditShapes(run, input, [&](const Geometry& shape) -> std::optional<Geometry> {
            Geometry weeded = Weed(shape, tolerance);
            // Weeding only takes vertices away, so an equal count means that nothing was dropped,
            // and the callback reports no new geometry.
            if (weeded.VertexCount() == shape.VertexCount())
                return std::nullopt;
            // Thinned rings can cross, and a hole that ends up outside its ring would be read back as land.
            if (weeded.Type() == GeometryType::Polygon && CheckShape(weeded, reference) &&
                !CheckShape(shape, reference))
                RepairShape(weeded, reference);
            // A polygon that already failed the check before weeding comes back without repair;
            // only damage done by the weeding is mended.
            return weeded;
        });
    }
};

template struct ClassRecordOf<GPWeedFeatures>;

}  // namespace kessaline
