/*
 * Declares and checks the parameters that the buffer tools share and works out the distance of
 * each feature. Check refuses a bad distance while the parameters are validated; BufferDistances
 * settles at construction whether one distance holds for all features or a field supplies them,
 * and Of then returns the fixed value or reads the field.
 */
#include "tools/proximity/buffer_parameters.h"

#include "server/field_helpers.h"
#include "server/messages.h"
#include "tools/proximity/messages.h"

namespace kessaline {

void BufferParameters::Declare(ParameterListBuilder& list) {
    using enum FieldType;
    list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer);
    list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
    list.Input("buffer_distance_or_field", {2151, "Distance [value or field]"},
               DataType::Composite({DataType::LinearUnit, DataType::Field}))
        .DependsOn(InFeatures)
        .FieldTypes({Oid, SmallInteger, Integer, BigInteger, Single, Double, Text});
}

bool BufferParameters::Check(Validation& validation) {
    validation.InternalValidate();
    const int dimension = Dimension(validation.ShapeType(InFeatures));
    const auto distance = validation.Get<LinearDistance>(DistanceOrField);
    // Only a distance given as a value can be tested here; those in a field are tested row by row
    // in BufferDistances::Of. An unknown shape type, below zero, is let through.
    if ((dimension == 0 || dimension == 1) && distance && distance->value < 0)
        validation.SetBadParameter(DistanceOrField, msg::NegativeBufferDistance(distance->Text()));
    return !validation.HasError();
}

bool BuffersHaveMeasures(const Environment& environment) {
    return environment.OutputHasM(false);
}

OutputSpec SeparateBuffersSpec(const Environment& environment) {
    return {.shapeType = GeometryType::Polygon,
            .extraFields = {c_buffDist, c_origFid},
            .hasM = BuffersHaveMeasures(environment)};
}

BufferDistances::BufferDistances(const Execution& run, const FeatureSource& input)
    : m_fixed(run.Get<LinearDistance>(BufferParameters::DistanceOrField)),
      m_canShrink(Dimension(input.ShapeType()) == 2) {
    if (!input.GetFields().Find(FieldType::Oid))
        throw Error(msg::NoObjectIds(input.text));
    if (m_fixed)
        CheckSign(*m_fixed);
    else if (run.Has(BufferParameters::DistanceOrField))
        m_field = input.FieldIndex(run.Text(BufferParameters::DistanceOrField));
    else
        throw Error(msg::NoBufferDistance());
}

std::optional<LinearDistance> BufferDistances::Of(const Feature& feature) const {
    if (m_fixed)
        return m_fixed;
    // The constructor throws unless it sets m_fixed or m_field, so the field index is present
    // here.
    const Variant& value = feature[*m_field];
    if (value.IsNull() || (value.IsText() && Trim(value.Text()).empty()))
        return std::nullopt;
    // A number is taken as it is, without naming a unit, while text such as "5 Meters" goes
    // through Parse; infinities and not-a-number are refused below with the rest.
    const auto distance = value.IsNumber() ? LinearDistance{*value.ToDouble()} : LinearDistance::Parse(value.ToText());
    if (!distance || !std::isfinite(distance->value)) {
        throw Error(Format("\"{}\", in the feature with the object ID {}, is not a distance such as \"5 Meters\".",
                           value.ToText(), feature.oid));
    }
    CheckSign(*distance);
    return distance;
}

// Only polygons can shrink: -5 is accepted for them and throws for points and lines.
void BufferDistances::CheckSign(LinearDistance distance) const {
    if (distance.value < 0 && !m_canShrink)
        throw Error(msg::NegativeBufferDistance(distance.Text()));
}

// The result is in the units of the reference: a resolution of 0.0001 gives 0.0011.
double SmallestUsableDistance(const SpatialReference& reference) {
    return 11 * reference.XYResolution();
}

}  // namespace kessaline
