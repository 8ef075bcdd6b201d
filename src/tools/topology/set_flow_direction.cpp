#include "server/tool_component.h"
#include "tools/topology/messages.h"
#include "tools/topology/topology_parameters.h"

namespace kessaline {

class GPSetFlowDirection final : public ToolComponent<GPSetFlowDirection> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPSetFlowDirection",
        .classId = "BAB64F7E-EDBB-4422-9817-1E95A2BC7EEC"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Set Flow Direction",
        .summary = "Sets the flow of every edge of a geometric network: along or against its digitized direction, "
                   "none, or away from its sources and towards its sinks.",
    };

private:
    enum Index { InNetwork, FlowOption, OutNetwork };
    enum class Option { With, Against, SourcesSinks, Reset };
    static constexpr Keyword<Option> c_options[] = {{"WITH_DIGITIZED_DIRECTION", Option::With},
                                                    {"AGAINST_DIGITIZED_DIRECTION", Option::Against},
                                                    {"WITH_SOURCES_SINKS", Option::SourcesSinks},
                                                    {"RESET_FLOW_DIRECTION", Option::Reset}};

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_geometric_network", {5727, "Geometric Network"}, DataType::GeometricNetwork);
        list.Input("flow_option", {5728, "Flow Option"}, DataType::Text).Keywords(c_options);
        list.Derived("out_geometric_network", {5729, "Output Geometric Network"}, DataType::GeometricNetwork)
            .SameAs(InNetwork);
    }

    void Execute(Execution& run) override {
        network::GeometricNetwork net = OpenNetwork(run, InNetwork);
        const Option option = run.Choice(FlowOption, c_options);
        run.CheckTrackCancel();
        run.CheckMayCommit();
        switch (option) {
            case Option::With: return net.SetFlow(network::Flow::WithDigitized);
            case Option::Against: return net.SetFlow(network::Flow::AgainstDigitized);
            case Option::Reset: return net.SetFlow(network::Flow::None);
            case Option::SourcesSinks: return net.SetFlowFromSourcesAndSinks();
        }
    }
};

template const ComponentClass& ClassOf<GPSetFlowDirection>();

}  // namespace kessaline
