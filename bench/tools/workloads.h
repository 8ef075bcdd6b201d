#pragma once

#include "platform/string.h"

namespace kessaline::bench {

/// The workload whose time is the unit U.
constexpr StringView c_unit = "ogr2ogr, copy without index";

/// A total of the result, which must lie between `low` and `high` times a total of an input, or times 1 where no input
/// is named. A total is "rows", "length", "area", "vertices" or the name of a field to sum.
struct Expectation {
    StringView total;
    double low = 1, high = 1;
    StringView inputTotal, input;
};

/// Limits that are 0 are not set.
struct Limits {
    double units = 0;
    double mebibytes = 0;
    /// Whether the memory limit holds at every scale, and not just up to 1.
    bool streams = false;
    /// A further limit: `timesRival` the time of the workload with the name `rival`.
    double timesRival = 0;
    StringView rival;
};

/// A failure that is right from a scale on, because the data outgrow what the output's format can hold. The command
/// must then fail with `message` and leave no result.
struct ExpectedFailure {
    double fromScale = 0;
    StringView message;
};

struct Workload {
    StringView name;
    /// For the shell. It leaves its result in "out.gpkg".
    String command;
    std::vector<Expectation> expected;
    Limits limits;
    /// The input of which "out.gpkg" is a copy at the start, for a tool that edits in place.
    StringView edited;
    /// False where ten times the scale would need more memory than a common machine has.
    bool canGrow = true;
    ExpectedFailure expectedFailure;
    /// Where the command leaves its result: a `.gpkg`, or a raster, whose totals are "cells", "mean", "overviews"
    /// and "statistics" (1 when it has them).
    StringView result = "out.gpkg";

    bool IsOurs() const { return command.starts_with("kessaline"); }
};

const std::vector<Workload>& Workloads();

}  // namespace kessaline::bench
