/*
 * Turns the existing database of a connection into a geodatabase. It opens the connection, stops
 * with a warning if a geodatabase is there already, and otherwise leaves the work to
 * EnableGeodatabase.
 */
#include "server/tool_component.h"
#include "tools/administration/database_tools.h"

namespace kessaline {

class GPEnableEnterpriseGeodatabase final : public ToolComponent<GPEnableEnterpriseGeodatabase> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPEnableEnterpriseGeodatabase",
        .classId = "C2D6F98B-3828-4C4C-A10E-CAD4F6C60FFC"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Enable Enterprise Geodatabase",
        .summary = "Makes a geodatabase in the database of a connection as brv or a superuser: the schema brv with "
                   "its tables, owned by brv and readable by everyone.",
    };

private:
    enum Index { Connection, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("input_database", {5693, "Input Database Connection"}, DataType::Workspace)
            .Within(Domain::WorkspaceTypes({WorkspaceType::Remote}));
        list.Derived("out_workspace", {3019, "Output Workspace"}, DataType::Workspace).SameAs(Connection);
    }

    void Execute(Execution& run) override {
        const AdministeredDatabase database(run, Connection);
        // Makes the tool repeatable: a second run on the same database changes nothing and ends
        // with a warning, not an error.
        if (database->IsGeodatabase()) {
            run.Warn(msg::InvalidInput("Geodatabase instance already exists."));
            return;
        }
        // Stands after the early return, so a run that has nothing to change does not ask whether
        // it may commit.
        run.CheckMayCommit();
        database->EnableGeodatabase();
    }
};

template struct ClassRecordOf<GPEnableEnterpriseGeodatabase>;

}  // namespace kessaline
