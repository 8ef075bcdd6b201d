/*
 * Turns parameter values into a dissolve request for the tools that share the first four
 * parameters. Validation describes the output and execution writes it from the same `RequestOf`,
 * so the two agree.
 */
#include "engines/overlay/dissolve_tool.h"

#include "platform/messages.h"
#include "server/field_helpers.h"
#include "server/messages.h"
#include "server/statistics_parameter.h"

namespace kessaline {

// The order must match `Index`, as the other methods find the parameters by position. A tool's own
// parameters follow from `FirstOwnParameter`.
void DissolveTool::AddSharedParameters(ParameterListBuilder& list, const Domains& domains) {
    list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer).Within(domains.features);
    list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
    list.Input("dissolve_field", {2477, "Dissolve_Field(s)"}, DataType::MultiValue(DataType::Field))
        .Optional()
        .DependsOn(InFeatures)
        .FieldTypes(domains.dissolveFields);
    AddStatisticsFields(list, domains.statisticsFields).Optional().DependsOn(InFeatures);
}

void DissolveTool::Validate(Validation& validation) {
    validation.GenerateDefaultOutputPath(OutFeatureClass, InFeatures);
    if (validation.InternalValidate()) {
        validation.Check(StatisticsFields, [&] {
            validation.PopulateOutputDataElement(OutFeatureClass, {}, DissolveOutputFor(RequestOf(validation)));
        });
    } else if (validation.MessageId(StatisticsFields) == msg::FieldNotFound.id) {
        // The text is copied before the parameter gets its new message, which keeps the wording
        // and changes only the ID.
        const String text = validation.Parameters()[StatisticsFields].message->text;
        validation.SetBadParameter(StatisticsFields, {msg::InvalidInputField.id, text});
    }
}

void DissolveTool::Execute(Execution& run) {
    DissolveFeatures(run, RequestOf(run), OutFeatureClass);
}

DissolveRequest DissolveTool::RequestOf(const ParameterValues& values) const {
    DissolveRequest request{.input = values.DecodeFeatureLayer(InFeatures),
                            .dissolveFields = DistinctFieldNames(values.Texts(DissolveField)),
                            .datesAsNumbers = CheckStatisticsInput(values.Element(OutFeatureClass))};
    // The statistics need the decoded input, so they are set after it. `Complete` comes last and
    // can therefore override what was set here.
    request.statistics = RequestedStatistics(values, StatisticsFields, request.input);
    Complete(request, values);
    return request;
}

}  // namespace kessaline
