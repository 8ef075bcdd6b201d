/*
 * Builds a folder in which a map can be used away from its data, staged in a temporary directory
 * and merged into the output at the end. Execute picks the basemap and the extent and lets
 * AnalyzeOfflineMap stop the run before anything is written. It then edits a copy of the document,
 * while the original still resolves the sources. Features and tables are referred to in place,
 * copied into a GeoPackage or checked out. A check-out is made directly in the output folder, not
 * in the stage. The map, the manifest and the merge come last, in that order.
 */
#include <filesystem>

#include "host/data/catalog.h"
#include "host/data/map/map_document.h"
#include "host/data/map/messages.h"
#include "host/data/package/consolidation.h"
#include "host/data/package/locator.h"
#include "host/data/package/package.h"
#include "host/geometry/extent_text.h"
#include "host/geometry/projection.h"
#include "platform/directories.h"
#include "platform/guid.h"
#include "server/package/offline_replica.h"
#include "server/package/package_tools.h"
#include "server/package/tile_packaging.h"
#include "server/parameter_domains.h"
#include "server/tilecache/tile_cache_tools.h"
#include "server/tool_component.h"
#include "tools/package/messages.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// What the vector data of an offline map comes to, as the manifest records it.
constexpr int c_noVectorData = 0, c_vectorDataOptimized = 2, c_vectorData = 3;

/// The basemap layers of the document's maps, by name, each once.
StringArray BasemapNames(const MapDocument& document) {
    // Only the top layers of each map are looked at, so a basemap nested in a group is not listed.
    // Names that differ only in case count as one: Imagery and imagery give a single entry,
    // spelled as first met.
    StringArray names;
    for (const Map& map : document.maps) {
        for (const MapLayer& layer : map.layers) {
            if (layer.basemap && !FindNoCase(names, layer.name))
                names.push_back(layer.name);
        }
    }
    return names;
}

/// The name of the check-out of an offline map's data: the map's, in the letters that a version's name takes, and a
/// part of its own, since each offline copy is a check-out of its own.
String CheckOutName(StringView stem) {
    // For the stem City Map the loop gives offline_city_map, to which an underscore and eight
    // characters of a new GUID are added. The prefix counts towards the 40 characters kept, so at
    // most 32 of the stem remain and the whole name has at most 49.
    String name = "offline_";
    for (const char c : stem)
        name += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
    return Format("{}_{}", name.substr(0, 40), ToLower(Guid::Create().Text().substr(1, 8)));
}

}  // namespace

class GPPackageOfflineMap final : public ToolComponent<GPPackageOfflineMap> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPPackageOfflineMap",
        .classId = "E8BB7FDC-263F-40F2-A22E-548DD64D8412"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Offline Map Package",
        .summary = "Writes a map document (.kmap) for use away from its data into a folder: its features and tables "
                   "in one GeoPackage, a basemap as a tile package and a locator beside them.",
    };

