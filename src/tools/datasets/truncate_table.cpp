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
        if (!input.table->Sources().empty())
            throw Error(msg::NotAStoredTable(input.text));
        if (input.table->IsVersioned())
            throw Error(msg::CannotTruncateVersioned(input.text));
        if (!input.table->CanEdit())
            throw Error(msg::CannotTruncate(input.table->Name()).With(input.table->NotEditableMessage().text),
                        E_NOINTERFACE);
        try {
            TableEdit edit = run.Edit(input);
            edit.DeleteAll();
            edit.Commit();
        } catch (const Error& error) {
            if (error.Status() != E_ACCESSDENIED || input.table->Format() != DataFormat::Database)
                throw;
            throw Error(msg::OnlyOwnerMay("truncate").With(error.what()), error.Status());
        }
        if (input.layer)
            input.layer->selection.reset();
    }
};

template const ComponentClass& ClassOf<GPTruncateTable>();

}  // namespace kessaline
