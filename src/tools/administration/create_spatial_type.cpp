/*
 * Holds two tools that add PostGIS types to a PostgreSQL database through a connection file. Both
 * first refuse another platform by the connection file alone, then open the database and ask it
 * whether it is a geodatabase. The answers count in opposite ways: the spatial type is for a
 * database that is none yet, the raster type for one that is.
 */
#include "server/tool_component.h"
#include "tools/administration/database_tools.h"
#include "tools/administration/messages.h"

namespace kessaline {
namespace {

/// Only a PostgreSQL client is installed; the others fail as their connections do.
void RequirePostgres(const ParameterValues& values, int connection) {
    const String platform = ConnectionPlatform(values, connection);
    // An empty platform is let through, since the file could not be read or is no database
    // connection. Opening it right afterwards then gives the error that fits.
    if (!platform.empty() && platform != "postgresql")
        throw Error(
            msg::CannotOpenWorkspace(values.Path(connection)).With(Format("No client for {} is installed.", platform)));
}

}  // namespace

/// In PostgreSQL the spatial type of the geodatabase is PostGIS's geometry.
class GPCreateSpatialType final : public ToolComponent<GPCreateSpatialType> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateSpatialType",
        .classId = "3C815F4E-468E-4CF5-9CFF-7E6F66140BBB"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Spatial Type",
        .summary = "Installs the spatial type in the database of a connection: PostGIS, in PostgreSQL.",
    };

private:
    enum Index { Connection, BrvPassword, Tablespace, Library, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("input_database", {5693, "Input Database Connection"}, DataType::Workspace)
            .Within(Domain::WorkspaceTypes({WorkspaceType::Remote}));
        list.Input("brv_user_password", {5768, "BRV User Password"}, DataType::Password);
        list.Input("tablespace_name", {5685, "Tablespace Name"}, DataType::Text).Optional();
        list.Input("st_shape_library_path", {5781, "ST_Geometry Shape Library Path"}, DataType::File).Optional();
        list.Derived("out_workspace", {3019, "Output Workspace"}, DataType::Workspace).SameAs(Connection);
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        const String platform = ConnectionPlatform(validation, Connection);
        // An empty platform disables these two as well, so they open up only once a readable
        // connection file names Oracle.
        validation.EnableParameter(Tablespace, platform == "oracle");
        validation.EnableParameter(Library, platform == "oracle");
    }

    void Execute(Execution& run) override {
        // Comes before the connection is opened, so that the message about the missing client is
        // given in place of whatever opening would report.
        RequirePostgres(run, Connection);
        const AdministeredDatabase database(run, Connection);
        // Ends the run with a warning before the password is looked at, so a repeated run does not
        // fail over a missing one.
        if (database->IsGeodatabase()) {
            run.Warn(msg::InvalidInput("Geodatabase instance already exists."));
            return;
        }
        // A password that is absent and one that is empty are made the same here, so that the test
        // below and CreateSpatialType have one case of "none" to deal with.
        std::optional<String> password = PasswordOf(run, BrvPassword);
        if (password && password->empty())
            password.reset();
        // Only brv may go without a password, in upper or lower case. A file that names no user
        // gives an empty name, which counts as someone else, so the password is required.
        if (!password && !EqualsNoCase(ConnectionUser(run, Connection), "brv"))
            throw Error(msg::InvalidInput("BRV user password is required when connected as DBMS administrator"),
                        E_FAIL);
        run.CheckMayCommit();
        database->CreateSpatialType(password);
    }
};

class GPCreateRasterType final : public ToolComponent<GPCreateRasterType> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateRasterType",
        .classId = "48C18F30-F7DB-11E3-A3AC-0800200C9A66"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Raster Type",
        .summary = "Installs the raster type in the geodatabase of a connection: postgis_raster, in PostgreSQL.",
    };

private:
    enum Index { Connection, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("input_database", {31123, "Input Database Connection"}, DataType::Workspace)
            .Within(Domain::WorkspaceTypes({WorkspaceType::Remote}));
        list.Derived("out_workspace", {31124, "Created ST_Raster type into the geodatabase."}, DataType::Workspace)
            .SameAs(Connection);
    }

    // The order of the tests decides which message is given: a database without a geodatabase is
    // reported first, even when the user is no administrator either.
    void Execute(Execution& run) override {
        RequirePostgres(run, Connection);
        const AdministeredDatabase database(run, Connection);
        if (!database->IsGeodatabase())
            throw Error(msg::NoGeodatabaseInstance().With("Make the database one first with Enable Enterprise "
                                                          "Geodatabase, or Create Enterprise Geodatabase."),
                        E_FAIL);
        if (!database->IsAdministrator())
            throw Error(msg::InvalidInput("This Create Raster Type tool works only with admin user.")
                            .With("Connect as the geodatabase administrator brv."),
                        E_FAIL);
        run.CheckMayCommit();
        // The extension postgis_raster depends on postgis in PostgreSQL, so the spatial type has
        // to be there before it.
        database->CreateExtension("postgis_raster");
    }
};

template struct ClassRecordOf<GPCreateSpatialType>;
template struct ClassRecordOf<GPCreateRasterType>;

}  // namespace kessaline