private:
    enum Index {
        InMap,
        OutputFolder,
        InBasemap,
        InLocator,
        AreaExtent,
        Options,
        Optimize,
        ServiceType,
        FormatType,
        LevelOfDetail,
        ServiceFile
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_map", {5395, "Input Map Document"}, DataType::File).Within(Domain::FileTypes({"kmap"}));
        list.Output("output_folder", {2746, "Output Folder"}, DataType::Folder);
        list.Input("in_basemap", {334, "Input Basemap"}, DataType::Text).Optional();
        list.Input("in_locator", {259, "Input Locator"}, DataType::File).Within(LocatorsDomain()).Optional();
        list.Input("extent", {3213, "Extent"}, DataType::Extent)
            .Optional()
            .DefaultEnvironment(GPEnvConstants::c_extent);
        // Either keyword can be left out: without FEATURE_AND_TABULAR_DATA no rows are carried,
        // while NETWORK_DATA decides only the manifest's Network entry.
        list.Input("options", {31042, "Options"}, DataType::MultiValue(DataType::Text))
            .Keywords("NETWORK_DATA,FEATURE_AND_TABULAR_DATA")
            .Optional("NETWORK_DATA;FEATURE_AND_TABULAR_DATA");
        list.Switch("optimize", {346, "Optimize for Size"}, "OPTIMIZE_SIZE", "NON_OPTIMIZE_SIZE", false);
        list.Switch("service_type", {304, "Package for Sylvar Online | Bing Maps | Google Maps"}, "ONLINE", "EXISTING",
                    true)
            .Category({5898, "Basemap Tiling Scheme"});
        list.Input("format_type", {305, "Tiling Format"}, DataType::Text)
            .Keywords("PNG,PNG8,PNG24,PNG32,JPEG,MIXED")
            .Default("PNG")
            .Category({5898, "Basemap Tiling Scheme"});
        list.Input("level_of_detail", {306, "Level Of Detail"}, DataType::Long)
            .Within(Domain::Range(1, 20))
            .Default("1")
            .Category({5898, "Basemap Tiling Scheme"});
        list.Input("service_file", {303, "Service"}, DataType::Composite({ServiceAddressType(), DataType::File}))
            .Optional()
            .Category({5898, "Basemap Tiling Scheme"});
    }

    static bool WithTables(const ParameterValues& values) {
        return FindNoCase(values.Texts(Options), "FEATURE_AND_TABULAR_DATA").has_value();
    }

    void Validate(Validation& validation) override {
        // The document is read for its basemap names only when in_map has changed since it was
        // last validated.
        if (validation.Has(InMap) && !validation.IsValidated(InMap)) {
            StringArray names;
            try {
                names = BasemapNames(MapDocument::Read(validation.Path(InMap)));
            } catch (const Error&) {
                // The map's own check says what is wrong with it.
            }
            validation.SetDomain(InBasemap, Domain::Keywords(names));
        }
        validation.EnableParameter(Optimize, WithTables(validation));
        const bool basemap = validation.Has(InBasemap);
        const bool online = validation.Boolean(ServiceType);
        // Without a basemap no tiles are drawn, so the whole tiling category is disabled; the
        // service file needs EXISTING as well.
        for (const int index : {ServiceType, FormatType, LevelOfDetail})
            validation.EnableParameter(index, basemap);
        validation.EnableParameter(ServiceFile, basemap && !online);
        const bool changed = online ? !validation.IsValidated(ServiceType) : !validation.IsValidated(ServiceFile);
        std::optional<std::pair<TilingScheme, CachingScheme>> scheme;
        if (basemap && changed)
            scheme = LoadPackageTilingScheme(online, validation.Text(ServiceFile));
        if (scheme)
            validation.SetDomain(LevelOfDetail, Domain::Range(1, static_cast<double>(scheme->first.levels.size())));
        // A format that the user has set is left alone. Otherwise the scheme's own format is taken
        // if it is a known keyword and not LERC, which format_type does not offer; without a
        // scheme the value is PNG.
        if (!validation.IsAltered(FormatType))
            validation.Set(FormatType, scheme && TileFormatOfKeyword(scheme->first.tileFormat) &&
                                               TileFormatOf(scheme->first) != TileFormat::Lerc
                                           ? scheme->first.tileFormat
                                           : String("PNG"));
        // The result is not used, because a message about an existing output folder is withdrawn
        // next; HasError then asks about what remains.
        validation.InternalValidate();
        // An offline map joins what the folder holds.
        if (validation.MessageId(OutputFolder) == msg::OutputExists.id)
            validation.ClearMessage(OutputFolder);
        if (validation.HasError())
            return;
        if (basemap && !online && !validation.Has(ServiceFile))
            return validation.SetBadParameter(ServiceFile, msg::ValueRequired("Service"));
        if (validation.Has(InMap))
            validation.Check(InMap, [&] { MapDocument::Read(validation.Path(InMap)).View(); });
    }

    void Execute(Execution& run) override {
        const MapDocument document = MapDocument::Read(run.Path(InMap));
        const Map& map = document.View();
        // The first basemap layer of that name, in the order of the maps and of their layers.
        const MapLayer* basemap = nullptr;
        std::optional<size_t> basemapInView;
        if (run.Has(InBasemap)) {
            // The inner loop ends as soon as basemap is set, and for later maps it does not start,
            // so the first match wins. The pointer leads into document, which is const and lives
            // to the end of Execute.
            for (const Map& each : document.maps) {
                for (size_t at = 0; at < each.layers.size() && !basemap; ++at) {
                    if (each.layers[at].basemap && EqualsNoCase(each.layers[at].name, run.Text(InBasemap))) {
                        basemap = &each.layers[at];
                        // Compared by address, not by name: the position is kept only if the layer
                        // belongs to the map that goes offline. For a layer of another map
                        // basemapInView stays empty.
                        if (&each == &map)
                            basemapInView = at;
                    }
                }
            }
            if (!basemap)
                throw Error(msg::ValueRefused(Format("{} is no basemap layer of the map document {}.",
                                                     run.Text(InBasemap), run.Path(InMap))),
                            E_INVALIDARG);
        }
        // The flag optimize can be true only with tables, so later code need not test both.
        const bool tables = WithTables(run), optimize = tables && run.Boolean(Optimize);
        const bool network = FindNoCase(run.Texts(Options), "NETWORK_DATA").has_value();
        // An offline map covers the area asked for, else what the map shows.
        std::optional<WKSEnvelope> extent = PackageExtent(run, AreaExtent, map, map.reference);
        // If neither the parameter nor the map gives an extent, it stays unset: the options then
        // carry none, and the manifest gets no Extent entry.
        if (!extent && !map.extent.IsEmpty())
            extent = map.extent;
        ConsolidationOptions options{.extent = extent, .extentReference = map.reference};
        run.CheckTrackCancel();
        // Throws before the stage is made, so a map that cannot be carried leaves nothing behind.
        AnalyzeOfflineMap(run, document, map, basemap, tables);

        const fs::path output = fs::absolute(run.Path(OutputFolder)).lexically_normal();
        // The output folder need not exist yet, so the stage goes into the nearest folder above it
        // that does.
        const TemporaryDirectory stage(ExistingFolderAbove(output.parent_path()));
        const fs::path content = stage.Path() / "content";
        const String stem = fs::path(run.Path(InMap)).stem().string();
        // A copy, since document must keep its own folder and sources: SourcePath is asked on
        // document below, while the layers of offline are rewritten.
        MapDocument offline = document;
        offline.maps = {map};
        offline.folder = content;
        // A basemap is carried as tiles; the others, which would read what the folder does not hold, are left out.
        std::vector<MapLayer>& layers = offline.maps[0].layers;
        size_t at = 0;
        // The counter stands in the left operand, so it advances for every layer and holds
        // positions as they were before any removal. With basemaps at 1 and 2 and basemapInView at
        // 2, layer 1 is dropped with a warning, while layer 2 compares equal and stays. An empty
        // basemapInView differs from every position, so all basemap layers at the top go.
        std::erase_if(layers, [&](const MapLayer& layer) {
            const bool other = basemapInView != at++ && layer.basemap;
            if (other)
                run.Warn(Format("{}: it is a basemap layer other than the one chosen, and is left out of the offline "
                                "map.",
                                layer.name));
            return other;
        });
        fs::create_directories(content);
        // Versioned tables of a geodatabase go offline as a check-out, which the map's folder takes last; other data
        // is copied.
        const std::optional<OfflineCheckOut> checkOut =
            tables ? PlanOfflineCheckOut(document, map, options.extent, CheckOutName(stem)) : std::nullopt;
        if (!tables) {
            // Without its features and tables, the offline map reads them where they lie.
            const std::function<void(std::vector<MapLayer>&)> refer = [&](std::vector<MapLayer>& layers) {
                for (MapLayer& layer : layers) {
                    // The source is replaced by the path that SourcePath resolves, because a
                    // relative one would be taken from the new folder once the map is written
                    // there.
                    if (!layer.basemap && !layer.source.empty() && !layer.IsService())
                        layer.source = document.SourcePath(layer);
                    refer(layer.layers);
                }
            };
            refer(offline.maps[0].layers);
        } else if (!checkOut) {
            // Every layer but the basemap reads its data from one GeoPackage.
            const fs::path gpkg = content / "data" / (stem + ".gpkg");
            fs::create_directories(gpkg.parent_path());
            CreateWorkspace(gpkg.string());
            std::set<String, LessNoCase> names;
            const std::function<void(std::vector<MapLayer>&)> copy = [&](std::vector<MapLayer>& layers) {
                for (MapLayer& layer : layers) {
                    if (layer.basemap)
                        continue;
                    // The data of a service stays on it.
                    if (!layer.source.empty() && !layer.IsService()) {
                        const String source = document.SourcePath(layer);
                        String name = GPCatalogPath(source).GetFile();
                        name = fs::path(name.c_str()).stem().string();
                        // A taken name gets the first free number: three sources called roads.shp
                        // give the tables roads, roads_1 and roads_2. The set ignores case, so
                        // Roads and roads clash as well.
                        for (int n = 1; names.contains(name); ++n)
                            name =
                                Format("{}_{}", fs::path(GPCatalogPath(source).GetFile().c_str()).stem().string(), n);
                        names.insert(name);
                        OnFailure(msg::PackageContentNotCopied(source, "its rows"), [&] {
                            CopyTableRows(source, (gpkg / name.c_str()).string(), options, options.extent.has_value(),
                                          run.Poller());
                        });
                        // Set only after the rows are copied, and relative, so that the map's data
                        // can move along with the finished folder.
                        layer.source = Format("data/{}.gpkg/{}", stem, name);
                    }
                    copy(layer.layers);
                }
            };
            copy(offline.maps[0].layers);
            if (optimize)
                OpenWorkspace(gpkg.string())->Offers<CompactableWorkspace>()->Compact();
        }
        std::optional<std::pair<TilingScheme, CachingScheme>> loaded;
        String basemapPath;
        int lowest = 0;
        if (basemap) {
            loaded = LoadPackageTilingScheme(run.Boolean(ServiceType), run.Text(ServiceFile));
            if (!loaded)
                throw Error(msg::NoTilingScheme(run.Text(ServiceFile)), E_INVALIDARG);
            const TilingScheme scheme = PackagedScheme(loaded->first, run.Text(FormatType));
            lowest = run.Long(LevelOfDetail).value_or(1);
            if (lowest < 1 || lowest > std::ssize(scheme.levels))
                throw Error(msg::OutOfRange(std::to_string(lowest), 1, static_cast<double>(scheme.levels.size())),
                            E_INVALIDARG);
            // A map of the chosen layer alone, in the reference of the map that goes offline, even
            // if the layer belongs to another map of the document.
            Map tiles{.name = basemap->name, .reference = map.reference, .extent = map.extent, .layers = {*basemap}};
            tiles.layers[0].visible = true;
            // The tiles cover the basemap's data within the offline map's area.
            WKSEnvelope tiled = MapDataExtent(document, tiles, scheme.Reference(),
                                              MapDatumShifts(run, document, tiles, scheme.Reference()));
            // The area is projected from the map's reference to the scheme's first, since an
            // intersection needs both envelopes in the same coordinates. If the data spans x from
            // 0 to 100 and the projected area 40 to 160, the tiles cover 40 to 100.
            if (extent && !extent->IsEmpty())
                tiled = tiled.Intersection(
                    run.ProjectorBetween(map.reference, scheme.Reference(), {}, *extent).Project(*extent));
            const WKSEnvelope within = WithinTheWorld(scheme.Reference(), tiled);
            // The layer's name comes from the document, and must not lead the package out of the folder.
            basemapPath = Format("basemap/{}.tpk", PlainFileName(basemap->name, "basemap"));
            const fs::path package = content / basemapPath.c_str();
            fs::create_directories(package.parent_path());
            WriteMapTilePackage(run, document, tiles, scheme, loaded->second, lowest, within, package,
                                {.kind = "tile", .type = "Tile Package", .credits = document.description.credits});
            // The replacement has a source but no member layers, so the offline map names the
            // package instead of the basemap's data. After the removal above, at most one basemap
            // layer is left at the top, so the search below finds the chosen one or nothing.
            const MapLayer tileLayer{.name = basemap->name, .source = basemapPath, .basemap = true};
            // In the place of the group where the map shows it, else beneath the map's layers.
            if (const auto group = std::ranges::find_if(layers, &MapLayer::basemap); group != layers.end())
                *group = tileLayer;
            else
                layers.push_back(tileLayer);
        }
        String locatorPath;
        if (run.Has(InLocator)) {
            fs::create_directories(content / "locator");
            locatorPath = fs::relative(CopyLocator(run.Path(InLocator), content / "locator"), content).generic_string();
        }
        if (checkOut) {
            // The check-out's records name the GeoPackage in its place, so it is made there, once nothing else can
            // fail or stop the run; the rest of the folder follows it.
            run.CheckMayCommit();
            const fs::path gpkg = output / "data" / (stem + ".gpkg");
            fs::create_directories(gpkg.parent_path());
            CheckOutOfflineData(*checkOut, offline.maps[0], gpkg, Format("data/{}.gpkg", stem), {});
            if (optimize)
                OpenWorkspace(gpkg.string())->Offers<CompactableWorkspace>()->Compact();
        }
        // Written only now, when the layers' sources and the basemap entry are settled; a later
        // change to offline would not reach the file.
        offline.Write(content / (stem + ".kmap"));
        PackageManifest manifest{.kind = "offline",
                                 .type = "Offline Map",
                                 .summary = document.description.summary,
                                 .tags = document.description.tags,
                                 .credits = document.description.credits};
        // The list is assigned here and only added to afterwards, so this block must stay ahead of
        // the other entries. The scheme in loaded is there whenever basemap is set, as the tile
        // step throws otherwise.
        if (basemap) {
            manifest.options = {{"CacheInfo", basemapPath},
                                {"CachingScheme", static_cast<double>(loaded->second)},
                                {"LowestLOD", static_cast<double>(lowest)},
                                {"Basemap", basemap->name},
                                {"BasemapByRef", false}};
        }
        if (!locatorPath.empty()) {
            manifest.options.emplace_back("Locator", locatorPath);
            manifest.options.emplace_back("LocatorByRef", false);
        }
        manifest.options.emplace_back("SaveToType", 2.0);
        if (extent)
            manifest.options.emplace_back("Extent", ExtentText(*extent));
        // Gives 0 without tables, 2 with tables and optimize, and 3 with tables alone.
        manifest.options.emplace_back("VectorData", static_cast<double>(!tables    ? c_noVectorData
                                                                        : optimize ? c_vectorDataOptimized
                                                                                   : c_vectorData));
        if (network)
            manifest.options.emplace_back("Network", 1.0);
        WritePackageManifest(content, manifest);
        // With a check-out, CheckMayCommit was already called before it was made; a refusal at
        // this point would leave a check-out without its map. In the other cases the callback is
        // the one place where it is called.
        MergeFolderInto(content, output, [&] {
            if (!checkOut)
                run.CheckMayCommit();
        });
        run.Set(OutputFolder, output.string());
    }

    /// Posts what keeps the map from being taken offline: sources that do not open and basemap layers of services
    /// are errors, tables without GlobalIDs a warning, since edits to them cannot be synchronized.
    static void AnalyzeOfflineMap(Execution& run, const MapDocument& document, const Map& map, const MapLayer* basemap,
                                  bool tables) {
        // Failures are gathered and thrown once at the end, so that one run reports all the layers
        // that cannot be carried.
        bool failed = false;
        if (basemap) {
            const Map tiled{.layers = basemap->layers};
            for (const MapLayer* layer : MapDocument::SourceLayers(tiled)) {
                if (layer->IsService()) {
                    run.ReportError(msg::BasemapOfAService(layer->name));
                    failed = true;
                }
            }
        }
        // The features and tables, but for basemaps, which go as tiles or not at all.
        Map vectors = map;
        // Without tables no layer is left in the copy, so the loop below then raises neither
        // errors nor warnings.
        std::erase_if(vectors.layers, [&](const MapLayer& layer) { return !tables || layer.basemap; });
        for (const MapLayer* layer : MapDocument::SourceLayers(vectors)) {
            const String path = document.SourcePath(*layer);
            if (layer->IsService()) {
                run.Warn(Format("{}: its data stays on the service {}, which the offline map must reach.", layer->name,
                                layer->source));
                // The source of a service is not looked up as a dataset, so it cannot fail the run
                // here.
                continue;
            }
            if (!DatasetExists(path)) {
                run.ReportError(msg::MapLayerNotDrawn(layer->name, path));
                failed = true;
            } else if (const std::optional<DataElement> element = Describe(path);
                       element && element->schema.HasShapes() && !element->schema.fields.Find(FieldType::GlobalId)) {
                // Reached only for data that can be described and has shapes; a table without
                // shapes raises no warning.
                run.Warn(Format("{}: it has no GlobalIDs, so its edits offline cannot be synchronized.", layer->name));
            }
        }
        if (failed)
            throw Error("The map cannot be taken offline: the layers above cannot be carried.", E_FAIL);
    }

    static fs::path ExistingFolderAbove(fs::path path) {
        // Given /data/out where only /data exists, the loop climbs one step and returns /data. A
        // root is its own parent, which ends the climb even where no folder is found.
        while (!path.empty() && !fs::is_directory(path) && path != path.parent_path())
            path = path.parent_path();
        return path;
    }
};

template struct ClassRecordOf<GPPackageOfflineMap>;

}  // namespace kessaline
