/*
 * Makes a feature class take part in a topology with an XY rank and a Z rank. Execution decodes
 * the input layer, reads the ranks, opens the topology and adds the class to it by path.
 */
#include "server/tool_component.h"
#include "tools/topology/topology_parameters.h"

namespace kessaline {

class GPAddFeatureClassToTopology final : public ToolComponent<GPAddFeatureClassToTopology> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPAddFeatureClassToTopology",
        .classId = "DB76CB43-8EDE-479F-B0DD-6D95F57E5B4D"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Add Feature Class To Topology",
        .summary = "Makes a feature class of the topology's feature dataset take part in it, with the ranks that "
                   "decide which features move when coincident ones are integrated (1 moves least).",
    };

private:
    // Must match the order of the declarations in ParameterInfo, since the values serve as
    // parameter positions.
    enum Index { InTopology, InFeatureClass, XyRank, ZRank, OutTopology };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_topology", {2034, "Input Topology"}, DataType::Topology);
        list.Input("in_featureclass", {2033, "Input Feature class"}, DataType::FeatureLayer);
        list.Input("xy_rank", {2036, "XY Rank"}, DataType::Long).Default("1");
        list.Input("z_rank", {2040, "Z Rank"}, DataType::Long).Default("1");
        list.Derived("out_topology", {2035, "Output Topology"}, DataType::Topology).SameAs(InTopology);
    }

    void Execute(Execution& run) override {
        const FeatureSource features = run.DecodeFeatureLayer(InFeatureClass);
        // The fallback of 1 repeats the default declared for both ranks, so change the two
        // together.
        const int xyRank = run.Long(XyRank).value_or(1);
        const int zRank = run.Long(ZRank).value_or(1);
        // Cancelling is checked before the topology is opened, and permission to commit after
        // that, just ahead of the change.
        run.CheckTrackCancel();
        topology::Topology topology = OpenTopology(run, InTopology);
        run.CheckMayCommit();
        // The path is that of the table behind the layer, so the class itself is added and not the
        // layer.
        topology.AddClass(features.table->Path(), xyRank, zRank);
    }
};

template struct ClassRecordOf<GPAddFeatureClassToTopology>;

}  // namespace kessaline
