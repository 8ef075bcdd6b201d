/*
 * Runs workloads through one or two test beds and prints what they measured as rows of a Markdown
 * table. The heading comes first and measures the unit U, by which the rows then divide their
 * times. A row holds our figures, then those at the larger scale, then the peer's, in the order of
 * the heading's titles. A failed workload or peer is written into its row and remembered for the
 * exit status, while a failed yardstick throws and ends the bench.
 */
#include "report.h"

#include <iostream>

#include "platform/error.h"
#include "platform/parallel.h"

namespace kessaline::bench {
namespace {

// A time that grows in step with the input grows 10 times, so the limit leaves a fifth above that.
constexpr double c_growthStep = 10, c_growthLimit = 12;

void PrintCells(const StringArray& cells) {
    // The flush shows a row as soon as it is measured, as the next may take long.
    std::cout << "| " << Join(cells, " | ") << " |" << std::endl;
}

// The bed keeps what it has measured, so asking for the same yardstick in row after row runs it
// once.
double SecondsOf(TestBed& bed, StringView yardstick) {
    const Measurement& measured = bed.Measure(yardstick);
    if (!measured.failure.empty())
        throw Error(Format("Nothing can be compared with \"{}\", which failed: {}", yardstick, measured.failure));
    return measured.seconds;
}

/// In U: the stricter of the two limits.
double TimeLimitOf(TestBed& bed, const Limits& limits) {
    // This comes first so that a rival is not run for a workload that has none.
    if (limits.rival.empty())
        return limits.units;
    return TimeLimit(limits, SecondsOf(bed, limits.rival), SecondsOf(bed, c_unit));
}

}  // namespace

/// Whether the shell finds the program.
bool IsInstalled(StringView program) {
    return std::system(Format("command -v '{}' >/dev/null 2>&1", program).c_str()) == 0;
}

/// A peer that is not installed is named and skipped; one that fails or disagrees with ours fails the bench.
void Report::AddPeerCells(const Workload& workload, const Measurement& ours, StringArray& cells) {
    const StringView program = workload.peer.program;
    cells.push_back(String(program));
    if (!IsInstalled(program)) {
        cells.push_back("not installed: skipped");
        return;
    }
    const Measurement& theirs = m_bed.MeasurePeer(workload.name);
    // A result that differs from ours arrives here too, as `MeasurePeer` turns it into a failure.
    if (!theirs.failure.empty()) {
        cells.push_back(Format("**FAILED: {}**", theirs.failure));
        m_hasFailure = true;
        return;
    }
    // The last cell is above 1 where ours is faster: 6 s against our 4 s gives 1.50.
    cells.insert(cells.end(), {Format("{:.2f}", theirs.seconds), CpuFigure(theirs), MemoryFigure(theirs),
                               Format("{:.2f}", theirs.seconds / ours.seconds)});
}

// The order of the members matters here: `Make` is given `m_noShares`, which must exist by then,
// and the beds hold a bare pointer to the shares, so they are made after them and destroyed before
// them.
Report::Report(double scale, int runs, bool withGrowth, bool withPeers)
    : m_shares(withPeers ? EvenShares::Make(m_noShares) : nullptr),
      m_bed(scale, runs, m_shares.get()),
      m_withPeers(withPeers) {
    if (withGrowth)
        m_largeBed.emplace(scale * c_growthStep, runs, m_shares.get());
}

void Report::PrintHeading() {
    // The unit is measured while this text is put together, so if it fails, nothing has been
    // printed yet.
    std::cout << Format(
        "Scale {}, {} threads, U = {:.2f} s. Limits stand in brackets. The memory and the CPU seconds of "
        "a run that works through the bench's database are the command's and its server processes' "
        "(command + server).",
        NumberText(m_bed.Scale()), ThreadCount(), SecondsOf(m_bed, c_unit));
    if (m_shares)
        std::cout << " Each side of a race runs in a cpu group of its own, of equal shares: the command in one, the "
                     "database server with every process that it forks in the other.";
    else if (m_withPeers && AutogroupsAreOn())
        std::cout << Format(" The rows beside a parallel plan are raced under autogroups ({}): each process of the "
                            "database server is a session of its own, with its own share of the processor, where the "
                            "threads of our command share one, so that on a loaded machine only their CPU seconds "
                            "compare them.",
                            m_noShares);
    // Markdown needs the blank line to see a table after a paragraph.
    std::cout << "\n\n";
    StringArray titles{"workload", "seconds", "CPU seconds", "U", "MiB"};
    if (m_largeBed)
        titles.insert(titles.end(), {"growth at 10 times", "MiB at 10 times"});
    if (m_withPeers)
        titles.insert(titles.end(), {"peer", "peer seconds", "peer CPU seconds", "peer MiB", "peer's time / ours"});
    PrintCells(titles);
    // The colon aligns the figures to the right; the names in the first column stay at the left.
    StringArray rules(titles.size(), "--:");
    rules.front() = "---";
    PrintCells(rules);
}

void Report::PrintRow(const Workload& workload) {
    StringArray cells{String(workload.name)};
    // Writes the cell of a run without figures and tells whether there are figures to print. A
    // failure that the workload is meant to give leaves `m_hasFailure` alone.
    const auto succeeded = [&](const Measurement& measured) {
        if (!measured.expectedFailure.empty()) {
            cells.push_back(Format("fails as it should: {}", measured.expectedFailure));
            return false;
        }
        if (measured.failure.empty())
            return true;
        cells.push_back(Format("**FAILED: {}**", measured.failure));
        m_hasFailure = true;
        return false;
    };

    if (const Measurement& measured = m_bed.Measure(workload.name); succeeded(measured)) {
        const double units = measured.seconds / SecondsOf(m_bed, c_unit);
        cells.insert(cells.end(), {Format("{:.2f}", measured.seconds), CpuFigure(measured),
                                   Judged(Format("{:.2f}", units), units, TimeLimitOf(m_bed, workload.limits)),
                                   JudgedMemory(workload.limits, measured, m_bed.Scale())});
        if (m_largeBed && workload.IsOurs() && workload.canGrow) {
            if (const Measurement& large = m_largeBed->Measure(workload.name); succeeded(large)) {
                const double growth = large.seconds / measured.seconds;
                cells.insert(cells.end(), {Judged(Format("{:.1f}", growth), growth, c_growthLimit),
                                           JudgedMemory(workload.limits, large, m_largeBed->Scale())});
            } else {
                // The failure has filled the first of the two growth cells; this fills the second,
                // so that the peer's cells stay under their titles.
                cells.push_back("");
            }
        } else if (m_largeBed) {
            cells.insert(cells.end(), 2, "");
        }
        // The peer is raced only where ours succeeded, as it needs our totals to be compared with
        // and our time to divide by.
        if (m_withPeers && workload.peer.IsSet())
            AddPeerCells(workload, measured, cells);
    }
    PrintCells(cells);
}

}  // namespace kessaline::bench
