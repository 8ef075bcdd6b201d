#pragma once

// The image-processing executor: workers in this process that pull raster commands one at a time and run them.
//
// Guarantees, each tested under its name:
// - AtMostInstancesAtOnce: no more commands run at the same time than there are workers.
// - InOrderOfCommands: the results come back in the order in which the commands were handed out.
// - StopsWhenCancelled: once the poll throws, no further command starts, those under way finish, and the poll's error
//   is thrown.

#include "platform/parallel.h"
#include "platform/string.h"

namespace kessaline {

/// One command: "BuildPyramids", "CalculateStatistics", "ValidatePyramidsStatistics" or "SplitRaster", and the
/// properties that it takes.
struct RasterCommand {
    String name;
    std::map<String, String> properties;
};

/// Where the executor takes its commands from; called on the calling thread only.
class RasterCommands {
public:
    /// None when there are no more.
    virtual std::optional<RasterCommand> NextCommand() = 0;

protected:
    ~RasterCommands() = default;
};

/// Runs one command and gives its result: the text of what it found, or empty. Called on any thread.
using RasterCommandRunner = std::function<String(const RasterCommand&)>;

/// Runs the commands on `instances` workers, or on this thread alone for 0, polling for cancellation on this thread
/// between them. The first failure of a command is thrown once the commands under way have finished.
std::vector<String> RunRasterCommands(RasterCommands& commands, int instances, const RasterCommandRunner& run,
                                      const Poll& poll);

}  // namespace kessaline
