/*
 * Registers a geoprocessing tool that defines an item cache for a mosaic dataset and fills it.
 * Validate runs while parameters are edited: it enables what applies, proposes a folder and marks
 * bad input. ExecuteImpl reads the parameters into one ItemCacheOptions, selects the primary items
 * and hands both to BuildItemCache, which reports the items it failed on. Both go through
 * ResolveCacheFolder, so a folder refused at run time is refused in the dialog too. The mosaic
 * dataset is finished only after the item failures have been weighed.
 */
#include <filesystem>

#include "host/data/catalog.h"
#include "host/data/mosaic/mosaic_operations.h"
#include "server/image_tool.h"
#include "server/messages.h"
#include "tools/mosaic/item_parameters.h"
#include "tools/mosaic/messages.h"

namespace kessaline {

class GPBuildItemCache final : public ImageToolComponent<GPBuildItemCache> {
public:
    GPBuildItemCache() { inputParameterIndex = InMosaic; }

    static constexpr ToolInfo c_info{
        .className = "GPBuildItemCache",
        .classId = "38AD8560-11A4-4120-BFAA-0BC8F69A6FA1"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Build Item Cache",
        .summary = "Defines where and how the items of a mosaic dataset are cached, and writes the cache: a GeoTIFF "
                   "of each item in the mosaic dataset's coordinate system, which the mosaic then reads instead of "
                   "the item's source.",
    };

private:
    // The values follow the order in which ParameterInfo adds the parameters, so a new parameter
    // goes at the same place in both.
    enum Index {
        InMosaic,
        WhereClause,
        DefineCache,
        GenerateCache,
        CacheFolder,
        Compression,
        Quality,
        MaxRows,
        MaxColumns,
        RequestSizeType,
        RequestSize,
        Output
    };

    static constexpr Keyword<CacheCompression> c_compressions[] = {
        {"NONE", CacheCompression::None}, {"LOSSLESS", CacheCompression::Lossless}, {"LOSSY", CacheCompression::Lossy}};

    void ParameterInfo(ParameterListBuilder& list) const override {
        const Label properties{0, "Cache Properties"}, resampling{0, "Resampling"};
        AddMosaicDatasetParameter(list, Direction::Input);
        list.Input("where_clause", {2132, "Query Definition"}, DataType::SqlExpression).Optional().DependsOn(InMosaic);
        list.Switch("define_cache", {302, "Define Cache"}, "DEFINE_CACHE", "NO_DEFINE_CACHE", true);
        list.Switch("generate_cache", {292, "Generate Cache"}, "GENERATE_CACHE", "NO_GENERATE_CACHE", true);
        list.Input("item_cache_folder", {291, "Cache Path"}, DataType::Workspace).Optional().Category(properties);
        list.Input("compression_method", {294, "Compression Method"}, DataType::Text)
            .Optional("LOSSLESS")
            .Keywords("NONE, LOSSLESS, LOSSY")
            .Category(properties);
        // Starts disabled because the default compression is LOSSLESS; Validate enables it once
        // LOSSY is chosen while the cache is being defined.
        list.Input("compression_quality", {295, "Compression Quality"}, DataType::Long)
            .Optional("80")
            .Within(Domain::Range(0, 100))
            .Category(properties)
            .Disabled();
        list.Input("max_allowed_rows", {296, "Maximum Allowed Rows"}, DataType::Long)
            .Optional("200000")
            .Within(Domain::Range(10, 2147483647))
            .Category(properties);
        list.Input("max_allowed_columns", {297, "Maximum Allowed Columns"}, DataType::Long)
            .Optional("200000")
            .Within(Domain::Range(10, 2147483647))
            .Category(properties);
        list.Input("request_size_type", {309, "Request Size Type"}, DataType::Text)
            .Optional("PIXEL_SIZE_FACTOR")
            .Keywords("PIXEL_SIZE, PIXEL_SIZE_FACTOR")
            .Category(resampling);
        list.Input("request_size", {310, "Request Size"}, DataType::Double)
            .Optional("1")
            .Within(Domain::Range(0, std::numeric_limits<double>::max()))
            .Category(resampling);
        AddMosaicDatasetParameter(list, Direction::Output, InMosaic);
    }

    void Validate(Validation& validation) override {
        // A switch without a value counts as on, here and in ExecuteImpl, so the dialog and the
        // run agree on what will be done.
        const bool define = BooleanOr(validation, DefineCache, true);
        validation.EnableParameter(Quality, define && EqualsNoCase(validation.Text(Compression), "LOSSY"));
        // These describe the cache's definition, so they follow define_cache alone; generate_cache
        // does not disable them.
        for (const int index : {CacheFolder, Compression, MaxRows, MaxColumns})
            validation.EnableParameter(index, define);
        // The folder of a mosaic dataset in a .gdb lies within the geodatabase, which then stands for it.
        if (validation.IsAltered(InMosaic) && CheckMosaicParameter(validation, InMosaic, true) &&
            validation.UpdateValues() && !validation.IsAltered(CacheFolder) &&
            std::filesystem::is_directory(DefaultCacheFolder(MosaicPath(validation, InMosaic))))
            validation.SetDefault(CacheFolder,
                                  GPCatalogPath(MosaicPath(validation, InMosaic)).Format() == DataFormat::Gdb
                                      ? GPCatalogPath(MosaicPath(validation, InMosaic)).WorkspacePath()
                                      : DefaultCacheFolder(MosaicPath(validation, InMosaic)));
        if (validation.Has(CacheFolder) && validation.Has(InMosaic))
            validation.Check(CacheFolder, [&] {
                // Called only for the error that it throws for a foreign geodatabase; the resolved
                // folder is dropped here and worked out again by ExecuteImpl.
                ResolveCacheFolder(validation.Text(CacheFolder), MosaicPath(validation, InMosaic));
            });
        // With both switches off there is nothing to do. Both parameters are marked, since turning
        // on either one resolves it.
        if (!define && !BooleanOr(validation, GenerateCache, true)) {
            validation.SetBadParameter(DefineCache, msg::NoCacheWork());
            validation.SetBadParameter(GenerateCache, msg::NoCacheWork());
        }
    }

