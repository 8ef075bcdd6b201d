/*
 * Adds a rule to a geometric network that lets edges of one class and subtype connect to junctions
 * of another, optionally with limits on how many of each may meet. Validation offers names read
 * from the network, then checks the limits as pairs and against what a simple edge can hold.
 * Execution resolves the names to ids and codes, marks limits that were left out, and stores
 * everything as a single rule.
 */
#include "server/tool_component.h"
#include "tools/topology/messages.h"
#include "tools/topology/topology_parameters.h"

namespace kessaline {

class GPAddEdgeJunctionConnectivityRuleToGeometricNetwork final
    : public ToolComponent<GPAddEdgeJunctionConnectivityRuleToGeometricNetwork> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPAddEdgeJunctionConnectivityRuleToGeometricNetwork",
        .classId = "207BF079-6361-4D84-96F7-DF0920A34DD5"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Add Edge-Junction Connectivity Rule To Geometric Network",
        .summary = "Lets edges of one class and subtype meet junctions of another, in the numbers given, and may make "
                   "that junction the edges' default.",
    };

private:
    // Used as positions in the parameter list, also when CheckPair looks up a label, so a new
    // parameter needs its place both here and in ParameterInfo.
    enum Index {
        InNetwork,
        EdgeClass,
        EdgeSubtype,
        JunctionClass,
        JunctionSubtype,
        Default,
        EdgeMin,
        EdgeMax,
        JunctionMin,
        JunctionMax,
        OutNetwork
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_geometric_network", {5544, "Geometric Network"}, DataType::GeometricNetwork);
        list.Input("in_edge_feature_class", {5546, "Edge Feature Class"}, DataType::Text).DependsOn(InNetwork);
        list.Input("edge_subtype", {5548, "Edge Subtype"}, DataType::Text).DependsOn(InNetwork);
        list.Input("in_junction_feature_class", {5550, "Junction Feature Class"}, DataType::Text).DependsOn(InNetwork);
        list.Input("junction_subtype", {5552, "Junction Subtype"}, DataType::Text).DependsOn(InNetwork);
        // The keyword pair is read back in Execute as a boolean, and leaving the switch out means
        // the junction does not become the default.
        list.Switch("default_junction", {5554, "Set as default junction"}, "DEFAULT", "NO_DEFAULT", false).Optional();
        // Each of the four counts may be omitted on its own as far as this declaration goes; that
        // a minimum needs its maximum is enforced by CheckPair.
        list.Input("edge_min", {5557, "Min Edge Cardinality"}, DataType::Long).Optional();
        list.Input("edge_max", {5558, "Max Edge Cardinality"}, DataType::Long).Optional();
        list.Input("junction_min", {5561, "Min Junction Cardinality"}, DataType::Long).Optional();
        list.Input("junction_max", {5562, "Max Junction Cardinality"}, DataType::Long).Optional();
        list.Derived("out_geometric_network", {5563, "Output Geometric Network"}, DataType::GeometricNetwork)
            .SameAs(InNetwork);
    }

    /// A minimum and a maximum go together, the one not above the other.
    static void CheckPair(Validation& validation, int minimum, int maximum) {
        // With both values missing no branch applies and the pair passes. With one missing, the
        // error goes on the empty parameter, since that is where the user has to act. The
        // comparison is reached only when both are present: 3 and 1 marks the minimum, while 2 and
        // 2 is accepted.
        if (!validation.Has(minimum) && validation.Has(maximum))
            validation.SetBadParameter(minimum, msg::ValueNeeded(validation.Parameters()[minimum].label.text));
        else if (validation.Has(minimum) && !validation.Has(maximum))
            validation.SetBadParameter(maximum, msg::ValueNeeded(validation.Parameters()[maximum].label.text));
        else if (validation.Has(minimum) && validation.Long(minimum) > validation.Long(maximum))
            validation.SetBadParameter(
                minimum, msg::MinimumInvalid(validation.Text(minimum),
                                             Format("is greater than the maximum {}", validation.Text(maximum))));
    }

    void Validate(Validation& validation) override {
        const std::optional<network::GeometricNetwork> net = NetworkToValidate(validation, InNetwork);
        if (!net)
            return;
        validation.SetDomain(EdgeClass, Domain::Keywords(NetworkClassNames(*net, true)));
        validation.SetDomain(JunctionClass, Domain::Keywords(NetworkClassNames(*net, false)));
        // Both subtype lists are drawn from the class currently entered beside them, so changing
        // the class changes the choices.
        validation.SetDomain(EdgeSubtype, Domain::Keywords(SubtypeChoices(*net, validation.Text(EdgeClass))));
        validation.SetDomain(JunctionSubtype, Domain::Keywords(SubtypeChoices(*net, validation.Text(JunctionClass))));
        // The checks below relate several parameters to each other, so they are skipped until the
        // basic validation succeeds.
        if (!validation.InternalValidate())
            return;
        RequireWholeSubtypes(validation, *net, {EdgeClass, JunctionClass});
        CheckPair(validation, EdgeMin, EdgeMax);
        CheckPair(validation, JunctionMin, JunctionMax);
        // A simple edge has at most two junctions.
        const network::NetworkClass* edge = net->ClassNamed(validation.Text(EdgeClass));
        // The pointer is null when the network has no class of that name, and the test is then
        // skipped. Both counts must be present because the loop dereferences them; a lone count
        // has already been reported by CheckPair. Other edge types get no such limit here.
        if (edge && edge->type == network::FeatureType::SimpleEdge && validation.Has(JunctionMin) &&
            validation.Has(JunctionMax)) {
            // Each count is tested by itself so the error lands on the one at fault: 0 and 3 marks
            // only the maximum, -1 and 1 only the minimum.
            for (const int count : {JunctionMin, JunctionMax}) {
                if (*validation.Long(count) < 0 || *validation.Long(count) > 2)
                    validation.SetBadParameter(count, msg::CardinalityOutOfRange(0, 2));
            }
        }
    }

    void Execute(Execution& run) override {
        network::GeometricNetwork net = OpenNetwork(run, InNetwork);
        const network::NetworkClass& edge = NetworkClassNamed(net, run.Text(EdgeClass));
        const network::NetworkClass& junction = NetworkClassNamed(net, run.Text(JunctionClass));
        // A count that was not given becomes -1, which keeps it distinct from a real count of 0.
        const auto count = [&](int index) { return run.Has(index) ? static_cast<int>(*run.Long(index)) : -1; };
        // The edge is always the "from" side and the junction the "to" side, whereas the edge-edge
        // rule has edges on both.
        const network::ConnectivityRule rule{.type = network::c_edgeJunctionRule,
                                             .fromClass = edge.classId,
                                             .fromSubtype = SubtypeCodeOf(net, edge, run.Text(EdgeSubtype)),
                                             .toClass = junction.classId,
                                             .toSubtype = SubtypeCodeOf(net, junction, run.Text(JunctionSubtype)),
                                             .edgeMinimum = count(EdgeMin),
                                             .edgeMaximum = count(EdgeMax),
                                             .junctionMinimum = count(JunctionMin),
                                             .junctionMaximum = count(JunctionMax),
                                             .isDefault = run.Boolean(Default)};
        // The rule is complete by now, and AddRule is the step that changes the network, so
        // stopping at either check leaves the rule out.
        run.CheckTrackCancel();
        run.CheckMayCommit();
        net.AddRule(rule);
    }
};

// Generates the record template's code for this tool, which is otherwise not referred to in this
// source file.
template struct ClassRecordOf<GPAddEdgeJunctionConnectivityRuleToGeometricNetwork>;

}  // namespace kessaline
