#pragma once

#include "tools/conflation/transform_method.h"

namespace kessaline {

/// The rubbersheet method, which interpolates the links' displacements linearly or by natural neighbours.
TransformMethodObject CreatePiecewiseTransformMethod(bool naturalNeighbour);

}  // namespace kessaline
