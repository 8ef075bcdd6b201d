/*
 * Compares two sets of lines and writes a feature class of changes and, if asked for, a table of
 * the matches. One MatchEngine carries the state through Execute: Match pairs the lines,
 * ReleaseMatchingData drops what is no longer needed, and WriteFeatureChanges turns the result
 * into features. The change tolerance also decides the output's fields, so validation and
 * execution both build the output from ChangeSpec.
 */
#include "engines/conflation/match_engine.h"
#include "server/messages.h"
#include "server/tool_component.h"
#include "tools/conflation/links.h"
#include "tools/conflation/match_fields.h"
#include "tools/conflation/messages.h"

namespace kessaline {

class GPDetectFeatureChanges final : public ToolComponent<GPDetectFeatureChanges> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPDetectFeatureChanges",
        .classId = "0D0B7FB8-B75D-4BE9-A477-897B3A4AEB21"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Detect Feature Changes",
        .summary = "Matches the update lines with the base lines that run along them within a distance, and writes "
                   "what changed: each update line with its change type, and each base line that has gone.",
    };

private:
    enum Index {
        UpdateFeatures,
        BaseFeatures,
        OutFeatureClass,
        SearchDistance,
        MatchFields,
        OutMatchTable,
        ChangeTolerance,
        CompareFields,
        CompareLineDirection
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("update_features", {31039, "Update Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Polyline});
        list.Input("base_features", {31040, "Base Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Polyline});
        list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
        list.Input("search_distance", {2868, "Search Distance"}, DataType::LinearUnit).DependsOn(UpdateFeatures);
        AddMatchFieldsParameter(list);
        list.Output("out_match_table", {31046, "Output Match Table"}, DataType::Table).Optional();
        list.Input("change_tolerance", {31034, "Change Tolerance"}, DataType::LinearUnit)
            .Optional("0")
            .DependsOn(UpdateFeatures);
        list.Input("compare_fields", {31043, "Compare Fields"},
                   DataType::ValueTable(
                       {{{31041, "Update Fields"}, DataType::Text}, {{31042, "Options"}, DataType::Text}}))
            .Optional();
        list.Switch("compare_line_direction", {31227, "Compare line direction"}, "COMPARE_DIRECTION",
                    "NO_COMPARE_DIRECTION", false);
    }

    // The output takes over no attributes of the update lines, only the fields of ChangeFields,
    // and drops Z and M even where the input has them.
    static OutputSpec ChangeSpec(const FeatureSource& update, bool withLengths) {
        return {.like = {update},
                .attributes = AttributeMode::None,
                .shapeType = GeometryType::Polyline,
                .extraFields = conflation::ChangeFields(withLengths),
                .spatialReference = update.GetSpatialReference(),
                .hasZ = false,
                .hasM = false};
    }

    // Tells from the parameter as typed whether the length fields are wanted: "0.5 Meters" gives
    // true, while the default "0" or no value gives false. Execute tests the tolerance after its
    // conversion to the units of the data; a change of units keeps the sign, so both come to the
    // same fields.
    static bool WithLengths(const ParameterValues& values) {
        const auto tolerance = values[ChangeTolerance].Get<LinearDistance>();
        return tolerance && tolerance->value > 0;
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutFeatureClass, UpdateFeatures);
        if (!validation.InternalValidate())
            return;
        ValidateMatchFields(validation, UpdateFeatures, BaseFeatures, MatchFields);
        ValidateMatchFields(validation, UpdateFeatures, BaseFeatures, CompareFields);
        CheckSearchDistance(validation, SearchDistance);
        const auto tolerance = validation[ChangeTolerance].Get<LinearDistance>();
        // Zero is allowed here, as it stands for no tolerance; only negative values are refused.
        if (tolerance && tolerance->value < 0)
            validation.SetBadParameter(ChangeTolerance, msg::ValueTooSmall(validation.Text(ChangeTolerance)));
        // ChangeSpec needs the spatial reference of the update features, so the output is
        // described only if that parameter has no error.
        if (!validation.HasError(UpdateFeatures))
            validation.PopulateOutputDataElement(
                OutFeatureClass, {},
                ChangeSpec(validation.DecodeFeatureLayer(UpdateFeatures), WithLengths(validation)));
    }

    void Execute(Execution& run) override {
        const FeatureSource update = run.DecodeFeatureLayer(UpdateFeatures);
        const FeatureSource base = run.DecodeFeatureLayer(BaseFeatures);
        CheckSameDatum(update, base);
        const SpatialReference& reference = update.GetSpatialReference();
        const double searchDistance = run.Distance(SearchDistance, reference).value_or(1.0);
        // The compare fields and the match fields are read as separate sets of pairs: the match
        // fields go to the engine as matchFields, while the compare fields go along as otherPairs
        // and are used again when the changes are written.
        conflation::ChangeOptions options{
            .compareFields = ReadMatchFieldPairs(run, update, base, CompareFields),
            .compareDirection = run.Boolean(CompareLineDirection),
            .tolerance = run.Distance(ChangeTolerance, reference).value_or(0),
        };
        const conflation::FieldPairs pairs = ReadMatchFieldPairs(run, update, base, MatchFields);

        // The outputs are made before the matching because Match takes the table as an argument.
        // Without a path for the match table the optional is empty, and Match gets a null pointer
        // in its place.
        FeatureOutput changes = run.CreateFeatureClass(OutFeatureClass, ChangeSpec(update, options.tolerance > 0));
        std::optional<TableOutput> table = CreateMatchTable(run, OutMatchTable);

        conflation::MatchEngine engine;
        engine.Match(run,
                     {.source = update,
                      .target = base,
                      .searchDistance = searchDistance,
                      .matchFields = pairs,
                      .otherPairs = options.compareFields},
                     table ? &*table : nullptr);
        // Has to stand between Match and WriteFeatureChanges. Its flag is the same test that gave
        // the output its length fields, so the two have to be changed together.
        engine.ReleaseMatchingData(options.tolerance > 0);
        engine.WriteFeatureChanges(run, changes, update, base, options);
        // Both outputs are committed in one call after everything is written; the second entry is
        // null when no match table was asked for.
        CommitTogether({&changes, table ? &*table : nullptr});
    }
};

template struct ClassRecordOf<GPDetectFeatureChanges>;

}  // namespace kessaline
