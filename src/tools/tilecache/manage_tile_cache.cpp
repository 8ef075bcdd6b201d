/*
 * Builds, rebuilds, fills in or deletes the tiles of a cache folder, drawn from a raster or a map
 * document. Validate and Execute both find the cache with PlaceOf and TargetOf and its scheme with
 * SchemeOf, so what is checked is what is worked on. Execute then narrows the scales to the cached
 * range, turns them into level positions and makes tiles for the whole extent or feature by
 * feature. Deletion leaves this path early, as it needs no data source. Both paths write into a
 * FolderRevision, and the cache's own folder changes at Publish.
 */
#include <filesystem>

#include "host/data/catalog.h"
#include "host/data/files/folder_revision.h"
#include "host/data/map/messages.h"
#include "host/data/raster/raster_statistics.h"
#include "host/framework/messages.h"
#include "server/tilecache/messages.h"
#include "server/tilecache/tile_cache_tools.h"
#include "server/tool_component.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

// Both the parameter's keyword list and Execute's choice of mode come from this table.
// DELETE_TILES is also compared as text in TargetOf and Validate, so a new spelling must be
// carried there too.
constexpr Keyword<TileMode> c_modes[] = {
    {"RECREATE_ALL_TILES", TileMode::All},
    {"RECREATE_EMPTY_TILES", TileMode::MissingOnly},
    {"DELETE_TILES", TileMode::Delete},
};

/// What the cache-location and cache-name parameters name: an existing cache, or the folder of a new one.
struct CachePlace {
    // Empty where a caller only needs to tell SchemeOf that the cache is new, as CheckSource and
    // FillScales do.
    fs::path folder;
    // Decides where the scheme comes from: the cache's own conf.xml if true, the scheme parameters
    // if false.
    bool exists = false;
};

/// A folder that holds conf.xml is the cache itself; otherwise the cache is the folder named within it, or, without a
/// name, the folder. Names that would reach elsewhere are refused.
CachePlace PlaceOf(const String& location, const String& name) {
    // Tested before the join, because normalising resolves parent steps: /caches joined with
    // ../other would become /other.
    if (!name.empty() && !IsPlainFolderName(name))
        throw Error(InvalidCacheName(name), E_INVALIDARG);
    if (name.empty())
        return {fs::absolute(location).lexically_normal(), IsCacheFolder(location)};
    // A given name is appended whatever the location holds: /caches with the name World gives
    // /caches/World, which may or may not be a cache already.
    const fs::path folder = (fs::absolute(location) / name).lexically_normal();
    return {folder, IsCacheFolder(folder)};
}

}  // namespace

class GPLocalCacheManageTileCache final : public ToolComponent<GPLocalCacheManageTileCache> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPLocalCacheManageTileCache",
        .classId = "21C488E0-B835-44C3-8896-A7174B7FB623"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Manage Tile Cache",
        .summary =
            "Makes a tile cache of a raster or of a map document (.kmap) in a folder, by an online tiling scheme or an "
            "imported one, or builds again, fills in or deletes the tiles of chosen scales of an existing cache.",
    };

