#include "server/tool_component.h"
#include "tools/administration/database_tools.h"
#include "tools/administration/messages.h"

namespace kessaline {

class GPCreateDatabaseUser final : public ToolComponent<GPCreateDatabaseUser> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateDatabaseUser",
        .classId = "DEBE1BF6-D33D-4B90-A536-5BA86B2C4A40"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Database User",
        .summary = "Creates a login in the database of a connection, with a schema of its own and the use of the "
                   "geodatabase. Its password is given as env:NAME or prompt, and reaches the server only as a "
                   "verifier.",
    };

private:
    enum Index { Connection, OperatingSystemUser, User, Password, Role, Tablespace, Result };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("input_database", {5693, "Input Database Connection"}, DataType::Workspace)
            .Within(Domain::WorkspaceTypes({WorkspaceType::Remote}));
        list.Switch("user_authentication_type", {5773, "Create Operating System Authenticated User"},
                    "OPERATING_SYSTEM_USER", "DATABASE_USER", false);
        list.Input("user_name", {5753, "Database User"}, DataType::Text);
        list.Input("user_password", {5755, "Database User Password"}, DataType::Password).Optional();
        list.Input("role", {5775, "Role"}, DataType::Text).Optional();
        list.Input("tablespace_name", {5685, "Tablespace Name"}, DataType::Text).Optional();
        list.Derived("out_result", {5783, "Database user created."}, DataType::Boolean);
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        const String platform = ConnectionPlatform(validation, Connection);
        validation.EnableParameter(Tablespace, platform == "oracle");
        validation.EnableParameter(OperatingSystemUser, platform != "postgresql");
        validation.EnableParameter(Password, !validation.Boolean(OperatingSystemUser));
        if (validation.Has(Connection) && !platform.empty() && platform != "postgresql" && platform != "oracle" &&
            platform != "sqlserver")
            validation.SetBadParameter(Connection, msg::ConnectionRefused("This tool only supports creating user on "
                                                                          "Oracle, SQL Server and PostgreSQL "
                                                                          "database."));
        if (platform == "oracle" && !ConnectionUser(validation, Connection).empty() &&
            !EqualsNoCase(ConnectionUser(validation, Connection), "sys"))
            validation.SetBadParameter(
                Connection, msg::ConnectionRefused("You must connect as the Oracle 'sys' user to perform this "
                                                   "operation."));
        if (IsAdministratorName(validation.Text(User)))
            validation.SetBadParameter(User, msg::ConnectionRefused("This tool cannot be used to create the "
                                                                    "geodatabase administrator user 'brv'."));
    }

    void Execute(Execution& run) override {
        const bool operatingSystemUser =
            run.Boolean(OperatingSystemUser) && ConnectionPlatform(run, Connection) != "postgresql";
        if (!operatingSystemUser && !run.Has(Password))
            throw Error(msg::InvalidInput("User password must be specified."), E_FAIL);
        run.Put(Result, Value("false", false));
        const AdministeredDatabase database(run, Connection);
        const std::optional<String> password = operatingSystemUser ? std::nullopt : PasswordOf(run, Password);
        run.CheckMayCommit();
        database->CreateUser(run.Text(User), password, run.Text(Role));
        run.Put(Result, Value("true", true));
    }
};

template struct ClassRecordOf<GPCreateDatabaseUser>;

}  // namespace kessaline
