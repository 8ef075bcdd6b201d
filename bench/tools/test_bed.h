#pragma once

#include <map>

#include "platform/directories.h"
#include "workloads.h"

namespace kessaline::bench {

struct Measurement {
    double seconds = 0, cpuSeconds = 0, mebibytes = 0;
    /// Why the figures do not count: the command failed, or its result is wrong.
    String failure;
    /// The failure that the workload must give at this scale, which it gave.
    String expectedFailure;
};

/// Runs workloads at one scale, in a temporary folder that holds their inputs.
class TestBed {
public:
    TestBed(double scale, int runs) : m_scale(scale), m_runs(runs) {}

    double Scale() const { return m_scale; }

    /// The fastest of the runs, with the highest peak of memory. A workload is measured only once.
    /// Throws when the user interrupts it.
    const Measurement& Measure(StringView workloadName);

private:
    using Totals = std::map<String, double, LessNoCase>;

    Measurement Repeat(const Workload& workload);
    Measurement FailAsExpected(const Workload& workload);
    void CheckResult(const Workload& workload);
    double InputTotal(const Expectation& expectation);

    double m_scale;
    int m_runs;
    TemporaryDirectory m_folder;
    std::map<StringView, Measurement> m_measured;
    std::map<StringView, Totals> m_inputTotals;
};

}  // namespace kessaline::bench
