/*
 * Groups points by distance and writes a polygon for each group, with a table of the points that
 * each one holds. The tool itself prepares the work: it settles the spatial reference and the
 * distance, creates both outputs and leaves the grouping to a single AggregationEngine run over
 * the input. The user does not choose the table, whose path is derived from that of the output
 * feature class and reported as a derived parameter.
 */
#include "server/tool_component.h"
#include "tools/generalization/aggregation.h"

namespace kessaline {

class GPAggregatePoints final : public ToolComponent<GPAggregatePoints> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPAggregatePoints",
        .classId = "E2903CA4-B7D1-4A99-B532-754844269E86"_guid,
        .toolbox = Toolbox::Cartography,
        .title = "Aggregate Points",
        .summary = "Writes a polygon round each group of three or more points that lie within the aggregation distance "
                   "of one another, and a table of the points that each polygon holds.",
    };

private:
    enum Index { InFeatures, OutFeatureClass, AggregationDistance, OutTable };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Point, GeometryType::Multipoint});
        list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
        list.Input("aggregation_distance", {4071, "Aggregation Distance"}, DataType::LinearUnit).DependsOn(InFeatures);
        list.Derived("out_table", {2753, "Output Table"}, DataType::Table);
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutFeatureClass, InFeatures);
        if (!validation.InternalValidate())
            return;
        CheckAggregationDistance(validation, AggregationDistance);
        if (validation.Has(OutFeatureClass))
            validation.Set(OutTable, AggregationTablePath(validation.Path(OutFeatureClass)));
        validation.PopulateOutputDataElement(OutFeatureClass, InFeatures,
                                             {.attributes = AttributeMode::None, .shapeType = GeometryType::Polygon});
    }

    void Execute(Execution& run) override {
        const FeatureSource input = run.DecodeFeatureLayer(InFeatures);
        // The last argument tells whether the run is partitioned. It is fixed here, whereas
        // GPAggregatePolygons passes whether a partition value is set.
        OutputSpec spec = ClusterSpec(run.GetEnvironment(), input, false);
        // This has to come before the distance is converted and the output is created, as both
        // depend on the reference.
        spec.spatialReference = run.OutputSpatialReference(OutFeatureClass, input);
        WarnIfGeographic(run, *spec.spatialReference, input.text);
        const double distance = run.Distance(AggregationDistance, *spec.spatialReference).value_or(1);
        FeatureOutput output = run.CreateFeatureClass(OutFeatureClass, spec);
        // The path is asked of the created output, so the table can only be made after it.
        const String tablePath = AggregationTablePath(output.Path());
        TableOutput table = run.CreateTable(tablePath, PairSpec());

        AggregationEngine engine({.aggregationDistance = distance});
        engine.Run(run, input, Partition{}, output, &table);
        // Both outputs are finished before either is committed, so that an exception from a Finish
        // leaves neither committed.
        output.Finish();
        table.Finish();
        output.Commit();
        table.Commit();
        run.Set(OutTable, tablePath);
    }
};

template struct ClassRecordOf<GPAggregatePoints>;

}  // namespace kessaline
