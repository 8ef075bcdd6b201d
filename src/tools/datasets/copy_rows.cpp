/*
 * Copies the rows of a table, a feature class or a raster layer into a new table, by handing the
 * decoded input to `GPCopyDeleteFeatures` in its mode for rows. `Validate` settles the output path
 * before the keyword choices that depend on it, and describes the output only after validation
 * succeeds.
 */
#include "server/parameter_checks.h"
#include "server/row_loader.h"
#include "server/tool_component.h"
#include "tools/datasets/new_dataset.h"

namespace kessaline {

class GPCopyRows final : public ToolComponent<GPCopyRows> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCopyRows",
        .classId = "9627C727-BDC4-469E-8E34-99439E76955C"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Copy Rows",
        .summary = "Copies the rows of a table or feature class, without shapes, into a new table in any format.",
    };

private:
    enum Index { InRows, OutTable, ConfigKeyword };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_rows", {2048, "Input Rows"}, DataType::Composite({DataType::TableView, DataType::RasterLayer}));
        list.Output("out_table", {2753, "Output Table"}, DataType::Table);
        AddConfigKeyword(list);
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutTable, InRows);
        PopulateConfigKeywordDomain(validation, ConfigKeyword, OutTable);
        if (validation.InternalValidate())
            validation.PopulateOutputDataElement(OutTable, InRows);
    }

    void Execute(Execution& run) override {
        // The filter is updated for the area of interest before the load, so the loader receives a
        // source that is already narrowed.
        GPCopyDeleteFeatures(run, run.UpdateQueryFilterByAOI(run.DecodeTableView(InRows)), OutTable, CopyMode::Rows);
    }
};

template struct ClassRecordOf<GPCopyRows>;

}  // namespace kessaline
