/*
 * Adjusts the images of a mosaic dataset as one block and writes the result back to its items.
 * ExecuteImpl first thins the block, then runs up to two passes, each of which gets tie points,
 * drops poorly covered images and solves with AdjustBlock. The block's item list, the ties and the
 * solution are shared by these steps: removals shrink the list, and a later pass replaces the ties
 * and the solution. WriteOutputs then takes what the last pass left and commits the mosaic dataset
 * and the requested outputs at the end.
 */
#include "engines/photogrammetry/block_adjustment.h"
#include "engines/photogrammetry/ortho_tables.h"
#include "engines/photogrammetry/surface.h"
#include "engines/photogrammetry/tie_points.h"
#include "host/data/mosaic/mosaic_operations.h"
#include "host/geometry/hull.h"
#include "host/geometry/projection.h"
#include "host/geometry/set_operators.h"
#include "server/image_tool.h"
#include "tools/raster/block_solution.h"
#include "tools/raster/messages.h"
#include "tools/raster/mosaic_items_parameter.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPComputeCameraModel final : public ImageToolComponent<GPComputeCameraModel> {
public:
    GPComputeCameraModel() {
        inputParameterIndex = InMosaic;
        // A layer's mosaic dataset is opened here, with the layer's definition.
        openInputDataset = false;
    }

    static constexpr ToolInfo c_info{
        .className = "GPComputeCameraModel",
        .classId = "9C41E877-D199-4958-B82D-5972BB25CFAC"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Compute Camera Model",
        .summary = "Estimates and refines the orientations of a mosaic dataset's images from the tie points that "
                   "their overlaps show and their given locations, applies them, and can write a DSM, the tie points, "
                   "the solution and the flight path.",
    };

