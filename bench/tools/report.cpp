#include "report.h"

#include <iostream>

#include "platform/error.h"
#include "platform/parallel.h"

namespace kessaline::bench {
namespace {

constexpr double c_growthStep = 10, c_growthLimit = 12;

void PrintCells(const StringArray& cells) {
    std::cout << "| " << Join(cells, " | ") << " |" << std::endl;
}

/// A figure with its limit, if it has one.
String Judged(const String& figure, double value, double limit) {
    if (limit == 0)
        return figure;
    return value <= limit ? Format("{} ({:.3g})", figure, limit) : Format("**{} ({:.3g}) MISS**", figure, limit);
}

/// The run's memory; of one that works through the bench's database, the command's and the server's together, with
/// both parts.
String MemoryFigure(const Measurement& measured) {
    if (measured.serverMebibytes == 0)
        return Format("{:.0f}", measured.mebibytes);
    return Format("{:.0f} ({:.0f} + {:.0f})", measured.AllMebibytes(), measured.mebibytes, measured.serverMebibytes);
}

String Memory(const Limits& limits, const Measurement& measured, double scale) {
    double limit = limits.streams || scale <= 1 ? limits.mebibytes : 0;
    if (limit > 0 && limits.keepsItsChange)
        limit += c_keptChangeMebibytes;
    return Judged(MemoryFigure(measured), measured.AllMebibytes(), limit);
}

double SecondsOf(TestBed& bed, StringView yardstick) {
    const Measurement& measured = bed.Measure(yardstick);
    if (!measured.failure.empty())
        throw Error(Format("Nothing can be compared with \"{}\", which failed: {}", yardstick, measured.failure));
    return measured.seconds;
}

/// In U: the stricter of the two limits.
double TimeLimit(TestBed& bed, const Limits& limits) {
    if (limits.rival.empty())
        return limits.units;
    const double byRival = limits.timesRival * SecondsOf(bed, limits.rival) / SecondsOf(bed, c_unit);
    return limits.units == 0 ? byRival : std::min(limits.units, byRival);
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
    if (!theirs.failure.empty()) {
        cells.push_back(Format("**FAILED: {}**", theirs.failure));
        m_hasFailure = true;
        return;
    }
    cells.insert(cells.end(), {Format("{:.2f}", theirs.seconds), MemoryFigure(theirs),
                               Format("{:.2f}", theirs.seconds / ours.seconds)});
}

Report::Report(double scale, int runs, bool withGrowth, bool withPeers) : m_bed(scale, runs), m_withPeers(withPeers) {
    if (withGrowth)
        m_largeBed.emplace(scale * c_growthStep, runs);
}

void Report::PrintHeading() {
    std::cout << Format("Scale {}, {} threads, U = {:.2f} s. Limits stand in brackets. The memory of a run that works "
                        "through the bench's database is the command's and its server processes' (command + server)."
                        "\n\n",
                        NumberText(m_bed.Scale()), ThreadCount(), SecondsOf(m_bed, c_unit));
    StringArray titles{"workload", "seconds", "CPU seconds", "U", "MiB"};
    if (m_largeBed)
        titles.insert(titles.end(), {"growth at 10 times", "MiB at 10 times"});
    if (m_withPeers)
        titles.insert(titles.end(), {"peer", "peer seconds", "peer MiB", "peer's time / ours"});
    PrintCells(titles);
    StringArray rules(titles.size(), "--:");
    rules.front() = "---";
    PrintCells(rules);
}

void Report::PrintRow(const Workload& workload) {
    StringArray cells{String(workload.name)};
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
        cells.insert(cells.end(), {Format("{:.2f}", measured.seconds), Format("{:.2f}", measured.cpuSeconds),
                                   Judged(Format("{:.2f}", units), units, TimeLimit(m_bed, workload.limits)),
                                   Memory(workload.limits, measured, m_bed.Scale())});
        if (m_largeBed && workload.IsOurs() && workload.canGrow) {
            if (const Measurement& large = m_largeBed->Measure(workload.name); succeeded(large)) {
                const double growth = large.seconds / measured.seconds;
                cells.insert(cells.end(), {Judged(Format("{:.1f}", growth), growth, c_growthLimit),
                                           Memory(workload.limits, large, m_largeBed->Scale())});
            } else {
                cells.push_back("");
            }
        } else if (m_largeBed) {
            cells.insert(cells.end(), 2, "");
        }
        if (m_withPeers && workload.peer.IsSet())
            AddPeerCells(workload, measured, cells);
    }
    PrintCells(cells);
}

}  // namespace kessaline::bench
