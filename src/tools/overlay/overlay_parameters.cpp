/*
 * Declares the parameters that the overlay tools share and turns their values into overlay
 * requests. The two-input functions read fixed positions, so a tool that calls them must list its
 * input, overlay features and output first, in that order.
 */
#include "tools/overlay/overlay_parameters.h"

#include "server/messages.h"

namespace kessaline {
namespace {

// The tools declare their own Index, and its first entries have to agree with this one.
enum Index { InFeatures, OverlayFeatures, OutFeatureClass };

}  // namespace

void AddRankedInputs(ParameterListBuilder& list, const Domain& features) {
    // Column order matters: DecodeRankedInputs reads the layer from column 0 and the rank from
    // column 1.
    list.Input("in_features", {2632, "Input Features"},
               DataType::ValueTable({{{2243, "Features"}, DataType::FeatureLayer}, {{2240, "Ranks"}, DataType::Long}}))
        .Within(Domain::Columns({features, Domain::Range(0, 50)}));
}

void AddJoinAttributes(ParameterListBuilder& list) {
    list.Input("join_attributes", {2688, "JoinAttributes"}, DataType::Text)
        .Keywords("NO_FID,ONLY_FID,ALL")
        .Optional("ALL");
}

void AddClusterTolerance(ParameterListBuilder& list, StringView defaultText) {
    // The dependency is on position 0, so the features must be the first parameter of every tool
    // that adds this one.
    list.Input("cluster_tolerance", {2972, "XY Tolerance"}, DataType::LinearUnit)
        .Optional(defaultText)
        .DefaultEnvironment(GPEnvConstants::c_XYTolerance)
        .DependsOn(InFeatures);
}

std::vector<InputObject> DecodeRankedInputs(const ParameterValues& values, int index) {
    std::vector<InputObject> inputs;
    for (const Value& row : values[index].Members()) {
        const int rank = static_cast<int>(row[1].Number().value_or(1));
        // Rows without a layer are skipped, whatever their rank. Rows of roads without a rank, an
        // empty layer with 3 and parcels with 0 give two inputs, both of rank 1.
        if (!row[0].IsEmpty())
            inputs.push_back({values.DecodeFeatureLayer(row[0]), std::max(rank, 1)});
    }
    return inputs;
}

// Leaves the cluster tolerance unset, so a tool has to fill it in before running the request.
OverlayRequest TwoInputRequest(const ParameterValues& values, OverlayOperation operation, AttributeMode attributes) {
    return {.operation = operation,
            .inputs = {{values.DecodeFeatureLayer(InFeatures)}, {values.DecodeFeatureLayer(OverlayFeatures)}},
            .attributes = attributes};
}

void ValidateTwoInputOverlay(Validation& validation, OverlayOperation operation, AttributeMode attributes) {
    validation.GenerateDefaultOutputPath(OutFeatureClass, InFeatures);
    // The request decodes both layers, so it is built only once the basic validation has passed.
    if (validation.InternalValidate()) {
        validation.PopulateOutputDataElement(
            OutFeatureClass, {}, OverlayRunner::OutputFor(TwoInputRequest(validation, operation, attributes)));
    }
}

void RequireSameShapeType(Validation& validation) {
    const GeometryType first = validation.ShapeType(InFeatures), second = validation.ShapeType(OverlayFeatures);
    // A Null type on either side means there is nothing to compare yet, so no error is set.
    if (first != second && first != GeometryType::Null && second != GeometryType::Null)
        validation.SetBadParameter(OverlayFeatures,
                                   msg::ShapeTypesDiffer(GeometryTypeName(first), GeometryTypeName(second)));
}

}  // namespace kessaline
