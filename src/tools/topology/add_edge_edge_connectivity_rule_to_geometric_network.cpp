/*
 * Adds a rule to a geometric network that lets edges of one class and subtype connect to edges of
 * another through chosen junction subtypes. Validation reads the network and offers its class and
 * subtype names as keywords; execution turns the chosen names back into class ids and subtype
 * codes and stores them as one rule. Junction choices travel between the two as "class : subtype"
 * text, so the code that builds those entries and the code that splits them must keep to the same
 * format.
 */
#include "server/tool_component.h"
#include "tools/topology/messages.h"
#include "tools/topology/topology_parameters.h"

namespace kessaline {

class GPAddEdgeEdgeConnectivityRuleToGeometricNetwork final
    : public ToolComponent<GPAddEdgeEdgeConnectivityRuleToGeometricNetwork> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPAddEdgeEdgeConnectivityRuleToGeometricNetwork",
        .classId = "BC51A5BA-CE05-4375-943B-1E41B7F933F9"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Add Edge-Edge Connectivity Rule To Geometric Network",
        .summary = "Lets edges of one class and subtype meet edges of another through junctions of the listed "
                   "classes and subtypes, one of which may be the default.",
    };

private:
    // The values are positions in the parameter list, so they must keep the order of the
    // declarations in ParameterInfo.
    enum Index { InNetwork, FromClass, FromSubtype, ToClass, ToSubtype, Junctions, DefaultJunction, OutNetwork };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_geometric_network", {5564, "Geometric Network"}, DataType::GeometricNetwork);
        list.Input("in_from_edge_feature_class", {5565, "From Edge Feature Class"}, DataType::Text)
            .DependsOn(InNetwork);
        list.Input("from_edge_subtype", {5566, "From Edge Subtype"}, DataType::Text).DependsOn(InNetwork);
        list.Input("in_to_edge_feature_class", {5567, "To Edge Feature Class"}, DataType::Text).DependsOn(InNetwork);
        list.Input("to_edge_subtype", {5568, "To Edge Subtype"}, DataType::Text).DependsOn(InNetwork);
        list.Input("in_junction_subtypes", {5569, "Junction Subtypes"}, DataType::MultiValue(DataType::Text))
            .DependsOn(InNetwork);
        // Depends on the junction list rather than the network, because Validate takes its choices
        // from the entries picked there.
        list.Input("default_junction_subtype", {5571, "Default Junction Subtype"}, DataType::Text).DependsOn(Junctions);
        // The network is edited in place, so the output is the input network itself and Execute
        // sets no separate result.
        list.Derived("out_geometric_network", {5573, "Output Geometric Network"}, DataType::GeometricNetwork)
            .SameAs(InNetwork);
    }

    /// "<class> : <subtype>" of every junction class, or "<class> : <class>" of one without subtypes.
    static StringArray JunctionEntries(const network::GeometricNetwork& net) {
        StringArray entries;
        // The flag picks the kind of class: false gives junction classes here, true gives edge
        // classes in Validate.
        for (const String& name : NetworkClassNames(net, false)) {
            for (const String& subtype : SubtypeChoices(net, name))
                entries.push_back(Format("{} : {}", name, subtype));
        }
        return entries;
    }

    void Validate(Validation& validation) override {
        const std::optional<network::GeometricNetwork> net = NetworkToValidate(validation, InNetwork);
        if (!net)
            return;
        const StringArray edges = NetworkClassNames(*net, true);
        validation.SetDomain(FromClass, Domain::Keywords(edges));
        validation.SetDomain(ToClass, Domain::Keywords(edges));
        // The subtype choices follow the class named at this moment, so they are rebuilt on each
        // validation.
        validation.SetDomain(FromSubtype, Domain::Keywords(SubtypeChoices(*net, validation.Text(FromClass))));
        validation.SetDomain(ToSubtype, Domain::Keywords(SubtypeChoices(*net, validation.Text(ToClass))));
        validation.SetDomain(Junctions, Domain::Keywords(JunctionEntries(*net)));
        // The default must be one of the chosen junctions; with none chosen, its keyword list is
        // left as it was.
        if (validation.Has(Junctions))
            validation.SetDomain(DefaultJunction, Domain::Keywords(validation.Texts(Junctions)));
        validation.InternalValidate();
        RequireWholeSubtypes(validation, *net, {FromClass, ToClass, Junctions, DefaultJunction});
    }

    void Execute(Execution& run) override {
        network::GeometricNetwork net = OpenNetwork(run, InNetwork);
        const network::NetworkClass& from = NetworkClassNamed(net, run.Text(FromClass));
        const network::NetworkClass& to = NetworkClassNamed(net, run.Text(ToClass));
        network::ConnectivityRule rule{.type = network::c_edgeEdgeRule,
                                       .fromClass = from.classId,
                                       .fromSubtype = SubtypeCodeOf(net, from, run.Text(FromSubtype)),
                                       .toClass = to.classId,
                                       .toSubtype = SubtypeCodeOf(net, to, run.Text(ToSubtype))};
        for (const String& entry : run.Texts(Junctions)) {
            // Only the first colon splits the entry. "Valve : Gate" has it at position 6, giving
            // "Valve" and "Gate" once the spaces are trimmed.
            const size_t colon = entry.find(':');
            const String className(Trim(StringView(entry).substr(0, colon)));
            // An entry without a colon names just a class, and that name then serves as the
            // subtype too, as for a class without subtypes.
            const String subtype(colon == String::npos ? className : String(Trim(StringView(entry).substr(colon + 1))));
            const network::NetworkClass& junction = NetworkClassNamed(net, className);
            rule.junctions.emplace_back(junction.classId, SubtypeCodeOf(net, junction, subtype));
            // The default is stored as a zero-based position in rule.junctions, so this must
            // follow the append: a match on the third entry gives 3 - 1 = 2. If an entry is
            // repeated, the last match wins.
            if (EqualsNoCase(entry, run.Text(DefaultJunction)))
                rule.defaultJunction = static_cast<int>(rule.junctions.size()) - 1;
        }
        // Both checks come after the name lookups and before AddRule, so a run stopped here has
        // not added the rule.
        run.CheckTrackCancel();
        run.CheckMayCommit();
        net.AddRule(rule);
    }
};

// Nothing else in this source file uses the tool class; this explicit instantiation is what
// generates the template's code for it.
template struct ClassRecordOf<GPAddEdgeEdgeConnectivityRuleToGeometricNetwork>;

}  // namespace kessaline
