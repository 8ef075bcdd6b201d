#pragma once

#include "host/data/cad/drawing.h"

namespace kessaline::cad {

/// One of every kind of entity, table record and object, with values away from their defaults.
Drawing EveryKind();

}  // namespace kessaline::cad
