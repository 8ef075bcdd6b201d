#pragma once

// The adapter function, "GPAdapter": a tool that writes a raster, run once, whose output a function raster then reads.
//
// Its arguments name the tool ("ToolName"), its input that defines the output ("PrimaryInputParameterName"), its output
// raster ("OutputRasterParameterName"), a folder for that output ("TempPath", else "CacheLocation") and what the
// output is to be ("RasterInfo": its cell size, extent and pixel type); every other argument is a parameter
// of the tool, by name, with its value. A raster function among those values is saved beside the output as
// "<output>_afr.afr", "<output>_afr2.afr", ... in the order of the arguments, and the tool gets that file.
//
// Guarantees, each tested under its name:
// - RunsOnce: the output path follows from the arguments (an absolute one as given; else a name in "TempPath", else
//   in "CacheLocation", else in a folder named by the SHA-256 of the arguments' JSON, "raster" when none is given),
//   and an output that is there is read without running the tool again.
// - ProducersWait: two producers of one output, in this process or another, are held apart by a lock on
//   "<output>.lock", which ends with its holder, so a producer that died blocks nobody; the second reads what the
//   first wrote, and stops waiting where its run is cancelled.
// - EnvironmentOfTheFunction: the tool runs in the environment of the call that opened the function, with the extent
//   and the cell size of the function's grid: the "cell_size" argument where that is a number, else that of
//   "RasterInfo", else the caller's cell size, else the primary input's; the extent of "RasterInfo", else the
//   caller's, else the primary input's. The function gives the cells in the pixel type of "RasterInfo", where it
//   names one (TakesItsRasterInfoAndItsCacheLocation).
// - UnreadableOutputRunsAgain: an output that does not open as a raster is deleted and the tool runs once more; a
//   second failure fails, as a failed run does, with the tool's error.

#include <functional>

#include "host/data/raster/functions/function_template.h"
#include "host/geometry/coordinates.h"

namespace kessaline {

/// What the adapter asks of the tool framework: one run of a tool.
struct AdapterToolRun {
    /// By its registered name.
    String tool;
    /// Texts of its parameters, by name.
    std::vector<std::pair<String, String>> values;
    std::optional<WKSEnvelope> extent;
    std::optional<double> cellSize;
    /// Whether the function's "cell_size" or "RasterInfo" gave it; else it is the primary input's, and the caller's
    /// environment may give another.
    bool cellSizeGiven = false;
    /// Whether the function's "RasterInfo" gave the extent; else it is the primary input's, and the caller's
    /// environment may give another.
    bool extentGiven = false;
};

using RasterToolRunner = std::function<void(const AdapterToolRun& run)>;
/// The names of the parameters of a tool, by its registered name; throws for a name of no tool.
using RasterToolParameters = std::function<StringArray(const String& tool)>;

/// The framework installs the runner before a tool first runs; until then an adapter function cannot be computed.
void SetRasterToolRunner(RasterToolRunner runner, RasterToolParameters parameters);

/// The adapter's own arguments, beside its tool's parameters: the keys above, "RasterInfo", "CacheLocation" and
/// "cell_size". An argument that is neither is kept but never read, and the run is warned of it.
std::vector<StringView> AdapterArguments();

/// Where the adapter's output is written, as the arguments decide it.
String AdapterOutputPath(const RasterFunctionNode& adapter);

/// Deletes the output of every adapter function of the template, and the folder that it was written in where that is
/// the adapter's own, so that the next read runs the tool again.
void ClearAdapterOutputs(const FunctionTemplate& function);

}  // namespace kessaline
