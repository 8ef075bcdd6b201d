#include "host/data/catalog.h"
#include "host/data/database.h"
#include "host/data/postgres/connection_file.h"
#include "host/framework/password.h"
#include "platform/directories.h"
#include "server/tool_component.h"
#include "tools/administration/messages.h"

namespace kessaline {

/// The older connection tool: a server and a service as the user types them, and a version to keep.
class GPCreateBrivelConnectionFile final : public ToolComponent<GPCreateBrivelConnectionFile> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateBrivelConnectionFile",
        .classId = "6CBBBEC3-6E98-4AA0-B28A-319DF2AA9AEE"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Spatial Database Connection File",
        .summary = "Writes a .brv connection file from a server and a service, with the version to open. It never "
                   "keeps the password.",
    };

private:
    enum Index {
        Folder,
        Name,
        Server,
        Service,
        Database,
        Authentication,
        User,
        Password,
        Save,
        Version,
        SaveVersion,
        Output
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("out_folder_path", {2655, "Brivel Connection File Location"}, DataType::Folder);
        list.Input("out_name", {2656, "Brivel Connection File Name"}, DataType::Text);
        list.Input("server", {5317, "Server"}, DataType::Text);
        list.Input("service", {5318, "Service"}, DataType::Text);
        list.Input("database", {5319, "Database"}, DataType::Text).Optional();
        list.Switch("account_authentication", {5320, "Database authentication"}, "DATABASE_AUTH",
                    "OPERATING_SYSTEM_AUTH", true);
        list.Input("username", {5321, "Username"}, DataType::Text).Optional();
        list.Input("password", {5322, "Password"}, DataType::Password).Optional();
        list.Switch("save_username_password", {5323, "Save username and password"}, "SAVE_USERNAME",
                    "DO_NOT_SAVE_USERNAME", true);
        list.Input("version", {5325, "The following transactional version will be used"}, DataType::Text).Optional();
        list.Switch("save_version_info", {5326, "Save the transactional version name with the connection file"},
                    "SAVE_VERSION", "DO_NOT_SAVE_VERSION", true);
        list.Derived("connection_file_name", {5328, "Connection File Name"}, DataType::Workspace);
    }

    static String PathOf(const ParameterValues& values) {
        GPCatalogPath path(values.Path(Folder));
        path.AppendFile(values.Text(Name));
        path.SetExtension("brv");
        return path.Text();
    }

    void Validate(Validation& validation) override {
        const bool databaseAuthentication = !validation.Has(Authentication) || validation.Boolean(Authentication);
        validation.EnableParameter(User, databaseAuthentication);
        validation.EnableParameter(Password, databaseAuthentication);
        validation.EnableParameter(Save, databaseAuthentication && validation.Has(User) && validation.Has(Password));
        if (validation.UpdateValues())
            OfferVersions(validation, databaseAuthentication);
        if (!validation.InternalValidate() && validation.HasError(Folder))
            return;
        if (IsGeodatabase(GPCatalogPath(validation.Path(Folder) + "/x").Format()))
            validation.SetBadParameter(Folder, msg::FolderInGeodatabase(validation.Path(Folder)));
        validation.ProposeNewPath(Name, Output, [&] { return PathOf(validation); });
    }

    static ConnectionFile FileOf(const ParameterValues& values, bool databaseAuthentication) {
        return {.server = values.Text(Server),
                .instance = values.Text(Service),
                .database = values.Text(Database),
                .authenticationMode = databaseAuthentication ? "DBMS" : "OSA",
                .user = databaseAuthentication ? values.Text(User) : String(),
                .mixedCaseServerKeys = true};
    }

    /// Tries the connection, when a password needs no prompt, and offers the versions of its geodatabase.
    static void OfferVersions(Validation& validation, bool databaseAuthentication) {
        const auto* source =
            validation.Get<PasswordSource>(Password) ? &*validation[Password].As<PasswordSource>() : nullptr;
        if (!validation.Has(Server) || !validation.Has(Service) ||
            (databaseAuthentication && (!validation.Has(User) || !source || source->IsPrompt())))
            return;
        try {
            const ServerProbe probe = ProbeServer(FileOf(validation, databaseAuthentication),
                                                  databaseAuthentication ? source->Reveal("") : "");
            validation.SetDomain(Version, Domain::Suggestions(probe.versions));
            if (!validation.IsAltered(Version) && !probe.defaultVersion.empty())
                validation.Set(Version, probe.defaultVersion);
        } catch (const Error& error) {
            validation.SetWarningParameter(Server, msg::CannotConnect(error.GetMessage().text));
        }
    }

    void Execute(Execution& run) override {
        if (IsGeodatabase(GPCatalogPath(run.Path(Folder) + "/x").Format()))
            throw Error(msg::FolderInGeodatabase(run.Path(Folder)), E_FAIL);
        const String path = PathOf(run);
        if (std::filesystem::exists(path) && !run.GetEnvironment().overwriteOutputs)
            throw Error(msg::OutputExists(path), E_FAIL);
        const bool databaseAuthentication = !run.Has(Authentication) || run.Boolean(Authentication);
        const String version =
            run.Has(Version) || run.IsAltered(Version) ? run.Text(Version) : String(c_defaultVersion);
        ConnectionFile file = FileOf(run, databaseAuthentication);
        file.user.clear();
        file.version = version;
        const bool credentials = databaseAuthentication && run.Has(User) && run.Has(Password);
        // The file is written even where the connection fails, as one may be written before its server exists.
        if (run.Has(Server) && run.Has(Service) && (!databaseAuthentication || credentials)) {
            try {
                const String password =
                    credentials ? run.Get<PasswordSource>(Password)->Reveal(run.Parameters()[Password].label.text)
                                : String();
                ProbeServer(FileOf(run, databaseAuthentication), password);
            } catch (const Error& error) {
                run.Warn(msg::CannotConnect(error.GetMessage().text));
            }
        }
        if (databaseAuthentication && (!credentials || !run.Has(Save) || run.Boolean(Save)))
            file.user = run.Text(User);
        if (credentials && file.user.size())
            run.Warn(msg::PasswordNotKept(path));
        if (run.Has(SaveVersion) && !run.Boolean(SaveVersion))
            file.version.clear();
        run.CheckMayCommit();
        OnFailure(msg::CannotCreateOutput(path), [&] { ReplaceFile(path, file.Text()); });
        run.Put(Output, Value(path));
    }
};

template struct ClassRecordOf<GPCreateBrivelConnectionFile>;

}  // namespace kessaline
