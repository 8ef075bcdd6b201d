#pragma once

#include "cpu_groups.h"
#include "measurement.h"
#include "platform/directories.h"
#include "server_memory.h"

namespace kessaline::bench {

/// Runs workloads at one scale, in a temporary folder that holds their inputs.
class TestBed {
public:
    /// Where `shares`, its database server runs in the server's group of them.
    TestBed(double scale, int runs, EvenShares* shares = nullptr) : m_scale(scale), m_runs(runs), m_shares(shares) {}

    double Scale() const { return m_scale; }

    /// The fastest of the runs, with the memory of the run that held the most. A workload is measured only once.
    /// Throws when the user interrupts it.
    const Measurement& Measure(StringView workloadName);
    /// The same for the workload's peer, whose result must agree with ours on the expected totals. Measures ours
    /// first. Throws when the user interrupts it.
    const Measurement& MeasurePeer(StringView workloadName);

private:
    Measurement Repeat(const Workload& workload);
    Measurement RacePeer(const Workload& workload);
    Measurement Time(const String& command, const Workload& workload, StringView result);
    /// Starts the bench's database for a command that needs it.
    void ServeIfNamed(StringView command);
    Measurement FailAsExpected(const Workload& workload);
    Totals CheckResult(const Workload& workload);
    double InputTotal(const Expectation& expectation);

    double m_scale;
    int m_runs;
    EvenShares* m_shares;
    TemporaryDirectory m_folder;
    std::optional<WatchedServer> m_database;
    std::map<StringView, Measurement> m_measured, m_peersMeasured;
    std::map<StringView, Totals> m_inputTotals;
};

}  // namespace kessaline::bench
