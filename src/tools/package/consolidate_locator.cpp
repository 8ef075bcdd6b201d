#include <filesystem>

#include "host/data/package/consolidation.h"
#include "host/data/package/locator.h"
#include "platform/directories.h"
#include "server/tool_component.h"
#include "tools/package/messages.h"

namespace kessaline {

class GPConsolidateLocator final : public ToolComponent<GPConsolidateLocator> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPConsolidateLocator",
        .classId = "E856DC84-F834-4018-A5A2-E4D3B7A15FB9"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Consolidate Locator",
        .summary = "Copies an address locator (.loc), with its sidecars and the locators that a composite one brings "
                   "together, into a folder, which is made where it is missing and keeps what it holds.",
    };

private:
    enum Index { InLocator, OutputFolder, CopyBrivelLocator };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_locator", {259, "Input Locator"}, DataType::File).Within(Domain::FileTypes({"loc"}));
        list.Output("output_folder", {2746, "Output Folder"}, DataType::Folder);
        list.Switch("copy_brivel_locator",
                    {284, "Composite locator only: copy participating locators in Enterprise Geodatabase instead of "
                          "referencing them"},
                    "COPY_BRIVEL", "PRESERVE_BRIVEL", true)
            .Disabled();
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        // The locator joins what the folder holds.
        if (validation.MessageId(OutputFolder) == msg::OutputExists.id)
            validation.ClearMessage(OutputFolder);
        const std::filesystem::path output(validation.Text(OutputFolder).c_str());
        if (validation.Has(OutputFolder) && !std::filesystem::is_directory(output) &&
            (std::filesystem::exists(output) ||
             !std::filesystem::is_directory(std::filesystem::absolute(output).parent_path())))
            return validation.SetBadParameter(OutputFolder, msg::CannotMakeOutputFolder(output.string()));
        if (!validation.HasError() && validation.Has(InLocator))
            validation.Check(InLocator, [&] { LocatorFile::Read(validation.Path(InLocator)); });
    }

    void Execute(Execution& run) override {
        LocatorFile::Read(run.Path(InLocator));
        const std::filesystem::path output = std::filesystem::absolute(run.Path(OutputFolder)).lexically_normal();
        // Only the last step of the path is made.
        if (!std::filesystem::is_directory(output) && !std::filesystem::is_directory(output.parent_path()))
            throw Error(msg::CannotMakeOutputFolder(output.string()), E_FAIL);
        if (std::filesystem::exists(output) && !std::filesystem::is_directory(output))
            throw Error(msg::CannotMakeOutputFolder(output.string()), E_FAIL);
        run.CheckTrackCancel();
        const TemporaryDirectory stage(output.parent_path());
        const std::filesystem::path content = stage.Path() / "content";
        std::filesystem::create_directories(content);
        CopyLocator(run.Path(InLocator), content);
        MergeFolderInto(content, output, [&] { run.CheckMayCommit(); });
        run.Set(OutputFolder, output.string());
    }
};

template struct ClassRecordOf<GPConsolidateLocator>;

}  // namespace kessaline
