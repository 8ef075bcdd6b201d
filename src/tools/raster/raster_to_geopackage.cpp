/*
 * Converts a raster to cells of eight bits and saves it as one table of a GeoPackage. Validation
 * derives the table name and output path from the other parameters and refuses input that the
 * format or the scheme reader will not take. The run then resolves the tiling scheme, turns the
 * cells into bytes, projects them, applies the environment, and either lays a new square grid or
 * turns the scheme into creation options before it saves. That order matters, since the options
 * and the new grid are worked out from the projected raster's extent. The number of bands comes
 * from one shared function, so what validation announces agrees with what the run writes.
 */
#include <cmath>

#include "host/data/catalog.h"
#include "host/data/field_checker.h"
#include "host/data/raster/raster_statistics.h"
#include "host/data/raster/tiling_scheme.h"
#include "host/geometry/projection.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {
namespace {

/// GeoPackage tiles hold bytes: a raster of another type is stretched onto 0 to 254 from its statistics, and 255 is
/// kept for NoData. A raster of bytes goes as it is. Four bands go as three.
/// How many bands of bytes a raster of `bands` bands of `type` becomes: the fourth of other cells is left out.
int BandsAsBytes(int bands, PixelType type) {
    // Four bands of 16-bit cells give 3, while four bands of U8 stay 4 because bytes are not
    // stretched.
    return type != PixelType::U8 && bands == 4 ? 3 : bands;
}

// Sets up the raster in place so that its cells come out as U8 with 255 as NoData. The statistics
// come from the dataset and not from the raster, whose bands may already have been cut down. A
// raster of U8 is left untouched, its own NoData included.
void ConvertToEightBit(Raster& raster, const RasterDataset& dataset) {
    if (raster.GetPixelType() == PixelType::U8)
        return;
    // Worked out while the raster still has its own pixel type; once the type is U8, four bands
    // would count as four.
    const int bands = BandsAsBytes(raster.BandCount(), raster.GetPixelType());
    if (bands < raster.BandCount()) {
        // Keeping bands 0, 1 and 2 in their places lets one band index serve both the raster and
        // the dataset's statistics below.
        const std::vector<int> first = {0, 1, 2};
        raster.SelectBands(first);
    }
    // Of each band: its statistics as stored, or counted from every fifth column and row.
    std::vector<std::optional<BandStatistics>> statistics(static_cast<size_t>(bands));
    const std::unique_ptr<RasterStore> store = dataset.OpenStore();
    std::optional<std::vector<BandSummary>> counted;
    for (int band = 0; band < bands; ++band) {
        statistics[band] = store->GetStatistics(band);
        if (statistics[band])
            continue;
        // Counting runs at most once, on the first band without stored statistics, and its result
        // serves the later bands that lack them too.
        if (!counted)
            counted = ComputeStatistics(dataset, {.skipX = 5, .skipY = 5, .histogram = false}, {});
        // A band beyond the counted summaries stays without statistics, which the steps below have
        // to allow for.
        if (band < std::ssize(*counted))
            statistics[band] = (*counted)[band].statistics;
    }
    double most = 255.0, least = 0.0;
    bool sameRange = true;
    for (int band = 0; band < bands; ++band) {
        if (!statistics[band])
            continue;
        // Band 0 replaces the starting 255 and 0 instead of widening them; otherwise a raster of
        // values from 0 to 1 would still be taken to reach 255.
        if (band == 0) {
            most = statistics[band]->maximum;
            least = statistics[band]->minimum;
            continue;
        }
        most = std::max(most, statistics[band]->maximum);
        least = std::min(least, statistics[band]->minimum);
        if (std::abs(statistics[band]->maximum - most) > 1e-6 || std::abs(statistics[band]->minimum - least) > 1e-6)
            sameRange = false;
    }
    if (most == 255.0)
        most = 254.0;
    // The range of the original type has to be read before SetPixelType changes it, as it is the
    // fallback for the stretch.
    const PixelRange own = RangeOf(raster.GetPixelType());
    raster.SetNoData(255.0);
    raster.SetPixelType(PixelType::U8);
    const double magnitude = std::max(std::abs(least), most);
    // The top of each stretch stays below 255, which is NoData.
    const auto stretch = [&](int band, double from, double to, double outFrom, double outTo) {
        raster.Stretch(band, {from, to}, {outFrom, std::min(outTo, 254.0)});
    };
    // Without statistics for the last band, every band is stretched from the full range of its
    // original type, and statistics found for other bands are not used.
    if (bands == 0 || !statistics[bands - 1]) {
        for (int band = 0; band < bands; ++band)
            stretch(band, own.minimum, own.maximum, 0, 255);
        return;
    }
    // When the largest magnitude has the same Log2 as 255, the values go without a stretch; only
    // the pixel type and NoData have been set by then.
    if (Log2(255, 0.99) == Log2(magnitude, 0.99))
        return;
    // The stretch is scaled to the whole range of this many bits rather than to the maximum
    // itself. With a depth of 11, top is 2047, and a maximum of 2000 goes to 255 * 2000 / 2047,
    // about 249.
    const int depth = Log2(most, 0.99) + 1;
    // In 64 bits, so that deep cells do not overflow.
    const double top = static_cast<double>((uint64_t(1) << std::clamp(depth, 1, 63)) - 1);
    for (int band = 0; band < bands; ++band) {
        // This name hides the pixel range declared above: here it is a band's statistics. The last
        // band's are known to exist, since the fallback above has returned otherwise.
        const std::optional<BandStatistics>& own = sameRange ? statistics[bands - 1] : statistics[band];
        if (!statistics[band])
            continue;
        const double from = sameRange ? least : own->minimum, to = sameRange ? most : own->maximum;
        stretch(band, from, to, 255 * from / top, 255 * to / top);
    }
}

/// The largest power of two that is not greater than `value`; 1 below 2.
int64_t PowerOfTwoBelow(int64_t value) {
    // For 1000 the loop stops at 512, because 1024 would be too large; 1024 itself gives 1024.
    int64_t power = 1;
    while (power * 2 <= value)
        power *= 2;
    return power;
}

}  // namespace

