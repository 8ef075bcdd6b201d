/*
 * Takes one feature class, chosen by name, out of a geometric network. Validation offers the names
 * of the network's classes except its own junction class, and execution looks the chosen name up
 * again in the newly opened network before it removes the class.
 */
#include "server/tool_component.h"
#include "tools/topology/messages.h"
#include "tools/topology/topology_parameters.h"

namespace kessaline {

class GPRemoveEmptyFeatureClassFromGeometricNetwork final
    : public ToolComponent<GPRemoveEmptyFeatureClassFromGeometricNetwork> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPRemoveEmptyFeatureClassFromGeometricNetwork",
        .classId = "96CA5080-3543-49FE-8774-48A5F0365CDB"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Remove Empty Feature Class From Geometric Network",
        .summary = "Takes a feature class that holds no features out of a geometric network, with its rules and "
                   "weights.",
    };

private:
    enum Index { InNetwork, InClass, OutNetwork };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_geometric_network", {5581, "Geometric Network"}, DataType::GeometricNetwork);
        list.Input("in_feature_class", {5582, "Empty Feature Class Name"}, DataType::Text).DependsOn(InNetwork);
        list.Derived("out_geometric_network", {5583, "Output Geometric Network"}, DataType::GeometricNetwork)
            .SameAs(InNetwork);
    }

    void Validate(Validation& validation) override {
        const std::optional<network::GeometricNetwork> net = NetworkToValidate(validation, InNetwork);
        // Without a network that can be read there are no names to offer, so validation ends here.
        if (!net)
            return;
        StringArray names;
        for (const network::NetworkClass& member : net->Classes()) {
            // The junction class that the network itself names is kept off the list. The
            // comparison ignores letter case, so a different spelling of the same name is left out
            // too.
            if (!EqualsNoCase(member.name, net->JunctionClassName()))
                names.push_back(member.name);
        }
        // The names must be set before InternalValidate, so that the chosen class is checked
        // against this network's list.
        validation.SetDomain(InClass, Domain::Keywords(names));
        validation.InternalValidate();
    }

    void Execute(Execution& run) override {
        network::GeometricNetwork net = OpenNetwork(run, InNetwork);
        const network::NetworkClass* member = net.ClassNamed(run.Text(InClass));
        // The lookup gives null for a name that is not in the network, and this must be caught
        // before member is used below.
        if (!member)
            throw Error(msg::CannotBeUsedThere(run.Text(InClass),
                                               Format("it takes no part in the geometric network {}", net.Path())),
                        E_UNEXPECTED);
        run.CheckTrackCancel();
        run.CheckMayCommit();
        // The name passed on is the one the network holds, not the text of the parameter.
        net.RemoveClass(member->name);
    }
};

template struct ClassRecordOf<GPRemoveEmptyFeatureClassFromGeometricNetwork>;

}  // namespace kessaline
