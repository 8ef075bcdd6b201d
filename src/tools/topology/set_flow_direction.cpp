/*
 * Sets the flow of a whole geometric network in one of four ways that a keyword selects. Validate
 * looks for obstacles in the data before a run: a feature dataset that does not exist, a network
 * that does not open, or a class that is not versioned where it must be. Execute opens the network
 * again for itself, since nothing is carried over from validation, and makes a single call on it.
 */
#include "host/data/versioning/messages.h"
#include "host/data/versioning/versions.h"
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
    // ParameterInfo offers these keywords and Execute reads the choice back through the same
    // table, so a new option needs an entry here and a case in the switch.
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

    /// The feature dataset of the network must open; in a database that keeps versions, the network's classes must be
    /// registered as versioned.
    void Validate(Validation& validation) override {
        if (!validation.InternalValidate() || !validation.Has(InNetwork) || validation.HasError(InNetwork))
            return;
        const String& path = validation.Path(InNetwork);
        // The dataset is the path without its last part, whichever slash comes last:
        // "data/city.gdb/Water/Water_Net" gives "data/city.gdb/Water". A path without a slash
        // gives an empty text.
        const String dataset = path.substr(0, path.find_last_of("/\\") == String::npos ? 0 : path.find_last_of("/\\"));
        if (!DatasetExists(dataset))
            return validation.SetBadParameter(InNetwork, msg::FeatureDatasetNotFound(dataset));
        // When this is empty, the parameter already carries the reason, so returning is enough.
        const std::optional<network::GeometricNetwork> net = NetworkToValidate(validation, InNetwork);
        if (!net)
            return;
        const TablePtr elements = OpenTable(net->ElementsPath());
        // A workspace that does not offer Versions gives null here, and the class check is then
        // skipped.
        if (Versions* versions = elements->GetWorkspace()->Offers<Versions>(); versions && versions->KeepsVersions()) {
            for (const network::NetworkClass& member : net->Classes()) {
                // The network's own junction class is exempt. The first other class that is not
                // registered ends the check, and the message names the dataset instead of that
                // class.
                if (!EqualsNoCase(member.name, net->JunctionClassName()) && !versions->IsVersioned(member.name))
                    return validation.SetBadParameter(InNetwork, msg::ObjectNotVersioned(dataset));
            }
        }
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
            // Here the network works out the flow itself, while the other three cases give one
            // value to all edges.
            case Option::SourcesSinks: return net.SetFlowFromSourcesAndSinks();
        }
    }
};

template struct ClassRecordOf<GPSetFlowDirection>;

}  // namespace kessaline
