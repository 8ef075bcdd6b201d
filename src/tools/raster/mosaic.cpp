#include "host/data/raster/mosaic.h"

#include "host/data/raster/raster_statistics.h"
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

    /// More inputs than this are not colour matched.
    static constexpr size_t c_matchingLimit = 200;

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("inputs", {3148, "Input Rasters"}, DataType::MultiValue(RasterInputType()));
        list.Input("target", {3161, "Target Raster"}, DataType::RasterDataset);
        list.Input("mosaic_type", {3150, "Mosaic Operator"}, DataType::Text)
            .Optional()
            .Default("LAST")
            .Keywords("FIRST,LAST,BLEND,MEAN,MINIMUM,MAXIMUM,SUM");
        list.Input("colormap", {3163, "Mosaic Colormap Mode"}, DataType::Text)
            .Optional()
            .Default("FIRST")
            .Keywords("REJECT,FIRST,LAST,MATCH");
        list.Input("background_value", {2583, "Ignore Background Value"}, DataType::Double).Optional();
        list.Input("nodata_value", {2584, "NoData Value"}, DataType::Double).Optional();
        list.Switch("onebit_to_eightbit", {2585, "Convert 1 bit data to 8 bit"}, "OneBitTo8Bit", "NONE", false);
        list.Input("mosaicking_tolerance", {3939, "Mosaicking Tolerance"}, DataType::Double).Optional().Default("0");
        list.Derived("output", {3149, "Output Raster"}, DataType::RasterDataset).DependsOn(Target);
        list.Input("MatchingMethod", {5355, "Color Matching Method"}, DataType::Text)
            .Optional()
            .Default("NONE")
            .Keywords("NONE,STATISTIC_MATCHING,HISTOGRAM_MATCHING,LINEARCORRELATION_MATCHING");
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        std::optional<int> reference;
        if (validation.Has(Target) && RasterExists(validation.Path(Target))) {
            const RasterDataset target = OpenRasterParameter(validation, Target);
            if (target.Format().keyword == "CACHE")
                validation.SetBadParameter(Target, msg::CacheTarget());
            if (target.Properties().count("EMPTY") == 0)
                reference = target.BandCount();
        }
        if (!validation.HasError(Inputs)) {
            for (const String& input : validation.Texts(Inputs)) {
                if (!RasterExists(input))
                    continue;
                const int bands = RasterDataset::Open(input).BandCount();
                if (!reference) {
                    reference = bands;
                } else if (bands != *reference) {
                    validation.SetBadParameter(Inputs, msg::BandCountsDiffer(input));
                    break;
                }
            }
        }
        if (validation.IsAltered(Inputs)) {
            const bool tooMany = validation.Texts(Inputs).size() > c_matchingLimit;
            if (tooMany)
                validation.Set(MatchingMethod, "NONE");
            validation.EnableParameter(MatchingMethod, !tooMany);
        }
        if (const std::optional<double> tolerance = validation.Double(Tolerance);
            tolerance && !(*tolerance >= 0 && *tolerance < 1))
            validation.SetBadParameter(Tolerance, msg::ToleranceOutOfRange());
        if (validation.Has(Target))
            validation.Set(Output, validation.Path(Target));
    }

    void Execute(Execution& run) override {
        const RasterDataset target = OpenRasterParameter(run, Target);
        std::vector<Raster> inputs;
        for (const String& path : run.Texts(Inputs))
            inputs.emplace_back(RasterDataset::Open(path));
        const String& matching = run.Text(MatchingMethod);
        if (!EqualsNoCase(Trim(matching), "NONE") && !Trim(matching).empty())
            throw Error(Format("Colour matching by {} is not supported yet. Choose NONE.", matching), E_NOTIMPL);
        // An empty target has no cells of its own to keep: the mosaic is made on its cell size alone.
        const bool empty = target.Properties().count("EMPTY") > 0;
        const SpatialReference reference = target.GetSpatialReference();
        for (const Raster& input : inputs) {
            const SpatialReference own = input.GetSpatialReference();
            if (!reference.IsUnknown() && !own.IsUnknown() && !own.SameCoordinateSystem(reference))
                throw Error(Format("{} is in another coordinate system than {}. Project it first.",
                                   input.Dataset().Path(), target.Path()),
                            E_INVALIDARG);
        }
        std::vector<Raster> all;
        if (!empty)
            all.emplace_back(target);
        all.insert(all.end(), inputs.begin(), inputs.end());
        if (all.empty()) {
            run.Set(Output, target.Path());
            return;
        }
        const RasterGrid grid = Mosaic::UnionGrid(all, target.Grid());
        std::vector<double> ignored;
        if (const std::optional<double> background = run.Double(BackgroundValue))
            ignored.push_back(*background);
        const std::optional<double> noData = run.Has(NoDataValue) ? run.Double(NoDataValue) : target.NoData();
        if (run.Has(NoDataValue))
            ignored.push_back(*noData);
        const Mosaic mosaic(std::move(all), grid,
                            {.op = MosaicOperatorOfKeyword(run.Text(MosaicType)),
                             .colormap = ColormapModeOfKeyword(run.Text(ColormapModeKeyword)),
                             .ignoreValues = ignored,
                             .ignoreInFirst = empty,
                             .tolerance = run.Double(Tolerance).value_or(0),
                             .oneBitToEightBit = run.Boolean(OneBitToEightBit)});
        const RasterShape shape{.grid = grid,
                                .bands = target.BandCount(),
                                .pixelType = target.GetPixelType(),
                                .noData = std::vector(target.BandCount(), noData),
                                .wkt = reference.Wkt(SpatialReference::WktDialect::Version1)};
        const std::unique_ptr<RasterStore> store = target.OpenStore();
        const bool hadStatistics = target.BandCount() > 0 && store->GetStatistics(0).has_value();
        const bool hadPyramids = target.Shape().overviews > 0;
        run.CheckMayCommit();
        // The target is replaced whole, with its statistics, once the mosaic is written beside it.
        const RasterDataset written =
            SaveMosaic(mosaic, target.Path(), shape, {.overwrite = true, .statistics = hadStatistics}, run.Poller());
        if (hadPyramids)
            BuildPyramids(written, {}, run.Poller());
        run.Set(Output, target.Path());
    }
};

template const ComponentClass& ClassOf<GPMosaic>();

}  // namespace kessaline
