/*
 * Replaces the log at each call, as ofstream truncates; a missing folder or a failed open is
 * passed over silently.
 */
#include "engines/overlay/overlay_log.h"

#include <fstream>

#include "platform/private_directory.h"

namespace kessaline {

void WriteOverlayLog(const SpatialReference& reference, double tolerance, StringView inputs) {
    if (const auto folder = PrivateTemporaryDirectory())
        std::ofstream(*folder / "Overlay.txt") << Format("Tolerance {} in {}\n{}", tolerance, reference.Name(), inputs);
}

}  // namespace kessaline
