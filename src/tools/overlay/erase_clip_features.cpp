/*
 * Edits a point or multipoint layer in place, removing the points on one side of a polygon area.
 * Execute settles the operation, the point source and the dissolved area first, and each of these
 * can throw before EditShapes starts to change features. The area is built in the spatial
 * reference of the points, so shapes are tested without being projected.
 */
#include "engines/overlay/dissolve_features.h"
#include "host/geometry/area_clipper.h"
#include "server/shape_editing.h"
#include "server/tool_component.h"

namespace kessaline {

class GPEraseClipFeatures final : public ToolComponent<GPEraseClipFeatures> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPEraseClipFeatures",
        .classId = "33219AED-F4EB-4979-8385-4F53222887C0"_guid,
        .toolbox = Toolbox::Editing,
        .title = "Erase Clip Features",
        .summary = "Deletes, in place, the points that lie inside polygons, or those that lie outside them.",
    };

private:
    enum Index { InFeatures, RemoveFeatures, OperationType, OutFeatureClass };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Point, GeometryType::Multipoint});
        list.Input("remove_features", {125, "Remove Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Polygon});
        list.Input("operation_type", {126, "Operation Type"}, DataType::Text)
            .Keywords("INSIDE,OUTSIDE")
            .Optional("INSIDE");
        list.Derived("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureLayer).SameAs(InFeatures);
    }

    void UpdateMessages(Validation& validation) override { CheckShapesCanBeEdited(validation, InFeatures); }

    void Execute(Execution& run) override {
        // The flag is inverted on purpose: removing what lies outside means keeping what the area
        // covers.
        const bool keepsCovered = RemovesOutside(run);
        const FeatureSource points = DecodeFeaturesToEdit(run, InFeatures);
        // Repeats the shape type limit of ParameterInfo at run time, because the edit cannot be
        // applied to lines or polygons.
        if (Dimension(points.ShapeType()) != 0)
            throw Error(msg::InvalidShapeType(Format("{} must hold points or multipoints.", points.text)));

        const AreaClipper area = DissolveRemovalArea(run, points.GetSpatialReference());
        EditShapes(run, points, [&](const Geometry& shape) -> std::optional<Geometry> {
            Geometry kept = area.SelectPoints(shape, keepsCovered);
            // A new shape is returned only if points were lost: a multipoint of 5 with 2 to remove
            // returns 3, and one with none to remove returns nullopt. A single point that has to
            // go returns a shape without vertices, not nullopt.
            return kept.VertexCount() < shape.VertexCount() ? std::optional(std::move(kept)) : std::nullopt;
        });
    }

    /// A guess at a text that has not been validated could delete the opposite points.
    static bool RemovesOutside(const Execution& run) {
        const String& operation = run.Text(OperationType);
        if (!operation.empty() && operation != "INSIDE" && operation != "OUTSIDE")
            throw Error(msg::NotInDomain(operation, "INSIDE, OUTSIDE"), E_INVALIDARG);
        // Empty text counts as INSIDE, the default of the parameter.
        return operation == "OUTSIDE";
    }

    static AreaClipper DissolveRemovalArea(Execution& run, const SpatialReference& reference) {
        const FeatureSource polygons = run.DecodeFeatureLayer(RemoveFeatures).Everywhere();
        // Ten times the resolution, so 0.0001 gives 0.001. The dissolve and the clipper share this
        // value.
        const double tolerance = 10 * reference.XYResolution();
        const Geometry area = DissolvePolygon(run, polygons, reference, tolerance);
        // With an empty area, OUTSIDE would remove every point, as none is covered.
        if (area.IsEmpty() || area.Type() != GeometryType::Polygon)
            throw Error(Format("{} has no polygons to remove points by, so nothing was changed.", polygons.text));
        return AreaClipper(area, tolerance);
    }
};

template struct ClassRecordOf<GPEraseClipFeatures>;

}  // namespace kessaline
