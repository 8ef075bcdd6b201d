/*
 * Writes the tiling scheme from which a tile cache can be built. While the parameters are edited,
 * validation fills them in: levels come from a fixed ladder of scales fitted to the raster's cells
 * or the map's extent, or are copied from a predefined scheme. Execution does not suggest
 * anything; it builds the scheme from the parameter values as they stand and derives scales from
 * cell sizes or the reverse. With a predefined scheme the spatial reference comes from that scheme
 * and not from the input, so validation first compares the two.
 */
#include <cmath>

#include "host/data/catalog.h"
#include "host/framework/messages.h"
#include "server/tilecache/messages.h"
#include "server/tilecache/tile_cache_tools.h"
#include "server/tool_component.h"

namespace kessaline {
namespace {

/// The scales that suggested levels start from, from the finest; the ladder doubles but for 64,000 to 125,000 and
/// 64,000,000 to 125,000,000.
constexpr int64_t c_ladder[] = {125,     250,      500,      1000,     2000,      4000,      8000,     16000,
                                32000,   64000,    125000,   250000,   500000,    1000000,   2000000,  4000000,
                                8000000, 16000000, 32000000, 64000000, 125000000, 250000000, 500000000};
// Caps the number of suggested levels and equals the number of steps in the ladder.
// SuggestedScales also uses it to bound its index, so the two must change together.
constexpr int c_mostLevels = 23;

// Widths and heights offered for a tile. LoadPredefinedScheme spells out the same four sizes, so a
// new one has to be added there as well.
constexpr Keyword<int> c_tileSizes[] = {
    {"128 x 128", 128}, {"256 x 256", 256}, {"512 x 512", 512}, {"1024 x 1024", 1024}};

/// The levels suggested for a raster of cells of `cellSize` map units: `count` levels on the ladder, halving from
/// one to the next, whose finest lies just below the raster's own scale.
std::vector<double> SuggestedScales(double cellSize, double mapUnitsPerPixel, int count) {
    count = std::min(count, c_mostLevels);
    // Scale at which one cell covers one pixel. A factor of 0 or less gives 0, and the suggestion
    // then starts at the fine end of the ladder.
    const double native = mapUnitsPerPixel > 0 ? cellSize / mapUnitsPerPixel : 0;
    int base = 0;
    // Finds the last step that is not above the native scale. With cells of 10 units and a factor
    // of 0.00025 the native scale is 40000; the first step above it is 64000, so base points to
    // 32000. For a native scale below 125 the max keeps base at 0 instead of -1.
    for (int i = 0; i < std::ssize(c_ladder); ++i) {
        if (static_cast<double>(c_ladder[i]) > native) {
            base = std::max(i - 1, 0);
            break;
        }
    }
    // One past the ladder index of the coarsest level. In the example above, with a count of 3,
    // base is 8 and top is 11, so the coarsest scale is step 10, 125000. The cap keeps the index
    // inside the ladder, at the price of fewer levels than asked for near its coarse end.
    const int top = std::min(count + base, c_mostLevels - 1);
    std::vector<double> scales;
    double scale = top >= 1 ? static_cast<double>(c_ladder[top - 1]) : 0;
    // Halves the scale instead of stepping down the ladder, so each level is exactly half the one
    // before: 125000, 62500, 31250. The last differs from the ladder's 32000 because the ladder
    // does not double between 64000 and 125000.
    for (int level = 0; level < top - base; ++level, scale *= 0.5)
        scales.push_back(scale);
    return scales;
}

/// The levels suggested for a map whose data shows whole in one tile at `wholeScale`: `count` levels halving from the
/// first step of the ladder above it; none where the ladder has no such step.
std::vector<double> SuggestedMapScales(double wholeScale, int count) {
    count = std::min(count, c_mostLevels);
    // Strictly above, so that the data fits the first level with some room: a whole scale of
    // 400000 starts at 500000 and, for three levels, goes on to 250000 and 125000. A whole scale
    // of exactly 500000 starts at 1000000.
    const auto above =
        std::ranges::find_if(c_ladder, [&](int64_t step) { return static_cast<double>(step) > wholeScale; });
    std::vector<double> scales;
    if (above == std::end(c_ladder))
        return scales;
    double scale = static_cast<double>(*above);
    for (int level = 0; level < count; ++level, scale *= 0.5)
        scales.push_back(scale);
    return scales;
}

/// What the scheme is made for: a raster, or the map that a document shows.
struct SchemeSource {
    SpatialReference reference;
    WKSEnvelope extent;
    // Stays 0 for a map, as does bands; callers look at the map flag before they use either.
    double cellSize = 0;
    int bands = 0;
    bool map = false;
};

// Used by validation, suggestion and execution alike, so a path is taken for a map or a raster by
// the same test each time. Errors from reading pass to the caller, and each of the three deals
// with them in its own way.
SchemeSource SourceOf(const String& path) {
    if (IsMapDocument(path)) {
        const MapDocument document = MapDocument::Read(path);
        const Map& map = document.View();
        return {map.reference, MapDataExtent(document, map, map.reference), 0, 0, true};
    }
    const RasterDataset raster = RasterDataset::Open(path);
    return {raster.GetSpatialReference(), raster.Shape().grid.Extent(), raster.Shape().grid.cellWidth,
            raster.BandCount(), false};
}

/// Drops what is not above 0 and orders the rest from the largest.
std::vector<double> Tidied(std::vector<double> values) {
    // Written as a negated test so that a NaN is dropped too; left in, it would break the ordering
    // that sort depends on.
    std::erase_if(values, [](double value) { return !(value > 0); });
    std::ranges::sort(values, std::greater<>());
    return values;
}

// Joins the values with semicolons, the form in which the scales table is set as text.
String TableText(std::span<const double> values) {
    StringArray rows;
    for (const double value : values)
        rows.push_back(NumberText(value));
    return Join(rows, ";");
}

}  // namespace

// UpdateValues, LoadPredefinedScheme and Suggest only change parameters, Validate only judges them
// after that, and Execute reads what is left. Most of the defaults thus reach the output file by
// way of the parameters, where the user can see and alter them.
class GPGenerateCacheTilingScheme final : public ToolComponent<GPGenerateCacheTilingScheme> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPGenerateCacheTilingScheme",
        .classId = "A711E3B7-264B-4D2A-BADD-0034E33A5028"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Generate Tile Cache Tiling Scheme",
        .summary = "Writes a tiling-scheme file for a raster or a map document (.kmap): its levels, suggested from "
                   "the raster's cells or the map's extent or given as scales or cell sizes, or those of a predefined "
                   "scheme in its system, with the origin, tile size, format and storage of the cache to be made.",
    };

