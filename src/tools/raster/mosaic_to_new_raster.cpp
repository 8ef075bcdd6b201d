/*
 * Builds a new raster from several inputs, either as a dataset in a folder or workspace or as an
 * item of a raster catalog. Validation checks the name, the format and the inputs' band counts,
 * and fills in the derived output path. Execution brings the inputs into one coordinate system,
 * computes the grid that covers them, settles NoData and the output shape, and then writes the
 * mosaic. The two kinds of output share these steps and part at the end, where a catalog item is
 * first written to a temporary directory and then loaded.
 */
#include <cmath>

#include "host/data/feature_dataset.h"
#include "host/data/raster/mosaic.h"
#include "host/data/raster/raster_catalog.h"
#include "host/data/raster/raster_statistics.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPMosaicToNewRaster final : public ToolComponent<GPMosaicToNewRaster> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPMosaicToNewRaster",
        .classId = "F8A77BE5-9557-4AB6-AC76-604EEEB872E5"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Mosaic To New Raster",
        .summary = "Mosaics several rasters into a new raster dataset that covers them all, combining the cells where "
                   "they overlap as the mosaic operator says. In a folder the name's extension gives its format: "
                   ".bmp, .gif, .img, .jpg, .jp2, .png, .tif, the raw bands of .bil, .bsq, .bip or .dat, or none for a "
                   "GRID.",
    };

