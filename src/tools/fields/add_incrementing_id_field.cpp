/*
 * Adds a field that the database numbers, by asking the workspace's UnregisteredTables service for
 * it rather than through a table edit. RequirePlainTable, CheckName and RequireFreeName report by
 * throwing; Execute calls them directly, and Validate runs the same ones inside validation.Check
 * for the parameter concerned. In both, the name is checked, then corrected for the table, then
 * tested against the table's fields.
 */
#include "host/data/database.h"
#include "server/field_helpers.h"
#include "server/parameter_domains.h"
#include "server/tool_component.h"
#include "tools/fields/messages.h"
#include "tools/fields/table_fields.h"

namespace kessaline {

class GPAddIncrementingIDField final : public ToolComponent<GPAddIncrementingIDField> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPAddIncrementingIDField",
        .classId = "A908085B-9D49-4541-932A-A86B9103E6CA"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Add Incrementing ID Field",
        .summary = "Adds a field that the database numbers by itself to one of its plain tables.",
    };

private:
    enum Index { InTable, Name, OutTable };

    static constexpr size_t c_longestName = 255;

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_table", {2665, "Input Table"}, DataType::TableView)
            .Within(TablesDomain({.refuseJoinedTables = true}));
        list.Input("field_name", {2564, "Field Name"}, DataType::Text).Optional().DependsOn(InTable);
        list.Derived("out_table", {2753, "Output Table"}, DataType::TableView).SameAs(InTable);
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        if (!validation.Has(InTable) || validation.HasError(InTable))
            return;
        const TableSource input = validation.DecodeTableView(InTable);
        validation.Check(InTable, [&] { RequirePlainTable(input); });
        // The default is filled in here and not in Execute, where CheckName refuses an empty name.
        if (!validation.Has(Name) && validation.UpdateValues())
            validation.Set(Name, "OBJECTID");

        validation.Check(Name, [&] {
            const String given = validation.Text(Name);
            CheckName(given);
            const String name = GetCorrectedFieldName(*input.table, given);
            // A change of case alone is not reported. Otherwise the correction is a warning when
            // values may be updated and an error when they may not.
            if (!EqualsNoCase(name, given)) {
                const Message corrected = msg::FieldNameCorrected(given, name);
                if (!validation.UpdateValues())
                    throw Error({msg::InvalidFieldName.id, corrected.text});
                validation.SetWarningParameter(Name, corrected);
            }
            // Tests the corrected name, since that is the one the field will have.
            RequireFreeName(input, name);
            validation.Describe(OutTable).EnsureField({.name = name, .nullable = false});
        });
    }

    void Execute(Execution& run) override {
        const TableSource input = run.DecodeTableView(InTable);
        UnregisteredTables& database = RequirePlainTable(input);
        CheckName(run.Text(Name));
        const String name = CorrectedName(run, run.Text(Name), *input.table);
        RequireFreeName(input, name);

        run.Inform(msg::AddingField(name, input.table->Name()));
        // The last point at which the run can stop before the database is changed; there is no
        // edit here whose commit could be held back.
        run.CheckMayCommit();
        database.AddIncrementingIdField(StoredName(input), name);
    }

    static String StoredName(const TableSource& input) { return GPCatalogPath(input.table->Path()).NameInWorkspace(); }

    // The order of the checks matters: the workspace must exist and be remote before it is asked
    // for the service, and the table must have a stored name before IsRegistered is asked about
    // it. The reference returned is the service through which Execute makes the change.
    static UnregisteredTables& RequirePlainTable(const TableSource& input) {
        const WorkspacePtr workspace = input.table->GetWorkspace();
        if (!workspace || workspace->Type() != WorkspaceType::Remote)
            throw Error(msg::NeedsDatabase(input.text));
        UnregisteredTables* database = workspace->Offers<UnregisteredTables>();
        if (!database)
            throw Error(
                msg::InvalidInput("Incrementing ID fields are not supported in tables in this database platform."));
        if (StoredName(input).empty() || !input.table->Sources().empty())
            throw Error(msg::InvalidInput(Format("{} is not a stored table.", input.text)));
        if (database->IsRegistered(StoredName(input)))
            throw Error(msg::InvalidInput(
                "You cannot add an incrementing ID field to a table registered with the geodatabase."));
        return *database;
    }

    static void CheckName(const String& name) {
        // The empty name is refused first, so StartsWithDigit gets at least one character. A name
        // of 255 characters passes and one of 256 is refused.
        if (name.empty())
            throw Error(msg::InvalidFieldName(name));
        if (name.size() > c_longestName)
            throw Error(msg::FieldNameTooLong(name, c_longestName));
        if (StartsWithDigit(name))
            throw Error(msg::FieldNameStartsWithDigit(name));
    }

    static void RequireFreeName(const TableSource& input, const String& name) {
        if (input.GetFields().Contains(name))
            throw Error(msg::FieldExistsIn(name, input.table->Name()));
    }
};

template struct ClassRecordOf<GPAddIncrementingIDField>;

}  // namespace kessaline
