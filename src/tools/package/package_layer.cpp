#include <filesystem>

#include "host/data/layer_file.h"
#include "host/data/package/package.h"
#include "server/package/layer_packaging.h"
#include "server/package/package_tools.h"
#include "server/tilecache/messages.h"
#include "server/tool_component.h"
#include "tools/package/messages.h"

namespace kessaline {

class GPPackageLayer final : public ToolComponent<GPPackageLayer> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPPackageLayer",
        .classId = "B8AC2396-9D7D-40B4-B6EC-B5EFAEBD4813"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Package Layer",
        .summary = "Packages layers, of the session or of layer files (.lyr), with the data that they draw as a layer "
                   "package (.lpk), a layer file for each package version; with SCHEMA_ONLY the tables come empty and "
                   "as layer tables (.lut) too.",
    };

private:
    enum Index {
        InLayer,
        OutputFile,
        ConvertData,
        ConvertBrivelData,
        AreaExtent,
        ApplyExtentToBrivel,
        SchemaOnly,
        Version,
        AdditionalFiles,
        Summary,
        Tags
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_layer", {3853, "Input Layer"}, DataType::MultiValue(DataType::Text));
        list.Output("output_file", {5398, "Output File"}, DataType::File).Within(Domain::FileTypes({"lpk"}));
        AddConsolidationParameters(list);
        list.Switch("schema_only", {5397, "Schema only"}, "SCHEMA_ONLY", "ALL", false);
        list.Input("version", {5327, "Package version"}, DataType::MultiValue(DataType::Text))
            .Keywords("ALL,CURRENT,10.5,10.4,10.3,10.2,10.1,10,9.3.1")
            .Optional("ALL");
        AddPackageDescriptionParameters(list);
    }

    void Validate(Validation& validation) override {
        GivePackageExtension(validation, OutputFile, ".lpk");
        if (!validation.InternalValidate())
            return;
        if (validation.Has(InLayer))
            validation.Check(InLayer, [&] { FindLayers(validation.Texts(InLayer)); });
    }

    void Execute(Execution& run) override {
        const std::vector<LayerFileEntry> layers = FindLayers(run.Texts(InLayer));
        ConsolidationOptions options =
            ReadLayerConsolidationOptions(run, ConsolidationParameters::From(ConvertData), layers);
        options.schemaOnly = run.Boolean(SchemaOnly);
        const std::vector<int> versions = LayerPackageVersions(run.Texts(Version));
        run.CheckTrackCancel();
        const std::filesystem::path output = std::filesystem::absolute(run.Path(OutputFile)).lexically_normal();
        PackageWriter writer(output);
        const std::filesystem::path content = writer.Stage() / "content";
        // Each version's layer files once; a package asked for no version known holds the current one's.
        StringArray folders;
        std::vector<int> folderCodes;
        for (const int code : versions.empty() ? std::vector<int>{8} : versions) {
            if (!FindNoCase(folders, VersionFolder(code))) {
                folders.push_back(VersionFolder(code));
                folderCodes.push_back(code);
            }
        }
        AsPackagerStep(output, [&] {
            std::filesystem::create_directories(content);
            ConsolidateLayers(layers, content, folders, folderCodes, options, run.Poller());
            if (options.schemaOnly)
                WriteLayerTables(layers, content, folders);
            CopyAdditionalFiles(run.Texts(AdditionalFiles), content);
        });
        PackageManifest manifest{.kind = options.schemaOnly ? "schema" : "layer",
                                 .type = options.schemaOnly ? "Schema Package" : "Layer Package",
                                 .summary = run.Text(Summary),
                                 .tags = run.Text(Tags)};
        StringArray codes;
        for (const int code : versions)
            codes.push_back(std::to_string(code));
        manifest.options = {{"IncludeAllData", options.convert},
                            {"IncludeBRV", options.copyDatabases},
                            {"ApplyExtentBRVOnly", options.extentOnDatabasesOnly},
                            {"SchemaOnly", options.schemaOnly},
                            {"ConfigKeyword", options.configKeyword}};
        if (!codes.empty())
            manifest.options.emplace_back("Versions", Join(codes, ","));
        manifest.versions = versions;
        PublishPackage(run, OutputFile, output, writer, content, manifest,
                       PackagerRequestOf(run, AdditionalFiles, options.extent));
    }
};

template struct ClassRecordOf<GPPackageLayer>;

}  // namespace kessaline
