/*
 * Declares the feature form of the copy by where clause, whose validation and run are inherited
 * from SelectTool.
 */
#include "server/tool_component.h"
#include "tools/layers/select_tool.h"

namespace kessaline {

class GPSelect final : public ToolComponent<GPSelect, SelectTool> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPSelect",
        .classId = "CB1A64B2-C325-47C6-8435-B363896FB9CF"_guid,
        .toolbox = Toolbox::Analysis,
        .title = "Select",
        .summary = "Copies the features that pass a where clause into a new feature class.",
    };

    GPSelect() : ToolComponent(CopyMode::Features) {}

private:
    // The order here must stay that of SelectTool's Index (input, output, where clause), because
    // the inherited methods find the parameters by those numbers.
    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer);
        list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
        DeclareWhereClause(list);
    }
};

template struct ClassRecordOf<GPSelect>;

}  // namespace kessaline
