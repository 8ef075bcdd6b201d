/*
 * Empties a stored table in one edit, after a row of checks that refuse tables where this cannot
 * be done or would leave other data out of step. Execute checks the table itself first, then calls
 * RequireNothingStandsOn for what depends on it, and only then opens the edit. Nothing is deleted
 * before the last check has passed.
 */
#include "host/data/dataset_kinds.h"
#include "host/data/feature_dataset.h"
#include "server/tool_component.h"
#include "tools/datasets/messages.h"

namespace kessaline {

class GPTruncateTable final : public ToolComponent<GPTruncateTable> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPTruncateTable",
        .classId = "92F8B254-04D5-49A8-9629-D9DA8CAB06D7"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Truncate Table",
        .summary = "Removes every row of a table or feature class at once, whatever a layer has selected.",
    };

private:
    enum Index { InTable, OutTable };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_table", {2665, "Input Table"}, DataType::TableView);
        list.Derived("out_table", {2753, "Output Table"}, DataType::TableView).SameAs(InTable);
    }

    void Execute(Execution& run) override {
        const TableSource input = run.DecodeTableView(InTable);
        // A table that reports sources is refused as not being a stored one.
        if (!input.table->Sources().empty())
            throw Error(msg::NotAStoredTable(input.text));
        if (input.table->IsVersioned())
            throw Error(msg::CannotTruncateVersioned(input.text));
        // The table's own account of why it cannot be edited is added to the message.
        if (!input.table->CanEdit())
            throw Error(msg::CannotTruncate(input.table->Name()).With(input.table->NotEditableMessage().text),
                        E_NOINTERFACE);
        RequireNothingStandsOn(input);
        try {
            TableEdit edit = run.Edit(input);
            edit.DeleteAll();
            edit.Commit();
        } catch (const Error& error) {
            // Only a refusal of access by a database is reworded to say that the owner must do
            // this. Other errors go on unchanged, and the reworded one keeps its status.
            if (error.Status() != E_ACCESSDENIED || input.table->Format() != DataFormat::Database)
                throw;
            throw Error(msg::OnlyOwnerMay("truncate").With(error.what()), error.Status());
        }
        // The selected rows are gone, so the layer must not go on naming them. This comes after
        // the commit, so a run that fails leaves the selection as it was.
        if (input.layer)
            input.layer->selection.reset();
    }

    /// A run changes the input alone: a topology or network that keeps an account of its rows, and rows of other
    /// tables that go with its rows through relationship classes, refuse it.
    static void RequireNothingStandsOn(const TableSource& input) {
        const DatasetLocation at = Locate(input.table->Path());
        // The message names the dataset that claims the table, so that the user sees what stands
        // in the way.
        if (const std::optional<String> composite = CompositeClaiming(at))
            throw Error(msg::InControllerDataset(input.text, ShownPath(*composite)));
        // Deleting at once would leave these rows behind, so the user is sent to the tool that
        // takes them along.
        if (const auto rows = RowsThatFollow(at); !rows.empty())
            throw Error(Format("{} cannot be truncated, because rows of other tables go with its rows through its "
                               "relationship classes: {}. Use DeleteRows, which removes them with it.",
                               input.text, RowsThatFollowText(rows)),
                        E_INVALIDARG);
    }
};

template struct ClassRecordOf<GPTruncateTable>;

}  // namespace kessaline
