/*
 * Works out three grid sizes from the envelopes of the features of a feature class and hands each
 * back both as an output value and as a message. One pass over the rows gathers the longer side of
 * each envelope and the extent of them together, from which `DefaultGridSizes` derives the levels.
 */
#include "host/geometry/grid_sizes.h"
#include "server/tool_component.h"
#include "tools/administration/messages.h"

namespace kessaline {

class GPCalculateDefaultGridIndex final : public ToolComponent<GPCalculateDefaultGridIndex> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCalculateDefaultGridIndex",
        .classId = "87284444-FDAF-4C5C-AC15-AE16696642B8"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Calculate Default Spatial Grid Index",
        .summary = "Reports the sizes of the three levels of a spatial grid index that suit the features of a "
                   "feature class, whatever its selection. The data is not changed.",
    };

private:
    enum Index { Features, Grid1, Grid2, Grid3 };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer);
        list.Derived("grid_index1", {2747, "Spatial Grid Index"}, DataType::Double);
        list.Derived("grid_index2", {2752, "Spatial Grid Index2"}, DataType::Double);
        list.Derived("grid_index3", {2757, "Spatial Grid Index3"}, DataType::Double);
    }

    void Execute(Execution& run) override {
        // The whole feature class counts, not a layer's selection or definition.
        const TablePtr table = run.DecodeFeatureLayer(Features).table;
        std::vector<double> sides;
        WKSEnvelope extent;
        // The field list is empty because the loop uses nothing of a row but its shape.
        for (const Row& row : run.Read(table->Search({.subFields = std::vector<int>{}}))) {
            const WKSEnvelope envelope = row.shape.Envelope();
            // A feature without an extent must add neither a side nor anything to the common
            // extent.
            if (envelope.IsEmpty())
                continue;
            // The longer side stands for the feature: an envelope 30 wide and 12 high counts as
            // 30.
            sides.push_back(std::max(envelope.Width(), envelope.Height()));
            extent.Include(envelope);
        }
        const std::array<double, 3> levels = DefaultGridSizes(std::move(sides), extent);
        constexpr const MessageTemplate<1>* c_messages[] = {&msg::GridLevel1, &msg::GridLevel2, &msg::GridLevel3};
        for (int level = 0; level < 3; ++level) {
            const String text = NumberText(levels[level]);
            // Relies on `Grid1`, `Grid2` and `Grid3` being consecutive: level 2 is put into
            // `Grid3`.
            run.Put(Grid1 + level, Value(text, levels[level]));
            run.Inform((*c_messages[level])(text));
        }
    }
};

template struct ClassRecordOf<GPCalculateDefaultGridIndex>;

}  // namespace kessaline
