/*
 * Forwards colour balancing to the kernels' library, which the first call loads, or throws where
 * it is not installed.
 */
#include "engines/photogrammetry/colour_balance.h"

#include "engines/photogrammetry/kernels.h"

namespace kessaline {

std::vector<ColourSurface> BalanceColours(std::span<const BalanceImage> images, const ColourBalanceSettings& settings,
                                          const Poll& poll) {
    return Photogrammetry().BalanceColours(images, settings, poll);
}

}  // namespace kessaline
