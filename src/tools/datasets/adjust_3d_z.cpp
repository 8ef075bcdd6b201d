/*
 * Rewrites the Z values of a feature class in place. Execute first settles where the adjustment
 * comes from, a constant or a field, and works out one factor for both sign and units. It then
 * reads the shapes as stored, changes their Z values and hands them to an edit of the base table.
 * The edit is committed once, after the last feature, so an adjustment that is not a number stops
 * the run before the commit.
 */
#include "host/data/joined_table.h"
#include "server/tool_component.h"
#include "tools/datasets/messages.h"

namespace kessaline {

class GPAdjust3DZ final : public ToolComponent<GPAdjust3DZ> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPAdjust3DZ",
        .classId = "74641A00-D25B-4C95-B302-B6E3EFCCE1ED"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Adjust 3D Z",
        .summary = "Changes every Z value in place: adds a number or a field's value to it, then reverses its sign "
                   "and converts its unit if asked to.",
    };

private:
    enum Index { InFeatures, ReverseSign, AdjustValue, FromUnits, ToUnits, OutFeatureClass };

    /// With their lengths in meters.
    static constexpr Keyword<double> c_units[] = {
        {"MILLIMETERS", 0.001}, {"CENTIMETERS", 0.01}, {"METERS", 1},       {"INCHES", 0.0254},
        {"FEET", 0.3048},       {"YARDS", 0.9144},     {"FATHOMS", 1.8288},
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        using enum FieldType;
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer);
        list.Input("reverse_sign", {3957, "Reverse Sign of Z Values"}, DataType::Text)
            .Keywords("NO_REVERSE,REVERSE")
            .Optional("NO_REVERSE");
        // Text fields are accepted because AdjustmentIn tries to read a number from their values.
        list.Input("adjust_value", {3958, "Adjust Z Value"}, DataType::Composite({DataType::Double, DataType::Field}))
            .FieldTypes({Oid, SmallInteger, Integer, Single, Double, Text})
            .Optional("0")
            .DependsOn(InFeatures);
        list.Input("from_units", {3959, "Convert From Units"}, DataType::Text).Keywords(c_units).Optional();
        list.Input("to_units", {3960, "Convert To Units"}, DataType::Text).Keywords(c_units).Optional();
        list.Derived("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureLayer).SameAs(InFeatures);
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        const DataElement* input = validation.Element(InFeatures);
        // An input that already has an error keeps it, and one without a description cannot be
        // judged yet.
        if (input && !validation.HasError(InFeatures) && !input->schema.geometry.hasZ)
            validation.SetBadParameter(InFeatures, msg::NoZValues(validation.Text(InFeatures)));
    }

    void Execute(Execution& run) override {
        FeatureSource input = run.DecodeFeatureLayer(InFeatures).OnlyShapes();
        if (!input.GetGeometryDef().hasZ)
            throw Error(msg::NoZValues(input.text));
        std::optional<int> field;
        // A value that does not read as a number is taken for a field name: 12.5 is a constant,
        // HEIGHT a field.
        if (run.Has(AdjustValue) && !run.Double(AdjustValue)) {
            field = input.FieldIndex(run.Text(AdjustValue));
            input = input.Only({*field}, true);
        }
        input.filter.shapesAsStored = true;
        const double constant = run.Double(AdjustValue).value_or(0), factor = FactorOf(run);

        // The layer may be a join, so the shapes are written to the table beneath it.
        TableEdit edit = run.Edit(BaseTable(input.table));
        for (Feature& feature : run.Read(input)) {
            // Skipped before its adjustment is read, so an unusable value beside an empty shape
            // raises no error.
            if (feature.shape.IsEmpty())
                continue;
            const double adjustment = field ? AdjustmentIn(feature, *field) : constant;
            for (double& z : feature.shape.Z())
                z = (z + adjustment) * factor + 0.0;  // adding zero turns -0 into 0
            edit.SetShape(feature.oid, std::move(feature.shape));
        }
        edit.Commit();
    }

    // Units are converted only if both are given; with just one of them the sign alone counts.
    // FEET to INCHES gives 0.3048 / 0.0254 = 12.
    static double FactorOf(const Execution& run) {
        const double sign = run.Text(ReverseSign) == "REVERSE" ? -1 : 1;
        if (!run.Has(FromUnits) || !run.Has(ToUnits))
            return sign;
        return sign * run.Choice(FromUnits, c_units) / run.Choice(ToUnits, c_units);
    }

    // Null and blank text count as 0, so such a feature still has its sign and unit changed. Any
    // other value must be a finite number.
    static double AdjustmentIn(const Feature& feature, int field) {
        const Variant& value = feature[field];
        if (value.IsNull() || (value.IsText() && Trim(value.Text()).empty()))
            return 0;
        if (const auto number = value.ToDouble(); number && std::isfinite(*number))
            return *number;
        throw Error(Format("The adjustment \"{}\" of feature {} is not a number.", value.ToText(), feature.oid),
                    E_INVALIDARG);
    }
};

template struct ClassRecordOf<GPAdjust3DZ>;

}  // namespace kessaline
