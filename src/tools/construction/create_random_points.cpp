/*
 * Writes random points within an extent or according to constraining features, either singly or
 * gathered into multipoints. Validation suggests an extent and a multipoint size, and checks the
 * count and the distance, each of which may be a number or the name of a field. The run creates
 * the output first, because its coordinate system decides the units of the minimum distance. It
 * then describes the wish in a `PointDemand` and passes it to one of three placement methods,
 * chosen by the kind of constraint.
 */
#include "host/framework/messages.h"
#include "host/framework/value_text.h"
#include "host/geometry/messages.h"
#include "server/output_location.h"
#include "server/tool_component.h"
#include "tools/construction/messages.h"
#include "tools/construction/random_point_placement.h"

namespace kessaline {
namespace {

// Serves as the upper end of the parameter's range and as the cap on the suggested size.
constexpr int c_maxMultipointSize = 100000;
// Used in validation to fill an empty extent and in the run as the fallback, so both work with the
// same area.
constexpr WKSEnvelope c_defaultExtent{0, 0, 250, 250};

/// A round number near the square root of the count.
int SuggestedSize(int count) {
    // A count of 1000 gives root 31, power 10 and a ratio of 3.1; the nearest digit is 3, so 30 is
    // suggested. A count of 100 gives 10.
    const double root = std::floor(std::sqrt(std::max(count, 0) + 1.0));
    int power = 1;
    while (root / power > 10)
        power *= 10;
    // On a tie the earlier digit wins: a root of 8 lies 2 from both 6 and 10 and gives 6.
    const int nearest =
        std::ranges::min({1, 2, 3, 4, 5, 6, 10}, {}, [&](int digit) { return std::abs(digit - root / power); });
    return std::min(nearest * power, c_maxMultipointSize);
}

// Answers the index of the field. A missing field and one that holds no numbers fail with the same
// message.
int NumericField(const FeatureSource& features, StringView name) {
    const std::optional<int> field = features.FindField(name);
    if (!field || !IsNumericType(features.GetFields()[*field].type))
        throw Error(
            msg::UnusableField(name, features.text).With("Give a number of points above 0, or a numeric field."));
    return *field;
}

}  // namespace

class GPCreateRandomPoints final : public ToolComponent<GPCreateRandomPoints> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateRandomPoints",
        .classId = "AF5CF362-F5D2-4639-A48E-21516D63657D"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Random Points",
        .summary = "Writes random points within an extent, in polygons, along lines, or chosen among points. Set the "
                   "environment randomGenerator to a seed to repeat a run.",
    };

