/*
 * Gathers the settings for a mosaic dataset's overviews into one OverviewDefinition, hands it to
 * DefineOverviews, and then has BuildOverviews define the missing tiles without generating them.
 * Before that, validation checks the numbers and lets the chosen mosaic's data type, band count
 * and cell type decide which resampling and compression are proposed. The extent comes from the
 * first source that supplies one: the extent parameter, the template dataset, or the area of
 * interest.
 */
#include "host/data/catalog.h"
#include "host/data/mosaic/mosaic_operations.h"
#include "server/image_tool.h"
#include "server/messages.h"
#include "tools/mosaic/messages.h"

namespace kessaline {

class GPDefineOverviews final : public ImageToolComponent<GPDefineOverviews> {
public:
    GPDefineOverviews() { inputParameterIndex = InMosaic; }

    static constexpr ToolInfo c_info{
        .className = "GPDefineOverviews",
        .classId = "10DDE9FE-7877-402D-BDD6-25740872B6D2"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Define Overviews",
        .summary = "Says how the overviews of a mosaic dataset are to be made: where, over which extent, from which "
                   "cell size, in tiles of what size, each level how much coarser, and how they are compressed.",
    };

private:
    // These positions index the parameters, so the order must match that of the calls in
    // ParameterInfo.
    enum Index {
        InMosaic,
        Folder,
        TemplateDataset,
        ExtentValue,
        PixelSize,
        Levels,
        TileRows,
        TileColumns,
        Factor,
        Force,
        ResamplingMethod,
        CompressionMethod,
        Quality,
        Output
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        const Label tiles{0, "Overview Tile Parameters"}, images{0, "Overview Image Parameters"};
        AddMosaicDatasetParameter(list, Direction::Input);
        list.Input("overview_image_folder", {2045, "Output Location"}, DataType::Folder).Optional();
        list.Input("in_template_dataset", {86, "Extent from Dataset"}, DataType::Dataset).Optional();
        list.Input("extent", {99, "Extent"}, DataType::Envelope).Optional();
        list.Input("pixel_size", {100, "Pixel Size"}, DataType::Double).Optional().Category(tiles);
        list.Input("number_of_levels", {110, "Number Of Levels"}, DataType::Long).Optional().Category(tiles);
        // The defaults given as text here appear again as fallbacks in ExecuteImpl, for a
        // parameter that arrives empty; a change to one needs the same change to the other.
        list.Input("tile_rows", {101, "Number Of Rows"}, DataType::Long).Optional("5120").Category(tiles);
        list.Input("tile_cols", {102, "Number Of Columns"}, DataType::Long).Optional("5120").Category(tiles);
        list.Input("overview_factor", {111, "Overview Sampling Factor"}, DataType::Long)
            .Optional("3")
            .Within(Domain::Range(2, 10))
            .Category(tiles);
        list.Switch("force_overview_tiles", {154, "Force Overview Tiles"}, "FORCE_OVERVIEW_TILES",
                    "NO_FORCE_OVERVIEW_TILES", false)
            .Category(tiles);
        list.Input("resampling_method", {104, "Resampling Method"}, DataType::Text)
            .Optional("BILINEAR")
            .Keywords("NEAREST,BILINEAR,CUBIC")
            .Category(images);
        list.Input("compression_method", {106, "Compression Method"}, DataType::Text)
            .Optional("JPEG")
            .Keywords(c_compressions)
            .Category(images);
        list.Input("compression_quality", {107, "Compression Quality"}, DataType::Long).Optional("80").Category(images);
        AddMosaicDatasetParameter(list, Direction::Output, InMosaic);
    }

    // This list is the domain until a mosaic has been examined; ProposeImageSettings then puts one
    // of the three in its place.
    static constexpr StringView c_compressions = "NONE,JPEG,LZW";
    static constexpr StringView c_thematicCompressions = "NONE,LZW";
    static constexpr StringView c_colourCompressions = "NONE,JPEG,JPEG_YCBCR,LZW";

