/*
 * Makes a geodatabase in a PostgreSQL database from a form that serves three database platforms.
 * Validate keeps the form consistent: it fixes and disables parameters that the chosen platform
 * leaves no choice in, then flags a missing database name or missing credentials. Execute tests
 * the inputs again without relying on Validate, refuses the platforms other than PostgreSQL, and
 * hands one filled request to CreateEnterpriseGeodatabase. Both address the parameters through
 * Index, and the result turns from false to true only at the end of a run that got through.
 */
#include "host/data/catalog.h"
#include "server/tool_component.h"
#include "tools/administration/database_tools.h"
#include "tools/administration/messages.h"

namespace kessaline {

class GPCreateEnterpriseGeodatabase final : public ToolComponent<GPCreateEnterpriseGeodatabase> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateEnterpriseGeodatabase",
        .classId = "F6614324-FD19-4C50-81F6-20069F15341B"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Enterprise Geodatabase",
        .summary = "Creates a PostgreSQL database, unless it exists, with PostGIS and a geodatabase owned by the "
                   "login role brv. Passwords are given as env:NAME or prompt.",
    };

private:
    // The enumerators stand in the order in which ParameterInfo adds the parameters, since each is
    // used as a position in that list. A parameter added or moved in one place has to be added or
    // moved in the other.
    enum Index {
        Platform,
        Instance,
        Database,
        OperatingSystemAuthentication,
        Administrator,
        AdministratorPassword,
        BrvSchema,
        GeodatabaseAdministrator,
        GeodatabaseAdministratorPassword,
        Tablespace,
        Result
    };

    static constexpr StringView c_credentialsRequired = "Administrator username and password are required";

    // The defaults fit together as Validate would leave them: SQL_Server goes with the
    // administrator sa, and BRV_SCHEMA, which is on, goes with the geodatabase administrator brv.
    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("database_platform", {5695, "Database Platform"}, DataType::Text)
            .Default("SQL_Server")
            .Keywords("SQL_Server,PostgreSQL,Oracle");
        list.Input("instance_name", {5673, "Instance"}, DataType::Text);
        list.Input("database_name", {5676, "Database"}, DataType::Text).Optional();
        list.Switch("account_authentication", {5682, "Operating System Authentication"}, "OPERATING_SYSTEM_AUTH",
                    "DATABASE_AUTH", false);
        list.Input("database_admin", {5683, "Database Administrator"}, DataType::Text).Optional("sa");
        list.Input("database_admin_password", {5675, "Database Administrator Password"}, DataType::Password).Optional();
        list.Switch("brv_schema", {5684, "Brv Owned Schema"}, "BRV_SCHEMA", "DBO_SCHEMA", true);
        list.Input("gdb_admin_name", {5677, "Geodatabase Administrator"}, DataType::Text).Optional("brv");
        list.Input("gdb_admin_password", {5680, "Geodatabase Administrator Password"}, DataType::Password).Optional();
        list.Input("tablespace_name", {5685, "Tablespace Name"}, DataType::Text).Optional();
        list.Derived("out_result", {5785, "Enterprise Geodatabase created."}, DataType::Boolean);
    }

    void Validate(Validation& validation) override {
        const String& platform = validation.Text(Platform);
        // True only while a newly chosen platform has not been validated yet. The administrator is
        // swapped on that occasion alone, so a name typed afterwards is kept.
        const bool platformChanged = validation.IsAltered(Platform) && !validation.IsValidated(Platform);
        const String& administrator = validation.Text(Administrator);
        // Pins a parameter to the one value the platform allows. The value is written only if it
        // differs and values may be updated, but the parameter is disabled in either case.
        const auto setFixed = [&](int index, StringView text) {
            if (validation.UpdateValues() && validation.Text(index) != text)
                validation.Set(index, text);
            validation.EnableParameter(index, false);
        };
        if (platform == "Oracle") {
            setFixed(Database, "");
            setFixed(Administrator, "sys");
            setFixed(OperatingSystemAuthentication, "DATABASE_AUTH");
            validation.EnableParameter(BrvSchema, false);
        } else if (platform == "PostgreSQL") {
            setFixed(OperatingSystemAuthentication, "DATABASE_AUTH");
            // Only the default names of the other platforms are replaced: after a change from
            // SQL_Server, "sa" becomes "postgres", while a name such as "dba1" stays.
            if (platformChanged && (administrator == "sa" || administrator == "sys") && validation.UpdateValues())
                validation.Set(Administrator, "postgres");
            validation.EnableParameter(BrvSchema, false);
            setFixed(GeodatabaseAdministrator, "brv");
        } else if (platform == "SQL_Server") {
            validation.EnableParameter(Tablespace, false);
            // The owner follows the schema switch: with BRV_SCHEMA it is "brv" and its password
            // can be entered, with DBO_SCHEMA both the name is emptied and the password disabled.
            setFixed(GeodatabaseAdministrator, validation.Boolean(BrvSchema) ? "brv" : "");
            validation.EnableParameter(GeodatabaseAdministratorPassword, validation.Boolean(BrvSchema));
            if (validation.Boolean(OperatingSystemAuthentication)) {
                setFixed(Administrator, "");
                validation.EnableParameter(AdministratorPassword, false);
            } else if (platformChanged && (administrator == "sys" || administrator == "postgres") &&
                       validation.UpdateValues()) {
                validation.Set(Administrator, "sa");
            }
        }
        // Comes after the values are fixed, so that it sees them in their final state, and before
        // the tests below, which add errors of this tool's own.
        validation.InternalValidate();
        // Oracle takes no database name, as the branch above empties it, so the tests below do not
        // apply to it.
        if (platform == "Oracle")
            return;
        if (!validation.Has(Database))
            validation.SetBadParameter(
                Database, msg::ValueRequired("For SQL Server and PostgreSQL RDBMS a database name must be provided"));
        const bool needsCredentials = platform == "PostgreSQL" || !validation.Boolean(OperatingSystemAuthentication);
        // A password that already carries an error is not reported a second time. A missing name
        // and a missing password both end up as one error on the administrator.
        if (needsCredentials && !validation.HasError(AdministratorPassword) &&
            (!validation.Has(Administrator) || !validation.Has(AdministratorPassword)))
            validation.SetBadParameter(Administrator, msg::ValueRequired(c_credentialsRequired));
    }

    void Execute(Execution& run) override {
        const String& platform = run.Text(Platform);
        const bool needsCredentials =
            platform == "PostgreSQL" || (platform == "SQL_Server" && !run.Boolean(OperatingSystemAuthentication));
        if (needsCredentials && (!run.Has(Administrator) || !run.Has(AdministratorPassword)))
            throw Error(msg::InvalidInput(c_credentialsRequired), E_FAIL);
        if (platform != "Oracle" && !run.Has(Database))
            throw Error(msg::InvalidInput("For SQL Server and PostgreSQL RDBMS a database name must be provided"),
                        E_FAIL);
        // The password of the geodatabase administrator is needed on Oracle and PostgreSQL in any
        // case, on SQL Server only when the schema belongs to brv.
        if ((platform != "SQL_Server" || run.Boolean(BrvSchema)) && !run.Has(GeodatabaseAdministratorPassword))
            throw Error(msg::InvalidInput(c_credentialsRequired), E_FAIL);
        // Set before the first step that can fail for reasons outside the input, so that a run
        // that throws from here on leaves false as its result.
        run.Put(Result, Value("false", false));
        // The platform is put in lower case for the message: "Oracle" gives "No client for oracle
        // is installed."
        if (platform != "PostgreSQL")
            throw Error(msg::CannotOpenWorkspace(run.Text(Instance))
                            .With(Format("No client for {} is installed.", ToLower(platform))));

        // The request carries a password for brv but no name, because Validate allows no other
        // owner on PostgreSQL. A password that PasswordOf does not yield becomes an empty text.
        const NewEnterpriseGeodatabase request{
            .instance = run.Text(Instance),
            .database = run.Text(Database),
            .administrator = run.Text(Administrator),
            .administratorPassword = PasswordOf(run, AdministratorPassword).value_or(""),
            .brvPassword = PasswordOf(run, GeodatabaseAdministratorPassword).value_or(""),
            .tablespace = run.Text(Tablespace)};
        run.CheckMayCommit();
        // A session kept from before would not see the new database and its owner.
        const WorkspaceReuseGuard fresh;
        // False means that the geodatabase was there already. That is a warning and no failure, so
        // the result below still becomes true.
        if (!CreateEnterpriseGeodatabase(request))
            run.Warn(msg::InvalidInput("Geodatabase instance already exists."));
        run.Put(Result, Value("true", true));
    }
};

// Nothing else here uses the class, so this explicit instantiation is what makes the compiler
// generate the members of its record in this source file.
template struct ClassRecordOf<GPCreateEnterpriseGeodatabase>;

}  // namespace kessaline
