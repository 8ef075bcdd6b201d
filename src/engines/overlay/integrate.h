#pragma once

#include "engines/overlay/overlay_base.h"

namespace kessaline {

/// Makes the features of stored tables coincide where they come within the tolerance, in place. Features that
/// collapse are deleted, with a warning. No table changes before all edits have been made.
///
/// The work is done in the coordinate system of the first input, which is also that of a tolerance without a unit.
/// It fails rather than change a feature that reaches beyond that system.
void Integrate(Execution& run, std::vector<InputObject> inputs, std::optional<LinearDistance> clusterTolerance);

}  // namespace kessaline
