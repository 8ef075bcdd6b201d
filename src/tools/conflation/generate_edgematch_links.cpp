/*
 * Writes a two-point line for each pair of line ends that the LinkGraph joins, with the ids of
 * both features and a confidence in percent. Validate and Execute take the output's layout from
 * the same LinkSpec, so what is announced before a run matches what the run creates. Execute
 * creates the output first, because its coordinate system is the one in which the search distance
 * is read and the links are generated and compared.
 */
#include "engines/conflation/edgematch.h"
#include "server/messages.h"
#include "server/tool_component.h"
#include "tools/conflation/links.h"
#include "tools/conflation/match_fields.h"
#include "tools/conflation/messages.h"

namespace kessaline {
namespace {

const Field c_sourceId{.name = "SRC_FID", .type = FieldType::Integer};
const Field c_targetId{.name = "TGT_FID", .type = FieldType::Integer};
const Field c_confidence{.name = "EM_CONF", .type = FieldType::Integer};

}  // namespace

class GPGenerateEdgematchLinks final : public ToolComponent<GPGenerateEdgematchLinks> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPGenerateEdgematchLinks",
        .classId = "5FD57F58-06A7-45CD-99D9-7E3278D21C20"_guid,
        .toolbox = Toolbox::Editing,
        .title = "Generate Edgematch Links",
        .summary = "Writes a link line from each free line end of the source features to the free end of the "
                   "adjacent feature that it should join, with the ids of both and how sure the match is.",
    };

private:
    // Parameter positions, in the order in which ParameterInfo adds them.
    enum Index { SourceFeatures, AdjacentFeatures, OutFeatureClass, SearchDistance, MatchFields };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("source_features", {31032, "Source Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Polyline});
        list.Input("adjacent_features", {31044, "Adjacent Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Polyline});
        list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
        list.Input("search_distance", {2868, "Search Distance"}, DataType::LinearUnit).DependsOn(AdjacentFeatures);
        AddMatchFieldsParameter(list);
    }

    static OutputSpec LinkSpec(const FeatureSource& source, const FeatureSource& adjacent) {
        // The output is modelled on the adjacent features but lies in the source's coordinate
        // system, and of attributes it gets just the three link fields.
        return {.like = {adjacent},
                .attributes = AttributeMode::None,
                .shapeType = GeometryType::Polyline,
                .extraFields = {c_sourceId, c_targetId, c_confidence},
                .spatialReference = source.GetSpatialReference()};
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutFeatureClass, SourceFeatures);
        if (!validation.InternalValidate())
            return;
        // This must precede the error test below: it marks the adjacent features when they name
        // the same data as the source, and the output is then not described.
        ValidateMatchFields(validation, SourceFeatures, AdjacentFeatures, MatchFields);
        CheckSearchDistance(validation, SearchDistance);
        if (!validation.HasError(SourceFeatures) && !validation.HasError(AdjacentFeatures))
            validation.PopulateOutputDataElement(OutFeatureClass, {},
                                                 LinkSpec(validation.DecodeFeatureLayer(SourceFeatures),
                                                          validation.DecodeFeatureLayer(AdjacentFeatures)));
    }

    void Execute(Execution& run) override {
        const FeatureSource source = run.DecodeFeatureLayer(SourceFeatures);
        const FeatureSource adjacent = run.DecodeFeatureLayer(AdjacentFeatures);
        // Passing the source second puts it first in the error text, since CheckSameDatum names
        // its second argument first.
        CheckSameDatum(adjacent, source);
        FeatureOutput output = run.CreateFeatureClass(OutFeatureClass, LinkSpec(source, adjacent));
        const SpatialReference& reference = output.GetSpatialReference();
        // The distance is expressed in the units of the output's coordinate system; without a
        // value it falls back to 1 of those units.
        const double searchDistance = run.Distance(SearchDistance, reference).value_or(1.0);
        const conflation::FieldPairs pairs = ReadMatchFieldPairs(run, source, adjacent, MatchFields);

        conflation::LinkGraph graph;
        graph.GenerateLinks(run, adjacent, source, reference, pairs, searchDistance);
        if (!graph.Links().empty()) {
            run.Inform(msg::WritingLinks());
            Progressor progress = run.Progress(msg::WritingLinks().text, static_cast<int64_t>(graph.Links().size()));
            for (const conflation::GeneratedLink& link : graph.Links()) {
                // Steps come before the tolerance test, so links that are skipped still count
                // towards the total given to the progressor.
                progress.Step();
                // Ends that lie within the XY tolerance of each other are one place: a copy that was rounded has
                // nothing to move, as one that was not.
                if (Distance(link.sourceEnd, link.adjacentEnd) <= reference.XYTolerance())
                    continue;
                const WKSPoint ends[] = {link.sourceEnd, link.adjacentEnd};
                // The field values belong to the row that the next Insert writes, so they are set
                // anew for each link before it.
                output.Set(c_sourceId, link.source);
                output.Set(c_targetId, link.target);
                // Stored as a rounded whole percentage: a confidence of 0.876 gives 87.6 and is
                // written as 88.
                output.Set(c_confidence, std::lround(100 * link.confidence));
                output.Insert(Geometry::Line(ends));
            }
        }
        // Stands outside the test for links, so a run that finds none still commits the feature
        // class it created.
        output.Commit();
    }
};

template struct ClassRecordOf<GPGenerateEdgematchLinks>;

}  // namespace kessaline
