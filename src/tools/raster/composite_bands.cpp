#include "server/tool_component.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPCompositeBands final : public ToolComponent<GPCompositeBands> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCompositeBands",
        .classId = "DD0D9C51-A77A-479B-BF7F-6629452BE148"_guid,
        .toolbox = Toolbox::Raster,
        .title = "Composite Bands",
        .summary = "Stacks the bands of several rasters, in the order given, into one new raster dataset on the "
                   "grid of the first.",
    };

private:
    enum Index { InRasters, OutRaster };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_rasters", {3148, "Input Rasters"}, DataType::MultiValue(RasterInputType()));
        list.Output("out_raster", {3149, "Output Raster"}, DataType::RasterDataset);
    }

    void Validate(Validation& validation) override {
        if (validation.UpdateValues())
            validation.GenerateDefaultOutputPath(OutRaster, InRasters);
        if (!validation.InternalValidate() || !validation.Has(OutRaster))
            return;
        // The stack has the bands of all its inputs.
        int bands = 0;
        for (const String& path : validation.Texts(InRasters))
            bands += RasterExists(path) ? RasterDataset::Open(path).BandCount() : 1;
        TestOutputRasterFileName(validation, OutRaster, validation.Path(OutRaster), bands);
    }

    /// The bands of all its inputs, of the type that holds every cell of each.
    std::optional<RasterCells> OutputCells(const Validation& validation, int) const override {
        std::optional<RasterCells> cells;
        for (const String& path : validation.Texts(InRasters)) {
            const RasterDataset raster = RasterDataset::Open(path);
            cells = cells ? RasterCells{.bands = cells->bands + raster.BandCount(),
                                        .pixelType = CommonType(cells->pixelType, raster.GetPixelType())}
                          : RasterCells{.bands = raster.BandCount(), .pixelType = raster.GetPixelType()};
        }
        return cells;
    }

    void Execute(Execution& run) override {
        std::vector<Raster> rasters;
        for (const String& path : run.Texts(InRasters))
            rasters.emplace_back(RasterDataset::Open(path));
        if (rasters.empty())
            throw Error(msg::CannotReadParameter(run.Parameters()[InRasters].name), E_FAIL);
        const String& output = run.Path(OutRaster);
        run.CheckOutput(output);
        Raster stack = Raster::Composite(rasters);
        ProjectToOutputCoordinateSystem(stack, run);
        ApplyRasterEnvironment(stack, run);
        RasterWriteOptions options{.statistics = true};
        ApplyWriteEnvironment(run, options);
        run.CheckMayCommit();
        SaveRaster(stack, output, options, run.Poller());
    }
};

template const ComponentClass& ClassOf<GPCompositeBands>();

}  // namespace kessaline
