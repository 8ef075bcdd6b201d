/*
 * Clears what is kept of databases and workspaces for reuse: for one workspace when it is named,
 * otherwise for all.
 */
#include "host/data/catalog.h"
#include "host/data/database.h"
#include "server/tool_component.h"
#include "tools/administration/messages.h"

namespace kessaline {

class GPRemoveWorkspaceCache final : public ToolComponent<GPRemoveWorkspaceCache> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPRemoveWorkspaceCache",
        .classId = "1920AF4D-E820-4F60-A716-8304FDF6DF18"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Remove Workspace Cache",
        .summary = "Closes the database sessions that are kept open for reuse, and has workspaces that are open read "
                   "anew when next asked for: those of one workspace, or all.",
    };

private:
    enum Index { Input, Result };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_data", {5856, "Input Workspace"}, DataType::Text).Optional();
        list.Derived("out_results", {2250, "Operation succeeded"}, DataType::Boolean);
    }

    void Execute(Execution& run) override {
        // False is put down first and true only at the end, so a run that throws in between leaves
        // false as its result.
        run.Put(Result, Value("false", false));
        if (!run.Has(Input)) {
            CloseIdleSessions();
            ForgetOpenWorkspaces();
        } else {
            const GPCatalogPath path(run.Text(Input));
            // The workspace part of the path is tested, not the dataset in it. If it is absent the
            // run warns, clears nothing and still ends with true.
            const bool exists = std::filesystem::exists(path.WorkspacePath());
            if (!exists)
                run.Warn(msg::DoesNotExist(path.Text()));
            // Only a database keeps sessions; a workspace that is open is opened anew when next asked for.
            if (exists && path.Format() == DataFormat::Database)
                CloseIdleSessions(path.WorkspacePath());
            // Applies to workspaces of any format, and for a database comes after its idle
            // sessions are closed.
            if (exists)
                ForgetOpenWorkspaces(path.Text());
        }
        run.Put(Result, Value("true", true));
    }
};

template struct ClassRecordOf<GPRemoveWorkspaceCache>;

}  // namespace kessaline
