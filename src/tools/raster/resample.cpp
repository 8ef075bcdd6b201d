/*
 * Writes a raster on a new grid whose cell size is typed, taken from another raster or left as it
 * is. Validation proposes a size from the input and a technique from the environment. Execution
 * projects and clips the raster first, derives the columns and rows from the extent that remains,
 * and then sets the grid and the technique. SaveRaster comes last, once all of these settings are
 * in place.
 */
#include "host/data/raster/cell_sizes.h"
#include "host/data/raster/geometry_op.h"
#include "host/geometry/projection.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPResampleRaster final : public ToolComponent<GPResampleRaster> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPResampleRaster",
        .classId = "65D282F0-F940-4FFF-8F55-D0E36D4B6F20"_guid,
        .toolbox = Toolbox::Raster,
        .title = "Resample",
        .summary = "Writes a raster at another cell size, its cells resampled by nearest neighbour, bilinear or "
                   "cubic interpolation, or majority.",
    };

private:
    enum Index { InRaster, OutRaster, CellSize, ResamplingType };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_raster", {3147, "Input Raster"}, RasterInputType());
        list.Output("out_raster", {2089, "Output Raster Dataset"}, DataType::RasterDataset);
        list.Input("cell_size", {2333, "Output Cell Size"}, DataType::CellSizes).Optional();
        list.Input("resampling_type", {2332, "Resampling Technique"}, DataType::Text)
            .Optional("NEAREST")
            .Keywords("NEAREST,BILINEAR,CUBIC,MAJORITY");
    }

    /// "X Y", one number for both, or a raster whose cell size is taken, in `system` where it has another; none when
    /// the text is none of them.
    static std::optional<std::pair<double, double>> CellSizeOf(const String& text, const SpatialReference& system) {
        // Numbers are tried first, so "30" is read as a size even where a raster of that name
        // exists.
        if (const std::optional<std::pair<double, double>> numbers = ParseCellSizes(text))
            return numbers;
        if (RasterExists(text))
            return CellSizeIn(Raster(RasterDataset::Open(text)), system);
        return std::nullopt;
    }

    /// The raster's cells measured in `system`: the side of as many square cells along its diagonal there.
    static std::pair<double, double> CellSizeIn(const Raster& raster, const SpatialReference& system) {
        const RasterGrid grid = raster.Grid();
        const Projector forward(raster.GetSpatialReference(), system);
        // Without a change of system the cells may be oblong, such as 10 by 20, and both sides are
        // kept. After a projection both values are the same.
        if (forward.IsIdentity())
            return {grid.cellWidth, grid.cellHeight};
        const double side = RasterGeometryOperator::ProjectedCellSize(grid, forward);
        return {side, side};
    }

    void Validate(Validation& validation) override {
        const Environment& environment = validation.GetEnvironment();
        if (validation.UpdateValues())
            validation.GenerateDefaultOutputPath(OutRaster, InRaster);
        // The input's own cells, as the output coordinate system measures them.
        if (validation.UpdateValues() && !validation.IsAltered(CellSize) &&
            (environment.OutputCoordinateSystem() || validation.IsAltered(InRaster)) &&
            RasterExists(validation.Path(InRaster))) {
            // Reached only while the cell size has not been altered by hand, so a typed size is
            // not overwritten.
            const Raster input(OpenRasterParameter(validation, InRaster));
            const auto [x, y] = CellSizeIn(input, OutputSystemOr(environment, input.GetSpatialReference()));
            // A size that is zero, negative or not a number leaves the parameter alone. Equal
            // sides are shown as one number, such as 10, and others as a pair, such as 10 20, two
            // forms that CellSizeOf reads back.
            if (x > 0 && y > 0)
                validation.SetDefault(CellSize, x == y ? NumberText(x) : NumberText(x) + " " + NumberText(y));
        }
        // An emptied technique is filled in again, so the parameter does not stay blank.
        if (!validation.IsAltered(ResamplingType) || validation.Text(ResamplingType).empty())
            validation.Set(ResamplingType, ShownResampling(environment));
        validation.InternalValidate();
        TestOutputRasterFileName(validation, OutRaster, InRaster);
        if (validation.UpdateValues() && validation.Has(CellSize)) {
            // Only the sign of the size matters here, so no real coordinate system is needed;
            // Execute measures it in the raster's own.
            const auto size = CellSizeOf(validation.Text(CellSize), SpatialReference());
            // Written as "not greater than zero" so that a value that is not a number is refused
            // too.
            if (!size || !(size->first > 0) || !(size->second > 0))
                validation.SetBadParameter(CellSize, msg::CellSizeNotPositive());
        }
    }

    /// The input's bands and cells.
    std::optional<RasterCells> OutputCells(const Validation& validation, int parameter) const override {
        return CellsOfInputAt(validation, parameter, OutRaster, InRaster);
    }

    void Execute(Execution& run) override {
        const RasterDataset input = OpenRasterParameter(run, InRaster);
        const String& output = run.Path(OutRaster);
        run.CheckOutput(output);
        const Environment& environment = run.GetEnvironment();
        Raster raster(input);
        // The output coordinate system and the extent of the environment come first: the grid covers what is left.
        ProjectToOutputCoordinateSystem(raster, run);
        // The area is asked for in the raster's system after projecting, so it has to come after
        // the step above.
        if (const std::optional<WKSEnvelope> area = run.ProcessingExtentIn(raster.GetSpatialReference()))
            raster.SetClipArea(*area, std::nullopt);
        // Where the cells lie, also for a turned raster.
        const RasterGrid source = raster.Grid();
        // The size is read in the system the raster now has, not the one the input came with. A
        // text that gives no size becomes 0 by 0, which ends in the error below.
        const auto [x, y] =
            run.Has(CellSize)
                ? CellSizeOf(run.Text(CellSize), raster.GetSpatialReference()).value_or(std::pair(0.0, 0.0))
                : std::pair(source.cellWidth, source.cellHeight);
        const WKSEnvelope extent = source.Extent();
        // Rounds to the nearest whole number of cells: a width of 1000 at size 30 is 33.3 and
        // gives 33 columns, while 1010 is 33.7 and gives 34. The test for a positive size keeps
        // zero out of the division.
        const double columns = x > 0 ? std::trunc(extent.Width() / x + 0.5) : 0;
        const double rows = y > 0 ? std::trunc(extent.Height() / y + 0.5) : 0;
        // Less than half a cell rounds to none: a width of 14 at size 30 gives 0 columns and is
        // refused. The test is made on the doubles, before they are cast to integers.
        if (columns < 1 || rows < 1)
            throw Error(msg::NoCellsAtThatSize(), E_INVALIDARG);
        const Resampling method = ResamplingOf(run, ResamplingType);
        // Majority picks the value that occurs most often, which says little where values hardly
        // ever repeat, so floating-point cells are refused.
        if (method == Resampling::Majority && IsFloatingPoint(input.GetPixelType()))
            throw Error(msg::MajorityNeedsWholeNumbers(), E_INVALIDARG);

        // The upper left corner stays where it was, and the rounding shows at the right and bottom
        // edges: 33 columns of 30 cover 990 of a width of 1000.
        raster.SetGrid({static_cast<int64_t>(columns), static_cast<int64_t>(rows), source.left, source.top, x, y});
        raster.SetResampling(method);
        // Has to follow SetGrid, which would replace a grid that had already been snapped.
        SnapToEnvironment(raster, environment);
        RasterWriteOptions options{.statistics = true};
        ApplyWriteEnvironment(run, options);
        run.CheckMayCommit();
        SaveRaster(raster, output, options, run.Poller());
    }
};

template struct ClassRecordOf<GPResampleRaster>;

}  // namespace kessaline
