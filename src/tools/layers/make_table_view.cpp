/*
 * Declares the parameters of a layer tool that makes table views and narrows the view by a where
 * clause; the rest of the tool rests on LayerTool, its base.
 */
#include "server/tool_component.h"
#include "tools/layers/layer_tool.h"

namespace kessaline {

class GPCreateTableView final : public ToolComponent<GPCreateTableView, LayerTool> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateTableView",
        .classId = "9E53FA4D-9F2C-4936-81F5-01A0BDC65B74"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Make Table View",
        .summary = "Makes a view of the rows that an input shows and that pass a where clause, with fields renamed. It "
                   "lasts for the session, and other tools take it by its name.",
    };

    GPCreateTableView() : ToolComponent(LayerKind::TableView) {}

private:
    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_table", {2665, "Input Table"}, DataType::TableView);
        list.Output("out_view", {2950, "Table Name"}, DataType::TableView);
        DeclareSettings(list, {2670, "Output Workspace"}, DataType::Workspace);
    }

    void Restrict(Layer& view, const TableSource& input, const String& clause) const override {
        // A copy is extended, for the input is const and its own condition has to hold beside the
        // clause.
        QueryFilter filter = input.filter;
        filter.And(clause);
        // A view with a selection gets the ids of the rows that pass the joined filter; without
        // one, the condition is kept as text in the definition query.
        if (view.selection)
            view.selection = input.table->SelectIds(filter);
        else
            view.definitionQuery = filter.whereClause;
    }
};

template struct ClassRecordOf<GPCreateTableView>;

}  // namespace kessaline