private:
    // The order is that of the calls in ParameterInfo, and the values index the parameter list:
    // Scales is 6 and is declared by the seventh call.
    enum Index {
        CacheLocation,
        ManageMode,
        CacheName,
        DataSource,
        SchemeKeyword,
        ImportScheme,
        Scales,
        AreaOfInterest,
        MaxCellSize,
        MinCachedScale,
        MaxCachedScale,
        OutCacheLocation
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_cache_location", {5874, "Cache Location"},
                   DataType::Composite({DataType::RasterLayer, DataType::Folder}));
        list.Input("manage_mode", {5875, "Manage Mode"}, DataType::Text)
            .Keywords(c_modes)
            .Default("RECREATE_ALL_TILES");
        list.Input("in_cache_name", {5887, "Cache Name"}, DataType::Text).Optional().DependsOn(CacheLocation);
        // Optional in the declaration because deletion needs no source. Validate asks for it in
        // the other modes.
        list.Input("in_datasource", {5863, "Input Data Source"},
                   DataType::Composite({DataType::RasterDataset, DataType::RasterLayer, DataType::File}))
            .Within(Domain::FileTypes({"kmap"}))
            .Optional();
        list.Input("tiling_scheme", {5876, "Input Tiling Scheme"}, DataType::Text)
            .Keywords("SYLVARONLINE_SCHEME,SYLVARONLINE+_SCHEME,SYLVARONLINE_ELEVATION_SCHEME,"
                      "SYLVARONLINE_ELEVATION+_SCHEME,IMPORT_SCHEME")
            .Optional("SYLVARONLINE_SCHEME");
        // Starts disabled. Validate enables it for a new cache once the scheme keyword is
        // IMPORT_SCHEME, and then requires a value.
        list.Input(
                "import_tiling_scheme", {5877, "Import Tiling Scheme"},
                // An address is a service's, before it could be a raster's.
                DataType::Composite({DataType::File, ServiceAddressType(), DataType::RasterDataset, DataType::Folder}))
            .Optional()
            .Disabled();
        list.Input("scales", {5878, "Scales [Pixel Size] (Estimated Disk Space)"},
                   DataType::MultiValue(DataType::Double))
            .Optional();
        list.Input("area_of_interest", {5859, "Area of Interest"}, DataType::FeatureLayer).Optional();
        list.Input("max_cell_size", {5879, "Maximum Source Cell Size"}, DataType::Double).Optional();
        // Scales are denominators, so the minimum scale is the larger number: a cache from
        // 1:4000000 to 1:1000 has the minimum 4000000 and the maximum 1000.
        list.Input("min_cached_scale", {31016, "Minimum Cached Scale"}, DataType::Double).Optional();
        list.Input("max_cached_scale", {31017, "Maximum Cached Scale"}, DataType::Double).Optional();
        list.Derived("out_cache_location", {5887, "Cache Name"}, DataType::Folder).DependsOn(CacheName);
    }

    /// Where the tiles go. A map's new cache is the folder named after the map within the cache folder, so that the
    /// caches of several maps lie side by side; a cache that the user gave is the one worked on, whatever the map's
    /// name. A map's name that would reach elsewhere is refused.
    static CachePlace TargetOf(const ParameterValues& values, const CachePlace& place) {
        // These tests come first so that the document is read only for a new cache of a map. In
        // the other cases the place is returned unchanged.
        if (place.exists || EqualsNoCase(values.Text(ManageMode), "DELETE_TILES") ||
            !IsMapDocument(values.Text(DataSource)))
            return place;
        // Reading a document can throw. Validate therefore calls this within Check, or through
        // TargetOrPlace where only a proposal is wanted.
        const String name = MapDocument::Read(values.Path(DataSource)).View().name;
        if (name.empty())
            return place;
        if (!IsPlainFolderName(name))
            throw Error(InvalidCacheName(name), E_INVALIDARG);
        // With the place /caches and a map named Roads the target is /caches/Roads. That folder
        // may itself be a cache, and then exists turns true and its own scheme is used.
        const fs::path folder = place.folder / name;
        return {folder, IsCacheFolder(folder.string())};
    }

    /// The target, or the place itself where the map cannot be read: its own check tells why.
    static CachePlace TargetOrPlace(const ParameterValues& values, const CachePlace& place) {
        try {
            return TargetOf(values, place);
        } catch (const Error&) {
            return place;
        }
    }

    // True for a value edited since it was last validated. It picks which of two conflicting
    // bounds gets the error.
    static bool Changed(const Validation& validation, int index) {
        return validation.IsAltered(index) && !validation.IsValidated(index);
    }

    /// The scheme that the parameters choose: the cache's own, an online one or an imported one; none where it
    /// cannot be read.
    static std::optional<TilingScheme> SchemeOf(const ParameterValues& values, const CachePlace& place) {
        // There is no fallback to the parameters here: an existing cache with an unreadable
        // conf.xml yields no scheme, and Execute fails on that.
        if (place.exists)
            return ReadTilingScheme(place.folder / "conf.xml");
        // A keyword without an online scheme falls through to the imported one.
        if (std::optional<TilingScheme> online = OnlineTilingScheme(values.Text(SchemeKeyword)))
            return online;
        return ReadImportedTilingScheme(values.Text(ImportScheme));
    }

    // Proposes values first, then lets the general checks run, then makes its own. Most findings
    // end the method, so the order of the checks decides which message the user sees.
    void Validate(Validation& validation) override {
        const String& location = validation.Text(CacheLocation);
        const String& name = validation.Text(CacheName);
        // Only a location that is itself a cache counts. With a name given, the location is taken
        // as the parent folder, even if it holds a conf.xml.
        const bool existing = name.empty() && IsCacheFolder(location);
        const bool deleting = EqualsNoCase(validation.Text(ManageMode), "DELETE_TILES");
        if (validation.UpdateValues()) {
            // An existing cache already has its name and its scheme, and deletion makes no new
            // folder, so the parameters for these are switched off.
            validation.EnableParameter(CacheName, !existing && !deleting);
            validation.EnableParameter(SchemeKeyword, !existing);
            validation.EnableParameter(ImportScheme,
                                       !existing && EqualsNoCase(validation.Text(SchemeKeyword), "IMPORT_SCHEME"));
            validation.EnableParameter(DataSource, !deleting);
            // A map has no cells to limit.
            validation.EnableParameter(MaxCellSize, !deleting && !IsMapDocument(validation.Text(DataSource)));
            // The name is tested here because PlaceOf throws for one that is not plain, and its
            // call is an argument, evaluated outside the try block of TargetOrPlace.
            if (validation.Has(CacheLocation) && (name.empty() || IsPlainFolderName(name)))
                validation.Set(OutCacheLocation, TargetOrPlace(validation, PlaceOf(location, name)).folder.string());
            FillScales(validation, existing);
        }
        if (!validation.InternalValidate()) {
            // The general message for a missing dataset is replaced by one about the cache folder.
            // The overload with an error code is used so that a path the system cannot query does
            // not throw.
            std::error_code failure;
            if (validation.MessageId(CacheLocation) == msg::DatasetNotFound.id && !location.empty() &&
                !fs::exists(fs::path(location), failure))
                validation.SetBadParameter(CacheLocation, msg::NoCacheFolder(location));
            return;
        }
        if (validation.Has(CacheLocation) && !existing && fs::exists(location) && !fs::is_directory(location))
            return validation.SetBadParameter(CacheLocation, msg::NotACacheFolder(location));
        if (validation.Has(CacheLocation) && !existing && !name.empty() && !IsPlainFolderName(name))
            return validation.SetBadParameter(CacheName, InvalidCacheName(name));
        // Reached with deletion when the location is not itself a cache, or when a name is given
        // with it.
        if (validation.Has(CacheLocation) && !existing && deleting)
            return validation.SetBadParameter(ManageMode, msg::DeleteNeedsCache());
        if (!deleting && !validation.Has(DataSource))
            return validation.SetBadParameter(DataSource, msg::ValueRequired("Input Data Source"));
        // Stays empty for an existing cache, so the replacement test below is passed over and the
        // written folder is taken from the location.
        CachePlace target;
        // Both calls can throw, for a bad name or an unreadable map, so they run within Check, and
        // a false result ends the validation.
        if (!existing && validation.Has(CacheLocation) &&
            !validation.Check(DataSource, [&] { target = TargetOf(validation, PlaceOf(location, name)); }))
            return;
        // The user asked for a new cache but its folder holds one, such as /caches/World with a
        // conf.xml. Without the setting to overwrite outputs nothing further is checked.
        if (target.exists) {
            validation.CheckReplaceable(CacheName, target.folder.string(), true);
            if (!validation.GetEnvironment().overwriteOutputs)
                return;
        }
        // A cache drawn from itself would be read while its tiles are replaced.
        const fs::path written = existing ? fs::absolute(location) : target.folder;
        if (!deleting && validation.Has(DataSource) && !written.empty() &&
            WouldOverwrite(written.string(), validation.Path(DataSource)))
            return validation.SetBadParameter(DataSource,
                                              msg::OutputIsInput(written.string(), validation.Text(DataSource)));
        // Must come before CheckSource, which returns without a message when the scheme cannot be
        // read.
        if (!existing && EqualsNoCase(validation.Text(SchemeKeyword), "IMPORT_SCHEME")) {
            if (!validation.Has(ImportScheme))
                return validation.SetBadParameter(ImportScheme, msg::ValueRequired("Import Tiling Scheme"));
            if (!ReadImportedTilingScheme(validation.Text(ImportScheme)))
                return validation.SetBadParameter(ImportScheme,
                                                  msg::UnreadableImportedScheme(validation.Text(ImportScheme)));
        }
        if (!deleting && validation.Has(DataSource) && validation.Has(CacheLocation))
            CheckSource(validation, existing);
        // Zero stands for a bound that is not given, so the range tests below apply only to
        // positive values.
        const double minimum = validation.Double(MinCachedScale).value_or(0);
        const double maximum = validation.Double(MaxCachedScale).value_or(0);
        if (minimum > 0 && maximum > minimum) {
            // With a minimum of 1000 and a maximum of 5000 the bounds are the wrong way round. The
            // error goes to the minimum if that was just edited, otherwise to the maximum, and the
            // wording follows the choice.
            const int flagged = Changed(validation, MinCachedScale) ? MinCachedScale : MaxCachedScale;
            return validation.SetBadParameter(flagged,
                                              flagged == MinCachedScale
                                                  ? msg::MaximumAboveMinimum(NumberText(maximum), NumberText(minimum))
                                                  : msg::MinimumBelowMaximum(NumberText(minimum), NumberText(maximum)));
        }
        if (minimum > 0 && maximum > 0) {
            // A warning is enough, since Execute leaves such scales out and builds the rest. With
            // bounds of 10000 and 1000 a scale of 50000 is named, and the search stops at the
            // first one found.
            for (const Value& scale : validation[Scales].Members()) {
                const double value = scale.Number().value_or(0);
                if (value > minimum || value < maximum)
                    return validation.SetWarningParameter(Scales, msg::ScaleOutsideRange(scale.Text()));
            }
        }
    }

    /// Throws for a map that has none, or a shown layer whose source does not open: its tiles would be empty.
    static void CheckDrawable(const MapDocument& document) {
        for (const MapLayer* layer : MapDocument::SourceLayers(document.View())) {
            const String path = document.SourcePath(*layer);
            // A hidden layer may have a missing source, as the visibility is tested first and its
            // path is then not looked up.
            if (layer->visible && !DatasetExists(path))
                throw Error(msg::MapLayerNotDrawn(layer->name, path), E_INVALIDARG);
        }
    }

    /// The source against the scheme: its system (1480, 1529) and, for elevation tiles, its bands (242).
    static void CheckSource(Validation& validation, bool existing) {
        const CachePlace place{existing ? fs::path(validation.Text(CacheLocation)) : fs::path(), existing};
        const std::optional<TilingScheme> scheme = SchemeOf(validation, place);
        // Without a scheme there is nothing to compare. Execute throws when it meets the same
        // case.
        if (!scheme)
            return;
        if (IsMapDocument(validation.Text(DataSource))) {
            // A map is drawn in the scheme's system, whatever its own.
            if (!validation.Check(DataSource, [&] { CheckDrawable(MapDocument::Read(validation.Path(DataSource))); }))
                return;
            // Elevation tiles hold the values of one band, which a drawn map does not have.
            // Execute refuses the same pair.
            if (TileFormatOf(*scheme) == TileFormat::Lerc)
                validation.SetBadParameter(DataSource, msg::NotOneBandForElevation());
            return;
        }
        const RasterDataset source = RasterDataset::Open(validation.Path(DataSource));
        // The error goes to the parameter that brought in the scheme if it was imported. With an
        // online scheme or a cache's own it goes to the data source.
        const int flagged = existing || OnlineTilingScheme(validation.Text(SchemeKeyword)) ? DataSource : ImportScheme;
        // Here -1 stands for systems that differ and 1 for a missing transformation. Other results
        // pass.
        switch (CompareSpatialReferences(source.GetSpatialReference(), scheme->Reference())) {
            case -1: return validation.SetBadParameter(flagged, msg::SchemeSystemDiffers(validation.Text(DataSource)));
            case 1:
                return validation.SetBadParameter(flagged, msg::NoTransformationToScheme(validation.Text(DataSource)));
            default: break;
        }
        if (TileFormatOf(*scheme) == TileFormat::Lerc && source.BandCount() != 1)
            validation.SetBadParameter(DataSource, msg::NotOneBandForElevation());
    }

    /// Proposes the cached scale range and the scales within it, from the cache's properties or what suits the
    /// source, where the user has given none. A value that the user gave stays, even one that cannot be read, so that
    /// its check says what is wrong with it.
    static void FillScales(Validation& validation, bool existing) {
        const auto given = [&](int index) { return validation.Has(index) || validation.IsAltered(index); };
        // Once scales are given the bounds are not proposed either, so the three values are filled
        // in together or not at all.
        if (!validation.Has(CacheLocation) || given(Scales))
            return;
        const String& location = validation.Text(CacheLocation);
        const CachePlace place{existing ? fs::path(location) : fs::path(), existing};
        std::optional<TilingScheme> scheme = SchemeOf(validation, place);
        if (!scheme || scheme->levels.empty())
            return;
        double minimum = validation.Double(MinCachedScale).value_or(0);
        double maximum = validation.Double(MaxCachedScale).value_or(0);
        // The range stored in the cache comes first, but only when the user gave neither bound. A
        // single given bound is completed from the source instead.
        if (existing && minimum <= 0 && maximum <= 0) {
            const std::vector<TilingProperty> properties = ReadCacheProperties(fs::path(location) / "conf.properties");
            // This scheme is a mere holder, made so that NumberProperty can look up values in the
            // stored properties.
            TilingScheme stored;
            stored.properties = properties;
            minimum = stored.NumberProperty("MinScale").value_or(0);
            maximum = stored.NumberProperty("MaxScale").value_or(0);
        }
        if ((minimum <= 0 || maximum <= 0) && validation.Has(DataSource)) {
            try {
                const String& source = validation.Path(DataSource);
                const auto suggested = IsMapDocument(source)
                                           ? GetSuggestedCacheScaleRange(MapDocument::Read(source), *scheme)
                                           : GetSuggestedCacheScaleRange(Raster(RasterDataset::Open(source)), *scheme);
                if (suggested) {
                    // Each bound is filled only if still missing: with 100000 given as the minimum
                    // and a suggestion of 500000 to 1000, the range becomes 100000 to 1000.
                    minimum = minimum > 0 ? minimum : suggested->first;
                    maximum = maximum > 0 ? maximum : suggested->second;
                }
            } catch (const Error&) {
                // The source's own check says what is wrong with it.
            }
        }
        // The last resort is the whole scheme. This relies on levels that run from the largest
        // denominator to the smallest, so that front is the minimum scale and back the maximum.
        minimum = minimum > 0 ? minimum : scheme->levels.front().scale;
        maximum = maximum > 0 ? maximum : scheme->levels.back().scale;
        StringArray scales;
        for (const TilingLevel& level : scheme->levels) {
            // With a minimum of 8000 and a maximum of 2000, levels of 16000, 8000, 4000, 2000 and
            // 1000 yield 8000, 4000 and 2000, both bounds included.
            if (level.scale <= minimum && level.scale >= maximum)
                scales.push_back(NumberText(level.scale));
        }
        if (!given(MinCachedScale))
            validation.Set(MinCachedScale, NumberText(minimum));
        if (!given(MaxCachedScale))
            validation.Set(MaxCachedScale, NumberText(maximum));
        validation.Set(Scales, Join(scales, ";"));
    }

    // Settles place, scheme and scales before it opens the source, and opens the source before it
    // starts the revision. Bad input therefore fails before anything is written for the cache.
    void Execute(Execution& run) override {
        const String& location = run.Text(CacheLocation);
        const CachePlace given = PlaceOf(location, run.Text(CacheName));
        if (!given.exists && fs::exists(location) && !fs::is_directory(location))
            throw Error(msg::NotACacheFolder(location), E_INVALIDARG);
        // One missing folder can be made but not two: /caches/World needs /caches to exist. The
        // test uses the given place, before a map's name adds a further folder beneath it.
        if (!given.exists && !fs::is_directory(given.folder.parent_path()) && !fs::is_directory(given.folder))
            throw Error(msg::NoCacheFolder(location), E_INVALIDARG);
        const CachePlace place = TargetOf(run, given);
        const TileMode mode = run.Choice(ManageMode, c_modes);
        std::optional<TilingScheme> read = SchemeOf(run, place);
        if (!read) {
            // The same missing result has two causes: a cache whose own conf.xml is unreadable, or
            // an imported scheme that is.
            if (place.exists)
                throw Error(msg::UnreadableCacheConfiguration((place.folder / "conf.xml").string()), E_FAIL);
            throw Error(msg::UnreadableImportedScheme(run.Text(ImportScheme)), E_INVALIDARG);
        }
        TilingScheme scheme = std::move(*read);
        std::vector<double> scales;
        for (const Value& scale : run[Scales].Members()) {
            // Entries that are no number are dropped, and the run fails only if no number remains.
            if (const std::optional<double> value = scale.Number())
                scales.push_back(*value);
        }
        if (scales.empty())
            throw Error(msg::NoScales(), E_INVALIDARG);
        const int instances = run.GetEnvironment().Threads().value_or(ThreadCount());
        if (instances > 0)
            run.Inform(mode == TileMode::Delete ? msg::InstancesForDeletion(std::to_string(instances))
                                                : msg::InstancesForTiles(std::to_string(instances)));
        const ThreadLimit limit(std::max(instances, 1));
        const SpatialReference reference = scheme.Reference();
        const std::vector<AreaFeature> area = ReadAreaOfInterest(run, AreaOfInterest, scheme);
        // Leaves before the data source is touched, so deletion works without one.
        if (mode == TileMode::Delete)
            return Delete(run, place, scheme, scales, area);

        const bool map = IsMapDocument(run.Text(DataSource));
        std::optional<MapDocument> document;
        // Filled for a raster source and left empty for a map, as the document is the other way
        // round. Later steps test it to tell the two apart.
        std::optional<RasterDataset> source;
        std::optional<Raster> raster;
        if (map) {
            document = MapDocument::Read(run.Path(DataSource));
            CheckDrawable(*document);
            if (TileFormatOf(scheme) == TileFormat::Lerc)
                throw Error(msg::NotOneBandForElevation(), E_INVALIDARG);
        } else {
            source = OnFailure(msg::CannotUseTileSource(run.Text(DataSource)),
                               [&] { return RasterDataset::Open(run.Path(DataSource)); });
            // Without a known coordinate system the cells cannot be placed on the cache's grid.
            if (source->GetSpatialReference().IsUnknown())
                throw Error(msg::CannotUseTileSource(run.Text(DataSource)), E_INVALIDARG);
            if (TileFormatOf(scheme) == TileFormat::Lerc && source->BandCount() != 1)
                throw Error(msg::NotOneBandForElevation(), E_INVALIDARG);
            raster.emplace(*source);
        }
        double minimum = run.Double(MinCachedScale).value_or(0), maximum = run.Double(MaxCachedScale).value_or(0);
        if (minimum <= 0 || maximum <= 0) {
            const auto suggested =
                map ? GetSuggestedCacheScaleRange(*document, scheme) : GetSuggestedCacheScaleRange(*raster, scheme);
            // Each bound is taken from the first that has it: the parameter, the suggested range,
            // the end of the scheme.
            minimum = minimum > 0 ? minimum : suggested ? suggested->first : scheme.levels.front().scale;
            maximum = maximum > 0 ? maximum : suggested ? suggested->second : scheme.levels.back().scale;
        }
        std::vector<double> requested;
        // These levels carry nothing but a scale, so that IsScaleOfLevel can compare a scale with
        // a bound. A scale just past a bound stays in if it counts as the bound's own. With bounds
        // of 10000 and 1000, 5000 is kept and 50000 is left out with a warning.
        const TilingLevel smallest{.scale = maximum}, largest{.scale = minimum};
        for (const double scale : scales) {
            if ((maximum <= scale || IsScaleOfLevel(scale, smallest)) &&
                (scale <= minimum || IsScaleOfLevel(scale, largest)))
                requested.push_back(scale);
            else
                run.Warn(msg::ScaleLeftOut(NumberText(scale)));
        }
        const std::vector<int> levels = LevelsOf(run, scheme, requested);
        // The cache's new state is written apart and takes its place whole.
        FolderRevision revision(place.folder, "conf.xml", place.folder.string());
        // All writing goes to this folder until Publish, while messages name the final folder, the
        // one the user knows.
        const fs::path folder = revision.Path();
        // An existing cache keeps its conf.xml. For a new one the format is settled here, before
        // the scheme is written and handed to the cache below. Imported schemes, and elevation
        // schemes with a raster, keep the format they came with.
        if (!place.exists) {
            // Of an online scheme, maps are drawn into PNG tiles and rasters into mixed ones.
            if (OnlineTilingScheme(run.Text(SchemeKeyword)) && map) {
                scheme.tileFormat = "PNG";
            } else if (OnlineTilingScheme(run.Text(SchemeKeyword)) && !IsElevationKeyword(run.Text(SchemeKeyword))) {
                scheme.tileFormat = "MIXED";
                scheme.compressionQuality = 75;
            }
            OnFailure(msg::CannotWriteCacheConfiguration((place.folder / "conf.xml").string()),
                      [&] { WriteTilingScheme(scheme, folder / "conf.xml"); });
        }
        // Done for an existing cache as well. It receives the resolved bounds, which may be wider
        // than the levels made in this run.
        WriteProperties(run, folder, scheme, source, minimum, maximum);
        // The data are shown in the cache's system on its datum, as Project would take them there.
        const StringArray shifts =
            map ? MapDatumShifts(run, *document, document->View(), reference)
                : run.DatumShifts(source->GetSpatialReference(), reference, {}, source->Shape().grid.Extent());
        // The extent of the data, in the cache's system; conf.cdi lies beside conf.xml, for a map as for a raster.
        const WKSEnvelope extent =
            map ? WithinTheWorld(reference, MapDataExtent(*document, document->View(), reference, shifts))
                : ExtentIn(*source, reference, shifts);
        if (!extent.IsEmpty())
            OnFailure(msg::CannotWriteCacheProperties((place.folder / "conf.cdi").string()),
                      [&] { AppendExtentToCdi(folder / "conf.cdi", extent); });
        const TileCache cache(folder, scheme);
        const double maxCellSize = run.Double(MaxCellSize).value_or(0);
        // Gathers over all calls of generate, so that one warning covers every feature of the
        // area.
        ChangedCells clamped;
        // Draws one area of tiles from whichever source is open. Only the raster branch counts
        // clamped cells.
        const auto generate = [&](const TileArea& tiles) {
            if (!map)
                return clamped.Add(
                    GenerateTiles(cache, raster, levels, mode, tiles, maxCellSize, run.Poller(), shifts).clamped);
            GenerateMapTiles(cache, *document, document->View(), extent, levels, mode, tiles, run.Poller(), shifts);
        };
        // An area of interest without features asks for the whole source.
        OnFailure(msg::TileGenerationFailed(place.folder.string()), [&] {
            // Without an area a single call takes the extent with an empty test. With one, each
            // feature gives its envelope and a test against its shape, so that an L-shaped feature
            // does not draw tiles that lie only in the open corner of its envelope.
            if (area.empty())
                return generate({extent, {}});
            ByFeature(run, area, [&](const Geometry& shape) { generate({shape.Envelope(), MeetsShape(shape)}); });
        });
        // The count can rise only in the raster branch, so source holds a value whenever it is
        // dereferenced here.
        if (clamped.count > 0)
            run.Warn(ClampedCellsText(run.Text(DataSource), *source, scheme, clamped));
        if (source)
            WarnOfLossyTiles(run, *source, scheme);
        WarnOfNoTiles(run, levels, area, &extent);
        // Stands directly before Publish, so that a run stopped at this check leaves the cache as
        // it was.
        run.CheckMayCommit();
        revision.Publish();
        run.Set(OutCacheLocation, place.folder.string());
    }

    /// The positions of the levels of these scales, in the scheme's order; a scale of no level is warned of, with the
    /// levels nearest to it.
    static std::vector<int> LevelsOf(Execution& run, const TilingScheme& scheme, std::span<const double> scales) {
        // Going through the levels rather than the scales gives the scheme's order and drops
        // repeats: scales 1000, 4000, 1000 with levels 4000, 2000, 1000 give positions 0 and 2.
        std::vector<int> levels;
        for (int level = 0; level < std::ssize(scheme.levels); ++level) {
            if (std::ranges::any_of(scales, [&](double scale) { return IsScaleOfLevel(scale, scheme.levels[level]); }))
                levels.push_back(level);
        }
        // The second pass finds the scales that matched no level. They are warned of and do not
        // stop the run, even if no level is left.
        for (const double scale : scales) {
            if (std::ranges::any_of(scheme.levels,
                                    [&](const TilingLevel& level) { return IsScaleOfLevel(scale, level); }))
                continue;
            StringArray nearest;
            for (const int level : NearestLevels(scheme, scale))
                nearest.push_back(Format("{} (level {})", NumberText(scheme.levels[static_cast<size_t>(level)].scale),
                                         scheme.levels[static_cast<size_t>(level)].id));
            run.Warn(msg::ScaleOfNoLevel(NumberText(scale), Join(nearest, " and ")));
        }
        return levels;
    }

    /// A run that succeeds without a tile to make says so once, with why: no scale is of a level, no feature of the
    /// area of interest has a shape in the cache's system, or, where the data's extent is known, none meets it.
    static void WarnOfNoTiles(Execution& run, std::span<const int> levels, const std::vector<AreaFeature>& area,
                              const WKSEnvelope* extent) {
        // A null extent marks the call from Delete, which knows no extent of data. It changes the
        // wording and switches off the last test below.
        const StringView nothing = extent ? "No tile was made" : "No tile was deleted";
        const bool shapes =
            std::ranges::any_of(area, [](const AreaFeature& feature) { return !feature.shape.IsEmpty(); });
        // At most one warning is given, the scales being looked at first. With no area of interest
        // only that first test can apply.
        if (levels.empty())
            run.Warn(Format("{}: none of the scales is the scale of a level of the tiling scheme.", nothing));
        else if (!area.empty() && !shapes)
            run.Warn(Format("{}: no feature of the area of interest has a shape in the cache's coordinate system.",
                            nothing));
        else if (!area.empty() && extent && !extent->IsEmpty() &&
                 std::ranges::none_of(area, [&](const AreaFeature& feature) {
                     // Envelopes are compared, not shapes, so a feature whose envelope alone
                     // touches the data draws no warning.
                     return !feature.shape.IsEmpty() && feature.shape.Envelope().Intersects(*extent);
                 }))
            run.Warn(msg::AreaOutsideCache());
    }

    /// Runs the work for each feature that has a shape in the cache's system, warning of those that have none and of
    /// those that fail; fails when every feature that was worked on failed.
    static void ByFeature(Execution& run, const std::vector<AreaFeature>& area,
                          const std::function<void(const Geometry&)>& work) {
        // Of three features where one has no shape, one fails and one succeeds, two are warned of
        // and the run goes on. If the worked ones all fail, the run fails. If none has a shape,
        // this returns normally and WarnOfNoTiles gives the reason.
        bool tried = false, any = false;
        for (const AreaFeature& feature : area) {
            run.Inform(msg::TilingFeature(std::to_string(feature.oid)));
            if (feature.shape.IsEmpty()) {
                run.Warn(msg::AreaNotProjected());
                continue;
            }
            tried = true;
            try {
                work(feature.shape);
                any = true;
            } catch (const Error& error) {
                // A cancellation must leave the loop. Taken as a failed feature, it would be
                // warned of and the next feature begun.
                if (error.IsCancellation())
                    throw;
                run.Warn(msg::FeatureNotTiled(std::to_string(feature.oid), error.GetMessage().text));
            }
        }
        if (tried && !any)
            throw Error("No feature of the area of interest could be tiled.", E_FAIL);
    }

    // Shares the level lookup, the loop over features and the revision with the making of tiles,
    // but leaves the cache's configuration, extent and properties unwritten.
    void Delete(Execution& run, const CachePlace& place, const TilingScheme& scheme, std::span<const double> scales,
                const std::vector<AreaFeature>& area) {
        if (!place.exists)
            throw Error(msg::DeleteNeedsCache(), E_INVALIDARG);
        FolderRevision revision(place.folder, "conf.xml", place.folder.string());
        const TileCache cache(revision.Path(), scheme);
        const std::vector<int> levels = LevelsOf(run, scheme, scales);
        // Every tile of a level lies on the world's side of the origin.
        const WKSEnvelope everywhere{-1e300, -1e300, 1e300, 1e300};
        OnFailure(msg::TileDeletionFailed(place.folder.string()), [&] {
            // Deletion passes no raster and a cell size of 0, the value that also stands for an
            // absent limit in Execute.
            if (area.empty())
                return void(
                    GenerateTiles(cache, std::nullopt, levels, TileMode::Delete, {everywhere, {}}, 0, run.Poller()));
            ByFeature(run, area, [&](const Geometry& shape) {
                GenerateTiles(cache, std::nullopt, levels, TileMode::Delete, {shape.Envelope(), MeetsShape(shape)}, 0,
                              run.Poller());
            });
        });
        // Null because no source is read, so there is no extent to hold the area against.
        WarnOfNoTiles(run, levels, area, nullptr);
        run.CheckMayCommit();
        revision.Publish();
        run.Set(OutCacheLocation, place.folder.string());
    }

    /// Tiles compressed with loss change the values of a source that is no picture: one of other than 8-bit cells or
    /// with a NoData. Said once, with what is lost.
    static void WarnOfLossyTiles(Execution& run, const RasterDataset& source, const TilingScheme& scheme) {
        const TileFormat format = TileFormatOf(scheme);
        if (format != TileFormat::Jpeg && format != TileFormat::Mixed)
            return;
        const std::optional<double> noData = source.NoData();
        // Unsigned 8-bit cells without NoData pass as a picture. The same cells with a NoData of
        // 0, or 16-bit cells, are warned of.
        if (source.GetPixelType() == PixelType::U8 && !noData)
            return;
        // A missing quality is named as 75, and one out of range is brought to the nearest end: 0
        // becomes 1 and 250 becomes 100.
        const int quality = std::clamp(scheme.compressionQuality.value_or(75), 1, 100);
        const String cells = noData ? Format("{} with NoData {}", KeywordOf(source.GetPixelType()), NumberText(*noData))
                                    : String(KeywordOf(source.GetPixelType()));
        const String loss =
            format == TileFormat::Jpeg
                ? Format("are JPEG, compressed with loss at quality {}: their cells differ from the source's{}",
                         quality,
                         noData ? ", and its cells without data show as black, as JPEG holds no transparency" : "")
                : Format("are JPEG, compressed with loss at quality {}, wherever a tile has no cell without data: the "
                         "cells of those tiles differ from the source's",
                         quality);
        run.Warn(
            Format("{} holds cells of {}, which are values rather than a picture, and the {} tiles of the cache {}. "
                   "Make the cache with PNG tiles to keep cells of 8 bits as they are, or with LERC tiles for "
                   "the values of one band.",
                   run.Text(DataSource), cells, scheme.tileFormat, loss));
    }

    /// Of a source whose cells the tiles of bytes kept clamped to 0 to 255: its range, from its statistics where
    /// every band has them, else from the cells that the tiles met beyond it, and how to keep its values.
    static String ClampedCellsText(StringView name, const RasterDataset& source, const TilingScheme& scheme,
                                   const ChangedCells& clamped) {
        const std::unique_ptr<RasterStore> store = source.OpenStore();
        std::optional<std::pair<double, double>> range;
        // Unites the ranges of the bands: 0 to 300 and -5 to 200 give -5 to 300. One band without
        // statistics voids the whole, as a range of the others could be too narrow.
        for (int band = 0; band < source.BandCount(); ++band) {
            const std::optional<BandStatistics> statistics = store->GetStatistics(band);
            if (!statistics) {
                range.reset();
                break;
            }
            range = range ? std::pair{std::min(range->first, statistics->minimum),
                                      std::max(range->second, statistics->maximum)}
                          : std::pair{statistics->minimum, statistics->maximum};
        }
        // The two texts claim different things. The first gives the range of the source, the
        // second only that of the changed cells, which says nothing of cells that no tile met.
        const String cells =
            range ? Format("holds cells of {} from {} to {}, as its statistics say", KeywordOf(source.GetPixelType()),
                           NumberText(range->first), NumberText(range->second))
                  : Format("holds cells of {}, and those that the tiles met and changed lie from {} to {}",
                           KeywordOf(source.GetPixelType()), NumberText(clamped.lowest), NumberText(clamped.highest));
        return Format("{} {}, but the {} tiles of the cache hold whole values from 0 to 255: {} cells of the tiles "
                      "were clamped or rounded into that range and do not show the source's values. Make the cache "
                      "with LERC tiles to keep the values, or stretch the raster to 0 to 255 first, as a Stretch "
                      "function does.",
                      name, cells, scheme.tileFormat, clamped.count);
    }

    /// conf.properties: the cached scale range, what the tiles hold and, for elevation tiles, the source's pixel
    /// type and statistics.
    static void WriteProperties(Execution&, const fs::path& folder, const TilingScheme& scheme,
                                const std::optional<RasterDataset>& source, double minimum, double maximum) {
        const TileFormat format = TileFormatOf(scheme);
        // FillScales reads MinScale and MaxScale back by these names when the cache is opened
        // again, so the names must match there.
        std::vector<TilingProperty> properties = {
            {"MinScale", minimum},
            {"MaxScale", maximum},
            {"CacheTileContentType", String(format == TileFormat::Lerc               ? "Elevation"
                                            : EqualsNoCase(scheme.tileFormat, "RAW") ? "Raster"
                                                                                     : "Map")}};
        // The source is tested too, as it is empty for a map.
        if (format == TileFormat::Lerc && source) {
            properties.push_back({"PixelType", String(KeywordOf(source->Shape().pixelType))});
            const std::optional<BandStatistics> statistics = source->OpenStore()->GetStatistics(0);
            // Without statistics the default values of BandStatistics are written, so the property
            // is present either way.
            const BandStatistics stored = statistics.value_or(BandStatistics{});
            properties.push_back({"Statistics", Format("{} {} {} {}", stored.minimum, stored.maximum, stored.mean,
                                                       stored.standardDeviation)});
            // The histogram goes with the statistics that it was counted with.
            const std::optional<Histogram> histogram = statistics ? source->OpenStore()->GetHistogram(0) : std::nullopt;
            // The text is the minimum, the maximum and then the counts: a range of 0 to 255 with
            // counts 12, 5 and 7 gives "0 255 12 5 7". Without counts the property is left out.
            if (histogram && !histogram->counts.empty()) {
                StringArray counts;
                for (const uint64_t count : histogram->counts)
                    counts.push_back(std::to_string(count));
                properties.push_back(
                    {"Histogram", Format("{} {} {}", histogram->minimum, histogram->maximum, Join(counts, " "))});
            }
        }
        const fs::path path = folder / "conf.properties";
        OnFailure(msg::CannotWriteCacheConfiguration(path.string()), [&] { WriteCacheProperties(path, properties); });
    }
};

// Explicit instantiation defines the record's members here, without a use of them in the code
// above.
template struct ClassRecordOf<GPLocalCacheManageTileCache>;

}  // namespace kessaline
