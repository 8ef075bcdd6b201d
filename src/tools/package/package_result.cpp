#include <filesystem>

#include "host/data/package/package.h"
#include "host/data/package/toolbox_file.h"
#include "server/package/messages.h"
#include "server/package/package_tools.h"
#include "server/package/result_packaging.h"
#include "server/tilecache/messages.h"
#include "server/tool_component.h"
#include "tools/package/messages.h"

namespace kessaline {
namespace {

/// The toolbox of a geoprocessing package lies in the folder of this version (code 7).
constexpr int c_resultVersion = 7;

}  // namespace

class GPPackageResult final : public ToolComponent<GPPackageResult> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPPackageResult",
        .classId = "F2289D8F-22D2-459B-A4CC-EF3BBA9AE160"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Package Result",
        .summary = "Packages results of tool calls, from results files (.rlt) or this session, with the data that "
                   "they read and made, as a geoprocessing package (.gpk) that holds a toolbox of their tools.",
    };

private:
    enum Index {
        InResult,
        OutputFile,
        ConvertData,
        ConvertBrivelData,
        AreaExtent,
        ApplyExtentToBrivel,
        SchemaOnly,
        SylvarRuntime,
        AdditionalFiles,
        Summary,
        Tags,
        Version
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_result", {211, "Result"}, DataType::MultiValue(DataType::Text));
        list.Output("output_file", {5398, "Output File"}, DataType::File).Within(Domain::FileTypes({"gpk"}));
        AddConsolidationParameters(list);
        list.Switch("schema_only", {5397, "Schema only"}, "SCHEMA_ONLY", "ALL", false);
        list.Switch("sylvarruntime", {272, "Support Sylvar Runtime"}, "RUNTIME", "DESKTOP", false);
        AddPackageDescriptionParameters(list);
        list.Input("version", {5327, "Package version"}, DataType::MultiValue(DataType::Text))
            .Keywords("CURRENT")
            .Optional("CURRENT");
    }

    void Validate(Validation& validation) override {
        validation.EnableParameter(Version, false);
        GivePackageExtension(validation, OutputFile, ".gpk");
        if (!validation.InternalValidate())
            return;
        CheckResultTools(validation, InResult);
    }

    void Execute(Execution& run) override {
        ConsolidationOptions options = ReadConsolidationOptions(run, ConsolidationParameters::From(ConvertData), Map{});
        const bool runtime = run.Boolean(SylvarRuntime);
        options.schemaOnly = run.Boolean(SchemaOnly);
        // The runtime reads file geodatabases only, so its data is converted, though the package records the choice.
        const bool convertChosen = options.convert;
        options.convert = options.convert || runtime;
        run.CheckTrackCancel();
        const std::vector<StoredResult> results = FindResults(run.Texts(InResult));
        // A run that failed left nothing to package.
        for (const StoredResult& result : results) {
            if (!result.ok)
                run.ReportError(Message{0, Format("{}: its run failed, so its result holds nothing to package. Run it "
                                                  "again, and package the new result.",
                                                  result.name)});
        }
        run.CheckMayCommit();

        const std::filesystem::path output = std::filesystem::absolute(run.Path(OutputFile)).lexically_normal();
        PackageWriter writer(output);
        const std::filesystem::path content = writer.Stage() / "content";
        const std::filesystem::path scratch = writer.Stage() / "results.tbx";
        AsPackagerStep(output, [&] {
            const std::filesystem::path folder = content / VersionFolder(c_resultVersion).c_str();
            std::filesystem::create_directories(folder);
            WriteResultToolbox(results, scratch);
            ConsolidateToolbox(scratch, content, options, run.Poller(), true, folder);
            CopyAdditionalFiles(run.Texts(AdditionalFiles), content);
        });
        PackageManifest manifest{.kind = "geoprocessing",
                                 .type = "Geoprocessing Package",
                                 .summary = run.Text(Summary),
                                 .tags = run.Text(Tags)};
        manifest.options = {{"IncludeAllData", convertChosen},
                            {"IncludeBRV", options.copyDatabases},
                            {"ApplyExtentBRVOnly", options.extentOnDatabasesOnly},
                            {"SchemaOnly", options.schemaOnly},
                            {"SupportSylvarRuntime", runtime},
                            {"ConfigKeyword", options.configKeyword},
                            {"Versions", String(std::to_string(c_resultVersion))}};
        manifest.versions = {c_resultVersion};
        PublishPackage(run, OutputFile, output, writer, content, manifest,
                       PackagerRequestOf(run, AdditionalFiles, options.extent));
    }
};

template struct ClassRecordOf<GPPackageResult>;

}  // namespace kessaline
