/*
 * Mosaics a list of rasters into a raster dataset that already exists. Validation compares band
 * counts first, so that inputs that cannot be combined are reported before a run. Execution opens
 * the target and the inputs, passes them with the chosen settings to MosaicInto, and hands back
 * the target's own path as the derived output.
 */
#include "host/data/raster/mosaic.h"

#include "server/raster_mosaic.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPMosaic final : public ToolComponent<GPMosaic> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPMosaic",
        .classId = "44C8B0D4-34E1-45BD-B2C2-E10098C62B98"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Mosaic",
        .summary = "Mosaics rasters into an existing raster dataset, which grows to cover them, combining the cells "
                   "where they overlap as the mosaic operator says.",
    };

private:
    // These are positions in the list that ParameterInfo builds, so their order has to follow the
    // order of its calls, including the parameters that the Add helpers append.
    enum Index {
        Inputs,
        Target,
        MosaicType,
        ColormapModeKeyword,
        BackgroundValue,
        NoDataValue,
        OneBitToEightBit,
        Tolerance,
        Output,
        MatchingMethod
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("inputs", {3148, "Input Rasters"}, DataType::MultiValue(RasterInputType()));
        list.Input("target", {3161, "Target Raster"}, DataType::RasterDataset);
        AddMosaicModes(list);
        AddMosaicSettings(list);
        list.Derived("output", {3149, "Output Raster"}, DataType::RasterDataset).DependsOn(Target);
        AddColourMatching(list);
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        // The band count that the inputs must share. It comes from the target, or else from the
        // first input that exists. With a target of 3 bands and inputs of 3, 1 and 3, the second
        // input is reported and the loop ends there.
        std::optional<int> reference;
        if (validation.Has(Target) && RasterExists(validation.Path(Target))) {
            const RasterDataset target = OpenRasterParameter(validation, Target);
            if (IsMapCache(target.Format()))
                validation.SetBadParameter(Target, msg::CacheTarget());
            // A target marked EMPTY sets no count, which leaves the first existing input to set
            // it.
            if (target.Properties().count("EMPTY") == 0)
                reference = target.BandCount();
        }
        if (!validation.HasError(Inputs)) {
            for (const String& input : validation.Texts(Inputs)) {
                if (!RasterExists(input))
                    continue;
                const RasterDataset opened = RasterDataset::Open(input);
                opened.RequireBands();
                const int bands = opened.BandCount();
                if (!reference) {
                    reference = bands;
                } else if (bands != *reference) {
                    validation.SetBadParameter(Inputs, msg::BandCountsDiffer(input));
                    break;
                }
            }
        }
        if (validation.IsAltered(Inputs))
            LimitColourMatching(validation, MatchingMethod, validation.Texts(Inputs).size());
        CheckMosaicTolerance(validation, Tolerance);
        if (validation.Has(Target))
            validation.Set(Output, validation.Path(Target));
    }

    void Execute(Execution& run) override {
        const RasterDataset target = OpenRasterParameter(run, Target);
        std::vector<Raster> inputs;
        for (const String& path : run.Texts(Inputs))
            inputs.emplace_back(RasterDataset::Open(path));
        // An empty NoData parameter is passed on as no value at all, not as zero, whereas an empty
        // tolerance becomes 0.
        MosaicInto(run, target, inputs,
                   {.op = run.Text(MosaicType),
                    .colormap = run.Text(ColormapModeKeyword),
                    .background = run.Double(BackgroundValue),
                    .noData = run.Has(NoDataValue) ? run.Double(NoDataValue) : std::nullopt,
                    .oneBitToEightBit = run.Boolean(OneBitToEightBit),
                    .tolerance = run.Double(Tolerance).value_or(0),
                    .matching = run.Text(MatchingMethod)});
        run.Set(Output, target.Path());
    }
};

template struct ClassRecordOf<GPMosaic>;

}  // namespace kessaline
