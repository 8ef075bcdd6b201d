/*
 * Merges polygons that lie close together, and writes the merged polygons and, if one is named, a
 * table of what each holds. Execute converts the sizes to the output's spatial reference, creates
 * the outputs and gathers all of it in a Work object that m_work points to. ExecuteForPartitions
 * then leads to ProcessPartition, which runs a new engine for its partition and adds to the shared
 * outputs. Execute finishes and commits them afterwards. Validation refuses a table that would
 * collide with the files of the output.
 */
#include <filesystem>

#include "host/data/catalog.h"
#include "server/tool_component.h"
#include "tools/generalization/aggregation.h"
#include "tools/generalization/messages.h"

namespace kessaline {

class GPAggregatePolygons final : public ToolComponent<GPAggregatePolygons>, public GPPartitionFunction {
public:
    static constexpr ToolInfo c_info{
        .className = "GPAggregatePolygons",
        .classId = "354FE8B2-C6CB-4961-882E-22CDBD1252FE"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Aggregate Polygons",
        .summary = "Merges polygons that lie within the aggregation distance of one another into larger polygons, "
                   "kept apart by barriers, and writes a table of the polygons that each holds.",
    };

private:
    enum Index {
        InFeatures,
        OutFeatureClass,
        AggregationDistance,
        MinimumArea,
        MinimumHoleSize,
        Orthogonality,
        BarrierFeatures,
        OutTable
    };

