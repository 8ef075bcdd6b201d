/*
 * Runs a family of raster tools through one shared sequence: open the input, let the tool move it,
 * then fit it to the environment and write it. The base class owns validation and execution, and a
 * tool supplies its parameter list, the step that moves the raster and small overrides that tell
 * the base where its output and resampling parameters are. All steps work on one Raster object in
 * turn, so each sees the grid the step before left. The order matters: resampling is set before
 * the move, and projection, clipping and snapping follow it. The output is written last, after the
 * run has confirmed that it may commit.
 */
#include "host/data/raster/geometry_op.h"
#include "host/data/raster/link_file.h"
#include "host/geometry/projection.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {
namespace {

// Keywords offered for the resampling parameter; the default that ResamplingParameter sets,
// NEAREST, has to stay among them.
constexpr StringView c_resamplingDomain = "NEAREST,BILINEAR,CUBIC,MAJORITY";
// Keywords offered for the transformation parameter. Both warp tools pass the chosen one to
// PlanarFitOfKeyword, so a keyword added here must be known there too.
constexpr StringView c_transformationDomain =
    "POLYORDER0,POLYSIMILARITY,POLYORDER1,POLYORDER2,POLYORDER3,ADJUST,SPLINE,PROJECTIVE";

}  // namespace

/// What the tools that move a raster share: an input raster, an output raster dataset and, for some, a resampling.
class RasterTransformBase : public GPFunctionBase {
protected:
    /// The index of the output, and of the resampling or -1.
    virtual int OutputIndex() const { return 1; }
    // With -1, Validate fills in no resampling and Execute leaves the raster's own setting alone.
    // A tool that calls ResamplingParameter must override this, or the user's choice is never
    // read.
    virtual int ResamplingIndex() const { return -1; }
    /// Whether the output aligns to the environment's snap raster.
    virtual bool SnapsToEnvironment() const { return true; }
    /// Moves the raster; the resampling is set already.
    virtual void Move(Execution& run, Raster& raster, const RasterGeometryOperator& op) = 0;

    // Parameters are numbered in the order they are added, so the input is always 0, the index
    // that the base reads directly. With outputFirst false the caller adds the output itself
    // further down and must override OutputIndex to match.
    static void InputAndOutput(ParameterListBuilder& list, bool outputFirst = true) {
        list.Input("in_raster", {3147, "Input Raster"}, RasterInputType());
        if (outputFirst)
            list.Output("out_raster", {2089, "Output Raster Dataset"}, DataType::RasterDataset);
    }
    static void ResamplingParameter(ParameterListBuilder& list) {
        list.Input("resampling_type", {2332, "Resampling Technique"}, DataType::Text)
            .Optional("NEAREST")
            .Keywords(c_resamplingDomain);
    }
    static void TransformationParameter(ParameterListBuilder& list) {
        list.Input("transformation_type", {5843, "Transformation Type"}, DataType::Text)
            .Optional("POLYORDER1")
            .Keywords(c_transformationDomain);
    }

    // Fills in values first and tests them afterwards: the default output path and the resampling
    // are set before InternalValidate, and the tests of the output name and of the tool's own
    // values run only once that has passed.
    void Validate(Validation& validation) override {
        if (validation.UpdateValues())
            validation.GenerateDefaultOutputPath(OutputIndex(), 0);
        // While the user has not chosen a resampling, or has cleared it, the value is set again at
        // each validation and so follows a change in the environment. A choice that was made and
        // is not empty is kept.
        if (const int index = ResamplingIndex();
            index >= 0 && (!validation.IsAltered(index) || validation.Text(index).empty()))
            validation.Set(index, ShownResampling(validation.GetEnvironment()));
        if (!validation.InternalValidate())
            return;
        TestOutputRasterFileName(validation, OutputIndex(), 0);
        ValidateMore(validation);
    }
    // Hook for a tool's own checks; it is reached only after the general validation has succeeded,
    // and does nothing unless overridden.
    virtual void ValidateMore(Validation&) {}

    /// The input's bands and cells.
    std::optional<RasterCells> OutputCells(const Validation& validation, int parameter) const override {
        return CellsOfInputAt(validation, parameter, OutputIndex(), 0);
    }

