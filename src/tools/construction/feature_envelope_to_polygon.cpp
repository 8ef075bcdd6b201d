/*
 * Turns features into upright rectangles, written as polygons. Validate reports an unsuitable
 * multipoint input and describes the output, and Execute repeats the shape check before it creates
 * anything. Each feature is read in the output's spatial reference, then passes through
 * MakeEnvelopePolygon either whole or as its separate parts. What comes back is one polygon with a
 * ring for each usable envelope, so a feature gives one output row or none.
 */
#include "server/field_helpers.h"
#include "server/messages.h"
#include "server/tool_component.h"
#include "tools/construction/messages.h"

namespace kessaline {
namespace {

/// A ring for each shape whose envelope is not flat. Rings that overlap stay apart.
Geometry MakeEnvelopePolygon(std::span<const Geometry> shapes, double resolution) {
    Geometry polygon(GeometryType::Polygon);
    for (const Geometry& shape : shapes) {
        // Both sides must exceed the resolution. With a resolution of 0.001, a level line of
        // height 0 adds no ring, and neither does a shape exactly 0.001 wide.
        if (const WKSEnvelope envelope = shape.Envelope();
            envelope.Width() > resolution && envelope.Height() > resolution)
            polygon.Append(Geometry::Rectangle(envelope));
    }
    return polygon;
}

}  // namespace

class GPCreateEnvelopes final : public ToolComponent<GPCreateEnvelopes> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateEnvelopes",
        .classId = "3D0995E9-298A-4EC9-86A0-3FC557C15FA9"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Feature Envelope To Polygon",
        .summary = "Writes the upright rectangle around each feature, or around each of its parts.",
    };

private:
    enum Index { InFeatures, OutFeatureClass, Multipart };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Multipoint, GeometryType::Polyline, GeometryType::Polygon});
        list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
        list.Switch("single_envelope", {2729, "Create multipart features"}, "MULTIPART", "SINGLEPART", false);
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutFeatureClass, InFeatures);
        validation.InternalValidate();
        // Without MULTIPART, a multipoint input is an error here already, before the tool runs.
        if (validation.ShapeType(InFeatures) == GeometryType::Multipoint && !validation.Boolean(Multipart))
            validation.SetBadParameter(InFeatures, msg::MultipointsNeedMultipart(validation.Text(InFeatures)));
        if (!validation.HasError())
            validation.PopulateOutputDataElement(OutFeatureClass, InFeatures, {.shapeType = GeometryType::Polygon})
                .EnsureField(c_origFid);
    }

    void Execute(Execution& run) override {
        const FeatureSource input = run.DecodeFeatureLayer(InFeatures);
        const bool isMultipoint = input.ShapeType() == GeometryType::Multipoint;
        // Point layers are refused here too, whatever the option says.
        if (input.ShapeType() == GeometryType::Point || (isMultipoint && !run.Boolean(Multipart)))
            throw Error(msg::ShapesHaveNoEnvelope(input.text));
        // A multipoint with MULTIPART on still gets a single rectangle around all its points.
        const bool byPart = run.Boolean(Multipart) && !isMultipoint;
        FeatureOutput output = run.CreateFeatureClass(
            OutFeatureClass, {.like = {input}, .shapeType = GeometryType::Polygon, .extraFields = {c_origFid}});
        // The shapes are compared in the output's units, so the resolution must come from its
        // reference, not the input's.
        const double resolution = output.GetSpatialReference().XYResolution();

        for (const Feature& feature : run.Read(input.Usable(), output.GetSpatialReference())) {
            Geometry polygon = byPart ? MakeEnvelopePolygon(feature.shape.Parts(), resolution)
                                      : MakeEnvelopePolygon({&feature.shape, 1}, resolution);
            // Nothing is left when the shape is empty or when all its envelopes are flat. Only the
            // empty shape is worth a warning; the flat one is skipped silently.
            if (polygon.IsEmpty()) {
                if (feature.shape.IsEmpty())
                    run.Warn(msg::FeatureHasNoShape(feature.oid));
                continue;
            }
            output.CopyAttributes(feature);
            output.Set(c_origFid, feature.oid);
            output.Insert(std::move(polygon));
        }
        output.Commit();
    }
};

template struct ClassRecordOf<GPCreateEnvelopes>;

}  // namespace kessaline
