#include "host/data/database.h"
#include "host/framework/password.h"
#include "platform/directories.h"
#include "server/tool_component.h"
#include "tools/administration/connection_properties.h"
#include "tools/administration/messages.h"

namespace kessaline {

class GPCreateDatabaseConnection final : public ToolComponent<GPCreateDatabaseConnection> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateDatabaseConnection",
        .classId = "E28AE3B6-4896-4364-B761-DD5D71417173"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Database Connection",
        .summary = "Writes a .brv connection file for a database. It never keeps the password, which goes in "
                   "~/.pgpass or PGPASSWORD.",
    };

private:
    enum Index {
        Folder,
        Name,
        Platform,
        Instance,
        Authentication,
        User,
        Password,
        Save,
        Database,
        Schema,
        VersionType,
        Version,
        Date,
        Output
    };
    static constexpr ConnectionParameters c_parameters{Platform, Instance, Authentication, User,    Password, Save,
                                                       Database, Schema,   VersionType,    Version, Date};

    void ParameterInfo(ParameterListBuilder& list) const override {
        const Label properties{5742, "Geodatabase Connection Properties"};
        list.Input("out_folder_path", {5730, "Connection File Location"}, DataType::Folder);
        list.Input("out_name", {5762, "Connection File Name"}, DataType::Text);
        list.Input("database_platform", {5731, "Database Platform"}, DataType::Text).Keywords(c_databasePlatforms);
        list.Input("instance", {5732, "Instance"}, DataType::Text);
        list.Switch("account_authentication", {5734, "Database Authentication"}, "DATABASE_AUTH",
                    "OPERATING_SYSTEM_AUTH", true);
        list.Input("username", {5735, "Username"}, DataType::Text).Optional();
        list.Input("password", {5736, "Password"}, DataType::Password).Optional();
        list.Switch("save_user_pass", {5737, "Save username and password"}, "SAVE_USERNAME", "DO_NOT_SAVE_USERNAME",
                    true);
        list.Input("database", {5733, "Database"}, DataType::Text).Optional();
        list.Input("schema", {5738, "Schema (Oracle user schema geodatabases only)"}, DataType::Text)
            .Optional()
            .Category(properties);
        list.Input("version_type", {5739, "Version Type"}, DataType::Text)
            .Optional("TRANSACTIONAL")
            .Keywords("TRANSACTIONAL,HISTORICAL,POINT_IN_TIME")
            .Category(properties);
        list.Input("version", {5740, "The following version will be used"}, DataType::Text)
            .Optional()
            .Category(properties);
        list.Input("date", {5779, "Date and Time"}, DataType::Date).Optional().Category(properties);
        list.Derived("out_workspace", {5763, "Output Workspace"}, DataType::Workspace);
    }

    void Validate(Validation& validation) override {
        const ConnectionChoices choices = ConnectionChoicesOf(validation, c_parameters);
        validation.EnableParameter(User, choices.credentialsApply);
        validation.EnableParameter(Password, choices.credentialsApply);
        validation.EnableParameter(Save, choices.saveApplies);
        validation.EnableParameter(Database, choices.databaseApplies);
        validation.EnableParameter(VersionType, choices.versionsApply);
        validation.EnableParameter(Version, choices.versionApplies);
        validation.EnableParameter(Date, choices.dateApplies);
        if (validation.UpdateValues())
            OfferDatabases(validation, choices);
        if (!validation.InternalValidate() && validation.HasError(Folder))
            return;
        validation.ProposeNewPath(Name, Output, [&] { return ConnectionFilePath(validation, Folder, Name); });
    }

    /// Tries the connection, when a password needs no prompt, and offers the databases of the server.
    static void OfferDatabases(Validation& validation, const ConnectionChoices& choices) {
        const auto* source =
            validation.Get<PasswordSource>(Password) ? &*validation[Password].As<PasswordSource>() : nullptr;
        if (!choices.missing.empty() || (choices.credentialsApply && (!source || source->IsPrompt())))
            return;
        try {
            const ServerProbe probe = ProbeServer(choices.file, choices.credentialsApply ? source->Reveal("") : "");
            StringArray databases;
            std::ranges::copy_if(probe.databases, std::back_inserter(databases),
                                 [&](const String& name) { return IsUserDatabase(validation.Text(Platform), name); });
            if (!databases.empty())
                validation.SetDomain(Database, Domain::Suggestions(databases));
            if (!validation.IsAltered(Database) && IsUserDatabase(validation.Text(Platform), probe.database))
                validation.SetDefault(Database, probe.database);
            // Only Oracle keeps geodatabases in users' schemas.
            validation.EnableParameter(Schema, false);
            if (choices.versionsApply)
                OfferVersions(validation, probe);
        } catch (const Error& error) {
            validation.SetWarningParameter(Instance, msg::CannotConnect(error.GetMessage().text));
        }
    }

    /// The versions of a transactional connection, with DEFAULT unless the user chose one; the markers of a
    /// historical one.
    static void OfferVersions(Validation& validation, const ServerProbe& probe) {
        const String type = ToUpper(validation.Text(VersionType));
        if (type.empty() || type == "TRANSACTIONAL") {
            validation.SetDomain(Version, Domain::Suggestions(probe.versions));
            if (!validation.IsAltered(Version) && !probe.defaultVersion.empty())
                validation.Set(Version, probe.defaultVersion);
        } else if (type == "HISTORICAL") {
            validation.SetDomain(Version, Domain::Suggestions(probe.historicalMarkers));
        }
    }

    void Execute(Execution& run) override {
        ConnectionChoices choices = ConnectionChoicesOf(run, c_parameters);
        if (!choices.missing.empty())
            throw Error(msg::CannotConnect(choices.missing), E_FAIL);
        const String path = ConnectionFilePath(run, Folder, Name);
        if (std::filesystem::exists(path) && !run.GetEnvironment().overwriteOutputs)
            throw Error(msg::OutputExists(path), E_FAIL);
        run.CheckTrackCancel();

        // Where no client is installed, the file is written unchecked.
        if (choices.needsDatabase && choices.file.Platform() == "postgresql") {
            const String password =
                choices.credentialsApply
                    ? run.Get<PasswordSource>(Password)->Reveal(run.Parameters()[Password].label.text)
                    : String();
            const ServerProbe probe = OnFailure(msg::CannotConnect("The server does not answer."),
                                                [&] { return ProbeServer(choices.file, password); });
            if (!IsUserDatabase(run.Text(Platform), probe.database))
                throw Error(msg::SystemDatabase(probe.database), E_FAIL);
        }
        const bool keepsUser = choices.saveApplies && (run.Has(Save) ? run.Boolean(Save) : true);
        if (!keepsUser)
            choices.file.user.clear();
        else if (choices.saveApplies)
            run.Warn(msg::PasswordNotKept(path));
        run.CheckMayCommit();
        OnFailure(msg::CannotCreateOutput(path), [&] { ReplaceFile(path, choices.file.Text()); });
        run.Put(Output, Value(path));
    }
};

template struct ClassRecordOf<GPCreateDatabaseConnection>;

}  // namespace kessaline