private:
    // Positions in the list that ParameterInfo builds; a parameter added or moved there needs the
    // same change here.
    enum Index {
        InRasters,
        OutLocation,
        OutName,
        SpatialReferenceOf,
        PixelTypeKeyword,
        CellSize,
        BandCount,
        MosaicMethod,
        ColormapModeKeyword,
        OutRaster
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("input_rasters", {3148, "Input Rasters"}, DataType::MultiValue(RasterInputType()));
        list.Input("output_location", {2045, "Output Location"},
                   DataType::Composite({DataType::Workspace, DataType::Folder, DataType::RasterCatalog}));
        list.Input("raster_dataset_name_with_extension", {3126, "Raster Dataset Name with Extension"}, DataType::Text);
        list.Input("coordinate_system_for_the_raster", {3196, "Spatial Reference for Raster"},
                   DataType::CoordinateSystem)
            .Optional()
            .DefaultEnvironment(GPEnvConstants::c_outputCoordinateSystem)
            .DependsOn(OutLocation);
        list.Input("pixel_type", {3128, "Pixel Type"}, DataType::Text)
            .Optional()
            .Default("8_BIT_UNSIGNED")
            .Keywords(PixelTypeKeywords());
        list.Input("cellsize", {2086, "Cellsize"}, DataType::Double).Optional();
        list.Input("number_of_bands", {3130, "Number of Bands"}, DataType::Long);
        list.Input("mosaic_method", {3150, "Mosaic Operator"}, DataType::Text)
            .Optional()
            .Default("LAST")
            .Keywords("FIRST,LAST,BLEND,MEAN,MINIMUM,MAXIMUM,SUM");
        list.Input("mosaic_colormap_mode", {3163, "Mosaic Colormap Mode"}, DataType::Text)
            .Optional()
            .Default("FIRST")
            .Keywords("REJECT,FIRST,LAST,MATCH");
        list.Derived("output_raster_dataset", {2089, "Output Raster Dataset"}, DataType::RasterDataset);
    }

    /// Whether the output location is a raster catalog, which the mosaic joins as an item.
    static bool IntoCatalog(const ParameterValues& values) {
        // An output location without a data element counts as no catalog, so it is treated as a
        // folder or workspace.
        const DataElement* location = values.Element(OutLocation);
        return location && IsRasterCatalog(location->schema);
    }

    /// In a catalog, the item of the name.
    static String OutputPath(const ParameterValues& values) {
        if (IntoCatalog(values))
            return CatalogItemPath(values.Path(OutLocation), values.Text(OutName));
        GPCatalogPath path(values.Path(OutLocation));
        path.AppendFile(values.Text(OutName));
        return path.Text();
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        const std::optional<int> bands = validation.Long(BandCount);
        // A count below one is reported by itself, and the format check, which takes the count, is
        // then skipped.
        if (bands && *bands < 1) {
            validation.SetBadParameter(BandCount, msg::TooFewBands());
        } else if (validation.Has(OutLocation) && !validation.HasError(OutLocation) && !IntoCatalog(validation)) {
            // An empty band count is none, which tests no name length.
            CheckNewRasterFormat(validation, {OutLocation, OutName, PixelTypeKeyword}, bands.value_or(0),
                                 c_mosaicExtensions);
        }
        if (bands) {
            // The inputs may be opened on all threads; the first in their order that differs is named.
            const StringArray inputs = validation.Texts(InRasters);
            std::vector<std::optional<int>> counts(inputs.size());
            // Threads write to different elements at the same time. A vector of char allows that,
            // while a vector of bool packs its elements into shared bits and would make these
            // writes a data race.
            std::vector<char> lastIsAlpha(inputs.size());
            // One slot for each input, so that a failure on a worker thread is kept with its
            // position and can be thrown again later in input order.
            std::vector<std::exception_ptr> failures(inputs.size());
            ForEachRasterPath(inputs, [&](size_t i) {
                try {
                    if (RasterExists(inputs[i])) {
                        const RasterDataset input = RasterDataset::Open(inputs[i]);
                        // The run takes the first input's system for the mosaic's; it is read meanwhile.
                        if (i == 0)
                            input.Shape().wkt.ReadAhead();
                        input.RequireBands();
                        counts[i] = input.BandCount();
                        // Band indexes start at zero: in an input of 4 bands, the alpha band
                        // counts as last when its index is 3.
                        lastIsAlpha[i] = input.Shape().alphaBand == input.BandCount() - 1;
                    }
                } catch (...) {
                    failures[i] = std::current_exception();
                }
            });
            // Walking the results in order makes the outcome independent of thread timing. A
            // mismatch in the second input ends the loop before a failure in the third is looked
            // at, while a failure in the first is thrown before either. Inputs that do not exist
            // have no count and are passed over.
            for (size_t i = 0; i < inputs.size(); ++i) {
                if (failures[i])
                    std::rethrow_exception(failures[i]);
                if (counts[i] && *counts[i] != *bands) {
                    // A mosaic of as many bands keeps an alpha band as such, and the transparency of its cells.
                    String detail =
                        Format("It has {} band{}, the output {}.", *counts[i], *counts[i] == 1 ? "" : "s", *bands);
                    if (lastIsAlpha[i])
                        detail +=
                            Format(" Its last band is its alpha band, which a mosaic of {} bands keeps as its own.",
                                   *counts[i]);
                    validation.SetBadParameter(InRasters, msg::BandCountsDiffer(inputs[i]).With(detail));
                    break;
                }
            }
        }
        if (validation.Has(OutLocation) && validation.Has(OutName) && !validation.HasError(OutLocation)) {
            const String path = OutputPath(validation);
            // The check of the path depends on UpdateValues, but the derived output is set either
            // way.
            if (validation.UpdateValues())
                CheckNewRasterPath(validation, OutName, path);
            validation.Set(OutRaster, path);
        }
    }

    /// The bands and pixel type asked for.
    std::optional<RasterCells> OutputCells(const Validation& validation, int parameter) const override {
        // A catalog item gets no cell description here, nor does a parameter other than the output
        // raster.
        if (parameter != OutRaster || IntoCatalog(validation))
            return std::nullopt;
        return NewRasterCells(validation, PixelTypeKeyword, BandCount);
    }

    void Execute(Execution& run) override {
        const String path = OutputPath(run);
        // Holds a value exactly when the output goes into a catalog; the later steps test it to
        // choose between the two ways of saving.
        std::optional<RasterCatalog> catalog;
        if (IntoCatalog(run)) {
            catalog.emplace(RasterCatalog::Open(run.Path(OutLocation)));
            if (!catalog->IsManaged())
                throw Error(msg::UnmanagedCatalogTarget(run.Path(OutLocation)), E_FAIL);
        }
        const String& pixelText = run.Text(PixelTypeKeyword);
        const std::optional<PixelType> type = NewRasterPixelType(run, PixelTypeKeyword);
        if (!type)
            throw Error(Format("There is no pixel type {}.", pixelText), E_INVALIDARG);
        // A missing count stands for one band. Zero or a negative count is refused here as well,
        // because the output shape is built from this number.
        const int bands = run.Long(BandCount).value_or(1);
        if (bands < 1)
            throw Error(msg::TooFewBands(), E_INVALIDARG);
        // Zero stands for no cell size given, and the cells of the first input then serve as the
        // model.
        const double cellSize = run.Double(CellSize).value_or(0);
        // Reals hold the values that inputs of different scales stand for; whole numbers keep the stored cells.
        const MosaicOptions options{.op = MosaicOperatorOfKeyword(run.Text(MosaicMethod)),
                                    .colormap = ColormapModeOfKeyword(run.Text(ColormapModeKeyword)),
                                    .valuesWhereScalesDiffer = IsFloatingPoint(*type)};

        const std::vector<RasterDataset> datasets = OpenRasters(run.Texts(InRasters));
        // The steps below take the front of this list and of the inputs made from it, so an empty
        // list has to stop here.
        if (datasets.empty())
            throw Error(msg::CannotReadParameter(run.Parameters()[InRasters].name), E_FAIL);
        const std::optional<SpatialReference> chosen = run.Get<SpatialReference>(SpatialReferenceOf);
        // A coordinate system that is set but unknown is treated like one left out, and the first
        // input's system is used.
        const SpatialReference reference =
            chosen && !chosen->IsUnknown() ? *chosen : datasets.front().GetSpatialReference();
        std::vector<Raster> inputs;
        // The texts run parallel to the opened datasets, so the same index names the same input in
        // both.
        const StringArray texts = run.Texts(InRasters);
        for (size_t i = 0; i < datasets.size(); ++i) {
            // An input of another system is shown in the mosaic's, where the extent environment then lies.
            inputs.emplace_back(datasets[i]);
            PlaceInOutputSystem(inputs.back(), texts.at(i), reference, run);
            ApplyRasterEnvironment(inputs.back(), run, false);
        }
        // The loading route of other systems takes its inputs one by one and says so; the cells are the same.
        const bool loading = GPCatalogPath(path).Format() != DataFormat::Shp || inputs.size() == 1 ||
                             options.colormap != ColormapMode::First ||
                             (datasets.front().BandCount() == 1 && inputs.front().SourceColormap(0));
        // The messages are left out only when the path's format is Shp, there are several inputs,
        // the colormap mode is FIRST, and the first input is not a single band with a colormap.
        if (loading) {
            for (const String& input : run.Texts(InRasters))
                run.Inform(msg::Loading(input));
        }

        // Taken after the inputs were placed in the output system, so the cell sizes are in its
        // units. A given cell size replaces both width and height, which makes the cells square.
        RasterGrid like = inputs.front().Grid();
        if (cellSize > 0)
            like.cellWidth = like.cellHeight = cellSize;
        RasterGrid grid = Mosaic::UnionGrid(inputs, like);
        if (cellSize > 0) {
            // Whole cells from the upper left corner, as the other mosaic routes size their inputs.
            const WKSEnvelope extent = grid.Extent();
            // Adding 0.99 before the cast rounds a partial cell up, unless it is less than about a
            // hundredth of a cell. With cells of 10, a width of 100 gives 10 columns, 100.5 gives
            // 11, and 100.05 gives 10 because 10.995 is cut to 10.
            grid.columns = static_cast<int64_t>(extent.Width() / cellSize + 0.99);
            grid.rows = static_cast<int64_t>(extent.Height() / cellSize + 0.99);
        }
        // An output that cannot be made is refused before its NoData is told.
        if (!catalog) {
            run.CheckOutput(path);
            RequireRasterStore(path);
        }
        // The NoData values come from the datasets as opened, not from the placed inputs.
        std::vector<std::vector<std::optional<double>>> named;
        for (const RasterDataset& dataset : datasets)
            named.push_back(dataset.Shape().noData);
        // This call and the shape below still read the inputs, so both must come before the inputs
        // are moved into the mosaic. The grid must have its final size by now as well.
        std::vector<std::optional<double>> noData = Mosaic::NoDataOf(
            named, bands, inputs, grid, *type, path, [&](const String& what) { run.Warn(what); }, run.Poller());
        const RasterShape shape = DrawnFrom({.grid = grid,
                                             .bands = bands,
                                             .pixelType = *type,
                                             .noData = std::move(noData),
                                             .wkt = reference.Wkt(SpatialReference::WktDialect::Version1)},
                                            inputs);
        const RasterStatisticsSetting statistics = StatisticsSettingOf(run.GetEnvironment());
        // The inputs are moved from here and must not be used afterwards.
        const Mosaic mosaic(std::move(inputs), grid, options);
        // The catalog route ends here. SaveItem makes its own check of the name and its own call
        // to CheckMayCommit, so the steps below apply to a dataset alone.
        if (catalog) {
            SaveItem(run, *catalog, mosaic, shape, statistics);
            run.Set(OutRaster, path);
            return;
        }
        run.CheckMayCommit();
        const Poll poll = run.Poller();
        // True when the statistics skip no cells and ignore no values, in which case they can be
        // requested as part of the write. A skip of 2 in either direction, or one ignored value,
        // sends them through the separate calculation below.
        const bool everyCell = statistics.skipX == 1 && statistics.skipY == 1 && statistics.ignoreValues.empty();
        RasterWriteOptions written{.overwrite = true,
                                   .statistics = statistics.calculate && everyCell,
                                   .pixelTypeAsked = !Trim(pixelText).empty()};
        // Counted otherwise, they are counted before the mosaic appears, and appear with it.
        if (statistics.calculate && !everyCell)
            written.beforePublishing = [&](const RasterDataset& mosaicked) {
                // The closure holds references to the statistics settings and the poller of this
                // method, so it must not be kept after the method returns.
                CalculateStatistics(
                    mosaicked,
                    {.skipX = statistics.skipX, .skipY = statistics.skipY, .ignoreValues = statistics.ignoreValues},
                    poll);
            };
        ApplyWriteEnvironment(run, written);
        SaveMosaic(mosaic, path, shape, written, poll);
        run.Set(OutRaster, path);
    }

    /// The mosaic joins the catalog as the item of the name, in place of one of that name, in one edit.
    void SaveItem(Execution& run, const RasterCatalog& catalog, const Mosaic& mosaic, const RasterShape& shape,
                  const RasterStatisticsSetting& statistics) {
        const String& name = run.Text(OutName);
        // Without permission to overwrite, an item of the same name stops the work before any
        // cells are written.
        if (!run.GetEnvironment().overwriteOutputs && !ItemsNamed(catalog, name).empty())
            throw Error(msg::OutputExists(CatalogItemPath(catalog.GetTable().Path(), name)), E_ALREADY_EXISTS);
        // Declared before the dataset and the loader, so it is destroyed after them and the
        // temporary file outlasts the objects that use it.
        const TemporaryDirectory scratch;
        // WriteItemFile supplies the path and the write options to the callback and returns the
        // file to open, so the mosaic is written in full before the loader sees it.
        const RasterDataset mosaicked = RasterDataset::Open(
            WriteItemFile(scratch.Path(), CatalogItemPath(ShownPath(catalog.GetTable().Path()), name),
                          [&](const String& path, const RasterWriteOptions& options) {
                              SaveMosaic(mosaic, path, shape, options, run.Poller());
                          })
                .string());
        // Stays empty when no statistics are wanted, and the loader is given that absence instead
        // of default options.
        std::optional<StatisticsOptions> counted;
        if (statistics.calculate)
            counted = StatisticsOptions{
                .skipX = statistics.skipX, .skipY = statistics.skipY, .ignoreValues = statistics.ignoreValues};
        RasterCatalogLoader loader(catalog, counted);
        loader.Replace(mosaicked, name, run.Poller());
        // Asked after the loading, which can take long, and just before the commit, so that a
        // refusal thrown here leaves the edit uncommitted.
        run.CheckMayCommit();
        loader.Commit();
    }
};

template struct ClassRecordOf<GPMosaicToNewRaster>;

}  // namespace kessaline