class GPRasterToGeoPackage final : public ToolComponent<GPRasterToGeoPackage> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPRasterToGeoPackage",
        .classId = "9BEB0CDB-51ED-4B1E-8F20-F5B6AB560EBE"_guid,
        .toolbox = Toolbox::Conversion,
        .title = "Raster To GeoPackage",
        .summary = "Writes a raster into a GeoPackage as a table of 8-bit tiles, plainly tiled or laid out by a "
                   "tiling scheme, creating the file or adding to it.",
    };

private:
    // The values follow the order in which ParameterInfo adds the parameters, so a parameter put
    // in or moved there must move here too.
    enum Index { InDataset, TargetGeoPackage, RasterName, TilingSchemeKeyword, TilingSchemeFile, OutRaster };

    // These are the same keywords as in ParameterInfo; Validate turns a value that is not among
    // them into TILED, so a new scheme has to be added in both places.
    static constexpr StringView c_schemes[] = {"TILED", "SYLVARONLINE_SCHEME", "GOOGLE_EARTH_WEB_MERCATOR",
                                               "NSGPROFILE", "FROM_FILE"};

    /// While set, a new input renames the raster table.
    bool m_nameFollowsInput = false;

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_dataset", {3147, "Input Raster"}, RasterInputType());
        // A path rather than a dataset: the GeoPackage is made when it is not there yet.
        list.Input("target_geopackage", {31244, "Target GeoPackage"}, DataType::Text);
        list.Input("raster_name", {31245, "Raster Name"}, DataType::Text).DependsOn(TargetGeoPackage);
        list.Input("tiling_scheme", {31246, "Tiling Scheme"}, DataType::Text)
            .Keywords("TILED,SYLVARONLINE_SCHEME,GOOGLE_EARTH_WEB_MERCATOR,NSGPROFILE,FROM_FILE")
            .Optional("TILED");
        // Starts disabled; Validate enables it only while the scheme is FROM_FILE.
        list.Input("tiling_scheme_file", {31247, "Tiling Scheme File"}, DataType::File).Optional().Disabled();
        list.Derived("out_geopackage_raster", {31248, "Output GeoPackage Raster"}, DataType::RasterDataset)
            .DependsOn(TargetGeoPackage);
    }

    static bool Changed(const Validation& validation, int index) {
        return validation.IsAltered(index) && !validation.IsValidated(index);
    }

    void Validate(Validation& validation) override {
        const bool inputChanged = Changed(validation, InDataset);
        // Also raised below when the name is taken from the input, so that a derived name goes
        // through the same table name check as an entered one.
        bool nameChanged = Changed(validation, RasterName);
        if (validation.UpdateValues()) {
            if (inputChanged && validation.Has(InDataset)) {
                const String base = GPCatalogPath(validation.Text(InDataset)).GetBaseName();
                const String& name = validation.Text(RasterName);
                // A name that already equals the new input's base name, whatever its case, counts
                // as one that follows the input.
                if (!m_nameFollowsInput && !name.empty() && EqualsNoCase(base, name))
                    m_nameFollowsInput = true;
                if (name.empty() || m_nameFollowsInput) {
                    validation.Set(RasterName, base);
                    nameChanged = true;
                }
            }
            if (nameChanged) {
                // Noted before the name is replaced by its valid form, because an empty name is
                // what lets the next input supply one.
                const bool entered = !validation.Text(RasterName).empty();
                validation.Set(RasterName, FieldChecker(DataFormat::Gpkg).ValidTableName(validation.Text(RasterName)));
                // The flag survives only if the input changed in this same pass. A name entered
                // while the input stays the same clears it, and a name that was emptied sets it.
                m_nameFollowsInput = (m_nameFollowsInput && inputChanged) || !entered;
            }
            const String& scheme = validation.Text(TilingSchemeKeyword);
            if (std::ranges::none_of(c_schemes, [&](StringView known) { return EqualsNoCase(known, scheme); }))
                validation.Set(TilingSchemeKeyword, "TILED");
            validation.EnableParameter(TilingSchemeFile,
                                       EqualsNoCase(validation.Text(TilingSchemeKeyword), "FROM_FILE"));
            // Execute joins the path and the name in the same way, so the output announced here is
            // the one that it writes.
            if (EndsWithNoCase(validation.Text(TargetGeoPackage), ".gpkg") && validation.Has(RasterName))
                validation.Set(OutRaster, validation.Text(TargetGeoPackage) + "/" + validation.Text(RasterName));
        }
        if (!validation.InternalValidate())
            return;
        if (validation.Has(InDataset)) {
            const int bands = OpenRasterParameter(validation, InDataset).BandCount();
            if (bands < 1 || bands > 4)
                return validation.SetBadParameter(InDataset, msg::NotOneToFourBands());
        }
        if (validation.Has(TargetGeoPackage) && !EndsWithNoCase(validation.Text(TargetGeoPackage), ".gpkg"))
            return validation.SetBadParameter(TargetGeoPackage, msg::NotAGeoPackage());
        if (validation.Text(RasterName).size() > 50)
            return validation.SetBadParameter(RasterName, msg::GeoPackageRasterNameTooLong());
        // An existing table is refused only while overwriting is off; the same setting is handed
        // to the writer in Execute.
        if (validation.Has(TargetGeoPackage) && validation.Has(RasterName) &&
            !validation.GetEnvironment().overwriteOutputs &&
            DatasetExists(validation.Text(TargetGeoPackage) + "/" + validation.Text(RasterName)))
            return validation.SetBadParameter(RasterName, msg::GeoPackageRasterExists());
        if (validation.Has(TilingSchemeFile) && EqualsNoCase(validation.Text(TilingSchemeKeyword), "FROM_FILE")) {
            if (!ReadTilingScheme(validation.Text(TilingSchemeFile)))
                validation.SetBadParameter(TilingSchemeFile, msg::UnreadableTilingScheme());
        }
    }

    /// The scheme that the keyword names: read from the file of parameter 4, or one of those that come with the
    /// system; none for plain tiles and for the web-mercator tiling of GDAL's own.
    std::optional<TilingScheme> SchemeOf(const ParameterValues& values) const {
        const String& keyword = values.Text(TilingSchemeKeyword);
        if (EqualsNoCase(keyword, "TILED") || EqualsNoCase(keyword, "GOOGLE_EARTH_WEB_MERCATOR"))
            return std::nullopt;
        // The last branch takes whatever keyword is left, which among the listed ones is
        // NSGPROFILE.
        std::optional<TilingScheme> scheme;
        if (EqualsNoCase(keyword, "FROM_FILE"))
            scheme = ReadTilingScheme(values.Text(TilingSchemeFile));
        else
            scheme = InstalledTilingScheme(EqualsNoCase(keyword, "SYLVARONLINE_SCHEME")
                                               ? "Sylvar_Online_Bing_Maps_Google_Maps.xml"
                                               : "NSGProfile.xml");
        // Writing without the scheme that was asked for would be no answer to it.
        if (!scheme)
            throw Error(msg::UnreadableTilingScheme(), E_INVALIDARG);
        return scheme;
    }

    /// The writer's options for the scheme, and the number of pyramid levels that it suggests for the raster.
    static StringArray SchemeOptions(const TilingScheme& scheme, StringView name, const Raster& raster,
                                     int& overviewLimit) {
        int tiles = 0;
        if (!scheme.levels.empty()) {
            const TilingLevel& first = scheme.levels.front();
            // The shift halves the first level's tile span once per level, and its count is held
            // to 62 to stay within 64 bits. With a scale of 1000000, 256 columns, a dpi of 96 and
            // 4 levels, 67733 becomes 4233, and the next line rounds that up to 17 tiles.
            const int64_t span = static_cast<int64_t>(first.scale * 0.0254 * scheme.tileColumns / scheme.dpi) >>
                                 std::min<size_t>(scheme.levels.size(), 62);
            tiles = static_cast<int>((span - 1 + scheme.tileColumns) / scheme.tileColumns);
            // Without a suggested range the caller's limit is left as it was, and the -1 that
            // Execute passes in means no overviews.
            if (const auto range = GetSuggestedCacheScaleRange(raster, scheme))
                overviewLimit = Log2(range->first / range->second, 0.99) - 1;
        }
        // The raster's extent as the scheme's system sees it, which its tiles must reach.
        WKSEnvelope extent = raster.Grid().Extent();
        // A scheme whose wkid is 0 is taken to be in EPSG 4326. A raster of unknown system keeps
        // its extent unprojected.
        const SpatialReference target = SpatialReference::FromEpsg(scheme.wkid ? scheme.wkid : 4326);
        if (!raster.GetSpatialReference().IsUnknown() && !raster.GetSpatialReference().SameCoordinateSystem(target))
            extent = Projector(raster.GetSpatialReference(), target).Project(extent);
        StringArray options{"TILING_SCHEME=" + TileMatrixSetJson(scheme, name, tiles, -1, extent)};
        if (!scheme.tileFormat.empty()) {
            // MIXED becomes AUTO, PNG24 and PNG32 both become PNG, and other formats pass through
            // in upper case.
            const String format = ToUpper(scheme.tileFormat);
            options.push_back("TILE_FORMAT=" + (format == "MIXED"                        ? String("AUTO")
                                                : format == "PNG24" || format == "PNG32" ? String("PNG")
                                                                                         : format));
        }
        if (scheme.compressionQuality)
            options.push_back(Format("QUALITY={}", *scheme.compressionQuality));
        // The outer test asks whether the scheme says anything about dithering, the inner one what
        // it says; a scheme that is silent adds no option.
        if (scheme.dither)
            options.push_back(*scheme.dither ? "DITHER=YES" : "DITHER=NO");
        return options;
    }

    /// The input's bands as bytes.
    std::optional<RasterCells> OutputCells(const Validation& validation, int parameter) const override {
        if (parameter != OutRaster)
            return std::nullopt;
        const RasterDataset input = OpenRasterParameter(validation, InDataset);
        return RasterCells{.bands = BandsAsBytes(input.BandCount(), input.GetPixelType()), .pixelType = PixelType::U8};
    }

    void Execute(Execution& run) override {
        const RasterDataset input = OpenRasterParameter(run, InDataset);
        const String& name = run.Text(RasterName);
        const String output = run.Text(TargetGeoPackage) + "/" + name;
        // Resolved before any work on the raster, so a scheme that cannot be read ends the run
        // before anything is written.
        const std::optional<TilingScheme> scheme = SchemeOf(run);

        Raster raster(input);
        // Comes before the projection and the environment, while the raster's bands still line up
        // with those of the input dataset.
        ConvertToEightBit(raster, input);
        ProjectToOutputCoordinateSystem(raster, run);
        ApplyRasterEnvironment(raster, run);
        StringArray options;
        int overviewLimit = -1;
        if (EqualsNoCase(run.Text(TilingSchemeKeyword), "GOOGLE_EARTH_WEB_MERCATOR"))
            options.push_back("TILING_SCHEME=GoogleMapsCompatible");
        else if (scheme)
            options =
                SchemeOptions(*scheme, GPCatalogPath(run.Text(TilingSchemeFile)).GetBaseName(), raster, overviewLimit);
        String resized;
        if (EqualsNoCase(run.Text(TilingSchemeKeyword), "TILED")) {
            // Square tiles of a power of two over the raster's extent.
            RasterGrid grid = raster.Grid();
            // The extent stays and the cells change size, often unequally. A raster of 3000 by
            // 2000 cells of 10 gets a side of 1024, with cells about 29.3 wide and 19.5 high.
            const int64_t side = grid.columns < 2 ? 1 : PowerOfTwoBelow(std::min(grid.columns, grid.rows));
            // Both cell sizes need the old counts of columns and rows, which are overwritten only
            // after them.
            grid.cellWidth = grid.cellWidth * static_cast<double>(grid.columns) / static_cast<double>(side);
            grid.cellHeight = grid.cellHeight * static_cast<double>(grid.rows) / static_cast<double>(side);
            grid.columns = grid.rows = side;
            const RasterGrid& was = raster.Grid();
            const String sizeNow = Format("{} by {}", NumberText(grid.cellWidth), NumberText(grid.cellHeight));
            const String sizeWas = Format("{} by {}", NumberText(was.cellWidth), NumberText(was.cellHeight));
            // The sizes are compared as the text that the user would read, so a difference that
            // the text does not show gives no warning.
            if (sizeNow != sizeWas)
                resized = Format("{} has cells of {} rather than {}: the tiling scheme TILED lays the raster's extent "
                                 "on {} by {} cells, the largest power of two within its shorter side, so its cells "
                                 "are resampled. Write a .tif or .img to keep them as they are.",
                                 output, sizeNow, sizeWas, side, side);
            raster.SetGrid(grid);
        }
        run.CheckMayCommit();
        RasterWriteOptions written{.creationOptions = options, .overwrite = run.GetEnvironment().overwriteOutputs};
        // The levels above the one written, as many as the scheme suggests for the raster, as far as it has them.
        if (overviewLimit > 0)
            written.beforePublishing = [&](const RasterDataset& installed) {
                // The factors are 2, 4, 8 and so on, up to the suggested limit or until the longer
                // side shifts down to 0. A side of 1000 allows 512 at the most, since 1000 >> 10
                // is 0.
                std::vector<int> factors;
                const RasterGrid& grid = installed.Grid();
                for (int level = 1; level <= overviewLimit && std::max(grid.columns, grid.rows) >> level > 0; ++level)
                    factors.push_back(1 << level);
                const std::unique_ptr<RasterStore> store = installed.OpenStore(true);
                // NEAREST picks cells that exist, so the NoData value 255 is not blended with data
                // into false values.
                store->BuildOverviews(factors, "NEAREST", "", run.Poller());
                store->Close();
            };
        try {
            SaveRaster(raster, output, written, run.Poller());
        } catch (const Error& error) {
            // A cancelled run is passed on without the error message; both cases are thrown again,
            // so the output parameter is not set.
            if (!error.IsCancellation())
                run.ReportError(msg::GeoPackageRasterNotWritten());
            throw;
        }
        // Said only once the table has been saved, since it speaks of the cells that the output
        // has.
        if (!resized.empty())
            run.Warn(resized);
        run.Set(OutRaster, output);
    }
};

template struct ClassRecordOf<GPRasterToGeoPackage>;

}  // namespace kessaline
