/*
 * Computes weights for chosen bands of a multispectral raster against a panchromatic one and
 * returns them as text. ParseBandIndexes turns the band list into indexes from 0 and is used both
 * by Validate, to report a bad list early, and by Execute, which hands the result to
 * PansharpenWeights and writes the band numbers from 1 again.
 */
#include "host/data/raster/functions/pansharpening.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPComputePansharpenWeights final : public ToolComponent<GPComputePansharpenWeights> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPComputePansharpenWeights",
        .classId = "9B2A8593-F179-4D3B-AE71-F9994021832A"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Compute Pansharpen Weights",
        .summary = "Finds the weight of each chosen multispectral band, none negative, whose weighted sum comes "
                   "closest to the panchromatic image, and gives them as \"band weight;band weight;...\".",
    };

private:
    enum Index { InRaster, Pan, BandIndexes, OutString };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_raster", {3147, "Input Raster"}, RasterInputType());
        list.Input("in_panchromatic_image", {5036, "Panchromatic Image"}, DataType::RasterLayer);
        list.Input("band_indexes", {5037, "Band Indexes"}, DataType::Text).Optional();
        list.Derived("out_string", {5373, "Output String"}, DataType::Text);
    }

    /// The bands, counted from 0, that the text lists by their numbers from 1, separated by blanks: all bands where it
    /// is empty. None where a number is outside 1 to `count` or repeated, or fewer than three are listed.
    static std::optional<std::vector<int>> ParseBandIndexes(StringView text, int count) {
        // The order of the text is kept: "3 2 1" with four bands gives 2, 1, 0, while "1 1 2" and
        // "1 2 5" give none.
        std::vector<int> bands;
        for (const String& token : Split(text, ' ')) {
            // Several blanks in a row yield empty tokens, which are skipped and not taken for bad
            // numbers.
            if (token.empty())
                continue;
            const std::optional<int64_t> number = ParseInteger(token);
            if (!number || *number < 1 || *number > count || std::ranges::find(bands, *number - 1) != bands.end())
                return std::nullopt;
            bands.push_back(static_cast<int>(*number - 1));
        }
        if (Trim(text).empty()) {
            bands.resize(static_cast<size_t>(count));
            std::iota(bands.begin(), bands.end(), 0);
        }
        // Applies to the empty text too, so a raster with two bands gives none even when all its
        // bands are meant.
        if (bands.size() < 3)
            return std::nullopt;
        return bands;
    }

    void Validate(Validation& validation) override {
        if (!validation.InternalValidate() || !validation.Has(InRaster))
            return;
        // Opening the raster can fail, so it runs inside the check for that parameter.
        validation.Check(InRaster, [&] {
            const int count = OpenRasterParameter(validation, InRaster).BandCount();
            // Tested before the list, because with fewer than three bands any list would fail and
            // the message would blame the wrong parameter.
            if (count < 3)
                return validation.SetBadParameter(InRaster, msg::FewerThanThreeBands(validation.Text(InRaster)));
            if (!ParseBandIndexes(validation.Text(BandIndexes), count))
                validation.SetBadParameter(BandIndexes, msg::InvalidBandIndexes(validation.Text(BandIndexes), count));
        });
    }

    void Execute(Execution& run) override {
        const RasterDataset multispectral =
            OnFailure(msg::CannotOpenRaster(run.Text(InRaster)), [&] { return OpenRasterParameter(run, InRaster); });
        const RasterDataset pan =
            OnFailure(msg::CannotOpenRaster(run.Text(Pan)), [&] { return OpenRasterParameter(run, Pan); });
        // Parsed again against the raster opened for this run, as Validate keeps no result.
        const std::optional<std::vector<int>> bands =
            ParseBandIndexes(run.Text(BandIndexes), multispectral.BandCount());
        if (!bands)
            throw Error(msg::InvalidBandIndexes(run.Text(BandIndexes), multispectral.BandCount()));
        const std::vector<double> weights = PansharpenWeights(pan, multispectral, *bands);
        StringArray entries;
        double sum = 0;
        for (size_t i = 0; i < bands->size(); ++i) {
            // The weights stand in the order of the chosen bands, so one index serves both. Bands
            // 2, 1, 0 with weights 0.5, 0.3 and 0.2 become "3 0.5", "2 0.3" and "1 0.2".
            entries.push_back(Format("{} {:.4g}", (*bands)[i] + 1, weights[i]));
            sum += weights[i];
        }
        run.Inform(Join(entries, "\n"));
        // This only warns: the output string is still set below, with the weights as found.
        if (sum <= 0)
            run.Warn("Sum of weights <= 0. Rename or delete .aux.xml files and try again without using precomputed "
                     "statistics.");
        // The same entries as in the message, but joined by semicolons into one line: "3 0.5;2
        // 0.3;1 0.2".
        run.Set(OutString, Join(entries, ";"));
    }
};

template struct ClassRecordOf<GPComputePansharpenWeights>;

}  // namespace kessaline
