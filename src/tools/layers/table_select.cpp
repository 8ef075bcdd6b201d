/*
 * Declares the table form of the copy by where clause, with SelectTool doing the validation and
 * the run.
 */
#include "server/tool_component.h"
#include "tools/layers/select_tool.h"

namespace kessaline {

class GPTableSelect final : public ToolComponent<GPTableSelect, SelectTool> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPTableSelect",
        .classId = "89CE9FE7-7102-4D7E-B4C9-4DC970169170"_guid,
        .toolbox = Toolbox::Analysis,
        .title = "Table Select",
        .summary = "Copies the rows that pass a where clause into a new table.",
    };

    // This mode makes the inherited run decode the input as a table view instead of a feature
    // layer.
    GPTableSelect() : ToolComponent(CopyMode::Rows) {}

private:
    // Input, output, where clause: the positions that SelectTool's Index gives them.
    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_table", {2665, "Input Table"}, DataType::TableView);
        list.Output("out_table", {2753, "Output Table"}, DataType::Table);
        DeclareWhereClause(list);
    }
};

template struct ClassRecordOf<GPTableSelect>;

}  // namespace kessaline
