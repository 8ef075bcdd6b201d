#pragma once

#include "host/framework/execution.h"
#include "host/framework/validation.h"

/// What the tools share that make a workspace from a folder and a name.
namespace kessaline {

struct NewWorkspace {
    int location, name, output;
    /// "gdb", "mdb", or empty for a folder, which takes the name as it is.
    StringView extension;
    /// Whether the folder may not lie in a geodatabase (message 792).
    bool refuseGeodatabaseFolder = true;

    /// "D/N.gdb", whether the name is "N" or "N.gdb". Throws unless the name is one plain name.
    String PathOf(const ParameterValues& values) const;
    /// Reports a folder in a geodatabase and an output that exists (a warning when it may be replaced), and points
    /// the derived output at the path.
    void Validate(Validation& validation) const;
    /// Has `make` make the workspace at a hidden place beside the path, and puts it in place of whatever stands there
    /// only once it is whole, so a failure leaves the old one as it was.
    String Create(Execution& run, const std::function<void(const String& path)>& make) const;
};

}  // namespace kessaline
