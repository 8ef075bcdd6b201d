/*
 * Packages the tiles of a map document as one file, with the tiling scheme at the centre of both
 * validation and run. SchemeOf loads it by the online switch and the service file. Validate uses
 * it to bound the levels and to choose a default format, while Execute loads it again and fails
 * where it cannot be read. Execute then settles the level and the extent, checks the description
 * and analyzes the map before it hands everything to WriteMapTilePackage.
 */
#include <filesystem>

#include "host/data/map/map_document.h"
#include "host/data/package/package.h"
#include "host/framework/messages.h"
#include "host/geometry/projection.h"
#include "server/package/package_tools.h"
#include "server/package/tile_packaging.h"
#include "server/tilecache/messages.h"
#include "server/tilecache/tile_cache_tools.h"
#include "server/tool_component.h"
#include "tools/package/messages.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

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
    // Used as positions in the parameter list, so a parameter added in ParameterInfo needs its
    // entry at the same place here.
    enum Index { InMap, ServiceType, OutputFile, FormatType, LevelOfDetail, ServiceFile, Summary, Tags, AreaExtent };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_map", {5395, "Input Map Document"}, DataType::File).Within(Domain::FileTypes({"kmap"}));
        list.Switch("service_type", {304, "Package for Sylvar Online | Bing Maps | Google Maps"}, "ONLINE", "EXISTING",
                    true);
        list.Output("output_file", {5398, "Output File"}, DataType::File).Within(Domain::FileTypes({"tpk"}));
        list.Input("format_type", {305, "Tiling Format"}, DataType::Text)
            .Keywords("PNG,PNG8,PNG24,PNG32,JPEG,MIXED")
            .Default("PNG");
        // The range of 1 to 20 holds until Validate has read a scheme, whose own number of levels
        // then becomes the upper bound.
        list.Input("level_of_detail", {306, "Level Of Detail"}, DataType::Long)
            .Within(Domain::Range(1, 20))
            .Default("1");
        list.Input("service_file", {303, "Service"}, DataType::Composite({ServiceAddressType(), DataType::File}))
            .Optional();
        list.Input("summary", {5433, "Summary"}, DataType::Text).Optional();
        list.Input("tags", {5431, "Tags"}, DataType::Text).Optional();
        list.Input("extent", {3213, "Extent"}, DataType::Extent)
            .Optional()
            .DefaultEnvironment(GPEnvConstants::c_extent);
    }

    static bool Online(const ParameterValues& values) { return values.Boolean(ServiceType); }

    /// The scheme that the parameters choose and where it came from; none where it cannot be read.
    static std::optional<std::pair<TilingScheme, CachingScheme>> SchemeOf(const ParameterValues& values) {
        return LoadPackageTilingScheme(Online(values), values.Text(ServiceFile));
    }

    void Validate(Validation& validation) override {
        validation.EnableParameter(ServiceFile, !Online(validation));
        GivePackageExtension(validation, OutputFile, ".tpk");
        // The scheme is read again only when the parameter that decides it has changed: the switch
        // for online, the file otherwise.
        const bool changed =
            Online(validation) ? !validation.IsValidated(ServiceType) : !validation.IsValidated(ServiceFile);
        std::optional<std::pair<TilingScheme, CachingScheme>> scheme;
        if (changed)
            scheme = SchemeOf(validation);
        // A scheme of 12 levels gives a range of 1 to 12; where no scheme was read, the range
        // stays as it was.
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
        // The parameter is declared optional, so the one case that requires it, EXISTING, is
        // caught here.
        if (!Online(validation) && !validation.Has(ServiceFile))
            return validation.SetBadParameter(ServiceFile, msg::ValueRequired("Service"));
        // The view is fetched and dropped: only a failure to read the document or to get its view
        // matters here.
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
        const TilingScheme scheme = PackagedScheme(loaded->first, run.Text(FormatType));
        const CachingScheme source = loaded->second;
        // An absent value counts as 1. The bounds are tested against the scheme loaded in this
        // run: with 12 levels, 12 passes and 13 throws.
        const int lowest = run.Long(LevelOfDetail).value_or(1);
        if (lowest < 1 || lowest > std::ssize(scheme.levels))
            throw Error(msg::OutOfRange(std::to_string(lowest), 1, static_cast<double>(scheme.levels.size())),
                        E_INVALIDARG);
        const SpatialReference reference = scheme.Reference();
        // The tiles cover the extent asked for; for the union or intersection of the inputs the map's own extent,
        // else that of its data.
        const std::optional<WKSEnvelope> asked = PackageExtent(run, AreaExtent, map, reference);
        // The data's extent and the datum shifts are worked out only when no extent was asked for;
        // WithinTheWorld is applied in both cases.
        const WKSEnvelope extent = WithinTheWorld(
            reference,
            asked ? *asked : MapDataExtent(document, map, reference, MapDatumShifts(run, document, map, reference)));
        run.CheckTrackCancel();
        // A text that is present but empty stops the run; a document with no text entry at all
        // passes this test.
        if (document.description.text && document.description.text->empty())
            throw Error(msg::MapHasNoDescription(run.Path(InMap)), E_INVALIDARG);
        // Stands ahead of the writing, so a map that the analysis refuses leaves no package
        // behind.
        AnalyzeMapForPackaging(run, document, {.rules = AnalysisRules::Tile});

        const fs::path output = fs::absolute(run.Path(OutputFile)).lexically_normal();
        PackageManifest manifest{.kind = "tile",
                                 .type = "Tile Package",
                                 .summary = run.Text(Summary),
                                 .tags = run.Text(Tags),
                                 .credits = document.description.credits};
        // The request records asked, not extent, so it holds no area where the extent was worked
        // out from the data.
        RecordPackagerRequest(manifest, {.extent = asked, .summary = run.Text(Summary), .tags = run.Text(Tags)});
        // The manifest is moved away here and must not be read afterwards.
        WriteMapTilePackage(run, document, map, scheme, source, lowest, extent, output, std::move(manifest));
        run.Set(OutputFile, output.string());
    }
};

template struct ClassRecordOf<GPPackageMapTile>;

}  // namespace kessaline
