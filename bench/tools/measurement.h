#pragma once

#include <map>

#include "workloads.h"

namespace kessaline::bench {

using Totals = std::map<String, double, LessNoCase>;

struct Measurement {
    double seconds = 0, cpuSeconds = 0, mebibytes = 0;
    /// Of a run that works through the bench's database: what the server's processes that served it held at once
    /// (`MebibytesAtOnce`), beside the command's own `mebibytes`.
    double serverMebibytes = 0;
    /// Of such a run: the processor time of those processes, beside the command's own `cpuSeconds`.
    double serverCpuSeconds = 0;

    double AllMebibytes() const { return mebibytes + serverMebibytes; }
    /// Of the result, those that the workload expects.
    Totals totals;
    /// Why the figures do not count: the command failed, or its result is wrong.
    String failure;
    /// The failure that the workload must give at this scale, which it gave.
    String expectedFailure;
};

/// Of a workload's runs so far, `best`, and the `next`: the fastest of them, with its processor time, and with the
/// memory, command's and server's, of the run that held the most in all.
Measurement BestOf(const Measurement& best, const Measurement& next);

/// A figure with its limit, if it has one (not 0): "figure (limit)", or marked where `value` is over it.
String Judged(const String& figure, double value, double limit);

/// The run's memory; of one that works through the bench's database, the command's and the server's together, with
/// both parts.
String MemoryFigure(const Measurement& measured);

/// The run's processor time; of one that works through the bench's database, the command's and the server's together,
/// with both parts.
String CpuFigure(const Measurement& measured);

/// The run's memory judged by the workload's limit at `scale`, on the command's and the server's together.
String JudgedMemory(const Limits& limits, const Measurement& measured, double scale);

/// The limit of the workload's time in U, 0 where it has none: the stricter of its own and `timesRival` the time of
/// its rival, which took `rivalSeconds` where the unit took `unitSeconds`.
double TimeLimit(const Limits& limits, double rivalSeconds, double unitSeconds);

}  // namespace kessaline::bench