    void Validate(Validation& validation) override {
        // The proposals come first because they may set the compression method, which decides just
        // below whether the quality is enabled.
        if (validation.IsAltered(InMosaic) && CheckMosaicParameter(validation, InMosaic, true))
            ProposeImageSettings(validation, MosaicDataset::Open(MosaicPath(validation, InMosaic)));
        // Only JPEG has a quality.
        const String compression = ToUpper(Trim(validation.Text(CompressionMethod)));
        validation.EnableParameter(Quality, compression == "JPEG" || compression == "JPEG_YCBCR");
        // Written as a negated comparison so that a value that cannot be compared, such as NaN, is
        // refused along with zero and negative sizes.
        if (validation.IsAltered(PixelSize) && validation.Has(PixelSize) && !(validation.Double(PixelSize) > 0))
            validation.SetBadParameter(PixelSize, msg::CellSizeNotPositive());
        // The least value allowed is -1, which is also what ExecuteImpl passes on when no number
        // of levels is given; 0 passes and -2 is refused.
        if (validation.Has(Levels) && validation.Long(Levels).value_or(0) < -1)
            validation.SetBadParameter(Levels, msg::NumberBelowLeast(validation.Text(Levels), "-1"));
        for (const int index : {TileRows, TileColumns}) {
            if (validation.Has(index) && validation.Long(index).value_or(1) <= 0)
                validation.SetBadParameter(index, msg::DimensionNotPositive());
        }
        // A factor of 1 would make a level no coarser than the one before it.
        if (validation.Has(Factor) && validation.Long(Factor).value_or(3) <= 1)
            validation.SetBadParameter(Factor, msg::FactorNotAboveOne());
        // Both ends, 0 and 100, are allowed.
        if (validation.Has(Quality) && (validation.Long(Quality).value_or(0) < 0 || validation.Long(Quality) > 100))
            validation.SetBadParameter(Quality, msg::OverviewQualityOutOfRange());
    }

    /// Thematic data (classes, not measures) are resampled by the nearest cell and never compressed with loss, nor
    /// are cells other than bytes, which JPEG does not hold; three bands of one byte may also be compressed as JPEG in
    /// YCbCr. Values the user gave stay, so that the
    /// domain then judges them.
    static void ProposeImageSettings(Validation& validation, const MosaicDataset& mosaic) {
        const MosaicDefinition& definition = mosaic.Definition();
        const auto type = definition.properties.find("DataType");
        // A mosaic without the DataType property is treated as not thematic.
        const bool thematic = type != definition.properties.end() && EqualsNoCase(type->second, "Thematic");
        if (thematic) {
            // Interpolating between class codes invents classes: halfway between 2 and 4 lies 3,
            // which may mean something unrelated. The choice is therefore fixed and the parameter
            // disabled.
            validation.Set(ResamplingMethod, "NEAREST");
            validation.EnableParameter(ResamplingMethod, false);
        } else {
            // Needed when the user goes from a thematic mosaic to another one, as the parameter
            // would otherwise stay disabled.
            validation.EnableParameter(ResamplingMethod, true);
        }
        int bands = definition.bandCount;
        // A definition without a pixel type counts as bytes, and so does an item whose keyword is
        // not recognised.
        bool bytes = definition.pixelType.value_or(PixelType::U8) == PixelType::U8;
        // Only primary items are weighed. The band count can only rise and the byte flag can only
        // fall: a definition of 1 band with a primary item of 3 gives 3, and a single 16-bit item
        // makes the flag false whatever follows.
        for (const MosaicItem& item : mosaic.Items()) {
            if (item.category != c_primaryItem)
                continue;
            bands = std::max(bands, item.bands);
            bytes = bytes && PixelTypeOfKeyword(item.pixelType).value_or(PixelType::U8) == PixelType::U8;
        }
        // The thematic test goes first, so three byte bands of classes still get the lossless
        // list. Four byte bands get the general list, without JPEG_YCBCR.
        const StringView domain = thematic              ? c_thematicCompressions
                                  : bands == 3 && bytes ? c_colourCompressions
                                                        : c_compressions;
        // The value proposed afterwards is in whichever list is set: LZW stands in all three, and
        // JPEG is proposed only for data that are not thematic, whose lists both hold it.
        validation.SetDomain(CompressionMethod, Domain::Keywords(domain));
        // JPEG holds bytes alone, so that other cells are proposed LZW.
        if (!validation.IsAltered(CompressionMethod))
            validation.Set(CompressionMethod, thematic || !bytes ? "LZW" : "JPEG");
    }

