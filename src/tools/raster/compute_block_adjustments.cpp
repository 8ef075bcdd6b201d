#include "engines/photogrammetry/block_adjustment.h"
#include "engines/photogrammetry/ortho_tables.h"
#include "host/geometry/projection.h"
#include "server/tool_component.h"
#include "tools/raster/dem_heights.h"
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
        .summary = "Solves the orientations of a mosaic dataset's images (frame cameras, rational polynomial models, "
                   "or corrections of their georeferences) from their tie points and ground control points, and writes "
                   "them as a solution table for Apply Block Adjustments.",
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

    /// The transformation types of the engine, the first the default.
    static constexpr StringView c_transformationTypes = "Frame, RPC, POLYORDER0, POLYORDER1";

    /// How far an image's orientation may be out, in ground units (metres for RPC), by the accuracy keyword.
    static constexpr Keyword<double> c_accuracy[] = {{"LOW", 50}, {"MEDIUM", 10}, {"HIGH", 2}};

    /// Options that this tool adds to the option text for the sensor models, which the engine takes without effect:
    /// it always rejects blunders, solves bundles, weighs observations alike and frees kappa within its loose angle
    /// prior.
    static constexpr StringView c_settledOptions[] = {
        "imuDetectBlunders", "bpf", "metric", "sigmaNaught", "calculateKappa", "gpsPlanimetryAccuracy"};

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_mosaic_dataset", {5786, "Input Mosaic Dataset"},
                   DataType::Composite({DataType::MosaicDataset, DataType::Layer}));
        list.Input("in_control_points", {31066, "Input Control Points"}, DataType::FeatureLayer);
        list.Input("transformation_type", {5791, "Transformation Type"}, DataType::Text)
            .Default(String(Split(c_transformationTypes, ',').front()))
            .Keywords(String(c_transformationTypes));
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

    /// The sensors of the selected items, and the ground system in which the model places points.
    struct Sensors {
        std::vector<AdjustmentSensor> sensors;
        SpatialReference ground;
    };

    static Sensors SensorsOf(PrimaryItems& block, AdjustmentModel model) {
        Sensors out;
        if (model == AdjustmentModel::Rpc)
            out.ground = SpatialReference::FromEpsg(4326);
        else if (model != AdjustmentModel::Frame)
            out.ground = block.mosaic.Reference();
        for (ObjectId oid : block.items) {
            const RasterDataset raster = RasterDataset::Open(block.mosaic.Item(oid).raster);
            const std::unique_ptr<RasterStore> store = raster.OpenStore();
            AdjustmentSensor sensor{.imageId = oid, .columns = raster.Grid().columns, .rows = raster.Grid().rows};
            if (model == AdjustmentModel::Frame) {
                const std::map<String, String> metadata = store->Metadata();
                const auto found = metadata.find(String(c_frameCameraKey));
                if (found == metadata.end())
                    continue;
                sensor.camera = FrameCamera::FromJson(found->second);
                // The cameras of a block share the first one's system.
                if (out.ground.IsUnknown())
                    out.ground = sensor.camera->spatialReference.empty()
                                     ? raster.GetSpatialReference()
                                     : SpatialReference::Parse(sensor.camera->spatialReference);
            } else if (model == AdjustmentModel::Rpc) {
                sensor.rpc = store->Rpc();
                if (!sensor.rpc)
                    continue;
            }
            out.sensors.push_back(std::move(sensor));
        }
        return out;
    }

    /// The observations of the selected items among the control points: positions in the cells, or for the
    /// polynomial models places by the items' georeferences; ground control in the model's ground system.
    static std::vector<AdjustmentObservation> Observations(Execution& run, PrimaryItems& block, AdjustmentModel model,
                                                           const SpatialReference& ground) {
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
        const Projector toGround(block.mosaic.Reference(), ground);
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
                                    .image = {*x, *y},
                                    .cellSize = grid->second.cellWidth};
            if (*kind == static_cast<int>(ControlPointType::GroundControlPoint) && !row.shape.IsEmpty()) {
                o.control = IsSensorModel(model) ? toGround.Project(row.shape.XY()[0]) : row.shape.XY()[0];
                if (!o.control)
                    continue;
                if (row.shape.HasZ() && !std::isnan(row.shape.Z()[0]))
                    o.controlHeight = row.shape.Z()[0];
            }
            observations.push_back(o);
        }
        return observations;
    }

    /// The user's rows as name=value joined by ";", then the options of the sensor model.
    static String OptionText(Execution& run, AdjustmentModel model, const PrimaryItems& block, const Sensors& sensors,
                             double ratio) {
        String options;
        auto add = [&](StringView name, StringView value) {
            if (!options.empty())
                options += ";";
            options += Format("{}={}", name, value);
        };
        if (run.Has(Options))
            for (const Value& row : run[Options].Members())
                if (row.Members().size() >= 2 && !row[0].Text().empty() && !row[1].Text().empty())
                    add(row[0].Text(), row[1].Text());
        if (model == AdjustmentModel::Frame) {
            const FrameCamera* first = sensors.sensors.empty() ? nullptr : &*sensors.sensors.front().camera;
            // The camera keeps no size of its cells on the sensor: the mean pixel size is unknown (0).
            const double pixelSize = 0;
            const auto type = block.mosaic.Definition().properties.find("ImageType");
            int metric = 0;
            if (type != block.mosaic.Definition().properties.end() && EqualsNoCase(type->second, "Frame Camera"))
                metric = 1;
            else if (type != block.mosaic.Definition().properties.end() &&
                     EqualsNoCase(type->second, "Scanned Aerial Images"))
                metric = 2;
            add("imuDetectBlunders", "true");
            add("bpf", "true");
            double gps = 0.5;
            if (first && first->omega == 0 && first->phi == 0) {
                gps = 0.05;
                add("calculateKappa", "true");
            }
            add("gpsPlanimetryAccuracy", Format("{}", gps));
            add("metric", Format("{}", metric));
            if (pixelSize > 0)
                add("sigmaNaught", Format("{}", pixelSize * ratio / 1000.0));
        } else if (model == AdjustmentModel::Rpc) {
            add("bpf", "true");
            add("imageLocationAccuracy", run.Text(Accuracy));
            add("dem", "_SRTM");
        }
        return options;
    }

    void Execute(Execution& run) override {
        const std::optional<AdjustmentModel> model = AdjustmentModelOf(run.Text(TransformationType));
        if (!model)
            throw Error(msg::UnknownTransformationType(run.Text(TransformationType)), E_INVALIDARG);
        PrimaryItems block = OpenPrimaryItems(run, InMosaic);

        // Frame and RPC need the first image to carry that sensor model.
        if (IsSensorModel(*model) && !block.items.empty()) {
            const RasterDataset first = RasterDataset::Open(block.mosaic.Item(block.items.front()).raster);
            const bool fits =
                *model == AdjustmentModel::Frame ? HasFrameCamera(first) : first.OpenStore()->Rpc() != nullptr;
            if (!fits)
                throw Error(msg::WrongSensorModel(run.Text(TransformationType), run.Text(InMosaic)), E_FAIL);
        }
        const Sensors sensors = SensorsOf(block, *model);

        // A cleared maximum residual is 2 cells for the polynomial models, 5 for the sensor models.
        double maximumResidual = 5, ratio = 1;
        if (const std::optional<double> given = run.Double(MaximumResidual)) {
            maximumResidual = *given;
            ratio = *given / 5.0;
        } else if (!IsSensorModel(*model)) {
            maximumResidual = 2;
            ratio = 0.7;
        }
        AdjustmentSettings settings{.model = *model, .maximumResidual = maximumResidual};
        String accuracy = run.Text(Accuracy);

        // The option text: later rows of one name give way to earlier ones, so that the user's own win.
        std::map<String, String, LessNoCase> options;
        for (const String& option : Split(OptionText(run, *model, block, sensors, ratio), ';')) {
            const size_t equals = option.find('=');
            const String name(Trim(option.substr(0, equals)));
            const String value = equals == String::npos ? String() : String(Trim(option.substr(equals + 1)));
            options.try_emplace(name, value);
        }
        std::optional<DemHeights> dem;
        for (const auto& [name, value] : options) {
            if (EqualsNoCase(name, "dem") && IsSensorModel(*model)) {
                if (!EqualsNoCase(value, "_SRTM"))
                    dem.emplace(RasterDataset::Open(value), sensors.ground);
            } else if (EqualsNoCase(name, "imageLocationAccuracy") && *model == AdjustmentModel::Rpc) {
                accuracy = value;
            } else if (!std::ranges::any_of(c_settledOptions, [&](StringView known) {
                           return IsSensorModel(*model) && EqualsNoCase(name, known);
                       })) {
                run.Warn(msg::UnknownAdjustmentOption(name));
            }
        }
        // The polynomial models are given no location accuracy.
        if (IsSensorModel(*model))
            for (const auto& [name, value] : c_accuracy)
                if (EqualsNoCase(Trim(accuracy), name))
                    settings.locationAccuracy = value;
        if (run.Has(OutQuality) && *model != AdjustmentModel::Rpc)
            run.Warn(msg::NoQualityTableForModel(KeywordOf(*model)));

        const std::vector<AdjustmentObservation> observations = Observations(run, block, *model, sensors.ground);
        settings.sensors = sensors.sensors;
        if (dem)
            settings.groundHeight = [&dem](WKSPoint place) { return dem->At(place); };
        // Tie points start at the mean height of the control where there is no DEM, else at the heights about which
        // the rational polynomial models were fitted.
        double heights = 0;
        int controls = 0;
        for (const AdjustmentObservation& o : observations)
            if (o.controlHeight) {
                heights += *o.controlHeight;
                ++controls;
            }
        if (controls == 0)
            for (const AdjustmentSensor& sensor : settings.sensors)
                if (sensor.rpc) {
                    heights += sensor.rpc->MeanHeight();
                    ++controls;
                }
        settings.startHeight = controls > 0 ? heights / controls : 0;

        AdjustmentSolution solution = AdjustBlock(observations, settings, run.Poller());
        // The adjusted places in the mosaic dataset's system.
        if (IsSensorModel(*model)) {
            const Projector back(sensors.ground, block.mosaic.Reference());
            for (ObservationResidual& point : solution.observations)
                point.ground = back.Project(point.ground).value_or(point.ground);
        }

        TableOutput table = run.CreateTable(OutSolution, SolutionTableSpec());
        WriteSolution(table, solution, KeywordOf(*model));
        std::optional<TableOutput> points, quality;
        if (run.Has(OutSolutionPoints)) {
            points.emplace(run.CreateFeatureClass(OutSolutionPoints, SolutionPointTableSpec(block.mosaic.Reference())));
            WriteSolutionPoints(*points, solution);
        }
        if (run.Has(OutQuality) && *model == AdjustmentModel::Rpc) {
            quality.emplace(run.CreateTable(OutQuality, QualityTableSpec()));
            WriteQuality(*quality, solution);
        }
        for (std::optional<TableOutput>* output : {&points, &quality})
            if (*output)
                (*output)->Finish();
        table.Finish();
        table.Commit();
        for (std::optional<TableOutput>* output : {&points, &quality})
            if (*output)
                (*output)->Commit();
        run.Inform(Format("RMSE = {:.4g}", solution.rmse));
    }
};

template const ComponentClass& ClassOf<GPComputeAdjustments>();

}  // namespace kessaline
