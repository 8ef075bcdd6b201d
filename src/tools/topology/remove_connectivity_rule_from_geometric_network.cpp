#include "platform/messages.h"
#include "server/tool_component.h"
#include "tools/topology/messages.h"
#include "tools/topology/topology_parameters.h"

namespace kessaline {

class GPRemoveConnectivityRuleFromGeometricNetwork final
    : public ToolComponent<GPRemoveConnectivityRuleFromGeometricNetwork> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPRemoveConnectivityRuleFromGeometricNetwork",
        .classId = "D5FE1D06-0D29-4680-8B17-2C57AEA84DEC"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Remove Connectivity Rule From Geometric Network",
        .summary = "Removes connectivity rules from a geometric network, each named as "
                   "<class>-<subtype>-<class>-<subtype>.",
    };

private:
    enum Index { InNetwork, Rules, OutNetwork };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_geometric_network", {5575, "Geometric Network"}, DataType::GeometricNetwork);
        list.Input("in_connectivity_rules", {5577, "Connectivity Rules"}, DataType::MultiValue(DataType::Text))
            .DependsOn(InNetwork);
        list.Derived("out_geometric_network", {5579, "Output Geometric Network"}, DataType::GeometricNetwork)
            .SameAs(InNetwork);
    }

    /// The rules of a kind, edge-edge first, with their texts.
    static std::vector<std::pair<size_t, String>> Texts(const network::GeometricNetwork& net) {
        std::vector<std::pair<size_t, String>> texts;
        for (const int type : {network::c_edgeEdgeRule, network::c_edgeJunctionRule}) {
            for (size_t i = 0; i < net.Rules().size(); ++i) {
                if (net.Rules()[i].type == type)
                    texts.emplace_back(i, net.RuleText(net.Rules()[i]));
            }
        }
        return texts;
    }

    /// A text as typed: letter case and blanks around its hyphens do not count.
    static String Normal(StringView text) {
        StringArray parts;
        for (const String& part : Split(text, '-'))
            parts.push_back(ToUpper(Trim(part)));
        return Join(parts, "-");
    }

    void Validate(Validation& validation) override {
        const std::optional<network::GeometricNetwork> net = NetworkToValidate(validation, InNetwork);
        if (!net)
            return;
        StringArray names;
        for (const auto& [index, text] : Texts(*net))
            names.push_back(text);
        // Letter case and blanks around the hyphens do not count, so the offered texts are not insisted on as typed.
        validation.SetDomain(Rules, Domain::Suggestions(names));
        if (!validation.InternalValidate())
            return;
        for (const String& chosen : validation.Texts(Rules)) {
            if (std::ranges::none_of(names, [&](const String& name) { return Normal(name) == Normal(chosen); }))
                return validation.SetBadParameter(Rules, msg::NotInDomain(chosen, Join(names, ", ")));
        }
    }

    void Execute(Execution& run) override {
        network::GeometricNetwork net = OpenNetwork(run, InNetwork);
        // Each chosen text is compared with the whole text of each rule, so that no other rule is taken for it.
        std::vector<size_t> doomed;
        for (const auto& [index, text] : Texts(net)) {
            for (const String& chosen : run.Texts(Rules)) {
                if (Normal(chosen) == Normal(text) && std::ranges::find(doomed, index) == doomed.end())
                    doomed.push_back(index);
            }
        }
        run.CheckTrackCancel();
        run.CheckMayCommit();
        if (!doomed.empty())
            net.RemoveRules(doomed);
    }
};

template struct ClassRecordOf<GPRemoveConnectivityRuleFromGeometricNetwork>;

}  // namespace kessaline
