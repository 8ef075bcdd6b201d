#include <filesystem>

#include "platform/directories.h"
#include "server/package/layer_packaging.h"
#include "server/package/package_tools.h"
#include "server/tool_component.h"
#include "tools/package/messages.h"

namespace kessaline {

class GPConsolidateLayer final : public ToolComponent<GPConsolidateLayer> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPConsolidateLayer",
        .classId = "5BC9E805-F81D-47AC-91EA-8FFB52586C70"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Consolidate Layer",
        .summary = "Gathers layers, of the session or of layer files (.lyr), and the data that they draw into a "
                   "folder, merged with what it holds, a layer file for each.",
    };

private:
    enum Index { InLayer, OutputFolder, ConvertData, ConvertBrivelData, AreaExtent, ApplyExtentToBrivel, SchemaOnly };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_layer", {3853, "Input Layer"}, DataType::MultiValue(DataType::Text));
        list.Output("output_folder", {2746, "Output Folder"}, DataType::Folder);
        AddConsolidationParameters(list);
        list.Switch("schema_only", {5397, "Schema only"}, "SCHEMA_ONLY", "ALL", false);
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        // The layers and their data merge into a folder that exists.
        if (validation.MessageId(OutputFolder) == msg::OutputExists.id)
            validation.ClearMessage(OutputFolder);
        if (!validation.HasError() && validation.Has(InLayer))
            validation.Check(InLayer, [&] { FindLayers(validation.Texts(InLayer)); });
        if (!validation.HasError() && validation.Has(InLayer) && validation.Has(OutputFolder))
            validation.Check(OutputFolder,
                             [&] { CheckNoLayerFileIn(validation.Texts(InLayer), validation.Path(OutputFolder)); });
    }

    /// The layer files that a consolidation writes at the folder's root would take the place of one given there.
    static void CheckNoLayerFileIn(const StringArray& texts, const std::filesystem::path& folder) {
        std::error_code error;
        const std::filesystem::path within = std::filesystem::weakly_canonical(folder, error);
        for (const String& text : texts) {
            const std::filesystem::path file(text.c_str());
            if (EndsWithNoCase(text, ".lyr") && std::filesystem::is_regular_file(file) &&
                std::filesystem::weakly_canonical(file, error).parent_path() == within)
                throw Error(msg::OutputIsInput(folder.string(), text), E_INVALIDARG);
        }
    }

    void Execute(Execution& run) override {
        const std::vector<LayerFileEntry> layers = FindLayers(run.Texts(InLayer));
        CheckNoLayerFileIn(run.Texts(InLayer), run.Path(OutputFolder));
        ConsolidationOptions options =
            ReadLayerConsolidationOptions(run, ConsolidationParameters::From(ConvertData), layers);
        options.schemaOnly = run.Boolean(SchemaOnly);
        run.CheckTrackCancel();
        const std::filesystem::path output = std::filesystem::absolute(run.Path(OutputFolder)).lexically_normal();
        std::filesystem::path above = output.parent_path();
        while (!above.empty() && !std::filesystem::is_directory(above) && above != above.parent_path())
            above = above.parent_path();
        const TemporaryDirectory stage(above);
        const std::filesystem::path content = stage.Path() / "content";
        std::filesystem::create_directories(content);
        ConsolidateLayers(layers, content, {""}, {8}, options, run.Poller());
        MergeFolderInto(content, output, [&] { run.CheckMayCommit(); });
        run.Set(OutputFolder, output.string());
    }
};

template struct ClassRecordOf<GPConsolidateLayer>;

}  // namespace kessaline
