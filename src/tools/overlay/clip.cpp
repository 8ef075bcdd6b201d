/*
 * Clips features along one of two paths. Points and lines with polygon clip features and no
 * cluster tolerance are cut one at a time against the dissolved clip area; everything else goes
 * through the general overlay. Both paths write the same output parameter, and the choice rests on
 * the request that is read from the parameters at the start.
 */
#include "engines/overlay/dissolve_features.h"
#include "host/geometry/area_clipper.h"
#include "host/geometry/tolerance.h"
#include "server/tool_component.h"
#include "tools/overlay/messages.h"
#include "tools/overlay/overlay_parameters.h"

namespace kessaline {

class GPClip final : public ToolComponent<GPClip> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPClip",
        .classId = "13CD9B43-94F4-47FF-9A03-CEA473ADAE1C"_guid,
        .toolbox = Toolbox::Analysis,
        .title = "Clip",
        .summary = "Writes what lies within the clip features of each input feature.",
    };

private:
    enum Index { InFeatures, ClipFeatures, OutFeatureClass, ClusterTolerance };

    void ParameterInfo(ParameterListBuilder& list) const override {
        using enum GeometryType;
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer);
        list.Input("clip_features", {2226, "Clip Features"}, DataType::FeatureLayer)
            .ShapeTypes({Polygon, Polyline, Point, Multipoint});
        list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
        AddClusterTolerance(list);
    }

    void Validate(Validation& validation) override { ValidateTwoInputOverlay(validation, OverlayOperation::Clip); }

    void Execute(Execution& run) override {
        OverlayRequest request = TwoInputRequest(run, OverlayOperation::Clip);
        request.clusterTolerance = run.Get<LinearDistance>(ClusterTolerance);
        // Both names refer into the request, so they must not be used once it has been moved into
        // the runner.
        const FeatureSource &input = request.inputs.front().source, &clip = request.inputs.back().source;
        // A given cluster tolerance calls for snapping between features, which clipping them one
        // by one cannot do. Polygon input has dimension 2 and takes the overlay as well.
        if (!request.clusterTolerance && Dimension(input.ShapeType()) < 2 && clip.ShapeType() == GeometryType::Polygon)
            OperatorClip(run, input, clip);
        else
            OverlayRunner(run, std::move(request)).Run(OutFeatureClass);
    }

    /// Points and lines that need not snap to anything stream past the union of the clip polygons, one by one.
    static void OperatorClip(Execution& run, const FeatureSource& input, const FeatureSource& clip) {
        run.Inform(msg::AnalyzingFeatures());
        // The output comes first because its spatial reference is the one in which the area is
        // dissolved and the input is clipped.
        FeatureOutput output = run.CreateFeatureClass(OutFeatureClass, {.like = {input}});
        const SpatialReference& reference = output.GetSpatialReference();
        const double tolerance = SettleTolerance(run, std::nullopt, run.OutputSpatialReference(OutFeatureClass, input));

        run.Inform(msg::DissolvingClipFeatures());
        const AreaClipper area(DissolvePolygon(run, clip, reference, tolerance), tolerance);
        // With no clip area nothing can lie within it, so the result is an empty feature class,
        // not an error.
        if (area.Envelope().IsEmpty())
            return output.Commit();

        run.Inform(msg::ClippingFeatures());
        FeatureSource near = input.ProjectedTo(reference);
        // Only features near the area need to be read. An extent that the filter already has is
        // kept, and the clipping itself still removes what lies outside the area.
        if (!near.filter.extent)
            near.filter.extent = area.Envelope();
        run.TransformReadingAhead(
            near,
            [&](const Feature& feature) {
                // An infinite or NaN coordinate ends the run with the feature's id. A shape
                // without points passes this test, since there is nothing in it to fail.
                if (!std::ranges::all_of(feature.shape.XY(), IsFinite))
                    throw Error(msg::CannotProcessFeature(feature.oid));
                return area.Clip(feature.shape);
            },
            [&](const Feature& feature, Geometry& piece) {
                // A feature that lies wholly outside leaves no row behind.
                if (piece.IsEmpty())
                    return;
                // The policies need the piece next to the original feature, so they are applied
                // before Insert takes the piece away.
                ApplySplitPolicies(feature, piece, output);
                output.Insert(std::move(piece));
            });
        output.Commit();
    }
};

template struct ClassRecordOf<GPClip>;

}  // namespace kessaline
