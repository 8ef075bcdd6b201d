/*
 * Makes a mask of ones and zeros from an input raster by one of two methods. Validation enables
 * the parameters of the chosen method and tests the ranges of both. Execution fills one options
 * record with the depth, the limits and the NoData value, brings the raster into the reference,
 * extent and snapping of the environment, and hands both to WriteExcludeArea. The NoData value is
 * settled from the dataset as stored, before the raster is projected or clipped.
 */
#include "host/data/mosaic/exclude_area.h"
#include "server/raster_mosaic.h"
#include "server/tool_component.h"
#include "tools/mosaic/item_messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPGenerateExcludeArea final : public ToolComponent<GPGenerateExcludeArea> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPGenerateExcludeArea",
        .classId = "63390514-3467-4DFF-AB55-23170F55807E"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Generate Exclude Area",
        .summary = "Writes a raster that marks with 1 the cells of a raster or mosaic dataset that colour balancing "
                   "is to leave out, by colour maxima or by percentages of its histograms, and the others with 0.",
    };

private:
    // Validate relies on this order: it loops from MaxRed to MaxYellow and from MaxRed to
    // PercentageHigh, and treats an index from PercentageLow on as a percentage. A parameter
    // inserted between these falls into the loops, and needs the same place in ParameterInfo.
    enum Index {
        InRaster,
        OutRaster,
        PixelTypeKeyword,
        Method,
        MaxRed,
        MaxGreen,
        MaxBlue,
        MaxWhite,
        MaxBlack,
        MaxMagenta,
        MaxCyan,
        MaxYellow,
        PercentageLow,
        PercentageHigh
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_raster", {3147, "Input Raster"},
                   DataType::Composite({DataType::MosaicDataset, DataType::RasterDataset, DataType::RasterLayer}));
        list.Output("out_raster", {2089, "Output Raster Dataset"}, DataType::RasterDataset);
        list.Input("pixel_type", {3128, "Pixel Type"}, DataType::Text)
            .Keywords("8_BIT,11_BIT,12_BIT,16_BIT")
            .Default("8_bit");
        list.Input("generate_method", {5405, "Generate Method"}, DataType::Text)
            .Keywords("COLOR_MASK,HISTOGRAM_PERCENTAGE")
            .Default("COLOR_MASK");
        // The eight colour maxima differ only in name, label and default. Black defaults to 0 and
        // the others to 255, and Execute repeats these numbers as its fallbacks.
        const auto colour = [&](StringView name, Label label, StringView byDefault) {
            list.Input(name, label, DataType::Double).Optional(byDefault).Category({3999, "Color Mask"});
        };
        colour("max_red", {5408, "Maximum Red"}, "255");
        colour("max_green", {5409, "Maximum Green"}, "255");
        colour("max_blue", {5410, "Maximum Blue"}, "255");
        colour("max_white", {5406, "Maximum White"}, "255");
        colour("max_black", {5407, "Maximum Black"}, "0");
        colour("max_magenta", {5411, "Maximum Magenta"}, "255");
        colour("max_cyan", {5412, "Maximum Cyan"}, "255");
        colour("max_yellow", {5413, "Maximum Yellow"}, "255");
        list.Input("percentage_low", {5416, "Low Percentage"}, DataType::Double)
            .Optional("0")
            .Category({4000, "Histogram Percentage"});
        list.Input("percentage_high", {5417, "High Percentage"}, DataType::Double)
            .Optional("100")
            .Category({4000, "Histogram Percentage"});
    }

    // Takes the common base of Validation and Execution, so both decide the method in the same
    // way. Text other than this keyword means the colour method.
    static bool ByHistogram(const ParameterValues& values) {
        return EqualsNoCase(values.Text(Method), "HISTOGRAM_PERCENTAGE");
    }

    void Validate(Validation& validation) override {
        if (validation.UpdateValues())
            validation.GenerateDefaultOutputPath(OutRaster, InRaster, "");
        const bool histogram = ByHistogram(validation);
        for (int index = MaxRed; index <= MaxYellow; ++index)
            validation.EnableParameter(index, !histogram);
        validation.EnableParameter(PercentageLow, histogram);
        validation.EnableParameter(PercentageHigh, histogram);
        // The pixel type is proposed from the input until the user gives one.
        if (validation.UpdateValues() && validation.Has(InRaster) && !validation.IsAltered(PixelTypeKeyword)) {
            try {
                const PixelType type = RasterDataset::Open(validation.Path(InRaster)).GetPixelType();
                // Only the two 16-bit integer types propose "16_BIT"; wider and floating point
                // types get "8_BIT" like the rest. "11_BIT" and "12_BIT" are not proposed, as the
                // stored type does not tell them apart from 16 bits.
                validation.Set(PixelTypeKeyword, type == PixelType::U16 || type == PixelType::S16 ? "16_BIT" : "8_BIT");
            } catch (const Error&) {
                // The standard checks report an input that cannot be read.
            }
        }
        if (!validation.InternalValidate())
            return;
        // Runs over the values of both methods, whichever is chosen. The limits themselves are
        // allowed, so 0 and 255 pass for a colour and 0 and 100 for a percentage, and a parameter
        // without a value passes too.
        for (int index = MaxRed; index <= PercentageHigh; ++index) {
            const std::optional<double> value = validation.Double(index);
            const double limit = index >= PercentageLow ? 100 : 255;
            if (value && (*value < 0 || *value > limit))
                validation.SetBadParameter(index, index >= PercentageLow ? Message(msg::PercentageOutOfRange())
                                                                         : Message(msg::ColourMaximumOutOfRange()));
        }
        // The mask has one band, so a GRID takes its name if the name fits one band's.
        if (validation.Has(OutRaster) && !validation.HasError(OutRaster))
            TestOutputRasterFileName(validation, OutRaster, validation.Path(OutRaster), 1);
    }

    /// The bits that carry data: "16_BIT" has 11 of them, as "11_BIT" has.
    static int DepthOf(const String& keyword) {
        if (EqualsNoCase(keyword, "11_BIT") || EqualsNoCase(keyword, "16_BIT"))
            return 11;
        // Compared without regard to case, and with 8 for whatever is not named above, so the
        // default "8_bit" gives 8.
        return EqualsNoCase(keyword, "12_BIT") ? 12 : 8;
    }

    /// Whether any cell of the dataset has no data; the scan stops at the first such block.
    static bool HasNoDataCells(const RasterDataset& dataset) {
        // Reads the cells as the dataset stores them, so the answer does not depend on the
        // projection or clip that Execute sets on its own raster.
        Raster raster = Raster::AsStored(dataset);
        RasterReader reader(raster);
        const RasterGrid& grid = dataset.Grid();
        std::vector<double> cells;
        for (int band = 0; band < dataset.BandCount(); ++band) {
            // Blocks of 256 by 256 keep memory small whatever the size of the raster. The last
            // ones are cut to the grid: 600 columns are read as 256, 256 and 88.
            for (int64_t row = 0; row < grid.rows; row += 256) {
                for (int64_t column = 0; column < grid.columns; column += 256) {
                    const CellWindow window{column, row, std::min<int64_t>(256, grid.columns - column),
                                            std::min<int64_t>(256, grid.rows - row)};
                    cells.resize(static_cast<size_t>(window.CellCount()));
                    reader.Read(band, window, cells.data());
                    // Missing() tells of the block just read, so it has to be asked after each
                    // Read and before the next one.
                    if (std::ranges::find(reader.Missing(), true) != reader.Missing().end())
                        return true;
                }
            }
        }
        return false;
    }

    /// The input's NoData, where the output keeps one: outside .gdb and database workspaces, and only where it is no
    /// mark. An input in such a workspace hands it on only when some cell has no data.
    static std::optional<double> CarriedNoData(const RasterDataset& input, const String& output) {
        const auto isStoreOfItsOwn = [](DataFormat format) {
            return format == DataFormat::Gdb || format == DataFormat::Database;
        };
        // The cheap tests come first: where the output is, then what the NoData value is. The scan
        // of the cells is left to the end.
        if (isStoreOfItsOwn(LocateRaster(output).workspaceFormat))
            return std::nullopt;
        const std::optional<double> noData = input.NoData();
        // The mask itself is made of 0 and 1, so either of them as NoData would turn marked or
        // unmarked cells into missing ones. An input value of 255 can be carried over, one of 0
        // cannot.
        if (!noData || *noData == 0 || *noData == 1)
            return std::nullopt;
        // The scan may read the whole raster, so it is reached only for an input in such a
        // workspace; an input elsewhere skips it and hands its value on.
        if (isStoreOfItsOwn(input.Location().workspaceFormat) && !HasNoDataCells(input))
            return std::nullopt;
        return noData;
    }

    void Execute(Execution& run) override {
        const RasterDataset input = RasterDataset::Open(run.Path(InRaster));
        input.RequireBands();
        const bool histogram = ByHistogram(run);
        // Percentages need a histogram to be measured against, so a dataset without one for its
        // first band is refused before the output is touched. The colour method does not ask for
        // it.
        if (histogram && !input.OpenStore()->GetHistogram(0))
            throw Error(msg::NoHistogram(input.Path()), E_FAIL);
        const auto number = [&](int index, double fallback) { return run.Double(index).value_or(fallback); };
        // Only the fields of the chosen method are filled below; those of the other keep the
        // defaults of ExcludeAreaOptions.
        ExcludeAreaOptions options{.depth = DepthOf(run.Text(PixelTypeKeyword))};
        if (histogram) {
            options.lowPercentage = number(PercentageLow, 0);
            options.highPercentage = number(PercentageHigh, 100);
        } else {
            // The fallbacks equal the defaults in ParameterInfo and have to change together with
            // them, or a missing value would mean something else than the default shown.
            options.colours = ColourMaxima{.red = number(MaxRed, 255),
                                           .green = number(MaxGreen, 255),
                                           .blue = number(MaxBlue, 255),
                                           .white = number(MaxWhite, 255),
                                           .black = number(MaxBlack, 0),
                                           .magenta = number(MaxMagenta, 255),
                                           .cyan = number(MaxCyan, 255),
                                           .yellow = number(MaxYellow, 255)};
        }
        const String& output = run.Path(OutRaster);
        run.CheckOutput(output);
        // Needs the output path as well as the input, since the kind of workspace written to can
        // rule out a NoData value.
        options.noData = CarriedNoData(input, output);

        Raster raster(input);
        const Environment& environment = run.GetEnvironment();
        // The projection has to come first: the processing extent is asked for in the raster's own
        // reference, which this call may change. An extent fetched earlier could be in the wrong
        // coordinates.
        ProjectToOutputCoordinateSystem(raster, run);
        // Without a processing extent no clip is set. The second argument is empty, so the clip
        // asks for no cell size of its own.
        if (const std::optional<WKSEnvelope> area = run.ProcessingExtentIn(raster.GetSpatialReference()))
            raster.SetClipArea(*area, std::nullopt);
        // Done once the reference and the clip area are set, so that the snapping applies to the
        // raster as it will be written.
        SnapToEnvironment(raster, environment);
        run.CheckMayCommit();
        WriteExcludeArea(raster, output, options, {}, run.Poller());
    }
};

template struct ClassRecordOf<GPGenerateExcludeArea>;

}  // namespace kessaline
