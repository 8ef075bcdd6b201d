/*
 * Loads the kernels' library by name and keeps the object that its entry point returns.
 */
#include "engines/photogrammetry/kernels.h"

#include "platform/module_path.h"

namespace kessaline {

PhotogrammetryKernels& Photogrammetry() {
    // If loading throws, the static stays uninitialised and the next call tries again.
    static PhotogrammetryKernels& kernels =
        *reinterpret_cast<decltype(&KessalinePhotogrammetryKernels)>(LoadModuleEntry(
            "libkessaline_photogrammetry_kernels.so", "KessalinePhotogrammetryKernels", "photogrammetry"))();
    return kernels;
}

}  // namespace kessaline
