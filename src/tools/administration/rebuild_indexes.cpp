/*
 * Rebuilds the indexes of the chosen tables of a database and of the delta tables that belong to
 * them. MaintainedTables works on the three parameters that pick the tables, both to offer them in
 * validation and to resolve them in execution. For each table the run decides first whether its
 * own indexes are wanted, then looks up its delta tables.
 */
#include "server/tool_component.h"
#include "tools/administration/database_maintenance.h"
#include "tools/administration/database_tools.h"
#include "tools/administration/messages.h"

namespace kessaline {

class GPRebuildIndexes final : public ToolComponent<GPRebuildIndexes> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPRebuildIndexes",
        .classId = "7122220A-C314-40AF-9FB7-687505D2C5C8"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Rebuild Indexes",
        .summary = "Rebuilds the indexes of chosen tables of a database and, as the geodatabase administrator, of "
                   "the geodatabase's own. With ONLY_DELTAS only the delta tables of versioned datasets are rebuilt.",
    };

private:
    enum Index { Connection, IncludeSystem, Datasets, DeltaOnly, Output };
    static constexpr MaintainedTables c_tables{Connection, IncludeSystem, Datasets};

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("input_database", {5693, "Input Database Connection"}, DataType::Workspace)
            .Within(Domain::WorkspaceTypes({WorkspaceType::Remote}));
        list.Switch("include_system", {5716, "Include System Tables"}, "SYSTEM", "NO_SYSTEM", false)
            .DependsOn(Connection);
        list.Input("in_datasets", {5717, "Datasets to Rebuild Indexes For"}, DataType::MultiValue(DataType::Text))
            .Optional()
            .DependsOn(Connection);
        list.Switch("delta_only", {5718, "Rebuild Delta Tables Only"}, "ONLY_DELTAS", "ALL", true);
        list.Derived("out_workspace", {3019, "Output Workspace"}, DataType::Workspace).SameAs(Connection);
    }

    void Validate(Validation& validation) override {
        c_tables.Offer(validation);
        validation.InternalValidate();
    }

    /// Delta tables belong to versioned datasets, which keep them in brv; a plain table has none.
    void Execute(Execution& run) override {
        const AdministeredDatabase database(run, Connection);
        // An empty choice skips the loop and reaches the error at the end.
        const StringArray tables = c_tables.Chosen(run);
        for (const String& table : tables) {
            run.CheckTrackCancel();
            // With delta_only on, "gis.roads" is passed over here and only its delta tables follow
            // below, while a table chosen from brv is rebuilt itself. With it off, both are
            // rebuilt.
            if (!run.Boolean(DeltaOnly) || table.starts_with("brv."))
                database->Reindex(table);
            // No version tables are looked up for a table that lies in brv itself.
            if (table.starts_with("brv."))
                continue;
            const VersionTables own = database->VersionTablesOf(table);
            // Either name may be empty, which is how a table without versions passes through with
            // nothing more to rebuild.
            for (const String& delta : {own.adds, own.deletes}) {
                if (!delta.empty())
                    database->Reindex(delta);
            }
        }
        // Each chosen table is rebuilt, or its own indexes are not asked for and it has those of its versions.
        if (tables.empty())
            throw Error(msg::NoEffect(), E_FAIL);
    }
};

template struct ClassRecordOf<GPRebuildIndexes>;

}  // namespace kessaline
