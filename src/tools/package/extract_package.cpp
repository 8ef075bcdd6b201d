#include <algorithm>
#include <filesystem>

#include "host/data/catalog.h"
#include "host/data/layer_file.h"
#include "host/data/messages.h"
#include "host/data/package/package.h"
#include "platform/fault.h"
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
        StringArray made;
        try {
            ExtractPackage(
                package, output,
                [&](const fs::path& content) {
                    const std::optional<PackageManifest> manifest = ReadPackageManifest(package);
                    const String type = manifest ? manifest->type : String();
                    if (EqualsNoCase(type, "Schema Package") || EqualsNoCase(type, "Layer Package"))
                        made = MakeLayerTables(run, content, output);
                },
                [&] { run.CheckMayCommit(); });
        } catch (const Error& error) {
            if (!error.IsCancellation() && error.GetMessage().id == msg::PackageContentNotCopied.id &&
                output.string().size() > c_longPath)
                run.PostError(msg::LongExtractionPath(output.string()));
            throw;
        }
        for (const String& table : made)
            run.Inform(Format("Made the table {}.", table));
        run.Set(OutputFolder, output.string());
    }

    /// The tables of a schema-only package come back as empty tables, only those that this package brought. They are
    /// made in the unpacked content, into a copy of the geodatabase that the output folder has there, so that a table
    /// that cannot be made leaves the output as it was. Returns the tables' paths as they will lie in the output.
    static StringArray MakeLayerTables(Execution& run, const fs::path& content, const fs::path& output) {
        std::vector<fs::path> files;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(content)) {
            if (fs::is_regular_file(fs::symlink_status(entry.path())))
                files.push_back(entry.path());
        }
        std::ranges::sort(files);
        // The tables made in each folder, by name.
        std::map<fs::path, std::vector<std::pair<String, String>>> made;
        StringArray placed;
        for (const fs::path& file : files) {
            if (!EqualsNoCase(file.extension().string(), ".lut"))
                continue;
            const fs::path relative = fs::relative(file, content);
            try {
                const fs::path gdb = file.parent_path() / "default.gdb";
                const fs::path existing = output / relative.parent_path() / "default.gdb";
                if (!fs::exists(gdb) && fs::is_directory(fs::symlink_status(existing)))
                    fs::copy(existing, gdb, fs::copy_options::recursive);
                const String table = RebuildLayerTable(file);
                const String name = ReadLayerTable(file).name;
                if (const String taken = GPCatalogPath(table).GetFile(); taken != name)
                    run.Warn(msg::NameTakenAs(name, "a .gdb", taken));
                made[file.parent_path()].emplace_back(name, table);
                placed.push_back((output / fs::relative(table.c_str(), content)).string());
            } catch (const std::exception& error) {
                const Error* own = dynamic_cast<const Error*>(&error);
                throw Error(msg::PackageContentNotCopied((output / relative).string(),
                                                         Format("its table cannot be made: {}", CauseText(error))),
                            own ? own->Status() : E_FAIL);
            }
        }
        LeadLayerFilesToTheirTables(files, content, output, made);
        return placed;
    }

    /// Leads each layer file of the package to the table made beside it for a layer of its name, compared without
    /// regard to case; a layer file without one stays as it is.
    static void LeadLayerFilesToTheirTables(const std::vector<fs::path>& files, const fs::path& content,
                                            const fs::path& output,
                                            const std::map<fs::path, std::vector<std::pair<String, String>>>& made) {
        for (const fs::path& file : files) {
            const auto tables = made.find(file.parent_path());
            if (!EqualsNoCase(file.extension().string(), ".lyr") || tables == made.end())
                continue;
            const String shown = (output / fs::relative(file, content)).string();
            OnFailure(msg::PackageContentNotCopied(shown, "it cannot be led to the table made for it"), [&] {
                LayerFileOptions options;
                LayerFileEntry entry = ReadLayerFile(file, &options);
                const auto table = std::ranges::find_if(
                    tables->second, [&](const auto& each) { return EqualsNoCase(each.first, entry.layer.name); });
                if (entry.isGroup || table == tables->second.end())
                    return;
                entry.layer.table = OpenTable(table->second);
                // Led relative to its folder, the layer file reaches the table wherever the folder comes to lie.
                options.relativePaths = true;
                WriteLayerFile(entry, file, options);
            });
        }
    }
};

template struct ClassRecordOf<GPExtractPackage>;

}  // namespace kessaline
