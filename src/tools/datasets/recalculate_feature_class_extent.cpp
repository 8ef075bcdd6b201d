/*
 * Recalculates the recorded extent of a feature class in place and commits that as an edit. The
 * derived output is the input itself.
 */
#include "host/data/joined_table.h"
#include "server/tool_component.h"

namespace kessaline {

class GPRebox final : public ToolComponent<GPRebox> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPRebox",
        .classId = "EB33CFBF-A161-402D-9321-94D5A4024E44"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Recalculate Feature Class Extent",
        .summary = "Brings the extent that a feature class has recorded in line with its features.",
    };

private:
    enum Index { InFeatures, OutFeatures };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer);
        list.Derived("out_features", {31238, "Updated Input Features"}, DataType::FeatureClass).SameAs(InFeatures);
    }

    void Execute(Execution& run) override {
        // A layer's table can be a join, so the edit is opened on the base table, which is the one
        // that records the extent.
        TableEdit edit = run.Edit(BaseTable(run.DecodeFeatureLayer(InFeatures).table));
        edit.RecalculateExtent();
        // The recalculation is part of the edit and is completed by this commit.
        edit.Commit();
    }
};

template struct ClassRecordOf<GPRebox>;

}  // namespace kessaline
