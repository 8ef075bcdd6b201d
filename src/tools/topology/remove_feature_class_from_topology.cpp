/*
 * Takes one feature class, chosen by name, out of a topology. When another topology is given,
 * validation reads its members, offers their names and proposes the first. Execution opens the
 * topology again and leaves the removal to it.
 */
#include "server/tool_component.h"
#include "tools/topology/messages.h"
#include "tools/topology/topology_parameters.h"

namespace kessaline {

class GPRemoveFeatureClassFromTopology final : public ToolComponent<GPRemoveFeatureClassFromTopology> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPRemoveFeatureClassFromTopology",
        .classId = "7E28F8AF-D7E4-42CF-9282-581A8BCFB615"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Remove Feature Class From Topology",
        .summary = "Takes a feature class out of a topology, with the rules and errors that name it. Its features "
                   "stay as they are.",
    };

private:
    enum Index { InTopology, InFeatureClass, OutTopology };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_topology", {2832, "Input Topology"}, DataType::Topology);
        list.Input("in_featureclass", {2831, "Feature Class to Remove"}, DataType::Text);
        // The output is derived from the input topology, since the tool changes that topology in
        // place and makes no new one.
        list.Derived("out_topology", {2833, "Output Topology"}, DataType::Topology).SameAs(InTopology);
    }

    void Validate(Validation& validation) override {
        // The names are offered afresh, and the first chosen, only when another topology is given.
        if (validation.IsAltered(InTopology) && !validation.IsValidated(InTopology) &&
            topology::Topology::IsTopology(validation.Path(InTopology))) {
            StringArray names;
            const topology::Topology topology = topology::Topology::Open(validation.Path(InTopology));
            for (const topology::TopologyMember& member : topology.Members())
                names.push_back(member.name);
            // The list is replaced only in this branch; on later passes with the same topology the
            // names set here are used.
            validation.SetDomain(InFeatureClass, Domain::Keywords(names));
            // A class that the user has already chosen is kept, even if the new topology does not
            // have it. An empty topology has no first name, so nothing is proposed.
            if (!names.empty() && !validation.IsAltered(InFeatureClass))
                validation.Set(InFeatureClass, names.front());
        }
        // This runs after the names are set, so that the chosen class is checked against the
        // current list.
        validation.InternalValidate();
    }

    void Execute(Execution& run) override {
        run.Inform(msg::RemovingClassFromTopology());
        run.CheckTrackCancel();
        topology::Topology topology = OpenTopology(run, InTopology);
        // Opening the topology changes nothing; this check stands directly before the one call
        // that does.
        run.CheckMayCommit();
        topology.RemoveClass(run.Text(InFeatureClass));
    }
};

template struct ClassRecordOf<GPRemoveFeatureClassFromTopology>;

}  // namespace kessaline