    // The output is checked before any work on the raster starts, so that an output that is
    // refused costs no processing.
    void Execute(Execution& run) override {
        const RasterDataset input = OpenRasterParameter(run, 0);
        const String& output = run.Path(OutputIndex());
        run.CheckOutput(output);
        Raster raster(input);
        if (const int index = ResamplingIndex(); index >= 0)
            raster.SetResampling(ResamplingOf(run, index));
        const RasterGeometryOperator op;
        Move(run, raster, op);

        const Environment& environment = run.GetEnvironment();
        // The output coordinate system of the environment takes the moved raster into it.
        ProjectToOutputCoordinateSystem(raster, run);
        // The extent is asked for in the raster's current spatial reference, so this has to come
        // after the projection; asked earlier, it would be in the coordinates of the input's
        // system.
        if (const std::optional<WKSEnvelope> area = run.ProcessingExtentIn(raster.GetSpatialReference()))
            raster.SetClipArea(*area, std::nullopt);
        // A tool that aligns the raster in its own Move turns this off, so that it is not aligned
        // a second time.
        if (SnapsToEnvironment())
            SnapToEnvironment(raster, environment);
        RasterWriteOptions options{.statistics = true};
        ApplyWriteEnvironment(run, options);
        run.CheckMayCommit();
        SaveRaster(raster, output, options, run.Poller());
    }
};

class GPQZFlip final : public ToolComponent<GPQZFlip, RasterTransformBase> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPQZFlip",
        .classId = "AD1A2542-245A-44EF-8422-65F03D721A6A"_guid,
        .toolbox = Toolbox::Raster,
        .title = "Flip",
        .summary = "Writes a raster turned upside down within its extent.",
    };

private:
    void ParameterInfo(ParameterListBuilder& list) const override { InputAndOutput(list); }
    void Move(Execution&, Raster& raster, const RasterGeometryOperator& op) override { op.Flip(raster); }
};

class GPQZMirror final : public ToolComponent<GPQZMirror, RasterTransformBase> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPQZMirror",
        .classId = "5E65214A-4976-40BE-8C57-1A7B02D6D97C"_guid,
        .toolbox = Toolbox::Raster,
        .title = "Mirror",
        .summary = "Writes a raster turned left to right within its extent.",
    };

private:
    void ParameterInfo(ParameterListBuilder& list) const override { InputAndOutput(list); }
    void Move(Execution&, Raster& raster, const RasterGeometryOperator& op) override { op.Mirror(raster); }
};

class GPQZRescale final : public ToolComponent<GPQZRescale, RasterTransformBase> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPQZRescale",
        .classId = "6288444D-E684-47C3-BE2B-414D5B1722F5"_guid,
        .toolbox = Toolbox::Raster,
        .title = "Rescale",
        .summary = "Writes a raster whose cells are wider and higher by factors, its lower left corner kept.",
    };

private:
    // The order must match the order in which ParameterInfo adds the parameters, since these
    // values serve as their indexes.
    enum Index { InRaster, OutRaster, XScale, YScale };

    void ParameterInfo(ParameterListBuilder& list) const override {
        InputAndOutput(list);
        list.Input("x_scale", {0, "X Scale Factor"}, DataType::Double);
        list.Input("y_scale", {0, "Y Scale Factor"}, DataType::Double);
    }
    void ValidateMore(Validation& validation) override {
        for (const int index : {XScale, YScale}) {
            // Written as a negated comparison so that NaN is refused along with 0 and negative
            // factors. A factor without a value is not reported here.
            if (const std::optional<double> factor = validation.Double(index); factor && !(*factor > 0))
                validation.SetBadParameter(index, msg::ScaleNotPositive());
        }
    }
    void Move(Execution& run, Raster& raster, const RasterGeometryOperator& op) override {
        // A missing factor becomes 0 and is then refused by the test below, so a run that was not
        // validated first still cannot scale by nothing.
        const double fx = run.Double(XScale).value_or(0), fy = run.Double(YScale).value_or(0);
        if (!(fx > 0) || !(fy > 0))
            throw Error(msg::ScaleNotPositive(), E_INVALIDARG);
        // The corner is noted before scaling, so that the raster can be moved back to it whatever
        // point the scaling holds fixed. If xMin goes from 100 to 80, the shift in x is 100 - 80 =
        // 20.
        const WKSEnvelope before = raster.Grid().Extent();
        op.Rescale(fx, fy, raster);
        const WKSEnvelope after = raster.Grid().Extent();
        if (after.xMin != before.xMin || after.yMin != before.yMin)
            op.Shift(before.xMin - after.xMin, before.yMin - after.yMin, raster);
    }
};

class GPQZRotate final : public ToolComponent<GPQZRotate, RasterTransformBase> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPQZRotate",
        .classId = "3284731E-78FE-4512-941D-C3F83E9FF9B6"_guid,
        .toolbox = Toolbox::Raster,
        .title = "Rotate",
        .summary = "Writes a raster turned clockwise by an angle in degrees about a pivot point, in whole cells.",
    };

