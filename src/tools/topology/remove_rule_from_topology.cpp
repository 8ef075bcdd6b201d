/*
 * Removes one rule from a topology, found by the text that describes it. Validation and execution
 * both get that text from DescribeTopologyRule, so a description offered in the list is found
 * again when the tool runs. If that function's wording changes, texts kept from earlier runs no
 * longer match.
 */
#include "server/tool_component.h"
#include "tools/topology/messages.h"
#include "tools/topology/topology_parameters.h"

namespace kessaline {

class GPRemoveRuleFromTopology final : public ToolComponent<GPRemoveRuleFromTopology> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPRemoveRuleFromTopology",
        .classId = "BFF15392-D601-4C15-B9BF-AC90277013F6"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Remove Rule From Topology",
        .summary = "Removes a rule from a topology, with its errors. The rule is named as the topology describes it, "
                   "such as \"Must Not Overlap (1)\".",
    };

private:
    enum Index { InTopology, InRule, OutTopology };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_topology", {2843, "Input Topology"}, DataType::Topology);
        list.Input("in_rule", {2842, "Rule"}, DataType::Text);
        list.Derived("out_topology", {2844, "Output Topology"}, DataType::Topology).SameAs(InTopology);
    }

    void Validate(Validation& validation) override {
        // The topology is opened only when it has just been changed and really is one, so other
        // passes skip the reading of its rules.
        if (validation.IsAltered(InTopology) && !validation.IsValidated(InTopology) &&
            topology::Topology::IsTopology(validation.Path(InTopology))) {
            StringArray descriptions;
            const topology::Topology topology = topology::Topology::Open(validation.Path(InTopology));
            for (const topology::TopologyRule& rule : topology.Rules())
                descriptions.push_back(topology::DescribeTopologyRule(rule));
            // The list is an exact one, in keeping with the search in Execute, which compares the
            // texts character by character.
            validation.SetDomain(InRule, Domain::Exact(descriptions));
            // The first rule is proposed only while the user has chosen none, and only if the
            // topology has rules.
            if (!descriptions.empty() && !validation.IsAltered(InRule))
                validation.Set(InRule, descriptions.front());
        }
        validation.InternalValidate();
    }

    void Execute(Execution& run) override {
        run.CheckTrackCancel();
        topology::Topology topology = OpenTopology(run, InTopology);
        // The text names the rule exactly: case, blanks and subtypes count.
        const auto found = std::ranges::find(topology.Rules(), run.Text(InRule), topology::DescribeTopologyRule);
        // The search ends at the first match, so of two rules with the same description the
        // earlier one is taken. No match is an error, and nothing has been changed by then.
        if (found == topology.Rules().end())
            throw Error(msg::NotKnownTo(Format("The rule {}", run.Text(InRule)), "the topology",
                                        "Give the text of one of its rules exactly, as offered."));
        // The rule is copied because found points into the topology's own list, which RemoveRule
        // changes; a reference into it could become invalid during the call.
        const topology::TopologyRule rule = *found;
        run.CheckMayCommit();
        topology.RemoveRule(rule);
    }
};

template struct ClassRecordOf<GPRemoveRuleFromTopology>;

}  // namespace kessaline
