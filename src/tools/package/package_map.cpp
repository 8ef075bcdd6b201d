#include <filesystem>

#include "host/data/map/map_document.h"
#include "host/data/package/package.h"
#include "server/package/package_tools.h"
#include "server/tilecache/messages.h"
#include "server/tool_component.h"
#include "tools/package/messages.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

}  // namespace

class GPPackageMap final : public ToolComponent<GPPackageMap> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPPackageMap",
        .classId = "672C28FE-8DEB-4AAD-B464-9C0114B4F141"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Package Map",
        .summary = "Packages a map document (.kmap) with the data that its layers use and further files as a map "
                   "package (.mpk), the data converted to file geodatabases or kept as they are.",
    };

private:
    enum Index {
        InMap,
        OutputFile,
        ConvertData,
        ConvertBrivelData,
        AreaExtent,
        ApplyExtentToBrivel,
        SylvarRuntime,
        ReferenceAllData,
        Version,
        AdditionalFiles,
        Summary,
        Tags
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_map", {5395, "Input Map Document"}, DataType::File).Within(Domain::FileTypes({"kmap"}));
        list.Output("output_file", {5398, "Output File"}, DataType::File).Within(Domain::FileTypes({"mpk"}));
        AddConsolidationParameters(list);
        list.Switch("sylvarruntime", {272, "Support Sylvar Runtime"}, "RUNTIME", "DESKTOP", false);
        list.Switch("reference_all_data", {312, "Reference all data for Runtime"}, "REFERENCED", "NOT_REFERENCED",
                    false);
        list.Input("version", {5327, "Package version"}, DataType::MultiValue(DataType::Text))
            .Keywords("ALL,CURRENT,10.5,10.4,10.3,10.2,10.1,10")
            .Optional("ALL");
        AddPackageDescriptionParameters(list);
    }

    void Validate(Validation& validation) override {
        const bool runtime = validation.Boolean(SylvarRuntime);
        if (runtime) {
            validation.Set(ConvertData, "CONVERT");
            const StringArray versions = validation.Texts(Version);
            if (std::ranges::none_of(versions, [](const String& v) {
                    return EqualsNoCase(v, "CURRENT") || v == "10.3" || v == "10.4";
                })) {
                StringArray with = versions;
                with.push_back("CURRENT");
                validation.Set(Version, Join(with, ";"));
            }
        }
        validation.EnableParameter(ConvertData, !runtime);
        validation.EnableParameter(ReferenceAllData, runtime);
        GivePackageExtension(validation, OutputFile, ".mpk");
        if (!validation.InternalValidate())
            return;
        if (validation.Has(InMap))
            validation.Check(InMap, [&] { MapDocument::Read(validation.Path(InMap)).View(); });
    }

    void Execute(Execution& run) override {
        const MapDocument document = MapDocument::Read(run.Path(InMap));
        const Map& map = document.View();
        const bool runtime = run.Boolean(SylvarRuntime);
        ConsolidationOptions options = ReadConsolidationOptions(run, ConsolidationParameters::From(ConvertData), map);
        // The runtime reads file geodatabases only, so its data is always converted.
        options.convert = options.convert || runtime;
        options.referenceAll = runtime && run.Boolean(ReferenceAllData);
        const std::vector<int> versions = MapPackageVersions(run.Texts(Version), runtime);
        run.CheckTrackCancel();
        // A document without a description passes, for it was never given one; an empty one does not.
        const String described = document.description.text.value_or(run.Text(Summary));
        if (described.empty())
            throw Error(msg::MapHasNoDescription(run.Path(InMap)), E_INVALIDARG);
        AnalyzeMapForPackaging(run, document,
                               {.rules = runtime ? AnalysisRules::Runtime : AnalysisRules::Desktop,
                                .referencesDatabases = !options.copyDatabases,
                                .referencesAll = options.referenceAll});

        const fs::path output = fs::absolute(run.Path(OutputFile)).lexically_normal();
        PackageWriter writer(output);
        const fs::path content = writer.Stage() / "content";
        StringArray folders;
        for (const int code : versions) {
            if (std::ranges::find(folders, VersionFolder(code)) == folders.end())
                folders.push_back(VersionFolder(code));
        }
        const String name = fs::path(run.Path(InMap)).filename().string();
        AsPackagerStep(output, [&] {
            fs::create_directories(content);
            ConsolidateMapDocument(document, name, content, folders, options, run.Poller());
            CopyAdditionalFiles(run.Texts(AdditionalFiles), content);
        });
        PackageManifest manifest{.kind = "map",
                                 .type = "Map Package",
                                 .summary = run.Text(Summary),
                                 .tags = run.Text(Tags),
                                 .credits = document.description.credits};
        manifest.options = {{"IncludeAllData", options.convert},
                            {"IncludeBRV", options.copyDatabases},
                            {"ApplyExtentBRVOnly", options.extentOnDatabasesOnly},
                            {"SupportSylvarRuntime", runtime},
                            {"ReferenceAllData", options.referenceAll},
                            {"SchemaOnly", false},
                            {"ConfigKeyword", options.configKeyword}};
        StringArray codes;
        for (const int code : versions)
            codes.push_back(std::to_string(code));
        manifest.options.emplace_back("Versions", Join(codes, ","));
        manifest.versions = versions;
        PublishPackage(run, OutputFile, output, writer, content, manifest,
                       PackagerRequestOf(run, AdditionalFiles, options.extent));
    }
};

template struct ClassRecordOf<GPPackageMap>;

}  // namespace kessaline
