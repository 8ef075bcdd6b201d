#include <filesystem>

#include "host/data/raster/cell_sizes.h"
#include "host/data/raster/geometry_op.h"
#include "host/data/raster/ortho.h"
#include "host/data/raster/raster_catalog.h"
#include "host/data/raster/stored_transformation.h"
#include "host/framework/default_transformation.h"
#include "host/framework/messages.h"
#include "host/framework/value_text.h"
#include "host/geometry/geodesy/transformation.h"
#include "host/geometry/messages.h"
#include "server/messages.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

/// Completes the refusal of an input without a coordinate system.
constexpr StringView c_giveInputSystem =
    "Give in_coor_system, the coordinate system that its coordinates are in, or define it with Define Projection.";

class GPQZProjectRaster final : public ToolComponent<GPQZProjectRaster> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPQZProjectRaster",
        .classId = "63A41825-3BF0-46A5-A9FA-9AF0C1A92F3A"_guid,
        .toolbox = Toolbox::Raster,
        .title = "Project Raster",
        .summary =
            "Writes a raster in another coordinate system, its cells resampled, on a grid of whole cells through "
            "a registration point or aligned to the snap raster. An input without a coordinate system of its own is "
            "given in_coor_system's: an .asc in a .prj beside it, its cells left alone.",
    };

