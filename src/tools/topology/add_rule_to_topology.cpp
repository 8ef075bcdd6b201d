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
    enum Index { InTopology, RuleType, InFeatureClass, Subtype, InFeatureClass2, Subtype2, OutTopology };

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

    void Execute(Execution& run) override {
        const FeatureSource origin = run.DecodeFeatureLayer(InFeatureClass);
        run.CheckTrackCancel();
        topology::Topology topology = OpenTopology(run, InTopology);
        const int type = topology::RuleTypeFromName(run.Text(RuleType));
        if (type <= 0)
            throw Error(msg::UnknownRuleType(run.Text(RuleType)));
        // No feature class has subtypes yet, so a subtype that is named is one that the class lacks.
        for (const int subtype : {Subtype, Subtype2}) {
            if (run.Has(subtype))
                throw Error(msg::SubtypeNotFound(run.Path(subtype == Subtype ? InFeatureClass : InFeatureClass2)));
        }
        topology::TopologyRule rule{.type = type, .originClass = MemberClassId(topology, origin.table->Path())};
        if (run.Has(InFeatureClass2))
            rule.destinationClass = MemberClassId(topology, run.Path(InFeatureClass2));
        run.CheckMayCommit();
        topology.AddRule(rule);
    }
};

template const ComponentClass& ClassOf<GPAddRuleToTopology>();

}  // namespace kessaline
