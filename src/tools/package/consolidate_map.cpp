#include <filesystem>

#include "host/data/map/map_document.h"
#include "host/data/package/consolidation.h"
#include "platform/directories.h"
#include "server/package/package_tools.h"
#include "server/tool_component.h"
#include "tools/package/messages.h"

namespace kessaline {

class GPConsolidateMap final : public ToolComponent<GPConsolidateMap> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPConsolidateMap",
        .classId = "3E72DEED-987A-4B24-B7F2-1B8257BD8C18"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Consolidate Map",
        .summary = "Gathers a map document (.kmap) and the data that its layers use into a folder, merged with what "
                   "the folder holds, the data converted to file geodatabases or kept as they are.",
    };

private:
    enum Index { InMap, OutputFolder, ConvertData, ConvertBrivelData, AreaExtent, ApplyExtentToBrivel, PreserveSqlite };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_map", {5395, "Input Map Document"}, DataType::File).Within(Domain::FileTypes({"kmap"}));
        list.Output("output_folder", {2746, "Output Folder"}, DataType::Folder);
        AddConsolidationParameters(list);
        list.Switch("preserve_sqlite", {31224, "Preserve SQLite"}, "PRESERVE_SQLITE", "CONVERT_SQLITE", false);
    }

    void Validate(Validation& validation) override {
        validation.EnableParameter(PreserveSqlite, validation.Boolean(ConvertData));
        validation.InternalValidate();
        // The map and its data merge into a folder that exists.
        if (validation.MessageId(OutputFolder) == msg::OutputExists.id)
            validation.ClearMessage(OutputFolder);
        if (validation.HasError())
            return;
        if (validation.Has(InMap))
            validation.Check(InMap, [&] { MapDocument::Read(validation.Path(InMap)).View(); });
    }

    void Execute(Execution& run) override {
        const MapDocument document = MapDocument::Read(run.Path(InMap));
        const ConsolidationOptions options = ReadConsolidationOptions(run,
                                                                      {.convert = ConvertData,
                                                                       .convertDatabases = ConvertBrivelData,
                                                                       .extent = AreaExtent,
                                                                       .extentOnDatabasesOnly = ApplyExtentToBrivel,
                                                                       .preserveSqlite = PreserveSqlite},
                                                                      document.View());
        run.CheckTrackCancel();
        const std::filesystem::path output = std::filesystem::absolute(run.Path(OutputFolder)).lexically_normal();
        // Made beside the output and moved into it once whole, so that a failed or cancelled run leaves it as it was.
        const TemporaryDirectory stage(ExistingFolderAbove(output.parent_path()));
        const std::filesystem::path content = stage.Path() / "content";
        std::filesystem::create_directories(content);
        ConsolidateMapDocument(document, std::filesystem::path(run.Path(InMap)).filename().string(), content, {""},
                               options, run.Poller());
        MergeFolderInto(content, output, [&] { run.CheckMayCommit(); });
        run.Set(OutputFolder, output.string());
    }

    static std::filesystem::path ExistingFolderAbove(std::filesystem::path path) {
        while (!path.empty() && !std::filesystem::is_directory(path) && path != path.parent_path())
            path = path.parent_path();
        return path;
    }
};

template struct ClassRecordOf<GPConsolidateMap>;

}  // namespace kessaline
