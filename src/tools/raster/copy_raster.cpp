#include "host/data/catalog.h"
#include "host/data/feature_dataset.h"
#include "host/data/files/http.h"
#include "host/data/raster/color_model.h"
#include "host/data/raster/image_package.h"
#include "host/data/raster/ortho.h"
#include "host/data/raster/raster_catalog.h"
#include "host/data/raster/raster_statistics.h"
#include "host/data/raster/stored_transformation.h"
#include "host/framework/dataset_types.h"
#include "server/parameter_checks.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {
namespace {

/// The number of times `value` can be halved while it stays at or above `floor`, counting from `value` / 2.
int HighestBitIndex(double value, double floor) {
    int count = 0;
    for (value /= 2; value >= floor; value /= 2)
        ++count;
    return count;
}

/// Scales the cells so that their range fills the target type's as their bits fill their own.
void ScalePixelValues(Raster& raster, const RasterDataset& dataset, PixelType target) {
    const PixelRange table = RangeOf(target);
    std::vector<std::optional<BandStatistics>> statistics;
    {
        const std::unique_ptr<RasterStore> store = dataset.OpenStore();
        for (int band = 0; band < raster.BandCount(); ++band)
            statistics.push_back(store->GetStatistics(band));
    }
    if (statistics.empty() || !statistics.back()) {
        for (int band = 0; band < raster.BandCount(); ++band) {
            const std::optional<BandStatistics> own = statistics[band];
            const PixelRange from = own ? PixelRange{own->minimum, own->maximum} : RangeOf(raster.GetPixelType());
            // The top value stays free for NoData.
            raster.Stretch(band, from, {table.minimum, table.maximum - 1});
        }
        return;
    }
    PixelRange range = table;
    for (size_t band = 0; band < statistics.size(); ++band) {
        if (!statistics[band])
            continue;
        range = band == 0 ? PixelRange{statistics[band]->minimum, statistics[band]->maximum}
                          : PixelRange{std::min(range.minimum, statistics[band]->minimum),
                                       std::max(range.maximum, statistics[band]->maximum)};
    }
    if (range.maximum == table.maximum)
        range.maximum = table.maximum - 1;
    if (HighestBitIndex(std::max(range.maximum, std::abs(range.minimum)), 1) == HighestBitIndex(table.maximum, 1))
        return;
    // In 64 bits, so that data beyond 2^31 does not overflow.
    const int n = HighestBitIndex(range.maximum, 1) + 1;
    const double d = std::ldexp(1.0, n) - 1;
    for (int band = 0; band < raster.BandCount(); ++band) {
        if (!statistics[band])
            continue;
        const PixelRange from{statistics[band]->minimum, statistics[band]->maximum};
        raster.Stretch(
            band, from,
            {table.maximum * from.minimum / d, std::min(table.maximum - 1, table.maximum * from.maximum / d)});
    }
}

/// Where a copy into a raster catalog goes: the catalog, the name of the new item, and whether it replaces the items
/// of that name.
struct CatalogOutput {
    String catalog, name;
    bool replaces = false;
};

/// A catalog that the output names takes a new item named after the input, or after the item that the input is; a
/// name within a catalog is that of the item, which replaces one of that name.
std::optional<CatalogOutput> CatalogOutputOf(const String& output, const String& inputText,
                                             const RasterDataset& input) {
    if (!NamesRasterCatalogOrItem(output))
        return std::nullopt;
    const std::optional<CatalogItemName> item = CatalogItemOfPath(inputText);
    const String inputName = item ? item->name : GPCatalogPath(input.Path()).GetFile();
    const std::optional<DataElement> element = Describe(output);
    if (element && element->Is(DatasetKind::FeatureClass) && IsRasterCatalog(element->schema))
        return CatalogOutput{output, inputName};
    const GPCatalogPath path(output);
    return CatalogOutput{path.GetPath(), path.GetFile().empty() ? inputName : path.GetFile(), true};
}

}  // namespace

class GPCopyRaster final : public ToolComponent<GPCopyRaster> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCopyRaster",
        .classId = "EDDEF8D5-FF4E-4219-81AD-E70D780BADCC"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Copy Raster",
        .summary = "Copies a raster into a new raster dataset, or as an item into a raster catalog, in another "
                   "format, pixel type or NoData value if asked, with its statistics.",
    };

