#pragma once

#include "test_bed.h"

namespace kessaline::bench {

/// Measures workloads and prints them as a Markdown table, a row at a time, with every missed limit marked.
class Report {
public:
    /// With `withGrowth`, each of our workloads is also run at ten times the scale, as many times as at this one;
    /// with `withPeers`, each workload's peer beside it, each side of a race in a cpu group of its own where the bench
    /// may make them (`EvenShares`).
    Report(double scale, int runs, bool withGrowth, bool withPeers);

    void PrintHeading();
    void PrintRow(const Workload& workload);

    /// Whether a command failed or gave a wrong result. A missed limit does not count, as it may be the machine's.
    bool HasFailure() const { return m_hasFailure; }

private:
    void AddPeerCells(const Workload& workload, const Measurement& ours, StringArray& cells);

    /// Why the bench may not make cpu groups, where it races and may not.
    String m_noShares;
    std::unique_ptr<EvenShares> m_shares;
    TestBed m_bed;
    std::optional<TestBed> m_largeBed;
    bool m_withPeers;
    bool m_hasFailure = false;
};

}  // namespace kessaline::bench