private:
    enum Index { InRaster, OutRaster, Angle, PivotPoint, ResamplingType };

    int ResamplingIndex() const override { return ResamplingType; }
    void ParameterInfo(ParameterListBuilder& list) const override {
        InputAndOutput(list);
        list.Input("angle", {0, "Angle"}, DataType::Double);
        list.Input("pivot_point", {0, "Pivot Point"}, DataType::Point).Optional();
        ResamplingParameter(list);
    }
    void Move(Execution& run, Raster& raster, const RasterGeometryOperator& op) override {
        const double angle = run.Double(Angle).value_or(0);
        const RasterGrid before = raster.Grid();
        // Without a pivot point the raster turns about its lower left corner, taken from the grid
        // before the turn.
        const WKSPoint pivot = run.Get<WKSPoint>(PivotPoint).value_or(WKSPoint{before.left, before.Bottom()});
        // The corners that a turn uncovers, beyond the turned cells, are empty rather than 0; a turn by a quarter
        // leaves none.
        const WKSEnvelope turned = op.Rotate(pivot, -angle, raster);
        // Whole cells from the lower left corner: a hundredth of a cell or less is dropped, more adds a cell.
        RasterGrid grid = raster.Grid();
        // The cell size of the input is put back, so the turned extent is covered by more or fewer
        // cells and not by cells of another size.
        grid.cellWidth = before.cellWidth;
        grid.cellHeight = before.cellHeight;
        // Adding 0.99 before the cast cuts off the fraction rounds up all but a tiny remainder.
        // With cells of 10, a width of 1003 gives 100.3 + 0.99 = 101.29, so 101 columns; a width
        // of 1000.05 gives 100.995, so 100. The minimum of 1 keeps the grid from being empty.
        grid.columns = std::max<int64_t>(1, static_cast<int64_t>(turned.Width() / before.cellWidth + 0.99));
        grid.rows = std::max<int64_t>(1, static_cast<int64_t>(turned.Height() / before.cellHeight + 0.99));
        grid.left = turned.xMin;
        // The grid is placed by its top, so the top is worked out from the bottom and the whole
        // number of rows. With yMin 200 and 50 rows of 10 it is 700, and the lower edge stays
        // exactly at yMin.
        grid.top = turned.yMin + static_cast<double>(grid.rows) * before.cellHeight;
        raster.SetGrid(grid);
    }
};

class GPQZShift final : public ToolComponent<GPQZShift, RasterTransformBase> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPQZShift",
        .classId = "443648E2-6C33-4107-882A-B74333861994"_guid,
        .toolbox = Toolbox::Raster,
        .title = "Shift",
        .summary = "Writes a raster moved by an offset in x and y, its lower left corner on the grid of a snap "
                   "raster where one is given.",
    };

private:
    enum Index { InRaster, OutRaster, XValue, YValue, InSnapRaster };

    // Move does the aligning here, with the tool's own snap raster or the environment's, and works
    // from the lower left corner.
    bool SnapsToEnvironment() const override { return false; }
    void ParameterInfo(ParameterListBuilder& list) const override {
        InputAndOutput(list);
        list.Input("x_value", {0, "Shift X Coordinates by"}, DataType::Double);
        list.Input("y_value", {0, "Shift Y Coordinates by"}, DataType::Double);
        list.Input("in_snap_raster", {0, "Input Snap Raster"}, RasterInputType()).Optional();
    }
    void Move(Execution& run, Raster& raster, const RasterGeometryOperator& op) override {
        op.Shift(run.Double(XValue).value_or(0), run.Double(YValue).value_or(0), raster);
        // The tool's snap raster takes precedence over the one in the environment; if neither is
        // given, the raster keeps the plain offset.
        const String snapPath = run.Has(InSnapRaster) ? run.Path(InSnapRaster)
                                                      : run.GetEnvironment().Get(GPEnvConstants::c_snapRaster).Text();
        if (snapPath.empty())
            return;
        // The lower left corner onto the snap grid line at or below and at or left of it; cells stay as they are.
        const RasterGrid snap = RasterDataset::Open(snapPath).Grid();
        // Read after the shift above, so the corner being aligned already includes the user's
        // offset.
        RasterGrid grid = raster.Grid();
        const double snapLeft = snap.left, snapBottom = snap.Bottom();
        // Counts whole snap cells from the snap corner, rounding down also for negative offsets.
        // An offset of -25 with cells of 10 gives -3, the line at -30; the cast alone would give
        // -2 and land to the right of the corner.
        const auto steps = [](double offset, double cell) {
            return static_cast<double>(static_cast<int32_t>(std::floor(offset / cell)));
        };
        // With a snap corner at 0, snap cells of 30 and a left edge at 100, floor(3.33) is 3, so
        // the edge goes to 90 and the last shift moves the raster by -10. The steps use the snap
        // raster's cell size, which may differ from this raster's.
        const double left = snapLeft + steps(grid.left - snapLeft, snap.cellWidth) * snap.cellWidth;
        const double bottom = snapBottom + steps(grid.Bottom() - snapBottom, snap.cellHeight) * snap.cellHeight;
        op.Shift(left - grid.left, bottom - grid.Bottom(), raster);
    }
};