    /// Where the cache goes: a folder as given; the mosaic dataset's own folder (empty) for an empty path, that folder
    /// itself, or its own geodatabase, so that the cache follows the mosaic dataset when it moves. Any other
    /// geodatabase is refused, by name.
    static String ResolveCacheFolder(StringView text, const String& mosaicPath) {
        String folder(Trim(text));
        std::error_code unknown, unknownDefault;
        // The weakly canonical form also works for a path whose last parts do not exist yet. The
        // error_code overload reports a failure in `unknown` instead of throwing, and such text
        // then goes on to the checks below.
        const auto given = std::filesystem::weakly_canonical(folder, unknown);
        // The order of the terms matters: the comparison fills `unknownDefault`, which is read
        // after it. Both codes must be clear, since two paths that failed to resolve would both be
        // empty and compare equal.
        if (folder.empty() ||
            (!unknown && given == std::filesystem::weakly_canonical(DefaultCacheFolder(mosaicPath), unknownDefault) &&
             !unknownDefault))
            return {};
        // Workspaces are compared without regard to case. For a mosaic dataset in C:\data\a.gdb,
        // the folder C:\Data\A.gdb yields the empty result, while C:\data\b.gdb throws.
        if (IsGeodatabase(GPCatalogPath(folder).Format())) {
            if (EqualsNoCase(CanonicalPath(GPCatalogPath(folder).WorkspacePath()),
                             CanonicalPath(GPCatalogPath(mosaicPath).WorkspacePath())))
                return {};
            throw Error(msg::ForeignCacheLocation(folder, mosaicPath), E_INVALIDARG);
        }
        // An ordinary folder is returned trimmed but otherwise as typed, not in the canonical form
        // that was used for comparing.
        return folder;
    }

    void ExecuteImpl(Execution& run, const ImageRunSettings& settings) override {
        MosaicDataset& mosaic = RequireMosaic(settings, true);
        run.Set(Output, mosaic.Path());
        // Each option has a fallback for a parameter without a value. The request size counts as a
        // factor unless its type is PIXEL_SIZE, so an empty type means a factor as well.
        ItemCacheOptions options{
            .define = BooleanOr(run, DefineCache, true),
            .generate = BooleanOr(run, GenerateCache, true),
            .compression = run.Has(Compression) ? run.Choice(Compression, c_compressions) : CacheCompression::Lossless,
            .quality = run.Long(Quality).value_or(80),
            .maxRows = run.Long(MaxRows).value_or(20000),
            .maxColumns = run.Long(MaxColumns).value_or(20000),
            .requestSizeIsFactor = !EqualsNoCase(run.Text(RequestSizeType), "PIXEL_SIZE"),
            .requestSize = run.Double(RequestSize).value_or(1)};
        // Validate marks the same combination; this repeats the test for the run itself, before a
        // folder is resolved or an item is selected.
        if (!options.define && !options.generate)
            throw Error(msg::NoCacheWork(), E_INVALIDARG);
        // Throws for a foreign geodatabase, so it comes before the items are gathered and before
        // BuildItemCache. An empty result stands for the mosaic dataset's own folder.
        options.folder = ResolveCacheFolder(run.Text(CacheFolder), mosaic.Path());
        // Primary items only, however the query reads.
        for (const ObjectId oid : FilterItems(mosaic, ItemFilterOf(run, WhereClause, settings, mosaic)))
            if (mosaic.Item(oid).category == c_primaryItem)
                options.items.push_back(oid);
        Progressor progress = run.Progress("Caching items", static_cast<int64_t>(options.items.size()));
        // Each failure comes back as an item's id and its reason, so one bad item does not end the
        // run. With 3 failures out of 10 items there are 3 warnings and the run goes on to Finish;
        // with 10 out of 10 it throws below.
        const auto failed = BuildItemCache(mosaic, options, [&] { progress.Step(); });
        for (const auto& [oid, why] : failed)
            run.Warn(msg::ItemNotCached(oid).With(why));
        // The test for an empty selection is needed because 0 failures of 0 items would otherwise
        // count as total failure. A run that only defines the cache does not fail here either.
        if (options.generate && !options.items.empty() && failed.size() == options.items.size())
            throw Error(msg::NoItemCached(mosaic.Path()), E_FAIL);
        mosaic.Log(c_info.title, "{}", run.Text(WhereClause));
        // Comes after the log entry and directly before Finish, so that the question of whether
        // the run may commit is asked as late as possible.
        run.CheckMayCommit();
        mosaic.Finish();
    }
};

template struct ClassRecordOf<GPBuildItemCache>;

}  // namespace kessaline