private:
    // The values index the parameter list, so a new parameter needs the same place here and in
    // `ParameterInfo`.
    enum Index {
        OutPath,
        OutName,
        Constraint,
        ConstrainingExtent,
        Count,
        MinimumDistance,
        AsMultipoints,
        MultipointSize,
        OutFeatureClass
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        using enum FieldType;
        list.Input("out_path", {2045, "Output Location"}, OutputLocationType())
            .DefaultEnvironment(GPEnvConstants::c_workspace);
        list.Input("out_name", {3057, "Output Point Feature Class"}, DataType::Text);
        list.Input("constraining_feature_class", {3058, "Constraining Feature Class"}, DataType::FeatureLayer)
            .Optional()
            .ShapeTypes({GeometryType::Polygon, GeometryType::Polyline, GeometryType::Point, GeometryType::Multipoint});
        list.Input("constraining_extent", {3466, "Constraining Extent"}, DataType::Extent)
            .Optional()
            .DefaultEnvironment(GPEnvConstants::c_extent);
        list.Input("number_of_points_or_field", {3465, "Number of Points [value or field]"},
                   DataType::Composite({DataType::Long, DataType::Field}))
            .Optional("100")
            .DependsOn(Constraint)
            .FieldTypes({Oid, SmallInteger, Integer, Single, Double});
        list.Input("minimum_allowed_distance", {3864, "Minimum Allowed Distance [value or field]"},
                   DataType::Composite({DataType::LinearUnit, DataType::Field}))
            .Optional("0")
            .DependsOn(Constraint)
            .FieldTypes({SmallInteger, Integer, Single, Double});
        list.Switch("create_multipoint_output", {3865, "Create Multipoint Output"}, "MULTIPOINT", "POINT", false);
        list.Input("multipoint_size", {3866, "Maximum Number of Points per Multipoint"}, DataType::Long)
            .Optional("10")
            .Within(Domain::Range(0, c_maxMultipointSize));
        list.Derived("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
    }

    void Validate(Validation& validation) override {
        // An extent that could not be read also counts as empty here; the test for a read failure
        // keeps the default from overwriting what the user typed.
        if (validation.Get<Extent>(ConstrainingExtent).value_or(Extent()).envelope.IsEmpty() &&
            !validation.Parameters()[ConstrainingExtent].readFailure && validation.UpdateValues())
            validation.Set(ConstrainingExtent, ValueText(c_defaultExtent));
        const bool asMultipoints = validation.Boolean(AsMultipoints);
        // A count given as a field has no number yet, so the suggestion is made for 100 points,
        // which gives 10.
        validation.SetDefault(MultipointSize,
                              std::to_string(asMultipoints ? SuggestedSize(validation.Long(Count).value_or(100)) : 0));
        validation.EnableParameter(MultipointSize, asMultipoints);
        // Constraining features take precedence: the run ignores the extent when they are given,
        // so its parameter is disabled.
        validation.EnableParameter(ConstrainingExtent, !validation.Has(Constraint));

        validation.InternalValidate();
        // Follows the general validation, so that the messages set here are not judged before the
        // values have been checked on their own.
        CheckNumbers(validation);
        if (ValidateOutputName(validation, OutPath, OutName, OutFeatureClass, DatasetKind::FeatureClass))
            validation.PopulateOutputDataElement(OutFeatureClass, {},
                                                 {.shapeType = GeometryType::Point, .extraFields = {c_constraintId}});
    }

    void Execute(Execution& run) override {
        const String path = OutputPathOf(run, OutPath, OutName, DatasetKind::FeatureClass);
        // From here on 0 stands for single points. The same number decides the shape type of the
        // output and goes to the placement.
        const int multipointSize = run.Boolean(AsMultipoints) ? run.Long(MultipointSize).value_or(0) : 0;
        const bool isConstrained = run.Has(Constraint);
        const FeatureSource features =
            isConstrained ? run.DecodeFeatureLayer(Constraint).Everywhere().Usable() : FeatureSource();
        const Extent area = run.Get<Extent>(ConstrainingExtent).value_or(Extent{c_defaultExtent});
        // The coordinate system starts from the constraining features if there are any, otherwise
        // from the extent. The field for the constraint's id exists only when there is a
        // constraint.
        FeatureOutput output = run.CreateFeatureClass(
            path, {.shapeType = multipointSize > 0 ? GeometryType::Multipoint : GeometryType::Point,
                   .extraFields = isConstrained ? Fields{c_constraintId} : Fields(),
                   .spatialReference = GetOutputSpatialRef(
                       path, isConstrained ? features.GetSpatialReference() : area.reference, run.GetEnvironment()),
                   .idName = "OID"});

        const SpatialReference& reference = output.GetSpatialReference();
        // The run continues with the converted number and only warns. A distance taken from a
        // field is no `LinearDistance` and does not get here.
        if (const auto given = run.Get<LinearDistance>(MinimumDistance); given && reference.TakesAsDegrees(given->unit))
            run.Warn(msg::DistanceTakenInDegrees(output.Path(), "minimum allowed distance", given->Text(),
                                                 reference.ToUnits(*given)));
        RandomPointPlacement placement(run, output, multipointSize);
        // A field name yields no number, so count or distance stays 0 here and the field is looked
        // up below. The distance is in the units of the output's coordinate system.
        PointDemand demand{
            .count = run.Long(Count).value_or(0),
            .distance = std::abs(run.Distance(MinimumDistance, output.GetSpatialReference()).value_or(0))};
        if (!isConstrained) {
            placement.CreatePointsInExtent(area, demand);
        } else if (Dimension(features.ShapeType()) == 0) {
            // Point constraints get fixed numbers only; `CheckNumbers` refuses fields for them.
            placement.CreatePointsFromPoints(features, demand);
        } else {
            // A count of 0 means that no fixed number was given, so each feature's number has to
            // come from a numeric field.
            if (demand.count == 0)
                demand.countField = NumericField(features, IsField(run, Count) ? run.Text(Count) : "");
            if (IsField(run, MinimumDistance))
                demand.distanceField = NumericField(features, run.Text(MinimumDistance));
            placement.CreatePointsInFeatures(features, demand);
        }
        // Too few points are no failure: the output is committed first, and the shortfall is only
        // a warning.
        output.Commit();
        if (placement.FellShort())
            run.Warn(msg::FewerRandomPoints());
        run.Set(OutFeatureClass, output.Path());
    }

    static bool IsField(const ParameterValues& values, Index index) {
        // Whatever is present but reads neither as a whole number nor as a distance is taken for a
        // field name: "100" and "5 Meters" are numbers, "POP" is a field.
        return values.Has(index) && !values.Long(index) && !values.Get<LinearDistance>(index);
    }

    /// Why the text of the count or the distance is no number, as every parameter of that type says it.
    static Message NumberRefused(const Validation& validation, Index index) {
        // The refusal is asked from the plain number type, because the parameter's composite type
        // would accept the text as a field. If that type has no refusal of its own, a general
        // message about the wrong type takes its place.
        const DataType& type = index == Count ? DataType::Long : DataType::LinearUnit;
        const String& text = validation.Text(index);
        const Domain any;
        const Parameter& parameter = validation.Parameters()[index];
        return type.FormRefusal(text, {validation.GetEnvironment(), any, Direction::Input, {}, parameter.label.text})
            .value_or(msg::WrongValueType(text, type.Name()));
    }

    static void CheckNumbers(Validation& validation) {
        // Without constraining features there is no table to hold the field, and with points a
        // field is refused as well; lines and polygons pass, and the run looks the field up.
        for (Index index : {Count, MinimumDistance}) {
            if (!IsField(validation, index))
                continue;
            // Any mistyped number reads as a field name.
            if (!validation.Has(Constraint))
                validation.SetBadParameter(index, NumberRefused(validation, index)
                                                      .With("A field needs constraining "
                                                            "features."));
            else if (Dimension(validation.ShapeType(Constraint)) == 0)
                validation.SetBadParameter(index, msg::NoFieldForPointConstraint(validation.Parameters()[index].name));
        }
        if (validation.Long(Count).value_or(0) < 0)
            validation.SetBadParameter(Count, msg::NegativeValue("The number of points"));
        // The text, because "-1" is read as no distance at all.
        const String& distance = validation.Parameters()[MinimumDistance].text;
        if (LinearDistance::Parse(distance).value_or(LinearDistance()).value < 0)
            validation.SetBadParameter(MinimumDistance, msg::NegativeMinimumDistance(distance));
        // Only a size that was altered is judged, since the suggestion itself can be 1, as for a
        // count of 1. A size that does not read as a number counts as 2 here and gets no second
        // message.
        if (validation.Boolean(AsMultipoints) && validation.IsAltered(MultipointSize) &&
            validation.Long(MultipointSize).value_or(2) <= 1)
            validation.SetBadParameter(MultipointSize, msg::MultipointSizeTooSmall(validation.Text(MultipointSize)));
    }
};

template struct ClassRecordOf<GPCreateRandomPoints>;

}  // namespace kessaline
