/*
 * Checks the connectivity of a geometric network within an optional extent and, when asked,
 * repairs it. Validate marks bad parameters beforehand, and Execute tests the log path and the
 * extent again before it opens the network. The verification sends its issues through a progress
 * object that turns them into warnings during the run, and returns a report at the end. That
 * report supplies the text of the log file, while report and progress together decide the derived
 * result.
 */
#include "platform/directories.h"
#include "server/tool_component.h"
#include "tools/topology/messages.h"
#include "tools/topology/topology_parameters.h"

namespace kessaline {

/// Hears of each connectivity issue as the verification finds it, and reports it as it comes.
class GPRepairGeometricNetworkConnectivityProgress final : public network::VerifyProgress {
public:
    explicit GPRepairGeometricNetworkConnectivityProgress(Execution& run) : m_run(run) {}

    // Sets the flag before it warns or looks for a cancel, so the issue is recorded however those
    // two calls end. The cancel check lets a long verification stop between two issues.
    void Problem(StringView line) override {
        m_issues = true;
        m_run.Warn(msg::ConnectivityMessage(line));
        m_run.CheckTrackCancel();
    }
    bool IssuesFound() const { return m_issues; }

private:
    Execution& m_run;
    bool m_issues = false;
};

class GPVerifyAndRepairGeometricNetworkConnectivity final
    : public ToolComponent<GPVerifyAndRepairGeometricNetworkConnectivity> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPVerifyAndRepairGeometricNetworkConnectivity",
        .classId = "26C99838-3DD4-4558-8839-A8DBBEFD0430"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Verify And Repair Geometric Network Connectivity",
        .summary = "Finds the features of a geometric network that are not joined as they lie, logs them, and on "
                   "request joins them anew.",
    };

private:
    // The values serve as parameter positions, so their order has to follow the order in which
    // ParameterInfo adds the parameters.
    enum Index { InNetwork, OutLog, Repair, Exhaustive, Extent, IssuesFound };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("geometric_network", {344, "Geometric Network"}, DataType::GeometricNetwork);
        list.Output("out_log", {343, "Output Log File"}, DataType::NewOrExistingFile);
        list.Switch("verify_or_repair", {341, "Repair network after verify completes"}, "VERIFY_AND_REPAIR",
                    "VERIFY_ONLY", false)
            .Optional();
        list.Switch("exhaustive_check", {342, "Perform exhaustive check within extent"}, "EXHAUSTIVE_CHECK",
                    "NO_EXHAUSTIVE_CHECK", false)
            .Optional();
        list.Input("extent", {345, "Extent"}, DataType::Extent).Optional().DefaultEnvironment(GPEnvConstants::c_extent);
        list.Derived("out_issues_found", {351, "Issues found"}, DataType::Boolean)
            .Within(Domain::Coded({{"CONNECTIVITY_ISSUES_FOUND", "true"}, {"NO_ISSUES_FOUND", "false"}}));
    }

    // Turns both an absent extent and an empty one into nullopt, so that callers have one
    // condition to test.
    static std::optional<WKSEnvelope> ExtentOf(const ParameterValues& values) {
        const auto extent = values.Get<kessaline::Extent>(Extent);
        if (!extent || extent->envelope.IsEmpty())
            return std::nullopt;
        return extent->envelope;
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        if (validation.Has(OutLog)) {
            if (const auto problem = LogPathProblem(validation, OutLog))
                validation.SetBadParameter(OutLog, *problem);
        }
        // An exhaustive check needs an extent to work within. A message 735 that already stands on
        // the parameter is kept rather than covered by this one.
        if (validation.Boolean(Exhaustive) && !ExtentOf(validation) && validation.MessageId(Extent) != 735)
            validation.SetBadParameter(Extent, msg::ValueRequired("Extent"));
    }

    void Execute(Execution& run) override {
        if (const auto problem = LogPathProblem(run, OutLog))
            throw Error(*problem, E_FAIL);
        const bool exhaustive = run.Boolean(Exhaustive);
        std::optional<WKSEnvelope> extent = ExtentOf(run);
        if (exhaustive && !extent)
            throw Error(msg::ValueRequired("Extent"), E_FAIL);
        network::GeometricNetwork net = OpenNetwork(run, InNetwork);
        // The envelope has to be in the coordinates of the network, which are known only once it
        // is open. ExtentOf has already shown that the value is present, so the dereference holds.
        if (extent)
            extent = run.Get<kessaline::Extent>(Extent)->In(net.Reference());
        run.CheckTrackCancel();
        const bool repair = run.Boolean(Repair);
        // A plain verification leaves the network as it is, so leave to commit is asked for a
        // repair alone.
        if (repair)
            run.CheckMayCommit();
        GPRepairGeometricNetworkConnectivityProgress progress(run);
        const network::VerifyReport report = net.Verify(repair, exhaustive, extent, run.Poller(), &progress);
        const bool issues = !report.problems.empty() || progress.IssuesFound();
        // The run succeeds whatever it found, so what it found is a warning; one that repaired says what it did.
        if (report.repaired) {
            run.Inform(Format("The network was built anew, which repaired {}: each feature is joined as it lies.",
                              Counted(std::ssize(report.problems), "connectivity issue", "connectivity issues")));
            ReportRebuild(run, net, report.buildErrors, report.flowLost);
        } else if (issues && !exhaustive)
            run.Warn(msg::ConnectivityIssuesFound());
        // Each problem ends with a line break: problems "a" and "b" give "a\nb\n". A run without
        // problems still writes its log, as an empty file.
        const String log = report.problems.empty() ? String() : Join(report.problems, "\n") + '\n';
        OnFailure(msg::CannotCreateOutput(run.Path(OutLog)), [&] { ReplaceFile(run.Path(OutLog), log); });
        run.Set(IssuesFound, issues ? "CONNECTIVITY_ISSUES_FOUND" : "NO_ISSUES_FOUND");
    }
};

template struct ClassRecordOf<GPVerifyAndRepairGeometricNetworkConnectivity>;

}  // namespace kessaline
