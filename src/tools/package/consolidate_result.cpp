#include <filesystem>

#include "host/data/catalog.h"
#include "host/data/files/folder_revision.h"
#include "host/data/package/toolbox_file.h"
#include "platform/directories.h"
#include "server/package/messages.h"
#include "server/package/package_tools.h"
#include "server/package/result_packaging.h"
#include "server/tool_component.h"
#include "tools/package/messages.h"

namespace kessaline {

class GPConsolidateResult final : public ToolComponent<GPConsolidateResult> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPConsolidateResult",
        .classId = "68E2A670-198B-4071-8EDC-85E49B10DABE"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Consolidate Result",
        .summary = "Gathers results of tool calls, from results files (.rlt) or this session, with a toolbox of their "
                   "tools and the data that they read and made, into a folder, which takes the place of one there.",
    };

private:
    enum Index { InResult, OutputFolder, ConvertData, ConvertBrivelData, AreaExtent, ApplyExtentToBrivel, SchemaOnly };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_result", {211, "Result"}, DataType::MultiValue(DataType::Text));
        list.Output("output_folder", {2746, "Output Folder"}, DataType::Folder);
        AddConsolidationParameters(list);
        list.Switch("schema_only", {5397, "Schema only"}, "SCHEMA_ONLY", "ALL", false);
    }

    void Validate(Validation& validation) override {
        if (validation.InternalValidate())
            CheckResultTools(validation, InResult);
    }

    void Execute(Execution& run) override {
        ConsolidationOptions options = ReadConsolidationOptions(run, ConsolidationParameters::From(ConvertData), Map{});
        options.schemaOnly = run.Boolean(SchemaOnly);
        run.CheckTrackCancel();
        const std::vector<StoredResult> results = FindResults(run.Texts(InResult));
        const std::filesystem::path output = std::filesystem::absolute(run.Path(OutputFolder)).lexically_normal();
        // The folder is replaced: what the run reads must not lie in it.
        StringArray inputs = run.Texts(InResult);
        for (const StoredResult& result : results) {
            for (const StoredParameter& parameter : result.parameters) {
                if (parameter.direction == "input" && !parameter.text.empty() && DatasetExists(parameter.text))
                    inputs.push_back(parameter.text);
            }
        }
        CheckReplacedFolderHoldsNoInput(output, inputs);
        // The new folder is made beside the old and takes its place whole, even if the process is killed.
        FolderRevision revision(output, "", output.string(), false);
        // The toolbox of the results is made in a private folder, which takes it along when it goes.
        const TemporaryDirectory scratchFolder(output.parent_path());
        const std::filesystem::path scratch = scratchFolder.Path() / "results.tbx";
        WriteResultToolbox(results, scratch);
        ConsolidateToolbox(scratch, revision.Path(), options, run.Poller(), true);
        run.CheckMayCommit();
        OnFailure(msg::PackageContentNotCopied(output.string(), "the folder cannot take the place of the old one"),
                  [&] { revision.Publish(); });
        run.Set(OutputFolder, output.string());
    }
};

template struct ClassRecordOf<GPConsolidateResult>;

}  // namespace kessaline