private:
    // The enumerators stand in the order in which ParameterInfo adds the parameters, because they
    // are used as parameter indexes. A parameter added or moved in one place has to be added or
    // moved in the other.
    enum Index {
        InMosaic,
        OutDsm,
        GpsAccuracy,
        Estimate,
        Refine,
        Apply,
        MaximumResidual,
        Resolution,
        OutTiePoints,
        OutSolution,
        OutSolutionPoints,
        OutFlightPath,
        MaximumOverlap,
        MinimumCoverage,
        Remove,
        InTiePoints,
        Options,
        OutMosaic
    };

    /// How far the images' given locations may be out, in ground units, by the GPS accuracy keyword.
    static constexpr Keyword<double> c_gps[] = {{"HIGH", 2}, {"MEDIUM", 10}, {"LOW", 50}, {"VERY_LOW", 200}};

    void ParameterInfo(ParameterListBuilder& list) const override {
        const Label additional{396, "Additional Outputs"}, advanced{244, "Advanced Options"};
        list.Input("in_mosaic_dataset", {5786, "Input Mosaic Dataset"},
                   DataType::Composite({DataType::MosaicDataset, DataType::Layer}));
        list.Output("out_dsm", {376, "Output DSM"}, DataType::RasterDataset).Optional();
        list.Input("gps_accuracy", {402, "GPS Location Accuracy"}, DataType::Text)
            .Optional("HIGH")
            .Keywords("HIGH,MEDIUM,LOW,VERY_LOW");
        list.Switch("estimate", {473, "Estimate Camera Model"}, "ESTIMATE", "NO_ESTIMATE", true);
        list.Switch("refine", {474, "Refine Camera Model"}, "REFINE", "NO_REFINE", true);
        list.Switch("apply_adjustment", {5790, "Apply Adjustment"}, "APPLY", "NO_APPLY", true);
        list.Input("maximum_residual", {5861, "Maximum Residual"}, DataType::Double).Optional("5");
        list.Input("initial_tiepoint_resolution", {412, "Initial Tie Point Resolution"}, DataType::Double)
            .Optional("8");
        list.Output("out_control_points", {31069, "Output Control Point Table"}, DataType::FeatureClass)
            .Optional()
            .Category(additional);
        list.Output("out_solution_table", {5793, "Output Solution Table"}, DataType::Table)
            .Optional()
            .Category(additional);
        list.Output("out_solution_point_table", {31071, "Output Solution Point Table"}, DataType::FeatureClass)
            .Optional()
            .Category(additional);
        list.Output("out_flight_path", {490, "Output Flight Path"}, DataType::FeatureClass)
            .Optional()
            .Category(additional);
        list.Input("maximum_overlap", {477, "Maximum Area Overlap"}, DataType::Double).Optional().Category(advanced);
        list.Input("minimum_coverage", {475, "Minimum Control Point Coverage"}, DataType::Double)
            .Optional("0.2")
            .Category(advanced);
        list.Switch("remove", {370, "Remove Off-Strip Images"}, "REMOVE", "NO_REMOVE", false).Category(advanced);
        list.Input("in_control_points", {414, "Input Tie Point Table"}, DataType::FeatureClass)
            .Optional()
            .Category(advanced);
        list.Input("options", {331, "Additional Options"},
                   DataType::ValueTable({{{368, "Name"}, DataType::Text}, {{189, "Value"}, DataType::Text}}))
            .Optional()
            .Category(advanced);
        list.Derived("out_mosaic_dataset", {5792, "Output Mosaic Dataset"}, DataType::MosaicDataset).SameAs(InMosaic);
    }

    void Validate(Validation& validation) override {
        // A DSM beside the mosaic dataset; CRF is not written here, so it is a .tif.
        if (validation.UpdateValues() && validation.IsAltered(InMosaic))
            validation.GenerateDefaultOutputPath(OutDsm, InMosaic, "dsm", ".tif");
        validation.InternalValidate();
    }

    /// One image of the block.
    struct Image {
        ObjectId oid;
        Geometry footprint;
        /// Where it was taken: its camera's perspective centre, else its footprint's centre.
        WKSPoint centre;
    };

    // Built afresh before each use, because the block's items and their footprints may have
    // changed since the last call. It opens every listed raster to read its metadata, so it costs
    // time on a large block.
    std::vector<Image> ImagesOf(MosaicDataset& mosaic, const std::vector<ObjectId>& items) const {
        std::vector<Image> images;
        for (const ObjectId oid : items) {
            const MosaicItem& item = mosaic.Item(oid);
            Image image{oid, item.shape, {item.centerX, item.centerY}};
            const std::map<String, String> metadata = RasterDataset::Open(item.raster).OpenStore()->Metadata();
            if (const auto found = metadata.find(String(c_frameCameraKey)); found != metadata.end()) {
                const FrameCamera camera = FrameCamera::FromJson(found->second);
                // A camera that names no system is taken to be in the mosaic dataset's. The centre
                // has to end in that system, because it is compared with footprints and with other
                // centres.
                const SpatialReference ground = camera.spatialReference.empty()
                                                    ? mosaic.Reference()
                                                    : SpatialReference::Parse(camera.spatialReference);
                // Where the projection gives no result, the item's own centre, set above, stays.
                image.centre =
                    Projector(ground, mosaic.Reference()).Project(WKSPoint{camera.x, camera.y}).value_or(image.centre);
            }
            images.push_back(std::move(image));
        }
        return images;
    }

    /// Removes the items from the block and the mosaic dataset, and says which.
    static void RemoveItems(Execution& run, PrimaryItems& block, const std::vector<ObjectId>& removed) {
        // The list of removed items must not be block.items itself, as the loop erases from that
        // while it runs.
        for (const ObjectId oid : removed) {
            // The name is read first, since the item is gone from the mosaic dataset after the
            // next line.
            run.Inform(block.mosaic.Item(oid).name);
            block.mosaic.RemoveItem(oid);
            std::erase(block.items, oid);
        }
    }

    /// Images that cover most of another's footprint, more than `maximum` of the smaller: the later one goes.
    std::vector<ObjectId> Duplicates(const std::vector<Image>& images, double maximum) const {
        // Each image is compared with the earlier ones that are still kept, so the first image
        // stays whatever it overlaps.
        std::vector<ObjectId> removed;
        for (size_t i = 0; i < images.size(); ++i)
            for (size_t j = 0; j < i; ++j) {
                // An image already marked as removed cannot push out another. If B goes because of
                // A, and C overlaps only B, C stays.
                if (std::ranges::find(removed, images[j].oid) != removed.end())
                    continue;
                const double shared = Intersect(images[i].footprint, images[j].footprint).Area();
                // The smaller footprint sets the measure. With a maximum of 0.8, areas of 100 and
                // 50 and 45 shared, 45 exceeds 40 and the later image goes, even if it is the
                // larger one. Two footprints without area share 0, which is not more than 0, so
                // both stay.
                if (shared > maximum * std::min(images[i].footprint.Area(), images[j].footprint.Area())) {
                    removed.push_back(images[i].oid);
                    break;
                }
            }
        return removed;
    }

    /// The flight path: a line through the images' centres in the order in which they were added.
    static Geometry FlightPath(const std::vector<Image>& images) {
        std::vector<WKSPoint> centres;
        for (const Image& image : images)
            centres.push_back(image.centre);
        return Geometry::Line(centres);
    }

    /// Images off the strip: farther from both their neighbours along the flight path than their footprint is wide.
    static std::vector<ObjectId> OffStrip(const std::vector<Image>& images) {
        // Neighbours are the entries before and after in the list, so the order of the images
        // matters. Each is judged against the full list: an image already marked here still counts
        // as a neighbour of the next.
        std::vector<ObjectId> removed;
        for (size_t i = 0; i < images.size(); ++i) {
            const WKSEnvelope extent = images[i].footprint.Envelope();
            // The reach is the diagonal of the footprint's envelope: an extent of 300 by 400 gives
            // 500.
            const double reach = std::hypot(extent.Width(), extent.Height());
            // A single image has no neighbour to be measured against, so it starts as near and is
            // kept.
            bool near = images.size() < 2;
            // For the first image i - 1 wraps round to the largest size_t, which the size test
            // below rejects just as it rejects i + 1 for the last one. An image at either end is
            // therefore judged by its one neighbour.
            for (const size_t j : {i - 1, i + 1})
                if (j < images.size())
                    near = near || std::hypot(images[j].centre.x - images[i].centre.x,
                                              images[j].centre.y - images[i].centre.y) <= reach;
            if (!near)
                removed.push_back(images[i].oid);
        }
        return removed;
    }

    /// The images whose tie points cover less than `minimum` of their footprint (by their convex hull).
    static std::vector<ObjectId> Uncovered(const std::vector<Image>& images,
                                           std::span<const TiePointObservation> points, double minimum) {
        // The points are grouped by image first, so that each image needs one lookup. An image
        // without any points has no entry here.
        std::map<ObjectId, std::vector<WKSPoint>> places;
        for (const TiePointObservation& o : points)
            places[o.imageId].push_back(o.ground);
        std::vector<ObjectId> removed;
        for (const Image& image : images) {
            const auto found = places.find(image.oid);
            // Fewer than three points enclose no area and count as 0, which removes the image for
            // any positive minimum if its footprint has an area.
            const double covered = found == places.end() || found->second.size() < 3
                                       ? 0
                                       : ConvexHull(Geometry::Line(found->second)).Area();
            // With a minimum of 0.2 and a footprint of 1000, a hull of 150 is below 200 and the
            // image goes. Both areas are in the mosaic dataset's system, in which the ties' ground
            // places are given.
            if (covered < minimum * image.footprint.Area())
                removed.push_back(image.oid);
        }
        return removed;
    }

    // Runs in a fixed order: checks, removal of duplicates and off-strip images, the passes, then
    // the outputs. The steps before the passes change which images are matched, so they cannot
    // move behind them.
    void ExecuteImpl(Execution& run, const ImageRunSettings&) override {
        PrimaryItems block = OpenPrimaryItems(run, InMosaic);
        MosaicDataset& mosaic = block.mosaic;
        if (mosaic.IsReferenced())
            throw Error(msg::MosaicIsReferenced(mosaic.Path()), E_INVALIDARG);
        if (block.items.empty())
            throw Error(msg::NoTiePoints(mosaic.Path(), 0), E_FAIL);
        const bool estimate = run.Boolean(Estimate), refine = run.Boolean(Refine), apply = run.Boolean(Apply);
        // The first item stands for the whole block: its camera decides the model, and its grid
        // gives the size and the cell size used for all images. It is read before any removal, so
        // it may describe an image that then leaves the block.
        const RasterDataset first = RasterDataset::Open(mosaic.Item(block.items.front()).raster);
        const bool frame = HasFrameCamera(first);
        const auto type = mosaic.Definition().properties.find("ImageType");
        const int kind =
            type != mosaic.Definition().properties.end() && EqualsNoCase(type->second, "Frame Camera") ? 2 : 0;
        // A missing, zero or negative value falls back to 5, and the resolution below likewise to
        // 8. This keeps both positive, which the division by t further down needs.
        const double r = run.Double(MaximumResidual).value_or(0) > 0 ? *run.Double(MaximumResidual) : 5.0;
        // The residual relative to its default: 5 gives 1, and 10 gives 2, which doubles the limit
        // for unsolved images below.
        const double k = r / 5.0;
        const double t = run.Double(Resolution).value_or(0) > 0 ? *run.Double(Resolution) : 8.0;
        // A missing value becomes 0, which switches the overlap or the coverage test off.
        const double o = run.Double(MaximumOverlap).value_or(0), c = run.Double(MinimumCoverage).value_or(0);
        const int64_t cols = first.Grid().columns, rows = first.Grid().rows;
        const double cellSize = (first.Grid().cellWidth + first.Grid().cellHeight) * 0.5;

        // An overlap of 1 or more also leaves the duplicates in place, as the test accepts only
        // values strictly between 0 and 1.
        if (o > 0 && o < 1) {
            run.Inform(msg::PurgingDuplicates());
            const std::vector<ObjectId> removed = Duplicates(ImagesOf(mosaic, block.items), o);
            RemoveItems(run, block, removed);
            run.Inform(msg::DuplicatesPurged(removed.size()));
        }
        // The images are collected again, so an image purged as a duplicate above no longer counts
        // as a neighbour.
        if (BooleanOr(run, Remove, false)) {
            run.Inform(msg::RemovingOffStrip());
            const std::vector<ObjectId> removed = OffStrip(ImagesOf(mosaic, block.items));
            RemoveItems(run, block, removed);
            run.Inform(msg::OffStripRemoved(removed.size()));
        }

        // The user's options; the engine reads none of them.
        if (run.Has(Options))
            for (const Value& row : run[Options].Members())
                if (row.Members().size() >= 2 && !row[0].Text().empty() && !row[1].Text().empty())
                    run.Warn(msg::UnknownAdjustmentOption(row[0].Text()));
        // Decides how the final pass samples an image. Up to 9001 cells each way it uses one block
        // that spans the whole image; beyond that, 25 blocks of size s with a lower point density.
        const bool oneBlock = cols >= 1 && cols <= 9001 && rows >= 1 && rows <= 9001;
        // The longer side at the reduced resolution, but at least 800, or 1200 for the image type
        // tested above. 12000 by 8000 cells at a resolution of 8 give 1500; 6000 by 4000 give 750,
        // which is raised to 800 or 1200.
        int s = std::max(static_cast<int>(std::max(cols / t, rows / t)), 800);
        if (kind == 2 && s < 1200)
            s = 1200;

        // Compared without regard to case or surrounding blanks; a text that matches no keyword
        // leaves 2, the value of HIGH.
        double gps = 2;
        for (const auto& [name, accuracy] : c_gps)
            if (EqualsNoCase(Trim(run.Text(GpsAccuracy)), name))
                gps = accuracy;
        // Frame images by collinearity, others by an affine correction of their georeferences (POLYORDER1).
        const AdjustmentModel model = frame ? AdjustmentModel::Frame : AdjustmentModel::Affine;

        // The ties and the solution are declared outside the loop because the last pass to run
        // leaves them for WriteOutputs. When both passes run, those of the initial one are
        // overwritten.
        std::vector<TiePointObservation> ties;
        AdjustmentSolution solution;
        // Where the solution places its points.
        SpatialReference ground = mosaic.Reference();
        // Starts at 0 and takes the mean height of a frame solution, so that the final pass
        // carries its cameras at the height the initial one found. An affine solution gives no
        // height and leaves it unchanged.
        double groundHeight = 0;
        bool solved = false;
        for (const int pass : {0, 1}) {
            // Either pass may run alone. Without the initial one, the final pass starts from the
            // items as they stand and from a ground height of 0.
            if ((pass == 0 && !estimate) || (pass == 1 && !refine))
                continue;
            run.CheckTrackCancel();
            const bool initial = pass == 0, intermediate = initial && refine;
            // Matching: the initial pass by SIFT on images reduced by the resolution, the final one by
            // correlation about where the initial solution puts them.
            TiePointSettings settings{
                .correlatorName = initial ? "SIFT" : "WuZMch",
                .frameCamera = frame,
                .distanceRatioThreshold = 0.4,
                .scaleRatioThreshold = 0,
                .matchPointDensity = initial || oneBlock ? 100 : 3,
                .sampleBlockCount = initial || oneBlock ? 1 : 25,
                .sampleBlockSize =
                    initial || !oneBlock ? s : std::max<int>({s, static_cast<int>(cols), static_cast<int>(rows)}),
                .distributionMode = 2,
                .ground = mosaic.Reference()};
            run.Inform(initial ? msg::ComputingInitialTiePoints() : msg::ComputingFinalTiePoints());
            // A given tie point table replaces the matching of the initial pass alone; the final
            // pass matches the images anew.
            if (initial && run.Has(InTiePoints)) {
                ties = ReadTiePoints(run, block);
            } else {
                std::vector<TiePointImage> images;
                // The rasters are opened in each pass, from the items still in the block, so
                // images removed in the initial pass are not matched again.
                for (const ObjectId oid : block.items)
                    images.push_back({oid, RasterDataset::Open(mosaic.Item(oid).raster)});
                ties = MatchTiePoints(images, settings, Geometry(GeometryType::Polygon), run.Poller());
            }
            // Stops before the adjustment, which would have no observations to work on.
            if (ties.empty())
                throw Error(msg::NoTiePoints(mosaic.Path(), block.items.size()), E_FAIL);

            run.Inform(initial ? msg::AnalyzingInitialCoverage() : msg::AnalyzingFinalCoverage());
            if (c > 0) {
                const std::vector<ObjectId> removed = Uncovered(ImagesOf(mosaic, block.items), ties, c);
                if (!removed.empty()) {
                    RemoveItems(run, block, removed);
                    // The ties of removed images must go too, or the adjustment would solve for
                    // images that are no longer in the mosaic dataset.
                    std::erase_if(
                        ties, [&](const auto& o) { return std::ranges::find(removed, o.imageId) != removed.end(); });
                    run.Inform(msg::UnsolvableRemoved(removed.size()));
                }
            }
            if (initial)
                run.Inform(msg::EstimatingOrientation());

            run.Inform(initial ? msg::ComputingInitialAdjustment() : msg::ComputingFinalAdjustment());
            // Initial points come from images reduced t times, so their residual limit grows by t:
            // 5 * 8 = 40, against 5 in the final pass. The final pass uses a location accuracy of
            // 2 whatever the keyword says.
            AdjustmentSettings adjustment{
                .model = model, .maximumResidual = initial ? r * t : r, .locationAccuracy = initial ? gps : 2};
            std::vector<AdjustmentObservation> observations;
            for (const TiePointObservation& tie : ties)
                observations.push_back({.pointId = tie.pointId,
                                        .imageId = tie.imageId,
                                        .georeferenced = tie.ground,
                                        .image = tie.image,
                                        .cellSize = cellSize});
            // The cameras on one ground, those of other systems carried there by what they see at the height of the
            // ground: 0, then where the initial solution puts it.
            std::optional<FrameCamerasOnGround> cameras;
            // Set up again in each pass, because the images of the block and the ground height may
            // have changed. The cameras have to be carried to the common ground before their
            // sensors are handed to the adjustment.
            if (frame) {
                cameras.emplace(mosaic, block.items);
                cameras->Carry(groundHeight);
                adjustment.sensors = cameras->Sensors();
                ground = cameras->Ground();
            }
            solution = AdjustBlock(observations, adjustment, run.Poller());
            // The adjusted cameras are still on the common ground. Each is put back into its own
            // system here, before ApplySolution stores it with its item.
            for (ImageCorrection& image : solution.images)
                if (cameras && image.camera)
                    image.camera = cameras->InOwnSystem(image.imageId, *image.camera);
            groundHeight = SolutionHeight(solution).value_or(groundHeight);
            solved = true;
            run.Inform(Format("RMSE = {:.4g}", solution.rmse));

            // The initial solution is applied whenever a final pass follows, whether or not Apply
            // is set, since that pass starts from the corrected items. The solution of the last
            // pass is applied only with Apply.
            if (intermediate || apply) {
                // Images that the solution does not fit are no part of the block.
                const double threshold = 20 * k * (initial ? t : 1);
                // With the defaults the limit is 20 * 1 * 8 = 160 in the initial pass and 20 in
                // the final one, four times the residual limit given to the adjustment.
                std::vector<ObjectId> unsolved;
                for (const ImageCorrection& image : solution.images)
                    if (image.rmse > threshold)
                        unsolved.push_back(image.imageId);
                if (!unsolved.empty()) {
                    RemoveItems(run, block, unsolved);
                    run.Inform(msg::UnsolvedRemoved(unsolved.size()));
                }
                run.Inform(initial ? msg::ApplyingInitialAdjustment() : msg::ApplyingFinalAdjustment());
                const FootprintHeights heights{.zOffset = SolutionHeight(solution)};
                // The solution still lists the images just removed, so each is looked up in the
                // block before its correction is applied.
                for (const ImageCorrection& image : solution.images)
                    if (std::ranges::find(block.items, image.imageId) != block.items.end())
                        ApplySolution(mosaic, image.imageId, KeywordOf(model), SolutionParametersOf(image), true,
                                      heights);
                // Comes after the removals and corrections, because both change the area that the
                // items cover.
                BuildBoundary(mosaic, {.items = block.items});
            }
        }
        // With both Estimate and Refine off no pass has run, and there is neither a solution nor
        // ties to write.
        if (!solved)
            throw Error(msg::NoPassChosen(), E_INVALIDARG);

        run.Set(OutMosaic, mosaic.Path());
        // With the default residual of 5 the factor is 20 after a final pass and 40 after the
        // initial one alone, whose points are less exact.
        WriteOutputs(run, block, solution, ground, ties, r * (refine ? 4.0 : 8.0), cellSize);
    }

    /// The mean height of the kept solution points: where frame images are placed on the ground.
    static std::optional<double> SolutionHeight(const AdjustmentSolution& solution) {
        // An affine solution places no points in height, so it yields no value rather than 0.
        if (solution.model != AdjustmentModel::Frame)
            return std::nullopt;
        double sum = 0;
        int count = 0;
        // Rejected observations are left out, as one gross error would shift the mean: kept
        // heights of 100 and 110 give 105 even beside a rejected 500. A point seen in several
        // images counts once for each kept observation.
        for (const ObservationResidual& point : solution.observations)
            if (point.kept) {
                sum += point.height;
                ++count;
            }
        return count > 0 ? std::optional(sum / count) : std::nullopt;
    }

    /// The tie points of an earlier matching, of the block's images.
    static std::vector<TiePointObservation> ReadTiePoints(Execution& run, const PrimaryItems& block) {
        const FeatureSource source = run.DecodeFeatureLayer(InTiePoints);
        const Fields& fields = source.GetFields();
        std::vector<int> at;
        // The order of these names fixes the meaning of the positions in `at`, from 0 for PointID
        // to 4 for YImage, on which the row reads below depend.
        for (const StringView name : {"PointID", "ImageID", "Type", "XImage", "YImage"}) {
            const std::optional<int> found = fields.Find(name);
            if (!found)
                throw Error(msg::NotAControlPointTable(run.Text(InTiePoints), name), E_INVALIDARG);
            at.push_back(*found);
        }
        std::vector<TiePointObservation> ties;
        // Read in the mosaic dataset's system, so that these ground places can stand in for
        // matched ones.
        for (const Row& row : run.Read(source, block.mosaic.Reference())) {
            const auto image = row[at[1]].ToInteger();
            // Skips rows without an image number, rows of another type, and images that are not or
            // no longer in the block. The test for an empty shape also guards the access to its
            // first vertex below.
            if (!image || row[at[2]].ToInteger() != static_cast<int64_t>(ControlPointType::TiePoint) ||
                std::ranges::find(block.items, *image) == block.items.end() || row.shape.IsEmpty())
                continue;
            // A missing point number or image coordinate is read as 0.
            ties.push_back({.pointId = row[at[0]].ToInteger().value_or(0),
                            .imageId = *image,
                            .image = {row[at[3]].ToDouble().value_or(0), row[at[4]].ToDouble().value_or(0)},
                            .ground = row.shape.XY()[0]});
        }
        return ties;
    }

    /// `factor`: the residual, in cells, below which solution points make the DSM, and the size of its cells in
    /// the images' cells.
    void WriteOutputs(Execution& run, PrimaryItems& block, const AdjustmentSolution& solution,
                      const SpatialReference& ground, std::span<const TiePointObservation> ties, double factor,
                      double cellSize) const {
        MosaicDataset& mosaic = block.mosaic;
        // Each table is only collected here, so that all can be finished before the first one is
        // committed.
        std::vector<TableOutput> outputs;
        if (run.Has(OutTiePoints)) {
            outputs.push_back(run.CreateFeatureClass(OutTiePoints, ControlPointTableSpec(mosaic.Reference())));
            WriteTiePoints(outputs.back(), ties);
        }
        if (run.Has(OutSolution)) {
            outputs.push_back(run.CreateTable(OutSolution, SolutionTableSpec()));
            WriteSolution(outputs.back(), solution, KeywordOf(solution.model));
        }
        // A copy is moved into the mosaic dataset's system, because the solution is const and its
        // points lie on the ground of the cameras. A point that cannot be projected keeps its
        // coordinates.
        AdjustmentSolution placed = solution;
        if (const Projector back(ground, mosaic.Reference()); !back.IsIdentity())
            for (ObservationResidual& point : placed.observations)
                point.ground = back.Project(point.ground).value_or(point.ground);
        if (run.Has(OutSolutionPoints)) {
            outputs.push_back(run.CreateFeatureClass(OutSolutionPoints, SolutionPointTableSpec(mosaic.Reference())));
            WriteSolutionPoints(outputs.back(), placed);
        }
        if (run.Has(OutFlightPath)) {
            outputs.push_back(run.CreateFeatureClass(
                OutFlightPath, {.shapeType = GeometryType::Polyline, .spatialReference = mosaic.Reference()}));
            // Uses the images left in the block, with their centres as they stand after any
            // applied solution.
            outputs.back().Insert(FlightPath(ImagesOf(mosaic, block.items)));
        }
        // The DSM of the solution points that fit, where there are enough of them: only frame images place them in
        // three dimensions.
        std::optional<SurfacePoints> surface;
        if (run.Has(OutDsm)) {
            run.Inform(msg::GeneratingDsm());
            SurfacePoints points{.reference = mosaic.Reference()};
            // A point is observed in several images but may enter the surface once. The insertion
            // stands last in the condition below, so a rejected observation does not use up its
            // point's number and a later good one can still supply it.
            std::set<int64_t> taken;
            if (solution.model == AdjustmentModel::Frame)
                for (const ObservationResidual& point : placed.observations)
                    if (point.kept && point.residual < factor && taken.insert(point.pointId).second)
                        points.Add(point.ground, point.height);
            run.Inform(msg::SolutionPoints(points.places.size()));
            // An affine solution adds no points above, so it ends in the warning as well.
            if (points.places.size() >= 100) {
                surface = std::move(points);
            } else {
                run.Warn(msg::TooFewForDsm(run.Text(OutDsm)));
                // The result names no DSM that was not made.
                run.Set(OutDsm, "");
            }
        }
        // Everything that may be stopped comes first; the mosaic dataset and the tables then take effect together.
        for (TableOutput& output : outputs)
            output.Finish();
        // The interpolation follows this check, so that no DSM is written for a run that may not
        // commit.
        run.CheckMayCommit();
        if (surface) {
            RasterWriteOptions options{.statistics = true};
            // The cell size grows with the factor: images with cells of 0.25 and a factor of 20
            // give DSM cells of 5.
            InterpolateSurface(*surface, {.cellSize = factor * cellSize}, run.Path(OutDsm), options, run.Poller());
        }
        run.CommitWithOutputs(mosaic.Path(), [&] { mosaic.Finish(); });
        // The tables are committed after the mosaic dataset, so a failure there leaves them
        // uncommitted.
        for (TableOutput& output : outputs)
            output.Commit();
    }
};

template struct ClassRecordOf<GPComputeCameraModel>;

}  // namespace kessaline
