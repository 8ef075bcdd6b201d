/*
 * Copies a toolbox and what its tools need into a staged folder, then puts that folder in the
 * place of the output. Validate only tests that the toolbox can be read. Execute collects the
 * toolbox and the existing datasets named by its input parameters, and checks the output folder
 * against them before anything is made. ConsolidateToolbox then fills the staged revision, and
 * Publish, the last step, replaces the output folder.
 */
#include <filesystem>

#include "host/data/catalog.h"
#include "host/data/files/folder_revision.h"
#include "host/data/package/toolbox_file.h"
#include "platform/directories.h"
#include "server/package/package_tools.h"
#include "server/tool_component.h"
#include "tools/package/messages.h"

namespace kessaline {

class GPConsolidateToolbox final : public ToolComponent<GPConsolidateToolbox> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPConsolidateToolbox",
        .classId = "48681A73-EDDC-4E88-B662-8561FFAC8331"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Consolidate Toolbox",
        .summary = "Gathers a toolbox (.tbx), the data that its tools read and the files of its scripts into a "
                   "folder, which takes the place of one that is there; with SCHEMA_ONLY the tables come empty.",
    };

private:
    // The values follow the order in which ParameterInfo adds the parameters: those of
    // AddConsolidationParameters take the places 2 to 5, which leaves 6 for schema_only.
    enum Index { InToolbox, OutputFolder, ConvertData, ConvertBrivelData, AreaExtent, ApplyExtentToBrivel, SchemaOnly };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_toolbox", {3869, "Input Toolbox"}, DataType::File).Within(Domain::FileTypes({"tbx"}));
        list.Output("output_folder", {2746, "Output Folder"}, DataType::Folder);
        AddConsolidationParameters(list);
        list.Switch("schema_only", {5397, "Schema only"}, "SCHEMA_ONLY", "ALL", false);
    }

    void Validate(Validation& validation) override {
        if (!validation.InternalValidate())
            return;
        if (validation.Has(InToolbox))
            validation.Check(InToolbox, [&] { ToolboxFile::Read(validation.Path(InToolbox)); });
    }

    void Execute(Execution& run) override {
        ConsolidationOptions options = ReadConsolidationOptions(run, ConsolidationParameters::From(ConvertData), Map{});
        options.schemaOnly = run.Boolean(SchemaOnly);
        run.CheckTrackCancel();
        const std::filesystem::path output = std::filesystem::absolute(run.Path(OutputFolder)).lexically_normal();
        // The folder is replaced: the data that the tools read must not lie in it.
        const std::filesystem::path toolbox = std::filesystem::absolute(run.Path(InToolbox));
        // The toolbox itself counts as an input, so that it is not lost with the folder that is
        // replaced.
        StringArray inputs = {toolbox.string()};
        for (const ToolboxTool& tool : ToolboxFile::Read(toolbox).tools) {
            for (const ToolboxParameter& parameter : tool.parameters) {
                // A relative value is taken from the toolbox's folder: for /work/tools.tbx,
                // data/roads.shp becomes /work/data/roads.shp.
                const std::filesystem::path value(parameter.value.c_str());
                const String path = (value.is_absolute() ? value : toolbox.parent_path() / value).string();
                // An empty value would resolve to the toolbox's folder, so it is ruled out before
                // the dataset is looked up.
                if (parameter.direction == "input" && !parameter.value.empty() && DatasetExists(path))
                    inputs.push_back(path);
            }
        }
        CheckReplacedFolderHoldsNoInput(output, inputs);
        // The new folder is made beside the old and takes its place whole, even if the process is killed.
        FolderRevision revision(output, "", output.string(), false);
        ConsolidateToolbox(run.Path(InToolbox), revision.Path(), options, run.Poller());
        // Asked once the new folder is complete and before Publish, so a run that is stopped here
        // leaves the old folder in place.
        run.CheckMayCommit();
        OnFailure(msg::PackageContentNotCopied(output.string(), "the folder cannot take the place of the old one"),
                  [&] { revision.Publish(); });
        run.Set(OutputFolder, output.string());
    }
};

template struct ClassRecordOf<GPConsolidateToolbox>;

}  // namespace kessaline
