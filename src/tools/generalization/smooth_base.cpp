/*
 * Declares, checks and runs the smoothing of lines and polygons, whose differences come in through
 * the layout. Validate settles the tolerance against the algorithm and describes the output;
 * Execute reads the parameters again into a settings record, creates the output class and hands
 * both to the smoothing routine for the shape type. The result fields are added only when errors
 * are to be flagged, and both methods have to agree on them.
 */
#include "tools/generalization/smooth_base.h"

#include "host/geometry/geodesy/transformation.h"
#include "tools/generalization/messages.h"

namespace kessaline {
namespace {

constexpr Keyword<SmoothAlgorithm> c_algorithms[] = {{"PAEK", SmoothAlgorithm::Paek},
                                                     {"BEZIER_INTERPOLATION", SmoothAlgorithm::Bezier}};

}  // namespace

// Parameters are added in the order of the Index enum, by which Validate and Execute look them up.
void GPSmoothFunctionBase::ParameterInfo(ParameterListBuilder& list) const {
    list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer).ShapeTypes({m_layout.shapeType});
    list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
    list.Input("algorithm", {2712, "Smoothing Algorithm"}, DataType::Text).Keywords(c_algorithms).Default("PAEK");
    list.Input("tolerance", {2579, "Smoothing Tolerance"}, DataType::LinearUnit).DependsOn(InFeatures);
    list.Switch("endpoint_option", m_layout.endpointLabel, m_layout.keepEnds, "NO_FIXED", true);
    list.Input("error_option", {3733, "Handling Topological Errors"}, DataType::Text)
        .Keywords("NO_CHECK,FLAG_ERRORS")
        .Optional("NO_CHECK");
}

void GPSmoothFunctionBase::Validate(Validation& validation) {
    validation.GenerateDefaultOutputPath(OutFeatureClass, InFeatures);
    // PAEK clears a tolerance only if the algorithm is altered and not yet validated while the
    // tolerance already is; a tolerance entered along with PAEK therefore stays.
    const bool paek = validation.Choice(Algorithm, c_algorithms) == SmoothAlgorithm::Paek;
    // Bezier curves need no tolerance, and PAEK chosen anew asks for one afresh. A tolerance given with Bezier curves
    // bounds how far the points that draw them depart from them.
    if (validation.UpdateValues() && !paek && validation.Text(Tolerance).empty())
        validation.Set(Tolerance, "0");
    else if (validation.UpdateValues() && paek && validation.IsAltered(Algorithm) &&
             !validation.IsValidated(Algorithm) && validation.IsValidated(Tolerance))
        validation.Set(Tolerance, "");
    if (!validation.InternalValidate())
        return;
    validation.EnableParameter(EndpointOption, paek);
    // Zero is refused for PAEK but accepted for Bezier curves, where it stands for no tolerance
    // given; a negative value is refused for both.
    if (const auto tolerance = validation.Get<LinearDistance>(Tolerance);
        tolerance && (tolerance->value < 0 || (paek && tolerance->value == 0)))
        validation.SetBadParameter(Tolerance, msg::SmoothingToleranceNotPositive());
    // The fields described here must match in name, type and order those that Execute adds, or the
    // description would promise another table than the run creates.
    if (!validation.HasError()) {
        OutputDescription output = validation.PopulateOutputDataElement(OutFeatureClass, InFeatures);
        if (validation.Text(ErrorOption) == "FLAG_ERRORS")
            output.EnsureField({.name = String(m_layout.idField), .type = FieldType::Integer})
                .EnsureField({.name = String(m_layout.flagField), .type = FieldType::Integer});
    }
}

void GPSmoothFunctionBase::Execute(Execution& run) {
    const FeatureSource input = run.DecodeFeatureLayer(InFeatures);
    const SpatialReference& reference = input.GetSpatialReference();
    // The endpoint option counts as on when it isn't given, and a spatial reference without a
    // positive XY tolerance gets 1e-9, so that the setting is never zero.
    SmoothSettings settings{
        .algorithm = run.Choice(Algorithm, c_algorithms),
        .flagErrors = run.Text(ErrorOption) == "FLAG_ERRORS",
        .keepEnds = !run.Has(EndpointOption) || run.Boolean(EndpointOption),
        .xyTolerance = reference.XYTolerance() > 0 ? reference.XYTolerance() : 1e-9,
    };
    const bool paek = settings.algorithm == SmoothAlgorithm::Paek;
    settings.tolerance = run.Distance(Tolerance, reference).value_or(paek ? 1.0 : 0.0);
    // Written as a negated comparison, the PAEK test also stops a tolerance that is not a number.
    if (settings.tolerance < 0 || (paek && !(settings.tolerance > 0)))
        throw Error(msg::SmoothingToleranceNotPositive());
    const Field idField{.name = String(m_layout.idField), .type = FieldType::Integer};
    const Field flagField{.name = String(m_layout.flagField), .type = FieldType::Integer};
    FeatureOutput output = run.CreateFeatureClass(
        OutFeatureClass, {.like = {input},
                          .shapeType = m_layout.shapeType,
                          .extraFields = settings.flagErrors ? Fields{idField, flagField} : Fields{}});
    const Projector toOutput = run.ProjectorBetween(reference, output.GetSpatialReference(), {&input.table, 1});
    // Positions 0 and 1 follow the order of extraFields: the id, then the flag. Without flagging
    // there are no such fields, and -1 takes the place of both.
    SmoothTarget target{output, toOutput, settings.flagErrors ? output.ExtraPosition(0) : -1,
                        settings.flagErrors ? output.ExtraPosition(1) : -1};
    if (m_layout.shapeType == GeometryType::Polygon)
        SmoothPolygons(run, settings, input, target);
    else
        SmoothLines(run, settings, input, target);
    // An exception thrown before this point leaves the output uncommitted.
    output.Commit();
}

}  // namespace kessaline
