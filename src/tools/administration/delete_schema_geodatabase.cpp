#include "server/tool_component.h"
#include "tools/administration/database_tools.h"
#include "tools/administration/messages.h"

namespace kessaline {

/// Only an Oracle server keeps geodatabases in users' schemas, and no client for one is installed: a connection to
/// one fails to open (171), and any other is refused before anything is deleted.
class GPDeleteSchemaGeodatabase final : public ToolComponent<GPDeleteSchemaGeodatabase> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPDeleteSchemaGeodatabase",
        .classId = "4E290140-133A-428C-9EAD-51EE6381D8CE"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Delete Schema Geodatabase",
        .summary = "Deletes the geodatabase in the schema of the connected user of an Oracle database. No client for "
                   "Oracle is installed, so it refuses every connection and deletes nothing.",
    };

private:
    enum Index { Connection, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("input_database", {31095, "Input Database Connection"}, DataType::Workspace)
            .Within(Domain::WorkspaceTypes({WorkspaceType::Remote}));
        list.Derived("out_workspace", {31096, "Schema Geodatabase deleted"}, DataType::Workspace).SameAs(Connection);
    }

    void Execute(Execution& run) override {
        run.CheckTrackCancel();
        const AdministeredDatabase database(run, Connection);
        if (!database->IsGeodatabase())
            throw Error(msg::NoGeodatabaseInstance(), E_FAIL);
        // Every database that opens here is a PostgreSQL one.
        throw Error(msg::InvalidInput("This delete tool works only for Oracle user-schema geodatabases."), E_FAIL);
    }
};

template struct ClassRecordOf<GPDeleteSchemaGeodatabase>;

}  // namespace kessaline