private:
    enum Index {
        InRaster,
        OutRaster,
        OutCoorSystem,
        ResamplingType,
        CellSize,
        GeographicTransform,
        RegistrationPoint,
        InCoorSystem
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_raster", {3147, "Input Raster"}, RasterInputType());
        list.Output("out_raster", {2089, "Output Raster Dataset"}, DataType::RasterDataset);
        list.Input("out_coor_system", {2780, "Output Coordinate System"}, DataType::CoordinateSystem)
            .DefaultEnvironment(GPEnvConstants::c_outputCoordinateSystem);
        list.Input("resampling_type", {2332, "Resampling Technique"}, DataType::Text)
            .Optional("NEAREST")
            .Keywords("NEAREST,BILINEAR,CUBIC,MAJORITY");
        list.Input("cell_size", {2333, "Output Cell Size"}, DataType::CellSizes).Optional();
        list.Input("geographic_transform", {2781, "Geographic Transformation"}, DataType::MultiValue(DataType::Text))
            .Optional();
        list.Input("Registration_Point", {5305, "Registration Point"}, DataType::Point).Optional();
        list.Input("in_coor_system", {5011, "Input Coordinate System"}, DataType::CoordinateSystem)
            .Optional()
            .Disabled();
    }

    static SpatialReference SystemOf(const ParameterValues& values, int index) {
        return values.Get<SpatialReference>(index).value_or(SpatialReference());
    }

    /// The control points that place a raster without a grid of its own, with the system that they name: they and
    /// their system are its place. None where its grid places it, or its points name no system.
    static std::optional<StoredTransformation> ControlPointsOf(const RasterDataset& input) {
        if (!input.GetSpatialReference().IsUnknown())
            return std::nullopt;
        try {
            std::optional<StoredTransformation> placed = StoredTransformationOf(input);
            if (placed && !placed->points.empty() && !SpatialReference::Parse(placed->wkt).IsUnknown())
                return placed;
        } catch (const Error&) {
        }
        return std::nullopt;
    }

    /// The input's own system, that of its control points where they place it; the given one stands in only for an
    /// unknown one.
    static SpatialReference InputSystem(const ParameterValues& values, const RasterDataset& input) {
        const SpatialReference own = input.GetSpatialReference();
        if (!own.IsUnknown())
            return own;
        if (const std::optional<StoredTransformation> points = ControlPointsOf(input))
            return SpatialReference::Parse(points->wkt);
        return SystemOf(values, InCoorSystem);
    }

    /// The input as it is projected: where its control points place it, or read in the system that it is given.
    static Raster ViewOf(const RasterDataset& input, const SpatialReference& from,
                         const std::optional<StoredTransformation>& points) {
        if (!input.GetSpatialReference().IsUnknown())
            return Raster(input);
        // An input read in in_coor_system is read as if it kept that system, so that one in degrees is read round
        // as any raster in degrees is.
        Raster view(RasterDataset(input).InSystem(from));
        if (points)
            ApplyTransformation(view, *points);
        return view;
    }

    /// A number for both sides, "x y", or a raster whose cell size is taken; 0 where it gives none.
    static std::pair<double, double> CellSizeOf(const String& text) {
        if (const std::optional<std::pair<double, double>> sizes = ParseCellSizes(text))
            return *sizes;
        if (!Trim(text).empty() && RasterExists(text)) {
            const RasterGrid grid = RasterDataset::Open(text).Grid();
            return {grid.cellWidth, grid.cellHeight};
        }
        return {0, 0};
    }

    void Validate(Validation& validation) override {
        if (validation.UpdateValues())
            validation.GenerateDefaultOutputPath(OutRaster, InRaster);
        if (!validation.IsAltered(ResamplingType) || validation.Text(ResamplingType).empty())
            validation.Set(ResamplingType, ShownResampling(validation.GetEnvironment()));
        if (!validation.InternalValidate() && validation.HasError(InRaster))
            return;
        TestOutputRasterFileName(validation, OutRaster, InRaster);
        if (!validation.Has(InRaster))
            return;
        const RasterDataset input = OpenRasterParameter(validation, InRaster);
        // An image that the rational polynomial model of its sensor places is projected through the model.
        if (const std::shared_ptr<const RpcModel> rpc = validation.Has(InCoorSystem) ? nullptr : SensorRpcOf(input)) {
            validation.EnableParameter(InCoorSystem, true);
            const SpatialReference to = SystemOf(validation, OutCoorSystem);
            if (!to.IsUnknown() && !validation.Has(CellSize) && validation.UpdateValues())
                if (const std::optional<double> cell = RpcCellSizeOf(input, to))
                    validation.SetDefault(CellSize, NumberText(*cell));
            return;
        }
        const std::optional<StoredTransformation> points = ControlPointsOf(input);
        validation.EnableParameter(InCoorSystem, input.GetSpatialReference().IsUnknown() && !points);
        const SpatialReference from = InputSystem(validation, input), to = SystemOf(validation, OutCoorSystem);
        if (from.IsUnknown()) {
            validation.SetBadParameter(InRaster, msg::UndefinedInputSystem().With(c_giveInputSystem));
            return;
        }
        if (to.IsUnknown())
            return;
        OfferTransformations(validation, input, from, to);
        if (validation.Has(CellSize)) {
            const auto [x, y] = CellSizeOf(validation.Text(CellSize));
            if (!(x > 0) || !(y > 0))
                validation.SetBadParameter(CellSize, msg::CellSizeNotPositive());
        } else if (validation.UpdateValues()) {
            // Where the transformation does not serve, it has its finding already.
            if (!validation.HasError(GeographicTransform)) {
                const double cell = RasterGeometryOperator::ProjectedCellSize(ViewOf(input, from, points).Grid(),
                                                                              ProjectorOf(validation, from, to));
                if (cell > 0)
                    validation.SetDefault(CellSize, NumberText(cell));
            }
        }
    }

    static void OfferTransformations(Validation& validation, const RasterDataset& input, const SpatialReference& from,
                                     const SpatialReference& to) {
        if (!IsTransformationRequired(from, to)) {
            validation.SetDomain(GeographicTransform, Domain());
            if (validation.Has(GeographicTransform))
                validation.SetBadParameter(GeographicTransform, msg::InvalidTransformation().With(
                                                                    "Both coordinate systems stand on one datum."));
            return;
        }
        StringArray offered;
        for (const GeoTransformation& transformation :
             CollectTransformationsBetween(from, to, Raster(input).Grid().Extent())) {
            if (!FindNoCase(offered, transformation.name))
                offered.push_back(transformation.name);
        }
        validation.SetDomain(GeographicTransform, Domain::Suggestions(offered));
        if (!validation.IsAltered(GeographicTransform) || !validation.Has(GeographicTransform)) {
            StringArray best = SessionDatumShifts(validation.GetEnvironment(), from, to);
            if (best.empty() && !offered.empty()) {
                best.push_back(offered.front());
                if (const auto missing = MissingGridWarning(from, to, best, Raster(input).Grid().Extent()))
                    validation.SetWarningParameter(GeographicTransform, *missing);
            }
            if (!best.empty())
                validation.Set(GeographicTransform, JoinMembers(best));
        }
        if (!validation.Has(GeographicTransform)) {
            validation.SetWarningParameter(GeographicTransform, msg::UndefinedTransformation());
            return;
        }
        try {
            ResolveTransformationChain(validation.Texts(GeographicTransform), from, to);
        } catch (const Error& error) {
            validation.SetBadParameter(GeographicTransform, msg::InvalidTransformation().With(error.what()));
        }
    }

    static Projector ProjectorOf(const ParameterValues& values, const SpatialReference& from,
                                 const SpatialReference& to) {
        return Projector(from, to, {.transformations = values.Texts(GeographicTransform)});
    }

    /// The input's bands and cells.
    std::optional<RasterCells> OutputCells(const Validation& validation, int parameter) const override {
        return CellsOfInputAt(validation, parameter, OutRaster, InRaster);
    }

    void Execute(Execution& run) override {
        const RasterDataset input = OpenRasterParameter(run, InRaster);
        const String& output = run.Path(OutRaster);
        run.CheckOutput(output);
        // An image that only its sensor's model places, where the user gives its coordinates no system.
        const std::shared_ptr<const RpcModel> rpc = run.Has(InCoorSystem) ? nullptr : SensorRpcOf(input);
        const SpatialReference from = rpc ? SpatialReference::FromEpsg(4326) : InputSystem(run, input),
                               to = SystemOf(run, OutCoorSystem);
        if (from.IsUnknown())
            throw Error(msg::UndefinedInputSystem().With(c_giveInputSystem), E_INVALIDARG);
        // None given, the cells are as large as the projection makes them.
        const bool sized = !Trim(run.Text(CellSize)).empty();
        auto [x, y] = CellSizeOf(run.Text(CellSize));
        if (sized && (!(x > 0) || !(y > 0)))
            throw Error(msg::CellSizeNotPositive(), E_INVALIDARG);

        const std::optional<StoredTransformation> points = rpc ? std::nullopt : ControlPointsOf(input);
        Raster raster = rpc ? Raster(input) : ViewOf(input, from, points);
        raster.SetResampling(ResamplingOf(run, ResamplingType));
        if (run.Has(GeographicTransform) && !rpc)
            run.Inform(msg::TransformationApplied(Join(run.Texts(GeographicTransform), " + ")));
        const std::optional<WKSEnvelope> area = run.ProcessingExtentIn(to);
        WKSEnvelope extent;
        if (rpc) {
            // Where the model sees each place at the height about which it was fitted, as a mosaic dataset shows it.
            raster = Raster::AsStored(input);
            raster.SetResampling(ResamplingOf(run, ResamplingType));
            PlaceBySensor(raster, input, {.constant = rpc->MeanHeight()}, to);
            extent = raster.Grid().Extent();
            run.Inform(msg::PlacedBySensorModel(input.Path(), NumberText(rpc->MeanHeight())));
        } else {
            const auto [forward, backward] = OnFailure(msg::TransformationFailed(), [&] {
                return std::pair(ProjectorOf(run, from, to), ProjectorOf(run, to, from));
            });
            extent = RasterGeometryOperator().Project(forward, backward, to, raster, area);
        }
        if (!sized)
            x = y = raster.Grid().cellWidth;
        if (area) {
            const WKSEnvelope clip = *area;
            extent = {std::max(extent.xMin, clip.xMin), std::max(extent.yMin, clip.yMin),
                      std::min(extent.xMax, clip.xMax), std::min(extent.yMax, clip.yMax)};
            if (!(extent.xMax > extent.xMin) || !(extent.yMax > extent.yMin))
                throw Error(msg::EmptyExtent(), E_INVALIDARG);
        }
        raster.SetGrid(OutputGrid(run, extent, x, y));
        if (!run.Has(RegistrationPoint)) {
            SnapToEnvironment(raster, run.GetEnvironment());
        }
        raster.NeedNoData();
        RasterWriteOptions options{.statistics = true};
        ApplyWriteEnvironment(run, options);
        run.CheckMayCommit();
        SaveRaster(raster, output, options, run.Poller());
        if (input.GetSpatialReference().IsUnknown() && !rpc && !points)
            DefineInputSystem(run, input, from);
    }

    /// An input without a coordinate system of its own keeps the one it was taken to have, where it can: where the
    /// format reads it from a .prj beside, only that is written, and a file that its owner made read-only is not
    /// replaced.
    static void DefineInputSystem(Execution& run, const RasterDataset& input, const SpatialReference& reference) {
        try {
            if (!input.DefineSystemBeside(reference)) {
                std::error_code error;
                const std::filesystem::file_status status = std::filesystem::status(input.Path(), error);
                if (std::filesystem::is_regular_file(status) &&
                    (status.permissions() & std::filesystem::perms::owner_write) == std::filesystem::perms::none)
                    throw Error(Format("{} is read-only, and is not rewritten to record it.", input.Path()));
                RasterChangeInPlace change(input);
                const std::unique_ptr<RasterStore> store = change.Target().OpenStore(true);
                store->SetSpatialReference(reference.Wkt(SpatialReference::WktDialect::Version1));
                store->Close();
                change.Publish(run);
            }
            run.Inform(msg::InputSystemDefined(input.Path(), reference.Name()));
        } catch (const Error& error) {
            run.Warn(error.GetMessage().With(Format("The input keeps no coordinate system of its own; it was projected "
                                                    "from in_coor_system, {}.",
                                                    reference.Name())));
        }
    }

    /// Whole cells from the upper left corner, a hundredth of a cell or less dropped; then, with a registration
    /// point, the lower left corner onto the grid through it, down and left, and the grid grown to cover the rest.
    static RasterGrid OutputGrid(const Execution& run, const WKSEnvelope& extent, double x, double y) {
        RasterGrid grid{.columns = std::max<int64_t>(1, static_cast<int64_t>(extent.Width() / x + 0.99)),
                        .rows = std::max<int64_t>(1, static_cast<int64_t>(extent.Height() / y + 0.99)),
                        .left = extent.xMin,
                        .top = extent.yMax,
                        .cellWidth = x,
                        .cellHeight = y};
        const std::optional<WKSPoint> point = run.Get<WKSPoint>(RegistrationPoint);
        if (!point)
            return grid;
        const double right = grid.Right(), top = grid.top;
        const auto steps = [](double offset, double cell) {
            return static_cast<double>(static_cast<int32_t>(std::floor(offset / cell)));
        };
        const double left = point->x + x * steps(grid.left - point->x, x);
        const double bottom = point->y + y * steps(grid.Bottom() - point->y, y);
        grid.columns = std::max<int64_t>(1, static_cast<int32_t>(std::ceil((right - left) / x)));
        grid.rows = std::max<int64_t>(1, static_cast<int32_t>(std::ceil((top - bottom) / y)));
        grid.left = left;
        grid.top = bottom + static_cast<double>(grid.rows) * y;
        return grid;
    }
};

template struct ClassRecordOf<GPQZProjectRaster>;

}  // namespace kessaline
