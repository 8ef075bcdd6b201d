/*
 * Copies features to a new feature class, cutting those with too many vertices into several rows.
 * For each feature, Execute works in the output's spatial reference, fills in missing Z values,
 * lets Dice cut the shape and passes the pieces with their source feature to InsertPieces. The
 * output is committed once all features are through.
 */
#include "host/geometry/tolerance.h"
#include "server/tool_component.h"
#include "tools/construction/dicing.h"
#include "tools/construction/messages.h"
#include "tools/construction/pieces.h"

namespace kessaline {

class GPVegematic final : public ToolComponent<GPVegematic> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPVegematic",
        .classId = "32DD6933-9ACF-4427-BF20-9FF79CC1665D"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Dice",
        .summary = "Cuts each feature that has more vertices than a limit into smaller features.",
    };

private:
    enum Index { InFeatures, OutFeatureClass, VertexLimit };

    // Dice relies on a lower bound as well: for lines it divides by the limit minus 1, which would
    // be zero for a limit of 1.
    static constexpr int c_leastLimit = 10;

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Polygon, GeometryType::Polyline, GeometryType::Multipoint});
        list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass).DependsOn(InFeatures);
        list.Input("vertex_limit", {2965, "Vertex Limit"}, DataType::Long);
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutFeatureClass, InFeatures);
        if (validation.InternalValidate())
            validation.PopulateOutputDataElement(OutFeatureClass, InFeatures);
    }

    void Execute(Execution& run) override {
        // A missing value becomes 0 and fails the check below, so the error comes before any
        // output is created.
        const int limit = run.Long(VertexLimit).value_or(0);
        if (limit < c_leastLimit)
            throw Error(msg::VertexLimitTooLow(c_leastLimit));
        const FeatureSource input = run.DecodeFeatureLayer(InFeatures);
        FeatureOutput output = run.CreateFeatureClass(OutFeatureClass, {.like = {input}});
        // The tolerance is that of the output's reference, as the shapes are projected to it
        // before they are cut.
        const double tolerance = run.XYToleranceOf(output.GetSpatialReference());
        const double defaultZ = run.GetEnvironment().GetDefaultZ();

        run.TransformReadingAhead(
            input.ProjectedTo(output.GetSpatialReference()).Usable(),
            [&](Feature& feature) {
                // NaN marks a missing Z. It is replaced before the cut, because arithmetic on NaN
                // gives NaN and would carry the gap into vertices computed from these. The test
                // uses isnan since NaN is not equal even to itself.
                std::ranges::replace_if(
                    feature.shape.Z(), [](double z) { return std::isnan(z); }, defaultZ);
                // A failure is reported with the feature's object id. The shape is moved out of
                // the feature here, so the geometry that is written afterwards has to come from
                // the pieces.
                return OnFailure(msg::CannotProcessFeature(feature.oid),
                                 [&] { return Dice(std::move(feature.shape), limit, tolerance); });
            },
            [&](const Feature& feature, std::vector<Geometry>& pieces) { InsertPieces(feature, pieces, output); });
        output.Commit();
    }
};

template struct ClassRecordOf<GPVegematic>;

}  // namespace kessaline
