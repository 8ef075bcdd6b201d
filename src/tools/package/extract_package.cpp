#include <filesystem>

#include "host/data/catalog.h"
#include "host/data/layer_file.h"
#include "host/data/package/package.h"
#include "server/tool_component.h"
#include "tools/package/messages.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// Paths longer than this are said to be, where an extraction fails, since some programs cannot reach them.
constexpr size_t c_longPath = 100;

}  // namespace

class GPExtractPackage final : public ToolComponent<GPExtractPackage> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPExtractPackage",
        .classId = "33F37088-58CD-4AE5-A94B-984A2DD15BA0"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Extract Package",
        .summary = "Unpacks a layer, map, geoprocessing, locator or tile package into a folder, merged with what the "
                   "folder holds, and makes the tables of a schema-only package in a geodatabase beside them.",
    };

private:
    enum Index { InPackage, OutputFolder };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_package", {192, "Input Package"}, DataType::File)
            .Within(Domain::FileTypes({"lpk", "mpk", "gpk", "gcpk", "tpk"}));
        list.Output("output_folder", {2746, "Output Folder"}, DataType::Folder);
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        // The package merges into a folder that exists.
        if (validation.MessageId(OutputFolder) == msg::OutputExists.id)
            validation.ClearMessage(OutputFolder);
    }

    void Execute(Execution& run) override {
        const fs::path package = fs::absolute(run.Text(InPackage)).lexically_normal();
        const fs::path output = fs::absolute(run.Text(OutputFolder)).lexically_normal();
        ExtractedPackage extracted;
        try {
            extracted = ExtractPackage(package, output, [&] { run.CheckMayCommit(); });
        } catch (const Error& error) {
            if (!error.IsCancellation() && error.GetMessage().id == msg::PackageContentNotCopied.id &&
                output.string().size() > c_longPath)
                run.PostError(msg::LongExtractionPath(output.string()));
            throw;
        }
        // The tables of a schema-only package come back as empty tables, only those that this package brought. The
        // content is in place by now, so the run finishes rather than stop halfway.
        const String& type = extracted.manifest.type;
        if (EqualsNoCase(type, "Schema Package") || EqualsNoCase(type, "Layer Package")) {
            // The tables made in each folder, by name, in the order of the package.
            std::map<fs::path, std::vector<std::pair<String, String>>> made;
            for (const fs::path& file : extracted.files) {
                if (!EqualsNoCase(file.extension().string(), ".lut"))
                    continue;
                try {
                    const String table = RebuildLayerTable(file);
                    made[file.parent_path()].emplace_back(ReadLayerTable(file).name, table);
                    run.Inform(Format("Made the table {}.", table));
                } catch (const Error& error) {
                    throw Error(msg::PackageContentNotCopied(
                                    file.string(), Format("its table cannot be made: {}", error.GetMessage().text)),
                                error.Status());
                }
            }
            LeadLayerFilesToTheirTables(extracted.files, made);
        }
        run.Set(OutputFolder, output.string());
    }

    /// Leads each layer file of the package to the table made beside it for a layer of its name, compared without
    /// regard to case; a layer file without one stays as it is.
    static void LeadLayerFilesToTheirTables(const std::vector<fs::path>& files,
                                            const std::map<fs::path, std::vector<std::pair<String, String>>>& made) {
        for (const fs::path& file : files) {
            const auto tables = made.find(file.parent_path());
            if (!EqualsNoCase(file.extension().string(), ".lyr") || tables == made.end())
                continue;
            OnFailure(msg::PackageContentNotCopied(file.string(), "it cannot be led to the table made for it"), [&] {
                LayerFileOptions options;
                LayerFileEntry entry = ReadLayerFile(file, &options);
                const auto table = std::ranges::find_if(
                    tables->second, [&](const auto& each) { return EqualsNoCase(each.first, entry.layer.name); });
                if (entry.isGroup || table == tables->second.end())
                    return;
                entry.layer.table = OpenTable(table->second);
                WriteLayerFile(entry, file, options);
            });
        }
    }
};

template const ComponentClass& ClassOf<GPExtractPackage>();

}  // namespace kessaline
