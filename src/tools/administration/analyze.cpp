/*
 * Has a database refresh the statistics of one table and, when asked, of its adds and deletes
 * tables. Validation reports a dataset of another format early, and execution tests the format
 * again on the path it has decoded. The chosen components then decide which of at most three
 * `Analyze` calls are made: the table itself, its adds, its deletes.
 */
#include "host/data/catalog.h"
#include "server/tool_component.h"
#include "tools/administration/database_tools.h"

namespace kessaline {

class GPAnalyze final : public ToolComponent<GPAnalyze> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPAnalyze",
        .classId = "EA53553D-C6CE-4D59-B21C-BDBCD8C29FF7"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Analyze",
        .summary = "Refreshes the statistics that the database plans its queries by, for a table of a database and "
                   "its shapes; the adds and deletes tables are those of a versioned dataset.",
    };

private:
    enum Index { Dataset, Components, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_dataset", {2108, "Input Dataset"}, DataType::TableView);
        list.Input("components", {2107, "Components to Analyze"}, DataType::MultiValue(DataType::Text))
            .Keywords("BUSINESS,FEATURE,ADDS,DELETES");
        list.Derived("out_dataset", {2951, "Output Dataset"}, DataType::TableView).SameAs(Dataset);
    }

    void Validate(Validation& validation) override {
        // The element is tested before its format is read, since there may be none; such a value
        // passes here and is left to the format test in `Execute`.
        if (validation.InternalValidate() && validation.Element(Dataset) &&
            validation.Element(Dataset)->format != DataFormat::Database)
            validation.SetBadParameter(Dataset, msg::NeedsDatabase(validation.Path(Dataset)));
    }

    /// The business table holds the feature table's shapes too, so either analyzes it. The adds and deletes tables are
    /// those of a table registered as versioned; another has none, and they are passed over.
    void Execute(Execution& run) override {
        const GPCatalogPath path(run.DecodeTableView(Dataset).table->Path());
        if (path.Format() != DataFormat::Database)
            throw Error(msg::NeedsDatabase(path.Text()), E_INVALIDARG);
        const StringArray components = run.Texts(Components);
        const auto asked = [&](StringView component) { return std::ranges::count(components, component) > 0; };
        // Drops what stands before the first slash: "transport/roads" becomes "roads". Without a
        // slash `find` gives `npos`, and `npos + 1` wraps to 0, so the whole name is kept.
        const String table = path.NameInWorkspace().substr(path.NameInWorkspace().find('/') + 1);
        const WorkspacePtr workspace = OpenWorkspace(path.WorkspacePath());
        auto* const database = workspace->Offers<DatabaseAdministration>();
        // Asking for both components still makes one call.
        if (asked("BUSINESS") || asked("FEATURE"))
            database->Analyze(table);
        const VersionTables deltas = database->VersionTablesOf(table);
        // An empty name means that the table has no adds table, which is no error here.
        if (asked("ADDS") && !deltas.adds.empty())
            database->Analyze(deltas.adds);
        if (asked("DELETES") && !deltas.deletes.empty())
            database->Analyze(deltas.deletes);
    }
};

template struct ClassRecordOf<GPAnalyze>;

}  // namespace kessaline
