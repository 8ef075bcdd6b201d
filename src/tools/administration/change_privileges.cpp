/*
 * Changes the view and edit privileges of one user on a list of datasets, which may lie in several
 * databases. Validation narrows the choices for editing to those that agree with the choice for
 * viewing. Execution first resolves the datasets to table names and groups them by database, and
 * only then opens the databases and makes the changes. An unsuitable dataset therefore stops the
 * run before any privilege has changed.
 */
#include "host/data/catalog.h"
#include "host/data/dataset_location.h"
#include "host/data/feature_dataset.h"
#include "server/tool_component.h"
#include "tools/administration/database_tools.h"
#include "tools/administration/messages.h"

namespace kessaline {

class GPChangePrivileges final : public ToolComponent<GPChangePrivileges> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPChangePrivileges",
        .classId = "7D3A9B5C-9B32-4DA2-A0AC-6C95E9F24D15"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Change Privileges",
        .summary = "Grants a user or role the right to view or edit tables of a database, or revokes it. Editing is "
                   "granted only with viewing, and revoking viewing revokes editing.",
    };

private:
    enum Index { Datasets, User, View, Edit, Output };
    static constexpr Keyword<PrivilegeChange> c_changes[] = {
        {"AS_IS", PrivilegeChange::Keep}, {"GRANT", PrivilegeChange::Grant}, {"REVOKE", PrivilegeChange::Revoke}};

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_dataset", {2211, "Input Dataset"}, DataType::MultiValue(DataType::Dataset));
        list.Input("user", {2214, "User"}, DataType::Text);
        list.Input("View", {3450, "View (Select)"}, DataType::Text).Optional().Keywords(c_changes);
        list.Input("Edit", {3451, "Edit (Update/Insert/Delete)"}, DataType::Text).Optional().Keywords(c_changes);
        list.Derived("out_dataset", {2951, "Output Dataset"}, DataType::Dataset).SameAs(Datasets);
    }

    void Validate(Validation& validation) override {
        // An unset parameter means the same as "AS_IS", here as in `Execute`.
        const PrivilegeChange view = validation.Has(View) ? validation.Choice(View, c_changes) : PrivilegeChange::Keep;
        // Keeps editing from being granted without viewing: "GRANT" is offered for editing only
        // when viewing is granted in the same run. When viewing stays as it is, editing can stay
        // or be revoked; when viewing is revoked, "REVOKE" is the one choice left.
        validation.SetDomain(Edit, Domain::Keywords(view == PrivilegeChange::Grant  ? "AS_IS,GRANT"
                                                    : view == PrivilegeChange::Keep ? "AS_IS,REVOKE"
                                                                                    : "REVOKE"));
        validation.EnableParameter(Edit, view != PrivilegeChange::Revoke);
        if (view == PrivilegeChange::Revoke && validation.UpdateValues())
            validation.Set(Edit, "REVOKE");
        if (!validation.InternalValidate())
            return;
        // Each dataset on its own: one outside a database says which it is.
        for (const Value& member : validation[Datasets].Members()) {
            // A member without an element is passed over here; `Execute` finds its format from the
            // decoded path.
            const DataElement* element = member.Element();
            if (element && element->format != DataFormat::Database)
                validation.SetBadParameter(Datasets, msg::NeedsDatabase(element->path));
        }
    }

    // Tells whether a relationship class is stored with a table, which is what privileges can be
    // set on. Each step may come up empty: no workspace, no `RelationshipClasses` offered, or no
    // class of that name. Each of these gives false, and `Execute` then refuses the dataset.
    static bool HasOwnTable(const String& relationshipClass) {
        const DatasetLocation location = Locate(relationshipClass);
        auto* classes = location.workspace ? location.workspace->Offers<RelationshipClasses>() : nullptr;
        const auto found = classes ? classes->FindClass(location.name) : std::nullopt;
        return found && found->HasTable();
    }

    void Execute(Execution& run) override {
        const PrivilegeChange view = run.Has(View) ? run.Choice(View, c_changes) : PrivilegeChange::Keep;
        // Applies the rule again without relying on validation: viewing "REVOKE" with editing
        // "AS_IS" still revokes both.
        const PrivilegeChange edit = view == PrivilegeChange::Revoke
                                         ? PrivilegeChange::Revoke
                                         : (run.Has(Edit) ? run.Choice(Edit, c_changes) : PrivilegeChange::Keep);
        // The tables of each database change in one transaction, in the order named.
        std::vector<std::pair<String, StringArray>> byDatabase;
        for (const Value& member : run[Datasets].Members()) {
            // The privileges of a feature dataset are those of its feature classes.
            const DataElement* element = member.Element();
            if (element && element->Is(DatasetKind::RelationshipClass) && !HasOwnTable(element->path))
                throw Error(msg::HoldsNoPrivileges(element->path, run.Text(User)), E_FAIL);
            const bool group = element && element->Is(DatasetKind::FeatureDataset);
            const StringArray tables =
                group ? FeatureClassesOf(element->path) : StringArray{run.DecodeTableView(member[0]).table->Path()};
            // Without this test an empty group would add no table, and the run would end as a
            // success that changed nothing.
            if (tables.empty())
                throw Error(Format("The feature dataset {} holds no feature class that the user of this connection "
                                   "may see, so no privilege was changed. Connect as the owner of its feature classes "
                                   "to change theirs.",
                                   element->path),
                            E_ACCESSDENIED);
            for (const String& table : tables) {
                const GPCatalogPath path(table);
                if (path.Format() != DataFormat::Database)
                    throw Error(msg::NeedsDatabase(path.Text()), E_INVALIDARG);
                // A member of a feature dataset is a table of the database under its own name.
                const String name = path.NameInWorkspace();
                const String database = path.WorkspacePath();
                // A linear search over a vector, not a map, keeps the databases in the order in
                // which they were first named.
                auto found = std::ranges::find(byDatabase, database, &std::pair<String, StringArray>::first);
                if (found == byDatabase.end())
                    found = byDatabase.insert(byDatabase.end(), {database, {}});
                // For a member of a feature dataset the part after the last slash is taken:
                // "transport/roads" becomes "roads". A name without a slash is kept whole, as
                // `npos + 1` wraps to 0.
                found->second.push_back(group ? name.substr(name.rfind('/') + 1) : name);
            }
        }
        // Each database gets a single call with its whole list of names. Nothing here undoes the
        // change in one database when a later one fails.
        for (const auto& [database, names] : byDatabase) {
            const WorkspacePtr workspace = OpenWorkspace(database);
            run.CheckMayCommit();
            workspace->Offers<DatabaseAdministration>()->ChangePrivileges(names, run.Text(User), view, edit);
        }
    }
};

template struct ClassRecordOf<GPChangePrivileges>;

}  // namespace kessaline
