/*
 * Holds two tools that make a geodatabase as a single item in a folder, one for .gdb and one for
 * .mdb. Each describes its output once in a NewWorkspace constant, which validates the parameters
 * and works out the path. The .gdb tool passes a function that makes the workspace to Create,
 * while the .mdb tool goes as far as checking the output path and then throws.
 */
#include "host/data/catalog.h"
#include "server/tool_component.h"
#include "tools/administration/messages.h"
#include "tools/administration/new_workspace.h"

namespace kessaline {

/// GDAL writes one release of the format, the current one.
constexpr StringView c_creatableReleases = "CURRENT";

class GPCreateFileGDB final : public ToolComponent<GPCreateFileGDB> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateFileGDB",
        .classId = "7588753F-9C4B-40F3-81AB-E53F319894EE"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create File GDB",
        .summary = "Creates an empty .gdb geodatabase in a folder.",
    };

private:
    enum Index { Folder, Name, Version, Output };
    // Location, name and output are positions from Index and not values, so one constant serves
    // Validate as well as Execute. Validation and the run thereby work from the same description.
    static constexpr NewWorkspace c_output{.location = Folder, .name = Name, .output = Output, .extension = "gdb"};

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("out_folder_path", {2653, "File GDB Location"}, DataType::Folder);
        list.Input("out_name", {2654, "File GDB Name"}, DataType::Text);
        // The default has to be one of the keywords. Should c_creatableReleases ever change,
        // "CURRENT" must stay in it or be replaced here and in the .mdb tool, which shares the
        // list.
        list.Input("out_version", {5428, "File GDB Version"}, DataType::Text)
            .Optional("CURRENT")
            .Keywords(c_creatableReleases);
        list.Derived("out_file_gdb", {3967, "Output File GDB"}, DataType::Workspace);
    }

    void Validate(Validation& validation) override { c_output.Validate(validation); }

    void Execute(Execution& run) override {
        // Create chooses the path and the lambda must write to exactly the one it is handed.
        c_output.Create(run, [](const String& path) { CreateWorkspace(path); });
    }
};

/// No writer of `.mdb` files exists here, so the tool validates as it should and then makes nothing.
class GPCreatePersonalGDB final : public ToolComponent<GPCreatePersonalGDB> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreatePersonalGDB",
        .classId = "9B2F3946-812F-4D69-BFCE-A64541C357EA"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Personal GDB",
        .summary = "Would create an empty .mdb geodatabase in a folder; no writer for .mdb files is installed, so it "
                   "fails without writing anything.",
    };

private:
    enum Index { Folder, Name, Version, Output };
    static constexpr NewWorkspace c_output{.location = Folder, .name = Name, .output = Output, .extension = "mdb"};

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("out_folder_path", {2641, "Personal GDB Location"}, DataType::Folder);
        list.Input("out_name", {2642, "Personal GDB Name"}, DataType::Text);
        list.Input("out_version", {5429, "Personal GDB Version"}, DataType::Text)
            .Optional("CURRENT")
            .Keywords(c_creatableReleases);
        list.Derived("out_personal_gdb", {2750, "Output Personal GDB"}, DataType::Workspace);
    }

    void Validate(Validation& validation) override { c_output.Validate(validation); }

    void Execute(Execution& run) override {
        const String path = c_output.PathOf(run);
        // The output is checked first, so a path that is refused for its own sake is reported as
        // such, and the missing writer is named only for a path that passes.
        run.CheckOutput(path);
        throw Error(msg::NoPersonalGeodatabaseWriter(path));
    }
};

template struct ClassRecordOf<GPCreateFileGDB>;
template struct ClassRecordOf<GPCreatePersonalGDB>;

}  // namespace kessaline
