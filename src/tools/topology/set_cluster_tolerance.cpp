/*
 * Gives a topology a new cluster tolerance by opening the one its first parameter names, checking
 * that the run may commit, and handing it the number from the second.
 */
#include "server/tool_component.h"
#include "tools/topology/messages.h"
#include "tools/topology/topology_parameters.h"

namespace kessaline {

class GPSetClusterTolerance final : public ToolComponent<GPSetClusterTolerance> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPSetClusterTolerance",
        .classId = "00C8095C-815F-41AC-93D7-11F3652D24EF"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Set Cluster Tolerance",
        .summary = "Changes the distance within which the features of a topology are taken to coincide. All of them "
                   "are to be validated again.",
    };

private:
    // These are positions in the list that ParameterInfo builds, so both must keep the same order.
    enum Index { InTopology, Tolerance, OutTopology };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_topology", {2887, "Input Topology"}, DataType::Topology);
        list.Input("cluster_tolerance", {2886, "Cluster Tolerance"}, DataType::Double);
        list.Derived("out_topology", {2888, "Output Topology"}, DataType::Topology).SameAs(InTopology);
    }

    void Execute(Execution& run) override {
        run.Inform(msg::SettingClusterTolerance());
        run.CheckTrackCancel();
        topology::Topology topology = OpenTopology(run, InTopology);
        run.CheckMayCommit();
        // A parameter that holds no number is passed on as 0. The output needs no step here, since
        // it is declared the same as the input.
        topology.SetClusterTolerance(run.Double(Tolerance).value_or(0));
    }
};

template struct ClassRecordOf<GPSetClusterTolerance>;

}  // namespace kessaline
