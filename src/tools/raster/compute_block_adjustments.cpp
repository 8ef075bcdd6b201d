/*
 * Adjusts the images of a mosaic dataset together: their sensors and georeferences and the control
 * point rows become the input of one AdjustBlock call, whose corrections are written as tables.
 * The transformation type chosen in Execute decides the ground on which the block is solved: that
 * of the frame cameras, longitude and latitude for RPC, or the mosaic dataset's own system for the
 * polynomial models. Input is brought onto that ground before the solve, and results are taken
 * back to the images' or the mosaic dataset's system after it. The order in Execute matters: the
 * start height comes before the final frame cameras, the way back comes before writing, and the
 * outputs are finished before the first is committed.
 */
#include "engines/photogrammetry/block_adjustment.h"
#include "engines/photogrammetry/ortho_tables.h"
#include "host/geometry/planar_fit.h"
#include "host/geometry/projection.h"
#include "server/tool_component.h"
#include "tools/raster/block_solution.h"
#include "tools/raster/dem_heights.h"
#include "tools/raster/messages.h"
#include "tools/raster/mosaic_items_parameter.h"

namespace kessaline {

// The class keeps no data members of its own: the block, the sensors and the georeferences are
// locals of Execute, handed to static helpers as arguments, so nothing carries over from one run
// to the next.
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
    // These are positions in the list that ParameterInfo builds, so the two must keep the same
    // order: a parameter inserted in one alone would make the later names read their neighbours.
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
        // The default is the first piece of the keyword list, "Frame", so reordering that list
        // also changes the default.
        list.Input("transformation_type", {5791, "Transformation Type"}, DataType::Text)
            .Default(String(Split(c_transformationTypes, ',').front()))
            .Keywords(String(c_transformationTypes));
        list.Output("out_solution_table", {5793, "Output Solution Table"}, DataType::Table);
        list.Output("out_solution_point_table", {31071, "Output Solution Point Table"}, DataType::FeatureClass)
            .Optional();
        // The "5" is only what the parameter starts with. Execute also handles a cleared value,
        // and then chooses by model.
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
            // This must be read before the next call, which may fill the solution path. The
            // optional point table is given a default only along with the solution table, so a
            // user who clears it while the solution path stands does not get it back at the next
            // validation.
            const bool solutionWasEmpty = !validation.Has(OutSolution);
            validation.GenerateDefaultOutputPath(OutSolution, InMosaic, "Solution");
            if (solutionWasEmpty)
                validation.GenerateDefaultOutputPath(OutSolutionPoints, InMosaic, "SolutionPoints");
        }
        validation.InternalValidate();
    }

    /// The sensors of the selected items, and the ground system in which the model places points.
    struct Sensors {
        // For RPC this can be shorter than the list of selected items, since an item without a
        // rational polynomial model gets no entry.
        std::vector<AdjustmentSensor> sensors;
        SpatialReference ground;
        /// Frame: the cameras, on the ground of the block.
        std::optional<FrameCamerasOnGround> frames;
    };

    // Frame takes both ground and sensors from one FrameCamerasOnGround, which is kept in the
    // result because Execute needs it again: to set the start height and to take solved cameras
    // back to their own system. The polynomial models need no more than each image's id and size.
    static Sensors SensorsOf(PrimaryItems& block, AdjustmentModel model) {
        Sensors out;
        if (model == AdjustmentModel::Frame) {
            out.frames.emplace(block.mosaic, block.items);
            out.ground = out.frames->Ground();
            out.sensors = out.frames->Sensors();
            return out;
        }
        // EPSG 4326 is WGS 84 in degrees, the coordinates in which rational polynomial models take
        // their ground places.
        out.ground = model == AdjustmentModel::Rpc ? SpatialReference::FromEpsg(4326) : block.mosaic.Reference();
        for (ObjectId oid : block.items) {
            const RasterDataset raster = RasterDataset::Open(block.mosaic.Item(oid).raster);
            AdjustmentSensor sensor{.imageId = oid, .columns = raster.Grid().columns, .rows = raster.Grid().rows};
            if (model == AdjustmentModel::Rpc) {
                sensor.rpc = raster.OpenStore()->Rpc();
                // Execute tests only the first item for a sensor model, so a later item without
                // one is met here and passed over rather than ending the run.
                if (!sensor.rpc)
                    continue;
            }
            out.sensors.push_back(std::move(sensor));
        }
        return out;
    }

    /// An item's georeference: its grid in its own system, and the way from there to the mosaic dataset's, on whose
    /// ground the polynomial models solve the block; none where the two are one.
    struct Georeference {
        RasterGrid grid;
        // Both are set or neither is: GeoreferencesOf fills them together, and ToOwnSystem tests
        // toGround alone before it uses fromGround.
        std::optional<Projector> toGround, fromGround;
        /// The width of its cells on that ground, in which its residuals are measured.
        double groundCell = 1;
    };

    // Makes an entry for each selected item, also where no projection is needed. Observations uses
    // the keys to tell the block's images from others, and Execute looks corrections up with at(),
    // which throws for an id that is not there.
    static std::map<ObjectId, Georeference> GeoreferencesOf(PrimaryItems& block) {
        std::map<ObjectId, Georeference> georeferences;
        const SpatialReference& ground = block.mosaic.Reference();
        for (ObjectId oid : block.items) {
            const RasterDataset raster = RasterDataset::Open(block.mosaic.Item(oid).raster);
            Georeference& g = georeferences[oid];
            g.grid = raster.Grid();
            // This width stands where the item is already in the mosaic dataset's system, and also
            // where the places below cannot be projected.
            g.groundCell = g.grid.cellWidth;
            const SpatialReference own = raster.GetSpatialReference();
            const Projector toGround(own, ground);
            if (toGround.IsIdentity())
                continue;
            g.toGround = toGround;
            g.fromGround.emplace(ground, own);
            const WKSPoint centre = g.grid.Extent().Center();
            // The cell is measured by projecting the item's centre and the point one cell to its
            // right. With cells of 0.0001 degrees at the equator and a ground in metres that is
            // true to scale there, the two lie about 11 apart, so groundCell becomes about 11
            // instead of 0.0001.
            const auto a = toGround.Project(centre), b = toGround.Project(centre + WKSPoint{g.grid.cellWidth, 0});
            if (a && b)
                g.groundCell = Distance(*a, *b);
        }
        return georeferences;
    }

    /// A correction found on the mosaic dataset's ground, as the item's own georeference takes it: the shift or the
    /// affine transformation of its own coordinates that moves a grid of places over the item where the correction
    /// moves them on the ground.
    static void ToOwnSystem(ImageCorrection& correction, const Georeference& g, AdjustmentModel model) {
        // Without a projector the item's system is the ground's, and the correction already
        // applies to its own coordinates.
        if (!g.toGround)
            return;
        // Four steps with both ends included give 5 by 5 = 25 places. Over an extent from 0 to 800
        // they fall at 0, 200, 400, 600 and 800, so the edges count in the fit as well as the
        // middle.
        constexpr int c_steps = 4;
        std::vector<WKSPoint> from, to;
        const WKSEnvelope extent = g.grid.Extent();
        for (int i = 0; i <= c_steps; ++i) {
            for (int j = 0; j <= c_steps; ++j) {
                const WKSPoint own{extent.xMin + extent.Width() * i / c_steps,
                                   extent.yMin + extent.Height() * j / c_steps};
                const auto place = g.toGround->Project(own);
                // Each place goes from the item's system to the ground, is corrected there, and
                // comes back. A place that fails either projection is left out of both lists,
                // which keeps from and to paired by index.
                const auto moved = place ? g.fromGround->Project(correction.Apply(*place)) : std::nullopt;
                if (moved) {
                    from.push_back(own);
                    to.push_back(*moved);
                }
            }
        }
        // A shift is fitted as a shift, so that the difference between the systems does not bring
        // a scale or rotation into a model that has none.
        const bool shift = model == AdjustmentModel::Shift;
        const auto fit = PlanarTransformation::Fit(shift ? PlanarFitKind::Shift : PlanarFitKind::Affine, from, to);
        if (!fit)
            throw Error(msg::CorrectionNotInImageSystem(correction.imageId));
        const std::span<const double> c = fit->Parameters();
        // The six coefficients are a constant, an x factor and a y factor, first for x and then
        // for y. A fitted shift of 5 and -3 becomes {5, 1, 0, -3, 0, 1}: x' = 5 + x and y' = -3 +
        // y.
        correction.coefficients = shift ? std::array<double, 6>{c[0], 1, 0, c[1], 0, 1}
                                        : std::array<double, 6>{c[0], c[1], c[2], c[3], c[4], c[5]};
    }

    /// The observations of the selected items among the control points: positions in the cells, or for the
    /// polynomial models places by the items' georeferences on the mosaic dataset's ground; ground control in the
    /// model's ground system.
    static std::vector<AdjustmentObservation> Observations(Execution& run, PrimaryItems& block, AdjustmentModel model,
                                                           const SpatialReference& ground,
                                                           const std::map<ObjectId, Georeference>& georeferences) {
        const FeatureSource points = run.DecodeFeatureLayer(InControlPoints);
        const Fields& fields = points.GetFields();
        // A missing column ends the run with the column's name in the message, before any row is
        // read.
        auto field = [&](StringView name) {
            const std::optional<int> at = fields.Find(name);
            if (!at)
                throw Error(msg::NotAControlPointTable(run.Text(InControlPoints), name), E_INVALIDARG);
            return *at;
        };
        const int pointId = field("PointID"), imageId = field("ImageID"), type = field("Type");
        const int xImage = field("XImage"), yImage = field("YImage");
        // This leads from the mosaic dataset's system to the model's ground and is for control
        // places only. The toGround of a Georeference is another way: from an item's own system to
        // the mosaic dataset's.
        const Projector toGround(block.mosaic.Reference(), ground);
        std::vector<AdjustmentObservation> observations;
        // The shapes are asked for in the mosaic dataset's system, the one from which the
        // projector above starts. The polynomial models use them as they come.
        for (const Row& row : run.Read(points, block.mosaic.Reference())) {
            const auto image = row[imageId].ToInteger();
            const auto kind = row[type].ToInteger();
            const auto x = row[xImage].ToDouble(), y = row[yImage].ToDouble();
            // A row without an image id gets end(), the same result as an image outside the
            // selection, so the test below drops both.
            const auto found = image ? georeferences.find(*image) : georeferences.end();
            // Check points and the observations of other items take no part.
            if (found == georeferences.end() || !kind || !x || !y ||
                *kind == static_cast<int>(ControlPointType::CheckPoint))
                continue;
            const Georeference& g = found->second;
            // Image positions count cells right and down from the upper left corner, hence the
            // minus for y. With left 1000, top 2000 and cells of 0.5, the position (10, 20) lies
            // at x = 1005 and y = 1990.
            std::optional<WKSPoint> place =
                WKSPoint{g.grid.left + *x * g.grid.cellWidth, g.grid.top - *y * g.grid.cellHeight};
            // For the sensor models the place stays in the item's own system; only the polynomial
            // models solve with it on the mosaic dataset's ground.
            if (g.toGround && !IsSensorModel(model))
                place = g.toGround->Project(*place);
            if (!place)
                continue;
            AdjustmentObservation o{.pointId = row[pointId].ToInteger().value_or(0),
                                    .imageId = *image,
                                    .georeferenced = *place,
                                    .image = {*x, *y},
                                    .cellSize = g.groundCell};
            // A ground control row with an empty shape skips this block and still goes in, as an
            // observation without a control place.
            if (*kind == static_cast<int>(ControlPointType::GroundControlPoint) && !row.shape.IsEmpty()) {
                // If the control place cannot be projected, the whole observation is dropped; it
                // is not kept as a tie.
                o.control = IsSensorModel(model) ? toGround.Project(row.shape.XY()[0]) : row.shape.XY()[0];
                if (!o.control)
                    continue;
                // Without a usable z the point controls position only, and it has no part in the
                // mean start height that Execute computes.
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
        // The user's rows must go in first, because Execute keeps the first value it meets for a
        // name. Since the text is split again at ";", a value cannot carry that character.
        String options;
        auto add = [&](StringView name, StringView value) {
            if (!options.empty())
                options += ";";
            options += Format("{}={}", name, value);
        };
        // A row counts only if both name and value are filled in, so a half-filled row neither
        // overrides a default nor raises a warning.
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
            // The figure is 0.5, or 0.05 when the first camera has omega and phi of exactly 0. It
            // is one of the settled options: Execute accepts the name without a warning and passes
            // the value no further.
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
            // A row of the same name among the user's options comes earlier in the text, so it
            // wins over the accuracy parameter.
            add("imageLocationAccuracy", run.Text(Accuracy));
            // Execute opens no raster for this value, so it stands for a run without a DEM unless
            // the user's own dem row names one.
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
            // Only the first item is opened for this test, which spares a run of the wrong type
            // from reading the whole block before it fails.
            const RasterDataset first = RasterDataset::Open(block.mosaic.Item(block.items.front()).raster);
            const bool fits =
                *model == AdjustmentModel::Frame ? HasFrameCamera(first) : first.OpenStore()->Rpc() != nullptr;
            if (!fits)
                throw Error(msg::WrongSensorModel(run.Text(TransformationType), run.Text(InMosaic)), E_FAIL);
        }
        Sensors sensors = SensorsOf(block, *model);

        // A cleared maximum residual is 2 cells for the polynomial models, 5 for the sensor models.
        double maximumResidual = 5, ratio = 1;
        // A given value holds for the polynomial models too: the initial 5, left as it is, gives
        // them 5 cells, and the 2 applies only after the user clears the parameter.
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
            // Only the first "=" divides, so "a=b=c" is the name a with the value "b=c". Without
            // any "=", the whole piece is the name and the value is empty.
            const size_t equals = option.find('=');
            const String name(Trim(option.substr(0, equals)));
            const String value = equals == String::npos ? String() : String(Trim(option.substr(equals + 1)));
            // try_emplace leaves an existing entry alone, and the map compares without case, so a
            // user's "DEM" keeps out a later "dem".
            options.try_emplace(name, value);
        }
        // The groundHeight function set below holds a reference to this variable, so it must live
        // until AdjustBlock has returned.
        std::optional<DemHeights> dem;
        for (const auto& [name, value] : options) {
            // For the polynomial models none of the three tests accepts a name, so even "dem" ends
            // in the warning about an unknown option. For Frame the same happens to
            // imageLocationAccuracy.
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
        // The table is written for RPC alone; for other models a requested one is reported here
        // and not created, and the run goes on.
        if (run.Has(OutQuality) && *model != AdjustmentModel::Rpc)
            run.Warn(msg::NoQualityTableForModel(KeywordOf(*model)));

        const std::map<ObjectId, Georeference> georeferences = GeoreferencesOf(block);
        const std::vector<AdjustmentObservation> observations =
            Observations(run, block, *model, sensors.ground, georeferences);
        settings.sensors = sensors.sensors;
        if (dem)
            settings.groundHeight = [&dem](WKSPoint place) { return dem->At(place); };
        // Tie points start at the mean height of the control where there is no DEM, else at the heights about which
        // the rational polynomial models were fitted.
        double heights = 0;
        // The sum and the count are shared by both loops, but the second runs only if no control
        // has a height. Heights are counted per observation, so a point at 100 seen in three
        // images and one at 140 seen in one give (300 + 140) / 4 = 110.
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
        // With neither control heights nor rational polynomial models the start is 0, which also
        // avoids a division by zero.
        settings.startHeight = controls > 0 ? heights / controls : 0;
        if (sensors.frames) {
            // The cameras can take the start height only now that the observations are read. The
            // sensors must be fetched again after this call, as those copied into the settings
            // earlier date from before it.
            sensors.frames->Carry(settings.startHeight);
            settings.sensors = sensors.frames->Sensors();
        }

        AdjustmentSolution solution = AdjustBlock(observations, settings, run.Poller());
        // Corrections come back on the ground of the solve, while the solution table is to hold
        // them in each image's own system, so this loop must run before WriteSolution. RPC
        // corrections are left as solved.
        for (ImageCorrection& correction : solution.images) {
            if (!IsSensorModel(*model))
                ToOwnSystem(correction, georeferences.at(correction.imageId), *model);
            else if (sensors.frames && correction.camera)
                correction.camera = sensors.frames->InOwnSystem(correction.imageId, *correction.camera);
        }
        // The adjusted places in the mosaic dataset's system.
        if (IsSensorModel(*model)) {
            // The point table is created in the mosaic dataset's system, so places solved on the
            // sensor models' ground are taken there first. The polynomial models solve in that
            // system already.
            const Projector back(sensors.ground, block.mosaic.Reference());
            for (ObservationResidual& point : solution.observations)
                point.ground = back.Project(point.ground).value_or(point.ground);
        }

        // Outputs are created only after the solve, so an error in reading or adjusting ends the
        // run before any table is begun.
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
        // All outputs are finished before the first is committed, so an error thrown while
        // finishing one leaves none of them committed.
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

// The explicit instantiation generates the template's members for this class here, although
// nothing else in the code above refers to them.
template struct ClassRecordOf<GPComputeAdjustments>;

}  // namespace kessaline
