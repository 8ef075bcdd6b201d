/*
 * Sharpens a multispectral raster with a panchromatic one by building a small tree of raster
 * functions and saving what it yields. Validation keeps the weights, the infrared channel and the
 * enabled parameters in step with the chosen method, sensor and band count. Execution puts the
 * bands in order, pairs each with a weight, and feeds them to the sharpening node, through a band
 * extraction where the order differs from the raster's own. The band list and the weight list run
 * in parallel, so a change to one needs the same change to the other.
 */
#include "host/data/raster/functions/function_raster.h"
#include "host/data/raster/functions/pansharpening.h"
#include "server/raster_mosaic.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPCreatePansharpenedRasterDs final : public ToolComponent<GPCreatePansharpenedRasterDs> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreatePansharpenedRasterDs",
        .classId = "182FE6CA-BA06-4DD2-9C34-29981B389E58"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Pansharpened Raster Dataset",
        .summary = "Sharpens the red, green, blue and infrared bands of a multispectral raster with a panchromatic "
                   "image of finer cells, by IHS, BROVEY, Kavo, SIMPLE_MEAN or Gram-Schmidt, into a new raster dataset "
                   "on the panchromatic grid.",
    };

private:
    // The positions follow ParameterInfo. The four weights must also stay adjacent and in the
    // order red, green, blue, infrared, because SetWeights adds an offset to RedWeight and
    // Validate loops from RedWeight to InfraredWeight.
    enum Index {
        InRaster,
        Red,
        Green,
        Blue,
        Infrared,
        OutRaster,
        Pan,
        Method,
        RedWeight,
        GreenWeight,
        BlueWeight,
        InfraredWeight,
        Sensor
    };

    /// The sensors whose weights are known; their first four are those of red, green, blue and infrared.
    static constexpr std::pair<StringView, std::array<double, 4>> c_sensors[] = {
        {"UNKNOWN", {0.166, 0.167, 0.167, 0.5}},
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_raster", {3147, "Input Raster"}, RasterInputType());
        list.Input("red_channel", {2121, "Red Channel"}, DataType::Long).Default("3");
        list.Input("green_channel", {2123, "Green Channel"}, DataType::Long).Default("2");
        list.Input("blue_channel", {2124, "Blue Channel"}, DataType::Long).Default("1");
        list.Input("infrared_channel", {2276, "Infrared Channel"}, DataType::Long).Optional("1");
        list.Output("out_raster_dataset", {2089, "Output Raster Dataset"}, DataType::RasterDataset);
        list.Input("in_panchromatic_image", {5036, "Panchromatic Image"}, DataType::RasterLayer);
        list.Input("pansharpening_type", {2319, "Pan-sharpening Type"}, DataType::Text)
            .Default("Kavo")
            .Keywords("IHS,BROVEY,Kavo,SIMPLE_MEAN,Gram-Schmidt");
        list.Input("red_weight", {2277, "Red Weight"}, DataType::Double).Optional("0.166");
        list.Input("green_weight", {2278, "Green Weight"}, DataType::Double).Optional("0.167");
        list.Input("blue_weight", {2279, "Blue Weight"}, DataType::Double).Optional("0.167");
        list.Input("infrared_weight", {2280, "Infrared Weight"}, DataType::Double).Optional("0.5");
        list.Input("sensor", {31015, "Sensor"}, DataType::Text).Optional("UNKNOWN").Keywords("UNKNOWN");
    }

    /// Into the weights that the user has not given.
    static void SetWeights(Validation& validation, std::span<const double> weights) {
        // Offset 2, for example, reaches BlueWeight and takes the third weight. The span must hold
        // at least four values.
        for (int i = 0; i < 4; ++i) {
            if (!validation.IsAltered(RedWeight + i))
                validation.Set(RedWeight + i, NumberText(weights[static_cast<size_t>(i)]));
        }
    }

    void Validate(Validation& validation) override {
        // Replaces the spelling with a space by the declared keyword, and has to run before the
        // method is looked up below.
        if (EqualsNoCase(validation.Text(Method), "Simple Mean"))
            validation.Set(Method, "SIMPLE_MEAN");
        // Empty when the text names no method. The weights then stay enabled, since an empty value
        // differs from SimpleMean, and no default weights are set.
        const std::optional<PansharpenMethod> method = PansharpenMethodOfKeyword(validation.Text(Method));
        const bool gramSchmidt = method == PansharpenMethod::GramSchmidt;
        validation.EnableParameter(Sensor, gramSchmidt);
        for (int weight = RedWeight; weight <= InfraredWeight; ++weight)
            validation.EnableParameter(weight, method != PansharpenMethod::SimpleMean);
        std::optional<int> bands;
        // The band count stays empty when the raster is missing or cannot be opened, and the
        // checks that depend on it are then skipped.
        if (validation.Has(InRaster) && RasterExists(validation.Text(InRaster)))
            validation.Check(InRaster, [&] { bands = OpenRasterParameter(validation, InRaster).BandCount(); });
        if (validation.UpdateValues()) {
            validation.GenerateDefaultOutputPath(OutRaster, InRaster);
            // The weights follow the method, or the sensor for Gram-Schmidt, unless both were changed at once.
            const bool both = validation.IsAltered(Method) && validation.IsAltered(Sensor);
            if (validation.IsAltered(Method) && !both && method && !gramSchmidt &&
                method != PansharpenMethod::SimpleMean)
                SetWeights(validation, DefaultPansharpenWeights(*method));
            // Either change reloads the weights, as both the method and the sensor decide them
            // here. An empty sensor counts as UNKNOWN, which gives 0.166, 0.167, 0.167 and 0.5.
            if (gramSchmidt && (validation.IsAltered(Method) || validation.IsAltered(Sensor)) && !both) {
                for (const auto& [sensor, weights] : c_sensors) {
                    if (EqualsNoCase(sensor, validation.Text(Sensor).empty() ? "UNKNOWN" : validation.Text(Sensor)))
                        SetWeights(validation, weights);
                }
            }
            // A new input of four or more bands proposes band 4 as infrared, and one of exactly
            // three proposes band 1. A channel that the user set is kept.
            if (bands && validation.IsAltered(InRaster) && *bands >= 3 && !validation.IsAltered(Infrared))
                validation.Set(Infrared, *bands > 3 ? "4" : "1");
        }
        // While the count is unknown, 4 stands in for it, so the parameter stays enabled until a
        // raster proves to have three bands or fewer.
        validation.EnableParameter(Infrared, bands.value_or(4) > 3);
        if (!validation.InternalValidate())
            return;
        // The infrared weight is left out of the sum: weights of 0, 0, 0 and 0.5 are refused,
        // although the error is shown on the infrared parameter.
        if (gramSchmidt && validation.Double(RedWeight).value_or(0) + validation.Double(GreenWeight).value_or(0) +
                                   validation.Double(BlueWeight).value_or(0) <=
                               0)
            validation.SetBadParameter(InfraredWeight, msg::PansharpenWeightsNotPositive());
        if (!bands)
            return;
        if (*bands < 3)
            return validation.SetBadParameter(InRaster, msg::FewerThanThreeBands(validation.Text(InRaster)));
        // Band numbers count from 1. A disabled infrared channel is not tested, so a leftover 4
        // does not fail a three-band raster. A channel without a value passes as band 1.
        for (const int channel : {Red, Green, Blue, Infrared}) {
            const int64_t band = validation.Long(channel).value_or(1);
            if (validation.Parameters()[channel].enabled && (band < 1 || band > *bands))
                validation.SetBadParameter(channel,
                                           msg::InvalidBandIndexes(NumberText(static_cast<double>(band)), *bands));
        }
    }

    /// Every band of the multispectral image, of its cells.
    std::optional<RasterCells> OutputCells(const Validation& validation, int parameter) const override {
        return CellsOfInputAt(validation, parameter, OutRaster, InRaster);
    }

    void Execute(Execution& run) override {
        const RasterDataset multispectral = OpenRasterParameter(run, InRaster);
        const RasterDataset pan = OpenRasterParameter(run, Pan);
        // The output order below starts with three colour bands, so fewer cannot be arranged.
        if (multispectral.BandCount() < 3)
            throw Error(msg::FewerThanThreeBands(multispectral.Path()));
        // The sharpened bands keep the multispectral image's system, on the panchromatic image's grid: where one of
        // the two has none, the other's coordinates are taken as they stand.
        WarnOfRasterWithoutSystem(run, run.Text(Pan), pan.GetSpatialReference(), multispectral.GetSpatialReference());
        // A text that names no method falls back to IHS here, not to the declared default.
        const PansharpenMethod method = PansharpenMethodOfKeyword(run.Text(Method)).value_or(PansharpenMethod::Ihs);
        // Red, green and blue, then the infrared band where the method weighs it in with them (Kavo, Gram-Schmidt),
        // then every other band in its order: no band of the input is left out.
        const int64_t count = multispectral.BandCount();
        const int64_t red = run.Long(Red).value_or(3), green = run.Long(Green).value_or(2),
                      blue = run.Long(Blue).value_or(1);
        // Zero means that no infrared band takes part, and it matches no band number, as those
        // start at 1.
        const int64_t infrared = count > 3 && run.Has(Infrared) ? run.Long(Infrared).value_or(0) : 0;
        const bool infraredFourth =
            infrared > 0 && (method == PansharpenMethod::Kavo || method == PansharpenMethod::GramSchmidt);
        // With five bands, channels 3, 2, 1 and infrared 5, Kavo gives 3, 2, 1, 5, 4, while IHS
        // gives 3, 2, 1, 4, 5.
        std::vector<int64_t> order{red, green, blue};
        if (infraredFourth)
            order.push_back(infrared);
        // Skips the bands already placed, so that none of them is appended a second time. Infrared
        // is skipped only if it was put fourth; otherwise it is appended here in its natural
        // place.
        for (int64_t band = 1; band <= count; ++band)
            if (band != red && band != green && band != blue && !(infraredFourth && band == infrared))
                order.push_back(band);
        std::vector<FunctionValue> bands, weights;
        for (const int64_t band : order) {
            // The first match wins, so a band that serves as both red and infrared takes the red
            // weight. Infrared keeps its own weight even where it was not put fourth, and a band
            // with no role gets 0.
            const int weight = band == red        ? RedWeight
                               : band == green    ? GreenWeight
                               : band == blue     ? BlueWeight
                               : band == infrared ? InfraredWeight
                                                  : -1;
            bands.push_back(FunctionValue::Number(static_cast<double>(band)));
            weights.push_back(FunctionValue::Number(weight < 0 ? 0 : run.Double(weight).value_or(0)));
        }
        RasterFunctionNode chosen{.function = "ExtractBands"};
        chosen.Set("Raster", FunctionValue::Text(multispectral.Path()));
        chosen.Set("BandIDs", FunctionValue::List(bands));
        RasterFunctionNode sharpen{.function = "Pansharpening"};
        sharpen.Set("Panchromatic", FunctionValue::Text(pan.Path()));
        // All bands in their order are the raster itself.
        bool all = std::ssize(bands) == multispectral.BandCount();
        // Positions count from 0 and bands from 1. Channels 1, 2, 3 on a three-band raster leave
        // the order unchanged, whereas the default 3, 2, 1 fails at the first position and needs
        // the extraction.
        for (size_t i = 0; i < bands.size() && all; ++i)
            all = bands[i].number == static_cast<double>(i + 1);
        // The extraction node is moved from only when it is used; otherwise the raster's path is
        // passed directly.
        sharpen.Set("Multispectral",
                    all ? FunctionValue::Text(multispectral.Path()) : FunctionValue::Of(std::move(chosen)));
        sharpen.Set("Method", FunctionValue::Text(String(KeywordOf(method))));
        // A simple mean takes no weights, which agrees with Validate disabling them for that
        // method.
        if (method != PansharpenMethod::SimpleMean)
            sharpen.Set("Weights", FunctionValue::List(weights));

        const String& output = run.Path(OutRaster);
        run.CheckOutput(output);
        // Opens the function tree as a dataset, so the steps below handle it like an ordinary
        // raster.
        const RasterDataset sharpened =
            OpenFunctionRaster(FunctionTemplate(std::move(sharpen)), std::filesystem::current_path().string());
        RasterWriteOptions options{.statistics = true};
        ApplyWriteEnvironment(run, options);
        // In the output coordinate system, within the extent and on the snap raster's grid, at the panchromatic
        // image's cells.
        Raster raster(sharpened);
        // Projected first, so that the environment settings of the next call apply to the raster
        // in its output system.
        ProjectToOutputCoordinateSystem(raster, run);
        ApplyRasterEnvironment(raster, run, false);
        // The last step before the write, once the raster and its write options are complete.
        run.CheckMayCommit();
        SaveRaster(raster, output, options, run.Poller());
    }
};

template struct ClassRecordOf<GPCreatePansharpenedRasterDs>;

}  // namespace kessaline
