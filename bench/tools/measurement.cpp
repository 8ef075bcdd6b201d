/*
 * Merges the figures of repeated runs and turns them into table cells, judged by their limits. A
 * limit of 0 stands for none throughout, and a server's share of 0 MiB for a run whose cell shows
 * the command's figure alone.
 */
#include "measurement.h"

namespace kessaline::bench {

// A run of 2 s with 300 MiB and one of 1.5 s with 200 MiB give 1.5 s with 300 MiB. Both parts of
// the memory come from one run, so that their sum was really reached.
Measurement BestOf(const Measurement& best, const Measurement& next) {
    const Measurement& most = next.AllMebibytes() > best.AllMebibytes() ? next : best;
    Measurement kept = next.seconds < best.seconds ? next : best;
    kept.mebibytes = most.mebibytes;
    kept.serverMebibytes = most.serverMebibytes;
    return kept;
}

String Judged(const String& figure, double value, double limit) {
    if (limit == 0)
        return figure;
    // The value is judged unrounded: 12.04 against 12 is a miss, though its figure may read 12.0.
    return value <= limit ? Format("{} ({:.3g})", figure, limit) : Format("**{} ({:.3g}) MISS**", figure, limit);
}

String MemoryFigure(const Measurement& measured) {
    if (measured.serverMebibytes == 0)
        return Format("{:.0f}", measured.mebibytes);
    return Format("{:.0f} ({:.0f} + {:.0f})", measured.AllMebibytes(), measured.mebibytes, measured.serverMebibytes);
}

String CpuFigure(const Measurement& measured) {
    if (measured.serverMebibytes == 0)
        return Format("{:.2f}", measured.cpuSeconds);
    return Format("{:.2f} ({:.2f} + {:.2f})", measured.cpuSeconds + measured.serverCpuSeconds, measured.cpuSeconds,
                  measured.serverCpuSeconds);
}

String JudgedMemory(const Limits& limits, const Measurement& measured, double scale) {
    double limit = limits.streams || scale <= 1 ? limits.mebibytes : 0;
    // Without the check, the allowance would turn "no limit" into a limit.
    if (limit > 0 && limits.keepsItsChange)
        limit += c_keptChangeMebibytes;
    return Judged(MemoryFigure(measured), measured.AllMebibytes(), limit);
}

double TimeLimit(const Limits& limits, double rivalSeconds, double unitSeconds) {
    if (limits.rival.empty())
        return limits.units;
    const double byRival = limits.timesRival * rivalSeconds / unitSeconds;
    // With a rival's 3 s, a unit of 1.5 s and `timesRival` 2, the limit is 4 U, or less if `units`
    // is stricter.
    return limits.units == 0 ? byRival : std::min(limits.units, byRival);
}

}  // namespace kessaline::bench
