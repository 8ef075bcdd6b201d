#pragma once

#include <optional>

#include "platform/string.h"

namespace kessaline::bench {

/// The workload whose time is the unit U.
constexpr StringView c_unit = "ogr2ogr, copy without index";

/// A total of the result, which must lie between `low` and `high` times a total of an input, or times 1 where no input
/// is named. A total is "rows", "length", "area", "vertices", "extent" (the area of the rectangle that holds the
/// shapes) or the name of a field to sum.
struct Expectation {
    StringView total;
    double low = 1, high = 1;
    StringView inputTotal, input;
    /// For a total that is known at scale 1 and grows as the scale, but is no input's: at another scale the bounds are
    /// times the scale, and wider by this share either way (for tiles at the edges of a larger image, say).
    std::optional<double> growthSlack;
    /// For a total that is known at every scale by a rule of its own, as the links of a path across a grid whose side
    /// grows as the root of the scale: the bounds are times what it gives at the scale of the run.
    double (*atScale)(double scale) = nullptr;
};

/// What a change of a .gpkg keeps of its pages in memory until its commit, at most.
constexpr double c_keptChangeMebibytes = 256;

/// Limits that are 0 are not set.
struct Limits {
    double units = 0;
    double mebibytes = 0;
    /// Whether the memory limit holds at every scale, and not just up to 1.
    bool streams = false;
    /// For a tool that changes much of an existing .gpkg: the pages of the change wait in memory for its commit, up to
    /// `c_keptChangeMebibytes`, so that a killed run leaves the file readable, and they come on top of `mebibytes`.
    bool keepsItsChange = false;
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

/// Another program's way to the same result, raced with ours under `--peers`. A peer whose program is not installed is
/// named and skipped.
struct Peer {
    /// The program that must be on the path; also what the table calls the peer.
    StringView program;
    /// For the shell, timed as ours is. It leaves its result in `result`.
    String command;
    /// For the shell, once before the timed runs and untimed: loading and indexing the inputs in the bench's database,
    /// for a peer that works there.
    String prepare;
    /// For the shell, after the timed runs and untimed: bringing a result that stays in the database to `result`.
    String collect;
    StringView result = "peer.gpkg";
    /// How far each of the workload's expected totals may differ between both results, relative to ours.
    double agreement = 1e-6;

    bool IsSet() const { return !program.empty(); }
};

/// A command that names the connection file "db.brv", psql or "PG:" runs beside a PostgreSQL server with PostGIS of
/// the bench's own: "db.brv" connects to its database "bench", and PGHOST, PGPORT, PGUSER and PGDATABASE are set so
/// that psql and GDAL's "PG:" reach it too. Its tables are made anew from the inputs by the command that needs them.
constexpr StringView c_databaseFile = "db.brv";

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
    /// Where the command leaves its result: a `.gpkg`, or a raster, whose totals are "cells", "mean", "overviews",
    /// "statistics" (1 when it has them) and, where an expectation names them, "holes": of a raster moved from a
    /// source that covers the world, the cells without data within the world's image.
    StringView result = "out.gpkg";
    Peer peer;
    /// For the shell, untimed, before each run of ours and of the peer once the result is in place: what puts the
    /// data in the state that the tool is about to change. "RESULT" stands for the result's path.
    String prepare;

    bool IsOurs() const { return command.starts_with("kessaline"); }
};

const std::vector<Workload>& Workloads();

}  // namespace kessaline::bench
