#include <filesystem>

#include "host/data/package/package.h"
#include "host/data/package/toolbox_file.h"
#include "server/package/package_tools.h"
#include "server/tilecache/messages.h"
#include "server/tool_component.h"
#include "tools/package/messages.h"

namespace kessaline {

class GPPackageToolbox final : public ToolComponent<GPPackageToolbox> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPPackageToolbox",
        .classId = "2E9828D3-EB19-459E-ABD7-4AF09CD72B7C"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Package Toolbox",
        .summary = "Packages toolboxes (.tbx), with the data that their tools read and the files of their scripts, "
                   "as a toolbox package (.tpk).",
    };

private:
    enum Index { InToolbox, OutputFile, ConvertData, ConvertBrivelData, AreaExtent, ApplyExtentToBrivel };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_toolbox", {3869, "Input Toolbox"}, DataType::MultiValue(DataType::File))
            .Within(Domain::FileTypes({"tbx"}));
        list.Output("output_file", {5398, "Output File"}, DataType::File).Within(Domain::FileTypes({"tpk"}));
        AddConsolidationParameters(list);
    }

    void Validate(Validation& validation) override {
        GivePackageExtension(validation, OutputFile, ".tpk");
        validation.InternalValidate();
    }

    void Execute(Execution& run) override {
        const ConsolidationOptions options =
            ReadConsolidationOptions(run, ConsolidationParameters::From(ConvertData), Map{});
        run.CheckTrackCancel();
        const StringArray toolboxes = run.Texts(InToolbox);
        for (const String& path : toolboxes) {
            const ToolboxFile toolbox = ToolboxFile::Read(path);
            if (toolbox.description && toolbox.description->empty())
                throw Error(msg::ToolboxHasNoDescription(toolbox.alias.empty() ? toolbox.name : toolbox.alias),
                            E_INVALIDARG);
        }
        const std::filesystem::path output = std::filesystem::absolute(run.Path(OutputFile)).lexically_normal();
        PackageWriter writer(output);
        // A toolbox package holds the toolboxes at its root, beside kavoinfo/ and their data.
        const std::filesystem::path content = writer.Stage() / "content";
        AsPackagerStep(output, [&] {
            std::filesystem::create_directories(content);
            for (const String& path : toolboxes)
                ConsolidateToolbox(path, content, options, run.Poller());
        });
        PackageManifest manifest{.kind = "toolbox", .type = "Toolbox Package"};
        manifest.options = {{"IncludeAllData", options.convert},
                            {"IncludeBRV", options.copyDatabases},
                            {"ApplyExtentBRVOnly", options.extentOnDatabasesOnly},
                            {"SchemaOnly", false},
                            {"ConfigKeyword", options.configKeyword}};
        PublishPackage(run, OutputFile, output, writer, content, manifest, {.extent = options.extent});
    }
};

template struct ClassRecordOf<GPPackageToolbox>;

}  // namespace kessaline
