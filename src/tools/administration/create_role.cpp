/*
 * Creates a database role through a connection file and grants it to users or revokes it from
 * them. Validate looks only at the platform named in the file, without opening the database.
 * Execute cleans the list of users, opens the connection and leaves role and users to one call of
 * CreateRole.
 */
#include "server/tool_component.h"
#include "tools/administration/database_tools.h"
#include "tools/administration/messages.h"

namespace kessaline {

class GPCreateRole final : public ToolComponent<GPCreateRole> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateRole",
        .classId = "457D9702-7512-45EC-A1D9-665321DFE9E0"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Role",
        .summary = "Creates a role in the database of a connection, unless it exists, and grants it to or revokes it "
                   "from users, given as a list separated by commas.",
    };

private:
    enum Index { Connection, Role, GrantRevoke, Users, Result };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("input_database", {5693, "Input Database Connection"}, DataType::Workspace)
            .Within(Domain::WorkspaceTypes({WorkspaceType::Remote}));
        list.Input("role", {5775, "Role"}, DataType::Text);
        list.Input("grant_revoke", {5777, "Grant To or Revoke From User(s)"}, DataType::Text)
            .Optional("GRANT")
            .Keywords("GRANT,REVOKE");
        list.Input("user_name", {5778, "User Name(s)"}, DataType::Text).Optional();
        list.Derived("out_result", {5784, "Database role created."}, DataType::Boolean);
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        const String platform = ConnectionPlatform(validation, Connection);
        // An empty platform passes, because it means that no connection file could be read, which
        // says nothing about the kind of database.
        if (validation.Has(Connection) && !platform.empty() && platform != "postgresql" && platform != "oracle" &&
            platform != "sqlserver")
            validation.SetBadParameter(Connection, msg::ConnectionRefused("This tool only supports creating roles on "
                                                                          "Oracle, SQL Server and PostgreSQL "
                                                                          "database."));
    }

    void Execute(Execution& run) override {
        StringArray users;
        // Blanks around names and empty entries are dropped: "editor, viewer,," gives the two
        // users "editor" and "viewer". Without the parameter the list is empty, and CreateRole is
        // still called.
        for (const String& user : Split(run.Text(Users), ','))
            if (!Trim(user).empty())
                users.emplace_back(Trim(user));
        // Opening the connection may throw, so the result is false before that and true only after
        // CreateRole has returned.
        run.Put(Result, Value("false", false));
        const AdministeredDatabase database(run, Connection);
        run.CheckMayCommit();
        // The second argument is true for a grant. Only the exact keyword "REVOKE" makes it false.
        database->CreateRole(run.Text(Role), run.Text(GrantRevoke) != "REVOKE", users);
        run.Put(Result, Value("true", true));
    }
};

template struct ClassRecordOf<GPCreateRole>;

}  // namespace kessaline
