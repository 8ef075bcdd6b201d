/*
 * Changes the selection of a layer or table view by the rows that a where clause finds. The run
 * hands ChangeSelection a function that reads the matching ids, and ChangeSelection decides which
 * rows to offer it and how to combine the result with the present selection. Validation adds
 * advice where a plain table was given in place of a layer.
 */
#include "server/parameter_domains.h"
#include "server/tool_component.h"
#include "tools/layers/selection.h"

namespace kessaline {

class GPSelectLayerAttribute final : public ToolComponent<GPSelectLayerAttribute> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPSelectLayerAttribute",
        .classId = "FB028483-3DD4-47AF-A693-FE1F6E26B179"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Select Layer By Attribute",
        .summary = "Changes the selection of a layer or a table view by a where clause, or switches or clears it. "
                   "Other tools then see only the selected rows, and none if nothing matched.",
    };

private:
    // The numbers are the positions in ParameterInfo, so the two orders must change together.
    enum Index { InLayerOrView, Type, Where, OutLayerOrView };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_layer_or_view", {2689, "Layer Name or Table View"}, DataType::TableView)
            .Within(LayersAndTablesDomain({.layersAndViewsOnly = true}));
        DeclareSelectionType(list, true);
        list.Input("where_clause", {2551, "Expression"}, DataType::SqlExpression).Optional().DependsOn(InLayerOrView);
        list.Derived("out_layer_or_view", {2749, "Output Layer Name"}, DataType::TableView).SameAs(InLayerOrView);
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        const auto* input = validation[InLayerOrView].As<DatasetValue>();
        // This reads what InternalValidate left on the parameter, so it must follow that call. The
        // advice is added only if there is a finding already and the value is a table with no
        // layer; its number and text are kept in front.
        if (const auto& finding = validation.Parameters()[InLayerOrView].message;
            finding && input && input->table && !input->layer) {
            validation.SetBadParameter(
                InLayerOrView,
                {finding->id, Format("{}. Only a layer or a table view has a selection: make one of {} with "
                                     "MakeFeatureLayer or MakeTableView, in the same script.",
                                     finding->text, input->path)});
        }
    }

    void Execute(Execution& run) override {
        // The function runs inside ChangeSelection, on candidates that depend on the selection
        // type, such as only the selected rows for SUBSET_SELECTION.
        ChangeSelection(run, DecodeLayerToSelect(run, InLayerOrView), ParseSelectionType(run, Type),
                        [&](const TableSource& candidates) {
                            std::vector<ObjectId> ids;
                            // No fields are asked for, as only the ids of the rows are used.
                            for (const Row& row : run.Read(candidates.Where(run.Text(Where)).Only({})))
                                ids.push_back(row.oid);
                            return IdSet(std::move(ids));
                        });
    }
};

template struct ClassRecordOf<GPSelectLayerAttribute>;

}  // namespace kessaline
