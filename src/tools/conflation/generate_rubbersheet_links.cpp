/*
 * Matches source lines with target lines through a MatchEngine and sorts the links it derives into
 * two feature classes: lines for places that have to move, points for places that already lie
 * where they belong. The points go to a sibling of the line output whose path is derived, not
 * chosen by the user. The engine must have matched before it can derive links or write the match
 * table. All outputs are filled first and committed in one call at the end.
 */
#include "engines/conflation/match_engine.h"
#include "server/messages.h"
#include "server/output_location.h"
#include "server/tool_component.h"
#include "tools/conflation/links.h"
#include "tools/conflation/match_fields.h"
#include "tools/conflation/messages.h"

namespace kessaline {
namespace {

const Field c_sourceId{.name = "SRC_FID", .type = FieldType::Integer};
const Field c_targetId{.name = "TGT_FID", .type = FieldType::Integer};

// Validate and Execute both get the path here, so the derived parameter and the class that is
// created follow one naming rule.
String PointLinkPath(StringView lines) {
    return SiblingOutputPath(lines, "_pnt");
}

}  // namespace

class GPGenerateRubbersheetLinks final : public ToolComponent<GPGenerateRubbersheetLinks> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPGenerateRubbersheetLinks",
        .classId = "1B29AF52-9F8F-499A-91B6-49A1B00BCF15"_guid,
        .toolbox = Toolbox::Editing,
        .title = "Generate Rubbersheet Links",
        .summary = "Matches the source lines with the target lines that run along them within a distance, and "
                   "writes a link from each place on a source line to where it lies on its target line; places "
                   "that lie where they belong become points beside the links.",
    };

private:
    // Parameter positions, in the order in which ParameterInfo adds them. The derived point class
    // comes last, after the optional table.
    enum Index {
        SourceFeatures,
        TargetFeatures,
        OutFeatureClass,
        SearchDistance,
        MatchFields,
        OutMatchTable,
        OutPointFeatureClass
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("source_features", {31032, "Source Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Polyline});
        list.Input("target_features", {31033, "Target Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Polyline});
        list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
        list.Input("search_distance", {2868, "Search Distance"}, DataType::LinearUnit).DependsOn(TargetFeatures);
        AddMatchFieldsParameter(list);
        list.Output("out_match_table", {31046, "Output Match Table"}, DataType::Table).Optional();
        list.Derived("out_point_feature_class", {2751, "Output Point Feature Class"}, DataType::FeatureClass);
    }

    static OutputSpec LinkSpec(const FeatureSource& source, const FeatureSource& target, GeometryType type) {
        // Both outputs share the id fields and the source's coordinate system. Only the line
        // output warns when it is empty, since having no identity points is an ordinary result.
        OutputSpec spec{.like = {target},
                        .attributes = AttributeMode::None,
                        .shapeType = type,
                        .extraFields = {c_sourceId, c_targetId},
                        .spatialReference = source.GetSpatialReference(),
                        .warnIfEmpty = type == GeometryType::Polyline};
        // The points are built from a bare XY position, so the class is declared without Z and M,
        // whatever the target features have.
        if (type == GeometryType::Point)
            spec.hasZ = spec.hasM = false;
        return spec;
    }

    void Validate(Validation& validation) override {
        // The default line path has to be set first, because the point path below is derived from
        // it.
        validation.GenerateDefaultOutputPath(OutFeatureClass, SourceFeatures);
        if (validation.UpdateValues() && validation.Has(OutFeatureClass))
            validation.Set(OutPointFeatureClass, PointLinkPath(validation.Path(OutFeatureClass)));
        if (!validation.InternalValidate())
            return;
        ValidateMatchFields(validation, SourceFeatures, TargetFeatures, MatchFields);
        CheckSearchDistance(validation, SearchDistance);
        // Decoding waits for the checks above, which may have marked the target features as the
        // same data as the source.
        if (!validation.HasError(SourceFeatures) && !validation.HasError(TargetFeatures)) {
            const FeatureSource source = validation.DecodeFeatureLayer(SourceFeatures);
            const FeatureSource target = validation.DecodeFeatureLayer(TargetFeatures);
            validation.PopulateOutputDataElement(OutFeatureClass, {}, LinkSpec(source, target, GeometryType::Polyline));
            validation.PopulateOutputDataElement(OutPointFeatureClass, {},
                                                 LinkSpec(source, target, GeometryType::Point));
        }
    }

    void Execute(Execution& run) override {
        const FeatureSource source = run.DecodeFeatureLayer(SourceFeatures);
        const FeatureSource target = run.DecodeFeatureLayer(TargetFeatures);
        CheckSameDatum(source, target);
        // The links, the search distance and both outputs use the source's coordinate system.
        const SpatialReference& reference = source.GetSpatialReference();
        const double searchDistance = run.Distance(SearchDistance, reference).value_or(1.0);
        const conflation::FieldPairs pairs = ReadMatchFieldPairs(run, source, target, MatchFields);

        FeatureOutput lines = run.CreateFeatureClass(OutFeatureClass, LinkSpec(source, target, GeometryType::Polyline));
        // The path comes from the line output as created, not from the parameter's text, so the
        // two classes stay side by side.
        FeatureOutput points =
            run.CreateFeatureClass(PointLinkPath(lines.Path()), LinkSpec(source, target, GeometryType::Point));
        std::optional<TableOutput> table = CreateMatchTable(run, OutMatchTable);

        conflation::MatchEngine engine;
        // Match fills the engine's state, on which the derivation of links, its XY tolerance and
        // the match table below rely.
        engine.Match(run, {.source = source, .target = target, .searchDistance = searchDistance, .matchFields = pairs},
                     nullptr);
        for (const conflation::RubbersheetLink& link : engine.DeriveRubbersheetLinks(run)) {
            // A place that lies where it belongs is an identity link, which holds it fast.
            const bool identity = engine.XYTolerance() > Distance(link.from, link.to);
            // A reference to the chosen output, so the fields and the shape of one link go to the
            // same class.
            FeatureOutput& output = identity ? points : lines;
            output.Set(c_sourceId, link.source);
            output.Set(c_targetId, link.target);
            const WKSPoint ends[] = {link.from, link.to};
            output.Insert(identity ? Geometry::Point(link.from) : Geometry::Line(ends));
        }
        // Written after the links have been derived, from the same engine, and only when the user
        // named a table.
        if (table)
            engine.WriteMatchTable(run, *table, pairs);
        // The outputs are committed in one call after all writing has succeeded; an exception
        // before this point leaves none of them committed. A null stands for the table that was
        // not asked for.
        CommitTogether({&lines, &points, table ? &*table : nullptr});
    }
};

template struct ClassRecordOf<GPGenerateRubbersheetLinks>;

}  // namespace kessaline
