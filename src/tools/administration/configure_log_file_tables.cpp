/*
 * Stores the log file table settings of a geodatabase: the type, the use of TempDB and the size of
 * the pool. Validation asks for the platform of the connection and switches the TempDB option on
 * or off to suit it. Execution tests the geodatabase and the administrator, gathers the settings
 * that have a value and hands them over in one call.
 */
#include "server/tool_component.h"
#include "tools/administration/database_tools.h"
#include "tools/administration/messages.h"

namespace kessaline {

class GPConfigureGDBLogFileTables final : public ToolComponent<GPConfigureGDBLogFileTables> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPConfigureGDBLogFileTables",
        .classId = "92E77A10-FC00-11E3-A3AC-0800200C9A66"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Configure Geodatabase Log File Tables",
        .summary = "Sets how the geodatabase keeps the log file tables of large selections: one for each session, or "
                   "shared, and how many the administrator keeps in a pool.",
    };

private:
    enum Index { Connection, Type, PoolSize, UseTempdb, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("input_database", {31128, "Input Database Connection"}, DataType::Workspace)
            .Within(Domain::WorkspaceTypes({WorkspaceType::Remote}));
        list.Input("log_file_type", {31129, "Log File Type"}, DataType::Text)
            .Default("SESSION_LOG_FILE")
            .Keywords("SESSION_LOG_FILE,SHARED_LOG_FILE");
        list.Input("log_file_pool_size",
                   {31130, "Number of session based log file tables to be owned in a pool by the administrator"},
                   DataType::Long)
            .Optional();
        list.Switch("use_tempdb",
                    {31131, "Create session based log files tables owned by each user in the TempDB database (SQL "
                            "Server only)"},
                    "USE_TEMBDB", "NOT_USE_TEMBDB", false);
        list.Derived("out_workspace", {31132, "Modified to set the Geodatabse log file table configuration."},
                     DataType::Workspace)
            .SameAs(Connection);
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        // Only SQL Server has a TempDB, and not for a shared log file; elsewhere the option is not handed on.
        const String platform = ConnectionPlatform(validation, Connection);
        // With the platform unknown, the option is left as it is, neither disabled nor cleared.
        if (platform.empty())
            return;
        // On "sqlserver" the option is open for "SESSION_LOG_FILE" and closed for
        // "SHARED_LOG_FILE", in upper or lower case; on another platform it is closed for both.
        const bool tempdb = platform == "sqlserver" && !EqualsNoCase(validation.Text(Type), "SHARED_LOG_FILE");
        validation.EnableParameter(UseTempdb, tempdb);
        if (!tempdb)
            validation.Set(UseTempdb, "");
    }

    void Execute(Execution& run) override {
        const AdministeredDatabase database(run, Connection);
        // Comes before the administrator test, so a plain database is reported as such to any
        // user.
        if (!database->IsGeodatabase())
            throw Error(msg::NoGeodatabase(), E_FAIL);
        if (!database->IsAdministrator())
            throw Error(msg::InvalidInput("This Geodatabse log file table configuration tool works only with admin "
                                          "user."),
                        E_FAIL);
        // The type is always handed over; the other two settings join the list only when their
        // parameters have a value, so an omitted one is not mentioned to the database.
        std::vector<GeodatabaseSetting> settings{{.name = "LOGFILE_TYPE", .text = run.Text(Type)}};
        if (run.Has(UseTempdb))
            settings.push_back({.name = "IS_TEMPDB_USED", .text = run.Boolean(UseTempdb) ? "Yes" : "No"});
        // `Has` guards the dereference of `run.Long`. The size goes into `number`, while the other
        // settings use `text`.
        if (run.Has(PoolSize))
            settings.push_back({.name = "LOGFILE_POOLSIZE", .number = static_cast<double>(*run.Long(PoolSize))});
        // Stands after the list is complete, directly before the one call that changes the
        // database.
        run.CheckMayCommit();
        database->SetSettings(settings);
    }
};

template struct ClassRecordOf<GPConfigureGDBLogFileTables>;

}  // namespace kessaline