private:
    // Positions of the parameters in the order ParameterInfo adds them. The names also hide
    // functions of the same name inside the class, as TileOrigin does.
    enum Index {
        InDataset,
        OutScheme,
        Method,
        NumberOfScales,
        PredefinedScheme,
        Scales,
        ScalesType,
        TileOrigin,
        Dpi,
        TileSize,
        ImageFormat,
        Quality,
        Storage,
        LercError
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_dataset", {5863, "Input Data Source"},
                   DataType::Composite({DataType::RasterDataset, DataType::RasterLayer, DataType::File}))
            .Within(Domain::FileTypes({"kmap"}));
        list.Output("out_tiling_scheme", {5864, "Output Tiling Scheme"}, DataType::File);
        list.Input("tiling_scheme_generation_method", {5889, "Generation Method"}, DataType::Text)
            .Keywords("NEW,PREDEFINED")
            .Default("NEW");
        list.Input("number_of_scales", {5865, "Number of Scales"}, DataType::Long);
        list.Input("predefined_tiling_scheme", {5890, "Predefined Tiling Scheme"}, DataType::File)
            .Optional()
            .Disabled();
        list.Input("scales", {5867, "Scales"}, DataType::ValueTable({{{5886, "Scale"}, DataType::Double}})).Optional();
        list.Switch("scales_type", {5866, "Cell Size"}, "CELL_SIZE", "SCALE", false);
        const Label advanced{0, "Advanced Options"};
        list.Input("tile_origin", {5868, "Tile Origin in map units"}, DataType::Point).Optional().Category(advanced);
        list.Input("dpi", {5869, "Dots (Pixels) Per Inch"}, DataType::Long).Optional("96").Category(advanced);
        list.Input("tile_size", {5870, "Tile Size (in pixels)"}, DataType::Text)
            .Keywords(c_tileSizes)
            .Optional("256 x 256")
            .Category(advanced);
        list.Input("tile_format", {5871, "Tile Format"}, DataType::Text)
            .Keywords("PNG,PNG8,PNG24,PNG32,JPEG,MIXED,LERC")
            .Optional("MIXED")
            .Category(advanced);
        list.Input("tile_compression_quality", {5872, "Tile Compression Quality"}, DataType::Long)
            .Optional("75")
            .Category(advanced);
        list.Input("storage_format", {5873, "Storage Format"}, DataType::Text)
            .Keywords("COMPACT,EXPLODED")
            .Optional("COMPACT")
            .Category(advanced);
        list.Input("lerc_error", {31135, "LERC Error"}, DataType::Double).Optional().Disabled().Category(advanced);
    }

    // True for a value altered but not yet marked as validated, which is how the update steps tell
    // a fresh edit from one they have already dealt with.
    static bool Changed(const Validation& validation, int index) {
        return validation.IsAltered(index) && !validation.IsValidated(index);
    }

    static bool Predefined(const ParameterValues& values) { return EqualsNoCase(values.Text(Method), "PREDEFINED"); }

    static std::vector<double> TableValues(const ParameterValues& values) {
        std::vector<double> numbers;
        // A member may be a table row with cells or a bare number; both are taken. Rows that do
        // not read as a number are skipped, so the result can be shorter than the table.
        for (const Value& row : values[Scales].Members()) {
            const std::span<const Value> cells = row.Members();
            if (const std::optional<double> number = cells.empty() ? row.Number() : cells.front().Number())
                numbers.push_back(*number);
        }
        return numbers;
    }

    void Validate(Validation& validation) override {
        if (validation.UpdateValues())
            UpdateValues(validation);
        if (!validation.InternalValidate())
            return;
        // The count of scales is checked only for a new scheme. For a predefined one it may stand
        // at 0, as UpdateValues sets it when it is empty.
        if (Predefined(validation)) {
            if (!validation.Has(PredefinedScheme))
                return validation.SetBadParameter(PredefinedScheme, msg::ValueRequired("Predefined Tiling Scheme"));
            if (!ReadTilingScheme(validation.Text(PredefinedScheme)))
                return validation.SetBadParameter(PredefinedScheme,
                                                  msg::UnreadableImportedScheme(validation.Text(PredefinedScheme)));
        } else if (validation.Long(NumberOfScales).value_or(0) <= 0) {
            return validation.SetBadParameter(NumberOfScales,
                                              msg::NumberBelowLeast(validation.Text(NumberOfScales), "1"));
        }
        const int64_t quality = validation.Long(Quality).value_or(0);
        if (quality < 0 || quality > 100)
            return validation.SetBadParameter(Quality, msg::QualityOutOfRange(std::to_string(quality)));
        if (validation.Has(InDataset)) {
            SchemeSource input;
            // When the input cannot be opened, Check puts the error on the parameter, and the
            // tests below would have nothing to work on.
            if (!validation.Check(InDataset, [&] { input = SourceOf(validation.Path(InDataset)); }))
                return;
            if (input.reference.IsUnknown())
                return validation.SetBadParameter(InDataset, msg::CannotUseTileSource(validation.Text(InDataset)));
            if (Predefined(validation)) {
                // Puts the error on the parameter the user has just changed: the scheme if that is
                // the fresh edit, otherwise the input.
                const int flagged = Changed(validation, PredefinedScheme) ? PredefinedScheme : InDataset;
                // Dereferenced without a test because the predefined branch above has already
                // returned for a scheme that cannot be read.
                const TilingScheme scheme = *ReadTilingScheme(validation.Text(PredefinedScheme));
                switch (CompareSpatialReferences(input.reference, scheme.Reference())) {
                    case -1:
                        return validation.SetBadParameter(flagged,
                                                          msg::SchemeSystemDiffers(validation.Text(InDataset)));
                    case 1:
                        return validation.SetBadParameter(flagged,
                                                          msg::NoTransformationToScheme(validation.Text(InDataset)));
                    default: break;
                }
            }
            // Comes before the band test, since a map has a band count of 0 and would otherwise be
            // refused with the message about bands.
            if (EqualsNoCase(validation.Text(ImageFormat), "LERC") && input.map)
                return validation.SetBadParameter(InDataset, msg::MapNotForLercScheme());
            if (EqualsNoCase(validation.Text(ImageFormat), "LERC") && input.bands != 1)
                return validation.SetBadParameter(InDataset, msg::NotOneBandForLercScheme());
        }
        const std::vector<double> scales = TableValues(validation);
        // Each scale must be exactly twice the next: 4000, 2000, 1000 passes, while 125000, 64000
        // gets the warning. It is only a warning, so such a scheme can still be written. With
        // fewer than two values the loop does not run.
        for (size_t i = 1; i < scales.size(); ++i) {
            if (scales[i - 1] != 2.0 * scales[i])
                return validation.SetWarningParameter(Scales, msg::IrregularScales());
        }
    }

    // The order of the steps counts. The predefined scheme and the default for maps may set the
    // format, and the quality and LERC settings below depend on it; the scales come last because a
    // predefined scheme may have filled them.
    void UpdateValues(Validation& validation) {
        const String& output = validation.Text(OutScheme);
        if (!output.empty() && GPCatalogPath(output).GetExtension().empty())
            validation.Set(OutScheme, output + ".xml");
        const bool predefined = Predefined(validation);
        validation.EnableParameter(PredefinedScheme, predefined);
        validation.EnableParameter(NumberOfScales, !predefined);
        validation.EnableParameter(TileOrigin, !predefined);
        // The count is not declared optional, so it is given a value even though it is disabled
        // for a predefined scheme. Loading the scheme below replaces it with the number of levels.
        if (predefined && !validation.Has(NumberOfScales))
            validation.Set(NumberOfScales, "0");
        if (Changed(validation, PredefinedScheme) && predefined)
            LoadPredefinedScheme(validation);
        // A map is drawn into PNG tiles, unless the user chose another format.
        if (Changed(validation, InDataset) && IsMapDocument(validation.Text(InDataset)) &&
            !validation.IsAltered(ImageFormat)) {
            validation.Set(ImageFormat, "PNG");
            validation.Set(Quality, "0");
        }
        // Read only after the steps above, so that it is the format they leave behind and not the
        // one the user interface came with.
        const String& format = validation.Text(ImageFormat);
        const bool lerc = EqualsNoCase(format, "LERC");
        const bool compressed = EqualsNoCase(format, "JPEG") || EqualsNoCase(format, "MIXED");
        validation.EnableParameter(Quality, compressed);
        validation.EnableParameter(LercError, lerc);
        if (lerc && !validation.Has(LercError))
            validation.Set(LercError, "0.1");
        // Clears the error limit only in the round in which the format moved away from LERC, so it
        // does not linger as a setting of a format that has no use for it.
        if (!lerc && validation.Has(LercError) && Changed(validation, ImageFormat))
            validation.Set(LercError, "");
        // Undoes the 0 that PNG tiles for a map were given above, once the user turns to JPEG or
        // MIXED.
        if (compressed && validation.Long(Quality).value_or(0) == 0)
            validation.Set(Quality, "75");
        // Typed scales are put in order and the count follows them: "1000;4000;0" becomes
        // "4000;1000" with a count of 2. A count changed in the same round is kept as the user
        // gave it.
        if (Changed(validation, Scales) && validation.Has(Scales)) {
            const std::vector<double> tidied = Tidied(TableValues(validation));
            validation.Set(Scales, TableText(tidied));
            if (!Changed(validation, NumberOfScales))
                validation.Set(NumberOfScales, std::to_string(tidied.size()));
        } else if (!predefined && !validation.Has(Scales) && !validation.IsAltered(Scales) &&
                   validation.Has(InDataset) && validation.Long(NumberOfScales).value_or(0) > 0) {
            Suggest(validation);
        }
    }

    /// Fills the scales with the levels that suit the input's cells, or the extent of a map's data.
    static void Suggest(Validation& validation) {
        try {
            const SchemeSource input = SourceOf(validation.Path(InDataset));
            const std::optional<double> factor = ScaleToMapConversion(input.reference, 96);
            // Without a positive factor, scales and cell sizes cannot be turned into each other,
            // so the table is left as it is.
            if (!factor || !(*factor > 0))
                return;
            const int count = validation.Long(NumberOfScales).value_or(0);
            // Matters for maps only. Dividing the longer side of the extent by the pixels of a
            // tile and by the factor gives the scale at which all the data fits one tile: 25600
            // units over 256 pixels is 100 units per pixel, and at a factor of 0.00025 that is
            // 400000.
            const double tile = validation.Has(TileSize) ? validation.Choice(TileSize, c_tileSizes) : 256;
            const std::vector<double> scales =
                !input.map ? SuggestedScales(input.cellSize, *factor, count)
                : input.extent.IsEmpty()
                    ? std::vector<double>{}
                    : SuggestedMapScales(std::max(input.extent.Width(), input.extent.Height()) / tile / *factor, count);
            if (!validation.Boolean(ScalesType))
                return validation.Set(Scales, TableText(scales));
            // The table holds cell sizes when the switch is on, so the suggested scales are
            // converted: 125000 at a factor of 0.00025 is a cell of 31.25 units.
            std::vector<double> sizes;
            for (const double scale : scales)
                sizes.push_back(scale * *factor);
            validation.Set(Scales, TableText(sizes));
        } catch (const Error&) {
            // The input's own check says what is wrong with it.
        }
    }

    /// Copies what a predefined scheme says into the parameters that the user has left.
    static void LoadPredefinedScheme(Validation& validation) {
        const std::optional<TilingScheme> scheme = ReadTilingScheme(validation.Text(PredefinedScheme));
        if (!scheme)
            return;
        // Overwrites a parameter unless it was changed in this same round and has a value. An edit
        // from an earlier round gives way when another scheme is picked.
        const auto fill = [&](int index, const String& text) {
            if (!Changed(validation, index) || !validation.Has(index))
                validation.Set(index, text);
        };
        fill(Dpi, NumberText(scheme->dpi));
        if (scheme->tileColumns == scheme->tileRows) {
            // A square size outside the four offered clears the parameter, since the keyword list
            // could not accept it. Tiles that are not square leave it unchanged.
            const int size = scheme->tileColumns;
            fill(TileSize,
                 size == 128 || size == 256 || size == 512 || size == 1024 ? Format("{} x {}", size, size) : String());
        }
        // Qualified because the enumerator TileOrigin of this class hides the function of that
        // name.
        const WKSPoint origin = kessaline::TileOrigin(*scheme);
        fill(TileOrigin, Format("{} {}", NumberText(origin.x), NumberText(origin.y)));
        fill(NumberOfScales, std::to_string(scheme->levels.size()));
        std::vector<double> scales;
        for (const TilingLevel& level : scheme->levels)
            scales.push_back(level.scale);
        fill(Scales, TableText(scales));
        if (scheme->compressionQuality)
            fill(Quality, std::to_string(*scheme->compressionQuality));
        if (!scheme->tileFormat.empty())
            fill(ImageFormat, scheme->tileFormat);
        if (scheme->lercError)
            fill(LercError, NumberText(*scheme->lercError));
        // Both compact forms share one keyword, and a storage format that is neither exploded nor
        // compact leaves the parameter empty.
        fill(Storage, scheme->storageFormat == c_storageExploded ? "EXPLODED"
                      : scheme->storageFormat == c_storageCompact || scheme->storageFormat == c_storageCompactV1
                          ? "COMPACT"
                          : "");
    }

    void Execute(Execution& run) override {
        // The input is read even for a predefined scheme, whose reference then replaces it, so an
        // unreadable input fails in both cases.
        SpatialReference reference = OnFailure(msg::CannotReadTileSource(run.Text(InDataset)),
                                               [&] { return SourceOf(run.Path(InDataset)).reference; });
        std::optional<TilingScheme> predefined;
        if (Predefined(run)) {
            predefined = ReadTilingScheme(run.Text(PredefinedScheme));
            if (!predefined)
                throw Error(msg::UnreadableCacheConfiguration(run.Text(PredefinedScheme)), E_FAIL);
            reference = predefined->Reference();
        }
        if (reference.IsUnknown())
            throw Error(msg::CannotReadTileSource(run.Text(InDataset)), E_INVALIDARG);
        TilingScheme scheme;
        if (const std::optional<int> code = reference.EpsgCode())
            scheme.wkid = *code;
        scheme.wkt = reference.Wkt();
        scheme.dpi = static_cast<double>(run.Long(Dpi).value_or(96));
        // Without an origin the tiles start at the upper left corner of the coordinate domain: its
        // least x and its greatest y.
        if (const std::optional<WKSPoint> origin = run.Get<WKSPoint>(TileOrigin))
            scheme.origin = *origin;
        else
            scheme.origin = WKSPoint{reference.XYDomain().xMin, reference.XYDomain().yMax};
        if (run.Has(TileSize))
            scheme.tileColumns = scheme.tileRows = run.Choice(TileSize, c_tileSizes);
        const bool cellSizes = run.Boolean(ScalesType);
        std::vector<double> values = TableValues(run);
        // Sorted again so that level 0 is the coarsest whatever order the table has; each level's
        // number is its position in this order.
        std::ranges::sort(values, std::greater<>());
        // Each level gets only the figure the user gave, with the other at 0 until DeriveScales or
        // DeriveResolutions runs below. Both also receive the predefined scheme, or null when
        // there is none.
        for (size_t level = 0; level < values.size(); ++level)
            scheme.levels.push_back(cellSizes ? TilingLevel{0, values[level], static_cast<int>(level)}
                                              : TilingLevel{values[level], 0, static_cast<int>(level)});
        if (cellSizes)
            DeriveScales(scheme, predefined ? &*predefined : nullptr);
        else
            DeriveResolutions(scheme, predefined ? &*predefined : nullptr);
        scheme.tileFormat = run.Has(ImageFormat) ? ToUpper(run.Text(ImageFormat)) : String("MIXED");
        // A scheme carries either an error limit or a compression quality, depending on the
        // format, not both. The fallback of 0.1 is the value UpdateValues offers.
        if (EqualsNoCase(scheme.tileFormat, "LERC"))
            scheme.lercError = run.Double(LercError).value_or(0.1);
        else
            scheme.compressionQuality = run.Long(Quality).value_or(0);
        scheme.storageFormat = EqualsNoCase(run.Text(Storage), "EXPLODED") ? c_storageExploded : c_storageCompact;
        const String path = run.Path(OutScheme);
        // The output check comes before the commit check and the write, so a path that is refused
        // is not touched.
        run.CheckOutput(path);
        run.CheckMayCommit();
        OnFailure(msg::CannotWriteCacheConfiguration(path), [&] { WriteTilingScheme(scheme, path); });
    }
};

template struct ClassRecordOf<GPGenerateCacheTilingScheme>;

}  // namespace kessaline