    /// The extent of a raster, a mosaic dataset or a feature class.
    static WKSEnvelope TemplateExtent(const String& path) {
        // Rasters and mosaics answer through their grid. Everything else, including a path for
        // which Describe returns nothing, is opened as a table.
        if (const std::optional<DataElement> element = Describe(path);
            element && (element->Is(DatasetKind::RasterDataset) || element->Is(DatasetKind::MosaicDataset)))
            return RasterDataset::Open(path).Grid().Extent();
        return OpenTable(path)->Extent();
    }

    void ExecuteImpl(Execution& run, const ImageRunSettings& settings) override {
        MosaicDataset& mosaic = RequireMosaic(settings, true);
        run.Set(Output, mosaic.Path());
        // Here 0 for the cell size and -1 for the levels mean that none was given, and
        // DefineOverviews receives them as they are.
        OverviewDefinition definition{.folder = run.Text(Folder),
                                      .pixelSize = run.Double(PixelSize).value_or(0),
                                      .levels = run.Long(Levels).value_or(-1),
                                      .tileRows = run.Long(TileRows).value_or(5120),
                                      .tileColumns = run.Long(TileColumns).value_or(5120),
                                      .factor = run.Long(Factor).value_or(3),
                                      .force = run.Boolean(Force),
                                      .resampling = run.Has(ResamplingMethod) ? run.Text(ResamplingMethod) : "BILINEAR",
                                      .compression = run.Has(CompressionMethod) ? run.Text(CompressionMethod) : "JPEG",
                                      .quality = run.Long(Quality).value_or(80)};
        // An extent entered directly wins over the template, which is then not even opened. The
        // area of interest is consulted only if neither gave one.
        if (run.Has(ExtentValue))
            definition.extent = run.Get<WKSEnvelope>(ExtentValue);
        else if (run.Has(TemplateDataset))
            definition.extent = TemplateExtent(run.Path(TemplateDataset));
        // Without one the overviews cover the whole mosaic dataset, as far as its items reach then.
        if (settings.areaOfInterest && !definition.extent)
            definition.extent = run.ProcessingExtentIn(mosaic.Reference());
        // An extent exactly equal to the envelope of the boundary is the same as no extent, and
        // dropping it keeps the overviews tied to the whole mosaic instead of to fixed
        // coordinates. The emptiness test comes before the envelope is asked for, as an empty
        // boundary has none worth comparing.
        if (definition.extent && !mosaic.Boundary().IsEmpty() && *definition.extent == mosaic.Boundary().Envelope())
            definition.extent.reset();
        // The definition has to be in place before the next call, which works out the tiles from
        // the mosaic and is given no settings of its own beyond the two flags.
        DefineOverviews(mosaic, definition);
        BuildOverviews(mosaic, {.defineMissingTiles = true, .generate = false}, run.Poller());
        // If this throws, Finish is not reached.
        run.CheckMayCommit();
        mosaic.Finish();
    }
};

// Instantiated explicitly so that the record for this tool is emitted in this translation unit.
template struct ClassRecordOf<GPDefineOverviews>;

}  // namespace kessaline
