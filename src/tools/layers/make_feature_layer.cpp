/*
 * Makes a feature layer through LayerTool, adding only its first two parameters, the workspace
 * type and the way rows are restricted. DeclareSettings must follow those two, as LayerTool reads
 * parameters by position.
 */
#include "server/tool_component.h"
#include "tools/layers/layer_tool.h"

namespace kessaline {

class GPCreateLayer final : public ToolComponent<GPCreateLayer, LayerTool> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateLayer",
        .classId = "8AE26A4C-CB82-46C0-9266-A657A31BA0F0"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Make Feature Layer",
        .summary =
            "Makes a layer of the features that an input shows and that pass a where clause, with fields renamed "
            "or hidden. It lasts for the session, and other tools take it by its name.",
    };

    GPCreateLayer() : ToolComponent(LayerKind::FeatureLayer) {}

private:
    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer);
        list.Output("out_layer", {2736, "Output Layer"}, DataType::FeatureLayer);
        DeclareSettings(list, {3162, "Workspace or Feature Dataset"},
                        DataType::Composite({DataType::Workspace, DataType::FeatureDataset}));
    }

    void Restrict(Layer& layer, const TableSource& input, const String& clause) const override {
        QueryFilter filter = input.filter;
        filter.And(clause);
        // A selection on the input is turned into a fixed list of the ids that pass the filter
        // now, while without one the query is stored and applies to later rows too. The selection
        // is cleared only after this test, and the new layer starts with none.
        if (layer.selection)
            layer.definitionIds = input.table->SelectIds(filter);
        else
            layer.definitionQuery = filter.whereClause;
        layer.selection.reset();
    }
};

template struct ClassRecordOf<GPCreateLayer>;

}  // namespace kessaline
