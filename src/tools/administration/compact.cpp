/*
 * Compacts a local workspace in place, through the `CompactableWorkspace` interface that the
 * workspace may offer. Validation turns away the Mdb format, and execution turns away a workspace
 * without the interface, both with the same message.
 */
#include "host/data/catalog.h"
#include "server/tool_component.h"
#include "tools/administration/messages.h"

namespace kessaline {

class GPCompact final : public ToolComponent<GPCompact> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCompact",
        .classId = "1E458CD9-54E9-4202-9C45-14FC346DC818"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Compact",
        .summary = "Gives back the room that deleted rows took in a .gdb or .gpkg: each table of a .gdb is repacked, "
                   "and a .gpkg is rewritten without its free pages.",
    };

private:
    enum Index { Workspace, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_workspace", {2282, "Input File or Personal Geodatabase"}, DataType::Workspace)
            .Within(Domain::WorkspaceTypes({WorkspaceType::Local}));
        list.Derived("out_workspace", {3019, "Output Workspace"}, DataType::Workspace).SameAs(Workspace);
    }

    void Validate(Validation& validation) override {
        // The order of the tests matters: the element may be absent and must be checked before its
        // format is read.
        if (validation.InternalValidate() && validation.Element(Workspace) &&
            validation.Element(Workspace)->format == DataFormat::Mdb)
            validation.SetBadParameter(Workspace, msg::ReadOnlyDataset(validation.Path(Workspace)));
    }

    void Execute(Execution& run) override {
        const WorkspacePtr workspace = OpenWorkspace(run.Path(Workspace));
        // A null result is the answer of a workspace that cannot be compacted, whatever its
        // format.
        auto* compactable = workspace->Offers<CompactableWorkspace>();
        if (!compactable)
            throw Error(msg::ReadOnlyDataset(run.Path(Workspace)), E_FAIL);
        // Comes after the last test that can refuse the workspace and directly before the change.
        run.CheckMayCommit();
        compactable->Compact();
    }
};

template struct ClassRecordOf<GPCompact>;

}  // namespace kessaline
