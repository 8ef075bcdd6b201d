/*
 * Deletes the rows that a layer, view or table shows, for three tools that differ in the kind of
 * input they accept. Each decodes its own input and hands it to DeleteRowsOf, which checks,
 * deletes, commits and then clears the selection. Their derived output is declared the same as the
 * input, so no Execute sets it.
 */
#include "server/shape_editing.h"
#include "server/tool_component.h"
#include "tools/datasets/messages.h"

namespace kessaline {
namespace {

// Shared by all three classes, so each must declare its input first and its output second.
enum Index { Input, Output };

void DeleteRowsOf(Execution& run, const TableSource& shown) {
    const TableSource input = StoredFeatures(shown);
    // Remote data that can't be edited is refused here, before an edit is opened, with the table's
    // own reason added to the message.
    if (WorkspaceTypeOf(input.table->Format()) == WorkspaceType::Remote && !input.table->CanEdit())
        throw Error(msg::RowsNotDeletable(input.text).With(input.table->NotEditableMessage().text),
                    MakeHResult(0x80041358));
    TableEdit edit = run.Edit(input);
    // No fields are asked for, because the deletion needs only the row's id.
    for (const Row& row : run.Read(input.Only({})))
        edit.Delete(row.oid);
    edit.Commit();
    // Follows the commit, so an error leaves the selection as it was. Kept any longer, it would
    // refer to rows that are gone.
    if (input.layer)
        input.layer->selection.reset();
    // Counts the whole table, not the input's selection: with 4 of 10 rows deleted, 6 remain and
    // no warning is given.
    if (input.table->Count() == 0)
        run.Warn(msg::EmptyOutput(input.text));
}

}  // namespace

class GPDeleteFeatures final : public ToolComponent<GPDeleteFeatures> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPDeleteFeatures",
        .classId = "1B507576-A3D1-4F2E-B6A3-2C46BA2AF4C3"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Delete Features",
        .summary =
            "Deletes the selected features of a layer, or all those of a feature class, and clears the selection.",
    };

private:
    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer);
        list.Derived("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureLayer).SameAs(Input);
    }

    void Execute(Execution& run) override { DeleteRowsOf(run, run.DecodeFeatureLayer(Input)); }
};

class GPDeleteRows final : public ToolComponent<GPDeleteRows> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPDeleteRows",
        .classId = "8DD34583-FEA7-4F09-BDEF-8F1FD3E47CE5"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Delete Rows",
        .summary = "Deletes the selected rows of a table view, or all those of a table, and clears the selection.",
    };

private:
    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_rows", {2048, "Input Rows"}, DataType::TableView);
        list.Derived("out_table", {2753, "Output Table"}, DataType::TableView).SameAs(Input);
    }

    // Of the three tools, only this one passes its input through UpdateQueryFilterByAOI, which can
    // change the rows that are deleted.
    void Execute(Execution& run) override { DeleteRowsOf(run, run.UpdateQueryFilterByAOI(run.DecodeTableView(Input))); }
};

class GPDeleteRasterCatalogFeatures final : public ToolComponent<GPDeleteRasterCatalogFeatures> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPDeleteRasterCatalogFeatures",
        .classId = "0A9D1C12-68F7-47E5-BC89-A268DCE4CFC8"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Delete Raster Catalog Items",
        .summary = "Deletes the selected items of a raster catalog layer, or all those of a raster catalog, and clears "
                   "the selection.",
    };

private:
    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_raster_catalog", {3157, "Input Raster Catalog"}, DataType::RasterCatalogLayer);
        list.Derived("out_raster_catalog", {3152, "Output Raster Catalog"}, DataType::RasterCatalogLayer).SameAs(Input);
    }

    // The catalog is decoded as a feature layer, so its items are deleted just as features are.
    void Execute(Execution& run) override { DeleteRowsOf(run, run.DecodeFeatureLayer(Input)); }
};

template struct ClassRecordOf<GPDeleteFeatures>;
template struct ClassRecordOf<GPDeleteRasterCatalogFeatures>;
template struct ClassRecordOf<GPDeleteRows>;

}  // namespace kessaline
