/*
 * Holds two tools that make folders on disk: a plain one, and a coverage workspace with its INFO
 * folder. Both lean on a NewWorkspace constant for validation, the path and the creation itself.
 * The plain tool adds two cases around it: a file that has the wanted name is refused both in
 * Validate and in Execute, and a folder that already holds something becomes the output without
 * being made anew.
 */
#include "platform/directories.h"
#include "server/tool_component.h"
#include "tools/administration/new_workspace.h"

namespace kessaline {

class GPCreateFolder final : public ToolComponent<GPCreateFolder> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateFolder",
        .classId = "7D43065A-D4A2-4744-8CEB-0AE9B0EC3EA2"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Folder",
        .summary = "Creates a folder in a folder. A folder of that name that holds something is left as it is.",
    };

private:
    enum Index { Location, Name, Output };
    // No extension is given, as the result is an ordinary folder. Both tools here also switch
    // refuseGeodatabaseFolder off, which the tools for .gdb and .mdb do not.
    static constexpr NewWorkspace c_output{
        .location = Location, .name = Name, .output = Output, .refuseGeodatabaseFolder = false};

    /// A file of that name stays, whatever the overwrite setting says: it is no folder to replace.
    static bool IsFileInTheWay(const String& path) {
        // Nothing at the path gives false, and so does a folder; whatever else exists there gives
        // true. A failing query throws a std::filesystem::filesystem_error.
        return std::filesystem::exists(path) && !std::filesystem::is_directory(path);
    }
    static Message FileInTheWay(const String& path) {
        return msg::CannotCreateOutput(path).With("A file of that name is in its way.");
    }

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("out_folder_path", {2639, "Folder Location"}, DataType::Folder);
        list.Input("out_name", {2640, "Folder Name"}, DataType::Text);
        list.Derived("out_folder", {2746, "Output Folder"}, DataType::Folder);
    }

    void Validate(Validation& validation) override {
        c_output.Validate(validation);
        // The path is made of both values, so it is worked out only when both are present and
        // without an error.
        if (validation.HasError(Location) || validation.HasError(Name) || !validation.Has(Location) ||
            !validation.Has(Name))
            return;
        validation.Check(Name, [&] {
            if (const String path = c_output.PathOf(validation); IsFileInTheWay(path))
                throw Error(FileInTheWay(path));
        });
    }

    void Execute(Execution& run) override {
        const String path = c_output.PathOf(run);
        // Tested again because the disk may have changed since validation.
        if (IsFileInTheWay(path))
            throw Error(FileInTheWay(path), E_FAIL);
        // is_directory has to come first, since is_empty throws for a path that does not exist. A
        // folder with contents is checked, reported as the output and left alone; an empty one
        // goes on to Create.
        if (std::filesystem::is_directory(path) && !std::filesystem::is_empty(path)) {
            run.CheckOutput(path);
            run.Set(Output, path);
            return;
        }
        // create_directory makes one level only, so the parent of the path it is handed must
        // exist.
        c_output.Create(run, [](const String& staged) { std::filesystem::create_directory(staged); });
    }
};

/// A coverage workspace is a folder with an INFO folder that lists no coverage yet, as GDAL reads them.
class GPCreateQuellonWorkspace final : public ToolComponent<GPCreateQuellonWorkspace> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateQuellonWorkspace",
        .classId = "95AFA886-1F4A-4040-8FCD-76F6C6F36B79"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Quellon Workspace",
        .summary = "Creates an empty coverage workspace in a folder.",
    };

private:
    enum Index { Location, Name, Output };
    static constexpr NewWorkspace c_output{
        .location = Location, .name = Name, .output = Output, .refuseGeodatabaseFolder = false};

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("out_folder_path", {2651, "Quellon Workspace Location"}, DataType::Folder);
        list.Input("out_name", {2652, "Quellon Workspace Name"}, DataType::Text);
        list.Derived("out_workspace", {2130, "Output Quellon Workspace"}, DataType::Folder);
    }

    void Validate(Validation& validation) override { c_output.Validate(validation); }

    void Execute(Execution& run) override {
        c_output.Create(run, [](const String& staged) {
            // Makes the workspace folder and "info" in one call, and must precede the next line,
            // which writes a file into "info".
            std::filesystem::create_directories(std::filesystem::path(staged) / "info");
            ReplaceFile(std::filesystem::path(staged) / "info" / "arc.dir", "");
        });
    }
};

template struct ClassRecordOf<GPCreateFolder>;
template struct ClassRecordOf<GPCreateQuellonWorkspace>;

}  // namespace kessaline
