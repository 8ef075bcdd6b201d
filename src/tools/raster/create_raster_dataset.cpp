/*
 * Creates a raster dataset that is only a placeholder: one cell without data, marked as empty,
 * carrying the pixel type, bands, cell size and coordinate system that later mosaics take over.
 * Validation checks the band count, the format and the path, and OutputCells describes the
 * result's bands and pixel type from the parameters alone. Execution checks the values again, puts
 * them into a RasterShape and RasterWriteOptions and passes both to CreateEmptyRaster.
 */
#include "server/parameter_checks.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPCreateRasterDataset final : public ToolComponent<GPCreateRasterDataset> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateRasterDataset",
        .classId = "6A5A85D7-4119-4EF7-B970-A437FE02D4EE"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Raster Dataset",
        .summary = "Makes an empty raster dataset of a pixel type, cell size, coordinate system and number of bands, "
                   "for mosaics to fill.",
    };

private:
    // Matches the order of registration in ParameterInfo. An enumerator named just PixelType or
    // SpatialReference would hide the type of that name, which the methods below use.
    enum Index {
        OutPath,
        OutName,
        CellSize,
        PixelTypeKeyword,
        SpatialReferenceOf,
        BandCount,
        ConfigKeyword,
        Pyramids,
        TileSize,
        Compression,
        PyramidOrigin,
        OutRaster
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("out_path", {2045, "Output Location"}, DataType::Composite({DataType::Workspace, DataType::Folder}));
        list.Input("out_name", {3126, "Raster Dataset Name with Extension"}, DataType::Text);
        list.Input("cellsize", {2086, "Cellsize"}, DataType::Double).Optional().Within(Domain::Range(0, c_infinity));
        list.Input("pixel_type", {3128, "Pixel Type"}, DataType::Text)
            .Default("8_BIT_UNSIGNED")
            .Keywords(PixelTypeKeywords());
        list.Input("raster_spatial_reference", {3196, "Spatial Reference for Raster"}, DataType::CoordinateSystem)
            .Optional()
            .DefaultEnvironment(GPEnvConstants::c_outputCoordinateSystem)
            .DependsOn(OutPath);
        list.Input("number_of_bands", {3130, "Number of Bands"}, DataType::Long).Default("1");
        const Label settings{2098, "Geodatabase Settings (optional)"};
        list.Input("config_keyword", {2002, "Configuration Keyword"}, DataType::Text)
            .Optional()
            .DefaultEnvironment(GPEnvConstants::c_configKeyword)
            .Category(settings);
        list.Input("pyramids", {3131, "Create pyramids"}, DataType::Text)
            .Optional()
            .DefaultEnvironment(GPEnvConstants::c_pyramid)
            .Category(settings);
        list.Input("tile_size", {3133, "Tile size"}, DataType::TileSize)
            .Optional("128 128")
            .DefaultEnvironment(GPEnvConstants::c_tileSize)
            .Category(settings);
        list.Input("compression", {3135, "Compression"}, DataType::Text)
            .Optional()
            .DefaultEnvironment(GPEnvConstants::c_compression)
            .Category(settings);
        list.Input("pyramid_origin", {2377, "Pyramid Reference Point"}, DataType::Point).Optional().Category(settings);
        list.Derived("out_raster_dataset", {2089, "Output Raster Dataset"}, DataType::RasterDataset);
    }

    void Validate(Validation& validation) override {
        // Done before InternalValidate, so that the keywords of the chosen location are in place
        // when the parameters are checked.
        PopulateConfigKeywordDomain(validation, ConfigKeyword, OutPath);
        validation.InternalValidate();
        // A missing band count is treated as 1, here as in Execute.
        const int bands = validation.Long(BandCount).value_or(1);
        // The format check takes the band count as input, so it is reached only with a count that
        // makes sense.
        if (validation.Has(BandCount) && bands < 1)
            validation.SetBadParameter(BandCount, msg::TooFewBands());
        else if (validation.Has(OutPath) && !validation.HasError(OutPath))
            CheckNewRasterFormat(validation, {OutPath, OutName, PixelTypeKeyword}, bands, c_newRasterExtensions);
        // Independent of the check above: a bad band count does not keep the output path from
        // being checked and set.
        if (validation.Has(OutPath) && validation.Has(OutName) && !validation.HasError(OutPath)) {
            const String path = OutputPath(validation);
            CheckNewRasterPath(validation, OutName, path);
            validation.Set(OutRaster, path);
        }
    }

    static String OutputPath(const ParameterValues& values) {
        GPCatalogPath path(values.Path(OutPath));
        path.AppendFile(values.Text(OutName));
        return path.Text();
    }

    /// The bands and pixel type asked for.
    std::optional<RasterCells> OutputCells(const Validation& validation, int parameter) const override {
        // Answers for the derived output only; for other parameters it has nothing to tell.
        return parameter == OutRaster ? NewRasterCells(validation, PixelTypeKeyword, BandCount) : std::nullopt;
    }

    void Execute(Execution& run) override {
        const String path = OutputPath(run);
        // Besides the cell type, this decides the no-data value set further down: the largest
        // value of the type's range, repeated for each band. For 8-bit unsigned cells that is 255.
        const std::optional<PixelType> type = PixelTypeOfKeyword(run.Text(PixelTypeKeyword));
        if (!type)
            throw Error(Format("There is no pixel type {}.", run.Text(PixelTypeKeyword)), E_INVALIDARG);
        // Without a cell size the cell is 1 unit wide and high.
        const double cellSize = run.Double(CellSize).value_or(1);
        // Phrased so that NaN fails as well as 0 and negative sizes.
        if (!(cellSize > 0))
            throw Error(Format("The cell size must be greater than 0; it is {}.", NumberText(cellSize)), E_INVALIDARG);
        const int bands = run.Long(BandCount).value_or(1);
        // Must come before the no-data vector is built, because a negative count would turn into a
        // huge size there.
        if (bands < 1)
            throw Error(msg::TooFewBands(), E_INVALIDARG);
        const SpatialReference reference = run.Get<SpatialReference>(SpatialReferenceOf).value_or(SpatialReference());
        // Without a reference point the origin is x 0 and y one cell size. At a size of 30 that is
        // {0, 30}, and a cell hanging below it ends at y 0. The cell size therefore has to be
        // checked first.
        const WKSPoint origin = run.Get<WKSPoint>(PyramidOrigin).value_or(WKSPoint{0, cellSize});
        // The options below allow overwriting, so both checks have to pass before
        // CreateEmptyRaster is reached.
        run.CheckOutput(path);
        run.CheckMayCommit();
        // An empty dataset is one cell with no data, which a mosaic into it replaces.
        const RasterShape shape{.grid = {1, 1, origin.x, origin.y, cellSize, cellSize},
                                .bands = bands,
                                .pixelType = *type,
                                .noData = std::vector(bands, std::optional(RangeOf(*type).maximum)),
                                .wkt = reference.Wkt(SpatialReference::WktDialect::Version1),
                                .placed = true};
        // The EMPTY property is what tells this placeholder from a real raster of one cell.
        RasterWriteOptions options{.properties = {{"EMPTY", "YES"}}, .overwrite = true};
        // The blocks that a mosaic into it keeps.
        if (const auto tiles = run.Get<std::array<int, 2>>(TileSize)) {
            // Columns come first in the pair, then rows. The flag records that the size was asked
            // for, which the numbers alone could not show if they equalled the defaults.
            options.tileColumns = (*tiles)[0];
            options.tileRows = (*tiles)[1];
            options.tileSizeAsked = true;
        }
        // Its own compression holds over the run's setting.
        if (const std::optional<RasterCompression> compression = RasterCompressionOf(run.Text(Compression))) {
            // Keyword and quality come from the same parsed text and are set together. If the text
            // yields no compression, both keep the defaults of the options.
            options.compression = compression->keyword;
            options.compressionQuality = compression->quality;
        }
        // The derived output is set only after this returns, so a failed creation hands no path
        // on.
        CreateEmptyRaster(path, shape, options);
        run.Set(OutRaster, path);
    }
};

template struct ClassRecordOf<GPCreateRasterDataset>;

}  // namespace kessaline