private:
    enum Index {
        InRaster,
        OutRaster,
        ConfigKeyword,
        BackgroundValue,
        NoDataValue,
        OneBitToEightBit,
        ColormapToRgb,
        PixelTypeKeyword,
        ScalePixelValue,
        RgbToColormap,
        FormatKeyword,
        Transform
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        // An image package (.ipk) is a file that holds rasters.
        list.Input("in_raster", {3147, "Input Raster"},
                   DataType::Composite({DataType::RasterDataset, DataType::RasterLayer, DataType::File}));
        list.Output("out_rasterdataset", {2089, "Output Raster Dataset"}, DataType::RasterDatasetOrCatalog);
        list.Input("config_keyword", {2002, "Configuration Keyword"}, DataType::Text)
            .Optional()
            .DefaultEnvironment(GPEnvConstants::c_configKeyword);
        list.Input("background_value", {2583, "Ignore Background Value"}, DataType::Double).Optional();
        list.Input("nodata_value", {2584, "NoData Value"}, DataType::Text).Optional();
        list.Switch("onebit_to_eightbit", {2585, "Convert 1 bit data to 8 bit"}, "OneBitTo8Bit", "NONE", false);
        list.Switch("colormap_to_RGB", {3740, "Colormap to RGB"}, "ColormapToRGB", "NONE", false);
        list.Input("pixel_type", {3128, "Pixel Type"}, DataType::Text).Optional().Keywords(PixelTypeKeywords());
        list.Switch("scale_pixel_value", {5477, "Scale Pixel Value"}, "ScalePixelValue", "NONE", false);
        list.Switch("RGB_to_Colormap", {5476, "RGB To Colormap"}, "RGBToColormap", "NONE", false);
        list.Input("format", {366, "Format"}, DataType::Text).Optional().Keywords(FormatKeywords());
        list.Switch("transform", {367, "Apply Transformation"}, "Transform", "NONE", false);
    }

    /// The formats that the parameter offers; CACHE among them, to be refused by name. A raster goes into a
    /// GeoPackage, or as NITF, by its path alone.
    static constexpr StringView c_formatKeywords =
        "TIFF,IMAGINE Image,BMP,GIF,PNG,JPEG,JP2,GRID,BIL,BSQ,BIP,ENVI,CACHE,MRF";

    static String FormatKeywords() { return String(c_formatKeywords); }

    void Validate(Validation& validation) override {
        if (validation.UpdateValues())
            validation.GenerateDefaultOutputPath(OutRaster, InRaster);
        PopulateConfigKeywordDomain(validation, ConfigKeyword, OutRaster);
        if (validation.UpdateValues() && validation.IsAltered(OutRaster) && !validation.Has(FormatKeyword)) {
            const String format = DeriveRasterFormat(validation.Text(OutRaster));
            const bool offered = std::ranges::any_of(
                Split(c_formatKeywords, ','), [&](const String& keyword) { return EqualsNoCase(keyword, format); });
            if (!format.empty() && offered)
                validation.SetDefault(FormatKeyword, format);
        }
        bool valid = validation.InternalValidate();
        // A package on a web server is fetched when the tool runs; until then there is nothing to check of it.
        if (IsWebPackage(validation.Text(InRaster))) {
            validation.ClearMessage(InRaster);
            valid = !validation.HasError();
        }
        if (!valid)
            return;
        // An input that is no raster to read, such as a file of subdatasets, is refused here, whatever the output.
        if (const String& input = validation.Text(InRaster); !IsWebPackage(input) && !IsImagePackageInput(input)) {
            try {
                OpenRasterParameter(validation, InRaster);
            } catch (const Error& error) {
                return validation.SetBadParameter(InRaster, error.GetMessage());
            }
        }
        if (validation.UpdateValues())
            EnableColourOptions(validation);
        if (const String& format = validation.Text(FormatKeyword); !format.empty()) {
            const RasterFormat* chosenFormat = RasterFormatOfKeyword(format);
            if (chosenFormat && !chosenFormat->writable)
                validation.SetBadParameter(FormatKeyword, msg::FormatNotWritable(chosenFormat->title));
        }
        // The name rules of a GRID, or of a raster whose format the name does not tell.
        if (const String format = validation.Has(FormatKeyword) ? validation.Text(FormatKeyword)
                                                                : DeriveRasterFormat(validation.Text(OutRaster));
            (format.empty() || EqualsNoCase(format, "GRID")) && !NamesRasterCatalogOrItem(validation.Path(OutRaster)))
            TestOutputRasterFileName(validation, OutRaster, InRaster);
    }

    /// The input's bands and cells, or as many bands of bytes as colours or indexes make of them, in the format asked.
    std::optional<RasterCells> OutputCells(const Validation& validation, int parameter) const override {
        const String& input = validation.Text(InRaster);
        if (parameter != OutRaster || IsWebPackage(input) || IsImagePackageInput(input) ||
            NamesRasterCatalogOrItem(validation.Path(OutRaster)))
            return std::nullopt;
        const RasterDataset raster = OpenRasterParameter(validation, InRaster);
        RasterCells cells{
            .bands = raster.BandCount(), .pixelType = raster.GetPixelType(), .format = validation.Text(FormatKeyword)};
        if (validation.Boolean(OneBitToEightBit) && cells.pixelType == PixelType::U1)
            cells.pixelType = PixelType::U8;
        if (const std::optional<PixelType> asked = PixelTypeOfKeyword(validation.Text(PixelTypeKeyword)))
            cells.pixelType = *asked;
        if (validation.Boolean(ColormapToRgb) && cells.bands == 1 && raster.OpenStore()->GetColormap(0))
            cells = {.bands = 3, .pixelType = PixelType::U8, .format = cells.format};
        else if (validation.Boolean(RgbToColormap))
            cells = {.bands = 1, .pixelType = PixelType::U8, .format = cells.format};
        // The copy has the input's grid, unless the environment gives it another or it is transformed.
        const Environment& environment = validation.GetEnvironment();
        const std::optional<Extent> area = environment.GetAOI();
        const bool ownGrid = !environment.Get(GPEnvConstants::c_cellSize).Number() &&
                             !(area && area->rule == Extent::Rule::Specified) &&
                             environment.Get(GPEnvConstants::c_outputCoordinateSystem).Text().empty() &&
                             environment.Get(GPEnvConstants::c_snapRaster).Text().empty() && !raster.Shape().turned &&
                             !StoredTransformationOf(raster);
        if (ownGrid) {
            cells.columns = raster.Grid().columns;
            cells.rows = raster.Grid().rows;
        }
        return cells;
    }

    static bool IsWebPackage(StringView input) { return IsServerAddress(Trim(input)) && IsImagePackageInput(input); }

    /// RGB To Colormap applies only to three bands of 8-bit cells written to an output that keeps them exact, and
    /// Scale Pixel Value only to another pixel type than the input's; the input's NoData is proposed once per change,
    /// that of reals in exponent form.
    static void EnableColourOptions(Validation& validation) {
        const auto disable = [&](int index) {
            validation.Set(index, "NONE");
            validation.EnableParameter(index, false);
        };
        validation.EnableParameter(RgbToColormap, true);
        validation.EnableParameter(ScalePixelValue, true);
        std::optional<RasterDataset> input;
        try {
            if (!IsWebPackage(validation.Text(InRaster)))
                input = OpenRasterParameter(validation, InRaster);
        } catch (const Error&) {
        }
        if (input && input->BandCount() != 3)
            disable(RgbToColormap);
        const PixelType inputType = input ? input->GetPixelType() : PixelType::U8;
        const String pixelType(Trim(validation.Text(PixelTypeKeyword)));
        if (pixelType.empty()) {
            if (inputType != PixelType::U8)
                disable(RgbToColormap);
            disable(ScalePixelValue);
        } else {
            if (!EqualsNoCase(pixelType, "8_BIT_UNSIGNED"))
                disable(RgbToColormap);
            if (PixelTypeOfKeyword(pixelType) == inputType)
                disable(ScalePixelValue);
        }
        const String extension = GPCatalogPath(validation.Text(OutRaster)).GetExtension();
        if (EqualsNoCase(extension, "jp2") || EqualsNoCase(extension, "jpeg") || EqualsNoCase(extension, "jpg"))
            disable(RgbToColormap);
        if (input && validation.IsAltered(InRaster)) {
            if (input->NoData())
                validation.SetDefault(NoDataValue, IsFloatingPoint(input->GetPixelType())
                                                       ? ExponentText(*input->NoData())
                                                       : NumberText(*input->NoData()));
        }
    }

    /// In exponent form, with as many digits as it takes to be read back as the same number: the lowest 32-bit real,
    /// a common NoData, needs more than six.
    static String ExponentText(double value) {
        const String text = Format("{:e}", value);
        return ParseDouble(text) == value ? text : Format("{:.16e}", value);
    }

    void Execute(Execution& run) override {
        std::optional<PackageFolder> package;
        const bool web = IsWebPackage(run.Text(InRaster));
        if (web || IsImagePackageInput(run.Text(InRaster)))
            package.emplace(run.Path(OutRaster));
        const RasterDataset input = package
                                        ? OpenImagePackage(web ? String(Trim(run.Text(InRaster))) : run.Path(InRaster),
                                                           package->Path(), run.Poller())
                                        : OpenRasterParameter(run, InRaster);
        const String& output = run.Path(OutRaster);
        const std::optional<CatalogOutput> intoCatalog = CatalogOutputOf(output, run.Path(InRaster), input);
        // A catalog that takes the copy as an item is added to, not replaced; the raster input is never it.
        if (!intoCatalog)
            run.CheckOutput(output);
        const bool oneBitToEightBit = run.Boolean(OneBitToEightBit), colormapToRgb = run.Boolean(ColormapToRgb),
                   rgbToColormap = run.Boolean(RgbToColormap);
        const std::optional<double> background = run.Double(BackgroundValue);
        const String format = run.Text(FormatKeyword).empty() ? DeriveRasterFormat(output) : run.Text(FormatKeyword);
        if (oneBitToEightBit && EqualsNoCase(format, "MRF"))
            throw Error("An MRF output cannot turn 1-bit cells into 8-bit cells. Choose another format.", E_FAIL);
        // Without any of these the input is converted, and statistics are computed as the environment asks; with
        // one, the cells are copied one by one and statistics are always computed.
        const bool converted = !background && !oneBitToEightBit && !colormapToRgb && !rgbToColormap;
        const std::optional<double> noData = NoDataOfText(run.Text(NoDataValue));

        // The cells as they are stored: a georeference that the grid does not give is applied or kept below.
        Raster raster = Raster::AsStored(input);
        // Background cells are written as NoData: the value given for it, else the input's, else the background.
        raster.IgnoreValue(background);
        if (oneBitToEightBit && raster.GetPixelType() == PixelType::U1) {
            for (int band = 0; band < raster.BandCount(); ++band)
                raster.Stretch(band, {0, 1}, {0, 255});
            raster.SetPixelType(PixelType::U8);
        }
        if (const std::optional<PixelType> type = PixelTypeOfKeyword(run.Text(PixelTypeKeyword))) {
            if (run.Boolean(ScalePixelValue))
                ScalePixelValues(raster, input, *type);
            raster.SetPixelType(*type);
        } else if (!run.Text(PixelTypeKeyword).empty()) {
            throw Error(Format("There is no pixel type {}.", run.Text(PixelTypeKeyword)), E_INVALIDARG);
        }
        // The input's NoData, as it is proposed, leaves each band its own.
        const bool proposed = noData && !run.Parameters()[NoDataValue].altered && raster.NoData() == noData;
        if (noData) {
            if (!proposed)
                raster.SetNoData(noData);
        } else if (run.Boolean(ScalePixelValue) && !input.NoData())
            raster.NeedNoData(true);
        else if (background && !raster.NoData())
            raster.SetNoData(background);
        // Where the user gives neither (the input's NoData is only proposed), the NoData environment's rule applies.
        const bool noDataByRule = !(noData && run.Parameters()[NoDataValue].altered) && !background;
        if (noDataByRule)
            ApplyNoDataEnvironment(run.GetEnvironment(), raster, input.GetPixelType(), RasterFormatOfKeyword(format));
        // A transformation that the input keeps is applied where asked, or where the environment sets the output's
        // extent, cell size or coordinate system; else the cells are copied as they stand and keep it.
        const Environment& environment = run.GetEnvironment();
        const std::optional<StoredTransformation> transformation = StoredTransformationOf(input);
        const std::optional<Extent> area = environment.GetAOI();
        const bool environmentGeometry = environment.Get(GPEnvConstants::c_cellSize).Number() ||
                                         (area && area->rule == Extent::Rule::Specified && !area->envelope.IsEmpty()) ||
                                         !environment.Get(GPEnvConstants::c_outputCoordinateSystem).Text().empty();
        const bool applied = transformation && (run.Boolean(Transform) || environmentGeometry);
        // An image that only the rational polynomial model of its sensor places is shown where the model puts it, at
        // the height about which the model was fitted.
        const std::shared_ptr<const RpcModel> rpc =
            transformation || !(run.Boolean(Transform) || environmentGeometry) ? nullptr : SensorRpcOf(input);
        const auto prepare = [&](Raster& view) {
            if (applied)
                ApplyTransformation(view, *transformation);
            else if (rpc)
                PlaceBySensor(view, input, {.constant = rpc->MeanHeight()},
                              environment.OutputCoordinateSystem().value_or(SpatialReference()));
            // Into the output coordinate system first, where the extent and cell size of the environment then lie.
            ProjectToOutputCoordinateSystem(view, run);
            ApplyRasterEnvironment(view, run);
        };
        prepare(raster);
        if (!applied && rpc)
            run.Inform(msg::PlacedBySensorModel(input.Path(), NumberText(rpc->MeanHeight())));

        RasterWriteOptions options{.format = run.Text(FormatKeyword),
                                   .overwrite = true,
                                   .statistics = true,
                                   .pixelTypeAsked = PixelTypeOfKeyword(run.Text(PixelTypeKeyword)).has_value()};
        if (transformation && !applied)
            options.finish = [&](RasterStore& store) {
                try {
                    StoreTransformation(store, *transformation);
                } catch (const Error& error) {
                    if (error.Status() != E_NOTIMPL || transformation->points.empty())
                        throw;
                    throw Error(Format("{} cannot keep the control points that place the cells of {}: its format "
                                       "keeps none. Write it to a .tif or .img, which keep them, or copy it with "
                                       "transform set to Transform, which lays its cells where the points put them.",
                                       run.Text(OutRaster), input.Path()),
                                E_INVALIDARG);
                }
            };
        // A dataset takes the environment's statistics, compression and pyramids; cells copied one by one always get
        // their statistics. A catalog item takes those of the catalog.
        bool counted = true;
        if (!intoCatalog) {
            counted = ApplyWriteEnvironment(run, options);
            if (!converted && !counted)
                options.statistics = counted = true;
        }
        // The colours of a colormap come from the input's own cells, whatever pixel type was asked for.
        std::optional<std::vector<ColormapEntry>> colormap;
        if (colormapToRgb && input.BandCount() == 1)
            colormap = input.OpenStore()->GetColormap(0);
        const auto write = [&](const String& path, const RasterWriteOptions& written) {
            if (colormap && !colormap->empty()) {
                Raster indexes = Raster::AsStored(input);
                indexes.IgnoreValue(background);
                prepare(indexes);
                Raster rgb = Raster::ColormapToRgb(indexes, *colormap);
                rgb.SetNoData(noData);
                if (noDataByRule)
                    ApplyNoDataEnvironment(environment, rgb, PixelType::U8, RasterFormatOfKeyword(format));
                SaveRaster(rgb, path, written, run.Poller());
            } else if (rgbToColormap) {
                SaveRgbAsColormap(raster, path, written, run.Poller());
            } else {
                // Said once the raster is written, as a write that is refused before it starts computes nothing.
                SaveRaster(raster, path, written, run.Poller());
                if (converted && counted)
                    run.Inform(msg::CalculatingStatistics());
            }
        };
        run.CheckMayCommit();
        if (!intoCatalog)
            return write(output, options);

        const RasterCatalog catalog = RasterCatalog::Open(intoCatalog->catalog);
        RasterCatalogLoader loader(catalog, catalog.IsManaged() ? std::optional(StatisticsOptions{}) : std::nullopt);
        if (catalog.IsManaged()) {
            // The item is the copy as a dataset would be written, held in the row as it stands, with the
            // transformation that it keeps.
            const TemporaryDirectory scratch;
            const std::filesystem::path item =
                WriteItemFile(scratch.Path(), CatalogItemPath(ShownPath(intoCatalog->catalog), intoCatalog->name),
                              [&](const String& path, const RasterWriteOptions& given) {
                                  RasterWriteOptions own = options;
                                  own.format = given.format;
                                  own.lost = given.lost;
                                  own.said = given.said;
                                  write(path, own);
                              });
            loader.LoadGeoTiff(RasterDataset::Open(item.string()), intoCatalog->name, intoCatalog->replaces,
                               run.Poller());
        } else {
            // An unmanaged catalog refers to the input itself, as it stands.
            if (intoCatalog->replaces)
                loader.Replace(input, intoCatalog->name, run.Poller());
            else
                loader.Add(input, intoCatalog->name, run.Poller());
        }
        loader.Commit();
    }
};

template struct ClassRecordOf<GPCopyRaster>;

}  // namespace kessaline
