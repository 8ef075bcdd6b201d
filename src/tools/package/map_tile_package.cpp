#include <filesystem>

#include "host/data/map/map_document.h"
#include "host/data/package/package.h"
#include "host/framework/messages.h"
#include "host/geometry/projection.h"
#include "server/package/package_tools.h"
#include "server/tilecache/messages.h"
#include "server/tilecache/tile_cache_tools.h"
#include "server/tool_component.h"
#include "tools/package/messages.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// Where the scheme came from, as the package's manifest records it.
enum class CachingScheme { Online = 0, MapService = 1, SchemeFile = 2 };

/// The quality of JPEG tiles of a tile package.
constexpr int c_packageQuality = 75;
/// Tile packages are compact, in bundles of 128 x 128 tiles.
constexpr int c_packagePacket = 128;

}  // namespace

class GPPackageMapTile final : public ToolComponent<GPPackageMapTile> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPPackageMapTile",
        .classId = "B35029E8-D8D6-4141-864A-D5780B88EA2C"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Map Tile Package",
        .summary = "Draws the tiles of a map document's levels, from the coarsest to the level of detail asked for, by "
                   "the online tiling scheme or one of a file, and packages them as a tile package (.tpk).",
    };

private:
    enum Index { InMap, ServiceType, OutputFile, FormatType, LevelOfDetail, ServiceFile, Summary, Tags, AreaExtent };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_map", {5395, "Input Map Document"}, DataType::File).Within(Domain::FileTypes({"kmap"}));
        list.Switch("service_type", {304, "Package for Sylvar Online | Bing Maps | Google Maps"}, "ONLINE", "EXISTING",
                    true);
        list.Output("output_file", {5398, "Output File"}, DataType::File).Within(Domain::FileTypes({"tpk"}));
        list.Input("format_type", {305, "Tiling Format"}, DataType::Text)
            .Keywords("PNG,PNG8,PNG24,PNG32,JPEG,MIXED")
            .Default("PNG");
        list.Input("level_of_detail", {306, "Level Of Detail"}, DataType::Long)
            .Within(Domain::Range(1, 20))
            .Default("1");
        list.Input("service_file", {303, "Service"}, DataType::File).Optional();
        list.Input("summary", {5433, "Summary"}, DataType::Text).Optional();
        list.Input("tags", {5431, "Tags"}, DataType::Text).Optional();
        list.Input("extent", {3213, "Extent"}, DataType::Extent)
            .Optional()
            .DefaultEnvironment(GPEnvConstants::c_extent);
    }

    static bool Online(const ParameterValues& values) { return values.Boolean(ServiceType); }

    /// The scheme that the parameters choose and where it came from; none where it cannot be read.
    static std::optional<std::pair<TilingScheme, CachingScheme>> SchemeOf(const ParameterValues& values) {
        if (Online(values)) {
            if (std::optional<TilingScheme> online = InstalledTilingScheme(c_onlineSchemeFile))
                return std::pair(std::move(*online), CachingScheme::Online);
            return std::nullopt;
        }
        if (!values.Has(ServiceFile))
            return std::nullopt;
        // A map service, by the capabilities of its WMTS, or a tiling-scheme file or cache.
        if (std::optional<TilingScheme> service = ReadWmtsTilingScheme(values.Text(ServiceFile).c_str()))
            return std::pair(std::move(*service), CachingScheme::MapService);
        if (std::optional<TilingScheme> read = ReadImportedTilingScheme(values.Text(ServiceFile)))
            return std::pair(std::move(*read), CachingScheme::SchemeFile);
        return std::nullopt;
    }

    void Validate(Validation& validation) override {
        validation.EnableParameter(ServiceFile, !Online(validation));
        if (Has(validation, OutputFile) && !validation.IsValidated(OutputFile) &&
            !EqualsNoCase(fs::path(validation.Text(OutputFile)).extension().string(), ".tpk"))
            validation.Set(OutputFile, fs::path(validation.Text(OutputFile)).replace_extension(".tpk").string());
        const bool changed =
            Online(validation) ? !validation.IsValidated(ServiceType) : !validation.IsValidated(ServiceFile);
        std::optional<std::pair<TilingScheme, CachingScheme>> scheme;
        if (changed)
            scheme = SchemeOf(validation);
        if (scheme)
            validation.SetDomain(LevelOfDetail, Domain::Range(1, static_cast<double>(scheme->first.levels.size())));
        // An unaltered format follows the scheme that was just read, and otherwise falls back to PNG.
        if (!validation.IsAltered(FormatType))
            validation.Set(FormatType, scheme && !scheme->first.tileFormat.empty() &&
                                               TileFormatOfKeyword(scheme->first.tileFormat) &&
                                               TileFormatOf(scheme->first) != TileFormat::Lerc
                                           ? scheme->first.tileFormat
                                           : String("PNG"));
        if (!validation.InternalValidate())
            return;
        if (!Online(validation) && !validation.Has(ServiceFile))
            return validation.SetBadParameter(ServiceFile, msg::ValueRequired("Service"));
        if (validation.Has(InMap))
            validation.Check(InMap, [&] { MapDocument::Read(validation.Path(InMap)).View(); });
    }

    static bool Has(const ParameterValues& values, int index) { return values.Has(index); }

    void Execute(Execution& run) override {
        const MapDocument document = MapDocument::Read(run.Path(InMap));
        const Map& map = document.View();
        std::optional<std::pair<TilingScheme, CachingScheme>> loaded = SchemeOf(run);
        if (!loaded)
            throw Error(msg::NoTilingScheme(Online(run) ? String(c_onlineSchemeFile) : run.Text(ServiceFile)),
                        E_INVALIDARG);
        auto& [scheme, source] = *loaded;
        scheme.storageFormat = c_storageCompactV1;
        scheme.packetSize = c_packagePacket;
        scheme.tileFormat = run.Text(FormatType);
        if (EqualsNoCase(scheme.tileFormat, "JPEG") || EqualsNoCase(scheme.tileFormat, "MIXED"))
            scheme.compressionQuality = c_packageQuality;
        const int lowest = static_cast<int>(run.Long(LevelOfDetail).value_or(1));
        if (lowest < 1 || lowest > std::ssize(scheme.levels))
            throw Error(msg::OutOfRange(std::to_string(lowest), 1, static_cast<double>(scheme.levels.size())),
                        E_INVALIDARG);
        const SpatialReference reference = scheme.Reference();
        const WKSEnvelope extent = ExtentOf(run, document, map, reference);
        run.CheckTrackCancel();
        if (document.description.text && document.description.text->empty())
            throw Error(msg::MapHasNoDescription(run.Path(InMap)), E_INVALIDARG);
        AnalyzeMapForPackaging(run, document, false);

        const fs::path output = fs::absolute(run.Path(OutputFile)).lexically_normal();
        PackageWriter writer(output);
        const fs::path folder = writer.Stage() / output.stem();
        OnFailure(msg::CannotWriteCacheConfiguration((folder / "conf.xml").string()), [&] {
            fs::create_directories(folder);
            WriteTilingScheme(scheme, folder / "conf.xml");
        });
        if (!extent.IsEmpty())
            AppendExtentToCdi(folder / "conf.cdi", extent);
        const double minScale = scheme.levels.front().scale, maxScale = scheme.levels[lowest - 1].scale;
        WriteCacheProperties(folder / "conf.properties",
                             {{"MinScale", minScale}, {"MaxScale", maxScale}, {"CacheTileContentType", String("Map")}});
        std::vector<int> levels(static_cast<size_t>(lowest));
        std::iota(levels.begin(), levels.end(), 0);
        const TileCache cache(folder, scheme);
        OnFailure(msg::TileGenerationFailed(output.string()), [&] {
            GenerateMapTiles(cache, document, map, extent, levels, TileMode::All, {extent, {}}, run.Poller());
        });
        PackageManifest manifest{.kind = "tile",
                                 .type = "Tile Package",
                                 .summary = run.Text(Summary),
                                 .tags = run.Text(Tags),
                                 .credits = document.description.credits};
        manifest.options = {{"CachingScheme", static_cast<double>(source)},
                            {"LowestLOD", static_cast<double>(lowest)},
                            {"MinScale", minScale},
                            {"MaxScale", maxScale},
                            {"CreateServiceDefinition", true}};
        writer.AddTree(output.stem().string(), folder, false);
        run.CheckMayCommit();
        OnFailure(msg::CannotWritePackage(output.string()), [&] { writer.Commit(manifest); });
        run.Set(OutputFile, output.string());
    }

    /// The area that the tiles cover, in the scheme's system: the extent asked for; for the union or intersection of
    /// the inputs, or none, the map's own extent, or else that of its data.
    static WKSEnvelope ExtentOf(Execution& run, const MapDocument& document, const Map& map,
                                const SpatialReference& reference) {
        const std::optional<WKSEnvelope> asked = PackageExtent(run, AreaExtent, map, reference);
        return WithinTheWorld(reference, asked ? *asked : MapDataExtent(document, map, reference));
    }
};

template const ComponentClass& ClassOf<GPPackageMapTile>();

}  // namespace kessaline
