/*
 * Declares the tool that copies rows into a new table, leaving the work to its base
 * ConversionTool, which it sets to CopyMode::Rows. Its own part is the input, which may be a table
 * view or a raster layer, and the derived output.
 */
#include "tools/datasets/conversion_tool.h"

namespace kessaline {

class GPTable2Table final : public ToolComponent<GPTable2Table, ConversionTool> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPTable2Table",
        .classId = "A0C96F80-39DA-4AAF-95EA-59BE57ED4908"_guid,
        .toolbox = Toolbox::Conversion,
        .title = "Table To Table",
        .summary = "Copies the rows that a where clause admits into a new table, with the fields that a field mapping "
                   "chooses.",
    };

    GPTable2Table() : ToolComponent(CopyMode::Rows) {}

private:
    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_rows", {2048, "Input Rows"}, DataType::Composite({DataType::TableView, DataType::RasterLayer}));
        // The shared settings go between the input and the derived output, so this call fixes the
        // positions of the parameters after the first.
        DeclareSettings(list, {2753, "Output Table"});
        list.Derived("out_table", {2753, "Output Table"}, DataType::Table);
    }
};

template struct ClassRecordOf<GPTable2Table>;

}  // namespace kessaline
