/*
 * Adds one rule to an existing topology. Validation runs the standard checks and, for each subtype
 * given, asks for the whole definition of its feature class. Execution then turns the texts of the
 * parameters into a rule type, class ids and subtype codes, gathers them in one TopologyRule and
 * hands that to the opened topology as its last step.
 */
#include "server/tool_component.h"
#include "tools/topology/messages.h"
#include "tools/topology/topology_parameters.h"

namespace kessaline {

class GPAddRuleToTopology final : public ToolComponent<GPAddRuleToTopology> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPAddRuleToTopology",
        .classId = "71007C9C-A389-4E55-A6A3-CF91A9024EAE"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Add Rule To Topology",
        .summary = "Adds a rule to a topology: one that a feature class must keep, or two feature classes between "
                   "them.",
    };

private:
    // The order is that in which ParameterInfo lists the parameters, so a change to one needs the
    // same change to the other.
    enum Index { InTopology, RuleType, InFeatureClass, Subtype, InFeatureClass2, Subtype2, OutTopology };

    /// The code of a subtype of the table by its name, or by its code written out.
    static int SubtypeCodeIn(const Table& table, StringView name) {
        for (const kessaline::Subtype& subtype : table.Schema().subtypes.subtypes) {
            // The first subtype that matches either way wins. With a subtype "Road" of code 3,
            // both "road" and "3" give 3, but "03" matches neither, as the code is compared as
            // text.
            if (EqualsNoCase(subtype.name, name) || Format("{}", subtype.code) == name)
                return subtype.code;
        }
        throw Error(msg::NotFoundOrRead(Format("A subtype of that name in {}", table.Path()),
                                        "leave the subtype empty to mean the whole feature class"));
    }

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_topology", {2057, "Input Topology"}, DataType::Topology);
        list.Input("rule_type", {2062, "Rule Type"}, DataType::Text)
            .Within(Domain::Keywords(topology::RuleUserNames()))
            .Default("Must Not Have Gaps (Area)");
        list.Input("in_featureclass", {2033, "Input Feature class"}, DataType::FeatureLayer);
        list.Input("subtype", {2063, "Input Subtype"}, DataType::Text).Optional();
        list.Input("in_featureclass2", {2033, "Input Feature class"}, DataType::FeatureClass).Optional();
        list.Input("subtype2", {2063, "Input Subtype"}, DataType::Text).Optional();
        list.Derived("out_topology", {2059, "Output Topology"}, DataType::Topology).SameAs(InTopology);
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        // A subtype is looked for among those that could be read.
        for (const auto& [subtype, table] : {std::pair(Subtype, InFeatureClass), {Subtype2, InFeatureClass2}}) {
            if (validation.Has(subtype))
                validation.RequireWholeDefinition(table);
        }
    }

    void Execute(Execution& run) override {
        const FeatureSource origin = run.DecodeFeatureLayer(InFeatureClass);
        run.CheckTrackCancel();
        topology::Topology topology = OpenTopology(run, InTopology);
        const int type = topology::RuleTypeFromName(run.Text(RuleType));
        // A type of zero or less means that the name stands for no rule.
        if (type <= 0)
            throw Error(msg::NotAmong(Format("\"{}\"", run.Text(RuleType)), "the rules that a topology knows"));
        topology::TopologyRule rule{.type = type, .originClass = MemberClassId(topology, origin.table->Path())};
        if (run.Has(Subtype)) {
            // The code and the flag are set together; without a subtype both keep the defaults of
            // TopologyRule.
            rule.originSubtype = SubtypeCodeIn(*origin.table, run.Text(Subtype));
            rule.allOriginSubtypes = false;
        }
        if (run.Has(InFeatureClass2)) {
            rule.destinationClass = MemberClassId(topology, run.Path(InFeatureClass2));
            // The second subtype is looked up in the second class, so it is read only when that
            // class is given.
            if (run.Has(Subtype2)) {
                rule.destinationSubtype = SubtypeCodeIn(*OpenTable(run.Path(InFeatureClass2)), run.Text(Subtype2));
                rule.allDestinationSubtypes = false;
            }
        }
        // The names are resolved by now, so an unknown rule or subtype ends the run before the
        // topology gets the rule.
        run.CheckMayCommit();
        topology.AddRule(rule);
    }
};

template struct ClassRecordOf<GPAddRuleToTopology>;

}  // namespace kessaline
