#include "host/data/raster/functions/function_raster.h"
#include "host/geometry/extent_text.h"
#include "host/geometry/projection.h"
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
        Raster stack = StackOf(rasters, run.Texts(InRasters));
        // The bands of the others are read on the first's grid: those without a system are taken to be in its.
        const StringArray paths = run.Texts(InRasters);
        for (size_t i = 1; i < rasters.size(); ++i)
            WarnOfRasterWithoutSystem(run, paths.at(i), rasters[i].GetSpatialReference(), stack.GetSpatialReference());
        ProjectToOutputCoordinateSystem(stack, run);
        ApplyRasterEnvironment(stack, run);
        WarnOfRastersOutside(run, rasters, stack);
        RasterWriteOptions options{.statistics = true};
        ApplyWriteEnvironment(run, options);
        run.CheckMayCommit();
        SaveRaster(stack, output, options, run.Poller());
    }

    /// The bands of all on the grid of the first. The composite function shows rasters of other systems in the
    /// first's, where a composite of their bands would read their cells where their coordinates fall in it.
    static Raster StackOf(std::span<const Raster> rasters, const StringArray& paths) {
        const SpatialReference& first = rasters.front().GetSpatialReference();
        if (std::ranges::none_of(rasters, [&](const Raster& raster) {
                const SpatialReference& own = raster.GetSpatialReference();
                return !own.IsUnknown() && !first.IsUnknown() && !own.SameCoordinateSystem(first);
            }))
            return Raster::Composite(rasters);
        std::vector<FunctionValue> items;
        for (const String& path : paths)
            items.push_back(FunctionValue::Text(path));
        RasterFunctionNode node{.function = "CompositeBands", .arguments = {}};
        node.Set("Rasters", FunctionValue::List(std::move(items)));
        // The paths are those of the run, as it opened them.
        return Raster(OpenFunctionRaster(FunctionTemplate(std::move(node)), {}));
    }

    /// A raster that lies wholly outside the stack's cells gives it bands of NoData alone.
    static void WarnOfRastersOutside(Execution& run, std::span<const Raster> rasters, const Raster& stack) {
        const WKSEnvelope extent = stack.Grid().Extent();
        const StringArray paths = run.Texts(InRasters);
        int band = 0;
        for (size_t i = 0; i < rasters.size(); ++i) {
            const Raster& raster = rasters[i];
            const int first = band + 1;
            band += raster.BandCount();
            WKSEnvelope own = raster.Grid().Extent();
            const SpatialReference &from = raster.GetSpatialReference(), &to = stack.GetSpatialReference();
            if (!from.IsUnknown() && !to.IsUnknown() && !from.SameCoordinateSystem(to)) {
                try {
                    own = Projector(from, to).Project(own);
                } catch (const Error&) {
                    continue;
                }
            }
            if (own.IsEmpty() || own.Intersects(extent))
                continue;
            run.Warn(Format("{} lies wholly outside the output, whose extent is {}: its band{} {} hold{} NoData alone. "
                            "Choose rasters that overlap.",
                            paths.at(i), ExtentText(extent), raster.BandCount() == 1 ? "" : "s",
                            raster.BandCount() == 1 ? std::to_string(first) : Format("{} to {}", first, band),
                            raster.BandCount() == 1 ? "s" : ""));
        }
    }
};

template struct ClassRecordOf<GPCompositeBands>;

}  // namespace kessaline
