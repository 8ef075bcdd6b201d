/*
 * Validates a topology over its full extent and warns when there was nothing to do, with the
 * topology itself doing the work.
 */
#include "server/tool_component.h"
#include "tools/topology/messages.h"
#include "tools/topology/topology_parameters.h"

namespace kessaline {

class GPValidateTopology final : public ToolComponent<GPValidateTopology> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPValidateTopology",
        .classId = "B468C991-2BBC-47FD-98DD-C8CD121191CB"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Validate Topology",
        .summary = "Integrates the feature classes of a topology at its cluster tolerance where they have changed, "
                   "and finds anew where they break its rules.",
    };

private:
    // The order must match ParameterInfo. Execute reads only InTopology.
    enum Index { InTopology, VisibleExtent, OutTopology };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_topology", {3015, "Input Topology"}, DataType::Topology);
        // There is no map view, so the full extent is always validated.
        list.Switch("visible_extent", {3216, "Visible Extent"}, "Visible_Extent", "Full_Extent", false)
            .Optional()
            .Disabled();
        list.Derived("out_topology", {3016, "Output Topology"}, DataType::Topology).SameAs(InTopology);
    }

    void Execute(Execution& run) override {
        run.CheckTrackCancel();
        topology::Topology topology = OpenTopology(run, InTopology);
        // The check stands between opening and validating, so a run that stops here has not yet
        // started to change the feature classes.
        run.CheckMayCommit();
        // Validate answers false when it found nothing to validate, which ends the run with a
        // warning and not with an error. The poller is passed along for use during the work.
        if (!topology.Validate(topology.FullExtent(), run.Poller()))
            run.Warn(msg::NothingToValidate());
    }
};

template struct ClassRecordOf<GPValidateTopology>;

}  // namespace kessaline
