/*
 * Counts the rows of its input, stores the number as a derived value and reports it in a message.
 */
#include "server/tool_component.h"
#include "tools/datasets/messages.h"

namespace kessaline {

class GPGetCount final : public ToolComponent<GPGetCount> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPGetCount",
        .classId = "E2132D21-5F8E-41E9-A123-3D9F26184F8F"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Get Count",
        .summary = "Counts the rows of a table or feature class, or the selected rows of a layer or view.",
    };

private:
    enum Index { InRows, RowCount };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_rows", {2048, "Input Rows"}, DataType::Composite({DataType::TableView, DataType::RasterLayer}));
        list.Derived("row_count", {2755, "Row Count"}, DataType::Long).Default("0");
    }

    void Execute(Execution& run) override {
        // The input passes through UpdateQueryFilterByAOI first, so the count is that of the
        // source this returns, not of the input as decoded.
        const int64_t count = run.UpdateQueryFilterByAOI(run.DecodeTableView(InRows)).Count();
        // The value holds the count both as text and as a number, made from the same variable so
        // that they agree.
        run.Put(RowCount, Value(std::to_string(count), count));
        run.Inform(msg::RowCount(count));
    }
};

template struct ClassRecordOf<GPGetCount>;

}  // namespace kessaline
