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
        list.Input("cell_size", {2333, "Output Cell Size"}, DataType::Text).Optional();
        list.Input("resampling_type", {2332, "Resampling Technique"}, DataType::Text)
            .Optional("NEAREST")
            .Keywords("NEAREST,BILINEAR,CUBIC,MAJORITY");
    }

    /// "X Y", one number for both, or a raster whose cell size is taken; none when the text is none of them.
    static std::optional<std::pair<double, double>> CellSizeOf(const String& text) {
        const StringArray words = Split(Trim(text), ' ');
        const std::optional<double> x = words.empty() ? std::nullopt : ParseDouble(words.front());
        const std::optional<double> y = words.size() == 2 ? ParseDouble(words.back()) : x;
        if (x && y && words.size() <= 2)
            return std::pair(*x, *y);
        if (RasterExists(text)) {
            const RasterGrid grid = RasterDataset::Open(text).Grid();
            return std::pair(grid.cellWidth, grid.cellHeight);
        }
        return std::nullopt;
    }

    void Validate(Validation& validation) override {
        if (validation.UpdateValues())
            validation.GenerateDefaultOutputPath(OutRaster, InRaster);
        validation.InternalValidate();
        if (validation.UpdateValues() && validation.Has(CellSize)) {
            const auto size = CellSizeOf(validation.Text(CellSize));
            if (!size || !(size->first > 0) || !(size->second > 0))
                validation.SetBadParameter(CellSize, msg::CellSizeNotPositive());
        }
    }

    void Execute(Execution& run) override {
        const RasterDataset input = OpenRasterParameter(run, InRaster);
        const String& output = run.Path(OutRaster);
        run.CheckOutput(output);
        Raster raster(input);
        // Where the cells lie, also for a turned raster.
        const RasterGrid source = raster.Grid();
        const auto [x, y] = run.Has(CellSize) ? CellSizeOf(run.Text(CellSize)).value_or(std::pair(0.0, 0.0))
                                              : std::pair(source.cellWidth, source.cellHeight);
        const WKSEnvelope extent = source.Extent();
        const double columns = x > 0 ? std::trunc(extent.Width() / x + 0.5) : 0;
        const double rows = y > 0 ? std::trunc(extent.Height() / y + 0.5) : 0;
        if (columns < 1 || rows < 1)
            throw Error(msg::NoCellsAtThatSize(), E_INVALIDARG);
        const Resampling method = ResamplingOfKeyword(run.Text(ResamplingType)).value_or(Resampling::Nearest);
        if (method == Resampling::Majority && IsFloatingPoint(input.GetPixelType()))
            throw Error(msg::MajorityNeedsWholeNumbers(), E_INVALIDARG);

        raster.SetGrid({static_cast<int64_t>(columns), static_cast<int64_t>(rows), source.left, source.top, x, y});
        ApplyRasterEnvironment(raster, run.GetEnvironment(), false);
        raster.SetResampling(method);
        run.CheckMayCommit();
        SaveRaster(raster, output, {.statistics = true}, run.Poller());
    }
};

template const ComponentClass& ClassOf<GPResampleRaster>();

}  // namespace kessaline
