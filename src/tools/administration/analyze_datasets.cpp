/*
 * Has a database refresh the statistics of a list of tables, taking for each the parts that three
 * switches ask for: the table itself, its delta tables and its archive table. `MaintainedTables`
 * serves both validation, where it makes its offer, and execution, where it yields the chosen
 * names. Tables whose names start with "brv." are analyzed whatever the switches say. A run that
 * finds nothing to do ends in an error.
 */
#include "server/tool_component.h"
#include "tools/administration/database_maintenance.h"
#include "tools/administration/database_tools.h"
#include "tools/administration/messages.h"

namespace kessaline {

class GPAnalyzeDatasets final : public ToolComponent<GPAnalyzeDatasets> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPAnalyzeDatasets",
        .classId = "286BA055-6D1A-4327-9670-0B6657567AC9"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Analyze Datasets",
        .summary = "Refreshes the statistics that the database plans its queries by, for chosen tables and, as the "
                   "geodatabase administrator, for the geodatabase's own.",
    };

private:
    enum Index { Connection, IncludeSystem, Datasets, Base, Delta, Archive, Output };
    // Built from the parameter indexes, so it must follow a change in the order of `Index`.
    static constexpr MaintainedTables c_tables{Connection, IncludeSystem, Datasets};

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("input_database", {5515, "Input Database Connection"}, DataType::Workspace)
            .Within(Domain::WorkspaceTypes({WorkspaceType::Remote}));
        list.Switch("include_system", {5516, "Include System Tables"}, "SYSTEM", "NO_SYSTEM", false)
            .DependsOn(Connection);
        list.Input("in_datasets", {5517, "Datasets to Analyze"}, DataType::MultiValue(DataType::Text))
            .Optional()
            .DependsOn(Connection);
        list.Switch("analyze_base", {234, "Analyze Base Tables for Selected Dataset(s)"}, "ANALYZE_BASE",
                    "NO_ANALYZE_BASE", true);
        list.Switch("analyze_delta", {228, "Analyze Delta Tables for Selected Dataset(s)"}, "ANALYZE_DELTA",
                    "NO_ANALYZE_DELTA", true);
        list.Switch("analyze_archive", {235, "Analyze Archive Tables for Selected Dataset(s)"}, "ANALYZE_ARCHIVE",
                    "NO_ANALYZE_ARCHIVE", true);
        list.Derived("out_workspace", {5518, "Output Workspace"}, DataType::Workspace).SameAs(Connection);
    }

    void Validate(Validation& validation) override {
        c_tables.Offer(validation);
        validation.InternalValidate();
    }

    /// The delta and archive tables belong to versioned and archived datasets, which keep them in brv.
    void Execute(Execution& run) override {
        const AdministeredDatabase database(run, Connection);
        const StringArray tables = c_tables.Chosen(run);
        // A chosen table counts as analyzed when a part of it is asked for, whether it has that part or not.
        const bool anyPart = run.Boolean(Base) || run.Boolean(Delta) || run.Boolean(Archive);
        bool analyzed = false;
        for (const String& table : tables) {
            run.CheckTrackCancel();
            // A "brv." table counts even with the three switches off, because the next step
            // analyzes it regardless.
            analyzed |= anyPart || table.starts_with("brv.");
            if (run.Boolean(Base) || table.starts_with("brv."))
                database->Analyze(table);
            // Such a table is finished after its one call; it is not looked up for version tables.
            if (table.starts_with("brv."))
                continue;
            const VersionTables own = database->VersionTablesOf(table);
            // With the switch off the list is empty and the loop does nothing. With it on there
            // are two names, either of which may be empty and is then passed over.
            for (const String& delta : run.Boolean(Delta) ? StringArray{own.adds, own.deletes} : StringArray{}) {
                if (!delta.empty())
                    database->Analyze(delta);
            }
            if (run.Boolean(Archive) && !own.archive.empty())
                database->Analyze(own.archive);
        }
        // Reached with an empty list, or with the three switches off and no "brv." table: "roads"
        // alone then fails, while "roads" with "brv.compressions" succeeds.
        if (!analyzed)
            throw Error(msg::NoEffect(), E_FAIL);
    }
};

template struct ClassRecordOf<GPAnalyzeDatasets>;

}  // namespace kessaline
