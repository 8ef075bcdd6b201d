/*
 * Reduces each feature to one point and writes it with the feature's attributes and its original
 * ID. Execute splits the work into two callbacks: the first checks the shape and places the point,
 * the second decides whether to warn, skip, fail or insert. The output is committed only after the
 * last feature, so an error on the way leaves before the commit.
 */
#include "host/geometry/centroid.h"
#include "host/geometry/paths.h"
#include "host/geometry/usable_positions.h"
#include "server/field_helpers.h"
#include "server/messages.h"
#include "server/tool_component.h"

namespace kessaline {
namespace {

// PlacePoint calls this only for shapes that pass IsGeometryValid, because the last resort reads
// vertex 0. Polygons use their label point. Other shapes use the hit nearest the question "what
// lies at the envelope's center", or the first vertex if there is no hit.
Vertex PointInside(const Geometry& shape) {
    if (shape.Type() == GeometryType::Polygon)
        return LabelVertex(shape);
    const std::optional<Hit> hit = HitTest(shape, shape.Envelope().Center());
    return hit ? hit->point : shape.VertexAt(0);
}

/// Empty for an empty shape.
Geometry PlacePoint(const Geometry& shape, bool inside) {
    // The point stays empty unless the shape is valid, and the writing callback relies on that to
    // recognize features without a result.
    Geometry point = shape.EmptyLike(GeometryType::Point);
    if (IsGeometryValid(shape))
        point.AddVertex(inside ? PointInside(shape) : Centroid(shape));
    return point;
}

}  // namespace

class GPCreateCentroids final : public ToolComponent<GPCreateCentroids> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateCentroids",
        .classId = "72CA7CFF-D845-453A-B1AE-B8F1F9833B13"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Feature To Point",
        .summary = "Writes one point for each feature: its centroid, or a point that lies in or on it.",
    };

private:
    enum Index { InFeatures, OutFeatureClass, Inside };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer);
        list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
        list.Switch("point_location", {2672, "Inside"}, "INSIDE", "CENTROID", false);
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutFeatureClass, InFeatures);
        if (validation.InternalValidate())
            validation.PopulateOutputDataElement(OutFeatureClass, InFeatures, {.shapeType = GeometryType::Point})
                .EnsureField(c_origFid);
    }

    void Execute(Execution& run) override {
        const FeatureSource input = run.DecodeFeatureLayer(InFeatures);
        const bool inside = run.Boolean(Inside);
        FeatureOutput output = run.CreateFeatureClass(
            OutFeatureClass, {.like = {input}, .shapeType = GeometryType::Point, .extraFields = {c_origFid}});

        run.TransformReadingAhead(
            input.ProjectedTo(output.GetSpatialReference()),
            [&](const Feature& feature) {
                // The check comes before any placing, so that PlacePoint does not compute with
                // unusable coordinates. The message names both the feature and its input.
                RequireUsableVertices(feature.shape,
                                      [&] { return Format("feature {} of {}", feature.oid, input.text); });
                return PlacePoint(feature.shape, inside);
            },
            [&](const Feature& feature, Geometry& point) {
                // This test must come first, since the next one reads the first position of the
                // point.
                if (point.IsEmpty()) {
                    if (feature.shape.IsEmpty())
                        run.Warn(msg::FeatureHasNoShape(feature.oid));
                    return;
                }
                // A position that is not finite stops the whole run with an error, unlike an empty
                // point, which only loses its own feature.
                if (!IsFinite(point.XY().front()))
                    throw Error(msg::CannotProcessFeature(feature.oid));
                output.CopyAttributes(feature);
                output.Set(c_origFid, feature.oid);
                output.Insert(std::move(point));
            });
        output.Commit();
    }
};

template struct ClassRecordOf<GPCreateCentroids>;

}  // namespace kessaline