class GPQZWarp final : public ToolComponent<GPQZWarp, RasterTransformBase> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPQZWarp",
        .classId = "8E597B9F-24BC-4044-B4B5-1483A3907A9E"_guid,
        .toolbox = Toolbox::Raster,
        .title = "Warp",
        .summary = "Writes a raster moved by a transformation fitted to links from source to target points.",
    };

private:
    // The output comes fourth here, after both point lists, which is why OutputIndex is overridden
    // and InputAndOutput is told to leave the output out.
    enum Index { InRaster, SourceControlPoints, TargetControlPoints, OutRaster, TransformationType, ResamplingType };

    int OutputIndex() const override { return OutRaster; }
    int ResamplingIndex() const override { return ResamplingType; }
    void ParameterInfo(ParameterListBuilder& list) const override {
        InputAndOutput(list, false);
        list.Input("source_control_points", {0, "Source Control Points"}, DataType::MultiValue(DataType::Point));
        list.Input("target_control_points", {0, "Target Control Points"}, DataType::MultiValue(DataType::Point));
        list.Output("out_raster", {2089, "Output Raster Dataset"}, DataType::RasterDataset);
        TransformationParameter(list);
        ResamplingParameter(list);
    }
    // Reads the points in the order given. One that cannot be read stops the run instead of being
    // left out, since dropping it would pair the later source points with the wrong targets.
    static std::vector<WKSPoint> PointsOf(const Execution& run, int index) {
        std::vector<WKSPoint> points;
        for (const Value& member : run[index].Members()) {
            const std::optional<WKSPoint> point = member.Get<WKSPoint>();
            if (!point)
                throw Error(msg::CannotReadParameter(member.Text()), E_INVALIDARG);
            points.push_back(*point);
        }
        return points;
    }
    void Move(Execution& run, Raster& raster, const RasterGeometryOperator& op) override {
        const PlanarFitKind kind = PlanarFitOfKeyword(run.Text(TransformationType));
        op.Warp(PointsOf(run, SourceControlPoints), PointsOf(run, TargetControlPoints), kind, raster);
        // The corners that a move uncovers are empty rather than 0.
        raster.NeedNoData();
    }
};

class GPWarpFromFile final : public ToolComponent<GPWarpFromFile, RasterTransformBase> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPWarpFromFile",
        .classId = "421FFF51-9D0D-4E27-BB5E-0F0D5F5EDE28"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Warp From File",
        .summary = "Writes a raster moved by a transformation fitted to the links of a link file.",
    };

private:
    enum Index { InRaster, OutRaster, LinkFile, TransformationType, ResamplingType };

    int ResamplingIndex() const override { return ResamplingType; }
    void ParameterInfo(ParameterListBuilder& list) const override {
        InputAndOutput(list);
        list.Input("link_file", {0, "Link File"}, DataType::File);
        TransformationParameter(list);
        ResamplingParameter(list);
    }
    void Move(Execution& run, Raster& raster, const RasterGeometryOperator& op) override {
        // The file supplies both ends of the links, so nothing is read from point parameters; from
        // there on the move is the same as in GPQZWarp.
        const RasterLinks links = ReadLinkFile(run.Text(LinkFile));
        op.Warp(links.from, links.to, PlanarFitOfKeyword(run.Text(TransformationType)), raster);
        // The corners that a move uncovers are empty rather than 0.
        raster.NeedNoData();
    }
};

// Each tool needs its explicit instantiation, which generates the members of its ClassRecordOf in
// this translation unit even where no other code here uses them.
template struct ClassRecordOf<GPQZFlip>;
template struct ClassRecordOf<GPQZMirror>;
template struct ClassRecordOf<GPQZRescale>;
template struct ClassRecordOf<GPQZRotate>;
template struct ClassRecordOf<GPQZShift>;
template struct ClassRecordOf<GPQZWarp>;
template struct ClassRecordOf<GPWarpFromFile>;

}  // namespace kessaline
