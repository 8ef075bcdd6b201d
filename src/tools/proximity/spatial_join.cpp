/*
 * Declares the parameters of a spatial join, checks them and hands the work to the join engine.
 * Validation and execution both rewrite two spellings of the match option, parse it to a relation
 * and turn the parameters into one request, whose field list describes the output in the first
 * case and creates it in the second. A change to how the request is made therefore changes both
 * the announced and the written fields.
 */
#include "server/relation_parameters.h"
#include "server/row_loader.h"
#include "server/tool_component.h"
#include "tools/proximity/spatial_join_engine.h"

namespace kessaline {

class GPSpatialJoin final : public ToolComponent<GPSpatialJoin> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPSpatialJoin",
        .classId = "4B9475FB-859C-40BA-9D9D-39988C0375C8"_guid,
        .toolbox = Toolbox::Analysis,
        .title = "Spatial Join",
        .summary = "Copies the target features with the attributes of the join features that they are related to by "
                   "location: merged into one row for each target, or in one row for each pair. The extent setting "
                   "limits only where join features are searched for, not which target features are read.",
    };

private:
    // These are the positions of the parameters, so the order must be that of the calls in
    // ParameterInfo; a parameter put in between shifts those after it in both places.
    enum Index {
        Target,
        JoinFeatures,
        OutFeatureClass,
        Operation,
        KeepAll,
        Mapping,
        MatchOption,
        Radius,
        DistanceField
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        using enum GeometryType;
        const std::vector<GeometryType> types{Polygon, Polyline, Point, Multipoint};
        list.Input("target_features", {2231, "Target Features"}, DataType::FeatureLayer).ShapeTypes(types);
        list.Input("join_features", {2232, "Join Features"}, DataType::FeatureLayer).ShapeTypes(types);
        list.Output("out_feature_class", {2233, "Output Feature Class"}, DataType::FeatureClass);
        list.Input("join_operation", {2234, "Join Operation"}, DataType::Text)
            .Optional("JOIN_ONE_TO_ONE")
            .Keywords("JOIN_ONE_TO_ONE,JOIN_ONE_TO_MANY");
        list.Switch("join_type", {2245, "Keep All Target Features"}, "KEEP_ALL", "KEEP_COMMON", true);
        list.Input("field_mapping", {2235, "Field Map of Join Features"}, FieldMapping::Type())
            .Optional()
            .DependsOn(JoinFeatures)
            .Note(c_fieldMapRulesNote);
        list.Input("match_option", {2236, "Match Option"}, DataType::Text)
            .Optional("INTERSECT")
            .Within(Domain::Keywords(RelationKeywords(true)));
        list.Input("search_radius", {2869, "Search Radius"}, DataType::LinearUnit).Optional().DependsOn(Target);
        list.Input("distance_field_name", {2263, "Distance Field Name"}, DataType::Text).Optional();
    }

    void Validate(Validation& validation) override {
        // Comes before InternalValidate and ParseRelation, so that both see the rewritten keyword.
        UpgradeMatchOption(validation);
        validation.GenerateDefaultOutputPath(OutFeatureClass, Target);
        // The result is not tested here: the match option is still parsed and the dependent
        // parameters are still enabled or disabled when another parameter is in error. HasError
        // ends the method after that.
        validation.InternalValidate();
        SpatialRelation relation{};
        // If parsing throws, the relation still has its initial value, which says nothing of the
        // user's choice, so nothing below may use it.
        if (!validation.Check(MatchOption, [&] { relation = ParseRelation(validation.Text(MatchOption), true); }))
            return;
        validation.EnableParameter(Radius, EnableSearchDistance(relation));
        validation.EnableParameter(DistanceField, IsClosest(relation));
        if (validation.HasError())
            return;

        const GeometryType target = validation.ShapeType(Target), join = validation.ShapeType(JoinFeatures);
        // The join type goes before the target type here, while the message names the target
        // first.
        if (!OperationSupported(relation, join, target)) {
            const String reason = Format("A {} is never so related to a {}.", ToLower(GeometryTypeName(target)),
                                         ToLower(GeometryTypeName(join)));
            return validation.SetBadParameter(MatchOption,
                                              msg::InvalidRelationship(validation.Text(MatchOption)).With(reason));
        }
        // Request binds the field mapping, so it runs within the check for that parameter,
        // together with the description of the output that is made from it.
        validation.Check(Mapping, [&] {
            const SpatialJoinRequest request = Request(validation, relation);
            validation.PopulateOutputDataElement(
                OutFeatureClass, Target, {.attributes = AttributeMode::None, .extraFields = request.OutputFields()});
        });
    }

    void Execute(Execution& run) override {
        UpgradeMatchOption(run);
        const SpatialRelation relation = ParseRelation(run.Text(MatchOption), true);
        const SpatialJoinRequest request = Request(run, relation);
        // The target serves as the model for the output, but with no attributes of its own: its
        // attributes arrive only through the field mapping, among the extra fields.
        FeatureOutput output = run.CreateFeatureClass(
            OutFeatureClass,
            {.like = {request.target}, .attributes = AttributeMode::None, .extraFields = request.OutputFields()});
        const TableSource inputs[] = {request.target, request.join};
        WarnOfRulesLeftOut(run, inputs, request.mapping, output.Path());
        // The engine keeps references to the request and the output, so both must outlive it. The
        // query is read in the spatial reference of the output.
        SpatialJoin(run, request, output)
            .Run(ReadRelationQuery(run, relation, Radius, output.GetSpatialReference(), request.target.text));
        output.Commit();
    }

    // Compares without regard to case and changes just these two spellings; other text is left for
    // ParseRelation to judge.
    static void UpgradeMatchOption(ParameterValues& values) {
        if (EqualsNoCase(values.Text(MatchOption), "INTERSECTS"))
            values.Set(MatchOption, "INTERSECT");
        else if (EqualsNoCase(values.Text(MatchOption), "IS_WITHIN"))
            values.Set(MatchOption, "WITHIN");
    }

    /// A distance field is written only for the relationships that measure one.
    static SpatialJoinRequest Request(const ParameterValues& values, SpatialRelation relation) {
        // The order is a rule: the engine takes a mapping source with input 0 as one of the
        // target, and one with another number as one of the join features.
        const TableSource inputs[] = {values.DecodeFeatureLayer(Target), values.DecodeFeatureLayer(JoinFeatures)};
        // An operation other than the exact text JOIN_ONE_TO_MANY gives one row for each target. A
        // distance field name left in the disabled parameter is dropped here, so it adds no field.
        return {.target = inputs[0],
                .join = inputs[1],
                .mapping = FieldMapping::Bind(values[Mapping], inputs, values.GetEnvironment(),
                                              FieldMapping::Binding::FirstUnused),
                .oneToOne = values.Text(Operation) != "JOIN_ONE_TO_MANY",
                .keepAll = values.Boolean(KeepAll),
                .distanceField = IsClosest(relation) ? values.Text(DistanceField) : String()};
    }
};

template struct ClassRecordOf<GPSpatialJoin>;

}  // namespace kessaline
