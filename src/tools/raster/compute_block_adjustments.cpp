#include "engines/photogrammetry/block_adjustment.h"
#include "engines/photogrammetry/ortho_tables.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/mosaic_items_parameter.h"

namespace kessaline {

class GPComputeAdjustments final : public ToolComponent<GPComputeAdjustments> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPComputeAdjustments",
        .classId = "CF1EACBC-59EA-4DB8-8A65-6846150C10BF"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Compute Block Adjustments",
        .summary = "Solves corrections of the georeferences of a mosaic dataset's images from their tie points and "
                   "ground control points, and writes them as a solution table for Apply Block Adjustments.",
    };

private:
    enum Index {
        InMosaic,
        InControlPoints,
        TransformationType,
        OutSolution,
        OutSolutionPoints,
        MaximumResidual,
        Options,
        Accuracy,
        OutQuality
    };

    /// How far an image's georeference may be out, in ground units, by the location accuracy keyword.
    static constexpr Keyword<double> c_accuracy[] = {{"LOW", 50}, {"HIGH", 2}};

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_mosaic_dataset", {5786, "Input Mosaic Dataset"},
                   DataType::Composite({DataType::MosaicDataset, DataType::Layer}));
        list.Input("in_control_points", {31066, "Input Control Points"}, DataType::FeatureLayer);
        list.Input("transformation_type", {5791, "Transformation Type"}, DataType::Text)
            .Default("POLYORDER0")
            .Keywords("POLYORDER0, POLYORDER1");
        list.Output("out_solution_table", {5793, "Output Solution Table"}, DataType::Table);
        list.Output("out_solution_point_table", {31071, "Output Solution Point Table"}, DataType::FeatureClass)
            .Optional();
        list.Input("maximum_residual_value", {5861, "Maximum Residual"}, DataType::Double).Optional("5");
        list.Input("adjustment_options", {479, "Adjustment Options"},
                   DataType::ValueTable({{{368, "Name"}, DataType::Text}, {{189, "Value"}, DataType::Text}}))
            .Optional();
        list.Input("location_accuracy", {391, "Image Location Accuracy"}, DataType::Text)
            .Optional("MEDIUM")
            .Keywords("LOW, MEDIUM, HIGH");
        list.Output("out_quality_table", {408, "Output Adjustment Quality Table"}, DataType::Table).Optional();
    }

    void Validate(Validation& validation) override {
        if (validation.UpdateValues() && validation.Has(InMosaic)) {
            const bool solutionWasEmpty = !validation.Has(OutSolution);
            validation.GenerateDefaultOutputPath(OutSolution, InMosaic, "Solution");
            if (solutionWasEmpty)
                validation.GenerateDefaultOutputPath(OutSolutionPoints, InMosaic, "SolutionPoints");
        }
        validation.InternalValidate();
    }

    /// The observations of the selected items among the control points, placed by the items' georeferences.
    static std::vector<AdjustmentObservation> Observations(Execution& run, PrimaryItems& block) {
        std::map<ObjectId, RasterGrid> grids;
        for (ObjectId oid : block.items)
            grids[oid] = RasterDataset::Open(block.mosaic.Item(oid).raster).Grid();
        const FeatureSource points = run.DecodeFeatureLayer(InControlPoints);
        const Fields& fields = points.GetFields();
        auto field = [&](StringView name) {
            const std::optional<int> at = fields.Find(name);
            if (!at)
                throw Error(msg::NotAControlPointTable(run.Text(InControlPoints), name), E_INVALIDARG);
            return *at;
        };
        const int pointId = field("PointID"), imageId = field("ImageID"), type = field("Type");
        const int xImage = field("XImage"), yImage = field("YImage");
        std::vector<AdjustmentObservation> observations;
        for (const Row& row : run.Read(points, block.mosaic.Reference())) {
            const auto image = row[imageId].ToInteger();
            const auto kind = row[type].ToInteger();
            const auto x = row[xImage].ToDouble(), y = row[yImage].ToDouble();
            const auto grid = image ? grids.find(*image) : grids.end();
            // Check points and the observations of other items take no part.
            if (grid == grids.end() || !kind || !x || !y || *kind == static_cast<int>(ControlPointType::CheckPoint))
                continue;
            AdjustmentObservation o{.pointId = row[pointId].ToInteger().value_or(0),
                                    .imageId = *image,
                                    .georeferenced = {grid->second.left + *x * grid->second.cellWidth,
                                                      grid->second.top - *y * grid->second.cellHeight},
                                    .cellSize = grid->second.cellWidth};
            if (*kind == static_cast<int>(ControlPointType::GroundControlPoint) && !row.shape.IsEmpty())
                o.control = row.shape.XY()[0];
            observations.push_back(o);
        }
        return observations;
    }

    void Execute(Execution& run) override {
        const std::optional<AdjustmentModel> model = AdjustmentModelOf(run.Text(TransformationType));
        if (!model)
            throw Error(msg::UnknownTransformationType(run.Text(TransformationType)), E_INVALIDARG);
        PrimaryItems block = OpenPrimaryItems(run, InMosaic);
        const std::vector<AdjustmentObservation> observations = Observations(run, block);

        // A cleared maximum residual is 2 cells for the polynomial models.
        AdjustmentSettings settings{.model = *model, .maximumResidual = run.Double(MaximumResidual).value_or(2.0)};
        for (const auto& [name, accuracy] : c_accuracy)
            if (EqualsNoCase(Trim(run.Text(Accuracy)), name))
                settings.locationAccuracy = accuracy;
        if (run.Has(Options))
            for (const Value& row : run[Options].Members())
                if (row.Members().size() >= 2 && !row[0].Text().empty() && !row[1].Text().empty())
                    run.Warn(msg::UnknownAdjustmentOption(row[0].Text()));
        if (run.Has(OutQuality))
            run.Warn(msg::NoQualityTableForModel(KeywordOf(*model)));

        const AdjustmentSolution solution = AdjustBlock(observations, settings, run.Poller());

        TableOutput table = run.CreateTable(OutSolution, SolutionTableSpec());
        WriteSolution(table, solution, KeywordOf(*model));
        std::optional<TableOutput> points;
        if (run.Has(OutSolutionPoints)) {
            points.emplace(run.CreateFeatureClass(OutSolutionPoints, SolutionPointTableSpec(block.mosaic.Reference())));
            WriteSolutionPoints(*points, solution);
        }
        table.Finish();
        if (points)
            points->Finish();
        table.Commit();
        if (points)
            points->Commit();
        run.Inform(Format("RMSE = {:.4g}", solution.rmse));
    }
};

template const ComponentClass& ClassOf<GPComputeAdjustments>();

}  // namespace kessaline