    /// What one run hands to each partition.
    struct Work {
        // Apart from the settings, which are a copy, the members refer to locals of Execute, so a
        // Work must not outlive that call.
        const FeatureSource& input;
        const std::vector<FeatureSource>& barriers;
        AggregationSettings settings;
        FeatureOutput& output;
        // Null when no output table is named.
        TableOutput* table;
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer).ShapeTypes({GeometryType::Polygon});
        list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
        list.Input("aggregation_distance", {4071, "Aggregation Distance"}, DataType::LinearUnit).DependsOn(InFeatures);
        list.Input("minimum_area", {4072, "Minimum Area"}, DataType::ArealUnit).Optional("0").DependsOn(InFeatures);
        list.Input("minimum_hole_size", {2120, "Minimum Hole Size"}, DataType::ArealUnit)
            .Optional("0")
            .DependsOn(InFeatures);
        list.Switch("orthogonality_option", {4070, "Preserve orthogonal shape"}, "ORTHOGONAL", "NON_ORTHOGONAL", false);
        list.Input("barrier_features", {4066, "Barrier Features"}, DataType::MultiValue(DataType::FeatureLayer))
            .Optional()
            .ShapeTypes({GeometryType::Polyline, GeometryType::Polygon});
        list.Output("out_table", {2753, "Output Table"}, DataType::Table).Optional();
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutFeatureClass, InFeatures);
        // The table follows the output for as long as the user has not named one.
        if (validation.UpdateValues() && !validation.IsAltered(OutTable) && validation.Has(OutFeatureClass))
            validation.Set(OutTable, AggregationTablePath(validation.Path(OutFeatureClass)));
        if (!validation.InternalValidate())
            return;
        CheckAggregationDistance(validation, AggregationDistance);
        if (validation.Has(OutTable) && validation.Has(OutFeatureClass)) {
            const String table = validation.Path(OutTable);
            if (SharesStorage(table, validation.Path(OutFeatureClass)))
                validation.SetBadParameter(OutTable, msg::TableIsOutput(table));
        }
        // Only the sign matters here, so the area is read without a spatial reference; Execute
        // converts it with the one of the output.
        if (const auto area = validation.Area(MinimumArea, {}); area && *area < 0)
            validation.SetBadParameter(MinimumArea, msg::MinimumAreaNegative());
        if (const auto hole = validation.Area(MinimumHoleSize, {}); hole && *hole < 0)
            validation.SetBadParameter(MinimumHoleSize, msg::MinimumHoleSizeNegative(validation.Text(MinimumHoleSize)));
        OutputSpec spec{.attributes = AttributeMode::None, .shapeType = GeometryType::Polygon};
        // The split field is described only when the environment names partition features, since
        // without partitions no cluster is clipped at an edge.
        if (!validation.GetEnvironment().Get(GPEnvConstants::c_partitionFeatures).IsEmpty())
            spec.extraFields = {c_isSplit};
        validation.PopulateOutputDataElement(OutFeatureClass, InFeatures, spec);
    }

    void Execute(Execution& run) override {
        const FeatureSource input = run.DecodeFeatureLayer(InFeatures);
        const std::vector<FeatureSource> barriers = run.DecodeFeatureLayers(BarrierFeatures);
        OutputSpec spec = ClusterSpec(run.GetEnvironment(), input, GetPartitionValue(run).has_value());
        spec.spatialReference = run.OutputSpatialReference(OutFeatureClass, input);
        const SpatialReference& reference = *spec.spatialReference;
        WarnIfGeographic(run, reference, input.text);
        // A missing or negative area becomes 0, which also keeps the square roots below defined.
        const AggregationSettings settings{
            .aggregationDistance = run.Distance(AggregationDistance, reference).value_or(1),
            .orthogonal = run.Boolean(Orthogonality),
            .minimumArea = std::max(run.Area(MinimumArea, reference).value_or(0), 0.0),
            .minimumHoleSize = std::max(run.Area(MinimumHoleSize, reference).value_or(0), 0.0)};

        FeatureOutput output = run.CreateFeatureClass(OutFeatureClass, spec);
        std::optional<TableOutput> table;
        if (run.Has(OutTable))
            table.emplace(run.CreateTable(OutTable, PairSpec()));
        // Partitions overlap by enough that a cluster reaching across an edge is seen whole before it is clipped.
        const double overlap = std::max({5 * settings.aggregationDistance, 3 * std::sqrt(settings.minimumArea),
                                         3 * std::sqrt(settings.minimumHoleSize)});
        Work work{input, barriers, settings, output, table ? &*table : nullptr};
        // ProcessPartition receives only the run and the partition and finds the rest through this
        // pointer, so it must be set before ExecuteForPartitions is called.
        m_work = &work;
        ExecuteForPartitions(run, reference, InputExtent(run, input, reference), overlap);
        m_work = nullptr;
        // No partition may write after this point. Finishing both outputs before the first commit
        // means that an exception from a Finish leaves neither committed.
        output.Finish();
        if (table)
            table->Finish();
        output.Commit();
        if (table)
            table->Commit();
    }

    void ProcessPartition(Execution& run, const Partition& partition) override {
        // The engine is new for each partition, so its state does not carry over to the next; what
        // partitions share is the outputs.
        AggregationEngine engine(m_work->settings);
        engine.SetBarriers(m_work->barriers);
        engine.Run(run, m_work->input, partition, m_work->output, m_work->table);
    }

    // Nothing is closed here, because Execute finishes both outputs itself after
    // ExecuteForPartitions has returned.
    void EndPartitions(Execution&) override {}

    /// Whether writing the table would replace the output, or a file of it, such as the .dbf of a shapefile.
    static bool SharesStorage(const String& table, const String& output) {
        // The question is put both ways round, as either path may be the one whose writing
        // replaces the other.
        if (WouldOverwrite(table, output) || WouldOverwrite(output, table))
            return true;
        const GPCatalogPath written(QualifyOutputPath(table, false)), shapes(QualifyOutputPath(output, true));
        std::error_code ignored;
        // "roads.dbf" beside "roads.shp" collides although the paths differ, since a shapefile
        // keeps its attributes in a .dbf of its own name. The folders are compared in canonical
        // form, so that "data/../data" equals "data", and the error_code overload reports a file
        // system error without throwing.
        return shapes.Format() == DataFormat::Shp && EqualsNoCase(written.GetBaseName(), shapes.GetBaseName()) &&
               std::filesystem::weakly_canonical(written.WorkspacePath().c_str(), ignored) ==
                   std::filesystem::weakly_canonical(shapes.WorkspacePath().c_str(), ignored);
    }

    /// Only partitions need the extent, and only then is it worth reading.
    static WKSEnvelope InputExtent(Execution& run, const FeatureSource& input, const SpatialReference& reference) {
        if (!GetPartitionValue(run))
            return {};
        // The table's own extent serves only when its coordinates are already those of the output.
        // Otherwise the rows are read in the output's reference and their envelopes are joined,
        // which costs a full pass over the input.
        if (input.GetSpatialReference() == reference)
            return input.table->Extent();
        WKSEnvelope extent;
        for (const Row& row : run.Read(input, reference))
            extent.Include(row.shape.Envelope());
        return extent;
    }

    Work* m_work = nullptr;
};

template struct ClassRecordOf<GPAggregatePolygons>;

}  // namespace kessaline
