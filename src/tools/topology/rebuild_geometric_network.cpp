/*
 * Rebuilds the connections of a geometric network and writes a text log of the features that could
 * not be joined. The problems that validation looks for are looked for again in execution, before
 * the network is changed. The rebuild comes first, then the report on its errors, and the log file
 * last, because its lines are made from the errors that the rebuild returns.
 */
#include "platform/directories.h"
#include "server/tool_component.h"
#include "tools/topology/messages.h"
#include "tools/topology/topology_parameters.h"

namespace kessaline {

class GPRebuildGeometricNetwork final : public ToolComponent<GPRebuildGeometricNetwork> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPRebuildGeometricNetwork",
        .classId = "4DA14C76-7806-4C0A-866E-CC84A000FA0C"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Rebuild Geometric Network",
        .summary = "Joins the features of a geometric network anew where they are now, keeping whether each is "
                   "enabled, and logs the features that cannot take part.",
    };

private:
    enum Index { InNetwork, OutLog };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("geometric_network", {344, "Geometric Network"}, DataType::GeometricNetwork);
        list.Output("out_log", {343, "Output Log File"}, DataType::NewOrExistingFile);
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        // The network is looked at only if the general checks left its parameter without an error;
        // otherwise the optional stays empty and the block is skipped.
        if (const std::optional<network::GeometricNetwork> net =
                !validation.HasError(InNetwork) ? NetworkToValidate(validation, InNetwork) : std::nullopt) {
            if (const auto problem = RebuildProblem(*net))
                validation.SetBadParameter(InNetwork, *problem);
        }
        // This follows the check for a rebuild problem, so that the warning does not replace an
        // error just set on the same parameter.
        if (validation.Has(InNetwork) && !validation.HasError(InNetwork))
            validation.SetWarningParameter(InNetwork, msg::RebuildTakesTheNetwork());
        if (validation.Has(OutLog)) {
            if (const auto problem = LogPathProblem(validation, OutLog))
                validation.SetBadParameter(OutLog, *problem);
        }
    }

    void Execute(Execution& run) override {
        // The log path is tested before the network is opened, so that an unusable path stops the
        // tool while the network is still untouched.
        if (const auto problem = LogPathProblem(run, OutLog))
            throw Error(*problem, E_FAIL);
        network::GeometricNetwork net = OpenNetwork(run, InNetwork);
        if (const auto problem = RebuildProblem(net))
            throw Error(*problem, E_FAIL);
        run.CheckTrackCancel();
        // This has to come before Rebuild, which is the step that changes the network.
        run.CheckMayCommit();
        const std::vector<network::BuildError> errors = net.Rebuild(run.Poller());
        StringArray lines;
        // An error of feature 12 in the class "Mains" becomes a line that starts with "Mains 12: "
        // and ends with the problem.
        for (const network::BuildError& error : errors)
            lines.push_back(Format("{} {}: {}", error.className, error.oid, error.problem));
        ReportRebuild(run, net, errors, net.LastFlowLost());
        // The log is never empty: without errors it holds one sentence that says so.
        const String log =
            lines.empty() ? String("Every feature takes part in the network.\n") : Join(lines, "\n") + '\n';
        // By now the rebuild is done, so a failure to write is reported as a failure of the log
        // file alone.
        OnFailure(msg::CannotCreateOutput(run.Path(OutLog)), [&] { ReplaceFile(run.Path(OutLog), log); });
    }
};

template struct ClassRecordOf<GPRebuildGeometricNetwork>;

}  // namespace kessaline
