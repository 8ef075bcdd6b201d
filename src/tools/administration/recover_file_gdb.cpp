/*
 * Salvages a damaged .gdb into a new one. NewWorkspace settles the output path, checks it and
 * swaps the finished result into place; this tool adds the check of the input's name and the
 * recovery itself.
 */
#include "host/data/gdal_formats.h"
#include "server/tool_component.h"
#include "tools/administration/messages.h"
#include "tools/administration/new_workspace.h"

namespace kessaline {

class GPRecoverFileGDB final : public ToolComponent<GPRecoverFileGDB> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPRecoverFileGDB",
        .classId = "42F8E769-6F67-471B-B63A-37A9F5E3040E"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Recover File Geodatabase",
        .summary = "Writes what can be read of a damaged .gdb into a new one: each table up to its first row that "
                   "cannot be read. A warning names each table that is cut short or left out.",
    };

private:
    enum Index { Damaged, Location, Name, Output };
    static constexpr NewWorkspace c_output{.location = Location, .name = Name, .output = Output, .extension = "gdb"};

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("input_file_gdb", {217, "Input File Geodatabase"}, DataType::Workspace);
        list.Input("output_location", {2638, "Output Location"}, DataType::Folder);
        list.Input("out_name", {2654, "File GDB Name"}, DataType::Text);
        list.Derived("out_file_gdb", {3967, "Output File GDB"}, DataType::Workspace);
    }

    void Validate(Validation& validation) override {
        // This runs the framework's own checks as well, so InternalValidate is not called again
        // here.
        c_output.Validate(validation);
        // As the name is written: a .GDB is not taken for one.
        String damaged = validation.Parameters()[Damaged].text;
        // "D/a.gdb/" becomes "D/a.gdb" and passes the suffix test. A path of slashes alone ends up
        // empty and gets no message here.
        while (damaged.ends_with('/'))
            damaged.pop_back();
        if (!damaged.empty() && !damaged.ends_with(".gdb"))
            validation.SetBadParameter(Damaged,
                                       msg::InvalidInput("Does not appear to be a corrupted file geodatabase"));
    }

    void Execute(Execution& run) override {
        const String damaged = run.Path(Damaged);
        // The recovery writes to the staged path, not to the target. If it throws, Create removes
        // the staged copy and leaves the target alone; a loss only warns, so a partial recovery
        // still takes its place.
        c_output.Create(run, [&](const String& staged) {
            Gdal().RecoverGdb(
                damaged, staged, [&](const String& loss) { run.Warn(loss); }, run.Poller());
        });
    }
};

template struct ClassRecordOf<GPRecoverFileGDB>;

}  // namespace kessaline
